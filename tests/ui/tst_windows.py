"""The recordings and preferences windows of the real program under Xvfb
beside the service stand-in, signed in, driven through the UI driver. One
scenario per run (argument), each with screenshots in the screens folder.

    tst_windows.py BUILD_DIR SCREENS_DIR SCENARIO
"""

import configparser
import hashlib
import json
import os
import shutil
import ssl
import subprocess
import sys
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import odshell  # noqa: E402
from tst_startflow import check, close_hint, requests, settings_value, sign_in, wait_login_window, \
    wait_main_window, wait_until, walk_first_run  # noqa: E402

RECORDINGS = "Ondelo Recordings"
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "July", "Aug", "Sept", "Oct", "Nov", "Dec"]


def signed_in_app(shell, extra_env=None):
    app = shell.start_app(extra_env=extra_env)
    wait_login_window(app)
    sign_in(app)
    walk_first_run(shell, app, "sign-in")
    wait_main_window(app)
    return app


def data_dir(app):
    return os.path.join(app.env["XDG_DATA_HOME"], "ondelo", "Ondelo")


def sql(app, statement):
    out = subprocess.run(["sqlite3", "-separator", "|", app.database(), statement], check=True,
                         capture_output=True, text=True).stdout
    return [line.split("|") for line in out.splitlines() if line]


def api_post(shell, token, path, body):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    request = urllib.request.Request(shell.standin.url("api", path), data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json", "Authorization": "OAuth " + token,
                                              "X-Ondelo-Version": "31.5", "X-Ondelo-Platform": "OSX",
                                              "User-Agent": "Ondelo App 31.5 (test)"})
    with urllib.request.urlopen(request, context=context, timeout=30) as reply:
        return json.loads(reply.read())


def add_recording(shell, app, title, seconds, hz=440, created_at=None, user_id=1):
    """A finished broadcast of the user (1 unless told) as the engine leaves
    it: the service's record, the MP3 in the recordings folder and the row in
    the database."""
    token = settings_value(app, "ONDELO_AUTHTOKEN")
    uid = api_post(shell, token, "/broadcasts", {"broadcast": {"title": title, "category_id": 36}})["id"]
    folder = os.path.join(data_dir(app), "Recordings")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "ZavoriviRecording_%s.mp3" % uid)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=44100" % hz,
                    "-t", str(seconds), "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", path], check=True)
    created_at = created_at or int(time.time())
    sql(app, "INSERT INTO broadcasts (host, port, uid, mount, user_id, title, category_name, created_at, is_live, "
             "is_uploaded, bitrate, quality, absolute_path) VALUES ('127.0.0.1', 8000, '%s', '/live/%s', '%d', '%s', "
             "'Eclectic', %d, 0, 0, 128, 5, '%s')" % (uid, uid, user_id, title.replace("'", "''"), created_at, path))
    return uid, path


def probe_seconds(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         check=True, capture_output=True, text=True).stdout
    return int(float(out.strip()))


def open_from_menu(app, button, shortcut):
    """By the menu bar's shortcut, or the placeholder main view's button where there is no menu bar yet."""
    if app.ui.find(text=button, type="SetupButton"):
        app.ui.click(text=button, type="SetupButton")
    else:
        app.ui.key(shortcut, modifiers=["Control"])


def open_recordings(app):
    open_from_menu(app, "Recordings", "3")
    app.ui.wait(window=RECORDINGS)


def open_preferences(app):
    open_from_menu(app, "Preferences", ",")
    app.ui.wait(window="Preferences", text="Settings")


def row_texts(app):
    return [i["text"] for i in app.ui.find(window=RECORDINGS, type="TextStyled")]


def wait_status(app, text, timeout=60):
    return app.ui.wait(window=RECORDINGS, textContains=text, timeout=timeout)


def answer_modal(app, title, button, timeout=20.0):
    app.ui.wait(window=title, text=button, timeout=timeout)
    app.ui.click(window=title, text=button)
    app.ui.wait(window=title, gone=True, timeout=timeout)


def md5_of(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def scenario_recordings(shell):
    app = signed_in_app(shell)
    created = int(time.mktime((2026, 12, 5, 12, 0, 0, 0, 0, -1)))
    uid, path = add_recording(shell, app, "Morning show", 7, created_at=created)
    open_recordings(app)
    app.ui.wait(window=RECORDINGS, text="Morning show")
    app.ui.wait(window=RECORDINGS, text="5 Dec 2026")
    seconds = probe_seconds(path)
    app.ui.wait(window=RECORDINGS, text="00:00:%02d" % seconds)
    app.ui.wait(window=RECORDINGS, text="RECORDINGS")
    app.shot("recordings-listed", "windowZavorivi")
    # Shown again: listed once.
    app.ui.key("Escape", window=RECORDINGS)
    app.ui.wait(window=RECORDINGS, gone=True)
    open_recordings(app)
    time.sleep(1)
    check(len(app.ui.find(window=RECORDINGS, text="Morning show")) == 1, "listed once")

    mark = shell.standin.mark()
    app.ui.click(window=RECORDINGS, text="Publish")
    wait_status(app, "Published")
    app.ui.wait(window=RECORDINGS, text="Go To")
    app.shot("recordings-published", "windowZavorivi")
    parts = [e for e in shell.standin.log(mark) if e.get("kind") == "upload-part" and e.get("name") == "File"]
    check(len(parts) == 1, "one File part: %s" % parts)
    uploaded = requests(shell, "/broadcasts/%s/uploaded" % uid, mark)
    check(len(uploaded) == 1, "one /uploaded")
    body = uploaded[0]["body"]
    body = json.loads(body) if isinstance(body, str) else body
    check(parts[0]["md5"] == md5_of(path) == body["md5"], "MD5s agree: %s %s %s" % (parts[0]["md5"], md5_of(path), body))
    check(body["bytes"] == os.path.getsize(path), "bytes %s" % body)
    check(body["duration"] == seconds, "duration %s vs %s" % (body["duration"], seconds))
    new_upload = requests(shell, "/broadcasts/%s/new_upload" % uid, mark)
    check(len(new_upload) == 1 and new_upload[0]["headers"].get("Content-Type", "").startswith("application/json"),
          "new_upload carries the JSON headers")
    wait_until(lambda: sql(app, "SELECT is_uploaded FROM broadcasts WHERE uid='%s'" % uid) == [["1"]], "is_uploaded 1")

    # Delete: the row, the file and the record go.
    app.ui.click(window=RECORDINGS, text="Delete")
    app.ui.wait(window="Delete broadcast?")
    app.shot("recordings-delete")
    answer_modal(app, "Delete broadcast?", "Delete")
    app.ui.wait(window=RECORDINGS, text="Morning show", gone=True)
    app.ui.wait(window=RECORDINGS, text="NO RECORDINGS")
    wait_until(lambda: not os.path.exists(path), "file removed")
    wait_until(lambda: sql(app, "SELECT count(*) FROM broadcasts WHERE uid='%s'" % uid) == [["0"]], "record removed")


def scenario_recordings_errors(shell):
    app = signed_in_app(shell)
    uid, path = add_recording(shell, app, "Evening show", 5)
    open_recordings(app)
    app.ui.wait(window=RECORDINGS, text="Evening show")

    # The receiver answers 500: a failure, whatever was sent.
    shell.standin.control("POST", "/script", {"listener": "web", "method": "POST", "path": "/upload/" + uid,
                                              "status": 500, "body": {"error": "receiver down"}})
    app.ui.click(window=RECORDINGS, text="Publish")
    wait_status(app, "Failed: ")
    app.ui.wait(window=RECORDINGS, text="Publish")
    app.shot("recordings-failed-500", "windowZavorivi")
    check(sql(app, "SELECT is_uploaded FROM broadcasts WHERE uid='%s'" % uid) == [["0"]], "not uploaded")

    # "new_upload" fails: the reply's text in the row.
    shell.standin.control("POST", "/script", {"listener": "api", "method": "GET",
                                              "path": "/broadcasts/%s/new_upload" % uid,
                                              "status": 500, "body": {"error": "no slot"}})
    app.ui.click(window=RECORDINGS, text="Publish")
    wait_status(app, "Failed: New upload request failed, response: ")
    app.ui.wait(window=RECORDINGS, text="Publish")
    app.shot("recordings-failed-new-upload", "windowZavorivi")

    # A transfer that never gets its answer, cancelled: no error text.
    shell.standin.control("POST", "/script", {"listener": "web", "method": "POST", "path": "/upload/" + uid,
                                              "hang": True})
    app.ui.click(window=RECORDINGS, text="Publish")
    app.ui.wait(window=RECORDINGS, text="Cancel", timeout=30)
    app.ui.click(window=RECORDINGS, text="Cancel")
    answer_modal(app, "Stop upload?", "Stop")
    app.ui.wait(window=RECORDINGS, text="Publish", timeout=30)
    time.sleep(1)
    check(not app.ui.find(window=RECORDINGS, textContains="Failed"), "a cancel shows no error")
    app.shot("recordings-cancelled", "windowZavorivi")
    shell.standin.control("DELETE", "/script")

    # Then Publish succeeds, the service confirming the upload with an empty
    # 200: nothing of that answer is read, so it is as good as any.
    shell.standin.control("POST", "/script", {"listener": "api", "method": "POST",
                                              "path": "/broadcasts/%s/uploaded" % uid, "status": 200, "raw": ""})
    mark = shell.standin.mark()
    app.ui.click(window=RECORDINGS, text="Publish")
    wait_status(app, "Published")
    app.shot("recordings-published-empty-answer", "windowZavorivi")
    check(len(requests(shell, "/broadcasts/%s/uploaded" % uid, mark)) == 1, "one /uploaded, answered empty")
    check(not app.ui.find(window=RECORDINGS, textContains="Failed"), "no error for the empty answer")
    wait_until(lambda: sql(app, "SELECT is_uploaded FROM broadcasts WHERE uid='%s'" % uid) == [["1"]], "is_uploaded 1")


def scenario_recordings_lost_end(shell):
    """The newest recording lost its end to a power cut (2 GiB of zeros after
    a few seconds of frames without a length header, sparse here): the rows
    of the three ordinary ones still show within 3 s of opening the window,
    and their durations follow. Its length cannot be read, but it is a
    recording: offered for publishing like the others, never "No recording"."""
    app = signed_in_app(shell)
    now = int(time.time())
    ordinary = [add_recording(shell, app, "Ordinary %d" % i, 3 + i, created_at=now - 100 * (i + 1))
                for i in range(3)]
    _, path = add_recording(shell, app, "Lost end", 3, created_at=now)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                    "-t", "3", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", path], check=True)
    os.truncate(path, 2 << 30)
    started = time.monotonic()
    open_recordings(app)
    for i in range(3):
        app.ui.wait(window=RECORDINGS, text="Ordinary %d" % i, timeout=max(0.5, 3 - (time.monotonic() - started)))
    print("three ordinary rows %.2f s after opening" % (time.monotonic() - started))
    app.ui.wait(window=RECORDINGS, text="Lost end", timeout=5)
    for _, ordinary_path in ordinary:
        app.ui.wait(window=RECORDINGS, text="00:00:%02d" % probe_seconds(ordinary_path), timeout=15)
    wait_until(lambda: len(app.ui.find(window=RECORDINGS, text="Publish")) == 4, "all four rows offered for publishing", 30)
    check(not app.ui.find(window=RECORDINGS, text="No recording"), "the lost end reads as a recording")
    app.shot("recordings-lost-end", "windowZavorivi")


PREFERENCE_SWITCHES = [
    # objectName, user key, stored value after the click (from the default state)
    ("switchChatNotifications", "disable_comment_notifications", "1"),
    ("switchSnapToGrid", "mixer/snaptogrid", "0"),
    ("switchEventReminders", "events/show_reminders", "0"),
    ("switchAutoPlay", "single_track_mode", "1"),
]


def read_settings_outside(app):
    """The settings file as another program reads it (configparser), keys with '/'."""
    parser = configparser.RawConfigParser(strict=False)
    parser.optionxform = str
    parser.read(app.settings_file(), encoding="utf-8")
    values = {}
    for section in parser.sections():
        for name, value in parser.items(section):
            key = name.replace("\\", "/")
            values[key if section == "General" else section + "/" + key] = value.strip('"')
    return values


LATENCY_LINE = "Calling selectAudioInputDevices with args "


def latency_openings(app):
    return [l for l in app.log_text().splitlines() if LATENCY_LINE in l]


def scenario_preferences(shell):
    from tst_mixerdemo import write_devices
    devices = write_devices(shell)
    app = signed_in_app(shell, devices)
    close_hint(app)
    # The first strip on a device, so that a latency change reopens inputs.
    app.ui.click(objectName="deviceSelector", index=0)
    app.ui.wait(text="Quad")
    app.ui.click(text="Quad")
    app.ui.wait(text="Channels 1 and 2")
    app.ui.click(text="Channels 1 and 2")
    wait_until(lambda: any("latency(ms) 50" in l for l in latency_openings(app)), "inputs opened at 50 ms")
    # Ada blocked elsewhere (the web site): the user object the window reloads lists her.
    api_post(shell, settings_value(app, "ONDELO_AUTHTOKEN"), "/users/3/block", {})
    mark = shell.standin.mark()
    open_preferences(app)
    shell.standin.wait_log(lambda e: e.get("kind") == "request" and e.get("path") == "/users/me")
    app.ui.wait(window="Preferences", text="ADA", timeout=30)
    app.shot("preferences-blocked", "windowPreferences")
    app.ui.click(window="Preferences", text="UNBLOCK")
    answer_modal(app, "Unblock user?", "Unblock user")
    shell.standin.wait_log(lambda e: e.get("kind") == "request" and e.get("method") == "DELETE"
                           and e.get("path") == "/users/3/block", since=mark)
    app.ui.wait(window="Preferences", text="No Blocked Users", timeout=30)
    # Defaults: every switch on but the crash reports as chosen at the consent (on).
    check(len(app.ui.find(window="Preferences", text="ON")) == 5, "five switches on")
    app.shot("preferences-defaults", "windowPreferences")
    for name, key, value in PREFERENCE_SWITCHES:
        app.ui.click(window="Preferences", objectName=name)
        wait_until(lambda: settings_value(app, "ONDELO_USER_DATA/1/" + key) == value, "%s stored %s" % (key, value))
    app.ui.click(window="Preferences", objectName="switchCrashReports")
    wait_until(lambda: settings_value(app, "ONDELO_USER_DATA/1/autosendcrashreports") == "0", "crash reports off")
    check(len(app.ui.find(window="Preferences", text="OFF")) == 5, "five switches off")
    check(app.wait_output("Playlist single-track mode: true"), "the click puts the playlist in single-track mode")
    app.shot("preferences-off", "windowPreferences")
    outside = read_settings_outside(app)
    for _, key, value in PREFERENCE_SWITCHES:
        check(outside.get("ONDELO_USER_DATA/1/" + key) == value, "outside reader %s: %s" % (key, outside.get(
            "ONDELO_USER_DATA/1/" + key)))
    check(outside.get("ONDELO_USER_DATA/1/autosendcrashreports") == "0", "outside reader: crash reports")
    # The latency from 50 to 120 ms: the inputs reopen once, on release, at 120 ms.
    check(app.ui.find(window="Preferences", text="50 ms"), "the mixer's 50 ms shown")
    before = len(latency_openings(app))
    check(app.ui.drag(120, window="Preferences", objectName="latencySlider") == 120, "slider at 120")
    wait_until(lambda: len(latency_openings(app)) > before, "inputs reopened")
    time.sleep(2)
    reopened = latency_openings(app)[before:]
    check(len(reopened) == 1 and reopened[0].rstrip().endswith("latency(ms) 120"), "reopened once: %s" % reopened)
    app.ui.wait(window="Preferences", text="120 ms")
    wait_until(lambda: '\\"latencyInMilliseconds\\":120' in app.settings_text()
               or '"latencyInMilliseconds":120' in app.settings_text(), "the mixer stored 120 ms")
    app.shot("preferences-latency", "windowPreferences")
    app.ui.key("Escape", window="Preferences")
    app.ui.wait(window="Preferences", gone=True)

    # A restart shows the same.
    home = app.home
    app.stop()
    again = shell.start_app(home, extra_env=devices)
    wait_main_window(again)
    open_preferences(again)
    wait_until(lambda: len(again.ui.find(window="Preferences", text="OFF")) == 5, "five switches off after restart")
    again.ui.wait(window="Preferences", text="120 ms")
    again.shot("preferences-restart", "windowPreferences")
    # The stored single-track mode reached the playlist at sign-in, through the hidden window's switch.
    check(again.wait_output("Playlist single-track mode: true", timeout=10), "single-track mode at sign-in")


# Name, tone, ffmpeg output options: one upper-case suffix, blanks, "#", "%" and non-ASCII.
PLAYLIST_FILES = [
    ("first tone #1.mp3", 440, ["-c:a", "libmp3lame", "-b:a", "128k"]),
    ("second 50%.WAV", 660, []),
    ("troisième.flac", 880, []),
    ("fourth (m4a).m4a", 1100, ["-c:a", "aac", "-b:a", "128k"]),
]


def make_playlist_files(folder, seconds=3):
    os.makedirs(folder, exist_ok=True)
    paths = []
    for name, hz, options in PLAYLIST_FILES:
        path = os.path.join(folder, name)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=44100" % hz,
                        "-t", str(seconds), "-ac", "2"] + options + ["-metadata", "title=Tone %d" % hz, path],
                       check=True)
        paths.append(path)
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write("not audio\n")
    return paths


def add_sounds_by_dialog(app, folder, seconds):
    """Makes the four sound files in folder and adds them through the file dialog, as a user does."""
    paths = make_playlist_files(folder, seconds=seconds)
    dialog = "Choose an audio file"
    app.ui.click(text="ADD SOUNDS")
    app.ui.wait(window=dialog)
    time.sleep(1)
    app.ui.type(folder + "/", window=dialog)
    app.ui.key("Return", window=dialog)
    time.sleep(1)
    app.ui.type(" ".join('"%s"' % os.path.basename(p) for p in paths), window=dialog)
    app.ui.key("Return", window=dialog)
    app.ui.wait(text="04 SOUNDS")


def playlist_file_paths(app):
    with open(os.path.join(data_dir(app), "playlist_ondelo_user_1.m3u"), encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]


ROW_PITCH = 46  # a row and its spacing, unscaled


def list_point(app, dx, dy):
    """A screen point in the playlist's list, dx, dy from its top left."""
    rows = app.ui.find(objectName="playlistList")
    check(rows, "the list shows")
    window = [w for w in app.ui.windows() if (w["objectName"] or w["title"]) == rows[0]["window"]][0]
    return (int(window["geometry"]["x"] + rows[0]["rect"]["x"] + 40 + dx),
            int(window["geometry"]["y"] + rows[0]["rect"]["y"] + dy))


def x11(shell, *arguments):
    subprocess.run([sys.executable, os.path.join(HERE, "..", "common", "odx11.py")] + [str(a) for a in arguments],
                   env=dict(os.environ, DISPLAY=shell.display), check=True, timeout=60)


def scenario_playlist(shell):
    app = signed_in_app(shell)
    folder = os.path.join(shell.root, "sounds")
    paths = make_playlist_files(folder)
    # The first run's hint bubble holds the main view until it is closed.
    close_hint(app)
    app.ui.wait(text="ADD SOUNDS")
    app.ui.click(text="ADD SOUNDS")
    dialog = "Choose an audio file"
    app.ui.wait(window=dialog)
    time.sleep(1)
    # As a user does in the dialog: the folder, then the files by name (its filter shows no .txt).
    app.ui.type(folder + "/", window=dialog)
    app.ui.key("Return", window=dialog)
    time.sleep(1)
    names = [os.path.basename(p) for p in paths]
    app.ui.type(" ".join('"%s"' % n for n in names), window=dialog)
    app.shot("playlist-dialog", dialog)
    app.ui.key("Return", window=dialog)
    app.ui.wait(text="04 SOUNDS")
    time.sleep(1)
    app.shot("playlist-added")
    wait_until(lambda: playlist_file_paths(app) == paths, "the list file holds the exact paths in order")

    # Dropped from a file manager between rows 0 and 1, a .txt among them:
    # added there in order, the count of refused files said.
    extra = make_playlist_files(os.path.join(shell.root, "more"))
    uris = [urllib.parse.urljoin("file:", urllib.request.pathname2url(p)) for p in
            [extra[1], os.path.join(shell.root, "more", "notes.txt"), extra[3]]]
    x, y = list_point(app, 0, ROW_PITCH)
    x11(shell, "drop", x, y, *uris)
    app.ui.wait(text="1 file(s) could not be added.")
    app.shot("playlist-dropped-refusal")
    app.ui.click(text="Got it")
    app.ui.wait(text="06 SOUNDS")
    order = [paths[0], extra[1], extra[3]] + paths[1:]
    wait_until(lambda: playlist_file_paths(app) == order, "dropped files at the insertion point")

    # Row 0 dragged by the pointer to between rows 2 and 3 lands at index 2.
    x1, y1 = list_point(app, 0, 10)
    x2, y2 = list_point(app, 0, 3 * ROW_PITCH)
    x11(shell, "drag", x1, y1, x2, y2)
    order = order[1:3] + order[:1] + order[3:]
    wait_until(lambda: playlist_file_paths(app) == order, "row 0 moved to index 2")
    check(app.wait_output("MOVE(0,2)"), "the move logged")
    app.shot("playlist-reordered")


def tone_order(path, tones, window=0.5):
    """The listed tones in the order they sound in the file (zero crossings per half second, silence skipped)."""
    pcm = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-ac", "1", "-ar", "44100", "-f", "s16le", "-"],
                         capture_output=True, check=True, timeout=120).stdout
    samples = [int.from_bytes(pcm[i:i + 2], "little", signed=True) for i in range(0, len(pcm) - 1, 2)]
    size = int(44100 * window)
    heard = []
    for start in range(0, len(samples) - size, size):
        part = samples[start:start + size]
        if max(abs(v) for v in part) < 1000:
            continue
        hz = sum(1 for a, b in zip(part, part[1:]) if (a < 0) != (b < 0)) / 2 / window
        near = [t for t in tones if abs(hz - t) < 15]
        if near and (not heard or heard[-1] != near[0]):
            heard.append(near[0])
    return heard


def scenario_live_playlist(shell):
    from tst_golive import go_live, prepare_home, rows, start_signed_in, stop_live
    home, env = prepare_home(shell, "live-playlist")
    # The microphone stays silent: what the broadcast carries is the playlist's.
    with open(os.path.join(home, "audio", "a3.raw"), "wb") as f:
        f.write(bytes(44100 * 4 * 600))
    app = start_signed_in(shell, home, env)
    add_sounds_by_dialog(app, os.path.join(shell.root, "live-sounds"), 6)

    reply = go_live(shell, app, "live-playlist")
    uid = str(reply["id"])
    mark = shell.standin.mark()
    app.ui.click(objectName="playlistPlayPause")
    # Four tracks of six seconds, each kept five: four reports, in list order.
    wait_until(lambda: len(requests(shell, "/broadcasts/%s/playlist_item" % uid, mark)) == 4, "four tracks reported", 60)
    titles = []
    for entry in requests(shell, "/broadcasts/%s/playlist_item" % uid, mark):
        body = entry["body"] if isinstance(entry["body"], dict) else json.loads(entry["body"])
        titles.append(body["playlist_item"]["title"])
        check(not entry.get("deviations"), "request as the service expects: %s" % entry.get("deviations"))
    # The WAV carries no title tag: the model names it by its file.
    check(titles == ["Tone 440", "second 50%.WAV", "Tone 880", "Tone 1100"], "reported %s" % titles)
    app.shot("live-playlist-playing")
    # Skipped faster than five seconds: nothing reported.
    skip_mark = shell.standin.mark()
    app.ui.click(objectName="playlistPlayPause")
    for _ in range(3):
        app.ui.click(objectName="playlistNext")
        time.sleep(1)
    app.ui.click(objectName="playlistPlayPause")
    time.sleep(7)
    check(not requests(shell, "/broadcasts/%s/playlist_item" % uid, skip_mark), "skipped tracks are not reported")

    # An older recording published while live leaves the live record live.
    old_uid, old_path = add_recording(shell, app, "Earlier show", 3)
    open_recordings(app)
    app.ui.wait(window=RECORDINGS, text="Earlier show")
    app.ui.click(window=RECORDINGS, text="Publish")
    wait_status(app, "Published")
    check(rows(app, uid)[0][0] == "1", "the live record stays live after an upload: %s" % rows(app, uid))
    app.ui.key("Escape", window=RECORDINGS)

    stop_live(shell, app, "live-playlist")
    recording = rows(app, uid)[0][2]
    heard = tone_order(recording, [440, 660, 880, 1100])
    check(heard[:4] == [440, 660, 880, 1100], "the recording carries the tones in order: %s" % heard)
    dump = wait_until(lambda: [d for d in shell.standin.control("GET", "/dumps") if d["uid"] == uid],
                      "icecast's dump of the broadcast", 60)
    heard = tone_order(dump[0]["file"], [440, 660, 880, 1100])
    check(heard[:4] == [440, 660, 880, 1100], "the icecast dump carries the tones in order: %s" % heard)


def timed_answers(app, until, message, timeout=60):
    """Asks the window for its windows again and again until `until()` holds:
    the longest any answer took, in seconds."""
    longest = 0.0
    deadline = time.monotonic() + timeout
    while True:
        started = time.monotonic()
        app.ui.windows()
        longest = max(longest, time.monotonic() - started)
        if until():
            return longest
        check(time.monotonic() < deadline, message)
        time.sleep(0.05)


def scenario_playlist_unreadable(shell):
    """A stored playlist naming a FIFO, /dev/zero under audio names and a
    large file of zeros (a download cut short) beside ordinary files: the
    sign-in goes on, the window answers throughout, the ordinary rows play,
    the others are listed as unplayable and skipped, and SIGTERM quits."""
    home = shell.new_home("unreadable")
    folder = os.path.join(shell.root, "unreadable-sounds")
    tones = make_playlist_files(folder)
    fifo = os.path.join(folder, "x.mp3")
    os.mkfifo(fifo)
    hazards = [fifo]
    for suffix in ("mp3", "flac", "ogg"):
        hazards.append(os.path.join(folder, "zero." + suffix))
        os.symlink("/dev/zero", hazards[-1])
    hazards.append(os.path.join(folder, "download.mp3"))
    with open(hazards[-1], "wb") as f:
        f.truncate(1 << 30)
    stored = [tones[0]] + hazards + tones[1:]
    data = os.path.join(home, "data", "ondelo", "Ondelo")
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "playlist_ondelo_user_1.m3u"), "w", encoding="utf-8") as f:
        f.write("#EXTM3U\n" + "".join(p + "\n" for p in stored))

    app = shell.start_app(home=home)
    wait_login_window(app)
    sign_in(app)
    started = time.monotonic()
    # The list is loaded at sign-in, before the introduction shows.
    longest = timed_answers(app, lambda: app.ui.find(text="Welcome to Ondelo"), "the introduction shows", 60)
    took = time.monotonic() - started
    check(took < 20, "the sign-in went on within 20 s: %.1f s" % took)
    check(longest < 1, "the window answered within 1 s throughout: %.2f s" % longest)
    walk_first_run(shell, app, "unreadable")
    wait_main_window(app)
    close_hint(app)
    app.ui.wait(text="09 SOUNDS")
    app.ui.wait(text="Tone 440")
    longest = timed_answers(app, lambda: len(app.ui.find(text="ERROR: CAN'T LOAD TRACK")) >= 5,
                            "the five entries are listed as unplayable", 30)
    check(longest < 1, "the window answered within 1 s while the list was read: %.2f s" % longest)
    app.shot("unreadable-listed")
    for path in hazards:
        check(app.wait_output("Playlist item %s cannot be played: " % path, 10), "the reason logged for " + path)

    # The ordinary rows play; the unplayable ones between them are skipped.
    app.ui.click(objectName="playlistPlayPause")
    check(app.wait_output("==> SUCCESS initializing decoder"), "the first ordinary row plays")
    app.ui.click(objectName="playlistNext")
    check(app.wait_output("No decoder for %s: not a regular file (a named pipe)" % fifo), "the FIFO is never opened")
    wait_until(lambda: app.log_text().count("==> SUCCESS initializing decoder") >= 2,
               "the next ordinary row plays after the skipped ones")
    check(app.ui.get("listPlaylist", "isPlaying"), "the playlist plays")

    # The same through the panel: dropped, listed at once, the window answering.
    uris = [urllib.parse.urljoin("file:", urllib.request.pathname2url(p)) for p in (fifo, hazards[1])]
    x, y = list_point(app, 0, ROW_PITCH)
    x11(shell, "drop", x, y, *uris)
    longest = timed_answers(app, lambda: app.ui.find(text="11 SOUNDS"), "the dropped entries are listed", 30)
    check(longest < 1, "the window answered within 1 s after the drop: %.2f s" % longest)
    app.shot("unreadable-dropped")

    app.process.terminate()
    try:
        app.process.wait(30)
    except subprocess.TimeoutExpired:
        raise AssertionError("SIGTERM did not end the program within 30 s")
    check(app.process.returncode == 0, "the program quit through its normal path: %s" % app.process.returncode)


def playlist_file_lines(app):
    """The path lines of the user's playlist file, as bytes."""
    with open(os.path.join(data_dir(app), "playlist_ondelo_user_1.m3u"), "rb") as f:
        return [line for line in f.read().split(b"\n") if line and not line.startswith(b"#")]


def scenario_playlist_names(shell):
    """Files dropped whose names are not UTF-8 (Latin-1 bytes) or hold a line
    break: the first is listed, saved as its bytes, read back after a restart
    and played; the second is refused with the others added and saved."""
    app = signed_in_app(shell)
    close_hint(app)
    folder = os.path.join(shell.root, "names")
    made = make_playlist_files(folder)
    good = [made[0], made[2]]
    latin1 = os.fsencode(folder) + b"/caf\xe9.mp3"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=660:sample_rate=44100",
                    "-t", "3", "-ac", "2", "-c:a", "libmp3lame", "-metadata", "title=Tone 660 latin",
                    os.path.join(folder, "latin.mp3")], check=True)
    os.rename(os.path.join(folder, "latin.mp3"), latin1)
    broken = os.path.join(folder, "line\nbreak.mp3")
    shutil.copy(good[0], broken)
    uris = ["file://" + urllib.parse.quote(os.fsencode(p)) for p in (good[0], latin1, broken, good[1])]
    header = app.ui.find(objectName="playlistHeader")
    check(header, "the playlist header shows")
    window = [w for w in app.ui.windows() if (w["objectName"] or w["title"]) == header[0]["window"]][0]
    x11(shell, "drop", int(window["geometry"]["x"] + header[0]["rect"]["x"] + 100),
        int(window["geometry"]["y"] + header[0]["rect"]["y"] + 10), *uris)
    app.ui.wait(text="1 file(s) could not be added.")
    app.shot("names-refusal")
    app.ui.click(text="Got it")
    app.ui.wait(text="03 SOUNDS")
    expected = [os.fsencode(good[0]), latin1, os.fsencode(good[1])]
    wait_until(lambda: playlist_file_lines(app) == expected, "the list file holds the three paths as their bytes")
    app.ui.wait(text="Tone 660 latin")

    # After a restart: the same name, read from the same file, played.
    app.stop()
    app = shell.start_app(home=app.home)
    wait_main_window(app)
    app.ui.wait(text="03 SOUNDS")
    app.ui.wait(text="Tone 660 latin")
    app.shot("names-restarted")
    app.ui.click(objectName="playlistPlayPause")
    check(app.wait_output("==> SUCCESS initializing decoder"), "the first row plays")
    app.ui.click(objectName="playlistNext")
    wait_until(lambda: app.log_text().count("==> SUCCESS initializing decoder") >= 2, "the Latin-1 named row plays")
    check(app.ui.get("listPlaylist", "currentItemInfo")["title"] == "Tone 660 latin", "the Latin-1 named row is current")
    check("Error opening" not in app.log_text(), "no decoder failed to open its file")
    check(playlist_file_lines(app) == expected, "the list file still holds the bytes")


SCENARIOS = {
    "live_playlist": scenario_live_playlist,
    "playlist": scenario_playlist,
    "playlist_unreadable": scenario_playlist_unreadable,
    "playlist_names": scenario_playlist_names,
    "recordings": scenario_recordings,
    "recordings_errors": scenario_recordings_errors,
    "recordings_lost_end": scenario_recordings_lost_end,
    "preferences": scenario_preferences,
}


def main(argv):
    return odshell.run_scenario(__file__, argv, SCENARIOS, icecast=argv[3] == "live_playlist")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
