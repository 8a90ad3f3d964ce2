"""The broadcast recording as the user meets it: its switch and notices while
the disk fills and empties under a broadcast, its length in the recordings
window right after a stop, broadcasts with no recording behind them, and a
recording whose file is closed only after the stop has been answered. The real program under Xvfb beside the
service stand-in and its icecast2, driven through the UI driver; the data
folder lies on a small tmpfs of the scenario's own mount namespace.

    tst_recording.py BUILD_DIR SCREENS_DIR SCENARIO
"""

import contextlib
import errno
import os
import re
import select
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import odshell  # noqa: E402
import tst_golive as golive  # noqa: E402
from tst_startflow import check, wait_until  # noqa: E402
from tst_startflow import settings_value, sign_in, wait_login_window, wait_main_window  # noqa: E402
from tst_windows import RECORDINGS, add_recording, answer_modal, api_post, open_recordings, sql  # noqa: E402

MiB = 1024 * 1024
# Well above the 100 MiB under which the minute check switches recording off.
DATA_SIZE_MIB = 160
PAUSED = "Recording paused: the disk is full"
RESUMED = "Recording resumed"
SWITCHED_OFF = "Recording switched off: the disk is almost full"
FIRST_CHECK = "[SysMonitor] Free Disk Space:"
ABORT = "[SysMonitor] Run out of disk space, abort disk recording"


# ---------------------------------------------------------------- helpers

def mount_small_data_folder(home):
    """The user's data folder (recordings and library) on a tmpfs of its own."""
    data = os.path.join(home, "data")
    os.makedirs(data, exist_ok=True)
    subprocess.check_call(["mount", "-t", "tmpfs", "-o", "size=%dm,mode=0755" % DATA_SIZE_MIB, "tmpfs", data])
    return data


def free_bytes(folder):
    info = os.statvfs(folder)
    return info.f_bavail * info.f_frsize


def fill(folder, leave=0):
    """A ballast file over all the room but `leave` bytes; with 0 up to the last byte."""
    path = os.path.join(folder, "ballast")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    try:
        left = max(0, free_bytes(folder) - leave)
        block = b"\0" * MiB
        for size in ((MiB, 4096, 1) if leave == 0 else (MiB, 4096)):
            while left >= size or (leave == 0 and size < MiB):
                try:
                    left -= os.write(fd, block[:size])
                except OSError as error:
                    check(error.errno == errno.ENOSPC, "filling: %s" % error)
                    break
    finally:
        os.close(fd)
    return path


def rec_tooltip(app):
    """The tool tip of the recording switch, as the pointer resting on it shows it."""
    app.ui.hover(objectName="clockText")
    time.sleep(0.3)
    app.ui.hover(objectName="recordingSwitch")

    def shown():
        return [i["text"] for i in app.ui.find(textContains="Recording: ")
                if not i["type"].startswith("ToolTipArea")]
    return wait_until(shown, "the recording switch's tool tip", 20)[0]


def file_size(path):
    return os.path.getsize(path) if os.path.exists(path) else 0


def grows(path, by=40000, timeout=30):
    start = file_size(path)
    wait_until(lambda: file_size(path) > start + by, "%s grows" % os.path.basename(path), timeout)


def stays(path, seconds):
    size = file_size(path)
    time.sleep(seconds)
    check(file_size(path) == size, "%s unchanged: %d -> %d" % (os.path.basename(path), size, file_size(path)))


def log_count(app, text):
    return app.log_text().count(text)


# ---------------------------------------------------------------- scenarios

def scenario_disk_space(shell):
    """Full while live: the recording pauses (said once, the switch no longer
    reads "On") and goes on by itself when room comes back. Too little room
    at the minute check: recording switched off (said), and switched on again
    by the user once there is room. The file holds all but those periods."""
    home, env = golive.prepare_home(shell, "disk")
    data = mount_small_data_folder(home)
    app = golive.start_signed_in(shell, home, env)
    golive.mixer_select_mic(app)
    live_from = time.monotonic()
    reply = golive.go_live(shell, app, "disk")
    uid = str(reply["id"])
    path = golive.rows(app, uid)[0][2]
    check(path.startswith(data), "the recording on the small disk: %s" % path)
    check(rec_tooltip(app) == "Recording: On", "recording on")
    grows(path)

    # The first minute check finds room to spare; the next is a minute away.
    check(app.wait_output(FIRST_CHECK, 120), "the first free-space check")

    full_from = time.monotonic()
    ballast = fill(data)
    app.ui.wait(text=PAUSED, timeout=30)
    app.shot("disk-full")
    tip = rec_tooltip(app)
    app.shot("disk-full-tooltip")
    check(tip == "Recording: Paused (disk full)", "the switch while full: %s" % tip)
    check(not app.ui.find(text="Recording: On"), "'Recording: On' is not shown while the disk is full")
    stays(path, 3)
    os.remove(ballast)
    full_until = time.monotonic()
    app.ui.wait(text=RESUMED, timeout=30)
    app.shot("disk-room-again")
    check(rec_tooltip(app) == "Recording: On", "recording on again")
    grows(path)
    check(log_count(app, "[Recorder] Failed to write to the recording file") == 1, "one warning for the full period")
    check(log_count(app, PAUSED) <= 2 and log_count(app, "Recording state: paused") == 1, "told once")

    # Room, but under the minute check's limit.
    ballast = fill(data, leave=50 * MiB)
    check(app.wait_output(ABORT, 90), "the minute check finds too little room")
    # Recording goes on until the check: it is off from here.
    low_from = time.monotonic()
    app.ui.wait(text=SWITCHED_OFF, timeout=30)
    app.shot("disk-low")
    check(rec_tooltip(app) == "Recording: Off", "recording off")
    time.sleep(0.5)   # a drain under way may still end
    stays(path, 2)
    os.remove(ballast)
    app.ui.click(objectName="recordingSwitch")
    low_until = time.monotonic()
    check(rec_tooltip(app) == "Recording: On", "switched on by the user")
    app.shot("disk-switched-on")
    grows(path)
    time.sleep(3)

    golive.stop_live(shell, app, "disk")
    live_until = time.monotonic()
    check(log_count(app, "Recording state: aborted") == 1, "switched off once")
    duration = golive.probe_duration(path)
    expected = (live_until - live_from) - (full_until - full_from) - (low_until - low_from)
    print("recorded %.2f s: on air %.2f s, full %.2f s, too little room %.2f s"
          % (duration, live_until - live_from, full_until - full_from, low_until - low_from))
    # The clock runs from the click on "Start" to the answer "Yes": a little
    # longer than the broadcast, never shorter.
    check(expected - 1.5 <= duration <= expected + 0.5, "%.2f s recorded for %.2f s" % (duration, expected))


def shown_durations(app):
    """The durations the recordings window shows, top row first."""
    texts = app.ui.list(window=RECORDINGS)
    return [t for t in texts if re.fullmatch(r"\d\d:\d\d:\d\d", t)]


def scenario_durations(shell, tries=10):
    """Stopped after about ten seconds and the recordings window opened at
    once: the new row's length is the file's, every time."""
    home, env = golive.prepare_home(shell, "durations")
    app = golive.start_signed_in(shell, home, env)
    golive.mixer_select_mic(app)
    for attempt in range(tries):
        reply = golive.go_live(shell, app, "try%d" % attempt)
        uid = str(reply["id"])
        time.sleep(10)
        app.ui.click(objectName="goLiveButton")
        app.ui.wait(text="Are you sure you want to stop this broadcast?")
        app.ui.click(text="Yes", window="Stop broadcast?")
        app.ui.wait(text="Go to your recording", timeout=30)
        app.ui.click(text="Yes", window="Go to your recording")
        app.ui.wait(window=RECORDINGS)
        durations = wait_until(lambda: len(shown_durations(app)) == attempt + 1 and shown_durations(app),
                               "row %d listed" % (attempt + 1), 30)
        app.shot("try%d-recordings" % attempt, "windowZavorivi")
        h, m, s = (int(part) for part in durations[0].split(":"))
        shown = h * 3600 + m * 60 + s
        probed = golive.probe_duration(golive.rows(app, uid)[0][2])
        print("try %d: listed %s, file %.2f s" % (attempt + 1, durations[0], probed))
        check(abs(shown - probed) < 1.0, "try %d: listed %s for a file of %.2f s" % (attempt + 1, durations[0], probed))
        app.ui.key("Escape", window=RECORDINGS)
        app.ui.wait(window=RECORDINGS, gone=True)


def recordings_folder(home):
    return os.path.join(home, "data", "ondelo", "Ondelo", "Recordings")


STOPPED = "Received broadcastStopped() signal"


def stop_without_prompt(app):
    """Stops the broadcast as a user does, when there is no recording to be
    prompted about, and waits for the engine's answer."""
    log_start = len(app.log_text())
    app.ui.click(objectName="goLiveButton")
    app.ui.wait(text="Are you sure you want to stop this broadcast?")
    app.ui.click(text="Yes", window="Stop broadcast?")
    app.ui.wait(text="OFF AIR", timeout=30)
    wait_until(lambda: STOPPED in app.log_text()[log_start:], "the engine's stop", 30)


def listed_rows(app, count, timeout=30):
    wait_until(lambda: len(app.ui.find(window=RECORDINGS, text="Delete")) == count, "%d rows listed" % count, timeout)


def scenario_no_recording(shell):
    """No recording behind a broadcast: the Recordings folder cannot be made
    (a regular file stands where it belongs), and a go-live whose first
    connection is refused (a fragment of the connecting moment). While no
    file is written the switch reads "Failed", never "On"; neither row is
    offered for publishing."""
    home, env = golive.prepare_home(shell, "norec")
    folder = recordings_folder(home)
    os.makedirs(os.path.dirname(folder), exist_ok=True)
    with open(folder, "w") as f:
        f.write("not a folder")
    app = golive.start_signed_in(shell, home, env)
    check(app.ui.get("recordingToolTip", "text") == "Recording: On", "recording on before going live")
    golive.go_live(shell, app, "norec")
    app.ui.wait(text="Unable to record", timeout=30)
    app.shot("norec-unable")
    app.ui.click(text="Got It")
    app.ui.wait(text="Unable to record", gone=True)
    tip = rec_tooltip(app)
    app.shot("norec-tooltip")
    check(tip == "Recording: Failed", "the switch with no recording file: %s" % tip)
    # The switch's tool tip as it stands (what the pointer would show).
    def tip_now(expected):
        return wait_until(lambda: app.ui.get("recordingToolTip", "text") == expected and expected,
                          "the switch reads %s" % expected, 10)

    app.ui.click(objectName="recordingSwitch")
    tip_now("Recording: Off")
    app.ui.click(objectName="recordingSwitch")
    tip_now("Recording: Failed")
    stop_without_prompt(app)
    # Off air it reads what the next broadcast will do.
    tip_now("Recording: On")

    open_recordings(app)
    listed_rows(app, 1)
    app.ui.wait(window=RECORDINGS, text="No recording")
    app.shot("norec-listed", "windowZavorivi")
    check(not app.ui.find(window=RECORDINGS, text="Publish"), "no Publish without a recording file")
    app.ui.key("Escape", window=RECORDINGS)
    app.ui.wait(window=RECORDINGS, gone=True)

    # The folder back; a first connection refused.
    os.remove(folder)
    os.makedirs(folder)
    shell.standin.control("POST", "/script", {"listener": "api", "method": "POST", "path": "/broadcasts",
                                              "merge": {"server": {"port": 9}}})
    mark = shell.standin.mark()
    app.ui.click(objectName="goLiveButton")
    uid = str(golive.created_broadcast(shell, mark)["id"])
    app.ui.wait(text="Connection failed.", timeout=30)
    app.ui.click(text="Cancel")
    app.ui.wait(text="Connection failed.", gone=True)
    wait_until(lambda: app.log_text().count(STOPPED) == 2, "the engine's stop", 30)
    fragment = os.path.join(folder, "ZavoriviRecording_%s.mp3" % uid)
    print("refused go-live left %d bytes, %.2f s" % (file_size(fragment), golive.probe_duration(fragment)
                                                      if file_size(fragment) else 0.0))
    open_recordings(app)
    listed_rows(app, 2)
    # Both files read first (a row's duration shows once read), so the check
    # for Publish cannot pass before the window knows.
    wait_until(lambda: len(app.ui.find(window=RECORDINGS, objectName="recordingDuration", text="00:00:00")) == 2,
               "both rows read", 30)
    wait_until(lambda: len(app.ui.find(window=RECORDINGS, text="No recording")) == 2, "both rows without a recording", 30)
    app.shot("norec-refused-listed", "windowZavorivi")
    check(not app.ui.find(window=RECORDINGS, text="Publish"), "no Publish for the refused go-live's fragment")


# A read lease holds the openings for writing; a write lease ("write" after
# the path) every opening, reading too.
# "breaking" tells when the kernel asked for the lease back, on the monotonic
# clock that every process of the machine shares.
LEASE_HOLDER = r"""
import fcntl, os, signal, sys, time
signal.signal(signal.SIGIO, lambda *a: (sys.stdout.write("breaking %f\n" % time.monotonic()), sys.stdout.flush()))
write = sys.argv[2:] == ["write"]
fd = os.open(sys.argv[1], os.O_WRONLY if write else os.O_RDONLY)
fcntl.fcntl(fd, 1024, fcntl.F_WRLCK if write else fcntl.F_RDLCK)   # F_SETLEASE
print("held", flush=True)
sys.stdin.read()
fcntl.fcntl(fd, 1024, fcntl.F_UNLCK)
"""


def scenario_late_close(shell):
    """A recording file that its recorder cannot get at in time (a read
    lease of another program holds its opening, as a hanging disk would): the
    stop is answered after its bounded wait, and the finished broadcast is
    not offered for publishing while its recorder still has the file; once
    the file is closed the row is read again and offered."""
    home, env = golive.prepare_home(shell, "late")
    app = golive.start_signed_in(shell, home, env)
    token = settings_value(app, "ONDELO_AUTHTOKEN")
    made = api_post(shell, token, "/broadcasts", {"broadcast": {"title": "Slow disk", "category_id": 36}})
    uid = str(made["id"])
    shell.standin.control("POST", "/script", {"listener": "api", "method": "POST", "path": "/broadcasts",
                                              "merge": {"id": made["id"], "title": "Slow disk",
                                                        "server": made["server"]}})
    folder = recordings_folder(home)
    path = os.path.join(folder, "ZavoriviRecording_%s.mp3" % uid)
    open(path, "w").close()
    holder = subprocess.Popen([sys.executable, "-c", LEASE_HOLDER, path], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        check(holder.stdout.readline().strip() == "held", "the lease is held")
        golive.go_live(shell, app, "late")
        check(holder.stdout.readline().startswith("breaking"), "the recorder waits for the file")
        blocked_from = time.monotonic()
        time.sleep(3)   # more than the recorder's ring holds
        stop_without_prompt(app)
        check("[Recorder] The recording file was not closed in time" in app.log_text(), "stopped after the wait")
        open_recordings(app)
        app.ui.wait(window=RECORDINGS, text="Slow disk", timeout=30)
        app.ui.wait(window=RECORDINGS, text="Saving the recording...", timeout=30)
        app.shot("late-saving", "windowZavorivi")
        check(not app.ui.find(window=RECORDINGS, text="Publish"), "no Publish while the file is open")
        held = time.monotonic() - blocked_from
        print("the recorder was held %.1f s (the kernel lets go after 45 s)" % held)
        check(held < 40, "checked while the lease still held (%.1f s)" % held)
    finally:
        holder.stdin.close()
        holder.wait(30)
    app.ui.wait(window=RECORDINGS, text="Publish", timeout=30)
    app.ui.wait(window=RECORDINGS, text="00:00:01")
    app.shot("late-closed", "windowZavorivi")
    check(not app.ui.find(window=RECORDINGS, text="Saving the recording..."), "the row is complete")
    check(file_size(path) > 0 and "[Recorder] recording file closed" in app.log_text(), "the file was written and closed")


LEASE_BREAK_TIME = "/proc/sys/fs/lease-break-time"


class LeaseTimeUp(AssertionError):
    """A step needing a held reading came after the kernel could end it."""


class HeldReading:
    """Every opening of a file held by another program's write lease, as a
    hanging disk would hold it, until release(). The kernel lets an opening
    go after its lease-break time (45 s, for the whole machine): whatever is
    to be seen while the reading is held has to be done well within it, and
    a check that comes later proves nothing about a held reading."""

    # Seconds kept back from the kernel's time, so that the last check still
    # runs while the reading is held.
    MARGIN = 5

    def __init__(self, path):
        with open(LEASE_BREAK_TIME) as f:
            self.lease_time = int(f.read())
        self.holder = subprocess.Popen([sys.executable, "-c", LEASE_HOLDER, path, "write"], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True)
        check(self.holder.stdout.readline().strip() == "held", "the lease is held")
        self.since = None

    def wait_opening(self, timeout=30):
        """Until the program tries to open the file; the kernel's clock runs
        from then."""
        ready, _, _ = select.select([self.holder.stdout], [], [], timeout)
        said = self.holder.stdout.readline().split() if ready else []
        check(said[:1] == ["breaking"], "the program waits for the file")
        self.since = float(said[1])

    def held_for(self):
        return time.monotonic() - self.since

    def time_left(self):
        """How long a wait may take while the reading is held: none needs
        more, and one that ends later could no longer be told from a reading
        the kernel let go."""
        return max(0.0, self.lease_time - self.MARGIN - self.held_for())

    def too_late(self, what):
        return LeaseTimeUp("%s %.1f s after the program's reading was held: the kernel lets it go after %d s (%s), "
                           "so what is checked now no longer shows a held reading; the machine was too slow for this "
                           "scenario" % (what, self.held_for(), self.lease_time, LEASE_BREAK_TIME))

    @contextlib.contextmanager
    def checks(self):
        """Steps that need the reading held. One that fails once the kernel's
        time is (nearly) up says so instead of what it found."""
        try:
            yield
        except LeaseTimeUp:
            raise
        except Exception as error:
            if self.since is not None and self.time_left() <= 0:
                raise self.too_late("failed (%s)" % error) from error
            raise

    def check_still_held(self, app, read_end):
        """The reading has not ended yet, and there is time left before the
        kernel could end it: what was checked so far was checked while held."""
        print("the reading has been held %.1f s (the kernel lets go after %d s)" % (self.held_for(), self.lease_time))
        if self.time_left() <= 0:
            raise self.too_late("checked")
        check(read_end not in app.log_text(), "the reading is held, yet it ended: %s" % read_end)

    def check_listed_unread(self, app, rows):
        """The window lists its rows at once, none with a length yet, while
        the reading is still held."""
        listed_rows(app, rows, self.time_left())
        check(not shown_durations(app), "no length read yet: %s" % shown_durations(app))
        self.check_still_held(app, READ_END % rows)

    def release(self):
        if self.holder.poll() is None:
            self.holder.stdin.close()
            self.holder.wait(30)


READ_END = "[ZavoriviDataGenerator] Read the durations of %d listed recordings"


def listed_titles(app, titles):
    return [t for t in titles if app.ui.find(window=RECORDINGS, text=t)]


def scenario_deleted_while_read(shell):
    """A recording deleted while its file's reading is held: once the reading
    ends its row stays deleted and its file gone, and the row read after it
    gets its length."""
    home, env = golive.prepare_home(shell, "deleted-read")
    app = golive.start_signed_in(shell, home, env)
    now = int(time.time())
    add_recording(shell, app, "Kept show", 3, created_at=now - 60)
    uid, path = add_recording(shell, app, "Deleted show", 2, created_at=now)
    held = HeldReading(path)
    try:
        open_recordings(app)
        # The newest first: every length waits for this file.
        held.wait_opening()
        with held.checks():
            held.check_listed_unread(app, 2)
            app.ui.click(window=RECORDINGS, text="Deleted show")
            app.ui.key("Delete", window=RECORDINGS)
            answer_modal(app, "Delete broadcast?", "Delete", held.time_left())
            app.ui.wait(window=RECORDINGS, text="Deleted show", gone=True, timeout=held.time_left())
            wait_until(lambda: not os.path.exists(path), "file removed", held.time_left())
            held.check_still_held(app, READ_END % 2)
    finally:
        held.release()
    # Read after the deleted one: its map has been handled by then.
    app.ui.wait(window=RECORDINGS, text="00:00:03", timeout=30)
    app.shot("deleted-read", "windowZavorivi")
    check(listed_titles(app, ["Deleted show", "Kept show"]) == ["Kept show"],
          "the deleted row stays deleted: %s" % listed_titles(app, ["Deleted show", "Kept show"]))
    check(shown_durations(app) == ["00:00:03"], "one row, read: %s" % shown_durations(app))
    check(not os.path.exists(path), "its file stays gone")
    check(sql(app, "SELECT count(*) FROM broadcasts WHERE uid='%s'" % uid) == [["0"]], "its record stays gone")


def scenario_signed_out_while_read(shell):
    """The first user's recordings are being read (the reading held as above)
    when that user signs out, and another signs in and opens the recordings
    window: none of the first user's rows shows there, also once the reading
    ends."""
    account = shell.standin.control("POST", "/accounts", {"username": "bea", "password": "bea-pass",
                                                          "confirmed": True})
    other = int(account.get("id", account.get("user_id", 0)))
    check(other > 1, "a second account: %s" % account)
    home, env = golive.prepare_home(shell, "signed-out-read")
    # The second user has been through the first run too.
    with open(os.path.join(home, "config", "ondelo", "Ondelo.conf"), "a") as f:
        f.write("%d\\soundchecked=1\n%d\\autosendcrashreports=0\n" % (other, other))
    app = golive.start_signed_in(shell, home, env)
    now = int(time.time())
    first = ["Held show", "Other show"]
    add_recording(shell, app, "Other show", 3, created_at=now - 60)
    _, path = add_recording(shell, app, "Held show", 2, created_at=now)
    add_recording(shell, app, "Bea show", 4, created_at=now - 30, user_id=other)
    held = HeldReading(path)
    try:
        open_recordings(app)
        held.wait_opening()
        with held.checks():
            held.check_listed_unread(app, 2)
            app.ui.click(objectName="accountOptionsDropdown")
            app.ui.click(text="Log out")
            app.ui.click(text="Log out", window="Log out", index=1)
            wait_login_window(app, held.time_left())
            sign_in(app, "bea", "bea-pass")
            wait_main_window(app, held.time_left())
            open_recordings(app)
            app.ui.wait(window=RECORDINGS, text="Bea show", timeout=held.time_left())
            app.ui.wait(window=RECORDINGS, text="00:00:04", timeout=held.time_left())
            check(not listed_titles(app, first), "none of the first user's rows: %s" % listed_titles(app, first))
            held.check_still_held(app, READ_END % 2)
    finally:
        held.release()
    # Its end, or a row of it shown before.
    wait_until(lambda: listed_titles(app, first) or app.log_text().count(READ_END % 2) == 1,
               "the first user's reading ends", 30)
    # What the reading handed over reaches the window soon after its end.
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        check(not listed_titles(app, first), "none of the first user's rows: %s" % listed_titles(app, first))
        time.sleep(0.2)
    app.shot("signed-out-read", "windowZavorivi")
    check(len(app.ui.find(window=RECORDINGS, text="Delete")) == 1, "the second user's row alone")


SCENARIOS = {
    "disk_space": scenario_disk_space,
    "durations": scenario_durations,
    "no_recording": scenario_no_recording,
    "late_close": scenario_late_close,
    "deleted_while_read": scenario_deleted_while_read,
    "signed_out_while_read": scenario_signed_out_while_read,
}


def in_own_mount_namespace(argv):
    """Re-runs this script under `unshare -m` once, with mounts that stay in it."""
    if os.environ.get("OD_RECORDING_MNTNS") == "1":
        return
    env = dict(os.environ, OD_RECORDING_MNTNS="1")
    sys.exit(subprocess.call(["unshare", "-m", "--propagation", "private", sys.executable] + argv, env=env))


def main(argv):
    in_own_mount_namespace([os.path.abspath(__file__)] + argv[1:])
    return odshell.run_scenario(__file__, argv, SCENARIOS, icecast=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
