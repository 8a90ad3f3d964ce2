#!/usr/bin/env python3
"""HTTPS server for tests of the QML HTTP stack.

Usage: odhttpsechoserver.py CERTFILE KEYFILE

Binds 127.0.0.1 on a free port and prints "PORT <n>" once it listens. Every
GET answers 200 with a JSON object {"path": ..., "headers": {lower-case name:
value}} describing the request, and adds one Set-Cookie header for each
"cookie" query parameter, its value taken verbatim; it prints "REQUEST
<path>" for each request it answers. Standard input closing (the test going
away) stops the server.
"""

import http.server
import json
import ssl
import sys
import threading
import urllib.parse


OUTPUT_LOCK = threading.Lock()


class EchoHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        with OUTPUT_LOCK:
            sys.stdout.write("REQUEST %s\n" % self.path)
            sys.stdout.flush()
        query = urllib.parse.urlsplit(self.path).query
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

    def log_message(self, format, *args):
        pass


def main():
    certfile, keyfile = sys.argv[1], sys.argv[2]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certfile, keyfile)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), EchoHandler)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
