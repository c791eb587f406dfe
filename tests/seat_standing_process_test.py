"""A seat's standing among the table sockets, on the real server: one socket
of a seat stands for it at a time (the newest), so free accounts that open
many sockets on their own seats take no honest watcher's place and keep no
honest player from its seat; a seat owner who stands up keeps its socket as
a watcher's; and the table socket's origin check compares the scheme as well
as the host and port, at a plain-HTTP club and behind a trusted proxy.

Each client is a loopback address of its own (loopback's 127.0.0.1 is the
trusted proxy, the others come straight), so each is a client group."""

import json
import time
import unittest

from honest_round_process_test import Club
from server_process_test import BIN, SANITIZED, Client, descriptors, signup_body, wait_for
from table_socket_bounds_process_test import (LIMIT, PASSWORD, Keeper, descriptor_limit, own_descriptors, post_from,
                                              upgrade_from)
from table_ws_process_test import WebSocket

GAVE_WAY = (4002, "The server needed this connection for a player taking a seat. Open the table again in a moment.")
# Five more play-money tables of six seats beside the configured ones.
TABLES = '[[table]]\ngame = "nlhe"\nseats = 6\nstakes = 1\n' * 5


class Member:
    """A member signed up (or in) from its own loopback address."""

    def __init__(self, test, club, name, source, policy=None):
        self.test, self.club, self.name, self.source = test, club, name, source
        if policy is None:
            status, body, self.cookie = post_from(club.port, source, "/api/login",
                                                  {"username": name, "password": PASSWORD})
            assert status == 200, body
        else:
            status, body, self.cookie = post_from(club.port, source, "/api/register",
                                                  signup_body(policy, name, name + "@example.com"))
            assert status == 201, body
        self.seats = {}

    def tables(self):
        """The lobby's play-money tables."""
        lobby = Client(self.club.port)
        lobby.cookie = self.cookie
        status, body, _ = lobby.json("GET", "/api/lobby")
        assert status == 200, body
        return [t["id"] for t in body["tables"] if not t["realMoney"]]

    def post(self, path, body):
        return post_from(self.club.port, self.source, path, body, self.cookie)[:2]

    def sit(self, tables):
        """Takes a seat at the first of `tables` that has one: the table."""
        for table in tables:
            status, body = self.post("/api/sit", {"table": table, "buyIn": 0})
            if status == 200:
                self.seats[table] = body["seat"]
                return table
        raise AssertionError("%s found no seat at %s: %s %s" % (self.name, tables, status, body))

    def target(self, table):
        return "/ws?table=%s&seat=%d" % (table, self.seats[table])

    def socket(self, table, seated=True):
        """The table's socket, its seat's when seated; shut at the test's end."""
        ws = WebSocket(self.club.port, self.target(table) if seated else "/ws?table=" + table, self.cookie,
                       source=self.source)
        self.test.addCleanup(ws.shut)
        return ws

    def upgrade(self, table):
        """The raw handshake of its seat's socket: (status, headers, body, socket)."""
        return upgrade_from(self.club.port, self.source, self.target(table), self.cookie)


def read_until(ws, want, what, seconds=30):
    """Frames of `ws` until one `want` accepts: that frame. Fails naming
    `what` when the socket closes or `seconds` pass first."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        frame = ws.json()
        if frame is None:
            raise AssertionError("closed %s %r while waiting for %s" % (ws.close_code, ws.close_reason, what))
        if want(frame):
            return frame
    raise AssertionError("no %s within %d s" % (what, seconds))


def closed(ws, seconds=30):
    """Reads `ws` until the server's close frame: (code, reason). Fails when
    `seconds` pass first."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if ws.read() is None:
            return ws.close_code, ws.close_reason
    raise AssertionError("the socket was not closed within %d s" % seconds)


def welcomed(test, ws, seat):
    """The socket was let in, and acts for `seat` (-1: watches)."""
    test.assertEqual(ws.status, 101, ws.body)
    test.assertEqual(read_until(ws, lambda f: f["type"] == "welcome", "the welcome")["you"], seat)
    read_until(ws, lambda f: f["type"] == "view" and f["view"]["you"] == seat, "a view of seat %d" % seat)


def with_retries(attempt, tries=4):
    """attempt() -> (status, retry_after, result), tried again after each
    refusal that names a Retry-After, as the club's client does: the last
    (status, result) and the refusals met."""
    refusals = []
    for i in range(tries):
        status, retry_after, result = attempt()
        if status == 101 or retry_after is None or i == tries - 1:
            return status, result, refusals
        refusals.append(status)
        time.sleep(int(retry_after))
    return status, result, refusals


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class SeatStandingAtSmallBounds(unittest.TestCase):
    """Small bounds through CARDORA_NET_LIMITS, so every step meets one."""

    def club(self, limits):
        club = Club(env={"CARDORA_NET_LIMITS": limits})
        self.addCleanup(club.close)
        policy = Client(club.port).json("GET", "/api/signup-policy")[1]["version"]
        return club, policy

    def keeper(self):
        k = Keeper()
        self.addCleanup(k.close)
        return k

    def test_accounts_flooding_their_own_seats_leave_room_for_honest_players(self):
        # 12 sockets in all, 8 per address.
        club, policy = self.club("client-sockets=8,sockets=12")
        table = club.table
        honest = self.keeper()
        for i in range(2):
            watcher = Member(self, club, "watcher%d" % i, "127.0.0.%d" % (20 + i), policy)
            ws = watcher.socket(table, seated=False)
            welcomed(self, ws, -1)
            honest.add(ws.sock)
        alice = Member(self, club, "alice", "127.0.0.50")
        alice.sit([table])
        dropped = alice.socket(table)
        welcomed(self, dropped, alice.seats[table])

        # Three free accounts, each seated, open six sockets each on their
        # own seats: 18 asked, of the 9 places left.
        attackers, statuses = [], {}
        for i in range(3):
            member = Member(self, club, "flooder%d" % i, "127.0.0.%d" % (30 + i), policy)
            member.sit([table])
            keeper = self.keeper()
            for _ in range(6):
                status, headers, body, sock = member.upgrade(table)
                statuses[status] = statuses.get(status, 0) + 1
                if sock is not None:
                    keeper.add(sock, body)
            attackers.append(keeper)
        print("flood: %s; honest watchers closed %s" % (statuses, honest.closes))

        # Alice's connection drops unseen (its socket stays open, unread);
        # its replacement gets in and acts for the seat.
        again = alice.socket(table)
        welcomed(self, again, alice.seats[table])
        # A member who sits now gets its seat's socket.
        bob = Member(self, club, "bob", "127.0.0.51", policy)
        bob.sit([table])
        ws = bob.socket(table)
        welcomed(self, ws, bob.seats[table])
        dropped.shut()

        # No honest watcher gave way; each flooder keeps its seat's socket,
        # its others closed with the reason when they gave way.
        self.assertEqual(honest.closes, [])
        self.assertEqual(honest.open(), 2)
        for keeper in attackers:
            self.assertGreaterEqual(keeper.open(), 1)
            for close in keeper.closes:
                self.assertEqual(close, GAVE_WAY)
        # 18 let in where 9 had room, and one each for alice and bob.
        self.assertTrue(wait_for(lambda: sum(len(k.closes) for k in attackers) == 18 - 9 + 2, 30),
                        [k.closes for k in attackers])

    def test_a_replacement_at_its_address_share_takes_the_place_of_the_dropped_socket(self):
        # Two sockets per address: a player behind one address at two tables.
        club, policy = self.club("client-sockets=2,sockets=8")
        alice = Member(self, club, "alice", "127.0.0.60")
        tables = alice.tables()[:3]
        sockets = {}
        for table in tables[:2]:
            alice.sit([table])
            sockets[table] = alice.socket(table)
            welcomed(self, sockets[table], alice.seats[table])
        # The first table's connection drops unseen; its replacement is let
        # in at the address's share, and the dropped one is closed for it.
        dropped = sockets[tables[0]]
        again = alice.socket(tables[0])
        welcomed(self, again, alice.seats[tables[0]])
        self.assertEqual(closed(dropped), GAVE_WAY)
        dropped.shut()
        # The address holds its share again: a watcher's socket at a third
        # table is refused.
        status, _, body, _ = upgrade_from(club.port, "127.0.0.60", "/ws?table=" + tables[2], alice.cookie)
        self.assertEqual(status, 429, body)
        self.assertEqual(json.loads(body)["code"], "too_many_table_connections")
        sockets[tables[1]].shut()

    def test_a_seat_owner_who_stands_up_keeps_its_socket_as_a_watchers(self):
        # Three sockets in all.
        club, policy = self.club("client-sockets=4,sockets=3")
        table = club.table
        bob = Member(self, club, "bob", "127.0.0.40", policy)
        dan = Member(self, club, "dan", "127.0.0.40", policy)
        cy = Member(self, club, "cy", "127.0.0.41", policy)
        for member in (bob, dan):
            member.sit([table])
        stood = bob.socket(table)
        welcomed(self, stood, bob.seats[table])
        others = self.keeper()
        for ws, seat in ((dan.socket(table), dan.seats[table]), (cy.socket(table, seated=False), -1)):
            welcomed(self, ws, seat)
            others.add(ws.sock)

        # Bob stands up: its socket stays open and watches.
        self.assertEqual(bob.post("/api/leave", {"table": table})[0], 200)
        read_until(stood, lambda f: f["type"] == "view" and f["view"]["you"] == -1, "a watcher's view")
        kept = self.keeper()
        kept.add(stood.sock)

        # At the bound a seat owner gets in: the address holding the most
        # (bob's and dan's) has one watcher's socket, bob's, which gives way.
        alice = Member(self, club, "alice", "127.0.0.42")
        alice.sit([table])
        ws = alice.socket(table)
        welcomed(self, ws, alice.seats[table])
        self.assertTrue(wait_for(lambda: kept.closes, 30), "the stood-up socket was not asked to give way")
        self.assertEqual(kept.closes, [GAVE_WAY])
        self.assertEqual(others.closes, [])
        self.assertEqual(others.open(), 2)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class OriginScheme(unittest.TestCase):
    """The socket's Origin must name the club's own origin, scheme included:
    http:// at a plain-HTTP club, https:// behind the trusted proxy that
    says so (X-Forwarded-Proto), with the Host it forwards."""

    def test_origins(self):
        club = Club()
        self.addCleanup(club.close)
        alice = Member(self, club, "alice", "127.0.0.70")
        port = club.port
        here = "127.0.0.1:%d" % port
        proxied = {"X-Forwarded-For": "203.0.113.9", "X-Forwarded-Proto": "https", "Host": "club.example:8443"}
        cases = [
            # (what, headers, Origin, status)
            ("plain: its own origin", {}, "http://" + here, 101),
            ("plain: the other scheme", {}, "https://" + here, 403),
            ("proxy: its own origin", proxied, "https://club.example:8443", 101),
            ("proxy: the other scheme", proxied, "http://club.example:8443", 403),
            ("proxy: another port", proxied, "https://club.example", 403),
            ("proxy over plain HTTP: its own origin", dict(proxied, **{"X-Forwarded-Proto": "http"}),
             "http://club.example:8443", 101),
            ("proxy over plain HTTP: the other scheme", dict(proxied, **{"X-Forwarded-Proto": "http"}),
             "https://club.example:8443", 403),
        ]
        for what, headers, origin, status in cases:
            with self.subTest(what):
                # Straight from 127.0.0.1 when no proxy headers are sent.
                ws = WebSocket(port, "/ws?table=" + club.table, alice.cookie, origin, headers=headers)
                try:
                    self.assertEqual(ws.status, status, ws.body)
                    if status == 403:
                        self.assertEqual(json.loads(ws.body), {"error": "request origin not allowed"})
                    else:
                        self.assertEqual(ws.json()["type"], "welcome")
                finally:
                    ws.shut()


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
@unittest.skipIf(SANITIZED, "the sanitizer runtime needs descriptors of its own")
class SeatFloodAtTheDescriptorLimit(unittest.TestCase):
    """At a descriptor limit of 1,024 and the built-in bounds (384 table
    sockets, 128 per address, 24 per account), 17 free accounts, each from
    its own address and seated at a play-money table, ask for 24 sockets
    each on their own seats, while 20 honest watchers watch and a seated
    member's socket drops; then four members sit. Prints what the honest
    players met."""

    WATCHERS = 20
    FLOODERS = 17
    PER_ACCOUNT = 24
    SITTERS = 4

    def test_honest_players_and_watchers_keep_their_sockets(self):
        if not own_descriptors(4 * LIMIT):
            self.skipTest("this process cannot hold the flood's sockets")
        club = Club(top=TABLES, preexec=descriptor_limit)
        self.addCleanup(club.close)
        pid = club.server.proc.pid
        policy = Client(club.port).json("GET", "/api/signup-policy")[1]["version"]
        alice = Member(self, club, "alice", "127.0.0.90")
        tables = alice.tables()
        honest = Keeper()
        self.addCleanup(honest.close)
        for i in range(self.WATCHERS):
            watcher = Member(self, club, "watcher%d" % i, "127.0.1.%d" % (10 + i), policy)
            ws = watcher.socket(tables[i % len(tables)], seated=False)
            welcomed(self, ws, -1)
            honest.add(ws.sock)
        table = alice.sit(tables)
        dropped = alice.socket(table)
        welcomed(self, dropped, alice.seats[table])

        flood = Keeper()
        self.addCleanup(flood.close)
        flooders = [Member(self, club, "flooder%d" % i, "127.0.2.%d" % (10 + i), policy) for i in range(self.FLOODERS)]
        for member in flooders:
            member.sit(tables)
        refused = {}
        start = time.monotonic()
        for member in flooders:
            table_of = next(iter(member.seats))
            for _ in range(self.PER_ACCOUNT):
                got = member.upgrade(table_of)
                if got is None:
                    refused[None] = refused.get(None, 0) + 1
                    continue
                status, headers, body, sock = got
                if sock is not None:
                    flood.add(sock, body)
                else:
                    refused[status] = refused.get(status, 0) + 1
        took = time.monotonic() - start
        held = flood.open()

        # Alice's connection drops unseen; she opens it again as her client
        # does, after each Retry-After.
        def reopen(member, table_of):
            def attempt():
                ws = member.socket(table_of)
                retry = None
                if ws.status != 101:
                    retry = {503: "5", 429: "10"}.get(ws.status)
                    ws.shut()
                return ws.status, retry, ws
            return with_retries(attempt)

        met = [("alice again", reopen(alice, table))]
        for i in range(self.SITTERS):
            member = Member(self, club, "sitter%d" % i, "127.0.3.%d" % (10 + i), policy)
            met.append((member.name, reopen(member, member.sit(tables))))
        opened = sum(1 for _, (status, _, _) in met if status == 101)
        print("flood: %d of %d sockets held after %.1f s, refused %s; honest seat sockets opened %d of %d (%s); "
              "honest watchers closed %d of %d %s; descriptors %d of %d"
              % (held, self.FLOODERS * self.PER_ACCOUNT, took, refused, opened, len(met),
                 ", ".join("%s %s after %s" % (name, status, refusals) for name, (status, _, refusals) in met),
                 len(honest.closes), self.WATCHERS, sorted(set(honest.closes)), descriptors(pid), LIMIT))
        self.assertEqual(opened, len(met))
        self.assertEqual(honest.closes, [])
        self.assertEqual(honest.open(), self.WATCHERS)
        self.assertGreaterEqual(held, self.FLOODERS)


if __name__ == "__main__":
    unittest.main()
