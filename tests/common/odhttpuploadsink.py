#!/usr/bin/env python3
"""A local HTTP server that takes multipart/form-data POSTs and records them.

For every request it prints one line "REQUEST <json>" on standard output: the
path, the request headers in the order received, the Content-Length, how many
body bytes arrived, whether the body arrived whole, and for each part its
headers, its length and the MD5 of its bytes (plus the text of short parts).
The body is parsed as it streams in and never kept, so very large uploads cost
no memory here.

The path chooses the behaviour:
  /ok              read everything, answer 200
  /status/<code>   read everything, answer <code>
  /cut/<n>         read <n> body bytes, then reset the connection
  /slow/<rate>     read at most <rate> bytes per second, then answer 200
  /answer/<n>      read everything, answer 200 with <n> bytes, their end
                   told only by closing the connection
  /refuse/<n>      the same with status 500
  /gzip/<n>        read everything, answer 200 with <n> zero bytes
                   gzip-compressed (Content-Encoding: gzip, Content-Length),
                   whatever the request asked for
Anything after these only tells requests apart.
On start it prints "LISTENING <port>".
"""

import hashlib
import json
import socket
import struct
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CHUNK = 64 * 1024
SHORT_PART = 4096
print_lock = threading.Lock()


def emit(line):
    with print_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class MultipartRecorder:
    """Streams a multipart body: parts are delimited by CRLF--boundary."""

    def __init__(self, boundary):
        self.first = b"--" + boundary
        self.delimiter = b"\r\n--" + boundary
        self.state = "preamble"
        self.buffer = b""
        self.parts = []
        self.current = None
        self.finished = False

    def _start_part(self, header_block):
        headers = []
        for line in header_block.split(b"\r\n"):
            if not line:
                continue
            name, _, value = line.partition(b":")
            headers.append([name.decode("latin-1"), value.strip().decode("latin-1")])
        self.current = {"headers": headers, "length": 0, "md5": hashlib.md5(), "head": b""}

    def _body(self, data):
        self.current["length"] += len(data)
        self.current["md5"].update(data)
        if len(self.current["head"]) < SHORT_PART:
            self.current["head"] += data[: SHORT_PART - len(self.current["head"])]

    def _end_part(self):
        part = self.current
        entry = {
    "headers" : part["headers"], "length" : part["length"], "md5" : part["md5"].hexdigest()}
        if part["length"] <= SHORT_PART:
            entry["text"] = part["head"].decode("latin-1")
        self.parts.append(entry)
        self.current = None

    def feed(self, data):
        self.buffer += data
        while True:
            if self.state == "preamble":
                index = self.buffer.find(self.first)
                if index < 0 or len(self.buffer) < index + len(self.first) + 2:
                    return
                after = self.buffer[index + len(self.first): index + len(self.first) + 2]
                self.buffer = self.buffer[index + len(self.first) + 2:]
                if after == b"--":
                    self.finished = True
                    self.state = "epilogue"
                else:
                    self.state = "headers"
            elif self.state == "headers":
                index = self.buffer.find(b"\r\n\r\n")
                if index < 0:
                    return
                self._start_part(self.buffer[:index])
                self.buffer = self.buffer[index + 4:]
                self.state = "body"
            elif self.state == "body":
                index = self.buffer.find(self.delimiter)
                if index < 0:
                    keep = len(self.delimiter) - 1
                    if len(self.buffer) > keep:
                        self._body(self.buffer[: len(self.buffer) - keep])
                        self.buffer = self.buffer[len(self.buffer) - keep:]
                    return
                self._body(self.buffer[:index])
                self._end_part()
                self.buffer = self.buffer[index + len(self.delimiter):]
                self.state = "after-delimiter"
            elif self.state == "after-delimiter":
                if len(self.buffer) < 2:
                    return
                after = self.buffer[:2]
                self.buffer = self.buffer[2:]
                if after == b"--":
                    self.finished = True
                    self.state = "epilogue"
                else:
                    self.state = "headers"
            else:
                self.buffer = b""
                return

    def unfinished_part(self):
        if self.current is not None:
            self._end_part()
            self.parts[-1]["unfinished"] = True


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_POST(self):
        path = self.path
        length = int(self.headers.get("Content-Length", "0"))
        content_type = self.headers.get("Content-Type", "")
        boundary = b""
        for piece in content_type.split(";"):
            piece = piece.strip()
            if piece.startswith("boundary="):
                boundary = piece[len("boundary="):].strip('"').encode("latin-1")
        recorder = MultipartRecorder(boundary) if boundary else None

        cut_after = None
        gzipped = None
        rate = None
        status = 200
        answer_size = None
#"/<kind>/<number>[/anything]" : the rest only tells requests apart.
        segments = path.split("/")
        kind = segments[1] if len(segments) > 1 else ""
        number = int(segments[2]) if len(segments) > 2 and segments[2].isdigit() else 0
        if kind == "cut":
            cut_after = number
        elif kind == "slow":
            rate = max(1, number)
        elif kind == "status":
            status = number
        elif kind in ("answer", "refuse"):
            answer_size = number
            status = 500 if kind == "refuse" else 200
        elif kind == "gzip":
            compressor = zlib.compressobj(9, zlib.DEFLATED, 31)
            gzipped = compressor.compress(b"\0" * number) + compressor.flush()

        received = 0
        started = time.monotonic()
        while received < length:
            want = min(CHUNK, length - received)
            if cut_after is not None:
                want = min(want, cut_after - received)
            if rate is not None:
                want = min(want, max(1, rate // 10))
            data = self.rfile.read(want) if want > 0 else b""
            if not data:
                break
            received += len(data)
            if recorder:
                recorder.feed(data)
            if cut_after is not None and received >= cut_after:
                break
            if rate is not None:
                due = started + received / rate
                delay = due - time.monotonic()
                if delay > 0:
                    time.sleep(delay)

        complete = received == length
        if recorder and not recorder.finished:
            recorder.unfinished_part()
        record = {
            "method": "POST",
            "path": path,
            "headers": [[name, value] for name, value in self.headers.items()],
            "content_length": length,
            "received": received,
            "complete": complete,
            "multipart_finished": bool(recorder and recorder.finished),
            "parts": recorder.parts if recorder else [],
        }
        emit("REQUEST " + json.dumps(record))

        if not complete:
#A reset rather than an orderly close : the client sees the
#connection cut in the middle of its body.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            return

        if answer_size is not None:
            self.send_response(status)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            try:
                remaining = answer_size
                while remaining:
                    self.wfile.write(b"x" * min(remaining, CHUNK))
                    remaining -= min(remaining, CHUNK)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return

        if gzipped is not None:
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(gzipped)))
            self.end_headers()
            self.wfile.write(gzipped)
            return

        body = b"recorded" if status < 400 else b"server failure"
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    emit("LISTENING %d" % server.server_address[1])
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
