#!/usr/bin/env python3
"""The service stand-in, judged from outside: curl for HTTP, openssl s_client
for TLS, a raw socket for the icecast SOURCE request and ffprobe for the dump.

Run one class per CTest entry: test_standin.py EndpointTests
Needs OD_BIN_DIR (the build's bin folder) and tests/common on PYTHONPATH.
"""

import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from odstandin import HubClient, Standin

BIN_DIR = os.environ.get("OD_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
CLIENT_ID = "odlocalstandin00000000000000000"
USER_AGENT = "Ondelo App 31.5 (Macintosh; U; Intel Mac OS Unsupported; en_US)"
SERVICE_HEADERS = ["-H", "X-Ondelo-Version: 31.5", "-H", "X-Ondelo-Platform: OSX", "-A", USER_AGENT]
SOURCE_CREDENTIAL = "Qk7xZp2LmW9vTn4sHa8eRc=="


class CurlResult:
    def __init__(self, completed):
        self.exit = completed.returncode
        out = completed.stdout
        marker = out.rfind(b"\n@@")
        meta = out[marker + 3:].decode().split(" ", 1) if marker >= 0 else ["000", ""]
        self.body = out[:marker] if marker >= 0 else out
        self.status = int(meta[0])
        self.content_type = meta[1] if len(meta) > 1 else ""

    def json(self):
        return json.loads(self.body)


def curl(url, *args, timeout=60):
    command = ["curl", "-sk", "--max-time", str(timeout), "-w", "\n@@%{http_code} %{content_type}"] + list(args) + [url]
    return CurlResult(subprocess.run(command, capture_output=True))


def client_request(url, kind, method="GET", body=None, token=None, extra=()):
    """The request as the application's request client sends it (header column of the endpoint table)."""
    args = list(SERVICE_HEADERS) + ["-X", method]
    if kind in ("auth", "auth-notoken", "none-json"):
        args += ["-H", "Content-Type: application/json"]
    if kind in ("auth", "auth-get") and token:
        args += ["-H", "Authorization: OAuth " + token]
    if body is not None and method in ("POST", "PUT"):
        args += ["--data-binary", body if isinstance(body, str) else json.dumps(body)]
    return curl(url, *(args + list(extra)))


class StandinTestCase(unittest.TestCase):
    icecast = False

    @classmethod
    def setUpClass(cls):
        cls.standin = Standin(BIN_DIR, icecast=cls.icecast).start()

    @classmethod
    def tearDownClass(cls):
        cls.standin.cleanup()

    def last_request(self, path, since):
        return self.standin.wait_log(lambda e: e["kind"] == "request" and e["path"] == path, since=since)


class EndpointTests(StandinTestCase):
    """Every endpoint of the table with the headers and body the client sends; no deviation."""

    def test_every_endpoint(self):
        s = self.standin
        token = s.token(1)
        created = client_request(s.url("api", "/broadcasts"), "auth", "POST",
                                 {"broadcast": {"title": "Morning show", "category_id": 36, "protocol": "icecast",
                                                "test": "false"}}, token)
        self.assertEqual(created.status, 200, created.body)
        uid = created.json()["id"]
        comment = client_request(s.url("api", "/users/1/comments"), "auth", "POST",
                                 {"comment": {"content": "first"}, "socket_id": "1.2"}, token)
        self.assertEqual(comment.status, 201, comment.body)
        comment_id = comment.json()["id"]

        def has(*keys):
            return lambda answer: [k for k in keys if k not in answer] == []

        rows = [
            # name, listener, path, kind, method, body, status, judge of the answer
            ("app signed out", "api", "/app", "auth-get", "GET", None, 200,
             lambda a: a["authenticated"] is False and has("facebook_client_id", "facebook_scope",
                                                          "facebook_authorize_uri", "facebook_redirect_uri",
                                                          "facebook_graph_uri", "sharing_url",
                                                          "comment_notification_throttle_in_seconds",
                                                          "ignore_bandwidth_notification_interval",
                                                          "help_menu_items")(a)),
            ("app signed in", "api", "/app", "auth-get", "GET", None, 200,
             lambda a: a["authenticated"] is True and a["me"]["id"] == 1 and "show_logs_menu" in a),
            ("users me", "api", "/users/me", "auth-get", "GET", None, 200,
             has("id", "username", "url", "profile_image_url", "email", "in_app_support_enabled",
                 "in_app_support_url", "slug", "events", "default_title", "blocked_users",
                 "static_encoder_type", "static_encoder_options")),
            ("categories", "api", "/categories", "plain", "GET", None, 200,
             lambda a: 36 in [c["id"] for c in a] and all(has("id", "name", "group", "color")(c) for c in a)),
            ("broadcast update", "api", "/broadcasts/" + uid, "auth", "PUT",
             {"broadcast": {"title": "Renamed", "category_id": 12}}, 200, None),
            ("broadcast statistics", "api", "/broadcasts/" + uid, "plain", "GET", None, 200,
             lambda a: a["heart_count"] == 0 and a["comment_count"] >= 1),
            ("playlist item", "api", "/broadcasts/%s/playlist_item" % uid, "auth", "POST",
             {"playlist_item": {"basename": "a.mp3", "artist": "A", "title": "T", "album": None, "genre": None,
                                "duration": 61}}, 200, None),
            ("upload slot", "api", "/broadcasts/%s/new_upload?extension=mp3" % uid, "auth", "GET", None, 200,
             has("url", "fields", "headers")),
            ("comment history", "api", "/users/1/comments?source=livepage", "plain", "GET", None, 200,
             lambda a: a[0]["id"] == comment_id and has("id", "user_id", "name", "image_url", "url", "content",
                                                        "timestamp")(a[0])),
            ("block", "api", "/users/3/block", "auth", "POST", None, 200, lambda a: a["user"]["id"] == 3),
            ("blocked user listed", "api", "/users/me", "auth-get", "GET", None, 200,
             lambda a: [u["id"] for u in a["blocked_users"]] == [3]),
            ("unblock", "api", "/users/3/block", "auth", "DELETE", None, 200, None),
            ("events", "api", "/users/1/events/upcoming", "auth", "GET", None, 200, lambda a: isinstance(a, list)),
            ("comment delete", "api", "/comments/%d" % comment_id, "auth", "DELETE", None, 200, None),
            ("stop", "api", "/broadcasts/%s/stop" % uid, "auth", "POST", {"out_of_time": False}, 200, None),
            ("hub info", "hub_info", "", "plain", "GET", None, 200,
             lambda a: re.fullmatch(r"//127\.0\.0\.1:\d+", a["base_url"]) is not None),
            ("exchange", "login", "/oauth/exchange", "auth-notoken", "POST",
             {"client_id": CLIENT_ID, "username": "demo@ondelo.test", "password": "ondelo-demo"}, 200,
             has("access_token")),
        ]
        for name, listener, path, kind, method, body, status, judge in rows:
            with self.subTest(name):
                mark = s.mark()
                use_token = None if name == "app signed out" else token
                result = client_request(s.url(listener, path), kind, method, body, use_token)
                self.assertEqual(result.status, status, result.body)
                self.assertIn("json", result.content_type)
                if judge:
                    self.assertTrue(judge(result.json()), result.body)
                entry = s.wait_log(lambda e: e["kind"] == "request" and e["method"] == method, since=mark)
                self.assertEqual(entry["deviations"], [], entry)

    def test_texts_and_pages(self):
        s = self.standin
        uuid = client_request(s.url("api", "/uuids/new"), "plain")
        self.assertEqual(uuid.status, 200)
        self.assertTrue(uuid.content_type.startswith("text/plain"), uuid.content_type)
        self.assertRegex(uuid.body.decode(), r"^[0-9a-f-]{36}$")
        feed = client_request(s.url("login", "/updates.xml?version=31.5"), "plain")
        self.assertEqual(feed.status, 200)
        self.assertIn(b"sparkle:version=\"31.5\"", feed.body)
        for path in ("/join/", "/users/password_resets/new/", "/help/resend_confirmation_email",
                     "/help/crash_reports"):
            with self.subTest(path):
                page = client_request(s.url("login", path), "plain")
                self.assertEqual(page.status, 200)
                self.assertIn("text/html", page.content_type)
        support = curl(s.url("web", "/support"))
        self.assertIn(b"sharedJSObject.supportUnreadMessageCountChanged", support.body)

    def test_without_or_with_a_revoked_token(self):
        s = self.standin
        token = s.token(1)
        unknown = client_request(s.url("api", "/app"), "auth-get", token="not-a-token")
        self.assertEqual(unknown.status, 200)
        self.assertIs(unknown.json()["authenticated"], False)
        s.control("POST", "/tokens/revoke", {"token": token})
        cases = [("/users/me", "auth-get", "GET", None, token),
                 ("/broadcasts", "auth", "POST", {"broadcast": {"title": "x", "category_id": 36,
                                                               "protocol": "icecast", "test": "false"}}, None),
                 ("/users/1/events/upcoming", "auth", "GET", None, token),
                 ("/users/2/block", "auth", "POST", None, None)]
        for path, kind, method, body, use_token in cases:
            with self.subTest(path=path, token=bool(use_token)):
                result = client_request(s.url("api", path), kind, method, body, use_token)
                self.assertEqual(result.status, 401, result.body)
                self.assertIn("json", result.content_type)
                self.assertIn("error", result.json())
        revoked = client_request(s.url("api", "/app"), "auth-get", token=token)
        self.assertIs(revoked.json()["authenticated"], False)

    def test_exchange_errors(self):
        s = self.standin
        s.control("POST", "/accounts", {"username": "pending", "password": "pw-1", "confirmed": False})
        cases = [
            ("wrong password", {"client_id": CLIENT_ID, "username": "demo", "password": "nope"}, "invalid_credentials"),
            ("unknown user", {"client_id": CLIENT_ID, "username": "nobody", "password": "x"}, "invalid_credentials"),
            ("unconfirmed", {"client_id": CLIENT_ID, "username": "pending", "password": "pw-1"},
             "email_confirmation_required"),
            ("other client", {"client_id": "x" * 31, "username": "demo", "password": "ondelo-demo"}, "invalid_client"),
        ]
        for name, body, code in cases:
            with self.subTest(name):
                result = client_request(s.url("login", "/oauth/exchange"), "auth-notoken", "POST", body)
                self.assertEqual(result.status, 400, result.body)
                answer = result.json()
                self.assertEqual(answer["code"], code)
                self.assertIsInstance(answer["error"], str)
                self.assertNotIn("access_token", answer)
        social = client_request(s.url("login", "/oauth/exchange"), "auth-notoken", "POST",
                                {"force_login_only": "1", "client_id": CLIENT_ID,
                                 "connection_data": {"service": "facebook", "token": "forged", "uid": "1"}})
        self.assertEqual(social.status, 400)
        self.assertIsInstance(social.json()["error"], list)
        self.assertTrue(social.json()["code"])

    def test_social_sign_in(self):
        s = self.standin
        app = client_request(s.url("api", "/app"), "auth-get").json()
        dialog = curl(app["facebook_authorize_uri"] + "?client_id=" + app["facebook_client_id"] +
                      "&response_type=token&redirect_uri=" + app["facebook_redirect_uri"] +
                      "&scope=email&state=1&display=popup", "-L", "-w", "%{url_effective}")
        allow = re.search(rb'id="allow" href="([^"]+)"', dialog.body).group(1).decode().replace("&amp;", "&")
        landing = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{redirect_url}", s.url("social", allow)],
                                 capture_output=True, text=True).stdout
        self.assertTrue(landing.startswith(app["facebook_redirect_uri"]), landing)
        token = re.search(r"access_token=([^&]+)", landing).group(1)
        self.assertRegex(landing, r"expires_in=\d+")
        permissions = curl(app["facebook_graph_uri"] + "/me/permissions?access_token=" + token).json()
        self.assertIn({"permission": "email", "status": "granted"}, permissions["data"])
        profile = curl(app["facebook_graph_uri"] + "/me?access_token=" + token).json()
        exchange = client_request(s.url("login", "/oauth/exchange"), "auth-notoken", "POST",
                                  {"force_login_only": "1", "client_id": CLIENT_ID,
                                   "connection_data": {"service": "facebook", "token": token, "uid": profile["id"]}})
        self.assertEqual(exchange.status, 200, exchange.body)
        me = client_request(s.url("api", "/users/me"), "auth-get", token=exchange.json()["access_token"]).json()
        self.assertEqual(me["username"], "demo")
        # Declining the e-mail permission shows in the graph's permissions.
        without = re.search(rb'id="noemail" href="([^"]+)"', dialog.body).group(1).decode().replace("&amp;", "&")
        landing = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{redirect_url}", s.url("social", without)],
                                 capture_output=True, text=True).stdout
        declined = curl(app["facebook_graph_uri"] + "/me/permissions?access_token=" +
                        re.search(r"access_token=([^&]+)", landing).group(1)).json()
        self.assertIn({"permission": "email", "status": "declined"}, declined["data"])

    def test_requests_off_the_table_are_flagged(self):
        s = self.standin
        token = s.token(1)
        good = {"broadcast": {"title": "t", "category_id": 36, "protocol": "icecast", "test": "false"}}
        cases = [
            ("missing platform header", ["-H", "X-Ondelo-Version: 31.5", "-A", USER_AGENT,
                                         "-H", "Content-Type: application/json", "-H", "Authorization: OAuth " + token],
             good, "missing header X-Ondelo-Platform"),
            ("bearer instead of OAuth", SERVICE_HEADERS + ["-H", "Content-Type: application/json",
                                                           "-H", "Authorization: Bearer " + token],
             good, "does not begin with 'OAuth '"),
            ("test as a boolean", SERVICE_HEADERS + ["-H", "Content-Type: application/json",
                                                     "-H", "Authorization: OAuth " + token],
             {"broadcast": dict(good["broadcast"], test=False)}, "not the string 'false'"),
            ("foreign user agent", ["-H", "X-Ondelo-Version: 31.5", "-H", "X-Ondelo-Platform: OSX", "-A", "curl/7",
                                    "-H", "Content-Type: application/json", "-H", "Authorization: OAuth " + token],
             good, "User-Agent"),
        ]
        for name, headers, body, expected in cases:
            with self.subTest(name):
                mark = s.mark()
                curl(s.url("api", "/broadcasts"), *headers, "--data-binary", json.dumps(body))
                entry = s.wait_log(lambda e: e["kind"] == "deviation", since=mark)
                self.assertIn(expected, entry["deviation"])
        mark = s.mark()
        client_request(s.url("api", "/categories"), "plain", extra=["-H", "Authorization: OAuth " + token])
        self.assertIn("Authorization sent where none is due",
                      s.wait_log(lambda e: e["kind"] == "deviation", since=mark)["deviation"])

    def test_bad_input_gets_a_clear_answer(self):
        s = self.standin
        token = s.token(1)
        cases = [
            ("broadcast body not JSON", "api", "/broadcasts", "auth", "not json", 422),
            ("broadcast body a list", "api", "/broadcasts", "auth", "[1, 2]", 422),
            ("broadcast without its object", "api", "/broadcasts", "auth", '{"title": "x"}', 422),
            ("comment not an object", "api", "/users/1/comments", "auth", '{"comment": "hi", "socket_id": "1"}', 422),
            ("exchange body a list", "login", "/oauth/exchange", "auth-notoken", "[]", 400),
            ("exchange user name a number", "login", "/oauth/exchange", "auth-notoken",
             '{"client_id": "%s", "username": 5, "password": "x"}' % CLIENT_ID, 400),
        ]
        for name, listener, path, kind, body, status in cases:
            with self.subTest(name):
                result = client_request(s.url(listener, path), kind, "POST", body, token)
                self.assertEqual(result.status, status, result.body)
                self.assertIn("error", result.json())
        # Garbage on the TLS port and on the hub closes that connection only.
        with socket.create_connection(("127.0.0.1", s.port("api")), timeout=30) as raw:
            raw.sendall(b"GARBAGE\r\n\r\n")
            received = b"".join(iter(lambda: raw.recv(4096), b""))  # until the stand-in closes it
            self.assertNotIn(b"HTTP/", received)
        hub = HubClient(s.ready["hub"])
        self.addCleanup(hub.close)
        hub.send("{not json")
        seq = hub.request("hubConnect", data=None)
        self.assertEqual(hub.receive_until(lambda m: m.get("seq") == seq)["type"], "callback")
        self.assertEqual(client_request(s.url("api", "/categories"), "plain").status, 200)
        with self.assertRaises(RuntimeError):
            s.control("POST", "/crowd", {"action": "shuffle"})

    def test_analytics_hit_is_read_as_a_form(self):
        s = self.standin
        hit = ("v=1&tid=UA-0000000-01&cid=1234&t=event&ec=chat&ea=post_message&el=press_enter&an=Ondelo&av=31.5"
               "&cd2=96&cd3=100&cd4=1&cd5=No&cd7=No&cm3=0&cm4=12&cm6=0&cm7=0&ev=5")
        mark = s.mark()
        result = curl(s.url("analytics"), *SERVICE_HEADERS, "-H", "Content-Type: application/json",
                      "--data-binary", hit)
        self.assertEqual(result.status, 200)
        entry = s.wait_log(lambda e: e["kind"] == "analytics", since=mark)
        self.assertEqual(entry["fields"]["ea"], "post_message")
        self.assertEqual(entry["fields"]["ev"], "5")
        self.assertEqual(self.last_request("/collect", mark)["deviations"], [])
        self.assertTrue(s.ready["analytics"].startswith("http://127.0.0.2:"))
        self.assertTrue(s.ready["social"].startswith("http://127.0.0.3:"))


class HubTests(StandinTestCase):
    def connect(self, user_id=1):
        hub = HubClient(self.standin.ready["hub"])
        self.addCleanup(hub.close)
        seq = hub.request("hubConnect", data={"id": user_id, "user": {"id": user_id}})
        answer = hub.receive_until(lambda m: m.get("seq") == seq)
        self.assertEqual(answer["type"], "callback")
        self.assertTrue(answer["data"]["id"])
        return hub, answer["data"]["id"]

    def subscribe(self, hub, channel, expected=True):
        seq = hub.request("hubSubscribe", channel=channel)
        answer = hub.receive_until(lambda m: m.get("seq") == seq)
        self.assertEqual(answer["data"], expected)

    def test_comment_reaches_every_subscriber_but_its_sender(self):
        s = self.standin
        token = s.token(1)
        sender, sender_id = self.connect()
        other, _ = self.connect()
        bystander, _ = self.connect()
        for hub in (sender, other):
            self.subscribe(hub, "production;user;1")
        self.subscribe(bystander, "production;user;2")
        posted = client_request(s.url("api", "/users/1/comments"), "auth", "POST",
                                {"comment": {"content": "hello there"}, "socket_id": sender_id}, token)
        self.assertEqual(posted.status, 201)
        event = other.receive_until(lambda m: m.get("type") == "comment:created")
        self.assertEqual(event["data"]["content"], "hello there")
        self.assertEqual(event["data"]["id"], posted.json()["id"])
        # The next frame the sender and the bystander get is a later marker: no comment came before it.
        s.push("production;user;1", "marker", {})
        s.push("production;user;2", "marker", {})
        self.assertEqual(sender.receive_until(lambda m: True)["type"], "marker")
        self.assertEqual(bystander.receive_until(lambda m: True)["type"], "marker")

    def test_presence_subscription_lists_the_crowd(self):
        s = self.standin
        s.control("POST", "/crowd", {"user_id": 1, "action": "list", "members": [3, 4]})
        hub, _ = self.connect()
        seq = hub.request("hubSubscribe", channel="presence-production;crowd;1")
        self.assertEqual(hub.receive_until(lambda m: m.get("seq") == seq)["data"], True)
        listing = hub.receive_until(lambda m: m.get("type") == "member:list")
        self.assertEqual([m["user"]["id"] for m in listing["data"]], [3, 4])
        s.control("POST", "/crowd", {"user_id": 1, "action": "add", "members": [5]})
        added = hub.receive_until(lambda m: m.get("type") == "member:added")
        self.assertEqual(added["data"][0]["user"]["username"], "Chiara")

    def test_unknown_channels_and_heartbeats(self):
        s = self.standin
        hub, _ = self.connect()
        self.subscribe(hub, "production;user;999", expected=False)
        self.subscribe(hub, "elsewhere;user;1", expected=False)
        mark = s.mark()
        hub.send({"type": "hubHeartbeat"})
        hub.send({"type": "hubHeartbeat"})
        second = s.wait_log(lambda e: e["kind"] == "hub" and "since_last_heartbeat" in e, since=mark)
        self.assertGreaterEqual(second["since_last_heartbeat"], 0)
        seq = hub.request("hubUnsubscribe", channel="production;user;1")
        self.assertEqual(hub.receive_until(lambda m: m.get("seq") == seq)["type"], "callback")


class ScriptedReplyTests(StandinTestCase):
    def test_scripted_errors(self):
        s = self.standin
        for status in (400, 401, 403, 409, 422, 500):
            with self.subTest(status=status):
                s.script(listener="api", method="GET", path="/categories", status=status,
                         body={"error": "scripted %d" % status})
                result = client_request(s.url("api", "/categories"), "plain")
                self.assertEqual(result.status, status)
                self.assertEqual(result.json(), {"error": "scripted %d" % status})
        # Used once: the next request gets the real answer.
        self.assertEqual(client_request(s.url("api", "/categories"), "plain").status, 200)

    def test_malformed_json_and_merged_fields(self):
        s = self.standin
        s.script(listener="api", method="GET", path="/categories", raw='[{"id": 36,')
        broken = client_request(s.url("api", "/categories"), "plain")
        self.assertEqual(broken.status, 200)
        self.assertIn("json", broken.content_type)
        self.assertEqual(broken.body, b'[{"id": 36,')
        notice = {"type": "info", "title": "Maintenance", "message": "Tonight",
                  "actions": {"success": {"text": "OK", "url": "", "forceQuit": False}}}
        s.script(listener="api", path="/app", merge={"notice": notice, "sharing_url": "http://x/share"})
        merged = client_request(s.url("api", "/app"), "auth-get").json()
        self.assertEqual(merged["notice"], notice)
        self.assertEqual(merged["sharing_url"], "http://x/share")
        self.assertIn("facebook_client_id", merged)

    def test_delay_hang_and_drop(self):
        s = self.standin
        s.script(listener="api", path="/uuids/new", delay=1.5)
        started = time.monotonic()
        delayed = client_request(s.url("api", "/uuids/new"), "plain")
        self.assertGreaterEqual(time.monotonic() - started, 1.5)
        self.assertEqual(delayed.status, 200)

        s.script(listener="api", path="/uuids/new", hang=True)
        hung = curl(s.url("api", "/uuids/new"), timeout=3)
        self.assertEqual(hung.exit, 28)  # curl's own time-out: no answer ever came
        self.assertEqual(hung.status, 0)

        s.script(listener="login", path="/oauth/exchange", drop=True)
        dropped = client_request(s.url("login", "/oauth/exchange"), "auth-notoken", "POST",
                                 {"client_id": CLIENT_ID, "username": "demo", "password": "ondelo-demo"})
        self.assertNotEqual(dropped.exit, 0)
        self.assertEqual(dropped.status, 0)

        s.script(listener="api", path="/uuids/new", times=0, status=503)
        for _ in range(3):
            self.assertEqual(client_request(s.url("api", "/uuids/new"), "plain").status, 503)
        s.control("DELETE", "/script")
        self.assertEqual(client_request(s.url("api", "/uuids/new"), "plain").status, 200)

    def test_huge_answer_streamed(self):
        # 64 MiB of one JSON field, with and without its length announced;
        # curl counts the bytes and throws them away.
        s = self.standin
        size = 64 * 1024 * 1024
        for announced in (True, False):
            with self.subTest(announced=announced):
                since = s.mark()
                s.script(listener="api", method="GET", path="/app", huge=size, content_length=announced)
                result = subprocess.run(["curl", "-sk", "--max-time", "60", "-D", "-", "-o", "/dev/null", "-w",
                                         "\n@@%{size_download}", s.url("api", "/app")], capture_output=True)
                head, downloaded = result.stdout.decode().rsplit("@@", 1)
                self.assertEqual(int(downloaded), size + len('{"huge": ""}'))
                self.assertEqual("Content-Length: %d" % (size + 12) in head, announced)
                entry = s.wait_log(lambda e: e.get("kind") == "request" and e.get("path") == "/app", since=since)
                self.assertEqual(entry["reply"], {"huge": size})


class LifecycleTests(unittest.TestCase):
    def certificate_fingerprint(self, port):
        shown = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-servername",
                                "127.0.0.1", "-showcerts"], input=b"", capture_output=True, timeout=60)
        pem = re.search(rb"-----BEGIN CERTIFICATE-----.+?-----END CERTIFICATE-----", shown.stdout, re.S)
        self.assertIsNotNone(pem, shown.stdout + shown.stderr)
        subject = subprocess.run(["openssl", "x509", "-noout", "-subject", "-fingerprint", "-sha256"],
                                 input=pem.group(0), capture_output=True, timeout=30).stdout.decode()
        self.assertIn("CN = 127.0.0.1", subject)
        return re.search(r"Fingerprint=(\S+)", subject).group(1)

    def test_token_survives_a_restart_with_a_new_certificate(self):
        state = tempfile.mkdtemp(prefix="od-standin-restart-")
        self.addCleanup(shutil.rmtree, state, True)
        first = Standin(BIN_DIR, state_dir=state, icecast=False).start()
        try:
            fingerprints = {self.certificate_fingerprint(first.port(n)) for n in ("api", "login", "hubinfo")}
            self.assertEqual(len(fingerprints), 1)
            exchange = client_request(first.url("login", "/oauth/exchange"), "auth-notoken", "POST",
                                      {"client_id": CLIENT_ID, "username": "demo", "password": "ondelo-demo"})
            token = exchange.json()["access_token"]
            created = client_request(first.url("api", "/broadcasts"), "auth", "POST",
                                     {"broadcast": {"title": "Kept", "category_id": 36, "protocol": "icecast",
                                                    "test": "false"}}, token).json()
        finally:
            first.stop()
        second = Standin(BIN_DIR, state_dir=state, icecast=False).start()
        try:
            self.assertNotIn(self.certificate_fingerprint(second.port("api")), fingerprints)
            app = client_request(second.url("api", "/app"), "auth-get", token=token).json()
            self.assertIs(app["authenticated"], True)
            self.assertEqual(app["me"]["username"], "demo")
            kept = client_request(second.url("api", "/broadcasts/" + created["id"]), "plain").json()
            self.assertEqual(kept["title"], "Kept")
        finally:
            second.stop()

    def test_closed_stdin_leaves_no_process_or_port(self):
        standin = Standin(BIN_DIR, icecast=True).start()
        self.addCleanup(standin.cleanup)
        pids = [standin.ready["pid"], standin.ready["icecast"]["pid"]]
        ports = dict(standin.ready["ports"])
        # Requests icecast2 answered and closed: their connections stay in TIME_WAIT on its port, as
        # after any listener it served.
        for _ in range(3):
            self.assertEqual(curl("http://127.0.0.1:%d/status-json.xsl" % ports["icecast"]).status, 200)
        started = time.monotonic()
        self.assertEqual(standin.close_stdin(), 0)
        took = time.monotonic() - started
        # Idle, it ends about a second after closing, with icecast2; those old connections used to
        # keep it waiting out a ten-second deadline for the port.
        self.assertLess(took, 10, "took %.1f s to end" % took)
        for pid in pids:
            deadline = time.monotonic() + 30
            while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertFalse(os.path.exists("/proc/%d" % pid), "process %d still there" % pid)
        for name, port in ports.items():
            address = "127.0.0.2" if name == "analytics" else "127.0.0.3" if name == "social" else "127.0.0.1"
            with self.subTest(listener=name):
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection((address, port), timeout=10).close()
                # Free for a listener started again on it (bound the way servers bind).
                with socket.socket() as again:
                    again.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                    again.bind((address, port))
                    again.listen()

    def test_busy_port_is_named_and_nothing_starts(self):
        blocker = socket.socket()
        blocker.bind(("127.0.0.1", 0))
        blocker.listen()
        self.addCleanup(blocker.close)
        port = blocker.getsockname()[1]
        state = tempfile.mkdtemp(prefix="od-standin-busy-")
        self.addCleanup(shutil.rmtree, state, True)
        completed = subprocess.run([os.path.join(BIN_DIR, "od-standin"), "--state", state, "--free-ports",
                                    "--api-port", str(port)], stdin=subprocess.DEVNULL, capture_output=True,
                                   timeout=60)
        self.assertNotEqual(completed.returncode, 0)
        self.assertIn(b"api 127.0.0.1:%d" % port, completed.stderr)
        self.assertEqual(json.loads(completed.stdout)["event"], "failed")
        self.assertFalse(os.path.exists(os.path.join(state, "icecast", "icecast.xml")))


def source_request(port, mount):
    """The client's SOURCE request, with its fixed credential; returns the socket and the first answer bytes."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    lines = ["SOURCE %s HTTP/1.1" % mount, "User-Agent: " + USER_AGENT, "Host: 127.0.0.1:%d" % port,
             "Content-Type: audio/aacp", "Authorization: Basic " + SOURCE_CREDENTIAL, "ice-name: Test \u00e9t\u00e9",
             "ice-genre: Eclectic", "ice-audio-info: ice-samplerate=44100;ice-bitrate=96;ice-channels=2", ""]
    sock.sendall(("\r\n".join(lines) + "\r\n").encode("utf-8"))
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = sock.recv(4096)
        if not chunk:
            break
        answer += chunk
    return sock, answer


class StreamingTests(StandinTestCase):
    icecast = True

    def create_broadcast(self, token):
        reply = client_request(self.standin.url("api", "/broadcasts"), "auth", "POST",
                               {"broadcast": {"title": "On air", "category_id": 36, "protocol": "icecast",
                                              "test": "false"}}, token)
        self.assertEqual(reply.status, 200, reply.body)
        return reply.json()

    def test_source_on_a_created_mount_is_dumped(self):
        s = self.standin
        token = s.token(1)
        created = self.create_broadcast(token)
        server = created["server"]
        self.assertEqual(server["host"], "127.0.0.1")
        self.assertEqual(server["port"], s.ready["icecast"]["port"])
        self.assertEqual(server["encoder_type"], "aacfdk")
        for quality in ("hq", "sq", "lq"):
            self.assertIsInstance(server["encoder_options"][quality]["bits_per_second"], int)

        work = tempfile.mkdtemp(prefix="od-source-")
        self.addCleanup(shutil.rmtree, work, True)
        audio = os.path.join(work, "tone.aac")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=1000:duration=4",
                        "-ac", "2", "-ar", "44100", "-c:a", "aac", "-b:a", "96k", "-f", "adts", audio], check=True)
        mark = s.mark()
        sock, answer = source_request(server["port"], server["mount"])
        self.assertEqual(answer, b"HTTP/1.0 200 OK\r\n\r\n")
        with open(audio, "rb") as f:
            sock.sendall(f.read())
        time.sleep(0.5)
        sock.close()
        dump = s.wait_log(lambda e: e["kind"] == "dump" and e["mount"] == server["mount"], since=mark)
        self.assertTrue(dump["file"], json.dumps([e for e in s.log() if e["kind"] in ("dump", "icecast")], indent=0))
        self.assertEqual(dump["uid"], created["id"])
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
                                "-of", "json", dump["file"]], capture_output=True, timeout=60)
        stream = json.loads(probe.stdout)["streams"][0]
        self.assertEqual((stream["codec_name"], stream["sample_rate"], stream["channels"]), ("aac", "44100", 2))

    def test_sources_refused_elsewhere(self):
        s = self.standin
        token = s.token(1)
        stopped = self.create_broadcast(token)
        client_request(s.url("api", "/broadcasts/%s/stop" % stopped["id"]), "auth", "POST", {"out_of_time": False},
                       token)
        port = s.ready["icecast"]["port"]
        for name, mount in (("never handed out", "/live/someoneelse"), ("stopped", stopped["server"]["mount"])):
            with self.subTest(name):
                sock, answer = source_request(port, mount)
                sock.close()
                self.assertTrue(answer.startswith(b"HTTP/1.0 401"), answer)

    def test_icecast_kill_and_restart(self):
        s = self.standin
        token = s.token(1)
        created = self.create_broadcast(token)
        s.control("POST", "/icecast/kill", {})
        with self.assertRaises(OSError):
            source_request(created["server"]["port"], created["server"]["mount"])
        restarted = s.control("POST", "/icecast/restart", {})
        self.assertTrue(restarted["running"])
        sock, answer = source_request(created["server"]["port"], created["server"]["mount"])
        sock.close()
        self.assertEqual(answer, b"HTTP/1.0 200 OK\r\n\r\n")


class UploadTests(StandinTestCase):
    def test_parts_are_logged_and_uploaded_checks_what_arrived(self):
        s = self.standin
        token = s.token(1)
        uid = client_request(s.url("api", "/broadcasts"), "auth", "POST",
                             {"broadcast": {"title": "Rec", "category_id": 36, "protocol": "icecast",
                                            "test": "false"}}, token).json()["id"]
        # The upload slot is asked for with a GET carrying "{}" as its body on the script side.
        slot = client_request(s.url("api", "/broadcasts/%s/new_upload?extension=mp3" % uid), "auth", "GET",
                              token=token).json()
        work = tempfile.mkdtemp(prefix="od-upload-")
        self.addCleanup(shutil.rmtree, work, True)
        recording = os.path.join(work, "rec.mp3")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=90",
                        "-c:a", "libmp3lame", "-b:a", "128k", recording], check=True)
        size = os.path.getsize(recording)
        self.assertGreater(size, 1024 * 1024)  # spooled to disk on arrival
        md5 = hashlib.md5(open(recording, "rb").read()).hexdigest()

        uploaded_url = s.url("api", "/broadcasts/%s/uploaded" % uid)
        before = client_request(uploaded_url, "auth", "POST", {"duration": 90, "bytes": size, "md5": md5}, token)
        self.assertEqual(before.status, 422)

        form = []
        for key in sorted(slot["fields"]):
            form += ["-F", "%s=%s;type=text/plain" % (key, slot["fields"][key])]
        form += ["-F", "File=@%s;type=audio/mpeg" % recording]
        headers = []
        for key, value in sorted(slot["headers"].items()):
            headers += ["-H", "%s: %s" % (key, value)]
        mark = s.mark()
        sent = curl(slot["url"], *(headers + form))
        self.assertEqual(sent.status, 201, sent.body)
        part = s.wait_log(lambda e: e["kind"] == "upload-part" and e["name"] == "File", since=mark)
        self.assertEqual((part["size"], part["md5"]), (size, md5))
        self.assertEqual(self.last_request("/upload/" + uid, mark)["deviations"], [])

        for name, claim, status in (("wrong md5", {"duration": 90, "bytes": size, "md5": "0" * 32}, 422),
                                    ("wrong size", {"duration": 90, "bytes": size - 1, "md5": md5}, 422),
                                    ("match", {"duration": 90, "bytes": size, "md5": md5}, 200)):
            with self.subTest(name):
                answer = client_request(uploaded_url, "auth", "POST", claim, token)
                self.assertEqual(answer.status, status, answer.body)
                if status == 200:
                    self.assertTrue(answer.json()["url"].endswith("/broadcasts/" + uid))
                else:
                    self.assertIn("error", answer.json())


if __name__ == "__main__":
    unittest.main(verbosity=2)
