"""Every pool shared fairly between client groups, on the real server: one
client's requests, connections or refusals never crowd out another's.

- At a descriptor limit of 1,024 (a cap of 768 connections, less three
  descriptors for each I/O thread), 800 request bodies trickle from 200
  real loopback addresses (127.0.1.x), each carrying a free account's live
  session cookie and each opened again the moment it is closed; every
  honest round and every newcomer's sign-up is served.
- One member from one address keeps 500 tournament lists in flight; honest
  rounds are served, a seated player's chat comes back in its views, and a
  member's lobby goes ahead of the lists waiting for a worker.
- 400 connections from one address post sign-ins, each again the moment
  its answer arrives: under new names (each a derivation), a request of
  another address on the same pool goes ahead of the flood's waiting
  requests; under one name (429 at once), honest rounds are served.

The waits are measured and printed, never asserted: what is asserted is
that everything honest is served, and the order the pools serve in: a
request of another client group goes ahead of the attacker's requests
that wait for a worker (the pools serve groups in turn), where a
first-come queue puts it behind all of them. Honest clients arrive through
loopback as the trusted proxy, each from an address of its own
(X-Forwarded-For)."""

import array
import bisect
import collections
import http.client
import json
import os
import re
import resource
import selectors
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time
import unittest

from honest_round_process_test import Club, PASSWORD
from server_process_test import BIN, SANITIZED, Client, descriptors, signup_body, wait_for
from table_socket_bounds_process_test import control_status, own_descriptors
from table_ws_process_test import WebSocket

LIMIT = 1024


def descriptor_limit():
    resource.setrlimit(resource.RLIMIT_NOFILE, (LIMIT, LIMIT))


def timed(call):
    start = time.monotonic()
    out = call()
    return out, time.monotonic() - start


def figures(seconds):
    """Median and worst of a list of seconds, as text."""
    if not seconds:
        return "none"
    return "median %.3f s, worst %.3f s (%d)" % (statistics.median(seconds), max(seconds), len(seconds))


class Attack:
    """An attack in a process of its own (its sockets and its CPU kept apart
    from the test's clients): `kind` and its arguments as run_attack takes
    them. Each line "stats" on its standard input is answered with a JSON
    snapshot; "stop" (or the end of input) ends it with a last one."""

    def __init__(self, kind, *args):
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), kind] + [str(a) for a in args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.last = None

    def _ask(self, what):
        self.proc.stdin.write(what + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("the attack ended (exit %s)" % self.proc.poll())
        return json.loads(line)

    def stats(self):
        self.last = self._ask("stats")
        return self.last

    def overtaken(self, start, end):
        """The attacker's requests sent before `start` and still unanswered
        at `end` (wall-clock seconds, time.time())."""
        return self._ask("overtaken %r %r" % (start, end))

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.last = self._ask("stop")
            finally:
                self.proc.stdin.close()
                self.proc.wait(timeout=120)
                self.proc.stdout.close()
        return self.last


class Replies:
    """The HTTP replies arriving on one connection, read without keeping
    their bodies (but the first bytes of each): feed() returns the replies
    it completed, as (status, the body's first 512 bytes)."""

    def __init__(self):
        self.head = bytearray()
        self.left = None  # body bytes still to come; None while a header is read
        self.status = 0
        self.body = bytearray()

    def _body(self, data):
        take = min(len(data), self.left)
        if len(self.body) < 512:
            self.body += data[:min(take, 512 - len(self.body))]
        self.left -= take
        return take

    def feed(self, data):
        done = []
        while data:
            if self.left is None:
                self.head += data
                end = self.head.find(b"\r\n\r\n")
                if end < 0:
                    if len(self.head) > 65536:
                        raise ValueError("a header past 64 KiB")
                    return done
                lines = bytes(self.head[:end]).split(b"\r\n")
                data = bytes(self.head[end + 4:])
                self.head = bytearray()
                self.status, self.left, self.body = int(lines[0].split(b" ", 2)[1]), 0, bytearray()
                for line in lines[1:]:
                    k, _, v = line.partition(b":")
                    if k.strip().lower() == b"content-length":
                        self.left = int(v)
            else:
                data = data[self._body(data):]
            if self.left == 0:
                done.append((self.status, bytes(self.body)))
                self.left = None
        return done


# The kernel's receive time of what a read returns (SO_TIMESTAMPNS, Linux):
# the time a reply arrived, however late this client reads it.
SO_TIMESTAMPNS = 35


class Sockets:
    """Connections driven from one thread, each with one request in flight:
    `opener(i)` opens connection i and sends its first request (or raises
    OSError), `next_request(i)` is what it sends once a reply has come. A
    connection the server closes is opened again at once. `tick(socks)`, if
    given, runs between rounds. Each request is recorded with the time it
    was sent and the time its reply arrived (the kernel's receive time, so
    that this client's own delays in reading do not move it), in the
    system's wall-clock seconds, which another process can compare with
    its own."""

    def __init__(self, count, opener, next_request=None, tick=None):
        self.count, self.opener, self.next_request, self.tick = count, opener, next_request, tick
        self.sel = selectors.DefaultSelector()
        self.socks, self.replies = {}, {}
        self.lock = threading.Lock()
        self.opened = self.closed = self.failed = self.first_sent = 0
        # Each answered request's send, arrival and read times, in the
        # order read; the send time of each request in flight.
        self.sent_at, self.answered_at, self.read_at = array.array("d"), array.array("d"), array.array("d")
        self.in_flight = {}
        self.answers = collections.Counter()  # (status, the body's error text)
        self.buffer = bytearray(1 << 20)
        self.halt = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self.thread.start()
        return self

    def snapshot(self):
        with self.lock:
            return {"opened": self.opened, "closed": self.closed, "failed": self.failed,
                    "first_sent": self.first_sent, "answered": len(self.answered_at),
                    "answers": [[s, e, n] for (s, e), n in self.answers.items()]}

    def overtaken(self, start, end):
        """The requests sent before `start` and still unanswered at `end`
        (wall-clock seconds): those another client's request, sent at
        `start` and answered at `end`, went ahead of."""
        with self.lock:
            # A reply that arrived after `end` was read after it too: only
            # those read after `start` are looked at.
            first = bisect.bisect_left(self.read_at, start)
            out = sum(1 for k in range(first, len(self.read_at))
                      if self.sent_at[k] < start and self.answered_at[k] > end)
            return out + sum(1 for t in self.in_flight.values() if t < start)

    def _open(self, i):
        sent = time.time()
        try:
            s = self.opener(i)
            s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        except OSError:
            with self.lock:
                self.failed += 1
            return
        s.setblocking(False)
        self.socks[i], self.replies[i] = s, Replies()
        self.sel.register(s, selectors.EVENT_READ, i)
        with self.lock:
            self.opened += 1
            self.first_sent = min(self.count, self.first_sent + 1)
            self.in_flight[i] = sent

    def _drop(self, i):
        s = self.socks.pop(i)
        self.sel.unregister(s)
        s.close()
        with self.lock:
            self.closed += 1
            self.in_flight.pop(i, None)

    def _record(self, i, status, body, arrived):
        try:
            error = json.loads(body).get("error") if body.startswith(b"{") else None
        except ValueError:
            error = None
        with self.lock:
            self.sent_at.append(self.in_flight.pop(i, 0.0))
            self.answered_at.append(arrived)
            self.read_at.append(time.time())
            self.answers[(status, error)] += 1

    def _run(self):
        view = memoryview(self.buffer)
        for i in range(self.count):
            if self.halt.is_set():
                return
            self._open(i)
        while not self.halt.is_set():
            for key, _ in self.sel.select(timeout=0.05):
                i, sock = key.data, key.fileobj
                arrived = None
                try:
                    n, ancillary, _, _ = sock.recvmsg_into([self.buffer], 64)
                    for level, kind, data in ancillary:
                        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(data) >= 16:
                            sec, nsec = struct.unpack("qq", data[:16])
                            arrived = sec + nsec / 1e9
                except BlockingIOError:
                    continue
                except OSError:
                    n = 0
                try:
                    done = self.replies[i].feed(view[:n]) if n else None
                except ValueError:
                    done = None
                if not done:
                    if not n or done is None:
                        self._drop(i)
                    continue
                for status, body in done:
                    self._record(i, status, body, arrived if arrived is not None else time.time())
                if self.next_request:
                    with self.lock:
                        self.in_flight[i] = time.time()
                    try:
                        sock.setblocking(True)
                        sock.sendall(self.next_request(i))
                        sock.setblocking(False)
                    except OSError:
                        self._drop(i)
            if self.tick:
                self.tick(self.socks)
            for i in range(self.count):
                if i not in self.socks and not self.halt.is_set():
                    self._open(i)

    def stop(self):
        self.halt.set()
        self.thread.join(timeout=60)
        for s in self.socks.values():
            s.close()


def lists(port, count, address, cookie):
    """`count` connections from one client keeping GET /api/tournaments in
    flight: each asks again as soon as its answer has arrived."""
    request = ("GET /api/tournaments HTTP/1.1\r\nHost: club\r\nX-Forwarded-For: %s\r\nCookie: cardora_session=%s\r\n\r\n"
               % (address, cookie)).encode()

    def opener(i):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(request)
        return s

    return Sockets(count, opener, lambda i: request)


def sign_ins(port, count, address, name=None):
    """`count` connections from one client, each posting a sign-in as soon
    as its last one is answered: under a new name each time, or all under
    `name`."""
    sent = collections.Counter()

    def request(i):
        sent[i] += 1
        username = name or "stranger%d-%d" % (i, sent[i])
        body = json.dumps({"username": username, "password": "not the password"}).encode()
        return (b"POST /api/login HTTP/1.1\r\nHost: club\r\nContent-Type: application/json\r\n"
                b"X-Forwarded-For: %s\r\nContent-Length: %d\r\n\r\n%s" % (address.encode(), len(body), body))

    def opener(i):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(request(i))
        return s

    return Sockets(count, opener, request)


def trickle(port, first, addresses, each, cookie, table):
    """`each` connections from each of `addresses` real loopback addresses
    (127.0.1.`first` on), each a POST /api/sit with the session cookie
    announcing a body of 1,000 bytes that trickles a byte a second; every
    one the server closes is opened again at once."""
    head = ("POST /api/sit HTTP/1.1\r\nHost: club\r\nContent-Type: application/json\r\n"
            "Cookie: cardora_session=%s\r\nContent-Length: 1000\r\n\r\n{\"table\":\"%s" % (cookie, table)).encode()
    last = {"at": time.monotonic()}

    def opener(i):
        s = socket.socket()
        s.settimeout(10)
        try:
            s.bind(("127.0.1.%d" % (first + i % addresses), 0))
            s.connect(("127.0.0.1", port))
            s.sendall(head)
        except OSError:
            s.close()
            raise
        return s

    def tick(socks):
        now = time.monotonic()
        if now - last["at"] < 1:
            return
        last["at"] = now
        for s in list(socks.values()):
            try:
                s.send(b" ")
            except OSError:
                pass

    return Sockets(addresses * each, opener, tick=tick)


def run_attack(kind, args):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if kind == "lists":
        sockets = lists(int(args[0]), int(args[1]), args[2], args[3])
    elif kind == "sign-ins":
        sockets = sign_ins(int(args[0]), int(args[1]), args[2], *args[3:])
    else:
        sockets = trickle(int(args[0]), int(args[1]), int(args[2]), int(args[3]), args[4], args[5])
    sockets.start()
    while True:
        line = sys.stdin.readline().split()
        if not line or line[0] == "stop":
            break
        if line[0] == "overtaken":
            print(json.dumps(sockets.overtaken(float(line[1]), float(line[2]))), flush=True)
        else:
            print(json.dumps(sockets.snapshot()), flush=True)
    sockets.stop()
    print(json.dumps(sockets.snapshot()), flush=True)


def sign_up(port, name, address):
    """A new member signed up from `address`: its session cookie."""
    c = Client(port)
    policy = c.json("GET", "/api/signup-policy")[1]["version"]
    status, body, _ = c.json("POST", "/api/register", signup_body(policy, name, name + "@example.com"),
                             headers={"X-Forwarded-For": address})
    assert status == 201, body
    return c.cookie


class Rounds:
    """Honest rounds and newcomers' sign-ups, timed."""

    def __init__(self, club):
        self.club = club
        self.policy = Client(club.port).json("GET", "/api/signup-policy")[1]["version"]
        self.round_s, self.signup_s, self.failures = [], [], []
        self.newcomers = 0

    def round(self, address):
        failed, took = timed(lambda: self.club.round(address))
        if failed:
            self.failures.append("round from %s: %s" % (address, failed))
        else:
            self.round_s.append(took)

    def newcomer(self, address, lag=0.0):
        """A newcomer's sign-up from `address`; its request follows its
        connection by `lag` seconds, as a slow link's (or a browser's
        connection opened ahead of the request) does."""
        self.newcomers += 1
        n = self.newcomers
        body = json.dumps(signup_body(self.policy, "newcomer%d" % n, "newcomer%d@example.com" % n))

        def ask():
            conn = http.client.HTTPConnection("127.0.0.1", self.club.port, timeout=60)
            try:
                conn.connect()
                time.sleep(lag)
                conn.request("POST", "/api/register", body=body,
                             headers={"Content-Type": "application/json", "X-Forwarded-For": address})
                resp = conn.getresponse()
                resp.read()
                return resp.status
            except (OSError, http.client.HTTPException) as e:
                return "%s: %s" % (type(e).__name__, e)
            finally:
                conn.close()
        status, took = timed(ask)
        if status != 201:
            self.failures.append("newcomer from %s: %s" % (address, status))
        else:
            self.signup_s.append(took)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
@unittest.skipIf(SANITIZED, "the sanitizer runtime needs descriptors of its own")
class TricklingBodiesWithALiveCookieAtTheCap(unittest.TestCase):
    """800 trickling bodies with a free account's live session cookie, from
    200 addresses, each opened again when closed, at a descriptor limit of
    1,024: the cap's connections give way from the addresses holding the
    most, so every honest round and every newcomer is served."""

    ADDRESSES = 200
    EACH = 4
    # The attack's processes, each opening again what the server closed.
    PROCESSES = 4
    ROUNDS = 8
    # A newcomer's request comes this long after its connection.
    LAG = 0.05

    def setUp(self):
        if not own_descriptors(4 * LIMIT):
            self.skipTest("this process cannot hold the attack's sockets")
        self.club = Club(preexec=descriptor_limit)
        self.addCleanup(self.club.close)

    def test_every_honest_round_and_newcomer_is_served(self):
        port, pid = self.club.port, self.club.server.proc.pid
        cookie = sign_up(port, "trickler", "198.51.100.201")
        rounds = Rounds(self.club)
        share = self.ADDRESSES // self.PROCESSES
        attacks = [Attack("trickle", port, 1 + k * share, share, self.EACH, cookie, self.club.table)
                   for k in range(self.PROCESSES)]
        try:
            # At the cap: the server has begun closing the attack's connections.
            self.assertTrue(wait_for(lambda: sum(a.stats()["closed"] for a in attacks) > 0, 120),
                            "the attack never reached the cap: %s, %d descriptors"
                            % ([a.last for a in attacks], descriptors(pid)))
            controls = []
            for i in range(self.ROUNDS):
                rounds.round("198.51.100.%d" % (10 + i))
                rounds.newcomer("192.0.2.%d" % (10 + i), lag=self.LAG)
                controls.append(control_status(self.club.server.control))
            closed = sum(a.stats()["closed"] for a in attacks)
        finally:
            ends = [a.stop() for a in attacks]
        print("800 trickling bodies with a live cookie from %d addresses at a descriptor limit of %d: "
              "%d of %d honest rounds (%s; %d steps retried), %d of %d newcomers (%s), control /status %s; "
              "%d attack connections opened, %d closed by the server; descriptors %d"
              % (self.ADDRESSES, LIMIT, len(rounds.round_s), self.ROUNDS, figures(rounds.round_s), self.club.retries,
                 len(rounds.signup_s), self.ROUNDS, figures(rounds.signup_s),
                 figures([s for st, s in controls if st == 200]), sum(e["opened"] for e in ends),
                 sum(e["closed"] for e in ends), descriptors(pid)))
        self.assertEqual(rounds.failures, [])
        self.assertEqual([st for st, _ in controls], [200] * self.ROUNDS)
        self.assertGreater(closed, 0)


def other_table(club):
    """A table of the start-up listing other than the one the rounds sit at."""
    for line in club.server.stderr_lines:
        m = re.search(r" table (\S+) ", line)
        if m and m.group(1) != club.table:
            return m.group(1)
    raise AssertionError("one table only:\n" + club.server.log())


class SeatedPlayer:
    """A member seated at a table of its own with its socket open: each chat
    line it sends comes back in a view; the wait is timed."""

    def __init__(self, club, name, address):
        self.client = Client(club.port)
        self.via = {"X-Forwarded-For": address}
        status, body, _ = self.client.json("POST", "/api/login", {"username": name, "password": PASSWORD},
                                           headers=self.via)
        assert status == 200, body
        table = other_table(club)
        status, body, _ = self.client.json("POST", "/api/sit", {"table": table, "buyIn": 0}, headers=self.via)
        assert status == 200, body
        self.ws = WebSocket(club.port, "/ws?table=%s&seat=%d" % (table, body["seat"]), self.client.cookie,
                            timeout=60)
        assert self.ws.status == 101, self.ws.body
        assert self.ws.json()["type"] == "welcome"
        self.waits = []
        self.last = None  # when the last chat line went out

    def chat(self, n):
        """Sends a chat line and reads views until one holds it: the wait, or
        None when the socket ended first or no view held it within 60 s. The
        table takes a chat line a second from a player (a few more in a
        burst): lines go out at most that often."""
        if self.last is not None:
            time.sleep(max(0.0, self.last + 1.05 - time.monotonic()))
        text = "view %d %s" % (n, os.urandom(3).hex())
        start = self.last = time.monotonic()
        self.ws.send(json.dumps({"type": "chat", "text": text}))
        while time.monotonic() - start < 60:
            try:
                self.ws.sock.settimeout(max(0.1, start + 60 - time.monotonic()))
                message = self.ws.read()
            except (OSError, EOFError):
                return None
            if message is None:
                return None
            if text in message:
                took = time.monotonic() - start
                self.waits.append(took)
                return took
        return None

    def close(self):
        self.ws.shut()


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
@unittest.skipIf(SANITIZED, "500 lists of 600 KB at once take the sanitized server minutes")
class TournamentListsFromOneClient(unittest.TestCase):
    """One member, one address, 500 GET /api/tournaments kept in flight (each
    asked again once answered; the client reads them in four processes, so
    that its reading never holds them back): honest rounds are served, a
    seated player's chat comes back in its views, and a member's lobby goes
    ahead of most of the lists asked before it (all but those being built),
    where a first-come queue answers it behind all of them."""

    LISTS = 500
    READERS = 4
    ROUNDS = 5
    VIEWS = 8
    PROBES = 5

    def setUp(self):
        if not own_descriptors(4 * LIMIT):
            self.skipTest("this process cannot hold the attack's sockets")
        self.club = Club()
        self.addCleanup(self.club.close)

    def test_others_are_served_in_turn(self):
        port = self.club.port
        lister = sign_up(port, "lister", "203.0.113.50")
        sign_up(port, "bob", "198.51.100.202")
        seated = SeatedPlayer(self.club, "bob", "198.51.100.202")
        self.addCleanup(seated.close)
        member = Client(port)
        via = {"X-Forwarded-For": "198.51.100.203"}
        status, body, _ = member.json("POST", "/api/login", {"username": "alice", "password": PASSWORD}, headers=via)
        self.assertEqual(status, 200, body)
        rounds = Rounds(self.club)
        quiet = [seated.chat(n) for n in range(3)]
        readers = [Attack("lists", port, self.LISTS // self.READERS, "203.0.113.50", lister)
                   for _ in range(self.READERS)]
        ahead, lobby_s, views = [], [], []
        try:
            self.assertTrue(wait_for(lambda: all(r.stats()["first_sent"] == self.LISTS // self.READERS
                                                 for r in readers), 120), [r.last for r in readers])
            self.assertTrue(wait_for(lambda: sum(r.stats()["answered"] for r in readers) > 0, 120),
                            "no list answered")
            for i in range(max(self.PROBES, self.ROUNDS)):
                # A member's lobby: how many of the lists asked before it
                # were answered after it.
                if i < self.PROBES:
                    start = time.time()
                    status, _, _ = member.json("GET", "/api/lobby", headers=via)
                    end = time.time()
                    self.assertEqual(status, 200)
                    ahead.append(sum(r.overtaken(start, end) for r in readers))
                    lobby_s.append(end - start)
                if i < self.ROUNDS:
                    rounds.round("198.51.100.%d" % (20 + i))
                views.append(seated.chat(10 + i))
            while len(views) < self.VIEWS:
                views.append(seated.chat(10 + len(views)))
            answered = sum(r.stats()["answered"] for r in readers)
        finally:
            for r in readers:
                r.stop()
        print("%d tournament lists in flight from one member: honest rounds %s; seated player's views %s (quiet %s); "
              "a member's lobby %s, ahead of %s of the lists asked before it; %d lists answered"
              % (self.LISTS, figures(rounds.round_s), figures([v for v in views if v is not None]),
                 figures([v for v in quiet if v is not None]), figures(lobby_s), ahead, answered))
        self.assertEqual(rounds.failures, [])
        self.assertNotIn(None, views, "no view held the seated player's chat")
        # Served in turn: the lobby went ahead of the lists waiting for a
        # worker (all but the few being built), not behind the crowd of them.
        self.assertGreater(statistics.median(ahead), self.LISTS // 2, ahead)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class SignInsReposedOnEachRefusal(unittest.TestCase):
    """400 connections from one address post sign-ins, each again the moment
    its answer arrives.

    - Under new names, from an address holding no more password workers
      than it may have derivations at once: each of its sign-ins that
      reaches a worker holds it for a derivation, so the others wait for a
      worker however fast this machine derives and answers. A request of
      another address on the same pool of workers (a sign-in whose body is
      no sign-in, refused 400 at once) goes ahead of the flood's requests
      sent before it, where a first-come queue answers it behind all of
      them. (With more workers than derivations, a flood refused at once is
      answered as fast as it comes, and how many of its requests wait for a
      worker depends on this machine's speed.)
    - Then under one unknown name, so that past the name's few wrong
      passwords every sign-in is refused 429 at once: honest rounds are
      served."""

    FLOOD = 400
    ROUNDS = 5
    PROBES = 15
    LIMITS = "client-password-workers=%d" % 4  # the derivations one client may have at once

    def setUp(self):
        if not own_descriptors(4 * LIMIT):
            self.skipTest("this process cannot hold the attack's sockets")
        self.club = Club(env={"CARDORA_NET_LIMITS": self.LIMITS})
        self.addCleanup(self.club.close)

    def test_others_are_served_in_turn(self):
        port = self.club.port
        ahead, probe_s = [], []
        flood = Attack("sign-ins", port, self.FLOOD, "203.0.113.66")
        try:
            self.assertTrue(wait_for(lambda: flood.stats()["first_sent"] == self.FLOOD
                                     and flood.stats()["answered"] > 0, 120),
                            "the flood never got going: %s" % flood.last)
            # The probes go out on a connection kept open, as a browser's.
            probe = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            self.addCleanup(probe.close)
            for _ in range(self.PROBES):
                start = time.time()
                probe.request("POST", "/api/login", body="[]",
                              headers={"Content-Type": "application/json", "X-Forwarded-For": "198.51.100.40"})
                resp = probe.getresponse()
                resp.read()
                end = time.time()
                self.assertEqual(resp.status, 400)
                ahead.append(flood.overtaken(start, end))
                probe_s.append(end - start)
        finally:
            derived = flood.stop()
        rounds = Rounds(self.club)
        refused = Attack("sign-ins", port, self.FLOOD, "203.0.113.67", "no-such-member")
        try:
            self.assertTrue(wait_for(lambda: refused.stats()["answered"] > self.FLOOD, 120),
                            "the flood never got going: %s" % refused.last)
            for i in range(self.ROUNDS):
                rounds.round("198.51.100.%d" % (30 + i))
            during = refused.stats()
        finally:
            end = refused.stop()
        print("%d connections posting sign-ins under new names from one address: a request of another address on the "
              "password workers %s, ahead of %s of the flood's sent before it (%d answers: %s); re-posting sign-ins "
              "under one name: honest rounds %s (%d steps retried), %d answers to the flood (%s)"
              % (self.FLOOD, figures(probe_s), ahead, derived["answered"], derived["answers"],
                 figures(rounds.round_s), self.club.retries, end["answered"], end["answers"]))
        self.assertEqual(rounds.failures, [])
        self.assertEqual(during["first_sent"], self.FLOOD)
        self.assertLessEqual({s for s, _, _ in derived["answers"]}, {401, 429}, derived["answers"])
        self.assertEqual({s for s, _, _ in end["answers"]}, {401, 429}, end["answers"])
        # Served in turn: the probe went ahead of the flood's requests
        # waiting for a worker; a first-come queue answers it after all of
        # them but those still on their way.
        self.assertGreater(statistics.median(ahead), self.FLOOD // 2, ahead)


if __name__ == "__main__":
    if sys.argv[1:2] in (["lists"], ["sign-ins"], ["trickle"]):
        run_attack(sys.argv[1], sys.argv[2:])
    else:
        unittest.main()
