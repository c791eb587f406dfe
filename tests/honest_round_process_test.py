"""What a stranger can do to an honest player's round on the real server:
a round (sign in, lobby, sit, the table WebSocket to its welcome, leave) is
played while strangers hold what the listener lets them hold, and every
round must be served. Loopback is the trusted proxy, so each forwarded
address is a client of its own (an IPv6 client by its /64), as behind a
reverse proxy. Also what a request's framing cannot smuggle past the
listener, on the real binary with a request pipelined behind each."""

import json
import os
import resource
import shutil
import socket
import tempfile
import threading
import time
import unittest

from server_process_test import (BIN, SANITIZED, Client, Server, descriptors, signup_body, status_kib, wait_for)
from table_ws_process_test import WebSocket, first_table

MIB = 1024 * 1024
# No bots; a seat stays while the round goes on however loaded the machine.
NO_BOTS = "[pacing]\ndisable_bots = true\nunseat_after_seconds = 3600"
PROXY = 'trusted_proxies = ["127.0.0.1/32"]\n'
PASSWORD = "correct horse 1"
ROUNDS = 8
# The club's one member stands for every honest player of these tests: a
# few dozen of her sign-ins within minutes, each from an address of its own,
# are many players', not one member's few devices, so her account's count
# is raised for the club (an empty value gives the built-in count).
SIGN_INS_PER_ACCOUNT = {"CARDORA_SIGN_INS_PER_ACCOUNT": "100000"}
RETRIES = 3
# A step told to come back later than this (a throttle's window, minutes) is
# not served: the round says so rather than wait it out.
MOST_RETRY_AFTER = 10


def raw(port, data, timeout=5):
    """Sends `data` on a fresh connection, reads until the server closes (or
    `timeout` of silence): the bytes received."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    out = b""
    try:
        s.sendall(data)
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            out += chunk
    except (socket.timeout, ConnectionResetError):
        pass
    finally:
        s.close()
    return out


def replies(data):
    """The replies in `data`, in order: (status, headers, body) each."""
    out = []
    while b"\r\n\r\n" in data:
        head, rest = data.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        headers = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:] if ":" in l)}
        length = int(headers.get("content-length", "0"))
        out.append((int(lines[0].split()[1]), headers, rest[:length]))
        data = rest[length:]
    return out


class Club:
    """A server behind loopback as its trusted proxy, with one member."""

    def __init__(self, top="", env=None, preexec=None):
        self.server = Server(top=top + "\n" + NO_BOTS, geoip=PROXY, env=dict(SIGN_INS_PER_ACCOUNT, **(env or {})),
                             preexec=preexec).wait_ready()
        self.port = self.server.port
        policy = Client(self.port).json("GET", "/api/signup-policy")[1]["version"]
        status, body, _ = Client(self.port).json("POST", "/api/register", signup_body(policy),
                                                  headers={"X-Forwarded-For": "198.51.100.200"})
        assert status == 201, body
        self.table = first_table(self.server)
        self.retries = 0  # steps of honest rounds tried again after a Retry-After

    def close(self):
        self.server.close()

    def round(self, address, watch=None):
        """One honest round from `address`: None when every step was
        served, else what went wrong. Like the club's own client, a step
        told to come back (429 or 503 with Retry-After), or turned away
        before any reply, is tried again after the delay, three times at
        most (a delay over MOST_RETRY_AFTER seconds is not waited out: that
        step was not served); self.retries counts them. With `watch` (a
        table id), the member also watches that table from the lobby on: a
        watcher's socket to its welcome, open until the round ends; that
        step is asked once (its refusal is what such a round looks for)."""
        c = Client(self.port)
        via = {"X-Forwarded-For": address}

        def again(attempt):
            for tries in range(RETRIES + 1):
                try:
                    status, retry_after, got = attempt()
                except OSError:
                    if tries == RETRIES:
                        raise
                    status, retry_after, got = None, "1", None
                if status is not None and (status not in (429, 503) or retry_after is None or tries == RETRIES
                                           or int(retry_after) > MOST_RETRY_AFTER):
                    return status, got
                self.retries += 1
                time.sleep(int(retry_after))
            return status, got

        def call(method, path, body=None):
            def attempt():
                resp, data = c.request(method, path, body, headers=via)
                try:
                    return resp.status, resp.getheader("Retry-After"), json.loads(data) if data else None
                except ValueError:
                    return resp.status, resp.getheader("Retry-After"), data  # a listener's plain-text refusal
            return again(attempt)

        def table_socket(seat):
            def attempt():
                ws = WebSocket(self.port, "/ws?table=%s&seat=%d" % (self.table, seat), c.cookie)
                if ws.status == 503:  # the listener's busy reply, Retry-After: 1
                    ws.shut()
                    return ws.status, "1", ws
                return ws.status, None, ws
            return again(attempt)

        watcher = None
        try:
            status, body = call("POST", "/api/login", {"username": "alice", "password": PASSWORD})
            if status != 200:
                return "sign-in: %d %s" % (status, body)
            status, body = call("GET", "/api/lobby")
            if status != 200:
                return "lobby: %d %s" % (status, body)
            if watch is not None:
                watcher = WebSocket(self.port, "/ws?table=%s" % watch, c.cookie, headers=via)
                if watcher.status != 101:
                    return "watcher socket: %d %s" % (watcher.status, watcher.body)
                welcome = watcher.json()
                if not welcome or welcome.get("type") != "welcome":
                    return "watcher socket: %s" % welcome
            status, body = call("POST", "/api/sit", {"table": self.table, "buyIn": 0})
            if status != 200:
                return "sit: %d %s" % (status, body)
            status, ws = table_socket(body["seat"])
            try:
                if ws.status != 101:
                    return "table socket: %d %s" % (ws.status, ws.body)
                welcome = ws.json()
                if not welcome or welcome.get("type") != "welcome":
                    return "table socket: %s" % welcome
            finally:
                ws.shut()
            status, body = call("POST", "/api/leave", {"table": self.table})
            if status != 200:
                return "leave: %d %s" % (status, body)
        except OSError as e:
            return "connection: %s" % e
        finally:
            if watcher is not None:
                watcher.shut()
        return None

    def rounds(self, first):
        """ROUNDS honest rounds, each from an address of its own: the
        failures."""
        return [f for f in (self.round("198.51.100.%d" % (first + i)) for i in range(ROUNDS)) if f]

    def fresh_sign_ins(self, first):
        """Sign-ins of unknown names from new addresses: the statuses other
        than the sign-in handler's own 401."""
        out = []
        for i in range(ROUNDS):
            status, body, _ = Client(self.port).json("POST", "/api/login", {"username": "nobody", "password": "x"},
                                                     headers={"X-Forwarded-For": "192.0.2.%d" % (first + i)})
            if (status, body) != (401, {"error": "Incorrect username or password."}):
                out.append((status, body))
        return out


def announced(port, address, path, length, sent=0, extra=""):
    """A POST through the proxy for `address` announcing `length` body bytes
    and sending `sent` of them; left open."""
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    try:
        s.sendall(("POST %s HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nX-Forwarded-For: %s\r\n%s"
                   "Content-Length: %d\r\n\r\n" % (path, address, extra, length)).encode() + b" " * sent)
    except (BrokenPipeError, ConnectionResetError):
        pass  # refused before all of it went out
    return s


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class BodiesHeldByStrangers(unittest.TestCase):
    """The 64 MiB body budget against strangers who announce bodies and
    send nothing, or send most of them: honest rounds, and sign-ins from
    new addresses, are all served."""

    @classmethod
    def setUpClass(cls):
        cls.club = Club()

    @classmethod
    def tearDownClass(cls):
        cls.club.close()

    def attack(self, what, open_all, first):
        port, pid = self.club.port, self.club.server.proc.pid
        baseline = descriptors(pid)
        before = status_kib(pid, "VmRSS")
        socks = open_all(port)
        try:
            failed = self.club.rounds(first)
            refused = self.club.fresh_sign_ins(first)
            grown = (status_kib(pid, "VmRSS") - before) * 1024
            print("%s: %d of %d honest rounds (%d steps retried), %d of %d new sign-ins served; VmRSS %+d KiB"
                  % (what, ROUNDS - len(failed), ROUNDS, self.club.retries, ROUNDS - len(refused), ROUNDS,
                     grown // 1024))
            self.club.retries = 0
            self.assertEqual(failed, [])
            self.assertEqual(refused, [])
            # The control socket does not share the public budget.
            resp = raw(self.club.server.control, b'POST /stop HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n'
                       b'Content-Length: 20\r\nConnection: close\r\n\r\n{"graceSeconds": -1}')
            self.assertEqual([(r[0], json.loads(r[2])) for r in replies(resp)],
                             [(400, {"error": "graceSeconds cannot be negative"})])
            if not SANITIZED:
                self.assertLess(grown, 96 * MIB)
        finally:
            for s in socks:
                s.close()
        self.assertTrue(wait_for(lambda: descriptors(pid) <= baseline + 4, 20))

    def test_a_one_address_admin_bodies_announced(self):
        # One address, 32 settings documents of 2 MiB announced (64 MiB)
        # with a forged administrator cookie, nothing sent.
        forged = "Origin: http://x\r\nCookie: orvik_admin_session=AAAAAAAAAAAAAAAAAAAAAAAAAA\r\n"
        self.attack("32 forged admin bodies",
                    lambda port: [announced(port, "203.0.113.9", "/api/admin/settings", 2 << 20, extra=forged)
                                  for _ in range(32)], 10)

    def test_b_forty_addresses_sign_in_bodies_announced(self):
        self.attack("40 addresses x 26 sign-in bodies announced",
                    lambda port: [announced(port, "203.0.113.%d" % (10 + i), "/api/login", 65_536)
                                  for i in range(40) for _ in range(26)], 30)

    def test_c_forty_ipv6_networks_sign_in_bodies_announced(self):
        self.attack("40 IPv6 /64s x 26 sign-in bodies announced",
                    lambda port: [announced(port, "2001:db8:%x::1" % (i + 1), "/api/login", 65_536)
                                  for i in range(40) for _ in range(26)], 50)

    def test_d_forty_addresses_sign_in_bodies_sent(self):
        # 40 x 26 x 60,000 bytes really sent: 62 MB, more than the budget
        # outside its reserve for small bodies.
        self.attack("40 addresses x 26 sign-in bodies of 60,000 bytes sent",
                    lambda port: [announced(port, "203.0.113.%d" % (10 + i), "/api/login", 65_536, 60_000)
                                  for i in range(40) for _ in range(26)], 70)


TCP_ESTABLISHED = 1


def tcp_state(s):
    """The socket's TCP state (TCP_INFO's first byte); 0 once closed here."""
    try:
        return s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0]
    except OSError:
        return 0


def low_descriptor_limit():
    resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256))


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
@unittest.skipIf(SANITIZED, "the sanitizer runtime needs descriptors of its own")
class DownloadsNeverRead(unittest.TestCase):
    """At a descriptor limit of 256 (a cap of 192 descriptors for the
    listener), strangers start downloads of a 64 MiB archive and read none
    of them, from 30 addresses. A download holds two descriptors; once they
    have stalled (nothing taken for a second here) they are closed to make
    room, and every honest round is served; the memory they held is given
    back."""

    def setUp(self):
        self.downloads = tempfile.mkdtemp(prefix="cardora-unread-")
        self.addCleanup(shutil.rmtree, self.downloads, True)
        with open(os.path.join(self.downloads, "client.zip"), "wb") as f:
            f.truncate(64 << 20)
        with open(os.path.join(self.downloads, "latest.json"), "w") as f:
            json.dump({"schemaVersion": 1, "productName": "Cardora Club", "filename": "client.zip",
                       "version": "1.2.3", "sha256": "0" * 64, "size": 64 << 20}, f)
        self.club = Club(top='downloads = "%s"\n' % self.downloads, env={"CARDORA_NET_DEADLINES": "stall=1s"},
                         preexec=low_descriptor_limit)
        self.addCleanup(self.club.close)

    def download(self, i):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(10)
        try:
            s.connect(("127.0.0.1", self.club.port))
            s.sendall(b"GET /downloads/client.zip HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 203.0.113.%d\r\n\r\n"
                      % (10 + i % 30))
        except OSError:
            pass  # turned away: opened again on the next pass
        return s

    def test_stalled_downloads_make_room_for_honest_rounds(self):
        port, pid = self.club.port, self.club.server.proc.pid
        before = status_kib(pid, "VmRSS")
        # The server's own descriptors (the database, the listeners, each I/O
        # thread's): the downloads' are to be all gone at the end.
        baseline = descriptors(pid)
        socks = [self.download(i) for i in range(300)]
        stop = threading.Event()

        def reopen():
            # Every download the server ends (or never took) is started
            # again, as a hostile client would.
            while not stop.wait(0.05):
                for i, s in enumerate(socks):
                    if tcp_state(s) != TCP_ESTABLISHED:
                        s.close()
                        socks[i] = self.download(i)

        attacker = threading.Thread(target=reopen)
        attacker.start()
        try:
            self.assertTrue(wait_for(lambda: descriptors(pid) > 192, 10), descriptors(pid))
            held = status_kib(pid, "VmRSS")

            # Once the downloads have stalled a newcomer is let in.
            def served():
                got = replies(raw(port, b"GET /api/client-version HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"))
                return bool(got) and got[0][0] == 200
            self.assertTrue(wait_for(served, 20), "descriptors %d" % descriptors(pid))
            failed = self.club.rounds(10)
            print("300 unread downloads, re-opened: %d of %d honest rounds (%d steps retried); descriptors %d of 256; "
                  "VmRSS %d -> %d KiB" % (ROUNDS - len(failed), ROUNDS, self.club.retries, descriptors(pid), before, held))
            self.assertEqual(failed, [])
            self.assertLess(descriptors(pid), 256)
        finally:
            stop.set()
            attacker.join()
            for s in socks:
                s.close()
        self.assertTrue(wait_for(lambda: descriptors(pid) < baseline + 20, 20), (descriptors(pid), baseline))
        after = status_kib(pid, "VmRSS")
        print("unread downloads: VmRSS %d KiB after they ended" % after)
        self.assertLess((after - before) * 1024, 16 * MIB)
        self.assertLess((held - before) * 1024, 32 * MIB)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class FramingSmuggledPastTheListener(unittest.TestCase):
    """A request whose framing a proxy in front may read otherwise is
    refused and its connection closed, so nothing of its body is read as a
    request; a request pipelined behind each shows whether the connection
    went on. Targets in absolute form are served as their path, and HTTP/1.1
    needs exactly one Host."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server().wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_each_request_then_a_pipelined_one(self):
        port = self.server.port
        login = b'{"username":"nobody","password":"x"}'
        smuggled = b"GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n"
        chunks = b"%x\r\n%s\r\n0\r\n\r\n" % (len(login), login)
        nobody = (401, {"error": "Incorrect username or password."})
        version = (200, None)
        pipelined = b"GET /api/client-version HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"

        def post(lines, body, start=b"POST /api/login HTTP/1.1\r\nHost: x\r\n"):
            return start + b"Content-Type: application/json\r\n" + lines + b"\r\n" + body

        refused = (400, None)
        cases = [
            # (what, request, the replies: status and JSON body, None: any)
            ("chunked", post(b"Transfer-Encoding: chunked\r\n", chunks), [nobody, version]),
            ("Chunked", post(b"Transfer-Encoding: Chunked\r\n", chunks), [nobody, version]),
            ("chunked, identity", post(b"Transfer-Encoding: chunked, identity\r\n", smuggled), [refused]),
            ("identity", post(b"Transfer-Encoding: identity\r\n", smuggled), [refused]),
            ("xchunked", post(b"Transfer-Encoding: xchunked\r\n", smuggled), [refused]),
            ("gzip, chunked", post(b"Transfer-Encoding: gzip, chunked\r\n", chunks), [refused]),
            ("two lines", post(b"Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n", chunks), [refused]),
            ("chunked twice", post(b"Transfer-Encoding: chunked, chunked\r\n", chunks), [refused]),
            ("with a length", post(b"Transfer-Encoding: identity\r\nContent-Length: %d\r\n" % len(login),
                                   login + smuggled), [refused]),
            ("HTTP/1.0 chunked", post(b"Transfer-Encoding: chunked\r\n", chunks,
                                      b"POST /api/login HTTP/1.0\r\nHost: x\r\n"), [refused]),
            ("no Host", b"GET /api/client-version HTTP/1.1\r\n\r\n", [refused]),
            ("two Hosts", b"GET /api/client-version HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", [refused]),
            ("HTTP/1.0 without Host", b"GET /api/client-version HTTP/1.0\r\n\r\n", [version]),
            ("absolute form", post(b"Content-Length: %d\r\n" % len(login), login,
                                   b"POST http://127.0.0.1:%d/api/login HTTP/1.1\r\nHost: x\r\n" % port),
             [nobody, version]),
        ]
        for what, request, want in cases:
            with self.subTest(what):
                got = replies(raw(port, request + pipelined))
                self.assertEqual(len(got), len(want), got)
                for (status, headers, body), (want_status, want_body) in zip(got, want):
                    self.assertEqual(status, want_status, body)
                    if want_body is not None:
                        self.assertEqual(json.loads(body), want_body)
                if want == [refused]:
                    self.assertEqual(got[0][1].get("connection"), "close")


if __name__ == "__main__":
    unittest.main()
