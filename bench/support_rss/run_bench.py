"""Resident memory of the real program signed in, with and without the
in-app support page loaded: one user whose record carries an
`in_app_support_url` (the support window is made hidden and loads the page)
and one without (the window is made, no page). Each round starts the program
under Xvfb beside the stand-in with the user already signed in, waits for the
main view and for the memory to settle, and samples VmRSS. Prints the median
of each and their ratio.

    run_bench.py BUILD_DIR [--rounds N] [--settle S]
"""

import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "ui"))
sys.path.insert(0, os.path.join(ROOT, "tests", "views", "support"))
import odshell  # noqa: E402
from odsignedin import seed_signed_in  # noqa: E402


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for %d" % pid)


def settled_rss(pid, settle, samples=6):
    """Waits `settle` seconds, then the median of a few samples half a second apart."""
    time.sleep(settle)
    values = []
    for _ in range(samples):
        values.append(rss_kib(pid))
        time.sleep(0.5)
    return statistics.median(values)


def support_page_requests(shell, since):
    return [e for e in shell.standin.log(since)
            if e.get("kind") == "request" and e.get("listener") == "web" and e.get("path") == "/support"]


def one_run(shell, account, with_page, settle):
    home = shell.new_home("%s-%d" % (account["username"], len(shell.apps)))
    seed_signed_in(home, shell.standin.token(account["id"]), account["id"])
    mark = shell.standin.mark()
    app = shell.start_app(home)
    app.ui.wait(objectName="accountOptionsDropdown", timeout=60)
    deadline = time.monotonic() + 30
    while with_page and not support_page_requests(shell, mark):
        if time.monotonic() > deadline:
            raise RuntimeError("the support page was never fetched")
        time.sleep(0.1)
    if not with_page and support_page_requests(shell, mark):
        raise RuntimeError("a user without a support page fetched one")
    value = settled_rss(app.process.pid, settle)
    app.stop()
    return value


def bench(shell, rounds, settle):
    with_page = {"id": 1, "username": "demo"}
    without_page = shell.standin.control("POST", "/accounts", {
        "username": "nosupport", "password": "ondelo-demo", "in_app_support_enabled": False,
        "support_page": False})
    results = {"with": [], "without": []}
    for number in range(rounds):
        # Alternating, so that a drift of the machine touches both alike.
        for name, account, has_page in (("without", without_page, False), ("with", with_page, True)):
            value = one_run(shell, account, has_page, settle)
            results[name].append(value)
            print("round %d %-7s support page: %7.1f MiB" % (number + 1, name, value / 1024.0), flush=True)
    with_mib = statistics.median(results["with"]) / 1024.0
    without_mib = statistics.median(results["without"]) / 1024.0
    print("RSS signed in, without the support page (reference): %.1f MiB" % without_mib)
    print("RSS signed in, with the support page loaded:         %.1f MiB" % with_mib)
    print("ratio with / without: %.3f (the support page adds %.1f MiB)" % (with_mib / without_mib,
                                                                          with_mib - without_mib))


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--settle", type=float, default=5.0)
    args = parser.parse_args(argv[1:])
    odshell.in_own_network_namespace([os.path.abspath(__file__)] + argv[1:])
    with odshell.Shell(args.build_dir, os.path.join(args.build_dir, "bench-screens", "support_rss")) as shell:
        bench(shell, args.rounds, args.settle)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
