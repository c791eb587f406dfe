"""The settings editor on the real server binary over loopback, signed in as
the test chain's treasury admin (see admin_chain_process_test): the first
read of a database without a settings document, each refusal of a save with
the stored row read back by the sqlite3 CLI, the listener's body limits of
the route, two saves racing at one revision, a saved catalogue applied
to the registering tournaments at once, and a club whose stored document
spells its settings as an older server did."""

import http.client
import json
import os
import subprocess
import threading
import unittest

from admin_chain_process_test import admin_request, admin_sign_in, start_on_test_chain
from server_process_test import BIN, Client, Server, signup_body

SETTINGS = "/api/admin/settings"
DB_TEXT = "database location is a startup argument; use -db when relocating the database"

# Two sit-and-go rows and a weekly entry; no bots.
CATALOGUE = """
[[tournaments]]
format = "6-max"
games = ["nlhe"]
profiles = ["normal"]
play_buyin = 100

[[tournaments]]
format = "6-max"
games = ["razz"]
profiles = ["normal"]
play_buyin = 100

[weekly_schedule]
timezone = "UTC"

[[weekly_schedule.entries]]
id = "sunday-major"
enabled = true
day = 7
time = "18:00"
name = "Sunday Major"
game = "nlhe"
profile = "normal"
buyin = "100"
minimum_players = 2
seats_per_table = 6

[pacing]
disable_bots = true
"""


def sql(db, query):
    run = subprocess.run(["sqlite3", "-cmd", ".timeout 5000", db, query], capture_output=True, text=True,
                         timeout=60, check=True)
    return run.stdout.strip()


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class SettingsEditor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.chain, cls.tmp, cls.server = start_on_test_chain("cardora-admin-settings-", top=CATALOGUE)
        cls.db = os.path.join(cls.server.dir, "cardora.db")
        cls.origin = "http://127.0.0.1:%d" % cls.server.port
        try:
            cls.session = cls.sign_in()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.chain.close()
        cls.tmp.cleanup()

    @classmethod
    def raw(cls, method, path, body=None, cookie=None, content_type="application/json"):
        return admin_request(cls.server.port, cls.origin, method, path, body, cookie, content_type)

    @classmethod
    def sign_in(cls):
        return admin_sign_in(cls.server.port, cls.origin)

    def call(self, method, body=None, content_type="application/json"):
        resp, data = self.raw(method, SETTINGS, body, cookie="orvik_admin_session=" + self.session,
                              content_type=content_type)
        try:
            return resp.status, json.loads(data)
        except ValueError:
            return resp.status, data

    def read(self):
        status, reply = self.call("GET")
        self.assertEqual(status, 200, reply)
        return reply

    def save(self, reply, **changes):
        document = dict(reply["document"])
        for key, value in changes.items():
            if value is None:
                document.pop(key, None)
            else:
                document[key] = value
        return self.call("POST", {"revision": reply["revision"], "document": document})

    def stored(self):
        return sql(self.db, "SELECT revision, document FROM server_configuration")

    def registering(self):
        rows = sql(self.db, "SELECT id, game, json_extract(data, '$.weeklySlot'), "
                            "(SELECT count(*) FROM sng_registrations r WHERE r.tournament_id = s.id) "
                            "FROM sng_records s WHERE status = 'Registering' ORDER BY id")
        return [line.split("|") for line in rows.splitlines()]

    def test_first_read_without_a_document(self):
        sql(self.db, "DELETE FROM server_configuration_history; DELETE FROM server_configuration")
        reply = self.read()
        self.assertEqual(list(reply), ["revision", "document", "schema", "updatedAt", "actor", "source",
                                       "restartRequired", "applyError", "activeRevision", "weeklyPreview"])
        self.assertEqual((reply["revision"], reply["source"], reply["actor"]), (1, "running settings", "migration"))
        self.assertEqual((reply["restartRequired"], reply["applyError"], reply["activeRevision"]), (False, "", 1))
        self.assertEqual(sql(self.db, "SELECT revision, source FROM server_configuration"), "1|running settings")
        self.assertEqual([row["id"] for row in reply["weeklyPreview"]], ["sunday-major"])
        self.assertTrue(reply["schema"]["properties"]["db"]["readOnly"])
        self.assertNotIn("payments", reply["schema"]["properties"])
        self.assertEqual(reply["document"]["db"], self.db)

    def test_saves(self):
        big = 1536 * 1024
        cases = [
            # name, document changes or a raw body, content type, status, error (None: not checked)
            ("stale revision", "stale", "application/json", 409, "configuration changed; reload before saving"),
            ("db changed", {"db": self.db + "x"}, "application/json", 400, DB_TEXT),
            ("db dropped", {"db": None}, "application/json", 400, DB_TEXT),
            ("two objects", "twice", "application/json", 400, "invalid settings document"),
            ("no document", "bare", "application/json", 400, "invalid settings document"),
            ("another key", "extra", "application/json", 400, "invalid settings document"),
            ("text/plain", {}, "text/plain", 403, "same-origin JSON required"),
            ("a section edited elsewhere", {"sng": {"enabled": False}}, "application/json", 400,
             'setting "sng" is not database-managed'),
            ("seed as a fraction", {"pacing": "1.5"}, "application/json", 400,
             "configuration numbers must be integers"),
            ("seed of 2^63", {"pacing": str(2 ** 63)}, "application/json", 400,
             "configuration numbers must be integers"),
            ("over 2 MiB", 2 * 1024 * 1024 + 1, "application/json", 400, "invalid settings document"),
            ("seed at its largest", {"pacing": '"9223372036854775807"'}, "application/json", 200, None),
            ("1.5 MiB", big, "application/json", 200, None),
        ]
        for name, change, ctype, want, error in cases:
            with self.subTest(name):
                reply = self.read()
                before = self.stored()
                document = dict(reply["document"])
                revision = reply["revision"]
                if change == "stale":
                    body = json.dumps({"revision": revision - 1, "document": document})
                elif change == "twice":
                    one = json.dumps({"revision": revision, "document": document})
                    body = one + one
                elif change == "bare":
                    body = json.dumps({"revision": revision})
                elif change == "extra":
                    body = json.dumps({"revision": revision, "document": document, "actor": "me"})
                elif isinstance(change, int):
                    # The document padded with white space to exactly this many bytes.
                    head = '{"revision":%d,"document":' % revision
                    text = json.dumps(document)
                    body = head + text[:-1] + " " * (change - len(head) - len(text) - 1) + "}}"
                    self.assertEqual(len(body), change)
                else:
                    for key, value in change.items():
                        if value is None:
                            document.pop(key)
                        elif key == "pacing":
                            document["pacing"] = dict(document["pacing"])
                            document["pacing"]["seed"] = "@SEED@"
                        else:
                            document[key] = value
                    body = json.dumps({"revision": revision, "document": document})
                    if "pacing" in change:
                        body = body.replace('"@SEED@"', change["pacing"])
                status, got = self.call("POST", body, content_type=ctype)
                self.assertEqual(status, want, got)
                if error is not None:
                    self.assertEqual(got, {"error": error})
                if want != 200:
                    self.assertEqual(self.stored(), before)
                else:
                    self.assertEqual(got["revision"], revision + 1)
                    self.assertEqual(got["applyError"], "")
        self.assertEqual(sql(self.db, "SELECT json_extract(document, '$.pacing.seed') FROM server_configuration"),
                         "9223372036854775807")
        self.assertEqual(self.read()["document"]["pacing"]["seed"], "9223372036854775807")

    def announce(self, path, length, session=None):
        """Sends the header of a POST announcing a body of `length` bytes,
        and nothing of the body; the open connection."""
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=60)
        conn.putrequest("POST", path)
        for name, value in (("Content-Type", "application/json"), ("Origin", self.origin),
                            ("Cookie", "orvik_admin_session=" + (session or self.session)),
                            ("Content-Length", str(length))):
            conn.putheader(name, value)
        conn.endheaders()
        return conn

    def announced(self, path, length, session=None):
        """A POST announcing a body of `length` bytes, sent without it: the
        listener answers from the header alone."""
        conn = self.announce(path, length, session)
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        return resp.status, data

    def test_a_body_is_read_only_for_a_live_session(self):
        """A cookie that names no live administrator session (forged, or of
        a session that ended) gets the route's refusal from the header:
        the server neither waits for nor holds the body it announces. Forty
        at once from one address, each announcing 2,000,000 bytes, would
        otherwise fill that address's 32 unfinished requests and most of
        the 64 MiB the listener holds for bodies in flight."""
        ended = self.sign_in()
        resp, _ = self.raw("POST", "/api/admin/logout", "{}", cookie="orvik_admin_session=" + ended)
        self.assertEqual(resp.status, 200)
        refusal = (401, b'{"error":"sign in with the administrator wallet"}\n')
        for name, session in (("forged", "AAAAAAAAAAAAAAAAAAAAAAAAAA"), ("ended", ended)):
            with self.subTest(name):
                conns = [self.announce(SETTINGS, 2000000, session) for _ in range(40)]
                replies = []
                for conn in conns:
                    resp = conn.getresponse()
                    replies.append((resp.status, resp.read()))
                    conn.close()
                self.assertEqual(replies, [refusal] * 40)
        # A live session's body is read, and its save refused for what it says.
        status, got = self.call("POST", json.dumps({"revision": 0}) + " " * 1000000)
        self.assertEqual((status, got), (400, {"error": "invalid settings document"}))

    def test_body_beyond_the_routes_limit_is_the_listeners(self):
        before = self.stored()
        cases = [
            (SETTINGS, 2 * 1024 * 1024 + 2),
            (SETTINGS, 3 * 1024 * 1024),
            ("/api/admin/chat", 1024 * 1024 + 1),  # elsewhere the listener's own limit holds
        ]
        for path, length in cases:
            with self.subTest(path=path, length=length):
                self.assertEqual(self.announced(path, length), (413, b'{"error":"request body too large"}\n'))
        self.assertEqual(self.stored(), before)

    def test_admin_sign_in_hosts(self):
        """The public names of the administrator's sign-in are saved like
        the control socket's address beside them: checked, and taken at
        the next start."""
        # The document of the settings the process started with, whatever
        # other tests saved since: made again from them on the first read.
        sql(self.db, "DELETE FROM server_configuration_history; DELETE FROM server_configuration")
        reply = self.read()
        self.assertFalse(reply["restartRequired"])
        admin = dict(reply["document"]["admin"])
        self.assertNotIn("sign_in_hosts", admin)  # unset: the loopback names
        self.assertEqual(reply["schema"]["properties"]["admin"]["properties"]["sign_in_hosts"],
                         {"type": "array", "items": {"type": "string"}})
        before = self.stored()
        status, got = self.save(reply, admin=dict(admin, sign_in_hosts=["club.example", "https://club.example/"]))
        self.assertEqual((status, got), (400, {
            "error": 'config: database: admin.sign_in_hosts[2]: "https://club.example/" is not a host name with '
                     'an optional port, such as "club.example" or "club.example:8443"'}))
        self.assertEqual(self.stored(), before)
        status, saved = self.save(reply, admin=dict(admin, sign_in_hosts=["Club.Example", "[2001:db8::1]:8443"]))
        self.assertEqual((status, saved["restartRequired"]), (200, True), saved)
        self.assertEqual(saved["document"]["admin"]["sign_in_hosts"], ["Club.Example", "[2001:db8::1]:8443"])
        status, back = self.save(saved, admin=admin)
        self.assertEqual((status, back["restartRequired"]), (200, False), back)

    def test_restart_only_key(self):
        reply = self.read()
        addr = reply["document"]["addr"]
        status, moved = self.save(reply, addr="127.0.0.1:1")
        self.assertEqual((status, moved["restartRequired"]), (200, True), moved)
        status, back = self.save(moved, addr=addr)
        self.assertEqual((status, back["restartRequired"]), (200, False), back)
        self.assertEqual(sql(self.db, "SELECT actor FROM server_configuration"), moved["actor"])
        self.assertRegex(moved["actor"], r"^0x[0-9a-f]{40}$")

    def test_two_saves_at_one_revision(self):
        reply = self.read()
        statuses = []
        start = threading.Barrier(2)

        def one(balance):
            document = dict(reply["document"], starting_balance=balance)
            body = json.dumps({"revision": reply["revision"], "document": document})
            start.wait()
            statuses.append(self.call("POST", body)[0])

        threads = [threading.Thread(target=one, args=(b,)) for b in (20001, 20002)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(sorted(statuses), [200, 409])
        self.assertEqual(self.read()["revision"], reply["revision"] + 1)

    def test_a_saved_catalogue_applies_at_once(self):
        before = self.registering()
        shapes = sorted((game, slot or "", entered) for _, game, slot, entered in before)
        self.assertEqual(shapes, [("nlhe", "", "0"), ("nlhe", "sunday-major", "0"), ("razz", "", "0")],
                         self.server.log())
        ids = {(game, slot or ""): tid for tid, game, slot, _ in before}
        # A member enters the razz sit-and-go.
        player = Client(self.server.port)
        policy = player.json("GET", "/api/signup-policy")[1]["version"]
        status, body, _ = player.json("POST", "/api/register",
                                      signup_body(policy, name="rita", email="rita@example.com"))
        self.assertEqual(status, 201, body)
        status, body, _ = player.json("POST", "/api/location-declaration",
                                      {"jurisdictionAccepted": True, "declarationVersion": "2026-11-03-v2"})
        self.assertEqual(status, 200, body)
        status, body, _ = player.json("POST", "/api/tournament-register", {"id": ids[("razz", "")]})
        self.assertEqual((status, body), (200, {"ok": True}), self.server.log())

        # The entry opened an empty razz sit-and-go beside it.
        entered = self.registering()
        self.assertEqual(sorted((game, slot or "", n) for _, game, slot, n in entered),
                         [("nlhe", "", "0"), ("nlhe", "sunday-major", "0"), ("razz", "", "0"), ("razz", "", "1")])
        refill = [tid for tid, game, _, n in entered if game == "razz" and n == "0"][0]

        # Another section alone leaves the tournaments as they are.
        reply = self.read()
        status, got = self.save(reply, starting_balance=reply["document"]["starting_balance"] + 1)
        self.assertEqual((status, got["applyError"]), (200, ""), got)
        self.assertEqual(self.registering(), entered)

        # razz leaves the catalogue and plo joins it.
        groups = [dict(g) for g in got["document"]["tournaments"]]
        for g in groups:
            if g["games"] == ["razz"]:
                g["games"] = ["plo"]
        status, got = self.save(got, tournaments=groups)
        self.assertEqual((status, got["applyError"]), (200, ""), got)
        after = self.registering()
        now = {(game, slot or "", n): tid for tid, game, slot, n in after}
        self.assertEqual(sorted(now), [("nlhe", "", "0"), ("nlhe", "sunday-major", "0"), ("plo", "", "0"),
                                       ("razz", "", "1")], after)
        self.assertEqual(now[("razz", "", "1")], ids[("razz", "")])  # has a player
        self.assertEqual(now[("nlhe", "sunday-major", "0")], ids[("nlhe", "sunday-major")])  # its row stays
        self.assertEqual(now[("nlhe", "", "0")], ids[("nlhe", "")])  # its row is still offered
        self.assertEqual(sql(self.db, "SELECT count(*) FROM sng_records WHERE id = '%s'" % refill), "0")

@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class DocumentStoredByAnOlderServer(unittest.TestCase):
    """A settings document that says what the server started with in other
    words, as an older server (or a hand) stored it: the editor reads the
    club as unchanged and the stored document stays as it is."""

    def read(self, server):
        origin = "http://127.0.0.1:%d" % server.port
        session = admin_sign_in(server.port, origin)
        resp, data = admin_request(server.port, origin, "GET", SETTINGS, cookie="orvik_admin_session=" + session)
        self.assertEqual(resp.status, 200, data)
        return json.loads(data), session

    def test_an_unchanged_club_asks_for_no_restart(self):
        chain, tmp, first = start_on_test_chain("cardora-admin-settings-older-")
        self.addCleanup(tmp.cleanup)
        self.addCleanup(chain.close)
        self.addCleanup(first.close)
        # Served once: the import is stored.
        reply, _ = self.read(first)
        self.assertEqual((reply["revision"], reply["restartRequired"]), (1, False))
        first.proc.kill()
        first.proc.wait()
        db = os.path.join(first.dir, "cardora.db")
        sql(db, "UPDATE server_configuration SET document = json_remove(json_set(document,"
                " '$.pacing.seed', 0, '$.pacing.hand_delay', '0ms'),"
                " '$.geoip.trusted_proxies', '$.pacing.seat_offer_seconds')")
        server = Server(directory=first.dir, public_port=first.port, control_port=first.control,
                        extra_args=["-payments", os.path.join(tmp.name, "payments.toml")])
        self.addCleanup(server.close)
        server.wait_ready()
        reply, session = self.read(server)
        self.assertEqual((reply["revision"], reply["restartRequired"], reply["applyError"]), (1, False, ""),
                         {key: reply["document"].get(key) for key in ("pacing", "geoip")})
        self.assertEqual(sql(db, "SELECT revision, json_type(document, '$.pacing.seed'), "
                                 "json_type(document, '$.geoip.trusted_proxies') FROM server_configuration"),
                         "1|integer|")
        # Saved back as read: the normal form, still no restart.
        origin = "http://127.0.0.1:%d" % server.port
        resp, data = admin_request(server.port, origin, "POST", SETTINGS,
                                   {"revision": 1, "document": reply["document"]},
                                   cookie="orvik_admin_session=" + session)
        saved = json.loads(data)
        self.assertEqual((resp.status, saved["revision"], saved["restartRequired"]), (200, 2, False), saved)
        self.assertEqual(saved["document"]["pacing"]["seed"], "0")


if __name__ == "__main__":
    unittest.main()
