"""The reply references of docs/api.md and docs/operating.md against the
replies of the real server.

Five members use one server as a client written from the pages would: the
club chat (read, post with the page's token), the buy-in dialog (its state
before and after a reservation, a sit with `"buyIn": 0`, the return within
the rathole window, a balance given away), two hands of hold'em played over
the table WebSocket, the hand histories page by page, the replays, the
cashier, Get Chips at a seat (and its retry), player notes, a leave refused
while a stud hand holds the seat, the control socket's three stop replies
while that hand holds the stop, followed by each request of
operating.md's table of what answers while a stop waits. A second server
with the tournament catalogue gives the
tournament lobby's rows of both forms: a heads-up sit-and-go two members
started (its table open) and a larger sit-and-go with an entrant.
Every key path of every reply must be in the page's table
for it, in the table's order, and every path a table names must have been
sent, unless it is listed below with the state that sends it. The replay
frames' views are held against the table WebSocket's view reference.
"""

import json
import re
import time
import unittest

from api_reference import documented_paths, key_paths, objects, read_page, reply_references
from deck_reveal_process_test import Watcher
from games_process_test import Player, play_at_tables, sign_up_members
from server_process_test import BIN, NO_TOURNAMENTS, Client, Server, signup_body, wait_for
from table_ws_process_test import WebSocket
from tournament_registration_process_test import declare, sign_up

CONFIG = NO_TOURNAMENTS + (
    '[pacing]\ndisable_bots = true\nhand_delay = "20ms"\nnext_hand = "20ms"\nannounce = "20ms"\n'
    'deal_delay = "10ms"\ntick = "5ms"\naction_seconds = 600\ntime_bank_seconds = 600\n'
    'unseat_after_seconds = 36000\nseat_offer_seconds = 36000\n'
    '[[table]]\ngame = "stud"\nseats = 6\nstakes = 1\n')

MEMBERS = ("alice", "bob", "cara", "dana", "erin", "fay")
PASSWORD = "correct horse 1"  # signup_body's
# The tables each page has for a reply, and the replies these requests
# gather for each.
PAGES = {"api.md": ("club chat page", "buy-in state", "hand-history page", "replay list", "replay", "cashier",
                    "tournament row", "top-up state", "player notes"),
         "operating.md": ("scheduled stop", "stop", "repeated stop")}
# Paths a table names that these requests never receive, with the state that
# sends them.
UNREACHED = {
    "club chat page": {
        "messages[].administrator": "a line the administrator wrote through /api/admin/chat",
        "messages[].kind": "a scheduled tournament's start announcement",
        "messages[].tournamentId": "a scheduled tournament's start announcement",
    },
}
REPLAY_VIEW = "frames[].view."
DEADLINE = 180
STOP_TABLE = "| while a stop waits | the reply |"
_STOP_ROUTE = re.compile(r"`(GET|POST) (/api/[^`]*)`")
_STOP_REFUSAL = re.compile(r'^(\d{3}) "([^"]*)"')


def stop_table():
    """operating.md's table of what answers while a stop waits: [(the
    requests of a row, (status, error) or None for "as at any time")]."""
    lines = read_page("operating.md").splitlines()
    start = lines.index(STOP_TABLE)
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        requests, reply = line.strip().strip("|").split(" | ", 1)
        refusal = _STOP_REFUSAL.match(reply.strip())
        rows.append((_STOP_ROUTE.findall(requests), (int(refusal.group(1)), refusal.group(2)) if refusal else None))
    return rows


def views(watcher):
    """The views a watcher has read so far."""
    frames = [json.loads(text) for text in list(watcher.texts)]
    return [f["view"] for f in frames if f["type"] == "view"]


def hand_running(watcher):
    return any(v["handId"] and not v["complete"] for v in views(watcher))


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class RepliesMatchTheirReferences(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.server = Server(top=CONFIG).wait_ready()
        self.addCleanup(self.server.close)
        self.replies = {name: [] for names in PAGES.values() for name in names}

    def reply(self, name, client, method, path, body=None, status=200):
        code, reply, _ = client.json(method, path, body)
        self.assertEqual(code, status, (path, reply))
        self.replies[name].append(reply)
        return reply

    def test_every_reply_carries_the_keys_its_reference_names(self):
        members, tables = sign_up_members(self.server, MEMBERS)
        alice, _, cara, dana, erin, fay = members
        table, stud = tables["nlhe"], tables["stud"]

        self.club_chat(dana, alice)
        self.buy_in_dialog(dana, table)
        self.played_hands(members, tables, table)
        self.reply("cashier", alice, "GET", "/api/cashier")
        self.reply("cashier", dana, "GET", "/api/cashier")
        self.chips_and_notes(fay, alice, table)
        # A waiting place that the stop's `/api/unwait` gives up.
        status, body, _ = fay.json("POST", "/api/wait", {"table": stud})
        self.assertEqual(status, 200, body)
        self.stops(cara, erin, stud)
        self.while_the_stop_waits(dana, fay, table, stud)
        self.tournament_rows()

        self.assertEqual(self.held_against_the_pages(), {})

    # ---- the requests ----

    def club_chat(self, member, other):
        page = self.reply("club chat page", member, "GET", "/api/club-chat")
        # A POST needs the token of a GET made with the same session.
        for token in (None, self.reply("club chat page", other, "GET", "/api/club-chat")["csrfToken"]):
            body = {"text": "good evening"} if token is None else {"text": "good evening", "csrfToken": token}
            status, refused, _ = member.json("POST", "/api/club-chat", body)
            self.assertEqual((status, refused), (403, {"error": "Refresh club chat and try again."}), token)
        status, sent, _ = member.json("POST", "/api/club-chat", {"text": "good evening", "csrfToken": page["csrfToken"]})
        self.assertEqual((status, sent), (200, {"ok": True}))
        later = self.reply("club chat page", member, "GET",
                           "/api/club-chat?epoch=%s&after=%d" % (page["epoch"], page["next"]))
        self.assertEqual([(m["name"], m["text"]) for m in later["messages"]], [("dana", "good evening")])

    def buy_in_dialog(self, member, table):
        # A default of 130 big blinds: not the table's own default buy-in.
        status, body, _ = member.json("POST", "/api/buyin-options",
                                      {"defaultBB": 130, "autoTopUp": False, "belowBB": 80, "targetBB": 100})
        self.assertEqual(status, 200, body)
        state = "/api/seat-offer?table=" + table
        before = self.reply("buy-in state", member, "GET", state)
        self.assertEqual((before["offer"], before["seated"]), (None, None))
        bb = before["buyIn"]["bb"]
        default = min(max(130 * bb, before["buyIn"]["min"]), before["buyIn"]["max"])
        self.assertEqual(before["buyIn"]["default"], default)

        held = self.reply("buy-in state", member, "POST", "/api/reserve", {"table": table})
        self.assertIsNotNone(held["offer"])
        self.assertEqual(self.reply("buy-in state", member, "GET", state)["offer"], held["offer"])
        # With the offer, 0 is an amount like any other.
        status, refused, _ = member.json("POST", "/api/sit", {"table": table, "buyIn": 0, "offer": held["offer"]})
        self.assertEqual(status, 409, refused)
        self.assertTrue(refused["error"].startswith("choose a buy-in from "), refused)
        status, body, _ = member.json("POST", "/api/unwait", {"table": table, "offer": held["offer"]})
        self.assertEqual(status, 200, body)

        # Without one, 0 takes the dialog's default.
        status, sat, _ = member.json("POST", "/api/sit", {"table": table, "buyIn": 0})
        self.assertEqual(status, 200, sat)
        seated = self.reply("buy-in state", member, "GET", state)
        self.assertEqual(seated["seated"], {"table": table, "seat": sat["seat"]})
        self.assertEqual(seated["balance"], before["balance"] - default)

        # Back within the rathole window: the stack taken away is the minimum.
        status, left, _ = member.json("POST", "/api/leave", {"table": table})
        self.assertEqual(status, 200, left)
        back = self.reply("buy-in state", member, "GET", state)
        self.assertEqual(back["buyIn"]["min"], default)
        self.assertNotIn("buyInError", back)

        # With the balance given away, the state says why no buy-in is possible.
        status, body, _ = member.json("POST", "/api/transfer", {
            "recipient": "erin", "currency": "play", "amount": back["balance"], "confirmed": True,
            "requestId": "docs-replies-transfer-1"})
        self.assertEqual(status, 200, body)
        broke = self.reply("buy-in state", member, "GET", state)
        self.assertEqual(broke["buyInError"], "you left this table with %d chips; return with at least that amount "
                                              "after the grace rules allow it" % default)

    def played_hands(self, members, tables, table):
        stop_at = time.time() + DEADLINE
        players = play_at_tables(
            self, self.server, members, tables, [("nlhe", 2, 2)],
            lambda i, game, hands, shared: Player(self.server, MEMBERS[i], i, members[i], tables[game], game, hands,
                                                  shared, stop_at), stop_at)
        played = set(players[0].order)
        alice = members[0]

        # Histories are stored by the maintenance pass: page until every hand is there.
        def stored():
            return {r["id"] for r in alice.json("GET", "/api/hand-histories")[1]["records"]} >= played
        self.assertTrue(wait_for(stored, 60), played)
        page = self.reply("hand-history page", alice, "GET", "/api/hand-histories")
        sequences = [r["sequence"] for r in page["records"]]
        self.assertEqual(sequences, sorted(sequences), "oldest first")
        rest = self.reply("hand-history page", alice, "GET", "/api/hand-histories?after=%d" % sequences[-1])
        self.assertEqual(rest["records"], [])

        listed = self.reply("replay list", alice, "GET", "/api/replays?table=" + table)
        sequences = [h["sequence"] for h in listed["hands"]]
        self.assertEqual(sequences, sorted(sequences, reverse=True), "newest first")
        self.assertEqual({h["id"] for h in listed["hands"]}, played)
        for hand in sorted(played):
            replay = self.reply("replay", alice, "GET", "/api/replays?table=%s&hand=%s" % (table, hand))
            self.assertIn("reveal", replay["frames"][-1])

    def chips_and_notes(self, member, other, table):
        status, sat, _ = member.json("POST", "/api/sit", {"table": table, "buyIn": 0})
        self.assertEqual(status, 200, sat)
        state = self.reply("top-up state", member, "GET", "/api/table-topup?table=" + table)
        room = state["topUp"]["maximum"] - state["topUp"]["stack"]
        self.assertGreater(room, 0, state)
        request = {"table": table, "amount": room, "requestId": "0f8fad5b-d9cb-469f-a165-70867728950e"}
        self.reply("top-up state", member, "POST", "/api/table-topup", request)
        # A retry after a lost reply answers the state, though the request
        # fills the stack to the maximum; the id with another amount is
        # refused.
        self.reply("top-up state", member, "POST", "/api/table-topup", request)
        status, body, _ = member.json("POST", "/api/table-topup", dict(request, amount=room - 1))
        self.assertEqual((status, body), (409, {"error": "chip request details changed"}))

        # A note with the keys the page names; line ends arrive as LF.
        noted = "account:" + other.json("GET", "/api/me")[1]["account"]["id"]
        saved = self.reply("player notes", member, "POST", "/api/player-notes",
                           {"playerId": noted, "text": "raises light\r\nfrom the button", "color": "red"})
        self.assertEqual(saved["note"], {"playerId": noted, "text": "raises light\nfrom the button", "color": "red"})
        self.assertEqual(self.reply("player notes", member, "GET", "/api/player-notes")["notes"], [saved["note"]])

    def stops(self, first, second, stud):
        # A stud hand whose players are asked and never answer holds the stop.
        # The first sits out until the second is connected: a seat without a
        # connection has its turns passed at once.
        watchers = []
        for member in (first, second):
            status, sat, _ = member.json("POST", "/api/sit", {"table": stud, "buyIn": 0})
            self.assertEqual(status, 200, sat)
            ws = WebSocket(self.server.port, "/ws?table=%s&seat=%d" % (stud, sat["seat"]), member.cookie, timeout=30)
            self.assertEqual(ws.status, 101, ws.body)
            self.addCleanup(ws.shut)
            watcher = Watcher(ws)
            watcher.start()
            watchers.append(watcher)
            if member is first:
                ws.send(json.dumps({"type": "sitout", "enabled": True}))
                self.assertTrue(wait_for(lambda: any(v["seats"][sat["seat"]]["sittingOut"] for v in views(watcher)),
                                         60))
        watchers[0].ws.send(json.dumps({"type": "return", "option": "post"}))
        self.assertTrue(wait_for(lambda: all(hand_running(w) for w in watchers), 60), "no stud hand started")
        # A seat still in the hand cannot leave, in the page's words.
        status, refused, _ = second.json("POST", "/api/leave", {"table": stud})
        self.assertEqual(status, 409, refused)
        errors = " ".join(read_page("api.md").split())
        self.assertIn('"%s" (leave, a seat still in the running hand)' % refused["error"], errors)
        self.assertEqual(refused["error"], "you are still in this hand; fold or wait for it to end, then leave")

        control = Client(self.server.control)
        scheduled = self.reply("scheduled stop", control, "POST", "/stop", {"graceSeconds": 3600}, status=202)
        self.assertTrue(scheduled["scheduled"])
        now = self.reply("stop", control, "POST", "/stop", {}, status=202)
        self.assertGreaterEqual(now["handsPlaying"], 1)
        again = self.reply("repeated stop", control, "POST", "/stop", {"force": True}, status=202)
        self.assertEqual(again, {"forceBotDeals": True, "stopping": True})

    def while_the_stop_waits(self, broke, seated, table, stud):
        """Each request of operating.md's table while the stop waits for the
        stud hand: `broke` holds no seat and no chips, `seated` sits at
        `table` and waits for a seat at `stud`."""
        status, body, _ = broke.json("POST", "/api/location-declaration",
                                     {"jurisdictionAccepted": True, "declarationVersion": "2026-11-03-v2"})
        self.assertEqual(status, 200, body)
        policy = Client(self.server.port).json("GET", "/api/signup-policy")[1]["version"]
        newcomer = Client(self.server.port)
        transfer = {"recipient": "alice", "currency": "play", "amount": 5}
        # (client, body, the status of a reply "as at any time").
        requests = {
            ("POST", "/api/sit"): (broke, {"table": table, "buyIn": 0}, None),
            ("POST", "/api/wait"): (broke, {"table": table}, None),
            ("POST", "/api/reserve"): (broke, {"table": table}, None),
            ("POST", "/api/leave"): (seated, {"table": table}, None),
            ("POST", "/api/table-close"): (seated, {"table": table}, None),
            ("POST", "/api/tournament-register"): (broke, {"id": "any"}, None),
            ("POST", "/api/cashier/withdraw"): (broke, {"recipient": "0x" + "11" * 20, "amount": "1",
                                                        "password": PASSWORD, "requestKey": "ab" * 32}, None),
            ("POST", "/api/table-topup"): (seated, {"table": table, "amount": 1,
                                                     "requestId": "7c9e6679-7425-40de-944b-e07fc1f90ae7"}, None),
            ("POST", "/api/register"): (newcomer, signup_body(policy, name="gus", email="gus@example.com"), 201),
            ("POST", "/api/login"): (Client(self.server.port), {"username": "alice", "password": PASSWORD}, 200),
            ("GET", "/api/lobby"): (broke, None, 200),
            ("POST", "/api/unwait"): (seated, {"table": stud}, 200),
            ("GET", "/api/cashier"): (broke, None, 200),
            ("POST", "/api/cashier/play-chips"): (seated, {}, 200),
            ("POST", "/api/transfer-preview"): (seated, transfer, 200),
            ("POST", "/api/transfer"): (seated, dict(transfer, confirmed=True, requestId="docs-replies-while-stopping"),
                                        200),
            ("POST", "/api/cashier/deposit-link"): (broke, {}, 200),
        }
        rows = stop_table()
        named = [r for routes, _ in rows for r in routes]
        self.assertEqual(sorted(named), sorted(requests), "the table's requests and this test's differ")
        for routes, refusal in rows:
            for method, path in routes:
                client, body, usual = requests[(method, path)]
                status, reply, _ = client.json(method, path, body)
                if refusal is None:
                    self.assertEqual(status, usual, (path, reply))
                else:
                    self.assertEqual((status, reply), (refusal[0], {"error": refusal[1]}), path)
        self.assertIn("shutdown", broke.json("GET", "/api/lobby")[1])

    def tournament_rows(self):
        # Members told apart by address, as behind a proxy: one address may
        # hold one entry of a tournament.
        server = Server(top="[pacing]\ndisable_bots = true", geoip='trusted_proxies = ["127.0.0.1/32"]\n')
        self.addCleanup(server.close)
        server.wait_ready()
        members = {name: sign_up(server.port, name) for name in ("ivy", "jon", "kim")}
        for member in members.values():
            declare(member)
        ivy = members["ivy"]
        rows = ivy.json("GET", "/api/tournaments")[1]["tournaments"]

        def first(form, wanted):
            found = [r for r in rows if r["status"] == "Registering" and not r["realMoney"] and
                     ("kind" in r) == (form == "coordinated") and wanted(r)]
            self.assertTrue(found, "no registering %s sit-and-go in %s" % (form, [r["name"] for r in rows]))
            return min(found, key=lambda r: r["entry"])["id"]

        heads_up = first("single-table", lambda r: r["maxPlayers"] == 2)
        larger = first("coordinated", lambda r: r["kind"] == "sng")
        for name, tid, address in (("ivy", heads_up, "203.0.113.31"), ("jon", heads_up, "203.0.113.32"),
                                   ("kim", larger, "203.0.113.33")):
            status, body, _ = members[name].json("POST", "/api/tournament-register", {"id": tid},
                                                 headers={"X-Forwarded-For": address})
            self.assertEqual((status, body), (200, {"ok": True}), (name, tid))

        def started():
            listed = ivy.json("GET", "/api/tournaments")[1]["tournaments"]
            return any(r["id"] == heads_up and r["tables"] for r in listed)
        self.assertTrue(wait_for(started, 60), "the heads-up sit-and-go never opened its table")
        self.reply("tournament row", ivy, "GET", "/api/tournaments")
        for tid in (heads_up, larger):
            one = self.reply("tournament row", ivy, "GET", "/api/tournaments?id=" + tid)
            self.assertEqual([r["id"] for r in one["tournaments"]], [tid])
        self.assertEqual(self.reply("tournament row", ivy, "GET", "/api/tournaments?id=nowhere"), {"tournaments": []})

    # ---- the comparison ----

    def held_against_the_pages(self):
        """What differs between the replies and the pages' tables, by table."""
        drift = {}
        view = set(documented_paths())
        for page, names in PAGES.items():
            tables, twice = reply_references(page)
            self.assertEqual(twice, [], "%s names a reply table twice" % page)
            self.assertEqual(sorted(tables), sorted(names), "the reply tables of %s" % page)
            for name in names:
                documented = tables[name]
                self.assertEqual(sorted({p for p in documented if documented.count(p) > 1}), [], name)
                unreached = UNREACHED.get(name, {})
                self.assertEqual(sorted(set(unreached) - set(documented)), [], name)
                sent, order = set(), []
                for reply in self.replies[name]:
                    key_paths(reply, "", sent)
                    for path, keys in objects(reply):
                        if (path + ".").startswith(REPLAY_VIEW):
                            continue  # the view's own order is the socket's
                        at = [documented.index(p) for p in (path + "." + k if path else k for k in keys)
                              if p in documented]
                        if at != sorted(at):
                            order.append("%s: %s" % (path or "(top)", keys))
                views = {p for p in sent if p.startswith(REPLAY_VIEW)}
                sent -= views
                found = {
                    "sent, not in %s" % page: sorted(sent - set(documented)),
                    "in %s, never sent (or list the state that sends it in UNREACHED)" % page:
                        sorted(set(documented) - sent - set(unreached)),
                    "keys out of the table's order": sorted(set(order)),
                    "frame views' keys not in the view reference":
                        sorted(p for p in ("view." + v[len(REPLAY_VIEW):] for v in views) if p not in view),
                }
                found = {k: v for k, v in found.items() if v}
                if found:
                    drift[name] = found
        return drift


if __name__ == "__main__":
    unittest.main()
