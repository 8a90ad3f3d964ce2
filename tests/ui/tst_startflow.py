"""Start-up, sign-in and sign-out of the real program under Xvfb beside the
service stand-in, driven through the UI driver. One scenario per run
(argument), each with a screenshot per step in the screens folder.

    tst_startflow.py BUILD_DIR SCREENS_DIR SCENARIO
"""

import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import odshell  # noqa: E402

DEFAULT_ERROR = "A network or server error occurred - please try again shortly"


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def settings_value(app, key):
    """A key of the settings file as QSettings writes it: INI groups, '\\' for '/' inside a group."""
    group = "General"
    for line in app.settings_text().splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            group = line[1:-1]
        elif "=" in line:
            name, value = line.split("=", 1)
            name = name.replace("\\", "/")
            full = name if group == "General" else group + "/" + name
            if full == key:
                return value.strip('"')
    return None


def wait_until(predicate, message, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(message)


def shown_titles(app):
    return sorted(w["objectName"] or w["title"] for w in app.ui.windows() if w["visible"])


def requests(shell, path, since=0, listener=None):
    return [e for e in shell.standin.log(since) if e.get("kind") == "request" and e.get("path") == path
            and (listener is None or e.get("listener") == listener)]


def wait_login_window(app):
    app.ui.wait(placeholder="Username / Email", timeout=60)


def sign_in(app, user="demo", password="ondelo-demo"):
    app.ui.click(placeholder="Username / Email")
    app.ui.type(user)
    app.ui.key("Tab")
    app.ui.type(password)
    app.ui.key("Return")


def walk_first_run(shell, app, name):
    """Introduction, set-up wizard (placeholder), crash-report consent, main window."""
    app.ui.wait(text="Welcome to Ondelo", timeout=60)
    check(shown_titles(app) == ["introWindow"], "only the introduction shows: %s" % shown_titles(app))
    app.shot(name + "-intro")
    for title in ("Your voice", "Your playlist", "Or any external sound", "To your livepage"):
        app.ui.click(text="Next")
        app.ui.wait(text=title)
    app.ui.wait(text="127.0.0.1:47816/demo", timeout=10)
    app.shot(name + "-intro-livepage")
    app.ui.click(text="Done")
    app.ui.wait(window="Audio set-up")
    app.shot(name + "-wizard")
    app.ui.close("Audio set-up")
    app.ui.wait(text="Help us improve Ondelo")
    app.shot(name + "-consent")
    app.ui.click(text="Save")
    app.ui.wait(text="Help us improve Ondelo", gone=True)


def wait_main_window(app):
    return app.ui.wait(objectName="accountOptionsDropdown", timeout=60)


def close_hint(app):
    """Closes the shown hint bubble once it has stopped growing: while one
    shows, the account menu and other controls do not react."""
    def settled():
        before = app.ui.wait(objectName="hotspotClose")["item"]["rect"]
        time.sleep(0.4)
        return app.ui.find(objectName="hotspotClose")[0]["rect"] == before
    wait_until(settled, "the hint bubble settles", 20)
    app.ui.click(objectName="hotspotClose")
    app.ui.wait(objectName="hotspotClose", gone=True)


def scenario_first_run(shell):
    app = shell.start_app()
    wait_login_window(app)
    app.shot("first-run-login")
    check(shown_titles(app) == ["loginWindow"], "only the login window: %s" % shown_titles(app))
    focused = app.ui.find(placeholder="Username / Email")[0]
    check(focused["activeFocus"], "the user name has the focus")
    entry = shell.standin.wait_log(lambda e: e.get("path") == "/uuids/new" and e.get("kind") == "request")
    uuid = entry["reply"]
    wait_until(lambda: settings_value(app, "ONDELO_APP_UUID") == uuid, "uuid stored")
    apps = requests(shell, "/app")
    check(len(apps) == 1 and "Authorization" not in apps[0]["headers"], "one /app without a token")


def scenario_sign_in(shell, app=None):
    app = app or shell.start_app()
    wait_login_window(app)
    mark = shell.standin.mark()
    sign_in(app)
    walk_first_run(shell, app, "sign-in")
    wait_main_window(app)
    app.shot("sign-in-main")
    exchange = requests(shell, "/oauth/exchange", mark)
    check(len(exchange) == 1, "one exchange: %d" % len(exchange))
    body = exchange[0]["body"]
    body = json.loads(body) if isinstance(body, str) else body
    check(body == {"client_id": shell.standin.ready["client_id"], "username": "demo", "password": "ondelo-demo"},
          "exchange body %s" % body)
    token = exchange[0]["reply"]["access_token"]
    authed = [e for e in requests(shell, "/app", mark) if e["headers"].get("Authorization") == "OAuth " + token]
    check(authed, "/app with the token")
    wait_until(lambda: settings_value(app, "ONDELO_AUTHTOKEN") == token, "token stored")
    check(settings_value(app, "ONDELO_USERID") == "1", "user id stored")
    check(settings_value(app, "ONDELO_USER_DATA/1/soundchecked") == "1", "soundchecked")
    check(settings_value(app, "ONDELO_USER_DATA/1/autosendcrashreports") == "1", "consent stored")
    check(settings_value(app, "ONDELO_USER_DATA/1/first_used_app_at"), "first use stored")
    return app, token


def scenario_wrong_password(shell):
    app = shell.start_app()
    wait_login_window(app)
    cases = [
        ("401 with error", {"status": 401, "body": {"error": "Wrong user name or password"}},
         "Wrong user name or password", "Forgot password?"),
        ("400 with error", {"status": 400, "body": {"error": "Invalid credentials", "code": "invalid_credentials"}},
         "Invalid credentials", "Forgot password?"),
        ("unconfirmed", None, "Please confirm your email", "Resend email confirmation link"),
        ("service down", {"drop": True, "times": 0}, DEFAULT_ERROR, None),
    ]
    for number, (name, script, text, row) in enumerate(cases):
        if script:
            shell.standin.control("POST", "/script", dict(script, listener="login", method="POST",
                                                          path="/oauth/exchange"))
        user = "unconfirmed" if name == "unconfirmed" else "demo"
        field = app.ui.find(placeholder="Username / Email")[0]
        app.ui.click(placeholder="Username / Email")
        for _ in field["text"]:
            app.ui.key("Backspace")
        app.ui.key("End")
        app.ui.type(user)
        app.ui.click(placeholder="Password")
        app.ui.type("x" if script else "ondelo-demo")
        app.ui.key("Return")
        if name == "unconfirmed":
            entry = shell.standin.wait_log(lambda e: e.get("path") == "/oauth/exchange"
                                           and "unconfirmed" in json.dumps(e.get("body")))
            text = entry["reply"]["error"]
        app.ui.wait(text=text)
        if row:
            app.ui.wait(text=row)
        app.shot("wrong-password-%d" % number)
        shell.standin.control("DELETE", "/script")
        app.ui.click(placeholder="Password")
        for _ in range(8):
            app.ui.key("Backspace")
    # Return while loading sends nothing more.
    shell.standin.control("POST", "/script", {"listener": "login", "method": "POST", "path": "/oauth/exchange",
                                              "delay": 3, "status": 400, "body": {"error": "Slow refusal"}})
    mark = shell.standin.mark()
    app.ui.click(placeholder="Password")
    app.ui.type("y")
    app.ui.key("Return")
    app.ui.wait(textContains="Loading")
    app.shot("wrong-password-loading")
    app.ui.key("Return")
    app.ui.click(text="Log in")
    app.ui.wait(text="Slow refusal", timeout=30)
    check(len(requests(shell, "/oauth/exchange", mark)) == 1, "Return while loading sent nothing")
    check(settings_value(app, "ONDELO_AUTHTOKEN") in (None, ""), "no token stored")


def scenario_restart(shell):
    app, token = scenario_sign_in(shell)
    home = app.home
    app.stop()
    mark = shell.standin.mark()
    again = shell.start_app(home)
    wait_main_window(again)
    again.shot("restart-main")
    apps = requests(shell, "/app", mark)
    check(len(apps) >= 2, "two /app requests")
    check("Authorization" not in apps[0]["headers"], "first /app without the token")
    check(apps[1]["headers"].get("Authorization") == "OAuth " + token, "second /app with the token")
    check("Username / Email" not in json.dumps(again.ui.find(placeholder="Username / Email")),
          "the login window never shows")
    again.stop()
    # A refused token: the signed-out answer of /app.
    shell.standin.control("POST", "/tokens/revoke", {"token": token})
    third = shell.start_app(home)
    wait_login_window(third)
    third.shot("restart-refused")
    wait_until(lambda: settings_value(third, "ONDELO_AUTHTOKEN") == "", "token emptied")
    third.stop()


def scenario_sign_out(shell):
    app, token = scenario_sign_in(shell)
    close_hint(app)
    app.ui.click(objectName="accountOptionsDropdown")
    app.ui.wait(text="Log out")
    app.shot("sign-out-menu")
    app.ui.click(text="Log out")
    app.ui.wait(text="Are you sure you want to log out?")
    app.shot("sign-out-confirm")
    # The dialog's title reads "Log out" too: its button is the second such text.
    app.ui.click(text="Log out", window="Log out", index=1)
    wait_login_window(app)
    app.shot("sign-out-login")
    wait_until(lambda: settings_value(app, "ONDELO_AUTHTOKEN") == "", "token emptied")
    check(settings_value(app, "ONDELO_USERID") == "", "user id emptied")
    check(settings_value(app, "ONDELO_USER_DATA/1/soundchecked") == "1", "per-user keys kept")


def scenario_second_start(shell):
    app = shell.start_app()
    wait_login_window(app)
    second = shell.start_app(app.home, connect=False)
    code = second.process.wait(60)
    check(code == 1, "second start exits 1: %s" % code)
    check(app.wait_output("Trying  to bring app to front..."), "the first raises a window")


SCENARIOS = {
    "first_run": scenario_first_run,
    "sign_in": scenario_sign_in,
    "wrong_password": scenario_wrong_password,
    "restart": scenario_restart,
    "sign_out": scenario_sign_out,
    "second_start": scenario_second_start,
}



if __name__ == "__main__":
    sys.exit(odshell.run_scenario(__file__, sys.argv, SCENARIOS))
