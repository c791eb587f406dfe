"""What a client without a session can make the real server hold, read from
the server's own /proc/<pid>/ figures: request framing that never ends (a
chunk-size line, a chunk extension, a trailer) on every listener, request
bodies in flight across many connections, unfinished requests per client
address, and open connections at the cap the descriptor limit sets, with
whether (and how soon) an honest newcomer is still answered.

Under AddressSanitizer the resident set says little and the runtime reserves
a huge address space, so the checks that rest on them are left out there;
the others run in both builds."""

import json
import resource
import select
import socket
import time
import unittest

from server_process_test import BIN, SANITIZED, Client, Server, descriptors, half_sent_body, status_kib, wait_for

MIB = 1024 * 1024
DEADLINES = {"CARDORA_NET_DEADLINES": "body=5s,write=2s"}
# Where a test counts the requests answered from their header while the
# others wait, the others wait long enough for a loaded sanitizer run.
LONG_BODIES = {"CARDORA_NET_DEADLINES": "body=15s,write=2s"}


def parse_reply(data):
    """(status, headers, body) of an HTTP reply, or None."""
    if b"\r\n\r\n" not in data:
        return None
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    headers = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:] if ":" in l)}
    return int(lines[0].split()[1]), headers, body


def read_all(sock, timeout):
    sock.settimeout(timeout)
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    except (socket.timeout, ConnectionResetError):
        pass
    return data


def flood(port, head, filler, most):
    """Sends `head`, then `filler` over and over until the server answers or
    closes, or `most` bytes went out: (bytes sent after the head, reply)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    sent = 0
    try:
        s.sendall(head)
        piece = filler * max(1, (64 * 1024) // len(filler))
        while sent < most:
            if select.select([s], [], [], 0)[0]:
                break
            try:
                s.sendall(piece)
            except (BrokenPipeError, ConnectionResetError):
                break
            sent += len(piece)
        return sent, parse_reply(read_all(s, 5))
    finally:
        s.close()


def chunked(method, target, extra=""):
    return ("%s %s HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n%sTransfer-Encoding: chunked\r\n\r\n"
            % (method, target, extra)).encode()


def answered(sockets, seconds, enough=None):
    """The sockets among `sockets` the server answered or closed within
    `seconds` (or once `enough` of them were)."""
    done = set()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and len(done) < min(len(sockets), enough or len(sockets)):
        ready, _, _ = select.select([s for s in sockets if s not in done], [], [], 0.05)
        done.update(ready)
    return done


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class FramingThatNeverEnds(unittest.TestCase):
    """A chunk-size line, a chunk extension or a trailer that never ends, on
    the public listener (a JSON route, the WebSocket upgrade, the site) and
    on the control socket. The server runs under an address-space cap 1 GiB
    above what it uses when ready: a listener that buffers such framing
    whole runs out of it (and aborts) long before the flood stops."""

    def setUp(self):
        self.server = Server(env=DEADLINES)
        self.addCleanup(self.server.close)
        self.server.wait_ready()
        pid = self.server.proc.pid
        self.most = 64 * MIB
        if not SANITIZED:
            cap = status_kib(pid, "VmSize") * 1024 + 1024 * MIB
            resource.prlimit(pid, resource.RLIMIT_AS, (cap, cap))
            self.most = 1280 * MIB

    def test_each_listener_refuses_framing_past_its_limit(self):
        pid = self.server.proc.pid
        port, control = self.server.port, self.server.control
        upgrade = ("Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n")
        cases = [
            # (what, port, head, the framing that never ends)
            ("chunk-size line", port, chunked("POST", "/api/login") + b"1", b"0"),
            ("chunk extension", port, chunked("POST", "/api/register") + b"5;name=", b"a"),
            ("trailer", port, chunked("POST", "/api/login") + b"2\r\n{}\r\n0\r\nX-Pad: ", b"a"),
            ("WebSocket upgrade", port, chunked("GET", "/ws?table=t", upgrade) + b"1;x=", b"b"),
            ("site page", port, chunked("GET", "/") + b"0\r\nX-Pad: ", b"c"),
            ("control socket", control, chunked("GET", "/status") + b"1", b"0"),
        ]
        before = status_kib(pid, "VmHWM")
        for what, where, head, filler in cases:
            with self.subTest(what):
                sent, reply = flood(where, head, filler, self.most)
                self.assertIsNone(self.server.proc.poll(), "the server ended:\n" + self.server.log()[-2000:])
                self.assertIsNotNone(reply, "no answer after %d bytes of framing" % sent)
                self.assertEqual(reply[0], 400, reply)
                self.assertEqual(reply[1].get("connection"), "close")
                # Refused after a few KiB; what the socket buffers held on the
                # way is all that went out.
                self.assertLess(sent, 16 * MIB)
        status, _, _ = Client(port).json("GET", "/api/client-version")
        self.assertEqual(status, 200)
        if not SANITIZED:
            grown = (status_kib(pid, "VmHWM") - before) * 1024
            print("framing: VmHWM %d -> %d KiB" % (before, status_kib(pid, "VmHWM")))
            self.assertLess(grown, 32 * MIB)


ADMIN_POST = "Origin: http://x\r\nCookie: orvik_admin_session=AAAAAAAAAAAAAAAAAAAAAAAAAA\r\n"


def body_sent(port, xff, length, sent):
    """A sign-in POST through the trusted proxy for `xff`, announcing
    `length` body bytes and sending `sent` of them."""
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(("POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nX-Forwarded-For: %s\r\n"
               "Content-Length: %d\r\n\r\n" % (xff, length)).encode() + b" " * sent)
    return s


def fresh_sign_in(port, xff):
    """A whole, small sign-in from `xff`: its status and error."""
    status, body, _ = Client(port).json("POST", "/api/login", {"username": "nobody", "password": "x"},
                                        headers={"X-Forwarded-For": xff})
    return status, body


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class BodiesInFlight(unittest.TestCase):
    """The admin routes answer a request without a live administrator
    session from its header, whatever cookie it carries. The bodies in flight share one budget (32 MiB here
    through CARDORA_NET_LIMITS): a request holds the bytes that arrived, a
    client (loopback is the trusted proxy here, so each forwarded address is
    one) at most its share, and an eighth of the budget is kept for small
    bodies, one per client, so a newcomer's sign-in gets in when the rest is
    spent."""

    def setUp(self):
        self.server = Server(env=dict(LONG_BODIES, CARDORA_NET_LIMITS="bodies=32MiB,per-client=64"),
                             geoip='trusted_proxies = ["127.0.0.1/32"]\n')
        self.addCleanup(self.server.close)
        self.server.wait_ready()

    def test_admin_routes_without_a_session_are_answered_from_the_header(self):
        cases = [
            # (path, announced length, extra header lines, status, error)
            ("/api/admin/settings", 2_000_000, "Origin: http://x\r\n", 401, "sign in with the administrator wallet"),
            ("/api/admin/settings", 2_000_000, "Origin: http://x\r\nCookie: orvik_admin_challenge=B\r\n", 401,
             "sign in with the administrator wallet"),
            ("/api/admin/settings", 2_000_000, ADMIN_POST, 401, "sign in with the administrator wallet"),
            ("/api/admin/user", 60_000, "", 403, "same-origin JSON required"),
            ("/api/admin/tournaments", 60_000, "Origin: http://x\r\n", 401, "sign in with the administrator wallet"),
        ]
        for path, length, extra, status, error in cases:
            with self.subTest(path=path, extra=extra):
                s = half_sent_body(self.server.port, path, length, extra)
                try:
                    got = parse_reply(read_all(s, 5))
                finally:
                    s.close()
                self.assertIsNotNone(got, "no answer before the body")
                self.assertEqual((got[0], json.loads(got[2])), (status, {"error": error}))
                self.assertEqual(got[1].get("connection"), "close")

    def test_bodies_hold_what_arrived_and_a_client_at_most_its_share(self):
        pid = self.server.proc.pid
        port = self.server.port
        before = status_kib(pid, "VmRSS")
        socks = []
        try:
            # Announced and not sent: 40 clients x 16 sign-in bodies of 64 KiB
            # (40 MiB announced) hold nothing, and a newcomer is served.
            for i in range(40):
                socks += [body_sent(port, "203.0.113.%d" % (10 + i), 65_536, 0) for _ in range(16)]
            self.assertEqual(answered(socks, 1), set(), "a body refused before any of it was sent")
            self.assertEqual(fresh_sign_in(port, "198.51.100.1"), (401, {"error": "Incorrect username or password."}))
            for s in socks:
                s.close()
            socks.clear()

            # One client sending: it holds at most its share (2 MiB of the
            # 32), whatever its count of unfinished requests allows.
            one = [body_sent(port, "203.0.113.99", 65_536, 60_000) for _ in range(64)]
            socks += one
            refused = answered(one, 8, enough=64 - (2 << 20) // 60_000)
            refused |= answered(one, 1)
            self.assertLessEqual((64 - len(refused)) * 60_000, 2 << 20, "bodies held by one client")
            for s in refused:
                got = parse_reply(read_all(s, 2))
                self.assertIsNotNone(got)
                self.assertEqual((got[0], json.loads(got[2]), got[1].get("retry-after")),
                                 (429, {"error": "too many unfinished requests"}, "1"))
            for s in one:
                s.close()
            socks.clear()

            # 40 clients sending 16 bodies of 60,000 bytes each (38 MB): the
            # budget is spent and the last bodies are refused, yet the reserve
            # still takes a newcomer's sign-in.
            for i in range(40):
                socks += [body_sent(port, "203.0.113.%d" % (10 + i), 65_536, 60_000) for _ in range(16)]
            busy = answered(socks, 8, enough=len(socks) - (32 << 20) // 60_000)
            busy |= answered(socks, 1)
            self.assertGreaterEqual(len(busy), len(socks) - (32 << 20) // 60_000)
            for s in list(busy)[:20]:
                got = parse_reply(read_all(s, 2))
                self.assertIsNotNone(got)
                self.assertEqual((got[0], got[1].get("retry-after")), (503, "1"))
            self.assertEqual(fresh_sign_in(port, "198.51.100.2"), (401, {"error": "Incorrect username or password."}))
            if not SANITIZED:
                grown = (status_kib(pid, "VmRSS") - before) * 1024
                print("bodies: VmRSS grew %d KiB with 38 MB of bodies sent into a 32 MiB budget" % (grown // 1024))
                self.assertLess(grown, 64 * MIB)
            # The limits set for the run are in the log.
            self.assertIn("64 unfinished requests per client, 33554432 bytes of request bodies, 2097153 per client",
                          self.server.log())
        finally:
            for s in socks:
                s.close()
        # What they held is given back: the budget takes as much again.
        def fits_again():
            again = [body_sent(port, "203.0.113.%d" % (100 + i), 65_536, 60_000) for i in range(100)]
            try:
                return not answered(again, 0.5)
            finally:
                for s in again:
                    s.close()
        self.assertTrue(wait_for(fits_again, 10))


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class UnfinishedRequestsPerClient(unittest.TestCase):
    """A client address may have 32 requests whose body is still arriving;
    the address is the one the throttles use, so a trusted proxy's clients
    (here loopback is the proxy) count apart, an IPv6 client by its /64, and
    the proxy's own requests not at all."""

    def setUp(self):
        self.server = Server(env=LONG_BODIES, geoip='trusted_proxies = ["127.0.0.1/32"]\n')
        self.addCleanup(self.server.close)
        self.server.wait_ready()

    def test_one_client_holds_at_most_its_share(self):
        pid = self.server.proc.pid
        baseline = descriptors(pid)
        cases = [
            # (what, the forwarded address of request i or None, answered from the header)
            ("one address", lambda i: "203.0.113.9", 8),
            ("forty addresses", lambda i: "203.0.113.%d" % (10 + i), 0),
            ("one IPv6 /64", lambda i: "2001:db8:1:2::%x" % (i + 1), 8),
            ("the proxy itself", lambda i: None, 0),
        ]
        for what, forwarded, refused in cases:
            with self.subTest(what):
                socks = []
                try:
                    for i in range(40):
                        xff = forwarded(i)
                        socks.append(half_sent_body(self.server.port,
                                                    headers="X-Forwarded-For: %s\r\n" % xff if xff else ""))
                    done = answered(socks, 8, enough=refused) if refused else set()
                    done |= answered(socks, 1)
                    # Which of them are refused is the order the server read
                    # the headers in: only how many, and how, is promised.
                    self.assertEqual(len(done), refused)
                    for s in done:
                        got = parse_reply(read_all(s, 2))
                        self.assertEqual((got[0], json.loads(got[2]), got[1].get("retry-after")),
                                         (429, {"error": "too many unfinished requests"}, "1"))
                finally:
                    for s in socks:
                        s.close()
                self.assertTrue(wait_for(lambda: descriptors(pid) <= baseline + 4, 10))


def low_descriptor_limit():
    resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256))


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
# The sanitizers' runtime needs descriptors of its own near the limit.
@unittest.skipIf(SANITIZED, "the sanitizer runtime needs descriptors of its own")
class AtTheConnectionCap(unittest.TestCase):
    """The server starts with 256 descriptors, so it keeps at most 192
    connections open. Past that it closes idle keep-alive connections first,
    then the oldest connections that never finished a request, and a fresh
    client is answered within a second; the process never runs out of
    descriptors."""

    def setUp(self):
        self.server = Server(env=DEADLINES, preexec=low_descriptor_limit)
        self.addCleanup(self.server.close)
        self.server.wait_ready()
        self.socks = []

    def tearDown(self):
        for s in self.socks:
            s.close()

    def newcomer_answered_within_a_second(self):
        start = time.monotonic()
        conn = socket.create_connection(("127.0.0.1", self.server.port), timeout=1)
        try:
            conn.sendall(b"GET /api/client-version HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            head = conn.recv(64)
        except socket.timeout:
            head = b""
        finally:
            conn.close()
        return head.startswith(b"HTTP/1.1 200"), time.monotonic() - start

    def connect_silent(self, n):
        out = []
        for _ in range(n):
            out.append(socket.create_connection(("127.0.0.1", self.server.port), timeout=5))
            self.socks.append(out[-1])
        return out

    def test_the_idle_go_first_then_the_oldest_unfinished(self):
        pid = self.server.proc.pid
        # The server's own descriptors (the database, the listeners, each I/O
        # thread's): the connections' are to be all gone between the parts.
        baseline = descriptors(pid)
        idle = []
        for _ in range(120):
            s = socket.create_connection(("127.0.0.1", self.server.port), timeout=5)
            self.socks.append(s)
            s.sendall(b"GET /api/client-version HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertTrue(s.recv(65536).startswith(b"HTTP/1.1 200"))
            idle.append(s)
        silent = self.connect_silent(130)
        ok, took = self.newcomer_answered_within_a_second()
        self.assertTrue(ok, "a newcomer unanswered after %.2f s" % took)
        closed_idle = answered(idle, 1)
        self.assertGreaterEqual(len(closed_idle), 58)
        self.assertEqual(answered(silent, 0.2), set(), "a connection closed while idle ones were left")
        self.assertLess(descriptors(pid), 256)
        for s in idle + silent:
            s.close()
        self.socks.clear()
        self.assertTrue(wait_for(lambda: descriptors(pid) < baseline + 20, 10), (descriptors(pid), baseline))

        # No idle connection left: the oldest that never sent a request go.
        silent = self.connect_silent(250)
        ok, took = self.newcomer_answered_within_a_second()
        self.assertTrue(ok, "a newcomer unanswered after %.2f s" % took)
        gone = answered(silent, 1)
        self.assertGreaterEqual(len(gone), 58)
        self.assertIn(silent[0], gone)
        self.assertNotIn(silent[-1], gone)
        self.assertLess(descriptors(pid), 256)
        self.assertNotIn("pausing accepts", self.server.log())


if __name__ == "__main__":
    unittest.main()
