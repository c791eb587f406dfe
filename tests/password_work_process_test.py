"""Password work a stranger can start, on the real server: hundreds of
sign-ins under names that do not exist, kept in flight from one address
(each a full key derivation), while the operator's /status, a signed-in
member's lobby and an honest player's round (sign in, lobby, sit, the table
socket to its welcome, leave) from other addresses are answered. The
stranger's attempts past a few at once are refused 429 with Retry-After,
and past the count per client whatever the name, too.

Loopback is the trusted proxy, so each forwarded address is a client of its
own. FLOOD_IN_FLIGHT sets the number of the stranger's connections (300)."""

import collections
import json
import os
import socket
import subprocess
import sys
import threading
import time
import unittest

from honest_round_process_test import PASSWORD, Club
from server_process_test import BIN, Client, wait_for

IN_FLIGHT = int(os.environ.get("FLOOD_IN_FLIGHT", "300"))
STRANGER = "203.0.113.66"
# What the server answers a stranger's attempt with, by status.
BUSY = "too many password checks at once from this address; try again in a moment"
COUNTED_OUT = "too many sign-in attempts from this address; wait a few minutes"
INCORRECT = "Incorrect username or password."
# Failed sign-ins one client may have within five minutes, whatever names.
PER_CLIENT = 200


def read_reply(sock, buf):
    """One reply from `sock`, `buf` holding what was read past the last:
    (status, headers with lower-case names, body, what was read past it)."""
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            raise ValueError("closed before a reply")
        buf += chunk
    head, buf = buf.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    headers = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:] if ":" in l)}
    length = int(headers.get("content-length", "0"))
    while len(buf) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ValueError("closed in a reply's body")
        buf += chunk
    return int(lines[0].split()[1]), headers, buf[:length], buf[length:]


class SignInFlood:
    """`connections` keep-alive connections from `address` (through the
    proxy), each sending a sign-in under a new unknown name as soon as its
    last one is answered, until stop(): every connection always has one
    attempt in flight."""

    def __init__(self, port, connections, address):
        self.port, self.address = port, address
        self.halt = threading.Event()
        self.lock = threading.Lock()
        self.first_sent = 0  # connections whose first attempt went out
        self.sent = 0
        self.answers = collections.Counter()  # (status, error text)
        self.malformed = []  # replies in neither the API's error form nor a sign-in's, or a 429 without Retry-After
        self.errors = 0  # connections lost (reopened)
        # Set once every connection's first attempt is out: until then each
        # waits with its first attempt in flight, so that the connections
        # that started first do not keep the later ones from starting (all
        # of them share this process's interpreter lock).
        self.going = threading.Event()
        self.threads = [threading.Thread(target=self._run, args=(i,), daemon=True) for i in range(connections)]

    def start(self):
        for t in self.threads:
            t.start()
        return self

    def stop(self):
        self.halt.set()
        for t in self.threads:
            t.join(timeout=120)

    def snapshot(self):
        with self.lock:
            return {"first_sent": self.first_sent, "sent": self.sent,
                    "running": sum(t.is_alive() for t in self.threads),
                    "answers": [[s, e, n] for (s, e), n in self.answers.items()],
                    "malformed": [[s, r, d.decode("latin-1")] for s, r, d in self.malformed], "errors": self.errors}

    @classmethod
    def serve(cls, port, connections, address):
        """The flood in a process of its own, so that its hundreds of
        threads take no time from the test's own clients: started at once,
        it answers each line on standard input ("stats", "stop"; the end of
        input stops it too) with a JSON snapshot."""
        flood = cls(port, connections, address).start()
        while True:
            line = sys.stdin.readline()
            if not line or line.strip() == "stop":
                break
            print(json.dumps(flood.snapshot()), flush=True)
        flood.stop()
        print(json.dumps(flood.snapshot()), flush=True)

    def _record(self, status, retry, data):
        try:
            body = json.loads(data)
        except ValueError:
            body = None
        # The API's error form, or a sign-in's account.
        ok = isinstance(body, dict) and (isinstance(body.get("error"), str)
                                         or (status == 200 and isinstance(body.get("account"), dict)))
        if status == 429 and not (retry and retry.isdigit() and int(retry) >= 1):
            ok = False
        with self.lock:
            self.answers[(status, body.get("error") if ok else None)] += 1
            if not ok:
                self.malformed.append((status, retry, data[:200]))

    def sign_in(self, i, n):
        """The `n`th sign-in of connection `i`: its body, and the address it
        is forwarded for. Here an unknown name each time, from the one
        address."""
        return {"username": "stranger%d-%d" % (i, n), "password": "not the password"}, self.address

    def _run(self, i):
        # Each attempt goes out in one write, header and body together, as
        # a browser's would.
        sock, n, buf = None, 0, b""
        while not self.halt.is_set():
            try:
                if sock is None:
                    sock, buf = socket.create_connection(("127.0.0.1", self.port), timeout=120), b""
                who, address = self.sign_in(i, n)
                body = json.dumps(who).encode()
                sock.sendall(b"POST /api/login HTTP/1.1\r\nHost: club\r\nContent-Type: application/json\r\n"
                             b"X-Forwarded-For: %s\r\nContent-Length: %d\r\n\r\n%s"
                             % (address.encode(), len(body), body))
                with self.lock:
                    self.sent += 1
                    self.first_sent += n == 0
                    if self.first_sent == len(self.threads):
                        self.going.set()
                n += 1
                while not self.going.wait(0.1) and not self.halt.is_set():
                    pass
                status, headers, data, buf = read_reply(sock, buf)
                self._record(status, headers.get("retry-after"), data)
                if headers.get("connection", "").lower() == "close":
                    sock.close()
                    sock = None
            except (OSError, ValueError):
                with self.lock:
                    self.errors += 1
                if sock is not None:
                    sock.close()
                sock = None
        if sock is not None:
            sock.close()


class Flood:
    """The test's handle on SignInFlood.serve in a child process: `script`
    is the test module whose main runs it for "flood" (this one's runs
    SignInFlood)."""

    def __init__(self, port, connections, address, script=__file__):
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(script), "flood", str(port), str(connections),
                                      address], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.last = None

    def _ask(self, what):
        self.proc.stdin.write(what + "\n")
        self.proc.stdin.flush()
        self.last = json.loads(self.proc.stdout.readline())
        return self.last

    def stats(self):
        return self._ask("stats")

    def stop(self):
        if self.proc.poll() is None:
            self._ask("stop")
            self.proc.stdin.close()
            self.proc.wait(timeout=180)
            self.proc.stdout.close()
        return self.last

    def count(self, status, text=None, snapshot=None):
        answers = (snapshot or self.last)["answers"]
        return sum(n for s, e, n in answers if s == status and (text is None or e == text))


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class SignInsUnderUnknownNamesFromOneAddress(unittest.TestCase):
    def setUp(self):
        self.club = Club()
        self.addCleanup(self.club.close)
        self.port = self.club.port
        # A member signed in before the stranger comes.
        self.member = Client(self.port)
        self.via = {"X-Forwarded-For": "198.51.100.201"}
        status, body, _ = self.member.json("POST", "/api/login", {"username": "alice", "password": PASSWORD},
                                           headers=self.via)
        self.assertEqual(status, 200, body)

    def timed(self, call):
        start = time.monotonic()
        out = call()
        return out, time.monotonic() - start

    def test_others_are_served_while_the_stranger_is_refused(self):
        flood = Flood(self.port, IN_FLIGHT, STRANGER)
        try:
            self.assertTrue(wait_for(lambda: flood.stats()["first_sent"] == IN_FLIGHT, 120),
                            "the flood never got going")
            sent_before = flood.last["sent"]
            control, control_s = self.timed(lambda: Client(self.club.server.control).json("GET", "/status")[0])
            lobby, lobby_s = self.timed(lambda: self.member.json("GET", "/api/lobby", headers=self.via)[:2])
            failed, round_s = self.timed(lambda: self.club.round("198.51.100.10"))
            # Answered while the attack was in flight: every connection of
            # the flood was still sending, and its attempts kept coming.
            during = flood.stats()
            print("%d sign-ins in flight from one address: control /status %.3f s, lobby %.3f s, honest round "
                  "%.3f s (%d steps retried); %d attempts during them"
                  % (IN_FLIGHT, control_s, lobby_s, round_s, self.club.retries, during["sent"] - sent_before))
            self.assertEqual(control, 200)
            self.assertEqual(lobby[0], 200, lobby)
            self.assertIsNone(failed)
            self.assertEqual(during["running"], IN_FLIGHT)
            self.assertGreater(during["sent"], sent_before)
            # The stranger's attempts past a few at once were refused at
            # once, 429 with Retry-After, in the API's error form.
            self.assertGreater(flood.count(429, BUSY), 0, during["answers"])
            # Past its count per client, whatever the names, every attempt
            # is refused before any password work.
            self.assertTrue(wait_for(lambda: flood.count(429, COUNTED_OUT, flood.stats()) > 0, 240),
                            flood.last["answers"])
        finally:
            end = flood.stop()
        print("flood answers: %s; %d connections lost" % (end["answers"], end["errors"]))
        self.assertEqual(end["malformed"], [])
        # Every attempt was checked and failed, or refused 429 (above: with
        # Retry-After); nothing else.
        self.assertEqual({s for s, _, _ in end["answers"]}, {401, 429}, end["answers"])
        self.assertEqual(flood.count(401), flood.count(401, INCORRECT))
        self.assertLessEqual(flood.count(401), PER_CLIENT)
        # The flood stopped at its first refusal for the count, which the
        # attempts still in flight then may have counted toward only while
        # they were checked (one refused as busy gives its place back).
        # Alone, one at a time, the address fills what is left of its count:
        # each attempt now is checked and fails, until the count refuses.
        stranger = Client(self.port)
        for n in range(PER_CLIENT + 1):
            status, body, _ = stranger.json("POST", "/api/login", {"username": "nobody-%d" % n, "password": "x"},
                                            headers={"X-Forwarded-For": STRANGER})
            if status == 429:
                self.assertEqual(body, {"error": COUNTED_OUT})
                break
            self.assertEqual((status, body), (401, {"error": INCORRECT}))
        else:
            self.fail("the address's count never refused a sign-in")
        self.assertLessEqual(flood.count(401) + n, PER_CLIENT)
        status, body, resp = Client(self.port).json("POST", "/api/login", {"username": "alice", "password": PASSWORD},
                                                    headers={"X-Forwarded-For": STRANGER})
        self.assertEqual((status, body), (429, {"error": COUNTED_OUT}))
        self.assertGreaterEqual(int(resp.getheader("Retry-After")), 1)
        # Everyone else still signs in.
        status, body, _ = Client(self.port).json("POST", "/api/login", {"username": "alice", "password": PASSWORD},
                                                 headers={"X-Forwarded-For": "198.51.100.11"})
        self.assertEqual(status, 200, body)


if __name__ == "__main__":
    if sys.argv[1:2] == ["flood"]:
        SignInFlood.serve(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
    else:
        unittest.main()
