"""The audio set-up wizard of the real program under Xvfb, heard: a user
without a sound check signs in on the service stand-in, skips the
introduction and runs the wizard through the UI driver. The default ALSA
device is one of our paced test interfaces: a stereo tone input (its tones
change every 10 s, so that takes can be told apart) and an output that
appends what it plays to a raw file (reopenings keep what earlier openings
wrote). ffmpeg judges that file. One scenario per run (argument).

    tst_soundcheck.py BUILD_DIR SCREENS_DIR SCENARIO
"""

import os
import re
import stat
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import odshell  # noqa: E402
from tst_startflow import check, settings_value, sign_in, wait_login_window, wait_until  # noqa: E402

RATE = 44100
BYTES_PER_SECOND = RATE * 2 * 2
TAKE_SECONDS = 250000 / RATE
# The input's tones, left and right, one pair per 10 s.
TONES = [(440, 660), (550, 825), (350, 1050), (500, 750), (600, 900), (400, 1200)]
WIZARD = "setupWizardWindow"


class Audio:
    """The test interface as the default ALSA device, in a folder of its own."""

    def __init__(self, shell, name):
        self.environment = shell.audio_devices([("Tone Mic", 2, TONES[0], -6), ("Monitor", 2, [], 0)],
                                               "Tone Mic", "Monitor", name)
        folder = os.path.join(shell.root, name)
        self.infile = os.path.join(folder, "Tone Mic.raw")
        self.monitor = os.path.join(folder, "Monitor.raw")
        # The input made anew with a pair of tones per 10 s.
        with open(self.infile, "wb") as out:
            for left, right in TONES:
                out.write(subprocess.run(
                    ["sox", "-q", "-n", "-r", str(RATE), "-c", "2", "-b", "16", "-e", "signed", "-L", "-t", "raw",
                     "-", "synth", "10", "sine", str(left), "sine", str(right), "gain", "-6"],
                    check=True, stdout=subprocess.PIPE).stdout)

    def env(self):
        return self.environment

    def seconds(self):
        """Seconds of audio the monitor has played so far."""
        return os.path.getsize(self.monitor) / BYTES_PER_SECOND if os.path.exists(self.monitor) else 0.0


# ---- ffmpeg as the judge ----

def raw_input_args(path, raw):
    return (["-f", "s16le", "-ar", str(RATE), "-ac", "2"] if raw else []) + ["-i", path]


def sounding(path, raw=True, floor_db=-60, shortest_silence=0.05):
    """The stretches (start, end) in seconds that are not silent; a silence
    shorter than `shortest_silence` seconds does not end a stretch."""
    out = subprocess.run(["ffmpeg", "-hide_banner", "-nostats"] + raw_input_args(path, raw)
                         + ["-af", "apad=pad_dur=1,silencedetect=noise=%ddB:d=%g" % (floor_db, shortest_silence),
                            "-f", "null", "-"],
                         stderr=subprocess.PIPE, text=True, check=True).stderr
    if raw:
        duration = os.path.getsize(path) / BYTES_PER_SECOND
    else:
        duration = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                         "default=nw=1:nk=1", path], stdout=subprocess.PIPE, text=True,
                                        check=True).stdout.strip())
    starts = [float(v) for v in re.findall(r"silence_start: (-?[\d.]+)", out)]
    ends = [float(v) for v in re.findall(r"silence_end: ([\d.]+)", out)]
    stretches = []
    position = 0.0
    for i, start in enumerate(starts):
        if start - position > 0.001:
            stretches.append((position, start))
        position = ends[i] if i < len(ends) else duration
    # Padded with a second of silence: a silence that lasts to the end is
    # reported as ending past it.
    if duration - position > 0.001:
        stretches.append((position, duration))
    return [(max(0.0, a), b) for a, b in stretches]


def plays(path, since=0.0, gap=0.25):
    """The monitor's stretches of sound (after `since`) closer than `gap`
    joined into one play: (start, end, seconds of sound, its longest stretch).
    A monitoring output that underruns under load (the machine busy with
    other work) drops a buffer of silence into a play and delays the rest;
    the sound itself is all there. Such a gap is often a few milliseconds,
    too short to end a stretch, so the sound is counted where no silence of
    2 ms or more interrupts it."""
    stretches = [s for s in sounding(path) if s[1] > since]
    fine = sounding(path, shortest_silence=0.002)
    joined = []
    for start, end in stretches:
        if joined and start - joined[-1][1] < gap:
            first, _, _, longest = joined[-1]
            if end - start > longest[1] - longest[0]:
                longest = (start, end)
            joined[-1] = (first, end, 0.0, longest)
        else:
            joined.append((start, end, 0.0, (start, end)))
    return stretches, [(first, end, sum(max(0.0, min(b, end) - max(a, first)) for a, b in fine), longest)
                       for first, end, _, longest in joined]


def stats(path, start, length, raw=True):
    """Per channel: RMS level in dB and the frequency from the zero-crossing rate."""
    out = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-ss", "%.3f" % start, "-t", "%.3f" % length]
                         + raw_input_args(path, raw) + ["-af", "astats=metadata=0", "-f", "null", "-"],
                         stderr=subprocess.PIPE, text=True, check=True).stderr
    channels = []
    for block in out.split("Channel: ")[1:]:
        block = block.split("Overall")[0]
        rms = float(re.search(r"RMS level dB: (-?[\d.]+|-inf)", block).group(1))
        rate = float(re.search(r"Zero crossings rate: ([\d.]+)", block).group(1))
        channels.append({"rms": rms, "hz": rate * RATE / 2})
    return channels


def near(value, target, tolerance):
    return abs(value - target) <= tolerance


# ---- The way to the wizard ----

def start_wizard(shell, name, own_track=None, prepare=None, prefix=()):
    """The wizard's first slide; `own_track`, a path, is put in the user's
    playlist before signing in; `prepare(home)` runs before the start and
    `prefix` runs the program."""
    audio = Audio(shell, name + "-devices")
    home = shell.new_home(name)
    if own_track:
        data = os.path.join(home, "data", "ondelo", "Ondelo")
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, "playlist_ondelo_user_1.m3u"), "w", encoding="utf-8") as f:
            f.write("#EXTM3U\n#EXTINF:4,Own - tone\n%s\n" % own_track)
    if prepare:
        prepare(home)
    app = shell.start_app(home, extra_env=audio.env(), prefix=prefix)
    wait_login_window(app)
    sign_in(app)
    app.ui.wait(text="Skip intro", timeout=60)
    app.ui.click(text="Skip intro")
    app.ui.wait(text="Let's do a sound check", window=WIZARD, timeout=30)
    return app, audio


def log_count(app, text):
    return app.log_text().count(text)


def wait_text(app, text, timeout=30):
    app.ui.wait(text=text, window=WIZARD, timeout=timeout)


def to_output_slide(app, audio):
    app.ui.click(text="Start", window=WIZARD)
    wait_text(app, "Test sound output")
    # The default output opens at once: the monitor starts to fill.
    wait_until(lambda: audio.seconds() > 1.0, "the monitoring output plays", 30)


def analytics(shell, label):
    return [e for e in shell.standin.log(kind="analytics")
            if e.get("fields", {}).get("ec") == "onboarding" and e["fields"].get("ea") == "sound_check"
            and e["fields"].get("el") == label]


# ---- Scenarios ----

def scenario_output(shell):
    # The user has a track of their own: after the test sound it is loaded and
    # held paused, while the end of the test sound still plays.
    own_track = os.path.join(shell.root, "own 440.wav")
    subprocess.run(["sox", "-q", "-n", "-r", str(RATE), "-c", "2", "-b", "16", own_track, "synth", "4", "sine", "440",
                    "gain", "-6"], check=True)
    app, audio = start_wizard(shell, "output", own_track)
    app.shot("output-start")
    to_output_slide(app, audio)
    wait_until(lambda: analytics(shell, "start"), "the start is counted")
    time.sleep(1.0)
    pressed_at = audio.seconds()
    app.ui.click(text="Test sound output", window=WIZARD)
    app.ui.wait(text="Playing test sound", window=WIZARD)
    app.shot("output-playing", WIZARD)
    wait_text(app, "Test sound output again", 20)
    app.shot("output-heard", WIZARD)
    app.ui.click(text="Test sound output again", window=WIZARD)
    app.ui.wait(text="Playing test sound", window=WIZARD)
    wait_text(app, "Test sound output again", 20)
    # The button comes back when the playlist has ended the sound; the monitor
    # still plays what its buffers hold. The microphone's step that Save opens
    # would be heard over that tail on a busy machine.
    time.sleep(2.0)
    app.ui.click(text="Save", window=WIZARD)
    wait_text(app, "Check your microphone")
    time.sleep(1.0)

    check(log_count(app, "***Playlist::addItem(") == 2, "the user's track loaded and one row added")
    added = "***Playlist::addItem(%s/audiocheck.mp3, index 0)" % app.env["XDG_RUNTIME_DIR"]
    check(added in app.log_text(), "the copy in the user's runtime folder at row 0")
    check(log_count(app, "Playlist::deleteItem()  on index: 0") == 1, "one row deleted")

    # The judge: what the monitor played against ffmpeg's decode of the copy.
    copy = os.path.join(app.env["XDG_RUNTIME_DIR"], "audiocheck.mp3")
    reference = sounding(copy, raw=False)
    check(len(reference) == 1, "the test sound is one stretch: %s" % reference)
    ref_start, ref_end = reference[0]
    ref_stats = stats(copy, ref_start, ref_end - ref_start, raw=False)
    stretches, heard = plays(audio.monitor)
    print("monitor stretches", stretches, "pressed at", pressed_at, "reference", reference, ref_stats)
    check(len(heard) == 2, "two plays of the test sound, nothing else: %s" % stretches)
    check(heard[0][0] >= pressed_at - 0.05, "nothing before the press (%.2f s): %s" % (pressed_at, stretches))
    # The fade-out: how far its last 80 ms lie below the steady tone before it.
    ref_fade = [b["rms"] - a["rms"] for a, b in zip(stats(copy, ref_end - 0.5, 0.3, raw=False),
                                                    stats(copy, ref_end - 0.08, 0.08, raw=False))]
    check(all(drop < -3.0 for drop in ref_fade), "the test sound fades out: %s dB" % ref_fade)
    for start, end, sound, longest in heard:
        check(near(sound, ref_end - ref_start, 0.1), "length %.2f s against %.2f s" % (sound, ref_end - ref_start))
        played = stats(audio.monitor, start, end - start)
        for got, want in zip(played, ref_stats):
            check(near(got["rms"], want["rms"], 1.0), "level %.2f dB against %.2f dB" % (got["rms"], want["rms"]))
        fade = [b["rms"] - a["rms"] for a, b in zip(stats(audio.monitor, end - 0.5, 0.3),
                                                    stats(audio.monitor, end - 0.08, 0.08))]
        # Cut short, it would end at full level.
        check(all(drop < -3.0 for drop in fade), "its end fades out: %s dB (the file's: %s dB)" % (fade, ref_fade))
    check(app.log_text().count("PlaylistAudioGenerator::pauseItem(true)") >= 2,
          "the user's own track held paused after each test")


def scenario_microphone(shell):
    app, audio = start_wizard(shell, "microphone")
    to_output_slide(app, audio)
    app.ui.click(text="Test sound output", window=WIZARD)
    wait_text(app, "Test sound output again", 20)
    app.ui.click(text="Save", window=WIZARD)
    wait_text(app, "Test your microphone")
    # The 'Mic' strip opens the default input; the monitor keeps playing.
    time.sleep(2.0)
    app.shot("microphone-ready", WIZARD)
    takes = []
    for again in (False, True):
        takes.append(audio.seconds())
        app.ui.click(text="Test your microphone again" if again else "Test your microphone", window=WIZARD)
        app.ui.wait(text="Recording", window=WIZARD)
        if not again:
            app.shot("microphone-recording", WIZARD)
        app.ui.wait(text="Playing test sound", window=WIZARD, timeout=20)
        wait_text(app, "Test your microphone again", 20)
        # The take fills 0.67 s past the recording's bar and plays as long:
        # heard to its end before the next press records anew.
        time.sleep(2 * (TAKE_SECONDS - 5.0) + 1.0)
    app.shot("microphone-again", WIZARD)

    stretches, heard = plays(audio.monitor, since=takes[0] - 0.05)
    print("monitor stretches", stretches, "takes pressed at", takes)
    check(len(heard) == 2, "two takes played back, nothing else: %s" % stretches)
    played = []
    for (start, end, sound, longest), pressed in zip(heard, takes):
        # Silence while recording: the microphone is not monitored.
        check(start - pressed >= 5.0, "silent while recording: %.2f s" % (start - pressed))
        check(near(sound, TAKE_SECONDS, 0.1), "a take of %.2f s" % sound)
        # Which of the input's tones, and at which level, where the take plays
        # unbroken (it may run into the input's next pair at its end).
        window = (longest[0] + 0.1, min(2.0, longest[1] - longest[0] - 0.2))
        check(window[1] >= 0.5, "a take broken into pieces: %s" % stretches)
        pair = tuple(c["hz"] for c in stats(audio.monitor, *window))
        tone = min(TONES, key=lambda t: abs(t[0] - pair[0]) + abs(t[1] - pair[1]))
        check(all(near(h, t, t * 0.03) for h, t in zip(pair, tone)), "the input's tones: %s" % (pair,))
        source = stats(audio.infile, TONES.index(tone) * 10 + 1, 5)
        for got, want in zip(stats(audio.monitor, *window), source):
            check(near(got["rms"], want["rms"], 0.5), "level %.2f dB against %.2f dB" % (got["rms"], want["rms"]))
        played.append(tone)
    check(played[0] != played[1], "the second press played a new take: %s" % played)


def scenario_skip_close(shell):
    # "Skip" on the first slide: nothing added, no monitoring output, the check done.
    app, audio = start_wizard(shell, "skip")
    app.ui.click(text="Skip", window=WIZARD)
    app.ui.wait(text="Help us improve Ondelo", timeout=30)
    wait_until(lambda: analytics(shell, "skip"), "the skip is counted")
    check(not analytics(shell, "start"), "no output test started")
    check(log_count(app, "***Playlist::addItem(") == 0, "no row added")
    check(log_count(app, "WindowQML::selectAudioOutputDevice(") == 0, "no monitoring output chosen")
    check(audio.seconds() == 0.0, "nothing played")
    check(settings_value(app, "ONDELO_USER_DATA/1/soundchecked") == "1", "soundchecked")
    app.stop()

    # The window closed while the test sound plays: the clean-up of "Skip".
    app, audio = start_wizard(shell, "close")
    to_output_slide(app, audio)
    app.ui.click(text="Test sound output", window=WIZARD)
    app.ui.wait(text="Playing test sound", window=WIZARD)
    time.sleep(1.0)
    closed_at = audio.seconds()
    app.ui.close(WIZARD)
    app.ui.wait(text="Help us improve Ondelo", timeout=30)
    wait_until(lambda: "Playlist::deleteItem()  on index: 0" in app.log_text(), "the row removed")
    time.sleep(4.0)
    heard = sounding(audio.monitor)
    print("monitor stretches", heard, "closed at", closed_at)
    check(heard and heard[-1][1] <= closed_at + 2.0, "silent within 2 s of the close: %s" % heard)
    check(settings_value(app, "ONDELO_USER_DATA/1/soundchecked") == "1", "soundchecked")


# ---- What another local user leaves in the shared temporary folder ----

OTHER_USER = 65534
# Owner of the shared temporary folder: neither the user nor the other user,
# as root owns /tmp.
TEMP_OWNER = 65533
# The program without the power to remove another user's files from a sticky
# folder it does not own: what every user but root lacks.
AS_A_USER = ["setpriv", "--bounding-set=-fowner"]


def as_other_user(command):
    return ["setpriv", "--reuid=%d" % OTHER_USER, "--regid=%d" % OTHER_USER, "--clear-groups", "env", "-i",
            "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/nonexistent", "LANG=C.UTF-8"] + command


def tone_mp3(path, hz, seconds):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=%d:duration=%d:sample_rate=%d" % (hz, seconds, RATE), "-ac", "2",
                    "-c:a", "libmp3lame", "-b:a", "128k", path], check=True)


def scenario_planted(shell, kind):
    """At <tmp>/audiocheck.mp3 before the test: a pipe another user holds open
    for writing, their link to a file of the user's, or their own file. The
    output test plays the program's own sound; theirs is never opened."""
    state = {}

    def prepare(home):
        tmp = os.path.join(home, "tmp")
        os.makedirs(tmp)
        os.chown(tmp, TEMP_OWNER, TEMP_OWNER)
        os.chmod(tmp, 0o1777)
        for folder in (shell.root, home):
            os.chmod(folder, os.stat(folder).st_mode | 0o011)
        planted = os.path.join(tmp, "audiocheck.mp3")
        state["planted"] = planted
        if kind == "fifo":
            # Its open for writing returns only once a reader opens the pipe.
            state["opened"] = os.path.join(tmp, "fifo-opened")
            state["writer"] = subprocess.Popen(as_other_user([
                "python3", "-c", "import os, sys, time; os.mkfifo(sys.argv[1], 0o666); f = open(sys.argv[1], 'wb'); "
                "open(sys.argv[2], 'w').close(); time.sleep(600)", planted, state["opened"]]))
            wait_until(lambda: os.path.exists(planted), "the pipe is made")
        elif kind == "link":
            own = os.path.join(home, "own.mp3")
            tone_mp3(own, 1000, 6)
            os.chmod(own, 0o600)
            subprocess.run(as_other_user(["ln", "-s", own, planted]), check=True)
        else:
            source = os.path.join(tmp, "theirs-source.mp3")
            tone_mp3(source, 1000, 6)
            os.chmod(source, 0o644)
            subprocess.run(as_other_user(["sh", "-c", 'cp "$1" "$2" && chmod 644 "$2"', "sh", source, planted]),
                           check=True)
            os.remove(source)
            with open(planted, "rb") as f:
                state["content"] = f.read()

    try:
        app, audio = start_wizard(shell, "planted-" + kind, prepare=prepare, prefix=AS_A_USER)
        to_output_slide(app, audio)
        time.sleep(1.0)
        pressed_at = audio.seconds()
        app.ui.click(text="Test sound output", window=WIZARD)
        app.ui.wait(text="Playing test sound", window=WIZARD)
        wait_text(app, "Test sound output again", 20)
        # The window keeps answering.
        app.ui.click(text="Save", window=WIZARD)
        wait_text(app, "Check your microphone")
        app.shot("planted-" + kind, WIZARD)

        runtime = app.env["XDG_RUNTIME_DIR"]
        copy = os.path.join(runtime, "audiocheck.mp3")
        check("***Playlist::addItem(%s, index 0)" % copy in app.log_text(), "the user's own copy added")
        check(log_count(app, "***Playlist::addItem(") == 1, "nothing else added")
        reference = os.path.join(shell.build_dir, "src", "views", "qmlFiles", "sounds", "audiocheck.mp3")
        with open(copy, "rb") as mine, open(reference, "rb") as ours:
            check(mine.read() == ours.read(), "the copy is the program's sound")
        check(os.stat(copy).st_mode & 0o777 == 0o600, "the copy is the user's alone")

        # Heard: the program's 660 Hz sound, once, for its length; not their 1000 Hz.
        ref_start, ref_end = sounding(reference, raw=False)[0]
        stretches, heard = plays(audio.monitor, since=pressed_at - 0.05)
        print("monitor stretches", stretches, "pressed at", pressed_at)
        check(len(heard) == 1, "one play, nothing else: %s" % stretches)
        start, end, sound, longest = heard[0]
        check(near(sound, ref_end - ref_start, 0.1), "length %.2f s against %.2f s" % (sound, ref_end - ref_start))
        pair = [c["hz"] for c in stats(audio.monitor, longest[0] + 0.2, 1.0)]
        check(all(near(hz, 660, 20) for hz in pair), "the program's tone: %s" % pair)

        # Theirs left as it was, and never opened.
        planted = state["planted"]
        if kind == "fifo":
            check(stat.S_ISFIFO(os.lstat(planted).st_mode), "the pipe is still there")
            check(not os.path.exists(state["opened"]), "the pipe was never opened")
        elif kind == "link":
            check(os.path.islink(planted), "the link is still there")
        else:
            with open(planted, "rb") as f:
                check(f.read() == state["content"], "their file unchanged")
    finally:
        if "writer" in state:
            state["writer"].kill()
            state["writer"].wait()


SCENARIOS = {
    "output": scenario_output,
    "microphone": scenario_microphone,
    "skip_close": scenario_skip_close,
    "planted_fifo": lambda shell: scenario_planted(shell, "fifo"),
    "planted_link": lambda shell: scenario_planted(shell, "link"),
    "planted_file": lambda shell: scenario_planted(shell, "file"),
}


if __name__ == "__main__":
    sys.exit(odshell.run_scenario(__file__, sys.argv, SCENARIOS))
