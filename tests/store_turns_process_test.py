"""The store's one connection against strangers within their shares, on the
real server. Loopback is the trusted proxy, so each forwarded address is a
client group of its own (an IPv6 client by its /64).

What is asserted does not depend on the machine's speed: the store
operations a route makes (the control socket's /store counts those made for
requests), and that every honest step is served. How long an honest round,
a seated player's control frame and the table's decision clock took before
and during a flood is measured and printed, never asserted.

STORE_FLOOD_GROUPS and STORE_FLOOD_IN_FLIGHT size the floods (the groups,
each keeping that many requests in flight); STORE_FLOOD_ACCOUNTS the free
accounts of the signed-in flood (none by default: it runs by hand) and
STORE_FLOOD_PATH the route they read (the cashier, the signed-in read with
the most store work);
STORE_FLOOD_CLOCK_SECONDS how long the
decision clock is watched in each phase. The defaults are the smallest that show
the fault on the code before the change; the issue's figures used 128 x 16
and 32 x 16. With CARDORA_COMPARE_BIN naming another build, the floods'
figures are measured on it too, after this one, in the same run."""

import json
import os
import selectors
import socket
import statistics
import subprocess
import sys
import time
import unittest

import server_process_test
from server_process_test import BIN, SANITIZED, Client, Server, signup_body, wait_for
from table_ws_process_test import WebSocket, first_table

COMPARE_BIN = os.environ.get("CARDORA_COMPARE_BIN", "")
GROUPS = int(os.environ.get("STORE_FLOOD_GROUPS", "16"))
IN_FLIGHT = int(os.environ.get("STORE_FLOOD_IN_FLIGHT", "4"))
ACCOUNTS = int(os.environ.get("STORE_FLOOD_ACCOUNTS", "0"))
ACCOUNT_PATH = os.environ.get("STORE_FLOOD_PATH", "/api/cashier")
PROXY = 'trusted_proxies = ["127.0.0.1/32"]\n'
# Two seats of one table and no bots: the seated players' hands and clock
# are the table's only work. The decision clock is two seconds, no bank.
TABLE = ("[pacing]\ndisable_bots = true\nunseat_after_seconds = 3600\naction_seconds = 2\n"
         "time_bank_seconds = 0\nsit_out_orbits = 1000")
PASSWORD = "correct horse 1"
# A frame's answer or a clock's view that has not come in this long is lost.
VIEW_WAIT = 60
ROUNDS = 3
FRAMES = 4
# How long the decision clock (two seconds) is watched in each phase.
CLOCK_SECONDS = float(os.environ.get("STORE_FLOOD_CLOCK_SECONDS", "2.5"))


def group_address(g):
    """The forwarded address of client group `g`: an IPv6 /64 of its own."""
    return "2001:db8:%x:%x::1" % (g // 65536 + 1, g % 65536)


def store_counters(server):
    """The control socket's /store counters; None from a server without
    them."""
    resp, data = Client(server.control).request("GET", "/store")
    return json.loads(data) if resp.status == 200 else None


def request_ops(server):
    counters = store_counters(server)
    return counters["requestOperations"] if counters else None


class GroupFlood:
    """One connection per request in flight, `in_flight` for each of the
    given clients (an address, and a session cookie or none), each sending
    `request` again as soon as its last reply was read whole; a connection
    the server closes is opened again. Runs in a process of its own (see
    serve), one thread polling every socket."""

    def __init__(self, port, clients, in_flight, method, path, body=None):
        self.port = port
        self.requests = []
        data = json.dumps(body).encode() if body is not None else b""
        for address, cookie in clients:
            head = "%s %s HTTP/1.1\r\nHost: club\r\nX-Forwarded-For: %s\r\n" % (method, path, address)
            if cookie:
                head += "Cookie: cardora_session=%s\r\n" % cookie
            if body is not None:
                head += "Content-Type: application/json\r\nContent-Length: %d\r\n" % len(data)
            self.requests += [(head + "\r\n").encode() + data] * in_flight
        self.statuses = {}
        self.answered = 0
        self.closed = 0

    def _open(self, sel, request):
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", self.port))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            return
        sel.register(s, selectors.EVENT_WRITE, {"request": request, "sent": 0, "head": b"", "left": None})

    def run(self, stop):
        """Until stop() is true (asked between polls)."""
        sel = selectors.DefaultSelector()
        buf = bytearray(1 << 16)
        for request in self.requests:
            self._open(sel, request)
        while not stop():
            for key, events in sel.select(timeout=0.2):
                s, st = key.fileobj, key.data
                try:
                    if events & selectors.EVENT_WRITE:
                        st["sent"] += s.send(st["request"][st["sent"]:])
                        if st["sent"] == len(st["request"]):
                            sel.modify(s, selectors.EVENT_READ, st)
                        continue
                    got = s.recv_into(buf)
                    if got == 0:
                        raise ConnectionResetError()
                    if st["left"] is None:
                        st["head"] += bytes(buf[:got])
                        if b"\r\n\r\n" not in st["head"]:
                            continue
                        head, rest = st["head"].split(b"\r\n\r\n", 1)
                        lines = head.decode("latin-1").split("\r\n")
                        status = int(lines[0].split()[1])
                        self.statuses[status] = self.statuses.get(status, 0) + 1
                        length = 0
                        for line in lines[1:]:
                            name, _, value = line.partition(":")
                            if name.strip().lower() == "content-length":
                                length = int(value)
                        st["left"] = length - len(rest)
                    else:
                        st["left"] -= got
                    if st["left"] <= 0:
                        self.answered += 1
                        st.update(sent=0, head=b"", left=None)
                        sel.modify(s, selectors.EVENT_WRITE, st)
                except (OSError, ValueError, IndexError):
                    sel.unregister(s)
                    s.close()
                    self.closed += 1
                    self._open(sel, st["request"])
        for key in list(sel.get_map().values()):
            key.fileobj.close()
        sel.close()

    def snapshot(self):
        return {"answered": self.answered, "statuses": self.statuses, "closed": self.closed}

    @classmethod
    def serve(cls, arguments):
        """The flood of `arguments` (JSON: GroupFlood's) until its
        standard input ends; each line read ("stats") is answered with a
        JSON snapshot, the last one when it stops."""
        args = json.loads(arguments)
        flood = cls(args["port"], args["clients"], args["in_flight"], args["method"], args["path"], args.get("body"))
        sel = selectors.DefaultSelector()
        sel.register(sys.stdin, selectors.EVENT_READ)
        done = []

        def stop():
            # Between polls: a line asks for a snapshot, the end stops.
            while sel.select(timeout=0):
                line = sys.stdin.readline()
                if not line:
                    done.append(True)
                    return True
                print(json.dumps(flood.snapshot()), flush=True)
            return bool(done)

        flood.run(stop)
        print(json.dumps(flood.snapshot()), flush=True)


class Flood:
    """The test's handle on GroupFlood.serve in a child process."""

    def __init__(self, port, clients, in_flight, method, path, body=None):
        arguments = json.dumps({"port": port, "clients": clients, "in_flight": in_flight, "method": method,
                           "path": path, "body": body})
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "flood", arguments],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def stats(self):
        self.proc.stdin.write("stats\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def stop(self):
        self.proc.stdin.close()
        last = json.loads(self.proc.stdout.readline() or "null")
        self.proc.wait(timeout=60)
        self.proc.stdout.close()
        return last


class Seat:
    """A member seated at `table` with its seat's socket open."""

    def __init__(self, server, table, name, address):
        self.address = address
        self.client = Client(server.port)
        status, body, _ = self.client.json("POST", "/api/register",
                                           signup_body(policy(server), name=name, email=name + "@example.com"),
                                           headers={"X-Forwarded-For": address})
        assert status == 201, body
        status, body, _ = self.client.json("POST", "/api/sit", {"table": table, "buyIn": 0},
                                           headers={"X-Forwarded-For": address})
        assert status == 200, body
        self.seat = body["seat"]
        self.ws = WebSocket(server.port, "/ws?table=%s&seat=%d" % (table, self.seat), self.client.cookie,
                            timeout=VIEW_WAIT, headers={"X-Forwarded-For": address})
        assert self.ws.status == 101, self.ws.body
        assert self.ws.json()["type"] == "welcome"
        self.control = 0
        # A new seat sits out until it asks to be dealt in.
        self.control += 1
        self.ws.send(json.dumps({"type": "return", "option": "post", "controlId": self.control}))
        assert self.answered(self.control) is not None, "the seat's return was never shown"
        self.away = False

    def answered(self, control):
        """Seconds until a view carries control number `control`; None when
        none came."""
        start = time.monotonic()
        while time.monotonic() - start < VIEW_WAIT:
            message = self.ws.read()
            if message is None:
                return None
            frame = json.loads(message)
            if frame.get("type") == "view" and frame.get("controlId", 0) >= control:
                return time.monotonic() - start
        return None

    def control_frame(self):
        """Seconds from a control frame (asking to sit out the next big
        blind, or no longer) to the view that carries its number; None when
        none came."""
        self.control += 1
        self.away = not self.away
        start = time.monotonic()
        self.ws.send(json.dumps({"type": "sitoutbb", "enabled": self.away, "controlId": self.control}))
        seconds = self.answered(self.control)
        return None if seconds is None else time.monotonic() - start


def policy(server):
    return Client(server.port).json("GET", "/api/signup-policy")[1]["version"]


def clock_lateness(seats, seconds):
    """The decision clock's lateness over `seconds` of the first seat's
    views: for each decision that ran out (a view asking a seat, then one
    whose asked seat or hand moved on after its deadline), the server's clock
    on the next view less the deadline, in seconds. Neither seat ever acts:
    each decision runs out, which sits the seat out, and the seat asks to be
    dealt in again at once, so the hands go on."""
    out, asked = [], None
    end = time.monotonic() + seconds
    ws = seats[0].ws
    returned = {}
    ws.sock.settimeout(1)
    try:
        while time.monotonic() < end:
            try:
                message = ws.read()
            except TimeoutError:
                continue
            if message is None:
                break
            late, asked = _decision_step(message, asked)
            if late is not None:
                out.append(late)
            view = json.loads(message).get("view") or {}
            for seat in seats:
                shown = next((x for x in view.get("seats", []) if x.get("seat") == seat.seat), {})
                if shown.get("sittingOut") and returned.get(seat.seat) != view.get("seq"):
                    returned[seat.seat] = view.get("seq")
                    seat.ws.send(json.dumps({"type": "return", "option": "post"}))
    finally:
        ws.sock.settimeout(VIEW_WAIT)
    return out


def _decision_step(message, asked):
    """One message of a watcher's socket against the decision `asked`
    ((hand, seat), deadline) or None: the lateness in seconds when the view
    shows that decision ran out (its server clock less the deadline), else
    None; and the decision the socket waits on next."""
    frame = json.loads(message)
    if frame.get("type") != "view":
        return None, asked
    view = frame.get("view") or {}
    key = (view.get("handId"), view.get("toAct"))
    if asked and key == asked[0]:
        return None, asked
    now = view.get("nowMs", 0)
    late = (now - asked[1]) / 1000.0 if asked and now >= asked[1] else None
    return late, ((key, view["deadlineMs"]) if view.get("deadlineMs") else None)


class Club:
    """A server with two members seated at one table (their hands run on the
    decision clock: one plays on, the other never answers), a third who
    plays honest rounds, and free accounts for the signed-in flood."""

    def __init__(self, binary, accounts=0):
        was = server_process_test.BIN
        server_process_test.BIN = binary  # what Server starts, also when it starts again
        try:
            self.server = Server(top=TABLE, geoip=PROXY, env={"CARDORA_SIGN_INS_PER_ACCOUNT": "100000"})
            self.server.wait_ready()
        finally:
            server_process_test.BIN = was
        self.port = self.server.port
        self.table = first_table(self.server)
        status, body, _ = Client(self.port).json("POST", "/api/register",
                                                  signup_body(policy(self.server), name="rita",
                                                              email="rita@example.com"),
                                                  headers={"X-Forwarded-For": "198.51.100.200"})
        assert status == 201, body
        self.member = Client(self.port)
        status, body, _ = self.member.json("POST", "/api/login", {"username": "rita", "password": PASSWORD},
                                           headers={"X-Forwarded-For": "198.51.100.200"})
        assert status == 200, body
        self.player = Seat(self.server, self.table, "paula", "198.51.100.20")
        self.idle = Seat(self.server, self.table, "ivan", "198.51.100.21")
        self.free = []
        for i in range(accounts):
            address = group_address(1000 + i)
            c = Client(self.port)
            status, body, _ = c.json("POST", "/api/register",
                                     signup_body(policy(self.server), name="free%d" % i,
                                                 email="free%d@example.com" % i),
                                     headers={"X-Forwarded-For": address})
            assert status == 201, body
            self.free.append((address, c.cookie))

    def close(self):
        for seat in (self.player, self.idle):
            seat.ws.shut()
        self.server.close()

    def round(self, address):
        """GET /, the lobby and the account, signed in as rita from a fresh
        address: None when every step was served, else what went wrong; and
        its seconds."""
        c = Client(self.port)
        c.cookie = self.member.cookie
        via = {"X-Forwarded-For": address}
        start = time.monotonic()
        for path in ("/", "/api/lobby", "/api/me"):
            resp, data = c.request("GET", path, headers=via)
            if resp.status != 200:
                return "%s: %d %s" % (path, resp.status, data[:200]), 0
        return None, time.monotonic() - start

    def sign_in(self, address):
        """An honest sign-in: what went wrong (None), and its seconds."""
        start = time.monotonic()
        status, body, _ = Client(self.port).json("POST", "/api/login", {"username": "rita", "password": PASSWORD},
                                                 headers={"X-Forwarded-For": address})
        return (None if status == 200 else "sign-in: %d %s" % (status, body)), time.monotonic() - start

    def measure(self, what):
        """Honest rounds, control frames and the clock, timed: a phase's
        figures, and what went wrong."""
        failures, rounds = [], []
        for i in range(ROUNDS):
            failed, seconds = self.round("198.51.100.%d" % (30 + i))
            if failed:
                failures.append(failed)
            else:
                rounds.append(seconds)
        failed, sign_in = self.sign_in("198.51.100.40")
        if failed:
            failures.append(failed)
        frames = [self.player.control_frame() for _ in range(FRAMES)]
        if self.player.away:
            frames.append(self.player.control_frame())  # back in the hands
        failures += ["a control frame's view never came"] * frames.count(None)
        late = clock_lateness([self.idle, self.player], CLOCK_SECONDS)
        return {"what": what, "rounds": rounds, "sign_in": sign_in, "frames": [f for f in frames if f is not None],
                "late": late}, failures


def median(xs):
    return statistics.median(xs) if xs else -1


def report(name, phase):
    print("%s, %s: honest round (/, lobby, me) median %.3f s; sign-in %.3f s; control frame median %.3f s, "
          "max %.3f s; clock late median %.3f s, max %.3f s (%d decisions)%s"
          % (name, phase["what"], median(phase["rounds"]), phase["sign_in"], median(phase["frames"]),
             max(phase["frames"] or [-1]),
             median(phase["late"]), max(phase["late"] or [-1]), len(phase["late"]),
             "; flood %.0f requests a second, statuses %s" % (phase["rate"], phase["statuses"])
             if "rate" in phase else ""), flush=True)


def flood_phase(club, flood, what):
    """The club's figures while `flood` runs, and its rate."""
    before = flood.stats()
    began = time.monotonic()
    phase, failures = club.measure(what)
    after = flood.stats()
    phase["rate"] = (after["answered"] - before["answered"]) / (time.monotonic() - began)
    phase["statuses"] = after["statuses"]
    return phase, failures


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class StoreWorkOfOpenRoutes(unittest.TestCase):
    """What the server holds is served from memory: these make no store
    operation, however many come."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server(geoip=PROXY, env={"CARDORA_SIGN_INS_PER_ACCOUNT": "2"}).wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def requests_ops(self, calls):
        before = request_ops(self.server)
        self.assertIsNotNone(before, "the control socket counts no store operation")
        calls()
        return request_ops(self.server) - before

    def test_the_signup_policy_reads_nothing_from_the_store(self):
        replies = []

        def calls():
            for g in range(20):
                replies.append(Client(self.server.port).json("GET", "/api/signup-policy",
                                                             headers={"X-Forwarded-For": group_address(g)})[:2])
        self.assertEqual(self.requests_ops(calls), 0)
        self.assertEqual({status for status, _ in replies}, {200})
        self.assertEqual(len({body["version"] for _, body in replies}), 1)
        # The agreement it publishes is the one sign-up takes.
        status, body, _ = Client(self.server.port).json("POST", "/api/register",
                                                        signup_body(replies[0][1]["version"], name="sam",
                                                                    email="sam@example.com"),
                                                        headers={"X-Forwarded-For": "198.51.100.90"})
        self.assertEqual(status, 201, body)

    def test_sign_ins_refused_by_a_count_make_no_store_operation(self):
        status, body, _ = Client(self.server.port).json("POST", "/api/register",
                                                        signup_body(policy(self.server), name="olga",
                                                                    email="olga@example.com"),
                                                        headers={"X-Forwarded-For": "198.51.100.91"})
        self.assertEqual(status, 201, body)
        cases = [
            # name, the attempt, its address, attempts that fill the count, the refusal
            ("the name's count from one address", {"username": "nobody", "password": "wrong"}, "198.51.100.92", 8,
             "too many attempts; wait a few minutes"),
            ("the account's count whatever the address", {"username": "olga", "password": PASSWORD},
             "198.51.100.93", 2, "too many sign-in attempts for this account; wait a few minutes"),
        ]
        for name, attempt, address, fill, refusal in cases:
            with self.subTest(name):
                for _ in range(fill):
                    status, body, _ = Client(self.server.port).json("POST", "/api/login", attempt,
                                                                    headers={"X-Forwarded-For": address})
                    self.assertIn(status, (200, 401), body)
                answers = []

                def calls():
                    for _ in range(10):
                        answers.append(Client(self.server.port).json("POST", "/api/login", attempt,
                                                                     headers={"X-Forwarded-For": address})[:2])
                self.assertEqual(self.requests_ops(calls), 0)
                self.assertEqual(answers, [(429, {"error": refusal})] * 10)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
@unittest.skipIf(SANITIZED, "thousands of requests a second are beyond the sanitizers' pace")
class StrangersWithinTheirShares(unittest.TestCase):
    """Client groups each keeping their share of requests in flight, on an
    open route and on a free account's read: their requests make no store
    operation that the server holds in memory, and every honest step, frame
    and decision is served meanwhile."""

    def figures(self, binary, name):
        club = Club(binary, ACCOUNTS)
        failures = []
        try:
            phase, failed = club.measure("no flood")
            report(name, phase)
            failures += failed
            floods = [("%d groups x %d GET /api/signup-policy" % (GROUPS, IN_FLIGHT),
                       [(group_address(g), None) for g in range(GROUPS)], "GET", "/api/signup-policy")]
            if club.free:
                floods.append(("%d free accounts x %d GET %s" % (len(club.free), IN_FLIGHT, ACCOUNT_PATH), club.free,
                               "GET", ACCOUNT_PATH))
            quiet_ops = None
            for what, clients, method, path in floods:
                flood = Flood(club.port, clients, IN_FLIGHT, method, path)
                try:
                    self.assertTrue(wait_for(lambda: flood.stats()["answered"] >= 2 * len(clients) * IN_FLIGHT, 60),
                                    "the flood never got going (%s)" % what)
                    if quiet_ops is None:
                        # Nothing but the flood asks the server for a while:
                        # the open route's requests make no store operation.
                        before, answered = request_ops(club.server), flood.stats()["answered"]
                        self.assertTrue(wait_for(lambda: flood.stats()["answered"] >= answered + 200, 60))
                        after = request_ops(club.server)
                        quiet_ops = after - before if before is not None else None
                    phase, failed = flood_phase(club, flood, what)
                    report(name, phase)
                    failures += ["%s: %s" % (what, f) for f in failed]
                finally:
                    flood.stop()
            return quiet_ops, failures
        finally:
            club.close()

    def test_honest_steps_are_served_while_groups_flood_within_their_shares(self):
        quiet_ops, failures = self.figures(BIN, "this build")
        self.assertEqual(failures, [])
        self.assertEqual(quiet_ops, 0, "store operations of the open route's flood")
        if COMPARE_BIN:
            try:
                self.figures(COMPARE_BIN, "compared build")
            except Exception as e:  # the earlier build may lack what this one counts with
                print("compared build: %s" % e, flush=True)


if __name__ == "__main__":
    if sys.argv[1:2] == ["flood"]:
        GroupFlood.serve(sys.argv[2])
    else:
        unittest.main()
