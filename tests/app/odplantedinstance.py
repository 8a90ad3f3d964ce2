#!/usr/bin/env python3
"""What another local user can leave where a running instance is looked for.

Usage: odplantedinstance.py LOCK SOCKET [LOCK SOCKET ...]

Writes each LOCK as a lock file held by this very process (its process id
and program name, so it never looks stale), listens on each SOCKET (open to
everyone), prints "READY" once all of them listen, and answers every message
as a running instance does, with one acknowledgement byte, printing
"MESSAGE <text>" for it. Standard input closing (the test going away) ends it.
"""

import os
import socket
import struct
import sys
import threading


def serve(listener):
    while True:
        connection, _ = listener.accept()
        with connection:
            header = connection.recv(4, socket.MSG_WAITALL)
            if len(header) < 4:
                continue
            (length,) = struct.unpack(">I", header)
            payload = connection.recv(length, socket.MSG_WAITALL) if length else b""
            print("MESSAGE " + payload.decode("utf-8", "replace"), flush=True)
            connection.sendall(b"\x06")


def main():
    paths = sys.argv[1:]
    if not paths or len(paths) % 2:
        sys.exit("usage: odplantedinstance.py LOCK SOCKET [LOCK SOCKET ...]")
    program = os.path.basename(os.readlink("/proc/self/exe"))
    for lock, path in zip(paths[0::2], paths[1::2]):
        with open(lock, "w") as f:
            f.write("%d\n%s\n%s\n" % (os.getpid(), program, socket.gethostname()))
        os.chmod(lock, 0o666)
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        os.chmod(path, 0o777)
        listener.listen(8)
        threading.Thread(target=serve, args=(listener,), daemon=True).start()
    print("READY", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
