"""The local service stand-in for Python-driven tests.

    from odstandin import Standin
    with Standin(bin_dir) as standin:          # free ports, own state folder
        standin.control("POST", "/script", {...})
        standin.wait_log(lambda e: e["kind"] == "request" and e["path"] == "/app")

`Standin` starts build/bin/od-standin with every listener on a free port,
waits for its "ready" line and exposes its addresses (`standin.ready`); the
control calls go to its control listener. `HubClient` is a minimal websocket
client (standard library only) for the push hub.

As a program it runs a command beside a stand-in on the build's fixed ports,
in a network namespace of its own so that such runs never meet:

    odstandin.py --bin-dir build/bin --state DIR --netns [--icecast] -- COMMAND ARGS...

The command sees the ready line in OD_STANDIN_READY and the stand-in's
certificate in ONDELO_EXTRA_CA_CERTS; its exit code is returned.
With --fixture start / stop and --ready-file FILE it starts a stand-in on free
ports that outlives it, for tests that share one (a CTest fixture), and ends it.
"""

import argparse
import base64
import hashlib
import http.client
import json
import os
import select
import shutil
import socket
import struct
import fcntl
import subprocess
import sys
import tempfile
import time
import urllib.parse


# Names a PEM file the program trusts besides the system's authorities.
TRUST_VARIABLE = "ONDELO_EXTRA_CA_CERTS"


class Standin:
    def __init__(self, bin_dir, state_dir=None, icecast=True, extra_args=(), env=None, fixed_ports=False):
        self.program = os.path.join(bin_dir, "od-standin")
        self._own_state = state_dir is None
        self.state_dir = state_dir or tempfile.mkdtemp(prefix="od-standin-")
        self.icecast = icecast
        self.extra_args = list(extra_args)
        self.env = env
        self.fixed_ports = fixed_ports
        self.process = None
        self.ready = None
        self.stderr_path = os.path.join(self.state_dir, "standin.stderr")
        self._log_position = 0

    # ---------------------------------------------------------------- process

    def start(self, timeout=60):
        args = [self.program, "--state", self.state_dir] + ([] if self.fixed_ports else ["--free-ports"])
        args += self.extra_args
        if not self.icecast:
            args.append("--no-icecast")
        os.makedirs(self.state_dir, exist_ok=True)
        self._stderr = open(self.stderr_path, "ab")
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._stderr,
                                        env=self.env)
        deadline = time.monotonic() + timeout
        line = b""
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 0.2)
            if ready:
                line = self.process.stdout.readline()
                if not line:
                    break
                message = json.loads(line)
                if message.get("event") == "ready":
                    self.ready = message
                    return self
                message = "od-standin did not start: %s%s" % (line.decode(), self.stderr())
                self.cleanup()
                raise RuntimeError(message)
            if self.process.poll() is not None:
                break
        message = "od-standin gave no ready line; stderr:\n%s" % self.stderr()
        self.cleanup()
        raise RuntimeError(message)

    def stderr(self):
        try:
            with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def close_stdin(self, timeout=30):
        """Closes standard input, the way a parent that goes away does; returns the exit code."""
        self.process.stdin.close()
        return self.process.wait(timeout)

    def terminate(self, timeout=30):
        self.process.terminate()
        return self.process.wait(timeout)

    def stop(self):
        if self.process and self.process.poll() is None:
            try:
                self.close_stdin()
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process:
            with_suppressed(self.process.stdin.close)
            with_suppressed(self.process.stdout.close)
        if getattr(self, "_stderr", None):
            self._stderr.close()
            self._stderr = None

    def cleanup(self):
        self.stop()
        if self._own_state:
            shutil.rmtree(self.state_dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.cleanup()

    # -------------------------------------------------------------- addresses

    def port(self, listener):
        return self.ready["ports"][listener]

    def url(self, name, path=""):
        return self.ready[name] + path

    def trust_env(self):
        """What a program started beside it needs in its environment to trust
        its self-made certificate (made anew at every start), as the program
        trusts the service's stand-in and nothing else of its making."""
        return {TRUST_VARIABLE: self.ready["certificate"]}

    # ---------------------------------------------------------------- control

    def control(self, method, path, body=None, timeout=30):
        parts = urllib.parse.urlsplit(self.ready["control"])
        connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=timeout)
        try:
            payload = json.dumps(body).encode() if body is not None else None
            headers = {"Content-Type": "application/json"} if payload is not None else {}
            connection.request(method, path, payload, headers)
            response = connection.getresponse()
            data = response.read()
            value = json.loads(data) if data else None
            if response.status >= 400:
                raise RuntimeError("control %s %s: %d %s" % (method, path, response.status, data.decode()))
            return value
        finally:
            connection.close()

    def script(self, **spec):
        return self.control("POST", "/script", spec)["ids"][0]

    def push(self, channel, event, data):
        return self.control("POST", "/hub/push", {"channel": channel, "event": event, "data": data})["delivered"]

    def token(self, user_id=1):
        return self.control("POST", "/tokens", {"user_id": user_id})["access_token"]

    def log(self, since=0, kind=None):
        query = "?since=%d" % since + ("&kind=%s" % kind if kind else "")
        return self.control("GET", "/log" + query)["entries"]

    def mark(self):
        """A position in the log: later waits and reads look only at what came after it."""
        self._log_position = self.control("GET", "/log?since=%d&kind=none" % 10 ** 9)["next"]
        return self._log_position

    def wait_log(self, predicate, timeout=30, since=None):
        start = self._log_position if since is None else since
        deadline = time.monotonic() + timeout
        while True:
            for entry in self.log(start):
                if predicate(entry):
                    return entry
            if time.monotonic() > deadline:
                raise AssertionError("no such log entry within %ss" % timeout)
            time.sleep(0.1)


class HubClient:
    """A websocket client for the push hub, just enough for tests."""

    def __init__(self, url, timeout=30):
        parts = urllib.parse.urlsplit(url)
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        request = ("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n") % (
                       parts.path or "/", parts.hostname, parts.port, key)
        self.sock.sendall(request.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise ConnectionError("hub closed during the handshake: %r" % head)
            head += chunk
        self.status = int(head.split(b" ")[1])
        if self.status != 101:
            raise ConnectionError("hub refused the upgrade: %r" % head)
        expected = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
        if b"Sec-WebSocket-Accept: " + expected not in head:
            raise ConnectionError("wrong Sec-WebSocket-Accept: %r" % head)
        self.seq = 0
        self.pending = []

    def send(self, value):
        payload = (value if isinstance(value, str) else json.dumps(value)).encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        elif len(payload) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def request(self, kind, **fields):
        message = {"type": kind}
        message.update(fields)
        message["_seq"] = self.seq
        self.seq += 1
        self.send(message)
        return message["_seq"]

    def _read_exactly(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise ConnectionError("hub closed the connection")
            data += chunk
        return data

    def receive(self, timeout=30):
        """The next text frame as parsed JSON; None when nothing came within the time."""
        if self.pending:
            return self.pending.pop(0)
        self.sock.settimeout(timeout)
        try:
            head = self._read_exactly(2)
        except socket.timeout:
            return None
        opcode = head[0] & 0x0F
        length = head[1] & 0x7F
        if length == 126:
            length = struct.unpack(">H", self._read_exactly(2))[0]
        elif length == 127:
            length = struct.unpack(">Q", self._read_exactly(8))[0]
        payload = self._read_exactly(length)
        if opcode == 0x8:
            raise ConnectionError("hub sent a close frame")
        return json.loads(payload.decode())

    def receive_until(self, predicate, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            message = self.receive(max(0.1, deadline - time.monotonic()))
            if message is None:
                continue
            items = message if isinstance(message, list) else [message]
            for item in items:
                if predicate(item):
                    return item
        raise AssertionError("no such hub frame within %ss" % timeout)

    def close(self):
        with_suppressed(self.sock.close)


def with_suppressed(call):
    try:
        call()
    except Exception:
        pass


def bring_loopback_up():
    """A new network namespace starts with its loopback interface down."""
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        request = struct.pack("16sh14x", b"lo", 0)
        flags = struct.unpack("16sh14x", fcntl.ioctl(sock.fileno(), siocgifflags, request))[1]
        fcntl.ioctl(sock.fileno(), siocsifflags, struct.pack("16sh14x", b"lo", flags | iff_up))


def fixture_start(args):
    """Starts a stand-in that outlives this program (a CTest fixture's set-up) and writes its ready line."""
    os.makedirs(args.state, exist_ok=True)
    program = [os.path.join(args.bin_dir, "od-standin"), "--state", args.state, "--free-ports", "--ignore-stdin"]
    if not args.icecast:
        program.append("--no-icecast")
    with open(os.path.join(args.state, "standin.stderr"), "ab") as errors:
        process = subprocess.Popen(program, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errors,
                                   start_new_session=True)
    line = process.stdout.readline()
    process.stdout.close()
    ready = json.loads(line) if line else {}
    if ready.get("event") != "ready":
        process.kill()
        process.wait()
        sys.stderr.write("od-standin did not start: %r\n" % line)
        return 1
    with open(args.ready_file, "w") as f:
        f.write(json.dumps(ready))
    print("stand-in %d ready, addresses in %s" % (ready["pid"], args.ready_file))
    return 0


def fixture_stop(args):
    """Ends the stand-in a fixture started (its ready file names it) and waits until it is gone."""
    try:
        with open(args.ready_file) as f:
            ready = json.load(f)
    except (OSError, ValueError):
        return 0
    pid = ready["pid"]
    try:
        os.kill(pid, 15)
    except ProcessLookupError:
        pass
    deadline = time.monotonic() + 30
    while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
        time.sleep(0.1)
    os.unlink(args.ready_file)
    return 0 if not os.path.exists("/proc/%d" % pid) else 1


def main(argv):
    parser = argparse.ArgumentParser(description="Run a command beside the service stand-in.")
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--netns", action="store_true", help="in a network namespace of its own (unshare -n)")
    parser.add_argument("--icecast", action="store_true")
    parser.add_argument("--fixture", choices=("start", "stop"),
                        help="start a stand-in that outlives this program, or stop it (CTest fixtures)")
    parser.add_argument("--ready-file", help="where --fixture keeps the ready line")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    if args.fixture == "start":
        return fixture_start(args)
    if args.fixture == "stop":
        return fixture_stop(args)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if args.netns and os.environ.get("OD_STANDIN_NETNS") != "1":
        env = dict(os.environ, OD_STANDIN_NETNS="1")
        return subprocess.call(["unshare", "-n", sys.executable, os.path.abspath(__file__)] + argv, env=env)
    if args.netns:
        bring_loopback_up()
    standin = Standin(args.bin_dir, state_dir=args.state, icecast=args.icecast, fixed_ports=True)
    standin.start()
    try:
        env = dict(os.environ, OD_STANDIN_READY=json.dumps(standin.ready), **standin.trust_env())
        return subprocess.call(command, env=env)
    finally:
        standin.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
