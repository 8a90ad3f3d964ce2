"""In-app support in the real program under Xvfb beside the stand-in, driven
through the UI driver: the support page is fetched while its window stays
hidden; the top bar's help button and the Help menu's "Ondelo Help - Ask us
anything" both show the window titled "Ondelo Help" (screenshots); the
window's close button hides it and the page hears that it closed. A user
without in-app support has neither entry point. Unread counts reported
through the bridge show on the help button's counter (at most 99) and raise
the desktop notification when they grow.

    tst_supportwindow.py BUILD_DIR SCREENS_DIR SCENARIO
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "ui"))
import odshell  # noqa: E402
from odsignedin import seed_signed_in  # noqa: E402
from tst_startflow import (check, close_hint, sign_in, wait_login_window, wait_main_window,  # noqa: E402
                           wait_until, walk_first_run)

TITLE = "Ondelo Help"


def support_window(app):
    return next((w for w in app.ui.windows() if w["title"] == TITLE), None)


def shot_support(shell, app, name):
    """The support window alone as SCREENS_DIR/NN-name.png; it must show the page, not an empty window."""
    shell.shot_number += 1
    path = os.path.join(shell.screens_dir, "%02d-%s.png" % (shell.shot_number, name))
    app.ui.grab(TITLE, path)
    check(os.path.getsize(path) > 2000, "the page is drawn: %s" % path)


def page_requests(shell, path, since=0):
    return [e for e in shell.standin.log(since)
            if e.get("kind") == "request" and e.get("listener") == "web" and e.get("path") == path]


def signed_in(shell):
    app = shell.start_app()
    wait_login_window(app)
    sign_in(app)
    walk_first_run(shell, app, "support")
    wait_main_window(app)
    close_hint(app)
    return app


def close_and_hear(shell, app, name):
    mark = shell.standin.mark()
    app.ui.close(TITLE)
    wait_until(lambda: not support_window(app)["visible"], "the close button hides the window")
    shell.standin.wait_log(lambda e: e.get("kind") == "request" and e.get("path") == "/support/closed",
                           since=mark)
    app.shot(name)
    check(app.wait_output("InAppSupport Window Closed", timeout=5), "the close is logged")


def scenario_open_and_close(shell):
    app = signed_in(shell)
    # Made with the main view: the page is already there, the window hidden.
    wait_until(lambda: page_requests(shell, "/support"), "the support page is fetched")
    # (A widget never shown has no window of the window system yet.)
    window = support_window(app)
    check(window is None or not window["visible"], "the support window stays hidden: %s" % window)
    app.shot("main-view")

    app.ui.click(objectName="helpButton")
    app.ui.wait(window=TITLE, timeout=30)
    wait_until(lambda: support_window(app)["visible"], "the help button shows the support window")
    window = support_window(app)
    check(window["geometry"]["width"] == 370 and window["geometry"]["height"] == 550,
          "370 x 550: %s" % window["geometry"])
    shot_support(shell, app, "help-button")
    check(app.wait_output("Bringing InAppSupport Window into view.", timeout=5), "the opening is logged")
    close_and_hear(shell, app, "help-button-closed")

    # The Help menu's first item opens the same window.
    app.ui.click(text="Help")
    app.ui.click(text="Ondelo Help - Ask us anything")
    wait_until(lambda: support_window(app)["visible"], "the Help menu shows the support window")
    shot_support(shell, app, "help-menu")
    check(len([w for w in app.ui.windows() if w["title"] == TITLE]) == 1, "one support window")
    close_and_hear(shell, app, "help-menu-closed")

    # Ending the program while the window shows is a clean quit.
    app.ui.click(objectName="helpButton")
    wait_until(lambda: support_window(app)["visible"], "shown again")
    app.stop()
    check(app.process.returncode == 0, "exit code %s" % app.process.returncode)
    check(app.log_text().count("InAppSupport Window Closed") == 3, "closed with the main view")


def scenario_without_support(shell):
    account = shell.standin.control("POST", "/accounts", {"username": "nohelp", "password": "ondelo-demo",
                                                          "in_app_support_enabled": False,
                                                          "support_page": False})
    home = shell.new_home("nohelp")
    seed_signed_in(home, shell.standin.token(account["id"]), account["id"])
    app = shell.start_app(home)
    wait_main_window(app)
    app.ui.wait(text="Start")
    check(not app.ui.find(objectName="helpButton"), "no help button")
    app.ui.click(text="Help")
    check(not app.ui.find(text="Ondelo Help - Ask us anything"), "no support item in the Help menu")
    app.shot("without-support")
    app.ui.key("Escape")
    check(not page_requests(shell, "/support"), "no support page fetched")


def counter_text(app):
    """The text drawn inside the help button's red counter, or None without one."""
    counters = app.ui.find(objectName="helpCounter")
    if not counters:
        return None
    r = counters[0]["rect"]
    for item in app.ui.find(type="TextStyled", window="Ondelo"):
        t = item["rect"]
        cx, cy = t["x"] + t["width"] / 2, t["y"] + t["height"] / 2
        if r["x"] <= cx <= r["x"] + r["width"] and r["y"] <= cy <= r["y"] + r["height"]:
            return item["text"]
    return None


def scenario_unread(shell):
    """Counts from the page (scenes/unread.qml speaks for it): the help button's
    red counter shows at most 99, and every count that grows raises the
    desktop notification once."""
    home = shell.new_home("unread")
    seed_signed_in(home, shell.standin.token(1), 1)
    app = shell.start_app(home, program="od-window", args=[os.path.join(HERE, "scenes", "unread.qml")])
    wait_main_window(app)
    app.ui.wait(window="Support page")
    # The real page reports its own count (none) once loaded: let it speak first.
    wait_until(lambda: page_requests(shell, "/support"), "the support page is fetched")
    time.sleep(2)
    check(not app.ui.find(objectName="helpCounter"), "no counter without unread messages")
    notification = "showNotification: Ondelo:You have a new message from support"
    for count, shown, notifications in ((1, "1", 1), (0, None, 1), (150, "99", 2)):
        app.ui.click(text="Unread %d" % count, window="Support page")
        if shown:
            wait_until(lambda: counter_text(app) == shown, "the counter shows %s" % shown)
        else:
            wait_until(lambda: not app.ui.find(objectName="helpCounter"), "the counter goes")
        wait_until(lambda: app.log_text().count(notification) == notifications,
                   "%d notifications after %d" % (notifications, count))
        app.shot("unread-%d" % count, window="Ondelo")


def opener_stub(shell):
    """An xdg-open on PATH that notes what it was asked to open: (environment, notes file)."""
    folder = shell.new_home("opener")
    notes = os.path.join(folder, "opened.txt")
    stub = os.path.join(folder, "xdg-open")
    with open(stub, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$*\" >> '%s'\n" % notes)
    os.chmod(stub, 0o755)
    return {"PATH": folder + os.pathsep + os.environ.get("PATH", "")}, notes


def scenario_page(shell):
    """The real support page in its window: its messages count on the help
    button and notify, its link opens in the browser, and once it hears its
    window close it counts them read."""
    env, notes = opener_stub(shell)
    home = shell.new_home("page")
    seed_signed_in(home, shell.standin.token(1), 1)
    app = shell.start_app(home, extra_env=env)
    wait_main_window(app)
    app.ui.click(objectName="helpButton")
    wait_until(lambda: (support_window(app) or {}).get("visible"), "the support window shows")
    notification = "showNotification: Ondelo:You have a new message from support"
    for count in (1, 2):
        app.ui.click(web=True, text="Simulate a message", window=TITLE)
        wait_until(lambda: counter_text(app) == str(count), "the counter shows %d" % count)
        wait_until(lambda: app.log_text().count(notification) == count, "%d notifications" % count)
    shot_support(shell, app, "page-messages")
    app.shot("page-counter", window="Ondelo")

    app.ui.click(web=True, text="Open help in the browser", window=TITLE)
    wait_until(lambda: os.path.exists(notes) and "https://example.org/help" in open(notes).read(),
               "the browser was asked to open the page's link")
    check(app.wait_output("openURLInBrowser: https://example.org/help", timeout=5), "the opening is logged")

    close_and_hear(shell, app, "page-closed")
    wait_until(lambda: counter_text(app) is None, "read once the window closed: no counter")
    check(app.log_text().count(notification) == 2, "no notification for fewer messages")


SCENARIOS = {
    "page": scenario_page,
    "unread": scenario_unread,
    "open_and_close": scenario_open_and_close,
    "without_support": scenario_without_support,
}

if __name__ == "__main__":
    sys.exit(odshell.run_scenario(__file__, sys.argv, SCENARIOS))
