#!/usr/bin/env python3
"""HTTPS server for tests of the QML HTTP stack.

Usage: odhttpsechoserver.py [CERTFILE KEYFILE]

Binds 127.0.0.1 on a free port and prints "PORT <n>" once it listens; without
a certificate it speaks plain HTTP. Every GET answers 200 with a JSON object
{"path": ..., "headers": {lower-case name: value}} describing the request, and
adds one Set-Cookie header for each "cookie" query parameter, its value taken
verbatim; it prints "REQUEST <path>" for each request it answers. Standard
input closing (the test going away) stops the server.

GET /sized?size=N[&framing=length|close|chunked][&encoding=E][&fill=zero|picture]
answers 200 with a body of N bytes, streamed: the 16 characters
"0123456789abcdef" over and over (or zero bytes, or a 64 x 64 PNG picture
padded with zero bytes), its end told by a Content-Length (the default), by
closing the connection, or by chunks. With encoding=gzip the N bytes are sent
gzip-compressed (Content-Encoding: gzip), whatever the request asked for, as a
hostile server would; with encoding=deflate zlib-wrapped deflate, with
encoding=deflate-raw a bare deflate stream (both Content-Encoding: deflate);
with encoding=gzip-members two gzip members, the first half and the rest,
the second sent 200 ms after the first and after `split` bytes of it (0 by
default), so that the client reads it apart (Content-Encoding: gzip);
with encoding=gzip-endless (or deflate-endless) a gzip member (or a bare
deflate stream) of empty blocks, and with encoding=gzip-endless-members empty
gzip members one after the other, which inflate to nothing, sent until the
client goes away, whatever the size;
any other encoding is sent as the header's value over the N bytes as they are
(a label that is no compression, or one the client cannot read). With
label=L the Content-Encoding header says L whatever the encoding (a label
with parameters, several codings). With cut=half a compressed body is sent
only up to its middle, with cut=trailerK without its last K bytes, its end
told as the framing tells a whole one: a stream cut short (with
announce=whole its Content-Length tells the whole body's instead, and the
connection closes after the part sent: a transfer broken off); with tail=HEX
those bytes follow the compressed body (what some servers leave after it).
Any other method (POST, PUT, PATCH, DELETE, PURGE) on /sized reads the
request's body first and answers the same way. With delay=MS the answer
starts MS milliseconds late.

GET /sized?size=N&status=S answers with status S instead of 200;
GET /sized?size=N&status=304 announces the N bytes (Content-Length) with a
304 Not Modified and sends no body, as that status has none; HEAD /sized
announces them with a 200 and sends no body either.

GET /picture answers a 64 x 64 PNG picture.

POST (or PUT) reads the body its Content-Length announces, as fast as it
comes, answers 200 "received", and prints "REQUEST <path> received <n> of
<length>" once the body has ended or the connection was dropped.
"""

import functools
import gzip
import http.server
import json
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import zlib

PATTERN = b"0123456789abcdef"
CHUNK = 1 << 20


def plain_chunks(size, fill):
    block = (b"\0" * len(PATTERN) if fill == "zero" else PATTERN) * (CHUNK // len(PATTERN))
    while size > 0:
        yield block[:min(size, CHUNK)]
        size -= min(size, CHUNK)


def png_picture(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"\xff\x80\x00" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def padded_picture(size):
    picture = png_picture(64, 64)
    return picture + b"\0" * max(0, size - len(picture))


@functools.lru_cache(maxsize=4)
def deflated(size, fill, raw):
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15 if raw else 15)
    return b"".join(compressor.compress(chunk) for chunk in plain_chunks(size, fill)) + compressor.flush()


@functools.lru_cache(maxsize=4)
def gzipped(size, fill):
    """The body as one gzip member, made once and fast: each whole chunk is
    deflated after a full flush, so the compressed chunk is the same every
    time and a gigabyte costs the compression of a megabyte."""
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    parts = [b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03"]
    crc = 0
    whole, tail = divmod(size, CHUNK)
    block = next(plain_chunks(CHUNK, fill)) if whole else b""
    for index in range(whole):
        if index < 2:
            deflated = compressor.compress(block) + compressor.flush(zlib.Z_FULL_FLUSH)
        parts.append(deflated)
        crc = zlib.crc32(block, crc)
    last = next(plain_chunks(tail, fill)) if tail else b""
    parts.append(compressor.compress(last) + compressor.flush(zlib.Z_FINISH))
    crc = zlib.crc32(last, crc)
    parts.append(struct.pack("<II", crc, size & 0xFFFFFFFF))
    return b"".join(parts)


def cut_short(chunks, cut):
    """The chunks less the bytes that `cut` takes off the end of them all."""
    total = sum(len(chunk) for chunk in chunks)
    keep = total // 2 if cut == "half" else total - int(cut[len("trailer"):])
    kept = []
    for chunk in chunks:
        # No empty chunk: in chunks, one would end the body there.
        if keep > 0:
            kept.append(chunk[:keep])
        keep -= len(chunk)
    return kept


OUTPUT_LOCK = threading.Lock()


class EchoHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        with OUTPUT_LOCK:
            sys.stdout.write("REQUEST %s\n" % self.path)
            sys.stdout.flush()
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/sized":
            self.send_sized(urllib.parse.parse_qs(url.query))
            return
        if url.path == "/picture":
            body = png_picture(64, 64)
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        query = url.query
        cookies = urllib.parse.parse_qs(query, keep_blank_values=True).get("cookie", [])
        headers = {}
        for name, value in self.headers.items():
            key = name.lower()
            headers[key] = headers[key] + ", " + value if key in headers else value
        body = json.dumps({"path": self.path, "headers": headers}).encode("utf-8")
        self.send_response(200)
        for cookie in cookies:
            self.send_header("Set-Cookie", cookie)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_HEAD(self):
        with OUTPUT_LOCK:
            sys.stdout.write("REQUEST %s\n" % self.path)
            sys.stdout.flush()
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", query.get("size", ["0"])[0])
        self.end_headers()

    def do_POST(self):
        if urllib.parse.urlsplit(self.path).path == "/sized":
            self.answer_sized_after_body()
            return
        length = int(self.headers.get("Content-Length", "0"))
        received = 0
        try:
            while received < length:
                data = self.rfile.read(min(CHUNK, length - received))
                if not data:
                    break
                received += len(data)
        except (ConnectionResetError, ssl.SSLError, OSError):
            pass
        with OUTPUT_LOCK:
            sys.stdout.write("REQUEST %s received %d of %d\n" % (self.path, received, length))
            sys.stdout.flush()
        if received < length:
            self.close_connection = True
            return
        body = b"received"
        try:
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    do_PUT = do_POST

    def answer_sized_after_body(self):
        with OUTPUT_LOCK:
            sys.stdout.write("REQUEST %s\n" % self.path)
            sys.stdout.flush()
        remaining = int(self.headers.get("Content-Length", "0"))
        try:
            while remaining > 0:
                data = self.rfile.read(min(CHUNK, remaining))
                if not data:
                    break
                remaining -= len(data)
        except (ConnectionResetError, ssl.SSLError, OSError):
            pass
        if remaining > 0:
            self.close_connection = True
            return
        self.send_sized(urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query))

    do_PATCH = answer_sized_after_body
    do_DELETE = answer_sized_after_body
    do_PURGE = answer_sized_after_body

    def send_sized(self, query):
        size = int(query["size"][0])
        encoding = query.get("encoding", [""])[0]
        if encoding in ("gzip-endless", "deflate-endless", "gzip-endless-members"):
            self.send_endless(encoding)
            return
        if query.get("status", [""])[0] == "304":
            self.send_response(304)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            return
        time.sleep(int(query.get("delay", ["0"])[0]) / 1000)
        status = int(query.get("status", ["200"])[0])
        framing = query.get("framing", ["length"])[0]
        fill = query.get("fill", ["pattern"])[0]
        compressed = encoding in ("gzip", "deflate", "deflate-raw", "gzip-members")
        pause = 0
        if encoding == "gzip":
            chunks = [gzipped(size, fill)]
        elif encoding == "gzip-members":
            whole = b"".join(plain_chunks(size, fill))
            first, second = gzip.compress(whole[:size // 2]), gzip.compress(whole[size // 2:])
            split = int(query.get("split", ["0"])[0])
            chunks = [first + second[:split], second[split:]]
            pause = 0.2
        elif encoding in ("deflate", "deflate-raw"):
            chunks = [deflated(size, fill, encoding == "deflate-raw")]
        elif fill == "picture":
            chunks = [padded_picture(size)]
        else:
            chunks = plain_chunks(size, fill)
        cut = query.get("cut", [""])[0]
        announced = None
        if compressed and cut:
            if query.get("announce", [""])[0] == "whole":
                announced = sum(len(chunk) for chunk in chunks)
            chunks = cut_short(chunks, cut)
        if compressed and "tail" in query:
            chunks = list(chunks) + [bytes.fromhex(query["tail"][0])]
        label = query.get("label", [""])[0]
        self.send_response(status)
        self.send_header("Content-Type", "image/png" if fill == "picture" else "text/plain")
        if label:
            self.send_header("Content-Encoding", label)
        elif encoding:
            self.send_header("Content-Encoding", {"deflate-raw": "deflate", "gzip-members": "gzip"}.get(encoding, encoding))
        if announced is not None:
            self.send_header("Content-Length", str(announced))
            # Less than announced follows: no other request can follow it on this connection.
            self.close_connection = True
        elif framing == "length":
            self.send_header("Content-Length", str(sum(len(chunk) for chunk in chunks) if compressed else size))
        elif framing == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        try:
            for index, chunk in enumerate(chunks):
                if index and pause:
                    self.wfile.flush()
                    time.sleep(pause)
                if framing == "chunked":
                    self.wfile.write(b"%x\r\n" % len(chunk) + chunk + b"\r\n")
                else:
                    self.wfile.write(chunk)
            if framing == "chunked":
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            # The client cut the answer off: what it was there to see.
            self.close_connection = True

    def send_endless(self, encoding):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Encoding", "deflate" if encoding == "deflate-endless" else "gzip")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if encoding == "gzip-endless-members":
            empty = gzip.compress(b"") * (CHUNK // 20)
        else:
            # Stored blocks, none of them the last, of no bytes each.
            empty = b"\0\0\0\xff\xff" * (CHUNK // 5)
        try:
            if encoding == "gzip-endless":
                self.wfile.write(b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03")
            while True:
                self.wfile.write(empty)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass

    def log_message(self, format, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), EchoHandler)
    server.daemon_threads = True
    if len(sys.argv) > 2:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[1], sys.argv[2])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
