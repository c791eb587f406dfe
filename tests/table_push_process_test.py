"""A seated player's views while one client keeps hundreds of tournament
lists in flight: the player chats once a second and waits for the view that
shows it, before the flood, then with 200 and 500 lists in flight from one
free account at one address (loopback is the trusted proxy). Every view must
arrive; how long each took is measured and printed, never asserted, with the
lists answered a second and the server's CPU time per list.

With CARDORA_COMPARE_BIN naming another build (the one before a change),
the same measurement runs on it too, after this one, for the comparison in
one run."""

import json
import os
import selectors
import socket
import statistics
import threading
import time
import unittest

import server_process_test
from server_process_test import BIN, SANITIZED, Client, Server, signup_body
from table_ws_process_test import WebSocket, first_table

COMPARE_BIN = os.environ.get("CARDORA_COMPARE_BIN", "")
PROXY = 'trusted_proxies = ["127.0.0.1/32"]\n'
NO_BOTS = "[pacing]\ndisable_bots = true\nunseat_after_seconds = 3600"
FLOOD_ADDRESS = "203.0.113.7"
CHATS = 8
# A chat's view that has not come in this long is lost.
VIEW_WAIT = 60


def cpu_seconds(pid):
    """The process's user and system CPU seconds so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class ListFlood:
    """`n` connections from one client, each with one GET /api/tournaments
    in flight at all times: a reply read whole is followed by the next
    request at once; a connection the server closes is opened again."""

    def __init__(self, port, cookie, n):
        self.port, self.n = port, n
        self.request = ("GET /api/tournaments HTTP/1.1\r\nHost: x\r\nCookie: cardora_session=%s\r\n"
                        "X-Forwarded-For: %s\r\n\r\n" % (cookie, FLOOD_ADDRESS)).encode()
        self.statuses = {}
        self.closed = 0
        self.answered = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=30)

    def _open(self, sel):
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", self.port))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            return False
        sel.register(s, selectors.EVENT_WRITE, {"sent": 0, "head": b"", "left": None})
        return True

    def _run(self):
        sel = selectors.DefaultSelector()
        buf = bytearray(1 << 20)
        view = memoryview(buf)
        for _ in range(self.n):
            self._open(sel)
        while not self._stop.is_set():
            for key, events in sel.select(timeout=0.2):
                s, st = key.fileobj, key.data
                try:
                    if events & selectors.EVENT_WRITE:
                        st["sent"] += s.send(self.request[st["sent"]:])
                        if st["sent"] == len(self.request):
                            sel.modify(s, selectors.EVENT_READ, st)
                        continue
                    got = s.recv_into(buf)
                    if got == 0:
                        raise ConnectionResetError()
                    data = view[:got]
                    if st["left"] is None:
                        st["head"] += bytes(data)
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
                    self._open(sel)
        for key in list(sel.get_map().values()):
            key.fileobj.close()
        sel.close()


class SeatedPlayer:
    """A member seated at the first table with its seat's socket open."""

    def __init__(self, server):
        self.port = server.port
        policy = Client(self.port).json("GET", "/api/signup-policy")[1]["version"]
        self.client = Client(self.port)
        status, body, _ = self.client.json("POST", "/api/register", signup_body(policy),
                                           headers={"X-Forwarded-For": "198.51.100.20"})
        assert status == 201, body
        table = first_table(server)
        status, body, _ = self.client.json("POST", "/api/sit", {"table": table, "buyIn": 0},
                                           headers={"X-Forwarded-For": "198.51.100.20"})
        assert status == 200, body
        self.ws = WebSocket(self.port, "/ws?table=%s&seat=%d" % (table, body["seat"]), self.client.cookie,
                            timeout=VIEW_WAIT)
        assert self.ws.status == 101, self.ws.body
        assert self.ws.json()["type"] == "welcome"
        self.chats = 0

    def chat_view(self):
        """Seconds from a chat to the first view that shows it; None when
        none came."""
        self.chats += 1
        text = "chat %d" % self.chats
        start = time.monotonic()
        self.ws.send(json.dumps({"type": "chat", "text": text}))
        while time.monotonic() - start < VIEW_WAIT:
            message = self.ws.read()
            if message is None:
                return None
            frame = json.loads(message)
            if frame.get("type") == "view" and text in message:
                return time.monotonic() - start
            if frame.get("type") == "chat_error":
                raise AssertionError("chat refused: %s" % frame)
        return None

    def chat_views(self):
        """CHATS chats a second apart (the chat allowance refills at one a
        second): the seconds each view took."""
        out = []
        for _ in range(CHATS):
            began = time.monotonic()
            out.append(self.chat_view())
            time.sleep(max(0, 1.1 - (time.monotonic() - began)))
        return out


def measure(binary):
    """The figures of one binary: for each phase, the chat views' seconds,
    and under a flood the lists answered a second and the CPU per list."""
    was = server_process_test.BIN
    server_process_test.BIN = binary  # what Server starts, also when it starts again
    server = Server(top=NO_BOTS, geoip=PROXY)
    try:
        server.wait_ready()
        player = SeatedPlayer(server)
        closing = player.ws.shut
        policy = Client(server.port).json("GET", "/api/signup-policy")[1]["version"]
        flooder = Client(server.port)
        status, body, _ = flooder.json("POST", "/api/register",
                                       signup_body(policy, name="mallory", email="mallory@example.com"),
                                       headers={"X-Forwarded-For": FLOOD_ADDRESS})
        assert status == 201, body
        phases = [("no flood", player.chat_views(), None)]
        for n in (200, 500):
            flood = ListFlood(server.port, flooder.cookie, n).start()
            try:
                time.sleep(2)  # every connection has its request in
                answered, cpu, began = flood.answered, cpu_seconds(server.proc.pid), time.monotonic()
                views = player.chat_views()
                elapsed = time.monotonic() - began
                lists = flood.answered - answered
                used = cpu_seconds(server.proc.pid) - cpu
            finally:
                flood.stop()
            phases.append(("%d lists in flight" % n, views,
                           {"per_second": lists / elapsed, "cpu_ms": 1000 * used / lists if lists else None,
                            "statuses": dict(flood.statuses), "closed": flood.closed}))
        closing()
        return phases
    finally:
        server.close()
        server_process_test.BIN = was


def report(name, phases):
    for what, views, lists in phases:
        got = [v for v in views if v is not None]
        line = "%s, %s: chat views median %.3f s, max %.3f s (%d of %d)" % (
            name, what, statistics.median(got) if got else -1, max(got) if got else -1, len(got), len(views))
        if lists:
            line += "; lists %.0f a second, %s ms CPU each, statuses %s, %d closed" % (
                lists["per_second"], "%.2f" % lists["cpu_ms"] if lists["cpu_ms"] is not None else "-",
                lists["statuses"], lists["closed"])
        print(line, flush=True)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
@unittest.skipIf(SANITIZED, "hundreds of 600 KB replies a second are beyond the sanitizers' pace")
class ViewsUnderAListFlood(unittest.TestCase):
    def test_every_chat_is_shown_while_one_client_floods_the_tournament_list(self):
        phases = measure(BIN)
        report("this build", phases)
        for what, views, _ in phases:
            self.assertNotIn(None, views, "a chat's view never came (%s)" % what)
        for what, _, lists in phases[1:]:
            self.assertGreater(sum(lists["statuses"].values()), 0, "no list was answered (%s)" % what)
        if COMPARE_BIN:
            report("compared build", measure(COMPARE_BIN))


if __name__ == "__main__":
    unittest.main()
