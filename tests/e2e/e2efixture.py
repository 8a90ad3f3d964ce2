#!/usr/bin/env python3
"""What a new user's machine looks like to the end-to-end run: a private X
server, the service stand-in with its icecast2 on the build's fixed ports, a
paced microphone and a default output that writes a WAV, a stub in place of
the desktop's opener, and a fresh HOME, XDG folders and TMPDIR for every start
of the program. All of it lives in a network namespace of its own.

As a program it sets all this up, prints the addresses as one JSON line and
either runs a command inside (with the program's environment) or waits until
interrupted:

    e2efixture.py BUILD_DIR [--keep DIR] [-- COMMAND ARGS...]
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "ui"))
sys.path.insert(0, os.path.join(HERE, "..", "common"))

import odshell  # noqa: E402
import odstandin  # noqa: E402

# The microphone the user plugs in: 48000 Hz, a tone per channel.
MIC_NAME = "Mic"
MIC_RATE = 48000
MIC_FREQUENCIES = (1000, 2500)
# Longer than any run: the device repeats its file once it ends.
MIC_SECONDS = 900
OUTPUT_NAME = "Speakers"


def wait_until(predicate, message, timeout=30, interval=0.1):
    """The predicate's first true value; AssertionError with the message at the timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(message)
        time.sleep(interval)


def write_audio_devices(folder, build_dir):
    """A standalone ALSA configuration: the paced microphone and a default
    output (paced by the same test interface) whose samples land in a WAV.
    Returns (configuration path, WAV path)."""
    os.makedirs(folder, exist_ok=True)
    plugin = os.path.join(build_dir, "lib", "libasound_module_pcm_odtest.so")
    if not os.path.exists(plugin):
        raise RuntimeError("the test audio interface is not built: " + plugin)
    infile = os.path.join(folder, "mic48.raw")
    command = ["sox", "-q", "-n", "-r", str(MIC_RATE), "-c", str(len(MIC_FREQUENCIES)), "-b", "16", "-e", "signed",
               "-L", "-t", "raw", infile, "synth", str(MIC_SECONDS)]
    for frequency in MIC_FREQUENCIES:
        command += ["sine", str(frequency)]
    subprocess.run(command + ["gain", "-6"], check=True)
    wav = os.path.join(folder, "monitor.wav")
    config = os.path.join(folder, "asound.conf")
    with open(config, "w") as f:
        f.write('pcm_type.odtest { lib "%s" }\n' % plugin)
        f.write('pcm."%s" { type odtest infile "%s" rate %d channels %d }\n'
                % (MIC_NAME, infile, MIC_RATE, len(MIC_FREQUENCIES)))
        # The file plugin keeps the WAV; the paced interface under it keeps real time.
        f.write('pcm."SpeakersClock" { type odtest outfile "/dev/null" mmap false rate 44100 channels 2 }\n')
        f.write('pcm."%s" { type file slave.pcm "SpeakersClock" file "%s" format "wav" }\n' % (OUTPUT_NAME, wav))
        # The default capture converts rates, as a desktop's default device does: the
        # set-up wizard opens it at 44100 Hz while the interface itself runs at 48000 Hz.
        f.write('pcm.default { type asym capture.pcm { type plug slave.pcm "%s" } playback.pcm "%s" }\n'
                % (MIC_NAME, OUTPUT_NAME))
    return config, wav


def x11grab(shell, name):
    """The screen as the X server holds it, through ffmpeg (the judge from
    outside the program), numbered with the shell's last grab."""
    path = os.path.join(shell.screens_dir, "%02d-%s-x11grab.png" % (shell.shot_number, name))
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "x11grab", "-video_size", "1280x1024",
                    "-i", shell.display, "-frames:v", "1", path], check=True, timeout=60)
    return path


class Fixture(odshell.Shell):
    """The UI shell (X server, stand-in, program starts) with icecast2, the
    devices and the opener stub; every program start gets them."""

    def __init__(self, build_dir, screens_dir):
        super().__init__(build_dir, screens_dir)
        # Programs start with a copy of this environment: nothing in it names a
        # desktop, a browser or a sound server of the machine's own.
        for name in ("BROWSER", "DEFAULT_BROWSER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                     "GNOME_DESKTOP_SESSION_ID", "PULSE_SERVER"):
            os.environ.pop(name, None)
        self.audio_config, self.monitor_wav = write_audio_devices(os.path.join(self.root, "audio"), self.build_dir)
        self.opener_env, self.opener_log = self.opener_stub()
        self.grab_number = 0

    def __enter__(self):
        os.makedirs(self.screens_dir, exist_ok=True)
        # Only this run's pictures: CI keeps the folder.
        for name in os.listdir(self.screens_dir):
            if name.endswith(".png"):
                os.unlink(os.path.join(self.screens_dir, name))
        self.xvfb, self.display = self.start_x_server()
        self.standin = odstandin.Standin(os.path.join(self.build_dir, "bin"),
                                         state_dir=os.path.join(self.root, "standin"), icecast=True,
                                         fixed_ports=True)
        try:
            self.standin.start()
        except Exception:
            self.xvfb.terminate()
            self.xvfb.wait()
            raise
        return self

    def program_env(self):
        """What every start of the program adds to its own HOME and display."""
        env = {"ODLOG": "1", "ALSA_CONFIG_PATH": self.audio_config, "JACK_NO_START_SERVER": "1"}
        env.update(self.opener_env)
        return env

    def start_app(self, home=None, connect=True, extra_env=None, program="ondelo", args=()):
        env = self.program_env()
        env.update(extra_env or {})
        return super().start_app(home, connect, env, program, args)

    def x11grab(self, name):
        return x11grab(self, name)

    def addresses(self):
        ready = self.standin.ready
        return {
            "display": self.display,
            "xvfb_pid": self.xvfb.pid,
            "standin": {k: ready[k] for k in ("pid", "api", "login", "hub_info", "hub", "analytics", "social", "web",
                                              "upload", "control", "icecast", "state", "log", "dumps")},
            "alsa_config": self.audio_config,
            "microphone": {"name": MIC_NAME, "rate": MIC_RATE, "frequencies": list(MIC_FREQUENCIES)},
            "monitor_wav": self.monitor_wav,
            "opener_log": self.opener_log,
            "root": self.root,
        }


def main(argv):
    parser = argparse.ArgumentParser(description="The end-to-end run's machine, alone.")
    parser.add_argument("build_dir")
    parser.add_argument("--screens", help="where screenshots go (default BUILD_DIR/e2e/fixture)")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv[1:])
    odshell.in_own_network_namespace([os.path.abspath(__file__)] + argv[1:])
    screens = args.screens or os.path.join(args.build_dir, "e2e", "fixture")
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    with Fixture(args.build_dir, screens) as fixture:
        print(json.dumps(fixture.addresses()), flush=True)
        if command:
            # The program's own environment, with a home of its own, for the command.
            app = odshell.App(fixture, fixture.new_home("command"), fixture.program_env())
            return subprocess.call(command, env=app.env)
        stop = []
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, lambda *_: stop.append(True))
        while not stop:
            time.sleep(0.2)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
