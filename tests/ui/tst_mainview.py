"""The main view of the real program under Xvfb, signed in on the service
stand-in and driven through the UI driver: layout, menus, shortcuts, the
go-live button's guards, categories, broadcast details and sharing. One
scenario per run (argument), each with screenshots in the screens folder.

    tst_mainview.py BUILD_DIR SCREENS_DIR SCENARIO
"""

import http.client
import json
import os
import ssl
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import odshell  # noqa: E402
import tst_startflow as flow  # noqa: E402

check = flow.check
wait_until = flow.wait_until

# The main view's parts, unscaled (the build runs at a scaling factor of 1).
MENU_STRIP, TOP_BAR, SHARE_STRIP = 26, 35, 35
SQUARE, MIXER_W, MIXER_H, LISTENERS = 245, 405, 290, 160
BODY_Y = MENU_STRIP + TOP_BAR + SHARE_STRIP


def item(app, **criteria):
    found = app.ui.find(**criteria)
    check(found, "no item %s" % criteria)
    return found[0]


def rect(app, name):
    return item(app, objectName=name, includeHidden=True)["rect"]


# ---------------------------------------------------------------- helpers

def api(shell, method, path, token, body=None):
    """A request to the stand-in's web API as the program sends it."""
    connection = http.client.HTTPSConnection("127.0.0.1", shell.standin.port("api"), timeout=30,
                                             context=ssl._create_unverified_context())
    headers = {"X-Ondelo-Version": "31.5", "X-Ondelo-Platform": "OSX", "User-Agent": "Ondelo App 31.5 (test)",
               "Authorization": "OAuth " + token}
    payload = None
    if body is not None:
        payload = json.dumps(body).encode()
        headers["Content-Type"] = "application/json"
    try:
        connection.request(method, path, payload, headers)
        answer = connection.getresponse()
        return answer.status, json.loads(answer.read() or b"null")
    finally:
        connection.close()


def sqlite(app, sql):
    return subprocess.run(["sqlite3", app.database(), sql], check=True, capture_output=True,
                          text=True).stdout.strip()


def go_live(shell, app, token, title="Night show"):
    """A broadcast the service knows and the library holds as live, and the
    root window's state as the go-live control leaves it once on air."""
    status, reply = api(shell, "POST", "/broadcasts", token,
                        {"broadcast": {"title": title, "category_id": 36, "protocol": "icecast", "test": "false"}})
    check(status == 200, "broadcast created: %s %s" % (status, reply))
    uid = reply["id"]
    sqlite(app, "INSERT INTO broadcasts (host, port, uid, mount, user_id, title, category_name, created_at, is_live)"
                " VALUES ('127.0.0.1', 8000, '%s', '/live/%s', '1', '%s', 'Eclectic', %d, 1);"
                % (uid, uid, title, int(time.time())))
    app.ui.set("rootWindow", "currentBroadcastUid", uid)
    app.ui.set("rootWindow", "currentBroadcastTitle", title)
    app.ui.set("rootWindow", "isBroadcasting", True)
    return uid


def go_off_air(app):
    app.ui.set("rootWindow", "isBroadcasting", False)
    app.ui.set("rootWindow", "currentBroadcastUid", "")
    app.ui.set("rootWindow", "currentBroadcastTitle", "")


def subscribed(shell, channel):
    return any(channel in c["channels"] for c in shell.standin.control("GET", "/status")["hub_connections"])


_probes = iter(range(1, 10 ** 6))


def deliver(shell, app, channel, event, data):
    """An event through the stand-in's push hub; when it reached the program,
    returns once the program has handled it (the client logs each frame
    before handling it in the same turn of the event loop)."""
    probe = "probe-%d" % next(_probes)
    delivered = shell.standin.push(channel, event, dict(data, probe=probe))
    if delivered:
        wait_until(lambda: probe in app.log_text(), "%s on %s reached the program" % (event, channel))
    return delivered


def requests(shell, method, path, since):
    return [e for e in shell.standin.log(since, "request") if e.get("method") == method and e.get("path") == path]


def body_of(entry):
    body = entry.get("body")
    return json.loads(body) if isinstance(body, str) else body


def analytics(shell, since, category=None, action=None):
    hits = [e["fields"] for e in shell.standin.log(since, "analytics")]
    return [h for h in hits if (category is None or h.get("ec") == category) and (action is None or h.get("ea") == action)]


def notifications(app, text):
    return [l for l in app.log_text().splitlines() if "showNotification: " in l and text in l]


def open_details(app):
    app.ui.click(objectName="broadcastDetailsArea")
    wait_until(lambda: rect(app, "detailsPanel")["x"] == 0, "the panel covers the square", 10)


def details_closed(app):
    wait_until(lambda: not item(app, objectName="detailsPanel", includeHidden=True)["shown"],
               "the panel slid away", 10)


def main_window(app):
    view = item(app, objectName="mainView")
    for w in app.ui.windows():
        if w["visible"] and (w["objectName"] or w["title"]) == view["window"]:
            return w
    raise AssertionError("no shown window holds the main view")


def signed_in(shell):
    app, _ = flow.scenario_sign_in(shell)
    return app


def scenario_layout(shell):
    app = signed_in(shell)
    app.ui.wait(objectName="goLiveButton")
    app.shot("main-off-air")
    view = rect(app, "mainView")
    width = SQUARE + MIXER_W + LISTENERS
    check(view["width"] == width, "view width %s" % view)
    check(view["height"] == BODY_Y + MIXER_H + rect(app, "playlistPlace")["height"], "view height %s" % view)
    window = main_window(app)
    check(window["title"] == "Ondelo", "window title %s" % window["title"])
    check(window["geometry"]["width"] == view["width"] and window["geometry"]["height"] == view["height"],
          "window %s follows the view %s" % (window["geometry"], view))
    places = {
        "liveStatusSquare": (0, BODY_Y, SQUARE, MIXER_H),
        "mixerPlace": (SQUARE, BODY_Y, MIXER_W, MIXER_H),
        "listenerColumnPlace": (SQUARE + MIXER_W, BODY_Y, LISTENERS, None),
        "playlistPlace": (0, BODY_Y + MIXER_H, SQUARE + MIXER_W, None),
        "statusBarPlace": (0, BODY_Y, SQUARE, 35),
        "reconnectionBarPlace": (0, BODY_Y, SQUARE, 35),
        "shareSection": (0, MENU_STRIP + TOP_BAR, width, SHARE_STRIP),
    }
    for name, (x, y, w, h) in places.items():
        r = rect(app, name)
        check((r["x"], r["y"], r["width"]) == (x, y, w) and (h is None or r["height"] == h),
              "%s at %s" % (name, r))
    check(rect(app, "listenerColumnPlace")["height"] == MIXER_H + rect(app, "playlistPlace")["height"],
          "the listener column runs down the whole body")
    # Off air: the clock at zero, recording on, "Start", the chat button.
    check(item(app, objectName="clockText")["text"] == "00:00:00", "clock at zero")
    item(app, text="REC")
    check(app.wait_output("OndeloBroadcaster::setRecording(true)"), "recording on at start")
    item(app, text="Start")
    item(app, objectName="chatButton")
    # The switch is held while the first-run bubble shows; then a click flips it.
    check(not item(app, objectName="recordingSwitch")["enabled"], "held under the bubble")
    flow.close_hint(app)
    app.ui.click(objectName="recordingSwitch")
    check(app.wait_output("OndeloBroadcaster::setRecording(false)"), "recording off")
    check(item(app, objectName="recordingDot")["rect"], "the dot shows")
    app.ui.click(objectName="recordingSwitch")
    wait_until(lambda: app.log_text().count("OndeloBroadcaster::setRecording(true)") == 2, "recording on again")
    # The chat counter shows at most 99.
    for count, shown in ((150, "99"), (7, "7")):
        app.ui.set("mainView", "chatUnreadCount", count)
        app.ui.wait(text=shown, type="TextStyled")
    app.ui.set("mainView", "chatUnreadCount", 0)
    app.ui.wait(objectName="chatCounter", gone=True)
    # The details panel slides in from the share strip and holds title and category.
    app.ui.click(objectName="broadcastDetailsArea")
    app.ui.wait(placeholder="Enter a broadcast title...")
    # It slides for 300 ms.
    flow.wait_until(lambda: rect(app, "detailsPanel")["x"] == 0, "the panel covers the square", 10)
    field = item(app, objectName="inputTitle")
    check(0 < field["rect"]["x"] < SQUARE and field["rect"]["y"] > BODY_Y, "the title field sits on the square")
    item(app, objectName="listCategories")
    app.ui.wait(text="Eclectic")
    app.shot("main-details-panel")


def scenario_statistics(shell):
    # A short ignore interval after a bit-rate rise, as "/app" may give it.
    shell.standin.script(listener="api", method="GET", path="/app", merge={"ignore_bandwidth_notification_interval": 3},
                         times=0)
    app, token = flow.scenario_sign_in(shell)
    statuses = app.ui.spy("rootWindow", "displayStatusMessage(QString,QString,bool)")
    stops = app.ui.spy("rootWindow", "forceStopBroadcast(QString,QString,QString)")
    user_channel = "production;user;1"
    wait_until(lambda: subscribed(shell, user_channel), "the user's channel subscribed")

    # Going live: the initial counts, raised only when larger, and the broadcast channel.
    mark = shell.standin.mark()
    status, reply = api(shell, "POST", "/broadcasts", token, {"broadcast": {"title": "x", "category_id": 36,
                                                                             "protocol": "icecast", "test": "false"}})
    shell.standin.control("POST", "/broadcast", {"uid": reply["id"], "heart_count": 4, "comment_count": 2})
    deliver(shell, app, user_channel, "action:created", {"type": "heart", "total": 0})
    check(app.ui.get("statistics", "nbHearts") == 1, "a heart off air counts")
    app.ui.set("rootWindow", "currentBroadcastUid", reply["id"])
    app.ui.set("rootWindow", "isBroadcasting", True)
    uid = reply["id"]
    channel = "production;broadcast;" + uid
    shell.standin.wait_log(lambda e: e.get("kind") == "request" and e.get("path") == "/broadcasts/" + uid)
    get = requests(shell, "GET", "/broadcasts/" + uid, mark)[0]
    check("Authorization" not in get["headers"], "a plain GET")
    wait_until(lambda: app.ui.get("statistics", "nbHearts") == 4, "hearts from the service")
    check(app.ui.get("statistics", "nbComments") == 2, "comments from the service")
    wait_until(lambda: subscribed(shell, channel), "broadcast channel subscribed")
    check(app.wait_output("Subscribed to the broadcast channel"), "its answer logged")

    # Hearts: the service's total is one behind the heart just given.
    deliver(shell, app, user_channel, "action:created", {"type": "heart", "total": 10})
    check(app.ui.get("statistics", "nbHearts") == 11, "total + 1 when larger")
    deliver(shell, app, user_channel, "action:created", {"type": "heart", "total": 5})
    check(app.ui.get("statistics", "nbHearts") == 12, "+ 1 otherwise")
    deliver(shell, app, user_channel, "action:created", {"type": "wave", "total": 50})
    check(app.ui.get("mainView", "heartCount") == 12, "other actions ignored; the view reads the hearts")

    # Listener counts while live.
    deliver(shell, app, channel, "listener_count", {"count": 7})
    check(app.ui.get("mainView", "listenerCount") == 7, "listener count")

    # Bandwidth against the encoder's 128000 bit/s: a rise opens the ignore interval.
    mark = shell.standin.mark()
    app.ui.call("rootWindow", "updateEncoderBps", 128000)
    deliver(shell, app, channel, "bandwidth:changed", {"to_bps": 60000})
    check(app.ui.get("statistics", "bandwith") == "high", "ignored within the interval")
    wait_until(lambda: not app.ui.get("statistics", "ignoreBandwidthNotifications"), "the interval ends", 20)
    for bps in (121600, 81920, 89600, 116480):   # 95, 64, 70 and 91 %
        deliver(shell, app, channel, "bandwidth:changed", {"to_bps": bps})
    deliver(shell, app, channel, "bandwidth:changed", {"from_bps": 1})
    expected = [["error", "Your bandwidth is very low", True],
                ["error", "Your bandwidth is improving but low", True],
                ["info", "Your bandwidth has now recovered", True]]
    check(app.ui.spied(statuses) == expected, "status messages %s" % app.ui.spied(statuses))
    hits = wait_until(lambda: (lambda h: h if len(h) >= 4 else None)(analytics(shell, mark, "broadcast",
                                                                                 "bandwith_changed")), "hits")
    # Hits travel on connections of their own: their order of arrival varies.
    levels = [("high", "95"), ("low", "64"), ("medium", "70"), ("high", "91")]
    check(sorted((h["el"], h.get("ev")) for h in hits) == sorted(levels), "bandwidth hits %s" % hits)
    # A lower rate ends any interval at once; a higher one starts one.
    app.ui.call("rootWindow", "updateEncoderBps", 256000)
    deliver(shell, app, channel, "bandwidth:changed", {"to_bps": 10000})
    check(app.ui.get("statistics", "bandwith") == "high" and len(app.ui.spied(statuses)) == 3, "ignored after a rise")
    app.ui.call("rootWindow", "updateEncoderBps", 64000)
    check(not app.ui.get("statistics", "ignoreBandwidthNotifications"), "a lower rate stops ignoring")

    # Comments: two, 5 s apart, give one notification with the default 10 s throttle.
    comment = {"id": 901, "user_id": 3, "name": "Ada", "image_url": "", "content": "Hello there", "timestamp": 1}
    deliver(shell, app, user_channel, "comment:created", comment)
    time.sleep(5)
    deliver(shell, app, user_channel, "comment:created", dict(comment, id=902, content="Second one"))
    check(app.wait_output("showNotification: New message:Ada: Hello there", 10), "first comment notified")
    check(not notifications(app, "Second one"), "the second within the throttle is not")
    check(app.ui.get("statistics", "nbComments") == 4, "both counted")

    # Forced stops, with and without the service's alert. The go-live control
    # answers each by stopping the engine, whose report for the broadcast
    # takes the view off air and the channel away: the view is put back on air
    # before the next one. The engine here never had the broadcast, so its own
    # report names none and is rightly ignored: the report it would send for
    # the broadcast is handed to the control instead.
    for payload in ({}, {"alert": {"title": "Stopped", "content": "Out of time", "button": "OK"}},
                    {"alert": {"title": "Stopped", "content": "No button"}}):
        app.ui.set("rootWindow", "currentBroadcastUid", uid)
        app.ui.set("rootWindow", "isBroadcasting", True)
        wait_until(lambda: subscribed(shell, channel), "broadcast channel subscribed")
        ignored = app.log_text().count("not for %s on air: ignored" % uid)
        deliver(shell, app, channel, "broadcast:stop", payload)
        wait_until(lambda: app.log_text().count("not for %s on air: ignored" % uid) > ignored,
                   "the engine stopped")
        app.ui.call("goLiveControl", "handleBroadcastStopped", uid)
        wait_until(lambda: not app.ui.get("rootWindow", "isBroadcasting"), "the forced stop takes the view off air")
    check(app.ui.spied(stops) == [["This broadcast has been stopped", "Alert", "Got it"],
                                  ["Stopped", "Out of time", "OK"], ["Stopped", "No button", "Got it"]],
          "forced stops %s" % app.ui.spied(stops))

    check(len(analytics(shell, mark, "broadcast", "bandwith_changed")) == 4, "none within the intervals")

    # Off air: the channel goes, counts reset, a late listener count changes nothing.
    app.ui.set("rootWindow", "isBroadcasting", False)
    wait_until(lambda: not subscribed(shell, channel), "unsubscribed off air")
    check(app.ui.get("statistics", "wsBroadcastChannel") == "", "channel name cleared")
    check(deliver(shell, app, channel, "listener_count", {"count": 9}) == 0, "no longer delivered")
    check(app.ui.get("mainView", "listenerCount") == 0 and app.ui.get("statistics", "nbHearts") == 0, "reset off air")
    app.shot("statistics-off-air")



def clear_field(app, name):
    app.ui.click(objectName=name)
    app.ui.key("End")
    for _ in item(app, objectName=name, includeHidden=True)["text"]:
        app.ui.key("Backspace")


def field_text(app, name):
    return item(app, objectName=name, includeHidden=True)["text"]


def choose_category(app, name):
    app.ui.click(objectName="listCategories")
    app.ui.wait(text=name, type="ItemDelegate")
    app.ui.click(text=name, type="ItemDelegate")
    app.ui.wait(type="ItemDelegate", gone=True)


def hidden_hit_after(shell, since):
    shell.standin.wait_log(lambda e: e.get("kind") == "analytics" and e["fields"].get("ea") == "broadcast_info"
                           and e["fields"].get("el") == "hidden", since=since)


def scenario_submit(shell):
    app, token = flow.scenario_sign_in(shell)
    flow.close_hint(app)

    # Off air the title and colour are kept here; nothing goes to the service.
    mark = shell.standin.mark()
    open_details(app)
    app.ui.click(objectName="inputTitle")
    app.ui.type("Quiet hour")
    app.ui.click(text="Submit")
    details_closed(app)
    check(app.ui.get("rootWindow", "currentBroadcastTitle") == "Quiet hour", "title kept off air")
    hidden_hit_after(shell, mark)
    check(not [e for e in shell.standin.log(mark, "request") if e.get("method") == "PUT"], "no PUT off air")
    item(app, text="Quiet hour")

    # Live: the title and category go to the service and into the library.
    uid = go_live(shell, app, token)
    check(field_text(app, "inputTitle") == "Night show", "the field follows the root's title")
    open_details(app)
    clear_field(app, "inputTitle")
    app.ui.type("Morning show")
    choose_category(app, "Talk")
    app.shot("submit-live-panel")
    mark = shell.standin.mark()
    app.ui.click(text="Submit")
    put = shell.standin.wait_log(lambda e: e.get("kind") == "request" and e.get("method") == "PUT")
    check(put["path"] == "/broadcasts/" + uid, "PUT path %s" % put["path"])
    check(body_of(put) == {"broadcast": {"title": "Morning show", "category_id": 21}}, "PUT body %s" % put["body"])
    check(put["headers"].get("Authorization") == "OAuth " + token and put["status"] == 200, "authorised PUT")
    wait_until(lambda: sqlite(app, "SELECT title FROM broadcasts WHERE uid='%s';" % uid) == "Morning show",
               "the library holds the title")
    check(app.wait_output("Category and title updated properly"), "success logged")
    check(app.ui.get("categoryDot", "color") == "#28b463", "the strip's dot takes the category's colour")
    details_closed(app)
    item(app, text="Morning show")

    # Escape gives back the text the field had when it took the focus.
    open_details(app)
    app.ui.click(objectName="inputTitle")
    app.ui.key("End")
    app.ui.type(" extra")
    app.ui.key("Escape")
    check(field_text(app, "inputTitle") == "Morning show", "Escape restores: %s" % field_text(app, "inputTitle"))
    check(not item(app, objectName="inputTitle", includeHidden=True)["activeFocus"], "and leaves the field")

    # An empty title goes out as the user's name on Ondelo; the root's title becomes empty.
    clear_field(app, "inputTitle")
    mark = shell.standin.mark()
    app.ui.click(text="Submit")
    put = shell.standin.wait_log(lambda e: e.get("kind") == "request" and e.get("method") == "PUT")
    check(body_of(put) == {"broadcast": {"title": "demo on Ondelo", "category_id": 21}}, "PUT body %s" % put["body"])
    wait_until(lambda: sqlite(app, "SELECT title FROM broadcasts WHERE uid='%s';" % uid) == "demo on Ondelo",
               "the library holds the user's default")
    check(app.ui.get("rootWindow", "currentBroadcastTitle") == "", "the root's title is empty")
    item(app, text="Enter a broadcast title")

    # A refused update is logged; the panel still closes.
    shell.standin.script(listener="api", method="PUT", path="/broadcasts/" + uid, status=500,
                         body={"error": "down"})
    details_closed(app)
    open_details(app)
    app.ui.click(text="Submit")
    check(app.wait_output("Error updating category and title : "), "failure logged")
    details_closed(app)
    app.shot("submit-done")


def delegate_texts(app):
    rows = app.ui.find(type="ItemDelegate")
    return [r["text"] for r in sorted(rows, key=lambda r: r["rect"]["y"])]


def category_shown(app):
    return item(app, objectName="listCategories")


def category_hits(shell, since):
    return analytics(shell, since, "broadcast_info", "category_changed")


def scenario_categories(shell):
    # The service's list as it comes (unsorted), 36 among it, nothing stored.
    app, token = flow.scenario_sign_in(shell)
    flow.close_hint(app)
    open_details(app)
    app.ui.wait(text="Eclectic")
    wait_until(lambda: flow.settings_value(app, "ONDELO_BROADCAST_CATEGORY") == "36", "36 stored")
    check(len(category_hits(shell, 0)) == 1, "the first selection announced")
    app.ui.click(objectName="listCategories")
    app.ui.wait(type="ItemDelegate", text="Talk")
    check(delegate_texts(app) == ["Sports", "Eclectic", "Jazz", "Rock", "News", "Talk"],
          "by group, then name: %s" % delegate_texts(app))
    app.shot("categories-sorted")
    app.ui.click(text="Rock", type="ItemDelegate")
    wait_until(lambda: flow.settings_value(app, "ONDELO_BROADCAST_CATEGORY") == "12", "12 stored")
    check(app.ui.call("listCategories", "getCategoryName", 21) == "Talk", "names by id")
    check(app.ui.call("listCategories", "getCurrentCategoryColor") == "#b03a2e", "the colour with its #")
    check(app.ui.get("categoryDot", "color") == "#f2555b", "the strip's dot keeps the first colour it was given")
    hits = wait_until(lambda: (lambda h: h if len(h) == 2 else None)(category_hits(shell, 0)), "two hits")
    check(all(h["el"] == ":without_broadcasting" for h in hits), "labels %s" % hits)

    # The stored category wins when the main view is made again (signing out and in).
    app.ui.click(text="Cancel")
    details_closed(app)
    app.ui.click(objectName="accountOptionsDropdown")
    app.ui.click(text="Log out")
    app.ui.click(text="Log out", window="Log out", index=1)
    flow.wait_login_window(app)
    flow.sign_in(app)
    flow.wait_main_window(app)
    open_details(app)
    app.ui.wait(text="Rock")
    app.stop()

    # Without 36 and nothing stored: the first of the sorted list.
    shell.standin.script(listener="api", method="GET", path="/categories", times=0, status=200,
                         body=[{"id": 5, "name": "Zydeco", "group": "Music", "color": "111111"},
                               {"id": 3, "name": "Ambient", "group": "Music", "color": "222222"}])
    third, _ = flow.scenario_sign_in(shell)
    flow.close_hint(third)
    open_details(third)
    third.ui.wait(text="Ambient")
    wait_until(lambda: flow.settings_value(third, "ONDELO_BROADCAST_CATEGORY") == "3", "3 stored")
    third.stop()

    # An empty answer, or one that is no list, or a failure: logged, and the panel asks for a category.
    for number, reply in enumerate(({"status": 200, "body": []}, {"status": 200, "body": {"error": "odd"}},
                                    {"status": 500, "body": {"error": "down"}})):
        shell.standin.control("DELETE", "/script")
        shell.standin.script(listener="api", method="GET", path="/categories", times=0, **reply)
        other, _ = flow.scenario_sign_in(shell)
        flow.close_hint(other)
        open_details(other)
        other.ui.wait(text="And select a category")
        check(other.wait_output("No category retrieved from the API."), "logged: %s" % reply)
        check(other.ui.call("listCategories", "getCurrentCategory") == -1, "no category")
        check(other.ui.call("listCategories", "getCurrentCategoryColor") == "transparent", "no colour")
        check(other.ui.call("listCategories", "getCategoryName", 36) == "Eclectic", "an unknown id reads Eclectic")
        other.shot("categories-none-%d" % number)
        other.stop()


def menu_entries(app, text, **criteria):
    """Shown entries of open menus with that text (not the bar's titles, nor the same text elsewhere)."""
    return [e for e in app.ui.find(text=text, **criteria)
            if "MenuItem" in e["type"] or "Entry" in e["type"]]


def click_entry(app, text):
    wait_until(lambda: menu_entries(app, text), "menu entry " + text, 20)
    index = [e for e in app.ui.find(text=text)].index(menu_entries(app, text)[0])
    app.ui.click(text=text, index=index)


MENUS = {
    "Window": ["Broadcast", "Chat", "Recordings", "Playlist", "Preferences"],
    "Monitoring": ["Select output device:", "No Monitoring", "Reload devices..."],
    "Recordings": ["Go to recordings"],
    "Tools": ["Reveal debug logs..."],
    "Help": ["Getting started", "Troubleshooting"],
}


def scenario_menus(shell):
    env, opened = shell.opener_stub()
    app = shell.start_app(extra_env=env)
    app, token = flow.scenario_sign_in(shell, app)
    flow.close_hint(app)
    main = main_window(app)["title"]
    for menu, entries in MENUS.items():
        app.ui.click(text=menu, type="MenuBarItem")
        for entry in entries:
            wait_until(lambda: menu_entries(app, entry), "%s in %s" % (entry, menu), 20)
        app.shot("menu-" + menu.lower())
        app.ui.click(text=menu, type="MenuBarItem")
        wait_until(lambda: not menu_entries(app, entries[-1]), "menu closed", 20)

    # A help entry: its analytics and the page in the browser.
    mark = shell.standin.mark()
    app.ui.click(text="Help", type="MenuBarItem")
    click_entry(app, "Troubleshooting")
    wait_until(lambda: os.path.exists(opened) and "help/troubleshooting" in open(opened).read(), "help page opened")
    wait_until(lambda: analytics(shell, mark, "help_menu", "open"), "help analytics")
    check(analytics(shell, mark, "help_menu", "open")[0]["el"] == "Troubleshooting", "label is the entry's text")

    # Shortcuts, from the main window and from the others.
    playlist = app.ui.spy("rootWindow", "showPlaylist()")
    app.ui.key("3", window=main, modifiers=["Control"])
    app.ui.wait(window="Ondelo Recordings")
    app.ui.key(",", window="Ondelo Recordings", modifiers=["Control"])
    app.ui.wait(window="Preferences")
    app.shot("shortcut-preferences")
    app.ui.key(",", window="Preferences", modifiers=["Control"])
    app.ui.wait(window="Preferences", gone=True)
    app.ui.key("2", window="Ondelo Recordings", modifiers=["Control"])
    app.ui.wait(window="chatWindow")
    app.ui.key("4", window="chatWindow", modifiers=["Control"])
    wait_until(lambda: len(app.ui.spied(playlist)) == 1, "Ctrl+4 shows the playlist")
    app.ui.key("1", window="chatWindow", modifiers=["Control"])
    wait_until(lambda: app.ui.request("windows").get("focusWindow") == main, "Ctrl+1 raises the main window")
    # The Window menu's entries do the same.
    app.ui.click(text="Window", type="MenuBarItem")
    click_entry(app, "Playlist")
    wait_until(lambda: len(app.ui.spied(playlist)) == 2, "the Playlist entry")

    # In-app support's entry points show only for a user who has it (the demo user has).
    app.ui.wait(objectName="helpButton")
    app.ui.click(text="Help", type="MenuBarItem")
    wait_until(lambda: menu_entries(app, "Ondelo Help - Ask us anything"), "the support entry")
    app.shot("menu-help-support")
    app.ui.click(text="Help", type="MenuBarItem")
    status, me = api(shell, "GET", "/users/me", token)
    me["in_app_support_enabled"] = False
    shell.standin.script(listener="api", method="GET", path="/app", merge={"me": me}, times=0)
    app.ui.key(",", window=main, modifiers=["Control"])
    app.ui.wait(objectName="helpButton", gone=True)
    app.ui.key(",", window="Preferences", modifiers=["Control"])
    app.ui.click(text="Help", type="MenuBarItem")
    wait_until(lambda: menu_entries(app, "Getting started"), "help menu")
    check(not menu_entries(app, "Ondelo Help - Ask us anything"), "no support entry")


def scenario_guards(shell):
    # The live-page link opens the browser: a stub's here.
    env, _ = shell.opener_stub()
    app, _ = flow.scenario_sign_in(shell, shell.start_app(extra_env=env))
    clicks = app.ui.spy("rootWindow", "buttonBroadcastClicked()")
    # Whatever control goes live on the click gets a refusal it drops silently.
    shell.standin.script(listener="api", method="POST", path="/broadcasts", status=200, body={"success": False},
                         times=0)
    # The first-run bubble points at the go-live button and leaves it working.
    app.ui.wait(objectName="hotspotClose")
    app.ui.wait(text="Broadcast", type="TextStyledAvenirHeavy")
    app.shot("guard-broadcast-bubble")
    check(item(app, objectName="goLiveButton")["enabled"], "enabled with the broadcast bubble")
    app.ui.click(objectName="goLiveButton")
    wait_until(lambda: len(app.ui.spied(clicks)) == 1, "the click reaches the go-live control")
    check(not item(app, objectName="chatButton")["enabled"], "the view is disabled under a bubble")

    # The details panel over the square holds it.
    open_details(app)
    check(not item(app, objectName="goLiveButton", includeHidden=True)["enabled"], "held by the panel")
    app.ui.click(text="Cancel")
    details_closed(app)
    check(item(app, objectName="goLiveButton")["enabled"], "free again")

    # The panel slides away whenever the broadcast state changes.
    open_details(app)
    app.ui.set("rootWindow", "isBroadcasting", True)
    details_closed(app)
    app.ui.set("rootWindow", "isBroadcasting", False)
    check(app.ui.get("livepageHotspot", "state") == "active", "the live-page bubble showed")
    app.ui.click(objectName="livepageLink")
    wait_until(lambda: app.ui.get("livepageHotspot", "state") == "inactive", "closed by the link")
    app.ui.call("mainView", "enableHotspots")

    # Going live shows the live-page bubble once; it holds the button until
    # the live-page link is clicked.
    app.ui.set("rootWindow", "isBroadcasting", True)
    app.ui.wait(text="Visit your livepage")
    check(app.ui.get("broadcastHotspot", "state") == "inactive", "the broadcast bubble closed on going live")
    app.shot("guard-livepage-bubble")
    check(not item(app, objectName="goLiveButton")["enabled"], "held by the live-page bubble")
    app.ui.click(objectName="goLiveButton")
    check(len(app.ui.spied(clicks)) == 1, "nothing happens")
    app.ui.click(objectName="livepageLink")
    wait_until(lambda: app.ui.get("livepageHotspot", "state") == "inactive", "the link closes the bubble")
    wait_until(lambda: item(app, objectName="goLiveButton")["enabled"], "free again")
    item(app, text="Stop")
    # Only once: off air and live again show no bubble.
    app.ui.set("rootWindow", "isBroadcasting", False)
    app.ui.set("rootWindow", "isBroadcasting", True)
    check(app.ui.get("livepageHotspot", "state") == "inactive", "shown once")


def clipboard(shell):
    """The X clipboard's text, as another program on the display reads it."""
    env = dict(os.environ, DISPLAY=shell.display, QT_QPA_PLATFORM="xcb")
    env.pop("QT_QUICK_BACKEND", None)
    return subprocess.run([os.path.join(shell.build_dir, "bin", "tst_desktopservices"), "--print-clipboard"],
                          env=env, capture_output=True, text=True, timeout=60).stdout


def share_windows(app, width, height):
    return [w for w in app.ui.windows() if w["visible"] and w["geometry"]["width"] == width
            and w["geometry"]["height"] == height]


def scenario_sharing(shell):
    env, opened = shell.opener_stub()
    app = shell.start_app(extra_env=env)
    app, token = flow.scenario_sign_in(shell, app)
    flow.close_hint(app)

    def opened_urls():
        return open(opened).read().split() if os.path.exists(opened) else []

    # The link shows the profile address without its scheme and opens it with its campaign.
    item(app, objectName="livepageLink", text="127.0.0.1:47816/demo")
    app.ui.click(objectName="livepageLink")
    campaign = "?utm_source=desktop_app&utm_medium=%s&utm_campaign=31.5&utm_content=livepage_link"
    wait_until(lambda: "http://127.0.0.1:47816/demo" + campaign % "share_section" in opened_urls(), "link opened")

    # More: copy and open.
    app.ui.click(objectName="moreButton")
    wait_until(lambda: menu_entries(app, "Share:"), "the More menu")
    check(not menu_entries(app, "Share:")[0]["enabled"], "a title")
    app.shot("share-more-menu")
    click_entry(app, "Copy livepage link")
    check(app.wait_output("copyToClipboard http://127.0.0.1:47816/demo"), "the profile address copied")
    check(clipboard(shell) == "http://127.0.0.1:47816/demo", "on the clipboard: %r" % clipboard(shell))
    app.ui.click(objectName="moreButton")
    click_entry(app, "Open livepage link")
    wait_until(lambda: "http://127.0.0.1:47816/demo" + campaign % "share_section_options" in opened_urls(),
               "opened from the menu")

    # A slug that needs encoding, as the service may send it.
    status, me = api(shell, "GET", "/users/me", token)
    check(status == 200, "user object")
    me["slug"] = "dj ada&co"
    shell.standin.script(listener="api", method="GET", path="/app", merge={"me": me}, times=0)
    app.ui.key(",", window=main_window(app)["title"], modifiers=["Control"])
    wait_until(lambda: app.ui.get("rootWindow", "currentUser.slug") == "dj ada&co", "the user reloaded")
    app.ui.key(",", window="Preferences", modifiers=["Control"])

    for network, size, end, event in (("facebook", (550, 400), "/dialog/close_window?post_id=77", "shared_in_app"),
                                      ("twitter", (550, 450), "/intent/tweet/complete", "tweeted_in_app")):
        mark = shell.standin.mark()
        app.ui.click(objectName=network + "ShareButton")
        share = shell.standin.wait_log(lambda e: e.get("kind") == "request" and e.get("path") == "/share/redirect")
        check("service=%s&user_id=dj%%20ada%%26co" % network in json.dumps(share), "share URL %s" % share)
        wait_until(lambda: share_windows(app, *size), "%s window %dx%d" % ((network,) + size))
        wait_until(lambda: analytics(shell, mark, "share", network), "opened hit")
        check(analytics(shell, mark, "share", network)[0]["el"] == "opened_in_app", "opened_in_app")
        app.shot("share-" + network)
        # The page reaching the network's end address ends the share.
        view = network + "WebView"
        app.ui.set("rootWindow", view + ".url", shell.standin.url("social") + end)
        wait_until(lambda: not share_windows(app, *size), "the window hides at the end address")
        wait_until(lambda: [h for h in analytics(shell, mark, "share", network) if h["el"] == event], event)
        # Its window's close button hides it too, and no handler stays behind.
        app.ui.click(objectName=network + "ShareButton")
        wait_until(lambda: share_windows(app, *size), "shown again")
        # Named after its view: the window's title is the page's.
        app.ui.close(share_windows(app, *size)[0]["objectName"])
        wait_until(lambda: not share_windows(app, *size), "closing hides it")
        app.ui.set("rootWindow", view + ".url", shell.standin.url("social") + end)
        check(len([h for h in analytics(shell, mark, "share", network) if h["el"] == event]) == 1,
              "a finished share reports nothing more")

    # A Facebook end without a post: no "shared" hit.
    mark = shell.standin.mark()
    app.ui.click(objectName="facebookShareButton")
    wait_until(lambda: share_windows(app, 550, 400), "facebook again")
    app.ui.set("rootWindow", "facebookWebView.url", shell.standin.url("social") + "/dialog/close_window")
    wait_until(lambda: not share_windows(app, 550, 400), "cancelled share hides")
    wait_until(lambda: analytics(shell, mark, "share", "facebook"), "opened hit")
    check([h["el"] for h in analytics(shell, mark, "share", "facebook")] == ["opened_in_app"], "no shared hit")



def open_device_menu(app, device, last_entry):
    """Opens a device's sub-menu of the open Monitoring menu by pointing at
    its entry, as a user does. A click on the entry opens it at once, but the
    pointer's arrival has already scheduled an opening of its own (the menu's
    hover delay): an Escape pressed before that fires is undone by it, which
    a loaded machine makes likely. Opened by the pointer alone, the sub-menu
    showing means nothing is pending."""
    app.ui.hover(text=device)
    app.ui.wait(text=last_entry)


def close_device_menu(app, last_entry):
    app.ui.key("Escape")
    app.ui.wait(text=last_entry, gone=True)


def scenario_monitoring(shell):
    # Outputs of 4, 1 and 20 channels and the loop-back device beside a microphone.
    env = shell.audio_devices([("Mic", 2, [440, 660], -6), ("Four Out", 4, [], 0), ("Mono Out", 1, [], 0),
                               ("Twenty Out", 20, [], 0), ("Mix (Ondelo LoopbackDriver)", 2, [], 0)],
                              "Mic", "Four Out")
    app, _ = flow.scenario_sign_in(shell, shell.start_app(extra_env=env))
    flow.close_hint(app)
    app.ui.click(text="Monitoring", type="MenuBarItem")
    # The devices come from the engine's reload that the new mixer asks for.
    app.ui.wait(text="Twenty Out")
    entries = app.ui.list()
    check(entries[:4] == ["1 - Mic", "2 - Any Input", "3 - Playlist", "Select output device:"], "head %s" % entries)
    check(entries[-2:] == ["No Monitoring", "Reload devices..."], "tail %s" % entries)
    devices = entries[4:-2]
    check([d for d in devices if d != "default"] == ["Four Out", "Mono Out", "Twenty Out"],
          "every output but the loop-back, in order: %s" % devices)
    app.shot("monitoring-menu")
    for device, expected in (("Four Out", ["Channels 1 and 2", "Channels 3 and 4"]),
                             ("Mono Out", ["Channel 1"]),
                             ("Twenty Out", ["Channels %d and %d" % (n, n + 1) for n in range(1, 16, 2)])):
        open_device_menu(app, device, expected[-1])
        check(app.ui.list() == expected, "%s: %s" % (device, app.ui.list()))
        app.shot("monitoring-" + device.replace(" ", "-").lower())
        close_device_menu(app, expected[-1])
    app.ui.key("Escape")
    app.ui.wait(text="Select output device:", gone=True)

    # Choosing a pair monitors on it; the menu checks it, and the strips' entries come alive.
    # (The click on the pair closes every menu, an opening still pending included.)
    app.ui.click(text="Monitoring", type="MenuBarItem")
    app.ui.click(text="Four Out")
    app.ui.click(text="Channels 3 and 4")
    wait_until(lambda: app.ui.get("mixer", "isMonitoring"), "monitoring on")
    app.ui.wait(text="Select output device:", gone=True)
    app.ui.click(text="Monitoring", type="MenuBarItem")
    open_device_menu(app, "Four Out", "Channels 3 and 4")
    checked = {d["text"]: d["checked"] for d in app.ui.request("list", {})["details"]}
    check(checked == {"Channels 1 and 2": False, "Channels 3 and 4": True}, "checks %s" % checked)
    app.shot("monitoring-chosen")
    close_device_menu(app, "Channels 3 and 4")
    top = {d["text"]: d for d in app.ui.request("list", {})["details"]}
    check(top["1 - Mic"]["enabled"] and not top["No Monitoring"]["checked"], "entries while monitoring %s" % top)

    # 'No Monitoring' turns it off and unchecks every pair.
    app.ui.click(text="No Monitoring")
    wait_until(lambda: not app.ui.get("mixer", "isMonitoring"), "monitoring off")
    app.ui.wait(text="Select output device:", gone=True)
    app.ui.click(text="Monitoring", type="MenuBarItem")
    open_device_menu(app, "Four Out", "Channels 3 and 4")
    check(not any(d["checked"] for d in app.ui.request("list", {})["details"]), "no pair checked")
    close_device_menu(app, "Channels 3 and 4")
    top = {d["text"]: d for d in app.ui.request("list", {})["details"]}
    check(top["No Monitoring"]["checked"] and not top["1 - Mic"]["enabled"], "entries off air %s" % top)


def markup(shell, number, words):
    """Markup as a file, the service or a user may write it: a picture to fetch
    from the stand-in's web listener (its number names it) and tags."""
    return ('<img src="http://127.0.0.1:%d/images/%d.png"><b>%s</b> &amp; <i>co</i>'
            % (shell.standin.port("web"), number, words))


def scenario_supplied_text(shell):
    """What a track's tags, the service or a listener wrote shows as it stands,
    in the playlist rows, the sign-in error, the Help menu, the category list,
    the crowd and its menu: no picture in it is fetched."""
    title, artist, error, help_entry, category, listener = (
        markup(shell, 71, "Title"), markup(shell, 72, "Artist"), markup(shell, 73, "Refused"),
        markup(shell, 74, "Help"), markup(shell, 75, "Talk"), markup(shell, 76, "Eve"))
    home = shell.new_home("supplied")
    track = os.path.join(shell.root, "tagged.mp3")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                    "-t", "3", "-ac", "2", "-metadata", "title=" + title, "-metadata", "artist=" + artist, track],
                   check=True)
    data = os.path.join(home, "data", "ondelo", "Ondelo")
    os.makedirs(data)
    with open(os.path.join(data, "playlist_ondelo_user_1.m3u"), "w", encoding="utf-8") as f:
        f.write("#EXTM3U\n" + track + "\n")
    config = os.path.join(home, "config", "ondelo")
    os.makedirs(config)
    with open(os.path.join(config, "Ondelo.conf"), "w") as f:
        f.write("[General]\nONDELO_BROADCAST_CATEGORY=7\n")
    shell.standin.control("POST", "/script", [
        {"listener": "login", "method": "POST", "path": "/oauth/exchange", "status": 400,
         "body": {"error": error, "code": "invalid_credentials"}},
        {"listener": "api", "method": "GET", "path": "/app", "times": 0,
         "merge": {"help_menu_items": [[help_entry, "https://example.org/help"]]}},
        {"listener": "api", "method": "GET", "path": "/categories", "times": 0, "status": 200,
         "body": [{"id": 36, "name": "Eclectic", "group": "A", "color": "808080"},
                  {"id": 7, "name": category, "group": "B", "color": "00aa00"}]}])
    mark = shell.standin.mark()

    app = shell.start_app(home)
    flow.wait_login_window(app)
    flow.sign_in(app)
    app.ui.wait(text=error)
    app.shot("supplied-sign-in-error")
    app.ui.key("Return")
    flow.walk_first_run(shell, app, "supplied")
    flow.wait_main_window(app)
    flow.close_hint(app)
    app.ui.wait(text=title)
    app.ui.wait(text=artist)
    app.ui.wait(text=category, includeHidden=True)
    app.shot("supplied-playlist")
    app.ui.click(text="Help", type="MenuBarItem")
    wait_until(lambda: menu_entries(app, help_entry), "the service's help entry", 20)
    app.shot("supplied-help-menu")
    app.ui.click(text="Help", type="MenuBarItem")
    shell.standin.control("POST", "/crowd", {"user_id": 1, "action": "list", "members": [
        {"id": "m-eve", "user": {"id": 9, "username": listener, "url": "http://127.0.0.1:47816/eve",
                                 "profile_image_url": ""}}]})
    app.ui.wait(text=listener)
    app.ui.click(text=listener, button="right")
    wait_until(lambda: menu_entries(app, "Block " + listener), "the listener's menu", 20)
    app.shot("supplied-crowd-menu")
    app.ui.key("Escape")

    time.sleep(3)
    fetched = sorted({e["path"] for e in shell.standin.log(mark, "request") if e.get("path", "").startswith("/images/7")})
    check(not fetched, "pictures named in supplied text were fetched: %s" % fetched)


SCENARIOS = {
    "layout": scenario_layout,
    "statistics": scenario_statistics,
    "submit": scenario_submit,
    "categories": scenario_categories,
    "menus": scenario_menus,
    "guards": scenario_guards,
    "sharing": scenario_sharing,
    "monitoring": scenario_monitoring,
    "supplied_text": scenario_supplied_text,
}



if __name__ == "__main__":
    sys.exit(odshell.run_scenario(__file__, sys.argv, SCENARIOS))
