"""Table WebSockets against the real server's descriptors: an upgraded socket
stays counted, per client and in total, so strangers who open watcher
sockets from many accounts and addresses, and keep them alive with pongs,
never take what an honest player's round, a newcomer's sign-up and the
operator's control socket need; a seated player's socket still gets in,
a watcher's giving way. The server runs with short ping deadlines
(ping 1 s, silent 3 s), so the sockets outlive several silence deadlines
within seconds instead of the default minute."""

import http.client
import json
import os
import re
import resource
import selectors
import socket
import struct
import threading
import time
import unittest

from honest_round_process_test import Club
from server_process_test import BIN, SANITIZED, Client, descriptors, signup_body, wait_for
from table_ws_process_test import WebSocket

PINGS = {"CARDORA_NET_DEADLINES": "ping=1s,pong=3s"}
LIMIT = 1024
PASSWORD = "correct horse 1"


def descriptor_limit():
    resource.setrlimit(resource.RLIMIT_NOFILE, (LIMIT, LIMIT))


def own_descriptors(want):
    """Raises this process's soft descriptor limit to at least `want`; False
    when the hard limit does not allow it."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft >= want:
        return True
    if hard != resource.RLIM_INFINITY and hard < want:
        return False
    resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    return True


def post_from(port, source, path, body, cookie=None):
    """A JSON POST from the loopback address `source`: status, body, the
    session cookie it set."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60, source_address=(source, 0))
    headers = {"Content-Type": "application/json"}
    if cookie:
        headers["Cookie"] = "cardora_session=" + cookie
    try:
        conn.request("POST", path, body=json.dumps(body), headers=headers)
        resp = conn.getresponse()
        data = resp.read()
        set_cookie = [v for k, v in resp.getheaders() if k.lower() == "set-cookie" and v.startswith("cardora_session=")]
        token = set_cookie[0].split(";", 1)[0].split("=", 1)[1] if set_cookie else None
        return resp.status, json.loads(data) if data else None, token
    finally:
        conn.close()


def upgrade_from(port, source, target, cookie):
    """A table WebSocket's handshake from `source`: (status, headers, body,
    socket); the socket is open only after a 101. None when the server sent
    no answer within 5 s."""
    s = socket.socket()
    s.settimeout(5)
    try:
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Cookie: cardora_session=%s\r\n\r\n" % (target, port, cookie)).encode())
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    except OSError:
        s.close()
        return None
    if b"\r\n\r\n" not in data:
        s.close()
        return None
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    headers = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:] if ":" in l)}
    status = int(lines[0].split()[1])
    if status == 101:
        return status, headers, rest, s
    length = int(headers.get("content-length", "0"))
    try:
        while len(rest) < length:
            chunk = s.recv(length - len(rest))
            if not chunk:
                break
            rest += chunk
        # Closed by the server after its answer: nothing more comes.
        closed = s.recv(1) == b""
    except OSError:
        closed = True
    s.close()
    return status, dict(headers, closed=closed), rest, None


class Keeper:
    """Holds open watcher sockets as a hostile client would: reads whatever
    the server sends and answers each ping with its pong, on one thread.
    Records the close frames the server sent (code, reason)."""

    def __init__(self):
        self.sel = selectors.DefaultSelector()
        self.lock = threading.Lock()
        self.buffers = {}
        self.tags = {}  # socket -> the tag it was added with
        self.closes = []
        self.pongs = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def add(self, sock, already=b"", tag=None):
        with self.lock:
            self.buffers[sock] = already
            self.tags[sock] = tag
            self.sel.register(sock, selectors.EVENT_READ)

    def open(self):
        with self.lock:
            return len(self.buffers)

    def open_tags(self):
        """The tags of the sockets still open."""
        with self.lock:
            return [self.tags[s] for s in self.buffers]

    def _drop(self, sock):
        self.sel.unregister(sock)
        del self.buffers[sock]
        del self.tags[sock]
        sock.close()

    def _frames(self, sock):
        data = self.buffers[sock]
        while len(data) >= 2:
            b0, b1 = data[0], data[1]
            length, at = b1 & 0x7F, 2
            if length == 126:
                if len(data) < 4:
                    break
                length, at = struct.unpack("!H", data[2:4])[0], 4
            elif length == 127:
                if len(data) < 10:
                    break
                length, at = struct.unpack("!Q", data[2:10])[0], 10
            if len(data) < at + length:
                break
            payload, data = data[at:at + length], data[at + length:]
            opcode = b0 & 0x0F
            if opcode == 9:
                mask = os.urandom(4)
                sock.sendall(bytes([0x8A, 0x80 | len(payload)]) + mask +
                             bytes(c ^ mask[i % 4] for i, c in enumerate(payload)))
                self.pongs += 1
            elif opcode == 8:
                code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None
                self.closes.append((code, payload[2:].decode()))
                self._drop(sock)
                return
        self.buffers[sock] = data

    def _run(self):
        while not self.stop.is_set():
            for key, _ in self.sel.select(timeout=0.1):
                with self.lock:
                    sock = key.fileobj
                    if sock not in self.buffers:
                        continue
                    try:
                        chunk = sock.recv(65536)
                    except OSError:
                        chunk = b""
                    if not chunk:
                        self._drop(sock)
                        continue
                    self.buffers[sock] += chunk
                    try:
                        self._frames(sock)
                    except OSError:
                        if sock in self.buffers:
                            self._drop(sock)

    def close(self):
        self.stop.set()
        self.thread.join()
        with self.lock:
            for sock in list(self.buffers):
                self._drop(sock)


def control_status(control_port):
    """GET /status on the control socket: (status, seconds)."""
    start = time.monotonic()
    conn = http.client.HTTPConnection("127.0.0.1", control_port, timeout=10)
    try:
        conn.request("GET", "/status")
        resp = conn.getresponse()
        resp.read()
        return resp.status, time.monotonic() - start
    except OSError:
        return None, time.monotonic() - start
    finally:
        conn.close()


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
# The sanitizers' runtime needs descriptors of its own at the limit.
@unittest.skipIf(SANITIZED, "the sanitizer runtime needs descriptors of its own")
class WatchersAtTheDescriptorLimit(unittest.TestCase):
    """At a descriptor limit of 1,024, 44 accounts signed up from 8
    addresses each ask for 24 watcher sockets (1,056, more than the process
    has descriptors) and keep them alive with pongs; honest rounds, a
    newcomer's sign-up and the control socket's /status are served during
    the attack and once several silence deadlines have passed."""

    ADDRESSES = ["127.0.0.%d" % (10 + i) for i in range(8)]
    ACCOUNTS = 44
    PER_ACCOUNT = 24

    def setUp(self):
        if not own_descriptors(4 * LIMIT):
            self.skipTest("this process cannot hold the attack's sockets")
        self.club = Club(env=PINGS, preexec=descriptor_limit)
        self.addCleanup(self.club.close)
        self.keeper = Keeper()
        self.addCleanup(self.keeper.close)
        self.newcomers = 0
        self.policy = Client(self.club.port).json("GET", "/api/signup-policy")[1]["version"]

    def newcomer(self):
        """A newcomer's sign-up from an address of its own: (status, seconds)."""
        self.newcomers += 1
        n = self.newcomers
        start = time.monotonic()
        try:
            resp, _ = Client(self.club.port).request(
                "POST", "/api/register", signup_body(self.policy, "newcomer%d" % n, "newcomer%d@example.com" % n),
                headers={"X-Forwarded-For": "192.0.2.%d" % n})
            status = resp.status
        except OSError as e:
            status = str(e)
        return status, time.monotonic() - start

    def served(self, what, first):
        """Three honest rounds, three newcomers and three /status asks: the
        failures; the timings are printed."""
        failures = []
        for i in range(3):
            start = time.monotonic()
            failed = self.club.round("198.51.100.%d" % (first + i))
            took = time.monotonic() - start
            status, signup = self.newcomer()
            control, asked = control_status(self.club.server.control)
            print("%s: honest round %s in %.2f s, newcomer %s in %.2f s, control /status %s in %.3f s"
                  % (what, failed or "served", took, status, signup, control, asked))
            if failed:
                failures.append("round: %s" % failed)
            if status != 201:
                failures.append("newcomer: %s" % status)
            if control != 200:
                failures.append("control: %s" % control)
        return failures

    def attack(self, cookies):
        """Every account asks for its sockets: the statuses of the refusals."""
        refused = {}
        target = "/ws?table=" + self.club.table
        for i, cookie in enumerate(cookies):
            source = self.ADDRESSES[i % len(self.ADDRESSES)]
            for _ in range(self.PER_ACCOUNT):
                got = upgrade_from(self.club.port, source, target, cookie)
                if got is None:
                    refused[None] = refused.get(None, 0) + 1
                    continue
                status, headers, body, sock = got
                if sock is not None:
                    self.keeper.add(sock, body)
                    continue
                refused[status] = refused.get(status, 0) + 1
                if status in (429, 503) and headers.get("content-type", "").startswith("application/json"):
                    # Refused in the API's form, told when to come back,
                    # and closed: the refusal holds no descriptor.
                    code = json.loads(body)["code"]
                    self.assertIn(code, ("too_many_tables", "table_connections_full", "too_many_table_connections"))
                    self.assertTrue(headers["closed"])
                    if code != "too_many_tables":
                        self.assertIsNotNone(headers.get("retry-after"))
        return refused

    def test_watchers_leave_room_for_players_newcomers_and_the_operator(self):
        port, pid = self.club.port, self.club.server.proc.pid
        self.assertEqual(self.served("control round", 1), [])
        cookies = []
        policy = self.policy
        for i in range(self.ACCOUNTS):
            source = self.ADDRESSES[i % len(self.ADDRESSES)]
            status, body, cookie = post_from(port, source, "/api/register",
                                             signup_body(policy, "watcher%d" % i, "watcher%d@example.com" % i))
            self.assertEqual(status, 201, body)
            cookies.append(cookie)
        baseline = descriptors(pid)

        start = time.monotonic()
        refused = self.attack(cookies)
        held = self.keeper.open()
        print("attack: %d watcher sockets held of %d asked in %.1f s, refused %s; descriptors %d of %d"
              % (held, self.ACCOUNTS * self.PER_ACCOUNT, time.monotonic() - start, refused, descriptors(pid), LIMIT))
        during = self.served("during", 10)
        self.assertEqual(during, [])
        # Half of the connection cap (768 at this limit) at most.
        self.assertLessEqual(held, 384)
        self.assertGreater(held, 0)
        self.assertLess(descriptors(pid), LIMIT - 64)

        # Kept alive past several silence deadlines, then asked for again.
        time.sleep(4)
        self.assertGreater(self.keeper.pongs, 0)
        kept = self.keeper.open()
        self.assertGreater(kept, held - 10, "the watchers' sockets were not kept alive")
        again = self.attack(cookies)
        print("later: %d watcher sockets held, %d pongs sent, asked again: refused %s; descriptors %d"
              % (self.keeper.open(), self.keeper.pongs, again, descriptors(pid)))
        self.assertEqual(self.served("later", 20), [])
        # The honest players' seated sockets got in by closing watchers' ones,
        # each told why (and the watchers of the addresses holding fewer by
        # closing those of the address holding the most, told so).
        self.assertTrue(any("a player taking a seat" in reason for _, reason in self.keeper.closes),
                        self.keeper.closes)
        for code, reason in self.keeper.closes:
            self.assertEqual(code, 4002, reason)
            self.assertRegex(reason, "a player taking a seat|for another player")

        self.keeper.close()
        self.assertTrue(wait_for(lambda: descriptors(pid) <= baseline + 4, 20),
                        "descriptors %d, %d before" % (descriptors(pid), baseline))


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class SocketBounds(unittest.TestCase):
    """Small bounds set through CARDORA_NET_LIMITS: 4 sockets per client,
    6 in all. Each step is one more socket and what it meets."""

    def test_each_bound_and_the_seated_player(self):
        club = Club(env=dict(PINGS, CARDORA_NET_LIMITS="client-sockets=4,sockets=6"))
        self.addCleanup(club.close)
        keeper = Keeper()
        self.addCleanup(keeper.close)
        port = club.port
        self.assertTrue(any("6 websockets, 4 per client" in l for l in club.server.stderr_lines),
                        club.server.log())
        policy = Client(port).json("GET", "/api/signup-policy")[1]["version"]
        cookies = {}
        for name, source in (("ann", "127.0.0.10"), ("bob", "127.0.0.11"), ("cy", "127.0.0.12")):
            status, body, cookies[name] = post_from(port, source, "/api/register",
                                                    signup_body(policy, name, name + "@example.com"))
            self.assertEqual(status, 201, body)
        target = "/ws?table=" + club.table
        full = (503, "table_connections_full", "5")
        over = (429, "too_many_table_connections", "10")
        steps = [
            # (who, from, what the socket meets: 101 or (status, code, Retry-After))
            *[("ann", "127.0.0.10", 101)] * 4,
            ("ann", "127.0.0.10", over),     # ann's address holds its 4
            ("cy", "127.0.0.10", over),      # another account behind the same address
            *[("bob", "127.0.0.11", 101)] * 2,
            # 6 in all: a watcher of an address holding two fewer than the
            # most makes room there (ann's newest gives way), then no more.
            ("bob", "127.0.0.11", 101),
            ("bob", "127.0.0.11", full),     # 3 and 3
            ("cy", "127.0.0.12", 101),       # none and 3: one of the 3 gives way
            ("cy", "127.0.0.12", 101),       # 1 and the other 3
            ("cy", "127.0.0.12", full),      # 2 each
        ]
        for i, (who, source, want) in enumerate(steps):
            with self.subTest(step=i, who=who):
                status, headers, body, sock = upgrade_from(port, source, target, cookies[who])
                if want == 101:
                    self.assertEqual(status, 101, body)
                    keeper.add(sock, body)
                    continue
                self.assertEqual((status, json.loads(body)["code"], headers.get("retry-after")), want)
                self.assertEqual(headers.get("connection"), "close")
                self.assertTrue(headers["closed"], "the refused upgrade's connection stays open")

        for_watcher = (4002, "The server needed this connection for another player. Open the table again in a moment.")
        self.assertTrue(wait_for(lambda: len(keeper.closes) == 3, 10), keeper.closes)
        self.assertEqual(keeper.closes, [for_watcher] * 3)
        self.assertEqual(keeper.open(), 6)
        # A member who takes a seat gets its socket: the newest watcher of
        # an address holding the most (2 each) gives way, told why.
        alice = Client(port)
        status, body, _ = alice.json("POST", "/api/login", {"username": "alice", "password": PASSWORD})
        self.assertEqual(status, 200, body)
        status, body, _ = alice.json("POST", "/api/sit", {"table": club.table, "buyIn": 0})
        self.assertEqual(status, 200, body)
        ws = WebSocket(port, "/ws?table=%s&seat=%d" % (club.table, body["seat"]), alice.cookie)
        self.addCleanup(ws.shut)
        self.assertEqual(ws.status, 101, ws.body)
        self.assertEqual(ws.json()["type"], "welcome")
        self.assertTrue(wait_for(lambda: len(keeper.closes) == 4, 10), keeper.closes)
        self.assertEqual(keeper.closes[3], (4002, "The server needed this connection for a player taking a seat. "
                                                  "Open the table again in a moment."))
        self.assertTrue(wait_for(lambda: keeper.open() == 5, 10), keeper.open())
        # Still full for watchers: the seated socket took the place, and no
        # address holds two more than cy's.
        status, headers, body, _ = upgrade_from(port, "127.0.0.12", target, cookies["cy"])
        self.assertEqual((status, json.loads(body)["code"]), full[:2])


def sit_anywhere(port, source, cookie, avoid):
    """Sits the account at the first table of the lobby with room but
    `avoid`: (table, seat)."""
    client = Client(port)
    client.cookie = cookie
    status, lobby, _ = client.json("GET", "/api/lobby")
    assert status == 200, lobby
    for table in lobby["tables"]:
        if table["id"] == avoid:
            continue
        status, body, _ = post_from(port, source, "/api/sit", {"table": table["id"], "buyIn": 0}, cookie)
        if status == 200:
            return table["id"], body["seat"]
    raise AssertionError("no table with room for the account from %s" % source)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class ReplacedSocketsGiveWayToAWatcher(unittest.TestCase):
    """At the table sockets' ceiling, filled by accounts each from an address
    of its own holding many sockets on its own seat (each newer one replacing
    the last, as a client reopening its table does): an honest member's
    round, which watches another table before it sits, gets its watcher's
    socket, a replaced socket of an address holding the most giving way for
    it; no seat's standing socket gives way. The ceiling is set small
    (TABLE_SOCKET_FLOOD_ACCOUNTS accounts of TABLE_SOCKET_FLOOD_EACH sockets:
    17 and 24 for the full size, at a 408-socket ceiling)."""

    ACCOUNTS = int(os.environ.get("TABLE_SOCKET_FLOOD_ACCOUNTS", "4"))
    EACH = int(os.environ.get("TABLE_SOCKET_FLOOD_EACH", "12"))
    ROUNDS = int(os.environ.get("TABLE_SOCKET_FLOOD_ROUNDS", "3"))

    def test_a_watcher_takes_a_replaced_socket_s_place(self):
        if not own_descriptors(4 * LIMIT):
            self.skipTest("this process cannot hold the attack's sockets")
        ceiling = self.ACCOUNTS * self.EACH
        # Six-seat tables enough for the accounts, beside the rounds' own.
        tables = '[[table]]\ngame = "nlhe"\nseats = 6\nstakes = 1\n' * (self.ACCOUNTS // 6 + 1)
        club = Club(top=tables, env={"CARDORA_NET_LIMITS": "sockets=%d" % ceiling})
        self.addCleanup(club.close)
        keeper = Keeper()
        self.addCleanup(keeper.close)
        port = club.port
        policy = Client(port).json("GET", "/api/signup-policy")[1]["version"]
        standing = []  # each account's newest socket: (account, its number)
        for i in range(self.ACCOUNTS):
            source = "127.0.2.%d" % (10 + i)
            status, body, cookie = post_from(port, source, "/api/register",
                                             signup_body(policy, "seated%d" % i, "seated%d@example.com" % i))
            self.assertEqual(status, 201, body)
            table, seat = sit_anywhere(port, source, cookie, club.table)
            for k in range(self.EACH):
                got = upgrade_from(port, source, "/ws?table=%s&seat=%d" % (table, seat), cookie)
                self.assertIsNotNone(got, "no answer to socket %d of account %d" % (k, i))
                status, _, body, sock = got
                self.assertEqual(status, 101, body)
                keeper.add(sock, body, tag=(i, k))
            standing.append((i, self.EACH - 1))
        self.assertEqual(keeper.open(), ceiling)
        watched = other_table_of(club)
        served, timings = 0, []
        failures = []
        for r in range(self.ROUNDS):
            start = time.monotonic()
            failed = club.round("198.51.100.%d" % (60 + r), watch=watched)
            timings.append(time.monotonic() - start)
            if failed:
                failures.append(failed)
            else:
                served += 1
        print("table sockets' ceiling of %d held by %d accounts of %d sockets on their own seats: %d of %d honest "
              "rounds (watching another table) served, %s; %d sockets closed to make room %s"
              % (ceiling, self.ACCOUNTS, self.EACH, served, self.ROUNDS,
                 ", ".join("%.2f s" % s for s in timings), len(keeper.closes), sorted(set(keeper.closes))))
        self.assertEqual(failures, [])
        # The first round's watcher and seat each took a place (the later
        # rounds take those the earlier gave back): two replaced sockets
        # gave way, each told for whom; every seat's standing socket is
        # still open.
        self.assertTrue(wait_for(lambda: len(keeper.closes) >= 2, 10), keeper.closes)
        self.assertEqual(sorted(keeper.closes), [
            (4002, "The server needed this connection for a player taking a seat. Open the table again in a moment."),
            (4002, "The server needed this connection for another player. Open the table again in a moment.")])
        self.assertEqual(keeper.open(), ceiling - 2)
        still = set(keeper.open_tags())
        self.assertEqual([s for s in standing if s not in still], [])


def other_table_of(club):
    """A table of the start-up listing other than the one the rounds sit at."""
    for line in club.server.stderr_lines:
        m = re.search(r" table (\S+) ", line)
        if m and m.group(1) != club.table:
            return m.group(1)
    return club.table


if __name__ == "__main__":
    unittest.main()
