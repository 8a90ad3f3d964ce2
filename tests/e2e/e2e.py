#!/usr/bin/env python3
"""A new user's whole session with the real program, end to end, under Xvfb
beside the service stand-in and its icecast2, on the paced test microphone,
driven only through the UI driver and judged by outside tools (the stand-in's
request log, sqlite3, ffmpeg/ffprobe, the settings file, the log file).

    e2e.py BUILD_DIR [SCREENS_DIR]      (SCREENS_DIR defaults to BUILD_DIR/e2e)

Every step leaves the driver's grab of each shown window and an ffmpeg
x11grab of the whole screen, numbered and named after the step, in
SCREENS_DIR. The steps run in order in one session; a step whose part of the
program is still missing is listed with what it waits for and skipped, so the
run stays green while the program grows and each step slots in as its
function. At the end the run prints which steps ran.
"""

import json
import os
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "ui"))

import e2efixture  # noqa: E402
import e2ejudges as judges  # noqa: E402
import odshell  # noqa: E402
from oduidriver import UiDriverError  # noqa: E402
import tst_startflow as flow  # noqa: E402

check = flow.check
settings_value = flow.settings_value
wait_until = e2efixture.wait_until

INTRODUCTION = ("Welcome to Ondelo", "Your voice", "Your playlist", "Or any external sound", "To your livepage")
QML_ERRORS = ("TypeError", "ReferenceError", "Binding loop detected")
# Known runtime errors that are reported but do not fail the run, each with
# why: keep this short and empty it as they are mended.
KNOWN_QML_ERRORS = ()


class Session:
    """What the steps share: the fixture, the user's home and the program running in it."""

    def __init__(self, fixture):
        self.fixture = fixture
        self.home = fixture.new_home("user")
        self.app = None
        self.ended = []  # programs that ended, for the checks that hold throughout
        self.uid = None
        self.live_at = None  # when the program asked the service for the broadcast (the service's clock)
        self.live = None  # the service's reply to the broadcast's creation
        self.mixer = None  # the stored mixer arrangement once set

    def start(self):
        self.app = self.fixture.start_app(self.home)
        return self.app

    def shots(self, name):
        """The driver's grab of every shown window, then the X server's screen through ffmpeg."""
        paths = self.fixture.shot(self.app, name)
        paths.append(self.fixture.x11grab(name))
        return paths

    def shown(self):
        return flow.shown_titles(self.app)


# ------------------------------------------------------------------ steps

def step_first_run(session):
    """Only the login window; the demo account typed in; the introduction's
    five slides; the set-up wizard; consent saved; the main window."""
    app = session.start()
    flow.wait_login_window(app)
    session.shots("first-run-login")
    check(session.shown() == ["loginWindow"], "only the login window: %s" % session.shown())
    check(app.ui.find(placeholder="Username / Email")[0]["activeFocus"], "the user name has the focus")
    flow.sign_in(app)
    app.ui.wait(text=INTRODUCTION[0], timeout=60)
    check(session.shown() == ["introWindow"], "only the introduction: %s" % session.shown())
    session.shots("first-run-intro-1")
    for number, title in enumerate(INTRODUCTION[1:], 2):
        app.ui.click(text="Next")
        app.ui.wait(text=title, timeout=60)
        session.shots("first-run-intro-%d" % number)
    app.ui.click(text="Done")
    setup_wizard(session)
    app.ui.wait(text="Help us improve Ondelo", timeout=60)
    session.shots("first-run-consent")
    app.ui.click(text="Save")
    app.ui.wait(text="Help us improve Ondelo", gone=True)
    flow.wait_main_window(app)
    session.shots("first-run-main")
    check("loginWindow" not in session.shown(), "the login window is gone: %s" % session.shown())
    wait_until(lambda: settings_value(app, "ONDELO_USER_DATA/1/autosendcrashreports") == "1", "consent saved")
    check(settings_value(app, "ONDELO_USER_DATA/1/soundchecked") == "1", "soundchecked")
    check(settings_value(app, "ONDELO_USERID") == "1", "the demo user signed in")


WIZARD = "setupWizardWindow"


def monitor_size(session):
    path = session.fixture.monitor_wav
    if path is None:
        return 0
    return os.path.getsize(path) if os.path.exists(path) else 0


def monitor_sound_since(session, start):
    """The longest sounding stretch the default output wrote past byte
    `start` of its WAV, as (seconds, left samples, right samples)."""
    import array
    data = array.array("h")
    # What was just played reaches the file a period or two later.
    grown = monitor_size(session) + 44100 * 4
    wait_until(lambda: monitor_size(session) >= grown, "the monitoring output writes on", 30)
    with open(session.fixture.monitor_wav, "rb") as f:
        f.seek(max(start, 44))
        raw = f.read()
    data.frombytes(raw[:len(raw) // 4 * 4])
    block = 2205 * 2  # 50 ms of stereo samples
    best, run = (0, 0), None
    for offset in range(0, len(data) - block + 1, block):
        chunk = data[offset:offset + block]
        loud = max(abs(v) for v in chunk) > 100
        if loud and run is None:
            run = offset
        if (not loud or offset + 2 * block > len(data)) and run is not None:
            end = offset + (block if loud else 0)
            if end - run > best[1] - best[0]:
                best = (run, end)
            run = None
    stretch = data[best[0]:best[1]]
    return len(stretch) / 2 / 44100.0, stretch[0::2], stretch[1::2]


def wizard_test(session, button, running, shot, timeout):
    """One of the wizard's tests, from its button to the button coming back
    (its name + " again"); the monitoring WAV's size before it began."""
    app = session.app
    app.ui.wait(text=button, window=WIZARD, timeout=30)
    before = monitor_size(session)
    app.ui.click(text=button, window=WIZARD)
    app.ui.wait(text=running, window=WIZARD)
    session.shots(shot)
    app.ui.wait(text=button + " again", window=WIZARD, timeout=timeout)
    return before


def setup_wizard(session):
    """The set-up wizard: the output test heard in the monitoring WAV, the
    microphone's take played back there (the microphone's tones), then Done."""
    app = session.app
    app.ui.wait(text="Let's do a sound check", window=WIZARD, timeout=30)
    session.shots("first-run-wizard")
    app.ui.click(text="Start", window=WIZARD)
    before = wizard_test(session, "Test sound output", "Playing test sound", "first-run-wizard-output", 30)
    # A machine whose default output writes nowhere we can read (the
    # release check's) is only clicked through.
    heard = session.fixture.monitor_wav is not None
    if heard:
        seconds, _, _ = monitor_sound_since(session, before)
        check(seconds >= 1.0, "the output test heard in the monitoring WAV: %.2f s (from byte %d of %d)"
              % (seconds, before, monitor_size(session)))
    app.ui.click(text="Save", window=WIZARD)
    before = wizard_test(session, "Test your microphone", "Recording", "first-run-wizard-microphone", 40)
    if heard:
        # The take plays back to its end before the button comes back.
        seconds, left, right = monitor_sound_since(session, before)
        middle = slice(len(left) // 4, len(left) * 3 // 4)
        tones = (judges.steady_hz(left[middle], 44100), judges.steady_hz(right[middle], 44100))
        check(seconds >= 3.0 and abs(tones[0] - 1000) < 30 and abs(tones[1] - 2500) < 75,
              "the microphone's take played back: %.2f s at %s Hz" % (seconds, tones))
    app.ui.click(text="Save", window=WIZARD)
    app.ui.wait(text="Done", window=WIZARD, timeout=30)
    session.shots("first-run-wizard-done")
    app.ui.click(text="Done", window=WIZARD)


RECORDINGS = "Ondelo Recordings"
HINT = "Press start to begin broadcasting to your own livepage."


def pick_from_menu(session, opener, head, submenu, entry, shot):
    """Opens a menu by the control `opener` selects, waits for its `head`
    entry, opens `submenu` and picks `entry` there; the menu then closes."""
    app = session.app
    app.ui.click(**opener)
    app.ui.wait(text=head)
    session.shots(shot)
    for attempt in range(5):
        # A cascading sub-menu also opens and closes on hover: open it again
        # when it has closed under the pointer, and pick at once.
        try:
            if not app.ui.find(text=entry):
                app.ui.click(text=submenu)
                app.ui.wait(text=entry, timeout=5)
            app.ui.click(text=entry)
            break
        except UiDriverError:
            if attempt == 4:
                raise
    app.ui.wait(text=head, gone=True)


def stored_mixer(app):
    """The mixer's stored arrangement for the demo user, as the settings file holds it."""
    value = settings_value(app, "ONDELO_CHANNEL_DATA/1")
    check(value, "a stored mixer arrangement")
    return json.loads(value.replace('\\"', '"').replace("\\\\", "\\"))


def heard_in_monitor(session, seconds=2.0):
    """Frequencies (left, right) of what the default output writes from now on: the WAV's new samples."""
    path = session.fixture.monitor_wav
    start = os.path.getsize(path) if os.path.exists(path) else 0
    frame = 4
    wanted = int(seconds * 44100) * frame
    wait_until(lambda: os.path.exists(path) and os.path.getsize(path) >= start + wanted + 44100 * frame,
               "the monitoring output plays", 60)
    import array
    data = array.array("h")
    with open(path, "rb") as f:
        # Past the first half second: the change of route settles.
        f.seek(max(start, 44) + 22050 * frame)
        data.frombytes(f.read(wanted))
    return judges.steady_hz(data[0::2], 44100), judges.steady_hz(data[1::2], 44100)


def choose_input(session, device):
    """The first strip on channels 1 and 2 of a stereo device, once the
    first-run hint (it points at the go-live button; the mixer is idle while
    it shows) is closed."""
    app = session.app
    app.ui.wait(text=HINT, timeout=30)
    flow.close_hint(app)
    app.ui.wait(text=HINT, gone=True)
    pick_from_menu(session, {"objectName": "deviceSelector", "index": 0}, "Reload devices", device,
                   "Channels 1 and 2", "mixer-device-menu")
    # A stereo device's pair is the whole device: the strip's button reads its name alone.
    app.ui.wait(text=device)


def step_mixer(session):
    """The first strip on the paced microphone's channels 1 and 2, its slider
    moved, the default output chosen for monitoring (the tones reach its WAV),
    the arrangement stored."""
    app = session.app
    choose_input(session, e2efixture.MIC_NAME)
    wait_until(lambda: len(app.ui.find(objectName="ledOn")) >= 2 * 7, "the strip's LEDs light", 30)
    value = app.ui.drag(60, objectName="slider", index=0)
    check(value == 60, "slider at %s" % value)
    session.shots("mixer-strip")
    pick_from_menu(session, {"text": "Monitoring"}, "Select output device:", e2efixture.OUTPUT_NAME,
                   "Channels 1 and 2", "mixer-monitoring-menu")
    # The strip's own entry in the same menu sends it to the monitoring output.
    app.ui.click(text="Monitoring")
    app.ui.wait(text="Select output device:")
    entry = app.ui.wait(textContains="1 - ")["item"]
    check(entry["enabled"], "the strip's monitoring entry is offered once an output is chosen")
    if not entry.get("checked"):
        app.ui.click(textContains="1 - ")
    app.ui.wait(text="Select output device:", gone=True)
    heard = heard_in_monitor(session)
    for want, got in zip(e2efixture.MIC_FREQUENCIES, heard):
        check(abs(got - want) < want * 0.01, "the monitoring WAV holds the tones: %s" % (heard,))
    session.shots("mixer-monitoring")
    session.mixer = wait_until(lambda: mixer_as_set(app), "the arrangement stored", 30)


def mixer_as_set(app):
    """The stored arrangement once it holds the strip and the slider as set."""
    stored = stored_mixer(app)
    first = (stored.get("channelConfigs") or [{}])[0]
    connection = first.get("connection") or {}
    device = connection.get("device") or {}
    name = device.get("name") if isinstance(device, dict) else device
    if name == e2efixture.MIC_NAME and first.get("sliderValue") == 60 and \
            (connection.get("leftChannel"), connection.get("rightChannel")) == (0, 1):
        return stored
    return None


def step_quit(session):
    """A close request asks first; Quit ends the program with status 0 and "Bye bye"."""
    app = session.app
    app.ui.close("Ondelo")
    app.ui.wait(text="Quit Ondelo?", timeout=60)
    session.shots("quit-question")
    seen = app.screen_shot("quit-question", "Quit Ondelo?")["onScreen"]
    check(seen > 0.99, "nothing covers the question: %.3f of it shows" % seen)
    app.ui.click(text="Quit", window="Quit Ondelo?")
    end_program(session)


def end_program(session, timeout=60):
    """Waits for the program to end by itself: status 0, "Bye bye" its last line."""
    app = session.app
    code = app.process.wait(timeout)
    check(code == 0, "exit status 0: %s" % code)
    # The log file is closed by then: the echo on standard output (ODLOG) has
    # the last line. Standard error (JACK's probing) may follow it.
    lines = [l for l in app.output().splitlines() if l.startswith("[")]
    check(lines and lines[-1].endswith("] [U] Bye bye"), "the last log line is \"Bye bye\": %r" % lines[-3:])
    app.stop()
    session.ended.append(app)
    check_nothing_left(session)


def step_restart(session):
    """The same user starts again: straight to the main window, no login window at any moment."""
    mark = session.fixture.standin.mark()
    app = session.start()
    seen = set()

    def main_shown():
        for window in app.ui.windows():
            if window["visible"]:
                seen.add(window["objectName"] or window["title"])
        return app.ui.find(objectName="accountOptionsDropdown")
    wait_until(main_shown, "the main window after the restart", 60, 0.05)
    session.shots("restart-main")
    check("loginWindow" not in seen, "no login window on the restart: %s" % sorted(seen))
    check(not flow.requests(session.fixture, "/oauth/exchange", mark), "no sign-in exchange")
    check(settings_value(app, "ONDELO_USER_DATA/1/soundchecked") == "1", "still set up")
    if session.mixer:
        # The mixer as it was left.
        app.ui.wait(text=e2efixture.MIC_NAME, timeout=30)
        check(mixer_as_set(app), "the stored arrangement kept: %s" % stored_mixer(app))
        session.shots("restart-mixer")


def step_quit_again(session):
    """The session ends the way the user ends it, so nothing is left behind."""
    step_quit(session)


def has_go_live_control(app):
    """Whether the program has its go-live controller yet (an invisible item in the details panel)."""
    return bool(app.ui.find(type="ButtonStartBroadcast", includeHidden=True))


def click_focus(app, name):
    app.ui.click(objectName=name)
    time.sleep(0.2)
    return app.ui.find(objectName=name)[0]["activeFocus"]


def go_live(session, title, timeout=60):
    """Types the title into the details panel and presses the go-live button;
    waits for "LIVE NOW" and the broadcast the service handed out: its reply
    (uid in `id`, `server` with host, port and mount)."""
    app = session.app
    mark = session.fixture.standin.mark()
    app.ui.click(objectName="broadcastDetailsArea")
    # The panel slides in: the field takes the keys once it has the focus.
    wait_until(lambda: click_focus(app, "inputTitle"), "the title field focused", 30)
    app.ui.type(title)
    wait_until(lambda: app.ui.find(objectName="inputTitle")[0]["text"] == title, "the title typed", 30)
    # The go-live button answers once the details panel is closed again.
    app.ui.click(objectName="broadcastDetailsArea")
    wait_until(lambda: app.ui.find(objectName="goLiveButton")[0]["enabled"], "the go-live button enabled", 30)
    created = None
    # The panel slides away first: a press it still covers is pressed again.
    for attempt in range(10):
        app.ui.click(objectName="goLiveButton")
        try:
            created = session.fixture.standin.wait_log(lambda e: e.get("kind") == "request" and e.get("method") == "POST"
                                                       and e.get("path") == "/broadcasts", timeout=5, since=mark)
            break
        except AssertionError:
            continue
    check(created, "the broadcast created")
    app.ui.wait(text="LIVE NOW", timeout=timeout)
    session.live_at = created["time"]
    session.uid = created["reply"]["id"]
    return created["reply"]


def close_hints(app):
    """On air the livepage's hint bubble shows, and while it does the controls do not react."""
    if app.ui.find(objectName="hotspotClose"):
        flow.close_hint(app)


def stop_broadcast(session, timeout=60):
    """The go-live button while live asks "Stop broadcast?"; Yes takes the program off air."""
    app = session.app
    close_hints(app)
    app.ui.click(objectName="goLiveButton")
    app.ui.wait(text="Are you sure you want to stop this broadcast?", window="Stop broadcast?")
    app.ui.click(text="Yes", window="Stop broadcast?")
    app.ui.wait(textContains="You are now off-air", timeout=timeout)
    app.ui.wait(text="OFF AIR", timeout=timeout)


def recording_path(session):
    """The MP3 the program keeps of the session's broadcast."""
    name = "ZavoriviRecording_%s.mp3" % session.uid
    for root, _, files in os.walk(session.home):
        if name in files:
            return os.path.join(root, name)
    raise AssertionError("no recording %s under %s" % (name, session.home))


def listener_url(session, reply):
    server = reply["server"]
    return "http://%s:%s%s" % (server["host"], server["port"], server["mount"])


def icecast_sources(session):
    """icecast2's statistics of the mounts being fed now."""
    ready = session.fixture.standin.ready["icecast"]
    url = "http://%s:%d/status-json.xsl" % (ready["host"], ready["port"])
    with urllib.request.urlopen(url, timeout=10) as reply:
        sources = json.loads(reply.read().decode("utf-8", "replace"))["icestats"].get("source", [])
    return sources if isinstance(sources, list) else [sources]


def step_go_live(session):
    """Live with a typed title: "LIVE NOW", the clock running, the title in
    icecast's statistics, and a listener hears the microphone's tones."""
    app = session.app
    title = "Ondelo e2e <live> \u00e9t\u00e9"
    session.live = go_live(session, title)
    clock = app.ui.find(objectName="clockText")[0]["text"]
    wait_until(lambda: app.ui.find(objectName="clockText")[0]["text"] not in (clock, "00:00:00"), "the clock runs")
    session.shots("go-live")
    mount = session.live["server"]["mount"]
    wait_until(lambda: any(s.get("listenurl", "").endswith(mount) and title in (s.get("title", ""),
                                                                             s.get("server_name", ""))
                           for s in icecast_sources(session)), "the title in icecast's statistics")
    judges.listen(listener_url(session, session.live), 6, session.fixture.root)


def step_chat(session):
    """A listener's comment holding markup reaches the chat as text; the
    unread count goes to the badge (logged) and clears once the chat is seen."""
    app, standin = session.app, session.fixture.standin
    check(app.wait_output("[WS] 'hubSubscribe' to 'production;user;1' succeeded", timeout=60),
          "subscribed to the user's channel")
    standin.control("POST", "/comments", {"user_id": 1, "author_id": 3, "content": "<b>loud</b> hello from Ada"})
    check(app.wait_output("Set Mac badge text: 1\n"), "the badge count logged")
    close_hints(app)
    app.ui.click(objectName="chatButton")
    app.ui.wait(text="Post", window="Ondelo Chat", timeout=30)
    item = app.ui.wait(objectName="chatContent", textContains="hello from Ada", window="Ondelo Chat",
                       timeout=30)["item"]
    check("&lt;b&gt;loud&lt;/b&gt;" in item["text"] and "<b>" not in item["text"],
          "the markup is escaped: %r" % item["text"])
    session.shots("chat")
    check(app.wait_output("Set Mac badge text: \n"), "the badge cleared once the chat is seen")
    app.ui.close("Ondelo Chat")
    app.ui.wait(window="Ondelo Chat", gone=True)


def step_reconnection(session):
    """icecast2 down for 10 s: the reconnection bar counts down, goes once the
    stream is back, and a listener hears the tones again."""
    app, standin = session.app, session.fixture.standin
    standin.control("POST", "/icecast/kill", {"signal": "KILL"})
    app.ui.wait(textContains="You lost your internet connection. Reconnecting in", timeout=30)
    session.shots("reconnection-bar")
    time.sleep(10)  # the outage itself
    standin.control("POST", "/icecast/restart")
    app.ui.wait(textContains="You lost your internet connection", gone=True, timeout=60)
    session.shots("reconnection-back")
    judges.listen(listener_url(session, session.live), 6, session.fixture.root)


def step_stop_publish(session):
    """Stop confirmed: the stop request, "You are now off-air", the publish
    prompt; the recording spans the broadcast and has no gap; publishing
    sends the file whose MD5 the service receives and sqlite3 shows uploaded."""
    standin = session.fixture.standin
    mark = standin.mark()
    stop_broadcast(session)
    stop = standin.wait_log(lambda e: e.get("kind") == "request"
                            and e.get("path") == "/broadcasts/%s/stop" % session.uid, since=mark)
    app = session.app
    app.ui.wait(text="Go to your recording", timeout=30)
    session.shots("stop-publish-prompt")
    recording = recording_path(session)
    gaps = judges.silences(recording, 100)
    check(not gaps, "no silence over 100 ms in the recording: %s" % gaps)
    length = judges.duration_of(recording)
    # Between the program's own requests as the service logged them: when the
    # test saw the texts change lags by as much as a busy machine delays it.
    span = stop["time"] - session.live_at
    check(abs(length - span) <= 0.5, "the recording spans go-live to stop: %.2f s against %.2f s" % (length, span))

    # Yes: the recordings window with the broadcast's row; its duration is ffprobe's.
    app.ui.click(text="Yes", window="Go to your recording")
    app.ui.wait(window=RECORDINGS, timeout=30)
    shown = [i["text"] for i in app.ui.find(window=RECORDINGS, type="TextStyled")]
    durations = ["%02d:%02d:%02d" % (t // 3600, t // 60 % 60, t % 60) for t in
                 (int(length) - 1, int(length), int(length) + 1)]
    check(any(d in shown for d in durations), "the row's duration within 1 s of %.2f s: %s" % (length, shown))
    mark = standin.mark()
    app.ui.click(window=RECORDINGS, text="Publish")
    app.ui.wait(window=RECORDINGS, textContains="Published", timeout=120)
    session.shots("stop-publish-published")
    parts = [e for e in standin.log(mark) if e.get("kind") == "upload-part" and e.get("name") == "File"]
    uploaded = flow.requests(session.fixture, "/broadcasts/%s/uploaded" % session.uid, mark)
    check(len(parts) == 1 and len(uploaded) == 1, "one file received, one /uploaded: %s %s" % (parts, uploaded))
    body = uploaded[0]["body"]
    body = json.loads(body) if isinstance(body, str) else body
    digest = subprocess.run(["md5sum", recording], check=True, capture_output=True, text=True).stdout.split()[0]
    check(parts[0]["md5"] == digest == body["md5"], "MD5s agree: received %s, md5sum %s, /uploaded %s"
          % (parts[0]["md5"], digest, body.get("md5")))
    database = os.path.join(app.env["XDG_DATA_HOME"], "ondelo", "Ondelo", "ondelo.sqlite")
    uploaded_flag = lambda: subprocess.run(["sqlite3", database, "SELECT is_uploaded FROM broadcasts WHERE uid='%s'"
                                            % session.uid], capture_output=True, text=True).stdout.strip()
    wait_until(lambda: uploaded_flag() == "1", "sqlite3 shows it uploaded")
    app.ui.key("Escape", window=RECORDINGS)
    app.ui.wait(window=RECORDINGS, gone=True)


def database_rows(app, uid):
    """(is_live, absolute_path) of the records of a broadcast, read with sqlite3."""
    database = os.path.join(app.env["XDG_DATA_HOME"], "ondelo", "Ondelo", "ondelo.sqlite")
    out = subprocess.run(["sqlite3", "-separator", "|", database, "SELECT is_live, absolute_path FROM broadcasts "
                          "WHERE uid='%s'" % uid], check=True, capture_output=True, text=True).stdout
    return [tuple(line.split("|")) for line in out.splitlines() if line]


def seconds_so_far(path):
    """The length of a recording still being written: 0 while it is too short to read."""
    try:
        return judges.duration_of(path) if os.path.exists(path) else 0.0
    except AssertionError:
        return 0.0


def step_recovery(session):
    """Live again, killed with SIGKILL, started again: "Recover live broadcast?",
    Continue goes on with the same broadcast (uid, mount, file); stopped, it is one record."""
    app, standin = session.app, session.fixture.standin
    reply = go_live(session, "Ondelo e2e recovery")
    uid, mount = session.uid, reply["server"]["mount"]
    wait_until(lambda: any(s.get("listenurl", "").endswith(mount) for s in icecast_sources(session)),
               "icecast has the mount")
    recording = recording_path(session)
    wait_until(lambda: seconds_so_far(recording) >= 3, "the recording grows", 60)
    app.process.kill()
    app.process.wait(30)
    app.stop()
    session.ended.append(app)
    before = judges.duration_of(recording)
    check(database_rows(app, uid)[0][0] == "1", "still live in the database: %s" % database_rows(app, uid))

    mark = standin.mark()
    app = session.start()
    app.ui.wait(text="Recover live broadcast?", timeout=60)
    session.shots("recovery-offer")
    app.ui.click(text="Continue")
    app.ui.wait(text="LIVE NOW", timeout=60)
    session.shots("recovery-continued")
    created = [e for e in flow.requests(session.fixture, "/broadcasts", mark) if e.get("method") == "POST"]
    check(not created, "no new broadcast: %s" % created)
    wait_until(lambda: any(s.get("listenurl", "").endswith(mount) for s in icecast_sources(session)),
               "the same mount is fed again", 60)
    wait_until(lambda: seconds_so_far(recording) >= before + 3, "the same file grows", 60)
    stop_broadcast(session)
    standin.wait_log(lambda e: e.get("kind") == "request" and e.get("path") == "/broadcasts/%s/stop" % uid,
                     since=mark)
    app.ui.wait(text="Go to your recording", timeout=30)
    app.ui.click(text="No", window="Go to your recording")
    app.ui.wait(window="Go to your recording", gone=True)
    rows = database_rows(app, uid)
    check(len(rows) == 1 and rows[0] == ("0", recording), "one finished record of the broadcast: %s" % rows)
    print("recording: %.2f s before the kill, %.2f s after" % (before, judges.duration_of(recording)))


# The session in order. A step with `waits` names the part of the program it
# needs: it is listed and skipped until that part is in, and its function (if
# written already) is enabled by taking the text away.
STEPS = [
    ("first-run", step_first_run, None),
    ("mixer", step_mixer, None),
    ("go-live", step_go_live, None),
    ("chat", step_chat, None),
    ("reconnection", step_reconnection, None),
    ("stop-publish", step_stop_publish, None),
    ("quit", step_quit, None),
    ("restart", step_restart, None),
    ("recovery", step_recovery, None),
    ("quit-again", step_quit_again, None),
]


# ------------------------------------------------------- checks throughout

def log_problems(app):
    """Fatal lines and QML runtime errors in what one start of the program
    logged (the log file; the echo repeats it), each after the two lines before it."""
    problems = []
    path = os.path.join(app.env["TMPDIR"], "ondelo.log")
    text = open(path, encoding="utf-8", errors="replace").read() if os.path.exists(path) else app.output()
    lines = text.splitlines()
    for number, line in enumerate(lines):
        if any(known in line for known in KNOWN_QML_ERRORS):
            print("known QML error (not failing the run): " + line)
        elif "] [F] " in line or any(error in line for error in QML_ERRORS):
            problems.append("\n    ".join(lines[max(0, number - 2):number + 1]))
    return problems


def processes_of(home):
    """What the program started in the home and left behind."""
    return judges.processes_with_env("HOME", home)


def check_nothing_left(session):
    wait_until(lambda: not processes_of(session.home), "nothing left running: %s" % processes_of(session.home), 30)


def check_throughout(session):
    problems = []
    for app in session.ended + ([session.app] if session.app and session.app not in session.ended else []):
        problems += log_problems(app)
    deviations = session.fixture.standin.log(0, kind="deviation")
    problems += ["request-log deviation: %s %s %s: %s" % (e.get("listener"), e.get("method"), e.get("path"),
                                                          e.get("deviation")) for e in deviations]
    problems += ["left running: " + p for p in processes_of(session.home)]
    check(not problems, "throughout:\n  " + "\n  ".join(problems))


# -------------------------------------------------------------------- run

def run(fixture):
    session = Session(fixture)
    report = []
    try:
        for name, function, waits in STEPS:
            if waits:
                report.append("WAITS %-13s %s" % (name, waits))
                continue
            started = time.monotonic()
            print("step %s" % name, flush=True)
            function(session)
            report.append("RAN   %-13s %.1f s" % (name, time.monotonic() - started))
        check_throughout(session)
    except Exception:
        print("\n".join(report))
        for app in fixture.apps:
            print("---- program output (%s)" % app.home)
            print("\n".join(l for l in app.log_text().splitlines()
                            if "ALSA" not in l and "Cannot connect" not in l)[-8000:])
        raise
    print("\n".join(report))
    return 0


def main(argv):
    build_dir = os.path.abspath(argv[1])
    screens = os.path.abspath(argv[2]) if len(argv) > 2 else os.path.join(build_dir, "e2e")
    odshell.in_own_network_namespace([os.path.abspath(__file__)] + argv[1:])
    with e2efixture.Fixture(build_dir, screens) as fixture:
        code = run(fixture)
    print("PASS e2e")
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv))
