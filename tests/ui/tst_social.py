"""The push hub, chat, crowd and events of the real program under Xvfb beside
the service stand-in, driven through the UI driver. One scenario per run
(argument), with screenshots in the screens folder.

    tst_social.py BUILD_DIR SCREENS_DIR SCENARIO
"""

import contextlib
import datetime
import json
import os
import re
import subprocess
import sys
import threading
import time
import zoneinfo

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import odshell  # noqa: E402
import odstandin  # noqa: E402
from tst_startflow import (check, wait_until, wait_login_window, sign_in, sign_out, walk_first_run,  # noqa: E402
                           wait_main_window, close_hint)

USER_CHANNEL = "production;user;1"
PRESENCE_CHANNEL = "presence-production;crowd;1"


def hub_entries(standin, since=0):
    return [e for e in standin.log(since, "hub")]


def frames_in(standin, socket_id, since=0):
    return [json.loads(e["frame"]) for e in hub_entries(standin, since)
            if e.get("direction") == "in" and e.get("socket_id") == socket_id and "frame" in e
            and "hubHeartbeat" not in e["frame"]]


def opens(standin, since=0):
    return [e for e in hub_entries(standin, since) if e.get("direction") == "open"]


def open_sockets(standin):
    """Socket ids of the hub connections open now, oldest first."""
    closed = {e["socket_id"] for e in hub_entries(standin) if e.get("direction") == "closed"}
    return [e["socket_id"] for e in opens(standin) if e["socket_id"] not in closed]


def wait_user_connection(standin, since):
    """The connection opened after `since` that said hubConnect with user 1 and
    subscribed both user channels; its frames."""
    def ready():
        for entry in reversed(opens(standin, since)):
            frames = frames_in(standin, entry["socket_id"])
            kinds = [(f.get("type"), f.get("channel")) for f in frames]
            if (frames and frames[0].get("type") == "hubConnect"
                    and ("hubSubscribe", PRESENCE_CHANNEL) in kinds and ("hubSubscribe", USER_CHANNEL) in kinds
                    and entry["socket_id"] in open_sockets(standin)):
                return entry["socket_id"], frames
        return None
    return wait_until(ready, "a connection with the user's channels", timeout=60)


def sign_in_to_main(shell, app=None, name="hub"):
    app = app or shell.start_app()
    wait_login_window(app)
    sign_in(app)
    walk_first_run(shell, app, name)
    wait_main_window(app)
    return app


def log_count(app, text):
    return app.log_text().count(text)


def scenario_hub_sign_in(shell):
    app = shell.start_app()
    wait_login_window(app)
    # Signed out, the interface is ready at once: the socket opens without a user.
    first = wait_until(lambda: opens(shell.standin), "a connection while signed out", timeout=60)[0]["socket_id"]
    hello = wait_until(lambda: frames_in(shell.standin, first), "hubConnect while signed out")[0]
    check(hello == {"type": "hubConnect", "data": None, "_seq": 0}, "signed-out hubConnect: %s" % hello)
    mark = shell.standin.mark()
    sign_in(app)
    walk_first_run(shell, app, "hub")
    wait_main_window(app)
    socket_id, frames = wait_user_connection(shell.standin, mark)
    check(frames[0]["data"] == {"id": 1, "user": {"id": 1}}, "hubConnect with the user: %s" % frames[0])
    check(list(frames[0].keys()) == ["type", "data", "_seq"], "key order %s" % list(frames[0].keys()))
    seqs = [f["_seq"] for f in frames]
    check(seqs == sorted(seqs) and seqs[0] > 0, "sequence numbers go on growing: %s" % seqs)
    check(app.wait_output("[WS] 'hubSubscribe' to '%s' succeeded" % USER_CHANNEL), "user channel answer")
    app.shot("hub-signed-in")

    # A bad frame and a member with id 0: skipped and logged, the connection stays.
    shell.standin.control("POST", "/hub/push", {"raw": "{not json", "channel": USER_CHANNEL})
    shell.standin.control("POST", "/crowd", {"user_id": 1, "action": "add", "members": [
        {"id": "z", "user": {"id": 0, "username": "zero", "url": "http://127.0.0.1/zero", "profile_image_url": "x"}}]})
    check(app.wait_output("Unexpected data so can't add to crowd: "), "member with id 0 logged")
    check(app.wait_output("[WS]: Received message: {not json"), "the bad frame arrived")
    time.sleep(1)
    check(open_sockets(shell.standin)[-1] == socket_id, "still on the same connection")
    check(log_count(app, "[WS]: This closing was not expected") == 0, "no reconnection")

    # Sign out, then in again: connected with the user again.
    close_hint(app)
    sign_out(app)
    mark = shell.standin.mark()
    sign_in(app)
    wait_main_window(app)
    again, frames = wait_user_connection(shell.standin, mark)
    check(frames[0]["data"] == {"id": 1, "user": {"id": 1}}, "hubConnect with the user again: %s" % frames[0])
    check(frames[0]["_seq"] > seqs[-1], "sequence numbers never reset")
    unsubscribed = [f for f in frames_in(shell.standin, socket_id) if f.get("type") == "hubUnsubscribe"]
    check({f["channel"] for f in unsubscribed} == {PRESENCE_CHANNEL, USER_CHANNEL}, "unsubscribed at sign-out")
    app.shot("hub-signed-in-again")


def scenario_hub_reconnect(shell):
    app = sign_in_to_main(shell)
    mark = shell.standin.mark()
    socket_id, frames = wait_user_connection(shell.standin, 0)
    last_seq = max(f["_seq"] for f in frames)
    # A second hub on another port, which the look-up will hand out.
    other = odstandin.Standin(os.path.join(shell.build_dir, "bin"), icecast=False)
    other.start()
    try:
        base = "//127.0.0.1:%d" % other.port("hub")
        shell.standin.control("POST", "/script", [
            {"listener": "hubinfo", "method": "GET", "path": "/sockets/info", "status": 500,
             "body": {"error": "busy"}, "times": 2},
            {"listener": "hubinfo", "method": "GET", "path": "/sockets/info", "status": 200,
             "body": {"base_url": base}}])
        shell.standin.control("POST", "/hub/refuse", {"refuse": True})
        shell.standin.control("POST", "/hub/drop")
        check(app.wait_output("[WS] 10th retry, asking for a new Hub URL", timeout=120), "the tenth retry")
        waits = re.findall(r"\[WS\] Timer reconnect triggered after (\d+) seconds", app.log_text())
        check(waits == ["1", "1", "1", "5", "5", "5", "10", "10", "10", "10"], "waits %s" % waits)
        check(app.wait_output("[WS] Hub URL now changed to: ws:%s/v2/websocket/" % base, timeout=30), "new address")
        check(log_count(app, "[WS] Error getting the websockets URL:") == 2, "two failed look-ups")
        check(log_count(app, "[WS] Timer to get Hub URL  triggered") == 2, "two retries of the look-up")
        new_socket, new_frames = wait_user_connection(other, 0)
        check(new_frames[0]["_seq"] > last_seq, "sequence numbers keep growing: %s" % new_frames[0])
        check(new_frames[0]["data"] == {"id": 1, "user": {"id": 1}}, "hubConnect with the user")
        looked_up = [e for e in shell.standin.log(mark, "request") if e.get("path") == "/sockets/info"]
        check(len(looked_up) == 3, "three look-ups: %d" % len(looked_up))
        # Each failed look-up is one analytics hit.
        hits = wait_until(lambda: [e for e in shell.standin.log(mark, "analytics")
                                   if e["fields"].get("ea") == "api_get_websocketsUrl"], "analytics hits")
        time.sleep(1)
        hits = [e["fields"] for e in shell.standin.log(mark, "analytics") if e["fields"].get("ea") == "api_get_websocketsUrl"]
        check(len(hits) == 2 and all(h.get("ec") == "dev_err_tracking" and h.get("el") == "failed" for h in hits),
              "two hits: %s" % hits)
        app.shot("hub-reconnected")
    finally:
        other.cleanup()


def current_socket(standin):
    sockets = open_sockets(standin)
    check(sockets, "a hub connection is open")
    return sockets[-1]


def comment(number, content=None):
    return {"id": 500000 + number, "user_id": 3, "name": "Ada", "image_url": "",
            "url": "http://127.0.0.1:47816/ada", "content": content or "pushed comment %d" % number,
            "timestamp": time.time() - 30}


def open_chat(app):
    """With the chat button of the main view, once no hint bubble holds it."""
    close_hint(app)
    app.ui.click(objectName="chatButton")
    return app.ui.wait(text="Post", window="Ondelo Chat", timeout=30)


def scenario_chat(shell):
    app = sign_in_to_main(shell, name="chat")
    wait_user_connection(shell.standin, 0)
    # The chat window is hidden: every listener's comment is unread.
    shell.standin.control("POST", "/comments", {"user_id": 1, "author_id": 3, "content": "first listener comment"})
    check(app.wait_output("Set Mac badge text: 1\n"), "badge 1")
    for number in range(1, 150):
        shell.standin.push(USER_CHANNEL, "comment:created", comment(number))
    check(app.wait_output("Set Mac badge text: 99+"), "badge 99+ after 150")
    check(log_count(app, "Set Mac badge text: 99\n") == 1, "99 once, then 99+")

    open_chat(app)
    app.ui.wait(textContains="first listener comment", window="Ondelo Chat", timeout=30)
    check(app.wait_output("Set Mac badge text: \n"), "badge cleared once the chat is seen")
    app.shot("chat-open")

    # Markup is text: the picture is never fetched; a comment sent twice is listed once.
    mark = shell.standin.mark()
    picture = '<img src="http://127.0.0.1:47816/images/9.png"> look'
    shell.standin.push(USER_CHANNEL, "comment:created", comment(900, picture))
    shell.standin.push(USER_CHANNEL, "comment:created", comment(900, picture))
    app.ui.wait(textContains="look", window="Ondelo Chat")
    time.sleep(2)
    check(len(app.ui.find(textContains="look", window="Ondelo Chat")) == 1, "listed once")
    fetched = [e for e in shell.standin.log(mark, "request") if e.get("path") == "/images/9.png"]
    check(not fetched, "the picture was fetched: %s" % fetched)
    app.shot("chat-markup")

    # Posting: the current connection's socket id goes with it; the row takes the server's id.
    mark = shell.standin.mark()
    app.ui.click(objectName="chatInput", window="Ondelo Chat")
    app.ui.type("Hello from the desk", window="Ondelo Chat")
    app.ui.key("Return", window="Ondelo Chat")
    post = shell.standin.wait_log(lambda e: e.get("kind") == "request" and e.get("method") == "POST"
                                  and e.get("path") == "/users/1/comments")
    body = post["body"] if isinstance(post["body"], dict) else json.loads(post["body"])
    check(body == {"comment": {"content": "Hello from the desk"}, "socket_id": current_socket(shell.standin)},
          "posted %s" % body)
    reply = post["reply"] if isinstance(post["reply"], dict) else json.loads(post["reply"])
    check(app.wait_output("Comment post success. We got : %s" % json.dumps(reply, separators=(",", ":"))),
          "the server id came back")
    app.ui.wait(textContains="Hello from the desk", window="Ondelo Chat")
    app.shot("chat-posted")

    # Blocking the author of a comment from its drawer; the chat reloads and the
    # drawer then offers the way back.
    mark = shell.standin.mark()
    loads = log_count(app, "Chat request url: ")
    open_chat_drawer(app, 1)
    app.ui.click(text="Block user", window="Ondelo Chat")
    app.ui.wait(text="This will disable chat for Ada")
    app.ui.click(text="Block user", window="Block user?")
    shell.standin.wait_log(lambda e: e.get("kind") == "request" and e.get("method") == "POST"
                           and e.get("path") == "/users/3/block")
    wait_until(lambda: log_count(app, "Chat request url: ") > loads, "the chat reloads")
    app.ui.wait(textContains="first listener comment", window="Ondelo Chat")
    open_chat_drawer(app, 1)
    app.ui.wait(text="Unblock user", window="Ondelo Chat")
    app.shot("chat-blocked")
    app.ui.click(text="Unblock user", window="Ondelo Chat")
    app.ui.click(text="Unblock user", window="Unblock user?")
    shell.standin.wait_log(lambda e: e.get("kind") == "request" and e.get("method") == "DELETE"
                           and e.get("path") == "/users/3/block", since=mark)


def scenario_chat_long(shell):
    """A listener's comment of 300,000 characters without a break, with the
    chat open: the window goes on answering (a short comment pushed after it
    shows at once; laying the long one out whole took 17 s and more), its row shows
    the start cut off with "…", and the log and the notification carry a
    cut copy."""
    app = sign_in_to_main(shell, name="chat-long")
    wait_user_connection(shell.standin, 0)
    open_chat(app)
    check(app.wait_output("Chat request url: "), "the chat loads")
    app.ui.wait(objectName="chatLoading", window="Ondelo Chat", gone=True, timeout=30)
    long_run = "x" * 300000
    started = time.monotonic()
    shell.standin.push(USER_CHANNEL, "comment:created", comment(1, long_run))
    shell.standin.push(USER_CHANNEL, "comment:created", comment(2, "still answering"))
    app.ui.wait(text="still answering", window="Ondelo Chat", timeout=10)
    waited = time.monotonic() - started
    check(waited < 5, "the short comment showed after %.1f s" % waited)
    rows = [r["text"] for r in app.ui.find(objectName="chatContent", window="Ondelo Chat") if r["text"].startswith("x")]
    check(rows == ["x" * 3000 + "\u2026"], "the long comment's row: %s" % [(len(r), r[-3:]) for r in rows])
    app.shot("chat-long")
    check(app.wait_output("showNotification: New message:Ada: xxx"), "the notification")
    log = app.log_text()
    check("x" * 4001 not in log, "the comment was logged whole")
    notified = [line for line in log.splitlines() if "showNotification: New message:Ada: " in line]
    check(notified and all(len(line) < 400 and line.endswith("\u2026") for line in notified),
          "the notification carries a cut copy: %s" % [len(line) for line in notified])


def open_chat_drawer(app, index):
    """Opens the drawer of the index-th comment and waits until it has slid in
    all the way to the row's end (8 px right of the row's menu button): an
    entry clicked while the drawer moves is missed."""
    app.ui.click(objectName="chatMore", window="Ondelo Chat", index=index)

    def slid_in():
        drawers = app.ui.find(objectName="chatDrawer", window="Ondelo Chat")
        more = app.ui.find(objectName="chatMore", window="Ondelo Chat")[index]["rect"]
        if not drawers:
            return False
        drawer = drawers[0]["rect"]
        return abs(drawer["x"] + drawer["width"] - (more["x"] + more["width"] + 8)) < 0.5
    wait_until(slid_in, "the comment's drawer slides in", 20)


def crowd(shell, action, members):
    return shell.standin.control("POST", "/crowd", {"user_id": 1, "action": action, "members": members})


def scenario_presence(shell):
    app = sign_in_to_main(shell, name="presence")
    wait_user_connection(shell.standin, 0)
    app.ui.wait(text="0 Visitors", timeout=30)
    crowd(shell, "list", [3, 4])
    app.ui.wait(text="2 Visitors")
    app.ui.wait(text="Ada")
    app.shot("presence-two")
    crowd(shell, "add", [5])
    app.ui.wait(text="3 Visitors")
    # A leave whose own id is not the user's.
    crowd(shell, "remove", [{"id": "m-other", "user": {"id": 4}}])
    app.ui.wait(text="2 Visitors")
    app.ui.wait(text="Boris", gone=True)
    app.shot("presence-left")
    many = [{"id": "m%d" % n, "user": {"id": n, "username": "listener%d" % n, "url": "http://127.0.0.1:47816/l%d" % n,
                                       "profile_image_url": "http://127.0.0.1:47816/images/1.png"}}
            for n in range(100, 500)]
    crowd(shell, "list", many)
    app.ui.wait(text="301 Visitors", timeout=30)
    app.shot("presence-301")

    # Blocking from the crowd: the service hears of it and the row says so.
    crowd(shell, "list", [3, 4])
    app.ui.wait(text="2 Visitors")
    mark = shell.standin.mark()
    chat_loads = log_count(app, "Chat request url: ")
    app.ui.click(text="Ada", button="right")
    app.ui.click(text="Block Ada")
    app.ui.wait(text="This will disable chat for Ada")
    app.ui.click(text="Block user", window="Block user?")
    app.ui.wait(text="Ada (Blocked)", timeout=30)
    shell.standin.wait_log(lambda e: e.get("kind") == "request" and e.get("method") == "POST"
                           and e.get("path") == "/users/3/block")
    wait_until(lambda: log_count(app, "Chat request url: ") > chat_loads, "the chat reloads")
    app.shot("presence-blocked")
    app.ui.click(text="Ada (Blocked)", button="right")
    app.ui.click(text="Unblock Ada")
    app.ui.click(text="Unblock user", window="Unblock user?")
    app.ui.wait(text="Ada (Blocked)", gone=True, timeout=30)
    app.ui.wait(text="Ada")
    shell.standin.wait_log(lambda e: e.get("kind") == "request" and e.get("method") == "DELETE"
                           and e.get("path") == "/users/3/block", since=mark)


def scenario_events(shell):
    start = int(time.time()) + 540
    shell.standin.control("POST", "/events", {"user_id": 1, "title": "Morning show", "event_id": 4242,
                                              "starts_at_timestamp": start, "ends_at_timestamp": start + 3600,
                                              "notify": False})
    app = shell.start_app(extra_env={"TZ": "Europe/Paris"})
    sign_in_to_main(shell, app, name="events")
    app.ui.wait(window="Morning show", timeout=30)
    paris = datetime.datetime.fromtimestamp(start, zoneinfo.ZoneInfo("Europe/Paris"))
    when = " at %d:%02d%s" % ((paris.hour + 11) % 12 + 1, paris.minute, "am" if paris.hour < 12 else "pm")
    app.ui.wait(textContains=when, window="Morning show")
    app.ui.wait(textContains="Start broadcasting when you're ready", window="Morning show")
    app.shot("events-reminder", window="Morning show")
    check(app.wait_output("[Events] trigger new eventSoonToStart "), "signalled")
    app.ui.click(text="Got it", window="Morning show")
    app.ui.wait(window="Morning show", gone=True)
    # Another change of the list with this start unchanged: nothing.
    shell.standin.control("POST", "/events", {"user_id": 1, "title": "Next week", "event_id": 4343,
                                              "starts_at_timestamp": start + 7 * 86400})
    check(app.wait_output("[Events]: request success - "), "reloaded")
    time.sleep(6)
    check(not [w for w in app.ui.windows() if w["title"] == "Morning show" and w["visible"]], "no second pop-up")
    # Moved by five minutes: announced again.
    shell.standin.control("DELETE", "/events", {"user_id": 1})
    shell.standin.control("POST", "/events", {"user_id": 1, "title": "Morning show, moved", "event_id": 4242,
                                              "starts_at_timestamp": start - 300, "ends_at_timestamp": start + 3600})
    app.ui.wait(window="Morning show, moved", timeout=30)
    app.shot("events-moved", window="Morning show, moved")


def scenario_events_live(shell):
    """On air from sign-in (tests/ui/scenes/eventslive.qml): an event that starts
    says so in a notification, going live again during it says it resumed;
    with reminders off only the notifications come."""
    start = int(time.time()) + 25
    shell.standin.control("POST", "/events", {"user_id": 1, "title": "Live show", "event_id": 5151,
                                              "starts_at_timestamp": start, "ends_at_timestamp": start + 3600,
                                              "notify": False})
    app = shell.start_app(program="od-window", args=[os.path.join(HERE, "scenes", "eventslive.qml")],
                          extra_env={"TZ": "Europe/Paris"})
    sign_in_to_main(shell, app, name="events-live")
    check(app.wait_output('OD-TEST {"event":"onAir","onAir":true}'), "on air")
    app.ui.wait(textContains="Your event will start automatically", window="Live show", timeout=30)
    app.shot("events-live-reminder", window="Live show")
    app.ui.click(text="Got it", window="Live show")
    check(app.wait_output("showNotification: Ondelo:Your Ondelo event 'Live show' has started", timeout=60),
          "started while live")
    close_hint(app)
    app.ui.key("L", window="Ondelo", modifiers=["Control", "Shift"])
    check(app.wait_output('OD-TEST {"event":"toggled","onAir":false}'), "off air")
    app.ui.key("L", window="Ondelo", modifiers=["Control", "Shift"])
    check(app.wait_output('OD-TEST {"event":"toggled","onAir":true}'), "on air again")
    check(app.wait_output("showNotification: Ondelo:Your Ondelo event 'Live show' has been resumed"), "resumed")
    check(log_count(app, "has started") == 1, "started once")

    # Reminders off: no pop-up, the notification still comes.
    app.ui.key("R", window="Ondelo", modifiers=["Control", "Shift"])
    check(app.wait_output('OD-TEST {"event":"remindersOff","onAir":true}'), "reminders off")
    shell.standin.control("DELETE", "/events", {"user_id": 1})
    quiet = int(time.time()) + 20
    shell.standin.control("POST", "/events", {"user_id": 1, "title": "Quiet show", "event_id": 5252,
                                              "starts_at_timestamp": quiet, "ends_at_timestamp": quiet + 3600})
    check(app.wait_output("showNotification: Ondelo:Your Ondelo event 'Quiet show' has started", timeout=60),
          "started, reminders off")
    check("Quiet show" in app.log_text().split("[Events] trigger new eventSoonToStart ")[-1], "announced first")
    check(not [w for w in app.ui.windows() if w["title"] == "Quiet show"], "no pop-up with reminders off")


def scenario_outside_links(shell):
    """Addresses the service hands over (a notice's action, a help menu entry,
    an event's page, a comment author's profile) open only through the
    desktop services' filter: a web address opens in the browser, a file: or
    javascript: one opens nothing and is logged."""
    from tst_mainview import click_entry
    env, opened = shell.opener_stub()
    refused = "openURLInBrowser: refused to open a link that is not http, https or mailto: "
    shell.standin.control("POST", "/script", {"listener": "api", "method": "GET", "path": "/app", "times": 0, "merge": {
        "notice": {"type": "info", "title": "A notice", "message": "Read this",
                   "actions": {"success": {"text": "Open it", "url": "file:///etc/passwd"},
                               "cancel": {"text": "Later"}}},
        "help_menu_items": [["Bad help", "javascript:alert(1)"], ["Good help", "https://example.org/help"]]}})
    app = shell.start_app(extra_env=env)
    app.ui.wait(text="Open it", window="A notice", timeout=60)
    app.ui.click(text="Open it", window="A notice")
    check(app.wait_output(refused + "file:///etc/passwd"), "the notice's file: address refused")
    sign_in_to_main(shell, app, name="links")
    wait_user_connection(shell.standin, 0)
    close_hint(app)

    app.ui.click(text="Help", type="MenuBarItem")
    click_entry(app, "Bad help")
    check(app.wait_output(refused + "javascript:alert(1)"), "the help entry's javascript: address refused")
    app.ui.click(text="Help", type="MenuBarItem")
    click_entry(app, "Good help")
    wait_until(lambda: os.path.exists(opened) and "https://example.org/help" in open(opened).read(),
               "a web address opens in the browser")

    start = int(time.time()) + 540
    shell.standin.control("POST", "/script", {"listener": "api", "method": "GET", "path": "/users/1/events/upcoming",
                                              "times": 0, "status": 200, "body": [
        {"id": 31, "event_id": 31, "title": "Odd event", "url": "file:///etc/passwd",
         "starts_at_timestamp": start, "ends_at_timestamp": start + 3600}]})
    shell.standin.push(USER_CHANNEL, "events:updated", {})
    app.ui.wait(text="See event", window="Odd event", timeout=30)
    app.ui.click(text="See event", window="Odd event")
    check(app.wait_output(refused + "file:///etc/passwd", timeout=10) and log_count(app, refused + "file:") == 2,
          "the event's file: address refused")

    app.ui.click(objectName="chatButton")
    app.ui.wait(text="Post", window="Ondelo Chat", timeout=30)
    check(app.wait_output("Chat request url: "), "the chat loads")
    app.ui.wait(objectName="chatLoading", window="Ondelo Chat", gone=True, timeout=30)
    shell.standin.push(USER_CHANNEL, "comment:created", dict(comment(1, "a comment"), url="javascript:alert(2)"))
    app.ui.wait(text="Ada", window="Ondelo Chat", timeout=30)
    app.ui.click(text="Ada", window="Ondelo Chat")
    check(app.wait_output(refused + "javascript:alert(2)"), "the author's javascript: address refused")

    time.sleep(1)
    with open(opened) as f:
        check(f.read().split() == ["https://example.org/help"], "only the web address was opened")


def scenario_comment_controls(shell):
    """A listener's name and comment holding a NUL and terminal escapes: the
    log stays text that no terminal reads as escapes, with the rest of the
    comment in it."""
    app = sign_in_to_main(shell, name="controls")
    wait_user_connection(shell.standin, 0)
    hostile = dict(comment(1, "before\u0000after \u001b[2J\u001b]0;owned\u0007 the rest"), name="Ada\u0000Eve")
    shell.standin.push(USER_CHANNEL, "comment:created", hostile)
    escaped = "showNotification: New message:Ada\\x00Eve: before\\x00after \\x1b[2J\\x1b]0;owned\\x07 the rest"
    check(app.wait_output(escaped, 30), "the notification's line, escaped")
    with open(os.path.join(app.env["TMPDIR"], "ondelo.log"), "rb") as f:
        log = f.read()
    check(b"\x00" not in log, "no NUL in the log")
    check(b"\x1b" not in log, "no raw ESC in the log")
    check(b"\x07" not in log, "no raw BEL in the log")
    check(escaped.encode() in log, "the comment's other text is there")
    out = subprocess.run(["file", "-b", os.path.join(app.env["TMPDIR"], "ondelo.log")], stdout=subprocess.PIPE,
                         text=True, check=True).stdout
    check("text" in out, "file(1) calls the log text: %s" % out.strip())


@contextlib.contextmanager
def helper_processes():
    """A function that starts a helper program (its standard input a pipe it
    may watch for its end), each ended when the block ends."""
    processes = []

    def start(command, **options):
        processes.append(subprocess.Popen(command, stdin=subprocess.PIPE, stderr=subprocess.DEVNULL, **options))
        return processes[-1]

    try:
        yield start
    finally:
        for process in reversed(processes):
            process.terminate()
            process.wait()


def start_private_bus(start, service_dir=None):
    """A dbus-daemon of the scenario's own (started with `start`); with
    `service_dir`, it starts on demand the services whose .service files are
    there. Its address."""
    command = ["dbus-daemon", "--nofork", "--print-address=1"]
    if service_dir is None:
        command.append("--session")
    else:
        config = os.path.join(service_dir, "bus.conf")
        with open(config, "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                    "<servicedir>%s</servicedir><policy context=\"default\">"
                    "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                    "</policy></busconfig>\n" % service_dir)
        command.append("--config-file=" + config)
    return start(command, stdout=subprocess.PIPE, text=True).stdout.readline().strip()


def comment_notification_check(shell, app, received):
    """A listener's hostile name and comment pushed: the first notification
    the server gets carries them as text."""
    check("No QSystemTray available" not in app.log_text(), "the tray is there")
    wait_user_connection(shell.standin, 0)
    content = ('<a href="file:///etc/passwd">look</a> <img src="http://127.0.0.1:47816/images/9.png"> '
               '& \u0000the rest')
    shell.standin.push(USER_CHANNEL, "comment:created", dict(comment(1, content), name="Eve<b>\u0000Mallory"))
    wait_until(received, "the notification reaches the server", 30)
    check(len(received()) == 1 and received()[0]["summary"] == "New message", "one notification: %s" % received())
    body = received()[0]["body"]
    check(body == 'Eve&lt;b&gt;Mallory: &lt;a href="file:///etc/passwd"&gt;look&lt;/a&gt; '
                  '&lt;img src="http://127.0.0.1:47816/images/9.png"&gt; &amp; the rest', "as text: %r" % body)


def scenario_comment_notification(shell):
    """On a desktop whose tray and notification server (one that reads body
    markup) live on the session bus, a bus of the scenario's own: a
    listener's name and comment reach the server as text, no raw '<' of
    theirs, nothing lost after a NUL."""
    with helper_processes() as start:
        address = start_private_bus(start)
        server = start([os.path.join(shell.build_dir, "bin", "od-notification-server"), "--tray", "body",
                        "body-markup", "actions"], env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address),
                       stdout=subprocess.PIPE, text=True)
        check(address and server.stdout.readline().strip() == "READY", "the notification server runs")
        received = []

        def note_notifications():
            for line in server.stdout:
                received.append(json.loads(line))

        threading.Thread(target=note_notifications, daemon=True).start()
        app = sign_in_to_main(shell, shell.start_app(extra_env={"DBUS_SESSION_BUS_ADDRESS": address}))
        comment_notification_check(shell, app, lambda: received)


def scenario_comment_notification_on_demand(shell):
    """As above, with a notification server that the bus only starts when it
    is first called (installed by a service file, as most desktops' are): the
    first notification of the session is text as well."""
    service_dir = os.path.join(shell.root, "dbus-services")
    os.makedirs(service_dir)
    record = os.path.join(shell.root, "notifications.jsonl")
    server = os.path.join(shell.build_dir, "bin", "od-notification-server")
    with open(os.path.join(service_dir, "org.freedesktop.Notifications.service"), "w") as f:
        f.write("[D-BUS Service]\nName=org.freedesktop.Notifications\n"
                "Exec=%s --activated %s body body-markup actions\n" % (server, record))

    def received():
        if not os.path.exists(record):
            return []
        with open(record) as f:
            return [json.loads(line) for line in f if line.strip()]

    with helper_processes() as start:
        address = start_private_bus(start, service_dir)
        tray = start([server, "--only-tray"], env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address),
                     stdout=subprocess.PIPE, text=True)
        check(address and tray.stdout.readline().strip() == "READY", "the tray runs")
        app = sign_in_to_main(shell, shell.start_app(extra_env={"DBUS_SESSION_BUS_ADDRESS": address}))
        check(not os.path.exists(record), "no notification server started before the comment")
        comment_notification_check(shell, app, received)


SCENARIOS = {
    "hub_sign_in": scenario_hub_sign_in,
    "comment_notification": scenario_comment_notification,
    "comment_notification_on_demand": scenario_comment_notification_on_demand,
    "comment_controls": scenario_comment_controls,
    "hub_reconnect": scenario_hub_reconnect,
    "chat": scenario_chat,
    "chat_long": scenario_chat_long,
    "presence": scenario_presence,
    "events": scenario_events,
    "events_live": scenario_events_live,
    "outside_links": scenario_outside_links,
}


if __name__ == "__main__":
    sys.exit(odshell.run_scenario(__file__, sys.argv, SCENARIOS))
