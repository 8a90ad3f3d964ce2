"""Going live, losing and regaining the streaming server, stopping, recovering
after a crash, a refused first connection, a fixed account encoder, the
recordings window while a broadcast is on air and a recordings database that
another program holds: the real program under Xvfb beside the service stand-in
and its icecast2, driven through the UI driver. One scenario per run
(argument), screenshots per step.

    tst_golive.py BUILD_DIR SCREENS_DIR SCENARIO
"""

import json
import os
import signal
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import odshell  # noqa: E402
from tst_startflow import ask_sign_out, check, requests, settings_value, shown_titles, sign_in, sign_out, wait_until  # noqa: E402
from tst_windows import RECORDINGS, add_recording, answer_modal, api_post, open_recordings  # noqa: E402

ICECAST = "http://127.0.0.1:47818"
LIVE = "LIVE NOW"
STATUS_LINE = "The connection status has changed to '%s'"


# ---------------------------------------------------------------- set-up

def prepare_home(shell, name, user_id=1, quality="sq", token=None):
    """A signed-in user who has been through the first run, and a paced 44100 Hz microphone playing A3."""
    home = shell.new_home(name)
    config = os.path.join(home, "config", "ondelo")
    os.makedirs(config, exist_ok=True)
    token = token or shell.standin.token(user_id)
    with open(os.path.join(config, "Ondelo.conf"), "w") as f:
        f.write("[General]\nONDELO_AUTHTOKEN=%s\nONDELO_USERID=%d\n\n[ONDELO_USER_DATA]\n" % (token, user_id))
        f.write("%d\\soundchecked=1\n%d\\autosendcrashreports=0\n%d\\audio_quality=%s\n"
                % (user_id, user_id, user_id, quality))
    audio = os.path.join(home, "audio")
    os.makedirs(audio, exist_ok=True)
    tone = os.path.join(audio, "a3.raw")
    subprocess.check_call(["sox", "-q", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed", "-L", "-t", "raw",
                           tone, "synth", "600", "sine", "220", "gain", "-6"])
    plugin = os.path.join(shell.build_dir, "lib", "libasound_module_pcm_odtest.so")
    with open(os.path.join(audio, "asound.conf"), "w") as f:
        f.write('pcm_type.odtest { lib "%s" }\n' % plugin)
        f.write('pcm."Mic A3" { type odtest infile "%s" rate 44100 channels 2 }\n' % tone)
        f.write('pcm."Speakers" { type odtest outfile "/dev/null" mmap false rate 44100 channels 2 }\n')
        f.write('pcm.default { type asym capture.pcm "Mic A3" playback.pcm "Speakers" }\n')
    return home, {"ALSA_CONFIG_PATH": os.path.join(audio, "asound.conf"), "JACK_NO_START_SERVER": "1"}


def start_signed_in(shell, home, env):
    app = shell.start_app(home, extra_env=env)
    app.ui.wait(objectName="goLiveButton", timeout=60)
    return app


def rows(app, uid):
    """(is_live, bitrate, absolute_path) of the broadcast's records, read with the sqlite3 tool."""
    out = subprocess.check_output(["sqlite3", "-separator", "|", app.database(),
                                   "SELECT is_live, bitrate, absolute_path FROM broadcasts WHERE uid = '%s';" % uid])
    return [tuple(line.split("|")) for line in out.decode().splitlines() if line]


class DatabaseLock:
    """Another program holding the recordings database: IMMEDIATE keeps its
    writers out, EXCLUSIVE its readers too."""

    def __init__(self, path, mode="IMMEDIATE"):
        self.connection = sqlite3.connect(path, isolation_level=None, timeout=60)
        self.connection.execute("BEGIN " + mode)

    def release(self):
        if self.connection:
            self.connection.execute("ROLLBACK")
            self.connection.close()
            self.connection = None


def silent_server():
    """A streaming server that takes the connection and never answers: the
    first connection stays in the making until the client's time-out."""
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    return server


def stops_of(shell, uid, mark):
    return [e for e in requests(shell, "/broadcasts/%s/stop" % uid, mark, "api") if e.get("method") == "POST"]


def icecast_sources():
    with urllib.request.urlopen(ICECAST + "/status-json.xsl", timeout=10) as reply:
        stats = json.loads(reply.read().decode("utf-8", "replace"))["icestats"]
    sources = stats.get("source", [])
    return sources if isinstance(sources, list) else [sources]


def source_of(mount):
    for source in icecast_sources():
        if source.get("listenurl", "").endswith(mount):
            return source
    return None


def listen(mount, seconds):
    """What a listener receives in `seconds`, after the first second (the
    server's burst of what it held before)."""
    data = b""
    with urllib.request.urlopen(ICECAST + mount, timeout=15) as stream:
        start = time.monotonic()
        while time.monotonic() - start < 1.0:
            stream.read(1024)
        start = time.monotonic()
        while time.monotonic() - start < seconds:
            data += stream.read(1024)
    return data


def listen_rate(mount, seconds=8.0):
    """Bytes per second of sound the stream carries: what a listener receives
    against the length of the audio it decodes to. A busy machine may send
    the stream late, never at another rate."""
    data = listen(mount, seconds)
    pcm = subprocess.run(["ffmpeg", "-v", "error", "-i", "-", "-ac", "1", "-ar", "44100", "-f", "s16le", "-"],
                         input=data, capture_output=True, timeout=60).stdout
    check(len(pcm) > 44100, "a second of sound or more in %d bytes of stream" % len(data))
    return len(data) / (len(pcm) / 2 / 44100.0)


def listen_tone(mount, seconds=4):
    """The dominant frequency (zero crossings) of what a listener hears, decoded by ffmpeg."""
    pcm = subprocess.run(["ffmpeg", "-v", "error", "-i", ICECAST + mount, "-t", str(seconds), "-ac", "1",
                          "-ar", "44100", "-f", "s16le", "-"], capture_output=True, timeout=60).stdout
    samples = [int.from_bytes(pcm[i:i + 2], "little", signed=True) for i in range(0, len(pcm) - 1, 2)]
    crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))
    return crossings / 2 / (len(samples) / 44100.0) if samples else 0.0, max(map(abs, samples)) if samples else 0


HQ_ENTRY = "High Quality (High bandwidth)"


def quality_entries(app, text):
    """Shown entries of the open quality menu with that text."""
    return [e for e in app.ui.find(text=text) if "MenuItem" in e["type"]]


def settings_quality(home):
    with open(os.path.join(home, "config", "ondelo", "Ondelo.conf"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("1\\audio_quality="):
                return line.split("=", 1)[1].strip()
    return None


def created_broadcast(shell, mark):
    entry = shell.standin.wait_log(lambda e: e.get("kind") == "request" and e.get("path") == "/broadcasts"
                                   and e.get("method") == "POST", since=mark, timeout=60)
    return entry["reply"]


def go_live(shell, app, name):
    mark = shell.standin.mark()
    app.ui.click(objectName="goLiveButton")
    reply = created_broadcast(shell, mark)
    app.ui.wait(text=LIVE, timeout=60)
    app.shot(name + "-live")
    return reply


def stop_live(shell, app, name):
    mark = shell.standin.mark()
    app.ui.click(objectName="goLiveButton")
    app.ui.wait(text="Are you sure you want to stop this broadcast?")
    app.shot(name + "-stop-confirm")
    app.ui.click(text="Yes", window="Stop broadcast?")
    app.ui.wait(text="OFF AIR", timeout=30)
    app.ui.wait(text="Go to your recording", timeout=30)
    app.shot(name + "-publish-prompt")
    app.ui.click(text="No", window="Go to your recording")
    return mark


def mixer_select_mic(app):
    """Connects the first mixer strip to the microphone's two channels, as a user does."""
    if not app.ui.find(objectName="deviceSelector"):
        print("NOTE: no mixer in this build; the broadcast carries the silence feed")
        return False
    app.ui.click(objectName="deviceSelector", index=0)
    app.ui.wait(text="Mic A3")
    app.ui.click(text="Mic A3")
    app.ui.wait(text="Channels 1 and 2")
    app.ui.click(text="Channels 1 and 2")
    wait_until(lambda: "WindowQML::setInputChannel succeeded" in app.log_text(), "the microphone opens", 30)
    app.shot("mic-connected")
    return True


# ---------------------------------------------------------------- scenarios

def scenario_live(shell):
    home, env = prepare_home(shell, "live", quality="lq")
    app = start_signed_in(shell, home, env)
    has_mic = mixer_select_mic(app)
    reply = go_live(shell, app, "live")
    uid, server = str(reply["id"]), reply["server"]
    mount = server["mount"]
    source = wait_until(lambda: source_of(mount), "icecast has the mount", 30)
    check(source.get("server_name") == reply["title"], "icecast title: %s" % source.get("server_name"))
    check(source.get("genre") == "Eclectic", "icecast genre: %s" % source.get("genre"))
    check(source.get("server_type") in ("audio/aacp", "audio/aac"), "icecast type: %s" % source.get("server_type"))
    # Silence encodes far below the bit rate: the rate is judged on the tone.
    lq = server["encoder_options"]["lq"]["bits_per_second"]
    rate = listen_rate(mount) * 8
    print("lq: expected %d bit/s, heard %.0f bit/s" % (lq, rate))
    if has_mic:
        check(abs(rate - lq) <= 0.15 * lq, "lq bit rate %.0f for %d" % (rate, lq))
        frequency, peak = listen_tone(mount)
        check(abs(frequency - 220) < 5 and peak > 1000, "listener hears A3: %.1f Hz, peak %d" % (frequency, peak))
    # 'hq' chosen while live through the quality menu, as a user does: the
    # stream takes its rate at once.
    app.ui.click(objectName="audioQualityMouseArea")
    wait_until(lambda: quality_entries(app, HQ_ENTRY), "the quality menu", 20)
    time.sleep(0.5)  # the menu opens with a transition
    app.shot("live-quality-menu")
    entry = quality_entries(app, HQ_ENTRY)[0]
    check(entry["enabled"], "'hq' can be chosen while 'lq' is on")
    app.ui.click(text=HQ_ENTRY, index=app.ui.find(text=HQ_ENTRY).index(entry))
    wait_until(lambda: not quality_entries(app, HQ_ENTRY), "the menu closes on the choice", 20)
    wait_until(lambda: settings_quality(home) == "hq", "'hq' stored for the user", 20)
    hq = server["encoder_options"]["hq"]["bits_per_second"]
    time.sleep(3)  # what icecast still holds of the 'lq' stream goes out first
    rate = listen_rate(mount) * 8
    print("hq: expected %d bit/s, heard %.0f bit/s" % (hq, rate))
    if has_mic:
        check(abs(rate - hq) <= 0.15 * hq, "hq bit rate %.0f for %d" % (rate, hq))
    check(source_of(mount) is not None, "the mount stays up across the change")

    # icecast2 gone for 10 s. The bar reads "Reconnecting..." only until the
    # next attempt (2 s): the kill runs beside the wait.
    killed_at = time.monotonic()
    threading.Thread(target=shell.standin.control, args=("POST", "/icecast/kill", {"signal": "KILL"})).start()
    app.ui.wait(textContains="Reconnecting...", timeout=30)
    time.sleep(1.1)  # the bar slides in over a second
    app.shot("live-reconnecting")
    app.ui.wait(textContains="Reconnecting in", timeout=30)
    app.shot("live-reconnecting-countdown")
    check(app.ui.find(text=LIVE), "LIVE NOW while reconnecting")
    while time.monotonic() - killed_at < 10:
        check(app.ui.find(text=LIVE), "LIVE NOW while reconnecting")
        time.sleep(0.5)
    shell.standin.control("POST", "/icecast/restart")
    wait_until(lambda: STATUS_LINE % "connected" in app.log_text(), "connected again", 60)
    app.ui.wait(textContains="Reconnecting", gone=True, timeout=30)
    app.shot("live-reconnected")
    log = app.log_text()
    statuses = [line.split("'")[1] for line in log.splitlines() if STATUS_LINE.split("'")[0] in line]
    print("statuses:", statuses)
    check(statuses[0] == "connected" and statuses[1:3] == ["waiting", "reconnecting"] and statuses[-1] == "connected"
          and "connected" not in statuses[1:-1], "statuses %s" % statuses)
    check("The connection status has changed to 'waiting' with '2' seconds before reconnecting" in log, "waiting 2")
    wait_until(lambda: source_of(mount), "the mount is back", 30)
    check(listen(mount, 3), "the stream flows again")
    if has_mic:
        frequency, _ = listen_tone(mount)
        check(abs(frequency - 220) < 5, "the tone returns: %.1f Hz" % frequency)

    # Stop.
    mark = stop_live(shell, app, "live")
    stops = [e for e in requests(shell, "/broadcasts/%s/stop" % uid, mark, "api") if e.get("method") == "POST"]
    check(len(stops) == 1, "one stop request: %d" % len(stops))
    check(all(row[0] == "0" for row in rows(app, uid)) and rows(app, uid), "records finished: %s" % rows(app, uid))
    wait_until(lambda: source_of(mount) is None, "the mount is gone", 30)


def scenario_crash_continue(shell):
    home, env, uid, mount, path = crash_while_live(shell, "crash")
    before = probe_duration(path)
    mark = shell.standin.mark()
    again = shell.start_app(home, extra_env=env)
    again.ui.wait(text="Recover live broadcast?", timeout=60)
    again.shot("crash-recover-offer")
    again.ui.click(text="Continue")
    again.ui.wait(text=LIVE, timeout=60)
    again.shot("crash-continued")
    created = [e for e in requests(shell, "/broadcasts", mark, "api") if e.get("method") == "POST"]
    check(not created, "no new broadcast: %d" % len(created))
    wait_until(lambda: source_of(mount), "the same mount is back", 30)
    check(rows(again, uid)[0][1] == "60", "bit rate 60 after the restart: %s" % (rows(again, uid),))
    time.sleep(5)
    stop_live(shell, again, "crash")
    after = probe_duration(path)
    print("recording: %.2f s before the crash, %.2f s after" % (before, after))
    check(after >= before + 4, "recording appended: %.2f -> %.2f" % (before, after))



def crash_while_live(shell, name):
    """A broadcast on air when the program is killed; the home to start again in."""
    home, env = prepare_home(shell, name)
    app = start_signed_in(shell, home, env)
    mixer_select_mic(app)
    reply = go_live(shell, app, name)
    uid, mount = str(reply["id"]), reply["server"]["mount"]
    wait_until(lambda: source_of(mount), "icecast has the mount", 30)
    time.sleep(5)
    path = rows(app, uid)[0][2]
    app.process.send_signal(signal.SIGKILL)
    app.process.wait(30)
    app.stop()
    check(rows(app, uid)[0][0] == "1", "still live in the database")
    return home, env, uid, mount, path


def scenario_crash_discard(shell):
    home, env, uid, _, _ = crash_while_live(shell, "discard")
    mark = shell.standin.mark()
    app = shell.start_app(home, extra_env=env)
    app.ui.wait(text="Recover live broadcast?", timeout=60)
    app.shot("discard-offer")
    app.ui.click(text="Discard")
    shell.standin.wait_log(lambda e: e.get("path") == "/broadcasts/%s/stop" % uid, since=mark)
    app.ui.wait(text="Go to your recording", timeout=30)
    app.shot("discard-publish-prompt")
    check(all(row[0] == "0" for row in rows(app, uid)), "discarded record finished")
    created = [e for e in requests(shell, "/broadcasts", mark, "api") if e.get("method") == "POST"]
    check(not created, "no new broadcast")


def probe_duration(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         capture_output=True, text=True).stdout.strip()
    return float(out) if out else 0.0


def scenario_refused(shell):
    home, env = prepare_home(shell, "refused")
    app = start_signed_in(shell, home, env)
    for how, server in (("closed-port", {"port": 9}), ("refused-mount", {"mount": "/never-handed-out"})):
        shell.standin.control("POST", "/script", {"listener": "api", "method": "POST", "path": "/broadcasts",
                                                  "merge": {"server": server}})
        mark = shell.standin.mark()
        log_start = len(app.log_text())
        app.ui.click(objectName="goLiveButton")
        reply = created_broadcast(shell, mark)
        uid = str(reply["id"])
        app.ui.wait(text="Connection failed.", timeout=30)
        shown = time.monotonic()
        app.shot("refused-" + how)
        wait_until(lambda: rows(app, uid) and all(row[0] == "0" for row in rows(app, uid)), "record finished", 2)
        wait_until(lambda: "will now end activity" in app.log_text(), "protected session ended", 2)
        print("%s: record finished and session ended within %.2f s of the dialog" % (how, time.monotonic() - shown))
        wait_until(lambda: "Received broadcastStopped() signal" in app.log_text()[log_start:], "engine stopped", 10)
        check("You are now off-air" not in app.log_text()[log_start:], "no off-air message after a refused connection")
        # Try again: a new creation request, which this time goes live.
        mark = shell.standin.mark()
        app.ui.click(text="Try again")
        created_broadcast(shell, mark)
        app.ui.wait(text=LIVE, timeout=60)
        time.sleep(3)
        stop_live(shell, app, "refused-" + how)


def scenario_static_encoder(shell):
    account = shell.standin.control("POST", "/accounts", {
        "username": "fixed", "password": "fixed-pass", "confirmed": True,
        "static_encoder_type": "mp3lame", "static_encoder_options": {"bits_per_second": 96000}})
    user_id = int(account.get("id", account.get("user_id", 0)) if isinstance(account, dict) else 0)
    check(user_id > 0, "account made: %s" % account)
    home, env = prepare_home(shell, "static", user_id=user_id)
    app = start_signed_in(shell, home, env)
    if app.ui.find(objectName="buttonAudioQuality"):
        check(not app.ui.find(objectName="audioQualityMouseArea"), "no quality choice with a fixed encoder")
    app.shot("static-panel")
    reply = go_live(shell, app, "static")
    mount = reply["server"]["mount"]
    source = wait_until(lambda: source_of(mount), "icecast has the mount", 30)
    check(source.get("server_type") in ("audio/mpeg", "audio/mp3"), "MP3 stream: %s" % source.get("server_type"))
    rate = listen_rate(mount) * 8
    print("static mp3lame: heard %.0f bit/s for 96000" % rate)
    # LAME keeps a constant rate even over silence.
    check(abs(rate - 96000) <= 0.15 * 96000, "96 kbit/s: %.0f" % rate)
    stop_live(shell, app, "static")


def scenario_refused_twice(shell):
    """A refused mount, "Try again", refused again: each created broadcast is
    stopped on the service once, before the next is created."""
    home, env = prepare_home(shell, "refused-twice")
    app = start_signed_in(shell, home, env)
    shell.standin.control("POST", "/script", {"listener": "api", "method": "POST", "path": "/broadcasts", "times": 2,
                                              "merge": {"server": {"mount": "/never-handed-out"}}})
    mark = shell.standin.mark()
    app.ui.click(objectName="goLiveButton")
    app.ui.wait(text="Connection failed.", timeout=30)
    app.shot("refused-twice-first")
    first = [e["reply"]["id"] for e in requests(shell, "/broadcasts", mark, "api") if e.get("method") == "POST"]
    wait_until(lambda: stops_of(shell, first[0], mark), "the first attempt is stopped on the service", 10)
    app.ui.click(text="Try again")
    wait_until(lambda: len([e for e in requests(shell, "/broadcasts", mark, "api") if e.get("method") == "POST"]) == 2,
               "a second creation", 30)
    app.ui.wait(text="Connection failed.", timeout=30)
    app.shot("refused-twice-second")
    app.ui.click(text="Cancel")
    app.ui.wait(text="Connection failed.", gone=True)
    time.sleep(2)
    created = [str(e["reply"]["id"]) for e in requests(shell, "/broadcasts", mark, "api") if e.get("method") == "POST"]
    all_stops = [e for e in shell.standin.log(mark) if e.get("kind") == "request" and e.get("method") == "POST"
                 and e.get("path", "").endswith("/stop")]
    print("created %s, stops %s" % (created, [e["path"] for e in all_stops]))
    check(len(created) == 2 and created[0] != created[1], "two creations: %s" % created)
    check(len(all_stops) == 2 and all(len(stops_of(shell, uid, mark)) == 1 for uid in created),
          "two stops, one per broadcast: %s" % [e["path"] for e in all_stops])
    order = [e.get("path") for e in shell.standin.log(mark) if e.get("kind") == "request" and e.get("method") == "POST"
             and e.get("path", "").startswith("/broadcasts")]
    creations = [i for i, path in enumerate(order) if path == "/broadcasts"]
    check(order.index("/broadcasts/%s/stop" % created[0]) < creations[1],
          "the first is stopped before the second is created: %s" % order)
    check(app.ui.find(text="OFF AIR"), "off air")


def delete_first_row(app):
    """Deletes the recordings window's first row, as a user does."""
    before = len(app.ui.find(window=RECORDINGS, text="Delete"))
    app.ui.click(window=RECORDINGS, text="Delete", index=0)
    answer_modal(app, "Delete broadcast?", "Delete")
    wait_until(lambda: len(app.ui.find(window=RECORDINGS, text="Delete")) == before - 1, "the row goes", 10)


TITLES = ["Old one", "Old two", "Old three"]


def is_live(app, uid):
    return [row[0] for row in rows(app, uid)]


def scenario_recordings_on_air(shell):
    """The recordings window leaves the broadcast on air alone while its first
    connection is made, also after "Continue"; off air it finishes the
    records as before."""
    home, env = prepare_home(shell, "on-air")
    app = start_signed_in(shell, home, env)
    for title in TITLES:
        add_recording(shell, app, title, 2)
    open_recordings(app)
    for title in TITLES:
        app.ui.wait(window=RECORDINGS, text=title)
    server = silent_server()
    port = server.getsockname()[1]
    shell.standin.control("POST", "/script", {"listener": "api", "method": "POST", "path": "/broadcasts",
                                              "merge": {"server": {"port": port}}})
    mark = shell.standin.mark()
    app.ui.click(objectName="goLiveButton")
    uid = str(created_broadcast(shell, mark)["id"])
    wait_until(lambda: is_live(app, uid) == ["1"], "the live record", 10)
    delete_first_row(app)
    app.shot("on-air-connecting-deleted", "windowZavorivi")
    check(is_live(app, uid) == ["1"], "connecting: the live record stays live: %s" % is_live(app, uid))
    check(not app.ui.find(text=LIVE), "still connecting")
    app.ui.wait(text="Connection failed.", timeout=30)
    app.ui.click(text="Cancel")
    check(is_live(app, uid) == ["0"], "the failed broadcast is finished")

    # Off air the window finishes what is left live, as before.
    stale = api_uid(shell, app)
    plant_live(app, stale, port)
    delete_first_row(app)
    check(is_live(app, stale) == ["0"], "off air: a record left live is finished: %s" % is_live(app, stale))

    # A broadcast left live, continued at the next start, connecting.
    continued = api_uid(shell, app)
    plant_live(app, continued, port)
    app.stop()
    again = shell.start_app(home, extra_env=env)
    again.ui.wait(text="Recover live broadcast?", timeout=60)
    again.ui.click(text="Continue")
    again.ui.wait(text="Recover live broadcast?", gone=True)
    open_recordings(again)
    wait_until(lambda: again.ui.find(window=RECORDINGS, text="Delete"), "recordings listed", 10)
    wait_until(lambda: "Start broadcast" in again.log_text(), "the engine continues the broadcast", 10)
    delete_first_row(again)
    again.shot("on-air-continued-deleted", "windowZavorivi")
    check(is_live(again, continued) == ["1"], "continued: the live record stays live: %s" % is_live(again, continued))
    again.ui.wait(text="Connection failed.", timeout=30)
    again.ui.click(text="Cancel")
    server.close()


def api_uid(shell, app):
    """A broadcast the service created (its uid) for user 1."""
    return str(api_post(shell, settings_value(app, "ONDELO_AUTHTOKEN"), "/broadcasts",
                        {"broadcast": {"title": "Left live", "category_id": 36}})["id"])


def plant_live(app, uid, port):
    subprocess.check_call(["sqlite3", app.database(),
                           "INSERT INTO broadcasts (host, port, uid, mount, user_id, title, category_name, created_at, "
                           "is_live) VALUES ('127.0.0.1', %d, '%s', '/live/%s', '1', 'Left live', 'Eclectic', %d, 1);"
                           % (port, uid, uid, int(time.time()))])


def scenario_stop_while_locked(shell):
    """Stop while another program holds the database's write lock: the record
    cannot be finished then; the change is kept, and written at the next start
    before the recovery check, which then offers nothing."""
    home, env = prepare_home(shell, "stop-locked")
    app = start_signed_in(shell, home, env)
    reply = go_live(shell, app, "stop-locked")
    uid = str(reply["id"])
    time.sleep(2)
    lock = DatabaseLock(app.database())
    try:
        mark = stop_live(shell, app, "stop-locked")
        check(len(stops_of(shell, uid, mark)) == 1, "one stop request")
        check(is_live(app, uid) == ["1"], "the record could not be finished yet: %s" % is_live(app, uid))
        app.stop()
    finally:
        lock.release()
    again = shell.start_app(home, extra_env=env)
    again.ui.wait(objectName="goLiveButton", timeout=60)
    check(is_live(again, uid) == ["0"], "finished at the next start: %s" % is_live(again, uid))
    check("kept change(s) to the recordings database" in again.log_text(), "the kept change is logged as written")
    time.sleep(3)
    again.shot("stop-locked-next-start")
    check(not again.ui.find(text="Recover live broadcast?"), "no recovery offered")
    check("handleHasRecoverableBroadcast" not in again.log_text(), "no recovery asked")


def scenario_locked_go_live(shell):
    """Go live while another program holds the whole database: the broadcast
    goes on air, Stop stops it on the service, and its recording is listed
    once the database is free."""
    home, env = prepare_home(shell, "locked-live")
    app = start_signed_in(shell, home, env)
    lock = DatabaseLock(app.database(), "EXCLUSIVE")
    try:
        started = time.monotonic()
        reply = go_live(shell, app, "locked-live")
        print("on air %.1f s after the click with the database held" % (time.monotonic() - started))
        uid, title = str(reply["id"]), reply["title"]
        time.sleep(3)
        mark = shell.standin.mark()
        app.ui.click(objectName="goLiveButton")
        app.ui.wait(text="Are you sure you want to stop this broadcast?")
        started = time.monotonic()
        app.ui.click(text="Yes", window="Stop broadcast?")
        app.ui.wait(text="OFF AIR", timeout=30)
        print("off air %.1f s after the confirmation" % (time.monotonic() - started))
        shell.standin.wait_log(lambda e: e.get("path") == "/broadcasts/%s/stop" % uid, since=mark)
        check(len(stops_of(shell, uid, mark)) == 1, "one stop request")
        app.shot("locked-live-stopped")
    finally:
        lock.release()
    path = os.path.join(app.env["XDG_DATA_HOME"], "ondelo", "Ondelo", "Recordings", "ZavoriviRecording_%s.mp3" % uid)
    check(os.path.getsize(path) > 0, "the recording was made")
    open_recordings(app)
    app.ui.wait(window=RECORDINGS, text=title, timeout=30)
    app.shot("locked-live-listed", "windowZavorivi")
    check(rows(app, uid) == [("0", "48", path)], "the record, finished: %s" % rows(app, uid))


def scenario_damaged_library(shell):
    """A recordings database that is no database at start (random bytes): it
    is kept byte for byte under a dated name and a new one is made; the user
    is told once where the old file went, and the next broadcast is listed."""
    home, env = prepare_home(shell, "damaged")
    folder = os.path.join(home, "data", "ondelo", "Ondelo")
    os.makedirs(folder, exist_ok=True)
    garbage = os.urandom(48 * 1024)
    with open(os.path.join(folder, "ondelo.sqlite"), "wb") as f:
        f.write(garbage)
    app = start_signed_in(shell, home, env)
    app.ui.wait(textContains="The old list was kept as ", timeout=60)
    notice = app.ui.find(textContains="The old list was kept as ")[0]
    kept = [name for name in os.listdir(folder) if name.startswith("ondelo-damaged-")]
    check(len(kept) == 1 and kept[0].endswith(".sqlite"), "the old file kept under a dated name: %s" % kept)
    kept_path = os.path.join(folder, kept[0])
    with open(kept_path, "rb") as f:
        check(f.read() == garbage, "the old bytes kept as they were")
    check(kept_path in notice["text"], "the notice names the kept file: %s" % notice["text"])
    app.shot("damaged-notice")
    app.ui.click(text="Got it")
    app.ui.wait(textContains="The old list was kept as ", gone=True)

    reply = go_live(shell, app, "damaged")
    uid, title = str(reply["id"]), reply["title"]
    stop_live(shell, app, "damaged")
    open_recordings(app)
    app.ui.wait(window=RECORDINGS, text=title, timeout=30)
    app.shot("damaged-listed", "windowZavorivi")
    check(is_live(app, uid) == ["0"], "the new record, finished: %s" % rows(app, uid))
    integrity = subprocess.check_output(["sqlite3", app.database(), "PRAGMA integrity_check;"]).decode().strip()
    check(integrity == "ok", "the new database is whole: %s" % integrity)

    # Told once: the next start says nothing more and keeps what it has.
    app.stop()
    again = start_signed_in(shell, home, env)
    time.sleep(3)
    check(not again.ui.find(textContains="The old list was kept as "), "no second notice")
    check(os.listdir(folder).count(kept[0]) == 1 and len([n for n in os.listdir(folder)
                                                          if n.startswith("ondelo-damaged-")]) == 1,
          "nothing more set aside")
    check(is_live(again, uid) == ["0"], "the record is still there")


# ---------------------------------------------------------------- stops the service must take

def granted(mount):
    """Whether the service still holds the mount open (the broadcast live there)."""
    return mount in odstandin_status()["granted_mounts"]


def odstandin_status():
    return SHELL[0].standin.control("GET", "/status")


SHELL = []


def stop_with_fault(shell, name, fault):
    """On air, then stopped while the service answers the stop as `fault` scripts it."""
    SHELL[:] = [shell]
    home, env = prepare_home(shell, name)
    app = start_signed_in(shell, home, env)
    reply = go_live(shell, app, name)
    uid, mount = str(reply["id"]), reply["server"]["mount"]
    spec = {"listener": "api", "method": "POST", "path": "/broadcasts/%s/stop" % uid}
    spec.update(fault)
    shell.standin.control("POST", "/script", spec)
    mark = stop_live(shell, app, name)
    first = wait_until(lambda: stops_of(shell, uid, mark), "the first stop", 30)[0]
    return home, env, app, uid, mount, mark, first, time.monotonic()


def scenario_stop_retried(shell):
    """The service answers the first stop with 503: the stop is posted again
    within 15 s and the broadcast ends there."""
    _, _, app, uid, mount, mark, first, seen = stop_with_fault(shell, "stop-503", {"status": 503})
    check(first.get("status") == 503, "the first stop was refused: %s" % first.get("status"))
    check(granted(mount), "still live on the service after the refused stop")
    wait_until(lambda: len(stops_of(shell, uid, mark)) >= 2, "a second stop", 15)
    print("second stop %.1f s after the first was seen" % (time.monotonic() - seen))
    check(stops_of(shell, uid, mark)[1].get("status") == 200, "the second stop is taken")
    wait_until(lambda: not granted(mount), "the mount is closed on the service", 10)
    log = app.log_text()
    check("Stopping broadcast %s on the service, attempt 1" % uid in log
          and "Stopping broadcast %s on the service, attempt 2" % uid in log, "each attempt is logged")
    time.sleep(12)
    check(len(stops_of(shell, uid, mark)) == 2, "nothing posted once taken: %d" % len(stops_of(shell, uid, mark)))


def scenario_stop_unanswered(shell):
    """The first stop is never answered: given up at the 30 s limit, it is
    posted again after it."""
    _, _, app, uid, mount, mark, first, seen = stop_with_fault(shell, "stop-hang", {"hang": True})
    check(first.get("hung"), "the first stop hangs")
    wait_until(lambda: len(stops_of(shell, uid, mark)) >= 2, "a second stop after the time limit", 60)
    waited = time.monotonic() - seen
    print("second stop %.1f s after the first" % waited)
    check(waited >= 25, "the second stop comes after the limit: %.1f s" % waited)
    check(stops_of(shell, uid, mark)[1].get("status") == 200, "the second stop is taken")
    wait_until(lambda: not granted(mount), "the mount is closed on the service", 10)


def scenario_stop_kept_across_quit(shell):
    """The service refuses every stop; the program quits; the next start
    posts the stop first (within 30 s) and offers no recovery for it."""
    home, env, app, uid, mount, mark, first, _ = stop_with_fault(shell, "stop-kept", {"status": 503, "times": 0})
    app.stop()
    check(granted(mount), "still live on the service at the quit")
    shell.standin.control("DELETE", "/script")
    mark = shell.standin.mark()
    started = time.monotonic()
    again = shell.start_app(home, extra_env=env)
    stop = shell.standin.wait_log(lambda e: e.get("kind") == "request" and e.get("method") == "POST"
                                  and e.get("path") == "/broadcasts/%s/stop" % uid, since=mark, timeout=30)
    print("kept stop posted %.1f s after the start" % (time.monotonic() - started))
    check(stop.get("status") == 200, "the kept stop is taken: %s" % stop.get("status"))
    wait_until(lambda: not granted(mount), "the mount is closed on the service", 10)
    again.ui.wait(objectName="goLiveButton", timeout=60)
    time.sleep(3)
    again.shot("stop-kept-next-start")
    check(not again.ui.find(text="Recover live broadcast?"), "no recovery offered")
    check("handleHasRecoverableBroadcast" not in again.log_text(), "no recovery asked")


def rewrite_settings(path, change):
    """The settings file of a program that has quit, its lines passed through `change` (line -> line)."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(change(line) for line in lines) + "\n")


def kept_stop_refused_at_start(shell, name, change):
    """A stop the service refused kept at the quit, the settings then changed, and the program started again."""
    home, env, app, uid, mount, _, _, _ = stop_with_fault(shell, name, {"status": 503, "times": 0})
    path = app.settings_file()
    app.stop()
    shell.standin.control("DELETE", "/script")
    rewrite_settings(path, change)
    mark = shell.standin.mark()
    again = shell.start_app(home, extra_env=env)
    again.ui.wait(objectName="goLiveButton", timeout=60)
    stop = shell.standin.wait_log(lambda e: e.get("kind") == "request" and e.get("method") == "POST"
                                  and e.get("path") == "/broadcasts/%s/stop" % uid, since=mark, timeout=30)
    return again, uid, mount, mark, stop


def token_replaced(shell, line, token):
    """The stored token's settings line with `token` in it; the token it held is revoked at the service."""
    shell.standin.control("POST", "/tokens/revoke", {"token": line.split("=", 1)[1]})
    return "ONDELO_AUTHTOKEN=" + token


def check_still_signed_in(app, token, shot):
    app.shot(shot)
    shown = shown_titles(app)
    check("Your session has expired" not in shown and "loginWindow" not in shown, "windows: %s" % shown)
    check(settings_value(app, "ONDELO_AUTHTOKEN") == token, "still signed in: %s" % settings_value(app, "ONDELO_AUTHTOKEN"))


def scenario_stop_of_signed_out_user(shell):
    """A stop kept for a user who has signed out since (their token revoked)
    is refused with 401 at the next start, another user signed in: that
    user stays signed in, told nothing, and the refused token is not sent
    again. The stop stays kept, and goes when its own user signs in again."""
    SHELL[:] = [shell]
    token = shell.standin.token(3)

    def sign_in_instead(line):
        if line.startswith("ONDELO_AUTHTOKEN="):
            return token_replaced(shell, line, token)
        if line.startswith("ONDELO_USERID="):
            return "ONDELO_USERID=3"
        if line == "[ONDELO_USER_DATA]":
            return line + "\n3\\soundchecked=1\n3\\autosendcrashreports=0\n3\\audio_quality=sq"
        return line

    app, uid, mount, mark, stop = kept_stop_refused_at_start(shell, "stop-signed-out", sign_in_instead)
    check(stop.get("status") == 401, "the old token is refused: %s" % stop.get("status"))
    # The first retry would come 5 s after the refusal.
    time.sleep(10)
    check_still_signed_in(app, token, "stop-signed-out")
    check(len(stops_of(shell, uid, mark)) == 1, "not posted again: %d" % len(stops_of(shell, uid, mark)))
    check(uid in (settings_value(app, "ONDELO_PENDING_BROADCAST_STOPS") or ""), "still kept for its user")
    check("The service refused the token of the stop of broadcast %s" % uid in app.log_text(), "the refusal is logged")
    check(granted(mount), "still live on the service")
    # Its user signs in again: the stop goes with their new session.
    sign_out(app)
    stop = sign_in_and_wait_stop(shell, app, uid, mark)
    check(stop.get("status") == 200, "the stop is taken: %s" % stop.get("status"))
    wait_until(lambda: not granted(mount), "the mount is closed on the service", 10)
    check(not settings_value(app, "ONDELO_PENDING_BROADCAST_STOPS"), "no longer kept")


def scenario_stop_refused_at_start(shell):
    """At the next start the kept stop is refused (403) with the stored
    token, and so is the token itself when "/app" is asked whether it
    holds, all before the start-up's session check, which the service
    answers late but takes: the user is signed in, and a later sign-out of
    their own is no expired session."""
    SHELL[:] = [shell]
    kept = {}

    def refuse_stop(line):
        if line.startswith("ONDELO_AUTHTOKEN="):
            kept["token"] = line.split("=", 1)[1]
            signed = {"Authorization": "OAuth " + kept["token"]}
            # The first "/app" with the token is the start-up's session
            # check, sent beside the stop; the second asks after the stop's
            # refusal, and is refused at once.
            shell.standin.control("POST", "/script", {"listener": "api", "method": "GET", "path": "/app", "delay": 3,
                                                      "headers": signed})
            shell.standin.control("POST", "/script", {"listener": "api", "method": "GET", "path": "/app",
                                                      "status": 401, "headers": signed})
            shell.standin.control("POST", "/script", {"listener": "api", "method": "POST", "status": 403,
                                                      "path_regex": "^/broadcasts/[^/]+/stop$", "times": 0})
        return line

    app, uid, mount, mark, stop = kept_stop_refused_at_start(shell, "stop-refused-at-start", refuse_stop)
    check(stop.get("status") == 403, "the kept stop is refused: %s" % stop.get("status"))
    # The stand-in logs each request as it answers it.
    wait_until(lambda: len([e for e in shell.standin.log(mark) if e.get("kind") == "request"
                            and e.get("path") == "/app" and authorization(e) == "OAuth " + kept["token"]]) >= 2,
               "the session check and the stop's question are answered", 30)
    answered = [(e["path"], e.get("status")) for e in shell.standin.log(mark) if e.get("kind") == "request"
                and (e.get("path") == "/app" and authorization(e) == "OAuth " + kept["token"]
                     or e.get("path") == "/broadcasts/%s/stop" % uid)]
    check(answered[:3] == [("/broadcasts/%s/stop" % uid, 403), ("/app", 401), ("/app", 200)],
          "the token refused before the session check's answer, which takes it: %s" % answered)
    check("The service refused the token of the stop of broadcast %s" % uid in app.log_text(),
          "the stop's refusal of the token is logged")
    check_still_signed_in(app, kept["token"], "stop-refused-at-start")
    sign_out(app)
    time.sleep(2)
    shown = shown_titles(app)
    check(EXPIRED not in shown, "no expired session after a sign-out of the user's own: %s" % shown)


def scenario_stop_kept_token_renewed(shell):
    """A stop kept with a token its user has since replaced (signed out, then
    in again: the old one revoked) goes at the next start with the stored
    token, and is taken."""
    SHELL[:] = [shell]
    renewed = shell.standin.token(1)

    def renew(line):
        return token_replaced(shell, line, renewed) if line.startswith("ONDELO_AUTHTOKEN=") else line

    app, uid, mount, mark, stop = kept_stop_refused_at_start(shell, "stop-renewed", renew)
    check(authorization(stop) == "OAuth " + renewed, "posted with the stored token: %s" % authorization(stop))
    check(stop.get("status") == 200, "the kept stop is taken: %s" % stop.get("status"))
    wait_until(lambda: not granted(mount), "the mount is closed on the service", 10)
    check_still_signed_in(app, renewed, "stop-renewed")
    check(not settings_value(app, "ONDELO_PENDING_BROADCAST_STOPS"), "no longer kept")


def scenario_stop_kept_without_token(shell):
    """A stop kept without a token (a creation answered after a sign-out)
    waits for the user signed in at the next start and goes with their
    token."""
    SHELL[:] = [shell]
    kept = {}

    def drop_token(line):
        if line.startswith("ONDELO_AUTHTOKEN="):
            kept["token"] = line.split("=", 1)[1]
        elif line.startswith("ONDELO_PENDING_BROADCAST_STOPS="):
            return line.replace(kept["token"], "")
        return line

    app, uid, mount, mark, stop = kept_stop_refused_at_start(shell, "stop-tokenless", drop_token)
    check(stop.get("status") == 200, "the stop is taken with the session's token: %s" % stop.get("status"))
    wait_until(lambda: not granted(mount), "the mount is closed on the service", 10)
    check_still_signed_in(app, kept["token"], "stop-tokenless")
    check(not settings_value(app, "ONDELO_PENDING_BROADCAST_STOPS"), "no longer kept")


# ---------------------------------------------------------------- a stop refused with the session's token

def authorization(entry):
    for name, value in entry.get("headers", {}).items():
        if name.lower() == "authorization":
            return value
    return None


def sign_in_and_wait_stop(shell, app, uid, mark):
    """Signs user 1 in again; the stop of `uid` they owe must go with the new
    token within 15 s of the sign-in. Returns its request."""
    before = settings_value(app, "ONDELO_AUTHTOKEN")
    # From the submission on: typing the credentials is no part of the sign-in.
    signed_in = sign_in(app)
    app.ui.wait(objectName="goLiveButton", timeout=60)
    token = wait_until(lambda: settings_value(app, "ONDELO_AUTHTOKEN") not in (None, "", before)
                       and settings_value(app, "ONDELO_AUTHTOKEN"), "a new token stored", 15)
    stop = wait_until(lambda: [e for e in stops_of(shell, uid, mark) if authorization(e) == "OAuth " + token],
                      "the stop goes with the new token within 15 s of the sign-in",
                      max(0.1, signed_in + 15 - time.monotonic()))[0]
    print("stop with the new token %.1f s after the sign-in" % (time.monotonic() - signed_in))
    return stop


def answer_front_dialogs(app, buttons):
    """Answers the dialogs in `buttons` (title: button text), the one in front
    (the modal one) first, by clicking as a user does."""
    while True:
        front = app.ui.request("windows").get("modalWindow")
        if front not in buttons:
            return
        app.ui.click(window=front, text=buttons[front])
        wait_until(lambda: not [w for w in app.ui.windows() if w["title"] == front and w["visible"]],
                   "the dialog %r closes" % front, 10)


EXPIRED = "Your session has expired"


def stop_with_refused_session(shell, name, observe):
    """On air, the session's token revoked at the service, Stop: the stop is
    refused. Watched for `observe` seconds after the refusal: at most one
    notice, and the refused token not sent again."""
    SHELL[:] = [shell]
    home, env = prepare_home(shell, name)
    app = start_signed_in(shell, home, env)
    reply = go_live(shell, app, name)
    uid, mount = str(reply["id"]), reply["server"]["mount"]
    refused = settings_value(app, "ONDELO_AUTHTOKEN")
    shell.standin.control("POST", "/tokens/revoke", {"token": refused})
    mark = shell.standin.mark()
    app.ui.click(objectName="goLiveButton")
    app.ui.wait(text="Are you sure you want to stop this broadcast?")
    app.ui.click(text="Yes", window="Stop broadcast?")
    app.ui.wait(text="OFF AIR", timeout=30)
    first = wait_until(lambda: stops_of(shell, uid, mark), "the first stop", 30)[0]
    check(first.get("status") == 401 and authorization(first) == "OAuth " + refused,
          "the first stop is refused: %s" % first.get("status"))
    app.ui.wait(text=EXPIRED, timeout=30)
    time.sleep(observe)
    app.shot(name + "-after-refusal")
    notices = [w for w in app.ui.windows() if w["title"] == EXPIRED and w["visible"]]
    check(len(notices) <= 1, "at most one notice: %d" % len(notices))
    with_refused = [e for e in stops_of(shell, uid, mark) if authorization(e) == "OAuth " + refused]
    check(len(with_refused) == 1, "the refused token is not sent again: %d stops with it" % len(with_refused))
    check(granted(mount), "still live on the service")
    check(uid in (settings_value(app, "ONDELO_PENDING_BROADCAST_STOPS") or ""), "the stop is kept")
    answer_front_dialogs(app, {EXPIRED: "Got it", "Go to your recording": "No"})
    return app, uid, mount, mark, refused


def scenario_stop_refused_session(shell):
    """The session's token refused at the stop: one notice at most in 45 s,
    the refused token never sent again; signing out and in again sends the
    stop with the new token at once, and the broadcast ends."""
    app, uid, mount, mark, refused = stop_with_refused_session(shell, "stop-refused-session", 45)
    sign_out(app)
    stop = sign_in_and_wait_stop(shell, app, uid, mark)
    check(stop.get("status") == 200, "the stop is taken: %s" % stop.get("status"))
    wait_until(lambda: not granted(mount), "the mount is closed on the service", 10)
    check(not settings_value(app, "ONDELO_PENDING_BROADCAST_STOPS"), "no longer kept")
    check(len([e for e in stops_of(shell, uid, mark) if authorization(e) == "OAuth " + refused]) == 1,
          "the refused token was sent once")


def scenario_stop_refused_signed_out(shell):
    """As above, but the user stays signed out past the moment a retry came
    before: the stop is still kept, and goes with the next session."""
    app, uid, mount, mark, refused = stop_with_refused_session(shell, "stop-refused-signed-out", 3)
    sign_out(app)
    time.sleep(25)
    app.shot("stop-refused-signed-out-login")
    check(uid in (settings_value(app, "ONDELO_PENDING_BROADCAST_STOPS") or ""), "still kept while signed out")
    check(len(stops_of(shell, uid, mark)) == 1, "nothing sent while signed out: %d" % len(stops_of(shell, uid, mark)))
    stop = sign_in_and_wait_stop(shell, app, uid, mark)
    check(stop.get("status") == 200, "the stop is taken: %s" % stop.get("status"))
    wait_until(lambda: not granted(mount), "the mount is closed on the service", 10)
    check(not settings_value(app, "ONDELO_PENDING_BROADCAST_STOPS"), "no longer kept")


def no_expiry_notice(app, shot):
    app.shot(shot)
    shown = shown_titles(app)
    check(EXPIRED not in shown, "no expired session: %s" % shown)


def scenario_stop_refused_once_session_holds(shell):
    """The first stop is answered 401 while "/app" takes the same token: no
    expired session is shown, the stop is posted again on its schedule and
    the broadcast ends on the service within 30 s of Yes."""
    _, _, app, uid, mount, mark, first, seen = stop_with_fault(shell, "stop-401-holds", {"status": 401})
    check(first.get("status") == 401, "the first stop is refused: %s" % first.get("status"))
    wait_until(lambda: not granted(mount), "the broadcast ends on the service within 30 s of Yes",
               max(0.1, seen + 30 - time.monotonic()))
    print("mount closed %.1f s after the first stop" % (time.monotonic() - seen))
    stops = stops_of(shell, uid, mark)
    check(len(stops) == 2 and stops[1].get("status") == 200, "posted again and taken: %s"
          % [e.get("status") for e in stops])
    checks = [e for e in requests(shell, "/app", mark, "api") if authorization(e) == authorization(first)]
    check(checks, "the session was asked about with the stop's token")
    # The session goes on: still signed in with the token the stop went with.
    check_still_signed_in(app, authorization(first).split(" ", 1)[1], "stop-401-holds")
    check(not settings_value(app, "ONDELO_PENDING_BROADCAST_STOPS"), "no longer kept")


def scenario_stop_forbidden_session_holds(shell):
    """Every stop is answered 403 while "/app" takes the same token: the
    service refuses this stop. No expired session, neither then nor after
    signing out and in again, and at most one more stop after that sign-in."""
    _, _, app, uid, mount, mark, first, _ = stop_with_fault(shell, "stop-403-holds", {"status": 403, "times": 0})
    check(first.get("status") == 403, "the stop is refused: %s" % first.get("status"))
    # Past the first wait of a stop kept for another try.
    time.sleep(8)
    no_expiry_notice(app, "stop-403-holds")
    check(len(stops_of(shell, uid, mark)) == 1, "not posted again: %d" % len(stops_of(shell, uid, mark)))
    check(uid not in (settings_value(app, "ONDELO_PENDING_BROADCAST_STOPS") or ""), "not kept")
    check("The service refuses the stop of broadcast %s (status 403) while its session holds" % uid
          in app.log_text(), "the refusal of the stop is logged")
    sign_out(app)
    again = shell.standin.mark()
    sign_in(app)
    app.ui.wait(objectName="goLiveButton", timeout=60)
    time.sleep(10)
    no_expiry_notice(app, "stop-403-holds-signed-in-again")
    check(len(stops_of(shell, uid, again)) <= 1, "at most one more stop after the sign-in: %d"
          % len(stops_of(shell, uid, again)))


def creation_given_up(shell, name, delay):
    """Signed in, Go live, the creation answered `delay` s late: the failure
    shows at the time limit. Returns the program, the log mark before the
    click and the click's monotonic time."""
    SHELL[:] = [shell]
    home, env = prepare_home(shell, name)
    app = start_signed_in(shell, home, env)
    shell.standin.control("POST", "/script", {"listener": "api", "method": "POST", "path": "/broadcasts",
                                              "delay": delay})
    mark = shell.standin.mark()
    clicked = time.monotonic()
    app.ui.click(objectName="goLiveButton")
    app.ui.wait(text="Something went wrong", timeout=45)
    shown = time.monotonic() - clicked
    app.shot(name + "-failure")
    print("failure shown %.1f s after the click" % shown)
    check(shown <= 35, "the failure shows at the limit: %.1f s" % shown)
    return app, mark, clicked


def scenario_create_answered_after_sign_out(shell):
    """The creation is answered 45 s late; the failure shows at the limit;
    the user signs out before the answer comes and signs in again after it:
    the broadcast it names is no longer live within 15 s of that sign-in,
    and nothing of the gone view is called."""
    app, mark, clicked = creation_given_up(shell, "create-after-sign-out", 45)
    app.ui.click(text="Ok", window="Something went wrong")
    sign_out(app)
    print("signed out %.1f s after the click" % (time.monotonic() - clicked))
    late = created_broadcast(shell, mark)
    print("creation answered %.1f s after the click" % (time.monotonic() - clicked))
    late_uid, late_mount = str(late["id"]), late["server"]["mount"]
    time.sleep(2)
    app.shot("create-after-sign-out-answered")
    signed_in = sign_in(app)
    app.ui.wait(objectName="goLiveButton", timeout=60)
    wait_until(lambda: not granted(late_mount), "the late broadcast is no longer live within 15 s of the sign-in",
               max(0.1, signed_in + 15 - time.monotonic()))
    check(stops_of(shell, late_uid, mark), "its stop was posted")
    check(not rows(app, late_uid), "no record of the late broadcast")
    check(late_mount not in app.log_text().replace("/broadcasts/%s" % late_uid, ""), "nothing went on air for it")
    check("TypeError" not in app.log_text(), "no call into the gone view")
    no_expiry_notice(app, "create-after-sign-out-signed-in")


def create_named_again(shell, name, first_delay, second_delay):
    """A creation is unanswered when the user signs out; they sign in again
    and go live, and the service holds the first creation for the second:
    both answers name the broadcast that goes on air, the first one answered
    `first_delay` s after its click, the second `second_delay` s after its
    own. Neither answer stops it."""
    SHELL[:] = [shell]
    home, env = prepare_home(shell, name)
    app = start_signed_in(shell, home, env)
    held = api_post(shell, settings_value(app, "ONDELO_AUTHTOKEN"), "/broadcasts",
                    {"broadcast": {"title": "Held", "category_id": 36}})
    uid, mount = str(held["id"]), held["server"]["mount"]
    named = {"id": held["id"], "server": {"mount": mount}}
    shell.standin.control("POST", "/script", [
        {"listener": "api", "method": "POST", "path": "/broadcasts", "delay": first_delay, "merge": named},
        {"listener": "api", "method": "POST", "path": "/broadcasts", "delay": second_delay, "merge": named}])
    mark = shell.standin.mark()
    app.ui.click(objectName="goLiveButton")
    wait_until(lambda: "API call to start broadcast" in app.log_text(), "the first creation is sent", 10)
    sign_out(app)
    sign_in(app)
    app.ui.wait(objectName="goLiveButton", timeout=60)
    app.ui.click(objectName="goLiveButton")
    app.ui.wait(text=LIVE, timeout=30)
    wait_until(lambda: len([e for e in requests(shell, "/broadcasts", mark, "api") if e.get("method") == "POST"]) == 2,
               "both creations are answered", 30)
    time.sleep(6)
    app.shot(name + "-answered")
    check(not stops_of(shell, uid, mark), "the broadcast on air is not stopped: %d stops" % len(stops_of(shell, uid, mark)))
    check(granted(mount), "still live on the service")
    check(app.ui.find(text=LIVE), "still on air")
    check(uid not in (settings_value(app, "ONDELO_PENDING_BROADCAST_STOPS") or ""), "no stop kept for it")
    check("TypeError" not in app.log_text(), "no call into the gone view")
    if first_delay < second_delay:
        check("The broadcast %s was created after its request had been given up: held" % uid in app.log_text(),
              "the first answer waited for the second")
    stop_live(shell, app, name)
    wait_until(lambda: not granted(mount), "the broadcast ends on the service at Stop", 15)


def scenario_create_named_again_after_sign_in(shell):
    """The first answer comes once the second has put the broadcast on air."""
    create_named_again(shell, "create-named-again", 20, 0)


def scenario_create_named_again_in_flight(shell):
    """The first answer comes while the second creation is in flight."""
    create_named_again(shell, "create-named-in-flight", 8, 12)


def scenario_sign_out_asked_before_on_air(shell):
    """The log-out question is opened while the creation is unanswered; its
    answer puts the broadcast on air; the user then confirms the log-out: it
    is refused as it is on air, the user stays signed in and stops the
    broadcast from the window."""
    SHELL[:] = [shell]
    home, env = prepare_home(shell, "sign-out-asked")
    app = start_signed_in(shell, home, env)
    shell.standin.control("POST", "/script", {"listener": "api", "method": "POST", "path": "/broadcasts", "delay": 6})
    mark = shell.standin.mark()
    app.ui.click(objectName="goLiveButton")
    ask_sign_out(app)
    reply = created_broadcast(shell, mark)
    uid, mount = str(reply["id"]), reply["server"]["mount"]
    app.ui.wait(text=LIVE, timeout=30)
    app.shot("sign-out-asked-live")
    # The dialog's title reads "Log out" too: its button is the second such text.
    app.ui.click(text="Log out", window="Log out", index=1)
    app.ui.wait(text="You must stop your broadcast first if you want to logout", timeout=10)
    app.shot("sign-out-asked-refused")
    shown = shown_titles(app)
    check("loginWindow" not in shown, "not signed out while on air: %s" % shown)
    check(settings_value(app, "ONDELO_USERID") == "1", "the user stays: %s" % settings_value(app, "ONDELO_USERID"))
    check(granted(mount), "the broadcast stays live")
    app.ui.click(text="Ok", window="Broadcast in progress")
    app.ui.wait(text="Broadcast in progress", gone=True)
    stop_live(shell, app, "sign-out-asked")
    wait_until(lambda: not granted(mount), "the broadcast ends on the service", 15)
    check(stops_of(shell, uid, mark), "its stop was posted")


def scenario_create_answered_late(shell):
    """The creation is answered 36 s late: the failure shows at the limit,
    the broadcast the late answer names is stopped on the service and never
    goes on air, and a second try goes live."""
    app, mark, _ = creation_given_up(shell, "create-late", 36)
    late = created_broadcast(shell, mark)
    answered = time.monotonic()
    late_uid, late_mount = str(late["id"]), late["server"]["mount"]
    wait_until(lambda: stops_of(shell, late_uid, mark), "the late broadcast is stopped on the service", 20)
    print("late broadcast stopped %.1f s after its answer" % (time.monotonic() - answered))
    wait_until(lambda: not granted(late_mount), "its mount is closed", 10)
    app.ui.click(text="Ok", window="Something went wrong")
    mark = shell.standin.mark()
    reply = go_live(shell, app, "create-late")
    check(str(reply["id"]) != late_uid, "a new broadcast")
    check(app.log_text().count("Start broadcast") == 1 and late_mount not in app.log_text().replace(
        "/broadcasts/%s" % late_uid, ""), "nothing went on air for the late broadcast")
    check(not rows(app, late_uid), "no record of the late broadcast")
    stop_live(shell, app, "create-late")


def scenario_late_stop_report(shell):
    """A recorder slow to close its file (its writes stalled) when the first
    connection fails, and "Try again": the engine reports the first stop
    after the second broadcast was handed over. The second keeps its uid and
    Stop posts its stop."""
    home, env = prepare_home(shell, "late-stop")
    app = start_signed_in(shell, home, env)
    server = silent_server()
    first = "slowclose01"
    recordings = os.path.join(app.env["XDG_DATA_HOME"], "ondelo", "Ondelo", "Recordings")
    os.makedirs(recordings, exist_ok=True)
    fifo = os.path.join(recordings, "ZavoriviRecording_%s.mp3" % first)
    os.mkfifo(fifo)
    # Held open and not read: once the pipe is full the recorder's writes stall.
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    shell.standin.control("POST", "/script", {"listener": "api", "method": "POST", "path": "/broadcasts",
                                              "merge": {"id": first, "server": {"port": server.getsockname()[1]}}})
    app.ui.click(objectName="goLiveButton")
    app.ui.wait(text="Connection failed.", timeout=40)
    app.shot("late-stop-failed")
    mark = shell.standin.mark()
    app.ui.click(text="Try again")
    second = str(created_broadcast(shell, mark)["id"])
    wait_until(lambda: app.ui.get("rootWindow", "currentBroadcastUid") == second, "the second broadcast is held", 10)
    reports = app.log_text().count("Received broadcastStopped() signal")
    time.sleep(1)

    def drain():
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                if not os.read(reader, 65536):
                    break
            except BlockingIOError:
                time.sleep(0.05)
        os.close(reader)

    threading.Thread(target=drain, daemon=True).start()
    app.ui.wait(text=LIVE, timeout=60)
    wait_until(lambda: app.log_text().count("Received broadcastStopped() signal") > reports, "the late stop report", 30)
    time.sleep(1)
    app.shot("late-stop-live")
    check(app.ui.get("rootWindow", "currentBroadcastUid") == second,
          "the second broadcast keeps its uid: %r" % app.ui.get("rootWindow", "currentBroadcastUid"))
    check(app.ui.find(text=LIVE), "still shown live")
    mark = stop_live(shell, app, "late-stop")
    check(len(stops_of(shell, second, mark)) == 1, "Stop posts the second broadcast's stop")
    server.close()


def scenario_playlist_reports(shell):
    """Track reports go to the broadcast on air, not to an older record left
    live in the database."""
    from tst_windows import add_sounds_by_dialog
    home, env = prepare_home(shell, "playlist-reports")
    app = start_signed_in(shell, home, env)
    older = api_uid(shell, app)
    plant_live(app, older, 9)
    add_sounds_by_dialog(app, os.path.join(shell.root, "report-sounds"), 8)
    uid = str(go_live(shell, app, "playlist-reports")["id"])
    mark = shell.standin.mark()
    app.ui.click(objectName="playlistPlayPause")
    reports = lambda b: requests(shell, "/broadcasts/%s/playlist_item" % b, mark)
    wait_until(lambda: reports(uid) or reports(older), "a track reported", 30)
    app.ui.click(objectName="playlistPlayPause")
    check(reports(uid) and not reports(older), "reported for the broadcast on air (%d), not the older record (%d)"
          % (len(reports(uid)), len(reports(older))))
    stop_live(shell, app, "playlist-reports")


SCENARIOS = {
    "live": scenario_live,
    "crash_continue": scenario_crash_continue,
    "crash_discard": scenario_crash_discard,
    "refused": scenario_refused,
    "static_encoder": scenario_static_encoder,
    "refused_twice": scenario_refused_twice,
    "recordings_on_air": scenario_recordings_on_air,
    "stop_while_locked": scenario_stop_while_locked,
    "locked_go_live": scenario_locked_go_live,
    "damaged_library": scenario_damaged_library,
    "stop_retried": scenario_stop_retried,
    "stop_unanswered": scenario_stop_unanswered,
    "stop_kept_across_quit": scenario_stop_kept_across_quit,
    "stop_of_signed_out_user": scenario_stop_of_signed_out_user,
    "stop_kept_without_token": scenario_stop_kept_without_token,
    "stop_kept_token_renewed": scenario_stop_kept_token_renewed,
    "stop_refused_session": scenario_stop_refused_session,
    "stop_refused_signed_out": scenario_stop_refused_signed_out,
    "stop_refused_at_start": scenario_stop_refused_at_start,
    "create_answered_late": scenario_create_answered_late,
    "create_answered_after_sign_out": scenario_create_answered_after_sign_out,
    "sign_out_asked_before_on_air": scenario_sign_out_asked_before_on_air,
    "create_named_again_after_sign_in": scenario_create_named_again_after_sign_in,
    "create_named_again_in_flight": scenario_create_named_again_in_flight,
    "stop_refused_once_session_holds": scenario_stop_refused_once_session_holds,
    "stop_forbidden_session_holds": scenario_stop_forbidden_session_holds,
    "late_stop_report": scenario_late_stop_report,
    "playlist_reports": scenario_playlist_reports,
}


def main(argv):
    build_dir, screens_dir, name = argv[1], argv[2], argv[3]
    odshell.in_own_network_namespace([os.path.abspath(__file__)] + argv[1:])
    with odshell.Shell(build_dir, os.path.join(screens_dir, name), icecast=True) as shell:
        try:
            SCENARIOS[name](shell)
        except Exception:
            for number, app in enumerate(shell.apps):
                with open(os.path.join(screens_dir, name, "program-%d.log" % number), "w") as f:
                    f.write(app.log_text())
                print("---- program output (%s)" % app.home)
                print("\n".join(l for l in app.log_text().splitlines()
                                if "ALSA" not in l and "ack" not in l and "Cannot connect" not in l)[-8000:])
            raise
    print("PASS", name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
