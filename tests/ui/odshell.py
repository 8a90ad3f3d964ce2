"""The real program on a private X server beside the service stand-in on the
build's fixed ports, in a network namespace of its own, driven through the UI
driver: what the start-up and sign-in scenarios share.

    with Shell(build_dir, screens_dir) as shell:     # Xvfb + stand-in
        app = shell.start_app()                      # build/bin/ondelo, own HOME
        app.ui.wait(placeholder="Username / Email")
        app.shot("login")                            # screens_dir/NN-login.png
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))

from oduidriver import UiDriver, UiDriverError, driver_environment  # noqa: E402
import odstandin  # noqa: E402


_in_own_network_namespace = False


def in_own_network_namespace(argv):
    """Re-runs this script under `unshare -n` once; True in the namespace."""
    global _in_own_network_namespace
    if _in_own_network_namespace:
        return True
    if os.environ.pop("OD_SHELL_NETNS", None) == "1":
        # Taken out of the environment at once: what this script runs (the
        # release check runs the whole suite) needs namespaces of its own,
        # and would otherwise take this one for theirs and share its ports.
        _in_own_network_namespace = True
        odstandin.bring_loopback_up()
        return True
    env = dict(os.environ, OD_SHELL_NETNS="1")
    sys.exit(subprocess.call(["unshare", "-n", sys.executable] + argv, env=env))


class App:
    def __init__(self, shell, home, extra_env=None, program="ondelo", args=(), prefix=()):
        self.shell = shell
        self.home = home
        # `prefix`: a command that runs the program (setpriv with fewer capabilities).
        self.command = list(prefix) + [os.path.join(shell.build_dir, "bin", program)] + list(args)
        # A path of its own per run: never the socket file a previous run left.
        self.socket_path = os.path.join(home, "run", "ui-%d.sock" % len(shell.apps))
        env = dict(os.environ)
        for name, sub in (("HOME", ""), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                          ("XDG_RUNTIME_DIR", "run"), ("TMPDIR", "tmp")):
            path = os.path.join(home, sub) if sub else home
            os.makedirs(path, exist_ok=True)
            env[name] = path
        os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
        for name in ("ODLOG", "ODDEBUG", "DBUS_SESSION_BUS_ADDRESS", odstandin.TRUST_VARIABLE):
            env.pop(name, None)
        # The shell's stand-in is the service: its certificate is trusted, no other.
        if getattr(shell, "standin", None) and shell.standin.ready:
            env.update(shell.standin.trust_env())
        env = driver_environment(env, self.socket_path, shell.display, shell.build_dir)
        for name, value in (extra_env or {}).items():   # None removes a variable
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        self.env = env
        self.output_path = os.path.join(home, "ondelo.out")
        self.process = None
        self.ui = None

    def start(self, connect=True):
        self._out = open(self.output_path, "ab")
        command = self.command
        if os.environ.get("OD_SHELL_GDB"):   # a backtrace in the output when the program crashes
            command = ["gdb", "-q", "-batch", "-ex", "run", "-ex", "thread apply all bt 30", "--args"] + command
        self.process = subprocess.Popen(command, env=self.env,
                                        stdout=self._out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        if connect:
            try:
                self.ui = UiDriver(self.socket_path)
            except UiDriverError as error:
                raise UiDriverError("%s (program exit code %s)%s" % (error, self.process.poll(), self.stacks()))
        return self

    def stacks(self):
        """Where a running program's threads are, when gdb is at hand: for a start that never answers."""
        if self.process.poll() is not None or not shutil.which("gdb"):
            return ""
        text = ""
        for name, pid in (("program", self.process.pid), ("X server", self.shell.xvfb.pid)):
            result = subprocess.run(["gdb", "-batch", "-p", str(pid), "-ex", "thread apply all bt 20"],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
            text += "\n---- %s\n%s" % (name, result.stdout.decode(errors="replace"))
        return text

    def output(self):
        with open(self.output_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def log_text(self):
        text = ""
        tmp = self.env["TMPDIR"]
        for root, _, files in os.walk(tmp):
            for name in files:
                if name.endswith(".log"):
                    with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                        text += f.read()
        return text + self.output()

    def wait_output(self, text, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.log_text():
                return True
            if self.process.poll() is not None and text not in self.log_text():
                return False
            time.sleep(0.1)
        return False

    def database(self):
        """The path of the program's library database (ondelo.sqlite) under its data folder."""
        for root, _, files in os.walk(self.env["XDG_DATA_HOME"]):
            if "ondelo.sqlite" in files:
                return os.path.join(root, "ondelo.sqlite")
        raise AssertionError("no library database under " + self.env["XDG_DATA_HOME"])

    def settings_file(self):
        for root, _, files in os.walk(self.env["XDG_CONFIG_HOME"]):
            for name in files:
                if name.endswith(".conf") and "ondelo" in root.lower():
                    return os.path.join(root, name)
        return None

    def settings_text(self):
        path = self.settings_file()
        if not path:
            return ""
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def shot(self, name, window=None):
        return self.shell.shot(self, name, window)

    def screen_shot(self, name, window=""):
        """The whole screen as the user sees it; with a window, how much of it shows (onScreen)."""
        return self.shell.screen_shot(self, name, window)

    def stop(self, timeout=20):
        if self.ui:
            self.ui.close_connection()
            self.ui = None
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if getattr(self, "_out", None):
            self._out.close()
            self._out = None


class Shell:
    def __init__(self, build_dir, screens_dir, icecast=False):
        self.build_dir = os.path.abspath(build_dir)
        self.icecast = icecast
        self.screens_dir = os.path.abspath(screens_dir)
        self.root = tempfile.mkdtemp(prefix="od-shell-")
        self.shot_number = 0
        self.apps = []

    def __enter__(self):
        os.makedirs(self.screens_dir, exist_ok=True)
        self.xvfb, self.display = self.start_x_server()
        self.standin = odstandin.Standin(os.path.join(self.build_dir, "bin"),
                                         state_dir=os.path.join(self.root, "standin"), icecast=self.icecast,
                                         fixed_ports=True)
        self.standin.start()
        return self

    @staticmethod
    def start_x_server(attempts=5):
        """Xvfb on a display number of its own: (process, ":N").

        -noreset: a server whose last client leaves resets and makes its
        listening sockets anew in /tmp/.X11-unix, which every X server of the
        machine shares across network namespaces; a program started after
        that (a restart in the same home) may then reach another server's
        socket that never answers. Servers started at the same moment may
        also race for one display number: the loser prints none and ends."""
        for _ in range(attempts):
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                                     "-noreset"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            number = xvfb.stdout.readline().decode().strip()
            if number:
                return xvfb, ":" + number
            xvfb.kill()
            xvfb.wait()
            time.sleep(0.5)
        raise RuntimeError("Xvfb did not start")

    def __exit__(self, *exc):
        for app in self.apps:
            app.stop()
        self.standin.stop()
        self.xvfb.terminate()
        self.xvfb.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def opener_stub(self):
        """Environment for start_app() with an xdg-open on PATH that records
        what it is asked to open, and the path of its record."""
        folder = os.path.join(self.root, "opener")
        os.makedirs(folder, exist_ok=True)
        record = os.path.join(folder, "xdg-open.log")
        stub = os.path.join(folder, "xdg-open")
        with open(stub, "w") as f:
            f.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$OD_OPENER_LOG\"\n")
        os.chmod(stub, 0o755)
        env = {"OD_OPENER_LOG": record, "PATH": folder + ":" + os.environ.get("PATH", "")}
        for name in ("BROWSER", "DEFAULT_BROWSER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                     "GNOME_DESKTOP_SESSION_ID"):
            env[name] = None
        return env, record

    def audio_devices(self, devices, default_capture, default_playback, name="devices"):
        """Test audio interfaces of the odtest ALSA plugin (44100 Hz, paced) and
        the environment for start_app() that makes them the only ones. Each
        device: (name, channels, tones, gain); tones (Hz, one per channel) give
        a capture side playing them at gain dB, none a playback side writing
        into name.raw in the folder. unplug_audio_device() pulls one out."""
        folder = os.path.join(self.root, name)
        os.makedirs(folder, exist_ok=True)
        plugin = os.path.join(self.build_dir, "lib", "libasound_module_pcm_odtest.so")
        lines = ['pcm_type.odtest { lib "%s" }' % plugin]
        for device, channels, tones, gain in devices:
            path = os.path.join(folder, device + ".raw")
            if tones:
                synth = []
                for tone in tones:
                    synth += ["sine", str(tone)]
                subprocess.check_call(["sox", "-q", "-n", "-r", "44100", "-c", str(channels), "-b", "16", "-e",
                                       "signed", "-L", "-t", "raw", path, "synth", "60"] + synth + ["gain", str(gain)])
                side = 'infile "%s"' % path
            else:
                side = 'outfile "%s" mmap false' % path
            unplug = os.path.join(folder, device + ".unplugged")
            if os.path.exists(unplug):
                os.remove(unplug)
            lines.append('pcm."%s" { type odtest %s unplugfile "%s" rate 44100 channels %d }'
                         % (device, side, unplug, channels))
        lines.append('pcm.default { type asym capture.pcm "%s" playback.pcm "%s" }' % (default_capture,
                                                                                       default_playback))
        config = os.path.join(folder, "asound.conf")
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        return {"ALSA_CONFIG_PATH": config, "JACK_NO_START_SERVER": "1"}

    def unplug_audio_device(self, device, name="devices"):
        """Pulls a device of audio_devices() out, as a USB interface is
        unplugged: its running streams fail and it can no longer be opened."""
        open(os.path.join(self.root, name, device + ".unplugged"), "w").close()

    def new_home(self, name):
        home = os.path.join(self.root, name)
        os.makedirs(home, exist_ok=True)
        return home

    def start_app(self, home=None, connect=True, extra_env=None, program="ondelo", args=(), prefix=()):
        """build/bin/ondelo, or another program of build/bin with its arguments (od-window SCENE)."""
        app = App(self, home or self.new_home("home%d" % len(self.apps)), extra_env, program, args, prefix)
        self.apps.append(app)
        return app.start(connect)

    def screen_shot(self, app, name, window=""):
        self.shot_number += 1
        return app.ui.grab_screen(os.path.join(self.screens_dir, "%02d-%s-screen.png" % (self.shot_number, name)),
                                  window)

    def shot(self, app, name, window=None):
        """Every shown window of `app` (or the one named) as screens_dir/NN-name[-window].png."""
        self.shot_number += 1
        paths = []
        shown = [w for w in app.ui.windows() if w["visible"] and w["type"] != "ToolTipWindow_QMLTYPE"]
        for w in shown:
            title = w["objectName"] or w["title"]
            if window and title != window:
                continue
            suffix = "" if len(shown) == 1 else "-" + "".join(c if c.isalnum() else "_" for c in title)
            path = os.path.join(self.screens_dir, "%02d-%s%s.png" % (self.shot_number, name, suffix))
            try:
                app.ui.grab(title, path)
                paths.append(path)
            except UiDriverError:
                pass
        return paths


def run_scenario(script, argv, scenarios, **shell_options):
    """`script BUILD_DIR SCREENS_DIR SCENARIO`: runs one scenario in a network
    namespace of its own beside a fresh shell; on failure prints the end of
    every program's output."""
    build_dir, screens_dir, name = argv[1], argv[2], argv[3]
    in_own_network_namespace([os.path.abspath(script)] + argv[1:])
    with Shell(build_dir, os.path.join(screens_dir, name), **shell_options) as shell:
        try:
            scenarios[name](shell)
        except Exception:
            for app in shell.apps:
                print("---- program output (%s, exit code %s)" % (app.home, app.process.poll()))
                print("\n".join(l for l in app.log_text().splitlines()
                                if "ALSA" not in l and "ack" not in l and "Cannot connect" not in l)[-(10 ** 6 if os.environ.get("OD_SHELL_GDB") else 8000):])
            raise
    print("PASS", name)
    return 0
