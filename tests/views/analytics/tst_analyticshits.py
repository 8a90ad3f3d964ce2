"""Analytics hits of the real program under Xvfb, as the stand-in's collector
(127.0.0.2, another host than the service's) receives them: the raw body in
its field order, the client id "1234" until the web API has handed one out
and then that id URI-encoded, the session counters back to 0 at sign-out, a
collector that answers 401 raising no session dialog, and one
"dev_err_tracking" hit for each failed service call the stand-in scripts.
One scenario per run (argument); screenshots of the steps in SCREENS_DIR.

    tst_analyticshits.py BUILD_DIR SCREENS_DIR SCENARIO
"""

import os
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
UI_TESTS = os.path.join(HERE, "..", "..", "ui")
sys.path.insert(0, UI_TESTS)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import odshell  # noqa: E402
from odsignedin import seed_signed_in  # noqa: E402
from tst_startflow import (check, close_hint, settings_value, sign_in, wait_login_window, wait_main_window,  # noqa: E402
                           wait_until, walk_first_run)

FIELD_ORDER = ["v", "tid", "cid", "t", "ec", "ea", "el", "an", "av", "cd2", "cd3", "cd4", "cd5", "cd7",
               "cm3", "cm4", "cm6", "cm7"]


def hits(shell, since=0):
    """Every hit the collector received since `since`: the raw body and its fields in order."""
    out = []
    for entry in shell.standin.log(since):
        if entry.get("kind") == "request" and entry.get("listener") == "analytics":
            body = entry.get("body") or ""
            out.append({"body": body, "pairs": urllib.parse.parse_qsl(body, keep_blank_values=True),
                        "fields": dict(urllib.parse.parse_qsl(body, keep_blank_values=True)),
                        "headers": entry.get("headers", {}), "status": entry.get("status"),
                        "deviations": entry.get("deviations", [])})
    return out


def event_of(hit):
    f = hit["fields"]
    return (f.get("ec"), f.get("ea"), f.get("el"))


def wait_hit(shell, event, since=0, timeout=30):
    return wait_until(lambda: next((h for h in hits(shell, since) if event_of(h) == event), None),
                      "a hit %s" % (event,), timeout)


def count_hits(shell, event, since=0):
    return sum(1 for h in hits(shell, since) if event_of(h) == event)


def expected_body(fields, **changes):
    """The raw body the client must send for these field values, in the fixed order."""
    values = dict(fields)
    values.update(changes)
    return "&".join("%s=%s" % (name, urllib.parse.quote(values[name], safe="!'()*-._~"))
                    for name in FIELD_ORDER)


def check_plain_hit(hit, cid):
    """A hit of a program not on air: the whole body as the client builds it
    (cd5 as the push hub is at the time; scenario_airtime flips it)."""
    f = hit["fields"]
    check([name for name, _ in hit["pairs"]] == FIELD_ORDER, "fields in order: %s" % hit["body"])
    check(f["cid"] == cid, "cid %r, not %r" % (f["cid"], cid))
    check(f["v"] == "1" and f["t"] == "event" and f["an"] == "Ondelo" and f["av"] == "31.5", hit["body"])
    check(f["cd3"] == "100" and f["cd4"] == "1" and f["cd2"].isdigit(), "screen facts: %s" % hit["body"])
    check(f["cd7"] == "No", "not live: %s" % hit["body"])
    check(f["cd5"] in ("Yes", "No"), "cd5: %s" % hit["body"])
    check(hit["body"] == expected_body(f), "raw body %s" % hit["body"])
    check("Authorization" not in hit["headers"], "no Authorization: %s" % hit["headers"])
    check(hit["deviations"] == [], "the collector found %s" % hit["deviations"])


def sign_in_first_time(shell, app, name):
    wait_login_window(app)
    sign_in(app)
    walk_first_run(shell, app, name)
    wait_main_window(app)
    close_hint(app)


def scenario_client_id(shell):
    # No id from the web API on the first start: "1234", and one failure hit.
    shell.standin.control("POST", "/script", {"listener": "api", "method": "GET", "path": "/uuids/new",
                                              "status": 500, "body": {"error": "no ids today"}})
    app = shell.start_app()
    wait_login_window(app)
    failed = wait_hit(shell, ("dev_err_tracking", "api_get_uuid", "failed"))
    check_plain_hit(failed, "1234")
    sign_in(app)
    attempted = wait_hit(shell, ("login_page", "login_email", "attempted"))
    check_plain_hit(attempted, "1234")
    app.ui.wait(text="Welcome to Ondelo", timeout=60)
    app.shot("client-id-first-start")
    check(count_hits(shell, ("dev_err_tracking", "api_get_uuid", "failed")) == 1, "one failure hit")
    check(settings_value(app, "ONDELO_APP_UUID") in (None, ""), "no id stored")
    app.stop()

    # The next start asks again; the id it gets goes out URI-encoded.
    client_id = "id with blanks/slash+plus&amp=é"
    shell.standin.control("POST", "/script", {"listener": "api", "method": "GET", "path": "/uuids/new",
                                              "status": 200, "raw": client_id,
                                              "content_type": "text/plain; charset=utf-8"})
    mark = shell.standin.mark()
    again = shell.start_app(app.home)
    again.ui.wait(text="Welcome to Ondelo", timeout=60)
    again.ui.click(text="Next")
    intro = wait_hit(shell, ("onboarding", "intro", "start"), mark, timeout=60)
    check_plain_hit(intro, client_id)
    check("&cid=id%20with%20blanks%2Fslash%2Bplus%26amp%3D%C3%A9&" in intro["body"], intro["body"])
    # (QSettings escapes the non-ASCII end of it in its file.)
    wait_until(lambda: (settings_value(again, "ONDELO_APP_UUID") or "").startswith(client_id[:-1]),
               "the id is stored")


def ask_to_log_out(app):
    """The account menu's "Log out", up to its confirmation dialog."""
    app.ui.click(objectName="accountOptionsDropdown")
    app.ui.click(text="Log out")
    app.ui.wait(text="Are you sure you want to log out?")


def scenario_sign_out(shell):
    app = shell.start_app()
    sign_in_first_time(shell, app, "sign-out")
    home = app.home
    app.stop()
    # A later start: the user has used the application for a while now.
    time.sleep(3)
    mark = shell.standin.mark()
    app = shell.start_app(home)
    wait_main_window(app)
    ask_to_log_out(app)
    asked = wait_hit(shell, ("logout", "logout", "think_about_it"), mark)
    uuid = settings_value(app, "ONDELO_APP_UUID")
    check_plain_hit(asked, uuid)
    check(int(asked["fields"]["cm4"]) >= 3, "seconds since first use: %s" % asked["body"])
    app.shot("sign-out-confirm")
    app.ui.click(text="Log out", window="Log out", index=1)
    done = wait_hit(shell, ("logout", "logout", "success"), mark)
    check_plain_hit(done, uuid)
    for name in ("cm3", "cm4", "cm6", "cm7"):
        check(done["fields"][name] == "0", "%s back to 0 after sign-out: %s" % (name, done["body"]))
    wait_login_window(app)


def check_air_fields(hit, live):
    """cd7 and the fields that only a live broadcast carries, after the fixed ones."""
    f = hit["fields"]
    names = [name for name, _ in hit["pairs"]]
    check(names[:len(FIELD_ORDER)] == FIELD_ORDER, "fields in order: %s" % hit["body"])
    check(f["cd7"] == ("Yes" if live else "No"), "cd7 while %s: %s" % ("live" if live else "idle", hit["body"]))
    extra = ["cm1"] if live else []
    if live and f["cd5"] == "Yes":
        extra.append("cm5")
    check(names[len(FIELD_ORDER):] == extra, "after the fixed fields %s: %s" % (extra, hit["body"]))
    if live:
        check(f["cm1"].isdigit(), "whole minutes on air: %s" % hit["body"])
    check(hit["deviations"] == [], "the collector found %s" % hit["deviations"])


def start_air_scene(shell):
    """od-window with scenes/airtime.qml for the demo user, signed in before."""
    home = shell.new_home("airtime-%d" % len(shell.apps))
    seed_signed_in(home, shell.standin.token(1), 1)
    app = shell.start_app(home, program="od-window", args=[os.path.join(HERE, "scenes", "airtime.qml")])
    wait_main_window(app)
    app.ui.wait(window="Air control")
    return app


def scenario_airtime(shell):
    """The main window put on air and off again by the test's own window
    (scenes/airtime.qml); the details panel's hits carry cd7, cm1 and cm5 as
    the broadcast state is at the time."""
    app = start_air_scene(shell)

    def details(label, mark):
        app.ui.click(objectName="broadcastDetailsArea")
        return wait_hit(shell, ("views", "broadcast_info", label), mark)

    def air(text, mark):
        app.ui.click(text=text, window="Air control")
        # Going on air hides the panel: one more hit.
        return wait_hit(shell, ("views", "broadcast_info", "hidden"), mark)

    mark = shell.standin.mark()
    check_air_fields(details("displayed", mark), live=False)
    mark = shell.standin.mark()
    check_air_fields(air("On air", mark), live=True)
    app.ui.wait(objectName="liveLightOn")
    if app.ui.find(objectName="hotspotClose"):
        close_hint(app)
    mark = shell.standin.mark()
    check_air_fields(details("displayed", mark), live=True)
    app.shot("airtime-live")
    mark = shell.standin.mark()
    check_air_fields(air("Off air", mark), live=False)
    app.ui.wait(objectName="liveLightOff")
    mark = shell.standin.mark()
    check_air_fields(details("displayed", mark), live=False)
    details("hidden", mark)

    # cd5 follows the push hub: on air with it, then without it (the hub
    # refuses and drops every connection), then with it again.
    def hub_connections():
        return len(shell.standin.control("GET", "/status")["hub_connections"])

    wait_until(lambda: hub_connections() > 0, "the hub connection")
    app.ui.click(text="On air", window="Air control")
    mark = shell.standin.mark()
    hit = details("displayed", mark)
    check(hit["fields"]["cd5"] == "Yes", "with the hub: %s" % hit["body"])
    check_air_fields(hit, live=True)
    check("cm5" in hit["fields"], "cm5 on air with the hub: %s" % hit["body"])
    # cm5: the larger of the live listener count and the crowd present.
    shell.standin.control("POST", "/crowd", {"user_id": 1, "action": "list", "members": [3, 4, 5]})
    time.sleep(2)
    mark = shell.standin.mark()
    hit = details("hidden", mark)
    check(hit["fields"].get("cm5") == "3", "cm5 counts the crowd of three: %s" % hit["body"])
    shell.standin.control("POST", "/hub/refuse", {"refuse": True})
    shell.standin.control("POST", "/hub/drop")
    time.sleep(3)
    mark = shell.standin.mark()
    hit = details("displayed", mark)
    check(hit["fields"]["cd5"] == "No", "without the hub: %s" % hit["body"])
    check_air_fields(hit, live=True)
    shell.standin.control("POST", "/hub/refuse", {"refuse": False})
    wait_until(lambda: hub_connections() > 0, "the hub connection again", timeout=60)
    time.sleep(1)
    mark = shell.standin.mark()
    hit = details("hidden", mark)
    check(hit["fields"]["cd5"] == "Yes", "with the hub again: %s" % hit["body"])
    check_air_fields(hit, live=True)


# What the collector may answer; none of it is the service's. (A connection
# closed without an answer is not here: Qt's HTTP stack itself sends the
# request once more when a kept-alive connection closes under it.)
REFUSALS = [
    ("401", {"status": 401, "body": {"error": "unauthorised"}}),
    ("500", {"status": 500, "body": {"error": "broken"}}),
]


def scenario_collector_refuses(shell):
    """A refused or dropped hit raises no session dialog and is never sent again."""
    for name, answer in REFUSALS:
        shell.standin.control("POST", "/script", dict(answer, listener="analytics", method="POST", path="/collect",
                                                      times=0))
        home = shell.new_home("refuses-" + name)
        seed_signed_in(home, shell.standin.token(1), 1)
        mark = shell.standin.mark()
        app = shell.start_app(home)
        wait_main_window(app)
        ask_to_log_out(app)
        app.ui.click(text="No, cancel")
        wait_hit(shell, ("logout", "logout", "cancelled"), mark)
        time.sleep(2)
        check(not app.ui.find(textContains="Your session has expired", includeHidden=True),
              "%s: no session dialog" % name)
        titles = [w["title"] for w in app.ui.windows() if w["visible"]]
        app.shot("collector-refuses-" + name)
        check(len(titles) == 1, "%s: only the main window shows: %s" % (name, titles))
        sent = app.log_text().count("GA event: ")
        check(len(hits(shell, mark)) == sent, "%s: %d hits for %d events" % (name, len(hits(shell, mark)), sent))
        app.stop()
        shell.standin.control("DELETE", "/script")


def fail_uuid(shell):
    shell.standin.control("POST", "/script", {"listener": "api", "method": "GET", "path": "/uuids/new",
                                              "status": 503, "body": {"error": "down"}})
    app = shell.start_app()
    wait_login_window(app)
    return app


def fail_session_check(shell):
    app = shell.start_app()
    sign_in_first_time(shell, app, "session-check")
    home = app.home
    app.stop()
    # The application information passes; the session check after it fails
    # and is offered again, the token kept. The two requests are in flight at
    # once and may arrive in either order: the information asks without the
    # token.
    shell.standin.control("POST", "/script", [
        {"listener": "api", "method": "GET", "path": "/app", "headers": {"Authorization": None}, "merge": {}},
        {"listener": "api", "method": "GET", "path": "/app", "status": 500, "body": {"error": "broken"}}])
    app = shell.start_app(home)
    app.ui.wait(text="Try again", timeout=60)
    return app


def fail_broadcast_info(shell):
    # Going on air asks for the broadcast's counts.
    shell.standin.control("POST", "/script", {"listener": "api", "method": "GET", "path": "/broadcasts/airtime",
                                              "status": 500, "body": {"error": "broken"}})
    app = start_air_scene(shell)
    app.ui.click(text="On air", window="Air control")
    return app


def fail_hub_lookup(shell):
    # The push hub's address is looked up once it is wanted; the next look-up succeeds.
    shell.standin.control("POST", "/script", {"listener": "hubinfo", "method": "GET", "path": "/sockets/info",
                                              "status": 500, "body": {"error": "broken"}})
    home = shell.new_home("hub-lookup")
    seed_signed_in(home, shell.standin.token(1), 1)
    app = shell.start_app(home)
    wait_main_window(app)
    return app


# Each failed service call the stand-in can script, and the one hit it gives.
FAILURES = [
    ("uuid", fail_uuid, ("dev_err_tracking", "api_get_uuid", "failed")),
    ("session_check", fail_session_check,
     ("dev_err_tracking", "api_retrieve_authenticated_app_endpoint", "failed")),
    ("broadcast_info", fail_broadcast_info, ("dev_err_tracking", "get_broadcast_info", "failed")),
    ("hub_lookup", fail_hub_lookup, ("dev_err_tracking", "api_get_websocketsUrl", "failed")),
]


def scenario_failures(shell):
    for name, provoke, event in FAILURES:
        mark = shell.standin.mark()
        app = provoke(shell)
        hit = wait_hit(shell, event, mark)
        check(hit["deviations"] == [], "%s: the collector found %s" % (name, hit["deviations"]))
        time.sleep(2)
        check(count_hits(shell, event, mark) == 1, "%s: one hit, not %d" % (name, count_hits(shell, event, mark)))
        app.shot("failure-" + name)
        app.stop()
        shell.standin.control("DELETE", "/script")


SCENARIOS = {
    "client_id": scenario_client_id,
    "sign_out": scenario_sign_out,
    "collector_refuses": scenario_collector_refuses,
    "failures": scenario_failures,
    "airtime": scenario_airtime,
}


if __name__ == "__main__":
    sys.exit(odshell.run_scenario(__file__, sys.argv, SCENARIOS))
