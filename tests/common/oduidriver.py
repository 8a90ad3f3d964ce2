"""Client of the test-only UI driver plugin (tests/ui) for scripts.

    env = driver_environment(os.environ, "/tmp/x/ui.sock", ":5", "build")
    # start build/bin/ondelo with env, then:
    ui = UiDriver("/tmp/x/ui.sock")
    ui.wait(placeholder="User name")
    ui.click(placeholder="User name"); ui.type("alice"); ui.key("Return")
    ui.grab("Log in", "build/screens/01-login.png")

Items are selected by text, textContains, placeholder, objectName, type
(class-name prefix), window (title or objectName) and index; every call
raises UiDriverError when the driver answers with ok false.
"""

import json
import os
import socket
import time


class UiDriverError(RuntimeError):
    pass


def driver_environment(base, socket_path, display, build_dir):
    env = dict(base)
    plugins = os.path.join(os.path.abspath(build_dir), "testplugins")
    env["QT_PLUGIN_PATH"] = plugins + (":" + base["QT_PLUGIN_PATH"] if base.get("QT_PLUGIN_PATH") else "")
    env["QT_QPA_GENERIC_PLUGINS"] = "oduidriver:" + socket_path
    env["QT_QPA_PLATFORM"] = "xcb"
    env["DISPLAY"] = display
    env.pop("QT_QUICK_BACKEND", None)
    return env


class UiDriver:
    def __init__(self, socket_path, timeout=30.0):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self._sock.connect(socket_path)
                break
            except OSError:
                self._sock.close()
                if time.monotonic() > deadline:
                    raise UiDriverError("the UI driver never listened on " + socket_path)
                time.sleep(0.1)
        self._buffer = b""
        self._next_id = 1

    def close_connection(self):
        self._sock.close()

    def request(self, cmd, fields=None, timeout=30.0, check=True):
        ident = self._next_id
        self._next_id += 1
        message = dict(fields or {}, cmd=cmd, id=ident)
        self._sock.sendall(json.dumps(message).encode() + b"\n")
        self._sock.settimeout(timeout)
        while True:
            while b"\n" in self._buffer:
                line, self._buffer = self._buffer.split(b"\n", 1)
                answer = json.loads(line)
                if answer.get("id") == ident:
                    if check and not answer.get("ok"):
                        raise UiDriverError("%s %s: %s" % (cmd, fields, answer.get("error")))
                    return answer
            chunk = self._sock.recv(65536)
            if not chunk:
                raise UiDriverError("the program closed the driver's connection")
            self._buffer += chunk

    def windows(self):
        return self.request("windows")["windows"]

    def find(self, **criteria):
        return self.request("find", criteria)["items"]

    def click(self, **criteria):
        return self.request("click", criteria)["item"]

    def hover(self, **criteria):
        """Rests the pointer on the item without clicking: what reacts to hovering does."""
        return self.request("hover", criteria)["item"]

    def type(self, text, window=""):
        return self.request("type", {"text": text, "window": window})

    def key(self, name, window="", modifiers=()):
        return self.request("key", {"key": name, "window": window, "modifiers": list(modifiers)})

    def wait(self, timeout=20.0, gone=False, **criteria):
        fields = dict(criteria, gone=gone, timeout=int(timeout * 1000))
        return self.request("wait", fields, timeout=timeout + 10)

    def close(self, window):
        return self.request("close", {"window": window})

    def call(self, obj, method, *args):
        return self.request("call", {"object": obj, "method": method, "args": list(args)})["result"]

    def get(self, obj, name):
        return self.request("property", {"object": obj, "name": name})["value"]

    def set(self, obj, name, value):
        return self.request("property", {"object": obj, "name": name, "value": value})["value"]

    def spy(self, obj, signal):
        return self.request("spy", {"object": obj, "signal": signal})["spy"]

    def spied(self, number):
        return self.request("spied", {"spy": number})["emissions"]

    def list(self, window=""):
        """The open menu's entries (a separator "---"), else the window's shown texts, in order."""
        return self.request("list", {"window": window})["items"]

    def drag(self, value, **criteria):
        """Drags a slider's handle to where `value` sits; the value the slider took."""
        return self.request("drag", dict(criteria, value=value))["value"]

    def grab(self, window, path):
        return self.request("grab", {"window": window, "path": os.path.abspath(path)})

    def grab_screen(self, path, window=""):
        """The whole screen; with a window, the answer's onScreen says how much of it shows."""
        return self.request("grab", {"screen": True, "window": window, "path": os.path.abspath(path)})
