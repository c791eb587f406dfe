"""What one hostile client can hold of the real server: descriptors at the
process's limit, request bodies that never end, downloads never read and
table WebSockets left open. Each case counts the server's own descriptors
(/proc/<pid>/fd) or CPU time (/proc/<pid>/stat); the server runs with short
client deadlines (CARDORA_NET_DEADLINES) so that the test waits them out in
seconds."""

import json
import os
import resource
import socket
import time
import unittest

from server_process_test import BIN, SANITIZED, Client, Server, descriptors, half_sent_body, signup_body, wait_for
from table_ws_process_test import WebSocket, first_table

# The body deadline leaves a loaded sanitizer run the time to accept all the
# unfinished bodies before the first of them ends.
DEADLINES = {"CARDORA_NET_DEADLINES": "body=5s,write=2s"}


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def ended(sock, timeout):
    """True when the server closed the socket (EOF or reset) within `timeout`."""
    sock.settimeout(timeout)
    try:
        while sock.recv(65536):
            pass
        return True
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False


def reply_of(s):
    """What the server sent on `s` until it closed (or 5 s of silence), as
    status, headers and body, or None; `s` is closed."""
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        pass
    finally:
        s.close()
    if b"\r\n\r\n" not in data:
        return None
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode().split("\r\n")
    headers = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:])}
    return int(lines[0].split()[1]), headers, body


def status_line(sock, timeout):
    """The first line of the reply on `sock`, read with as little of what
    follows as one small read brings, or None."""
    sock.settimeout(timeout)
    data = b""
    try:
        while b"\r\n" not in data and len(data) < 4096:
            chunk = sock.recv(512)
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        return None
    return data.split(b"\r\n", 1)[0] if b"\r\n" in data else None


def announced(port, path, length, cookie=None):
    """A POST announcing `length` body bytes and sending none: the status,
    headers and body of the answer, or None when none came within 5 s."""
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    head = "POST %s HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: %d\r\n" % (path, length)
    if cookie:
        head += "Cookie: cardora_session=%s\r\n" % cookie
    s.sendall((head + "\r\n").encode())
    return reply_of(s)


def fetched(port, path):
    """A GET of `path`: the status, headers and body of the answer."""
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % path).encode())
    return reply_of(s)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
# The sanitizers' runtime needs descriptors of its own (it probes memory
# through a pipe before reporting on it), so at the limit it reports faults
# that are not there.
@unittest.skipIf(SANITIZED, "the sanitizer runtime needs descriptors of its own")
class AtTheDescriptorLimit(unittest.TestCase):
    def setUp(self):
        self.server = Server(env=DEADLINES)
        self.server.wait_ready()
        self.socks = []

    def tearDown(self):
        for s in self.socks:
            s.close()
        self.server.close()

    def test_a_full_process_pauses_sheds_and_recovers(self):
        pid = self.server.proc.pid
        limit = descriptors(pid) + 30
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (limit, limit))
        for _ in range(60):
            self.socks.append(half_sent_body(self.server.port))
        # Full: the accept loop waits on a timer instead of failing again at
        # once (which kept two I/O threads busy).
        time.sleep(0.5)
        before = cpu_seconds(pid)
        time.sleep(2)
        self.assertLess(cpu_seconds(pid) - before, 0.5, "CPU seconds in 2 s at the descriptor limit")
        # The unfinished bodies end with their deadline, and those never
        # accepted are shed: nothing is left holding the server.
        for s in self.socks:
            self.assertTrue(ended(s, 15), "a half-sent body still held")
        status, _, _ = Client(self.server.port).json("GET", "/api/client-version")
        self.assertEqual(status, 200)
        start = time.monotonic()
        conn = socket.create_connection(("127.0.0.1", self.server.port), timeout=1)
        conn.sendall(b"GET /api/client-version HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        self.assertTrue(conn.recv(64).startswith(b"HTTP/1.1 200"))
        conn.close()
        self.assertLess(time.monotonic() - start, 1)
        # The limit it started with is in the log.
        self.assertTrue(any("open files: limit" in l for l in self.server.stderr_lines), self.server.log())

    def test_a_queued_clients_are_answered_without_a_pause_each(self):
        pid = self.server.proc.pid
        limit = descriptors(pid) + 30
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (limit, limit))
        for _ in range(60):
            self.socks.append(half_sent_body(self.server.port))
        queued = []
        for _ in range(40):
            s = socket.create_connection(("127.0.0.1", self.server.port), timeout=5)
            s.sendall(b"GET /api/client-version HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            queued.append(s)
            self.socks.append(s)
        # Each is served, or told to come back (503 with Retry-After), or
        # closed, long before the unfinished bodies ahead of it end (5 s).
        start = time.monotonic()
        for s in queued:
            self.assertTrue(ended(s, max(0.01, 3 - (time.monotonic() - start))),
                            "a queued client still waiting after %.1f s" % (time.monotonic() - start))
        print("descriptor limit: 40 queued clients answered or closed in %.2f s" % (time.monotonic() - start))


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class HostileClients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import tempfile
        cls.downloads = tempfile.mkdtemp(prefix="cardora-netbounds-")
        with open(os.path.join(cls.downloads, "client.zip"), "wb") as f:
            f.truncate(32 << 20)
        with open(os.path.join(cls.downloads, "latest.json"), "w") as f:
            json.dump({"schemaVersion": 1, "productName": "Cardora Club", "filename": "client.zip",
                       "version": "1.2.3", "sha256": "0" * 64, "size": 32 << 20}, f)
        cls.server = Server(top='downloads = "%s"\n' % cls.downloads, env=DEADLINES)
        cls.server.wait_ready()
        policy = Client(cls.server.port).json("GET", "/api/signup-policy")[1]["version"]
        cls.alice = Client(cls.server.port)
        status, body, _ = cls.alice.json("POST", "/api/register", signup_body(policy))
        assert status == 201, body

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        import shutil
        shutil.rmtree(cls.downloads, ignore_errors=True)

    def settled(self, baseline, slack=4):
        return wait_for(lambda: descriptors(self.server.proc.pid) <= baseline + slack, 20)

    def test_b_a_body_is_refused_or_answered_from_the_header(self):
        port = self.server.port
        cases = [
            # (path, announced length, with the session, status, body)
            ("/api/login", 65_537, False, 413, {"error": "request body too large"}),
            ("/api/sit", 1 << 20, True, 413, {"error": "request body too large"}),
            ("/api/sit", 1000, False, 401, {"error": "not signed in"}),
            ("/api/transfer", 1000, False, 401, {"error": "sign in to transfer chips"}),
            ("/api/club-chat", 1000, False, 401, {"error": "Sign in to the main lobby to use club chat."}),
        ]
        for path, length, signed_in, status, body in cases:
            with self.subTest(path=path, length=length):
                got = announced(port, path, length, self.alice.cookie if signed_in else None)
                self.assertIsNotNone(got, "no answer before the body")
                self.assertEqual((got[0], json.loads(got[2])), (status, body))
                self.assertEqual(got[1].get("x-frame-options"), "DENY")
                self.assertEqual(got[1].get("connection"), "close")

    def test_b_unfinished_bodies_end_at_their_deadline(self):
        pid = self.server.proc.pid
        baseline = descriptors(pid)
        socks = [half_sent_body(self.server.port) for _ in range(30)]
        try:
            # All 30 held at once; the baseline may count a descriptor the
            # process had open for a moment (the sanitizer runtime reads
            # /proc files of its own), hence the 2 spare.
            self.assertTrue(wait_for(lambda: descriptors(pid) >= baseline + 28, 10),
                            "descriptors %d, %d before" % (descriptors(pid), baseline))
            self.assertTrue(self.settled(baseline), "descriptors %d, %d before" % (descriptors(pid), baseline))
            for s in socks:
                self.assertTrue(ended(s, 5))
        finally:
            for s in socks:
                s.close()

    def test_e_a_download_never_read_is_dropped(self):
        pid = self.server.proc.pid
        baseline = descriptors(pid)
        socks = []
        try:
            # One client may have 16 downloads being sent.
            for _ in range(16):
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.connect(("127.0.0.1", self.server.port))
                s.sendall(b"GET /downloads/client.zip HTTP/1.1\r\nHost: x\r\n\r\n")
                socks.append(s)
                # Its reply has begun, so the server counts it as being sent.
                self.assertEqual(status_line(s, 10), b"HTTP/1.1 200 OK")
            # Each send holds the socket and the open file until it ends.
            self.assertTrue(wait_for(lambda: descriptors(pid) >= baseline + 32, 10),
                            "descriptors %d, %d before" % (descriptors(pid), baseline))
            more = fetched(self.server.port, "/downloads/client.zip")
            self.assertEqual((more[0], more[2], more[1].get("retry-after")),
                             (429, b"too many downloads at once\n", "1"))
            self.assertTrue(self.settled(baseline), "descriptors %d, %d before" % (descriptors(pid), baseline))
        finally:
            for s in socks:
                s.close()

    def test_g_table_sockets_per_account_are_capped(self):
        table = first_table(self.server)
        target = "/ws?table=" + table
        open_ = []
        try:
            for i in range(24):
                ws = WebSocket(self.server.port, target, cookie=self.alice.cookie)
                self.assertEqual(ws.status, 101, i)
                open_.append(ws)
            refused = WebSocket(self.server.port, target, cookie=self.alice.cookie)
            self.assertEqual((refused.status, json.loads(refused.body)),
                             (429, {"code": "too_many_tables",
                                    "error": "Too many open tables for this account. Close a table to open another."}))
            refused.shut()
            # A closed one gives its place back.
            open_.pop().shut()

            def reopened():
                ws = WebSocket(self.server.port, target, cookie=self.alice.cookie)
                if ws.status == 101:
                    open_.append(ws)
                    return True
                ws.shut()
                return False
            self.assertTrue(wait_for(reopened, 10))
        finally:
            for ws in open_:
                ws.shut()


if __name__ == "__main__":
    unittest.main()
