#!/usr/bin/env python3
"""Peak memory of uploading a recording, small file against a 700 MB one.

Both files are sparse (all zeros, no disk space used) and not audio, so the
cap is 24000 bytes a second of the maximum duration (43200 s: about 1 GB) and
each file is sent whole. The odupload tool resets its peak (VmHWM) just
before the upload and reports peak minus the resident size at that moment.
The server reports what it received, so the run also proves the file arrived
whole with the right MD5. Prints both growths, their ratio, and the bound.
"""

import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
import json

BOUND_KB = 20 * 1024


def md5_of_zeros(size):
    digest = hashlib.md5()
    block = b"\0" * (1 << 20)
    left = size
    while left:
        n = min(left, len(block))
        digest.update(block[:n])
        left -= n
    return digest.hexdigest()


def run(odupload, url, path):
    result = subprocess.run([odupload, "--url", url, "--file", path, "--uid", os.path.basename(path)],
                            capture_output=True, text=True, timeout=1800)
    lines = [line.split("\t") for line in result.stdout.splitlines()]
    finished = [line for line in lines if line[0] == "finished"]
    memory = dict(pair.split("=") for line in lines if line[0] == "memory" for pair in line[1:])
    if result.returncode != 0 or not finished:
        sys.exit("upload of %s failed:\n%s%s" % (path, result.stdout, result.stderr))
    return finished[0], memory


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--odupload", required=True)
    parser.add_argument("--sink", required=True)
    parser.add_argument("--size-mb", type=int, default=700)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        sink = subprocess.Popen([sys.executable, "-u", args.sink], stdout=subprocess.PIPE, text=True)
        try:
            port = int(sink.stdout.readline().split()[1])
            results = {}
            for name, size in (("reference", 7 * 1000 * 1000), ("large", args.size_mb * 1000 * 1000)):
                path = os.path.join(folder, name + ".bin")
                with open(path, "wb") as handle:
                    handle.truncate(size)
                finished, memory = run(args.odupload, "http://127.0.0.1:%d/ok/%s" % (port, name), path)
                request = json.loads(sink.stdout.readline().split(" ", 1)[1])
                file_part = request["parts"][-1]
                expected = md5_of_zeros(size)
                if finished[1] != expected or file_part["md5"] != expected or file_part["length"] != size:
                    sys.exit("%s: sent md5 %s, server got %s bytes with md5 %s, expected %s"
                             % (name, finished[1], file_part["length"], file_part["md5"], expected))
                results[name] = (size, int(memory["growth_kb"]), memory)
        finally:
            sink.kill()
            sink.wait()

    ref_size, ref_growth, ref_memory = results["reference"]
    size, growth, memory = results["large"]
    print("upload memory (peak growth during the upload, VmHWM after minus VmRSS before)")
    print("  reference %4d MB: %6d kB  (rss before %s kB, peak reset: %s)"
          % (ref_size // 1000000, ref_growth, ref_memory["rss_before_kb"], ref_memory["peak_reset"]))
    print("  large     %4d MB: %6d kB  (rss before %s kB, peak reset: %s)"
          % (size // 1000000, growth, memory["rss_before_kb"], memory["peak_reset"]))
    print("  ratio large/reference growth: %.2f (file %dx larger)"
          % (growth / max(ref_growth, 1), size // ref_size))
    print("  large growth / bound of %d kB: %.2f" % (BOUND_KB, growth / BOUND_KB))
    return 0 if growth < BOUND_KB else 1


if __name__ == "__main__":
    sys.exit(main())
