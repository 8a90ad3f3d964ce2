"""Start-up, sign-in (password and social) and sign-out of the real program
under Xvfb beside the service stand-in, driven through the UI driver, inside
the social network's web view too. One scenario per run (argument), each with
a screenshot per step in the screens folder.

    tst_startflow.py BUILD_DIR SCREENS_DIR SCENARIO
"""

import json
import os
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import odshell  # noqa: E402
import odstandin  # noqa: E402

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


def wait_login_window(app, timeout=60):
    app.ui.wait(placeholder="Username / Email", timeout=timeout)


def sign_in(app, user="demo", password="ondelo-demo"):
    """Types the credentials and submits them; returns the monotonic time of
    the submission, for bounds that run from the sign-in itself."""
    app.ui.click(placeholder="Username / Email")
    app.ui.type(user)
    app.ui.key("Tab")
    app.ui.type(password)
    submitted = time.monotonic()
    app.ui.key("Return")
    return submitted


def ask_sign_out(app):
    """Account menu, "Log out": the question shows."""
    app.ui.click(objectName="accountOptionsDropdown")
    app.ui.wait(text="Log out")
    app.ui.click(text="Log out")
    app.ui.wait(text="Are you sure you want to log out?")


def sign_out(app):
    """Account menu, "Log out", confirmed: the login window shows."""
    ask_sign_out(app)
    # The dialog's title reads "Log out" too: its button is the second such text.
    app.ui.click(text="Log out", window="Log out", index=1)
    wait_login_window(app)


def walk_first_run(shell, app, name):
    """Introduction, set-up wizard (skipped), crash-report consent, main window."""
    app.ui.wait(text="Welcome to Ondelo", timeout=60)
    check(shown_titles(app) == ["introWindow"], "only the introduction shows: %s" % shown_titles(app))
    app.shot(name + "-intro")
    for title in ("Your voice", "Your playlist", "Or any external sound", "To your livepage"):
        app.ui.click(text="Next")
        app.ui.wait(text=title)
    app.ui.wait(text="127.0.0.1:47816/demo", timeout=10)
    app.shot(name + "-intro-livepage")
    app.ui.click(text="Done")
    app.ui.wait(text="Let's do a sound check", window="setupWizardWindow")
    app.shot(name + "-wizard")
    app.ui.click(text="Skip", window="setupWizardWindow")
    app.ui.wait(text="Help us improve Ondelo")
    app.shot(name + "-consent")
    app.ui.click(text="Save")
    app.ui.wait(text="Help us improve Ondelo", gone=True)


def wait_main_window(app, timeout=60):
    return app.ui.wait(objectName="accountOptionsDropdown", timeout=timeout)


HINTS = ("broadcastHotspot", "livepageHotspot")


def close_hint(app):
    """Closes the shown hint bubble once it has grown to its full size: while
    it grows its panel clips the close button, and a click there reaches what
    lies beneath instead. While one shows, the account menu and other
    controls do not react."""
    app.ui.wait(objectName="hotspotClose")

    def grown():
        for name in HINTS:
            if app.ui.get(name, "state") == "active":
                return (app.ui.get(name, "opacity") == 1
                        and app.ui.get(name, "width") == app.ui.get(name, "fullWidth"))
        return False
    wait_until(grown, "the hint bubble grows to its full size", 30)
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


def restart_signed_in(shell):
    """A user signed in and set up in a home, the program ended: (home, token)."""
    app, token = scenario_sign_in(shell)
    app.stop()
    # The store holds the token: the user's alone after the sign-in and the quit.
    settings = app.settings_file()
    check(settings and os.stat(settings).st_mode & 0o7777 == 0o600,
          "settings file %s is 0%o" % (settings, os.stat(settings).st_mode & 0o7777 if settings else 0))
    check(os.stat(os.path.dirname(settings)).st_mode & 0o7777 == 0o700, "its folder is the user's alone")
    return app.home, token


def check_token_check(shell, mark, token):
    """One /app without the token (application information) and one with it (the
    stored token's check). They go out back to back on two connections, so the
    order they reach the service in is not theirs to keep."""
    apps = wait_until(lambda: len(requests(shell, "/app", mark)) >= 2 and requests(shell, "/app", mark),
                      "two /app requests")
    plain = [e for e in apps if "Authorization" not in e["headers"]]
    authed = [e for e in apps if e["headers"].get("Authorization") == "OAuth " + token]
    check(len(apps) == 2 and len(plain) == 1 and len(authed) == 1,
          "/app without and with the token: %s" % [e["headers"].get("Authorization") for e in apps])


def scenario_restart(shell):
    home, token = restart_signed_in(shell)
    mark = shell.standin.mark()
    again = shell.start_app(home)
    wait_main_window(again)
    again.shot("restart-main")
    check_token_check(shell, mark, token)
    check("loginWindow" not in shown_titles(again), "the login window never shows")
    again.stop()
    # A refused token: the signed-out answer of /app. Signed out without a word.
    shell.standin.control("POST", "/tokens/revoke", {"token": token})
    third = shell.start_app(home)
    wait_login_window(third)
    third.shot("restart-refused")
    wait_until(lambda: settings_value(third, "ONDELO_AUTHTOKEN") == "", "token emptied")
    check(settings_value(third, "ONDELO_USERID") == "", "user id emptied")
    check(settings_value(third, "ONDELO_USER_DATA/1/soundchecked") == "1", "per-user keys kept")
    check(shown_titles(third) == ["loginWindow"], "only the login window: %s" % shown_titles(third))
    check(third.ui.find(placeholder="Username / Email")[0]["activeFocus"], "the user name has the focus")


def scenario_restart_expired(shell):
    home, token = restart_signed_in(shell)
    # The service refuses the stored token with a bare 401 (no body at all).
    shell.standin.control("POST", "/script", {"listener": "api", "method": "GET", "path": "/app",
                                              "headers": {"Authorization": "OAuth " + token},
                                              "status": 401, "raw": ""})
    mark = shell.standin.mark()
    app = shell.start_app(home)
    app.ui.wait(text="Your session has expired", timeout=60)
    wait_login_window(app)
    app.shot("restart-expired")
    check_token_check(shell, mark, token)
    check([e["status"] for e in requests(shell, "/app", mark) if "Authorization" in e["headers"]] == [401],
          "the token's check was refused")
    # The notice sits over the login window, the one window it blocks, and has the keyboard.
    windows = {w["objectName"] or w["title"]: w for w in app.ui.windows() if w["visible"]}
    check(sorted(windows) == ["Your session has expired", "loginWindow"], "windows: %s" % sorted(windows))
    answer = app.ui.request("windows")
    check(answer.get("modalWindow") == "Your session has expired", "the notice is modal: %s" % answer)
    check(answer.get("focusWindow") == "Your session has expired", "the notice has the focus: %s" % answer)
    seen = app.screen_shot("restart-expired", "Your session has expired")["onScreen"]
    check(seen > 0.99, "nothing covers the notice on the screen: %.3f of it shows" % seen)
    wait_until(lambda: settings_value(app, "ONDELO_AUTHTOKEN") == "", "token emptied")
    check(settings_value(app, "ONDELO_USERID") == "", "user id emptied")
    app.ui.click(text="Got it")
    app.ui.wait(text="Your session has expired", gone=True)
    app.shot("restart-expired-login")
    check(shown_titles(app) == ["loginWindow"], "only the login window: %s" % shown_titles(app))
    # Signing in again works from here.
    sign_in(app)
    wait_main_window(app)
    app.shot("restart-expired-signed-in")
    check(settings_value(app, "ONDELO_AUTHTOKEN") not in (None, "", token), "a new token stored")


def scenario_restart_unanswered(shell):
    """The stored token's check gets no answer of the service's: a maintenance
    page, a JSON list, a proxy's error. The token stays, the start-up dialog
    offers to try again, and once the service answers the user is signed in
    without a password."""
    home, token = restart_signed_in(shell)
    cases = [
        ("maintenance", {"status": 200, "raw": "<html><body>Down for maintenance</body></html>",
                         "content_type": "text/html; charset=utf-8"}),
        ("list", {"status": 200, "body": [{"authenticated": True}]}),
        ("proxy", {"status": 502, "raw": "<html>Bad gateway</html>", "content_type": "text/html"}),
    ]
    for name, answer in cases:
        shell.standin.control("POST", "/script", dict(answer, listener="api", method="GET", path="/app", times=0))
        mark = shell.standin.mark()
        app = shell.start_app(home)
        app.ui.wait(text="Try again", timeout=60)
        check_token_check(shell, mark, token)
        time.sleep(1)
        check(len(app.ui.find(text="Something went wrong")) == 1, name + ": one dialog for both failed requests")
        app.shot("restart-unanswered-" + name)
        check(settings_value(app, "ONDELO_AUTHTOKEN") == token, name + ": the token is kept")
        check("loginWindow" not in shown_titles(app), name + ": no login window: %s" % shown_titles(app))
        shell.standin.control("DELETE", "/script")
        app.ui.click(text="Try again")
        wait_main_window(app)
        check(not requests(shell, "/oauth/exchange", mark), name + ": signed in without a password")
        check(settings_value(app, "ONDELO_AUTHTOKEN") == token, name + ": the same token")
        app.stop()


def other_certificate(shell):
    """A self-made certificate for 127.0.0.1 that is not the stand-in's: what an
    impostor on the service's ports would hold."""
    folder = os.path.join(shell.root, "impostor")
    os.makedirs(folder, exist_ok=True)
    certificate = os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", os.path.join(folder, "key.pem"), "-out", certificate],
                   check=True, capture_output=True, timeout=60)
    return certificate


def restart_standin(shell, extra_args):
    """The shell's stand-in started anew on the build's ports but those `extra_args` name (a new certificate)."""
    shell.standin.stop()
    shell.standin.extra_args = list(extra_args)
    shell.standin.start()


def scenario_impostor(shell):
    """Impostors on the service's ports with self-made certificates of their
    own, the program trusting only the stand-in's: neither the password nor
    the stored token reaches them, and the sign-in fails. Trusting the
    stand-in's own, the same home signs in."""
    bin_dir = os.path.join(shell.build_dir, "bin")
    site_port = shell.standin.port("login")
    # The stand-in's site moves aside; another stand-in takes the site's port.
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        aside = probe.getsockname()[1]
    restart_standin(shell, ["--login-port", str(aside)])
    home = shell.new_home("impostor")
    with odstandin.Standin(bin_dir, icecast=False, extra_args=["--login-port", str(site_port)]) as impostor:
        app = shell.start_app(home)
        wait_login_window(app)
        sign_in(app)
        def heard():
            return [(e["listener"], e["path"]) for e in impostor.log() if e.get("kind") == "request"]
        wait_until(lambda: app.ui.find(text=DEFAULT_ERROR) or heard(), "the sign-in ends", 60)
        app.shot("impostor-sign-in")
        check(not heard(), "the impostor heard %s" % heard())
        app.ui.wait(text=DEFAULT_ERROR, timeout=60)
        check(app.wait_output("[OndeloNetworkManager] refused the certificate of https://127.0.0.1:%d" % site_port),
              "the refused certificate is logged")
        check(not requests(shell, "/oauth/exchange"), "no exchange anywhere")
        check(settings_value(app, "ONDELO_AUTHTOKEN") in (None, ""), "no token stored")
        app.stop()

    restart_standin(shell, [])
    app, token = scenario_sign_in(shell, shell.start_app(home))
    app.stop()

    # The program trusts another certificate than the one that answers on
    # every port of the service: the stored token's check goes nowhere.
    mark = shell.standin.mark()
    app = shell.start_app(home, extra_env={odstandin.TRUST_VARIABLE: other_certificate(shell)})
    app.ui.wait(text="Try again", timeout=60)
    app.shot("impostor-restart")
    check(app.wait_output("[OndeloNetworkManager] refused the certificate of " + shell.standin.ready["api"]),
          "the refused certificate is logged")
    heard = [(e["listener"], e["path"]) for e in shell.standin.log(mark) if e.get("kind") == "request"
             and e.get("listener") in ("api", "login", "hubinfo")]
    check(not heard, "the untrusted service heard %s" % heard)
    check(settings_value(app, "ONDELO_AUTHTOKEN") == token, "the token is kept")


def peak_memory_kib(app):
    with open("/proc/%d/status" % app.process.pid) as f:
        return int(next(line for line in f if line.startswith("VmHWM:")).split()[1])


def answering_while(app, busy, limit=1.5, timeout=120):
    """Asks the window something over and over while busy() holds: each answer comes within `limit` seconds."""
    slowest = 0
    deadline = time.monotonic() + timeout
    while busy() and time.monotonic() < deadline:
        started = time.monotonic()
        app.ui.windows()
        slowest = max(slowest, time.monotonic() - started)
        time.sleep(0.05)
    check(slowest <= limit, "the window took %.2f s to answer" % slowest)
    check(not busy(), "still busy after %d s" % timeout)
    print("slowest answer of the window: %.2f s" % slowest)


def scenario_huge_replies(shell):
    """400 MB answers to "/app" at start and to the events list fetched after a
    push: each is cut off at the bound and fails as a request, the window keeps
    answering, the memory stays near a normal run's, the log small, and the
    next ordinary "/app" signs in."""
    home, token = restart_signed_in(shell)
    user_channel = "production;user;1"

    def events_fetched(since):
        return requests(shell, "/users/1/events/upcoming", since)

    # A normal run's peak, with the events list fetched after a push.
    app = shell.start_app(home)
    wait_main_window(app)
    mark = shell.standin.mark()
    wait_until(lambda: shell.standin.push(user_channel, "events:updated", {}) and events_fetched(mark),
               "the events list fetched after a push", 60)
    normal = peak_memory_kib(app)
    app.stop()

    huge = 400 * 1024 * 1024
    shell.standin.control("POST", "/script", {"listener": "api", "method": "GET", "path": "/app", "huge": huge,
                                              "times": 2})
    app = shell.start_app(home)
    answering_while(app, lambda: not app.ui.find(text="Try again"))
    app.shot("huge-app")
    check(app.wait_output("[OndeloNetworkManager] the answer of %s/app is larger than 16777216 bytes"
                          % shell.standin.ready["api"]), "the cut-off is logged")
    check(settings_value(app, "ONDELO_AUTHTOKEN") == token, "the token is kept")
    mark = shell.standin.mark()
    app.ui.click(text="Try again")
    wait_main_window(app)
    check(not requests(shell, "/oauth/exchange", mark), "signed in without a password")

    # No length announced: the answer is cut off as it comes.
    shell.standin.control("POST", "/script", {"listener": "api", "method": "GET",
                                              "path": "/users/1/events/upcoming", "huge": huge,
                                              "content_length": False})
    mark = shell.standin.mark()
    wait_until(lambda: shell.standin.push(user_channel, "events:updated", {}), "a push delivered", 60)
    failed = "APIRequest error URL: %s/users/1/events/upcoming" % shell.standin.ready["api"]
    answering_while(app, lambda: failed not in app.log_text())
    check(app.wait_output("[OndeloNetworkManager] the answer of %s/users/1/events/upcoming is larger than "
                          "16777216 bytes" % shell.standin.ready["api"]), "the cut-off is logged")
    app.shot("huge-events")
    peak = peak_memory_kib(app)
    print("peak memory %d MiB, a normal run's %d MiB" % (peak // 1024, normal // 1024))
    check(peak - normal <= 400 * 1024, "peak memory %d MiB, a normal run's %d MiB" % (peak // 1024, normal // 1024))
    log = app.log_text()
    longest = max(len(line) for line in log.splitlines())
    print("log of %d characters, longest line %d" % (len(log), longest))
    check(longest <= 4200 and len(log) < 4 * 1024 * 1024, "log of %d characters, longest line %d" % (len(log), longest))
    # Ordinary answers again.
    mark = shell.standin.mark()
    wait_until(lambda: shell.standin.push(user_channel, "events:updated", {}) and events_fetched(mark),
               "the events list fetched again", 60)


def scenario_sign_out(shell):
    app, token = scenario_sign_in(shell)
    close_hint(app)
    app.ui.click(objectName="accountOptionsDropdown")
    app.ui.wait(text="Log out")
    app.shot("sign-out-menu")
    app.ui.click(text="Log out")
    app.ui.wait(text="Are you sure you want to log out?")
    seen = app.screen_shot("sign-out-confirm", "Log out")["onScreen"]
    check(seen > 0.99, "nothing covers the question: %.3f of it shows" % seen)
    # The dialog's title reads "Log out" too: its button is the second such text.
    app.ui.click(text="Log out", window="Log out", index=1)
    wait_login_window(app)
    app.shot("sign-out-login")
    wait_until(lambda: settings_value(app, "ONDELO_AUTHTOKEN") == "", "token emptied")
    check(settings_value(app, "ONDELO_USERID") == "", "user id emptied")
    check(settings_value(app, "ONDELO_USER_DATA/1/soundchecked") == "1", "per-user keys kept")


def scenario_sign_out_on_air(shell):
    """The main window put on air once signed in (tests/ui/scenes/onair.qml): sign-out is refused."""
    app = shell.start_app(program="od-window", args=[os.path.join(HERE, "scenes", "onair.qml")])
    wait_login_window(app)
    sign_in(app)
    walk_first_run(shell, app, "on-air")
    wait_main_window(app)
    check(app.wait_output('OD-TEST {"event":"onAir"}'), "on air")
    close_hint(app)
    mark = shell.standin.mark()
    app.ui.click(objectName="accountOptionsDropdown")
    app.ui.wait(text="Log out")
    app.ui.click(text="Log out")
    app.ui.wait(text="Broadcast in progress")
    app.ui.wait(text="You must stop your broadcast first if you want to logout")
    seen = app.screen_shot("on-air-refused", "Broadcast in progress")["onScreen"]
    check(seen > 0.99, "nothing covers the refusal: %.3f of it shows" % seen)
    check(not app.ui.find(text="Are you sure you want to log out?"), "no confirmation offered")
    hit = shell.standin.wait_log(lambda e: e.get("kind") == "analytics"
                                 and "forbidden_while_broadcasting" in json.dumps(e.get("fields")), since=mark)
    check("think_about_it" not in json.dumps(shell.standin.log(mark)), "no sign-out asked: %s" % hit)
    app.ui.click(text="Ok", window="Broadcast in progress")
    app.ui.wait(text="Broadcast in progress", gone=True)
    wait_main_window(app)
    app.shot("on-air-still-signed-in")
    check(settings_value(app, "ONDELO_AUTHTOKEN") not in (None, ""), "the token stays")
    check(settings_value(app, "ONDELO_USERID") == "1", "the user stays")
    check("loginWindow" not in shown_titles(app), "no login window")


def scenario_second_start(shell):
    app = shell.start_app()
    wait_login_window(app)
    second = shell.start_app(app.home, connect=False)
    code = second.process.wait(60)
    check(code == 1, "second start exits 1: %s" % code)
    check(app.wait_output("Trying  to bring app to front..."), "the first raises a window")

SOCIAL_ERROR = "An error occurred. Please try again."
# The web-view window: a widget, whose window Qt names after its class.
WEB_VIEW = "WebKit1ViewClassWindow"


def start_social(shell, app):
    """Clicks "Login with Facebook" and waits for the social network's dialog in the web view."""
    mark = shell.standin.mark()
    app.ui.click(text="Login with Facebook")
    element = app.ui.wait(web=True, text="Continue as Demo", timeout=60)["item"]
    dialogs = [e for e in requests(shell, "/dialog/oauth", mark) if e["listener"] == "social"]
    check(len(dialogs) == 1, "one dialog request: %d" % len(dialogs))
    return element, dialogs[0]


def web_view_shown(app):
    return any(w["visible"] and w["objectName"] == WEB_VIEW for w in app.ui.windows())


def scenario_social_granted(shell):
    app = shell.start_app()
    wait_login_window(app)
    mark = shell.standin.mark()
    element, dialog = start_social(shell, app)
    check("auth_type=rerequest" not in dialog["target"], "a first request: %s" % dialog["target"])
    window = [w for w in app.ui.windows() if w["objectName"] == WEB_VIEW][0]
    check((window["geometry"]["width"], window["geometry"]["height"]) == (550, 500), "550 x 500: %s" % window)
    app.shot("social-dialog", WEB_VIEW)
    app.ui.click(web=True, text="Continue as Demo")
    walk_first_run(shell, app, "social")
    wait_main_window(app)
    app.shot("social-main")
    check(not web_view_shown(app), "the web view is hidden after the sign-in")
    exchange = requests(shell, "/oauth/exchange", mark)
    check(len(exchange) == 1, "one exchange: %d" % len(exchange))
    body = exchange[0]["body"]
    body = json.loads(body) if isinstance(body, str) else body
    social_token = body.get("connection_data", {}).get("token", "")
    check(body == {"force_login_only": "1", "client_id": shell.standin.ready["client_id"],
                   "connection_data": {"service": "facebook", "token": social_token, "uid": "100001"}}
          and social_token.startswith("fb"), "exchange body %s" % body)
    check(settings_value(app, "ONDELO_USER_DATA/1/fb_auth_token") == social_token, "social token stored")
    expires = int(settings_value(app, "ONDELO_USER_DATA/1/fb_auth_token_expires"))
    check(abs(expires - (time.time() + 5183999)) < 600, "expiry from expires_in: %d" % expires)
    check(settings_value(app, "ONDELO_USER_DATA/1/fb_scope") == "public_profile,email", "scope stored")
    check(settings_value(app, "ONDELO_USER_DATA/1/fb_first_name") == "", "first name stored empty")
    check(settings_value(app, "ONDELO_AUTHTOKEN") == exchange[0]["reply"]["access_token"], "web-API token stored")


def scenario_social_declined(shell):
    app = shell.start_app()
    wait_login_window(app)
    mark = shell.standin.mark()
    start_social(shell, app)
    app.ui.click(web=True, text="Continue without e-mail")
    # Asked again for the declined permission, in the same window.
    entry = shell.standin.wait_log(lambda e: e.get("kind") == "request" and e.get("path") == "/dialog/oauth"
                                   and "auth_type=rerequest" in e.get("target", ""), since=mark)
    app.ui.wait(web=True, text="Continue as Demo", timeout=60)
    app.shot("social-rerequest", WEB_VIEW)
    app.ui.click(web=True, text="Continue without e-mail")
    app.ui.wait(text=SOCIAL_ERROR, timeout=60)
    wait_until(lambda: not web_view_shown(app), "the web view hidden after the second refusal")
    app.shot("social-declined-twice")
    check(not requests(shell, "/oauth/exchange", mark), "nothing exchanged")

    # The web view closed by the user: the sign-in fails, the window is kept for the next attempt.
    start_social(shell, app)
    app.ui.close(WEB_VIEW)
    wait_until(lambda: not web_view_shown(app), "the closed web view hides")
    app.ui.wait(text=SOCIAL_ERROR, timeout=30)
    app.shot("social-closed")
    start_social(shell, app)
    app.ui.click(web=True, text="Continue as Demo")
    app.ui.wait(text="Welcome to Ondelo", timeout=60)
    check(app.log_text().count("Creating new FacebookWebView") == 1, "one web view for every attempt")
    # The settings file is written a moment after the window shows.
    wait_until(lambda: settings_value(app, "ONDELO_USERID") == "1", "signed in at last")


def scenario_social_no_lifetime(shell):
    app = shell.start_app()
    wait_login_window(app)
    mark = shell.standin.mark()
    # A dialog whose redirect carries an access token without expires_in.
    redirect = "/connect/login_success.html#access_token=fbnolifetime&state=1"
    shell.standin.control("POST", "/script", {
        "listener": "social", "method": "GET", "path": "/dialog/oauth", "status": 200,
        "content_type": "text/html; charset=utf-8",
        "raw": '<html><head><title>Log in</title></head><body><p><a href="%s">Continue as Demo</a></p>'
               '</body></html>' % redirect})
    start_social(shell, app)
    app.ui.click(web=True, text="Continue as Demo")
    app.ui.wait(text=SOCIAL_ERROR, timeout=60)
    check(app.wait_output("[Facebook] access token without a usable expires_in, sign-in failed"),
          "the missing lifetime is logged")
    wait_until(lambda: not web_view_shown(app), "the web view hidden")
    app.shot("social-no-lifetime")
    check(not [e for e in requests(shell, "/me/permissions", mark)], "the token was never checked")
    check(not requests(shell, "/oauth/exchange", mark), "nothing exchanged")
    check(settings_value(app, "ONDELO_AUTHTOKEN") in (None, ""), "nothing stored")


SCENARIOS = {
    "first_run": scenario_first_run,
    "sign_in": scenario_sign_in,
    "wrong_password": scenario_wrong_password,
    "impostor": scenario_impostor,
    "huge_replies": scenario_huge_replies,
    "restart": scenario_restart,
    "restart_expired": scenario_restart_expired,
    "restart_unanswered": scenario_restart_unanswered,
    "sign_out": scenario_sign_out,
    "sign_out_on_air": scenario_sign_out_on_air,
    "second_start": scenario_second_start,
    "social_granted": scenario_social_granted,
    "social_declined": scenario_social_declined,
    "social_no_lifetime": scenario_social_no_lifetime,
}



if __name__ == "__main__":
    sys.exit(odshell.run_scenario(__file__, sys.argv, SCENARIOS))
