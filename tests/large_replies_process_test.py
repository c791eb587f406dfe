"""One client's large replies on the real server: a reply over 64 KiB (a
free account's tournament list is about 600 KB) holds one of its client
group's 16 places from the start of its write until all of it has left the
server's socket, so a client that asks for many and reads none holds at most
16 in the server's send queues; the rest wait on their connections, and a
place a reply gives back goes to the next. Meanwhile another client's list,
the group's own small replies, an honest member's round and the control
socket's /status are answered; and while the client then reads its lists
as fast as it asks for them, honest rounds and /status are answered too
(their waits printed, never asserted). Honest clients arrive through
loopback as the trusted proxy, each from an address of its own
(X-Forwarded-For).

The flood's size is LARGE_REPLY_FLOOD unread lists (300 for the full size)
and LARGE_REPLY_LISTS kept in flight (500)."""

import os
import socket
import subprocess
import time
import unittest

from fair_share_process_test import Attack, figures, other_table, sign_up
from honest_round_process_test import PASSWORD, Club
from server_process_test import BIN, Client, wait_for
from table_socket_bounds_process_test import control_status, own_descriptors

PLACES = 16
LISTER = "203.0.113.50"


def send_queues(port):
    """The bytes waiting in the send queues of the server's connections on
    `port` (ss's Send-Q), or None without ss."""
    try:
        out = subprocess.run(["ss", "-tnH", "state", "established", "( sport = :%d )" % port],
                             capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    return sum(int(line.split()[1]) for line in out.splitlines() if len(line.split()) > 1)


class Unread:
    """A request for the tournament list from the lister's address on a
    connection whose reply is never read past its status line."""

    def __init__(self, port, cookie):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.sock.settimeout(10)
        self.sock.connect(("127.0.0.1", port))
        self.sock.sendall(("GET /api/tournaments HTTP/1.1\r\nHost: club\r\nX-Forwarded-For: %s\r\n"
                           "Cookie: cardora_session=%s\r\n\r\n" % (LISTER, cookie)).encode())
        self.sock.setblocking(False)
        self.status = None

    def peek(self):
        """The reply's status once its status line has come (read alone,
        nothing after it); None while nothing has."""
        if self.status is None:
            try:
                line = self.sock.recv(12)
            except BlockingIOError:
                return None
            self.status = int(line.split()[1]) if line.startswith(b"HTTP/1.1 ") else line
        return self.status

    def close(self):
        self.sock.close()


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class LargeRepliesOfOneClient(unittest.TestCase):

    FLOOD = int(os.environ.get("LARGE_REPLY_FLOOD", "24"))
    LISTS = int(os.environ.get("LARGE_REPLY_LISTS", "64"))
    ROUNDS = 4

    def setUp(self):
        if not own_descriptors(4096):
            self.skipTest("this process cannot hold the flood's sockets")
        self.club = Club()
        self.addCleanup(self.club.close)

    def test_a_client_holds_its_places_and_the_others_are_served(self):
        club, port = self.club, self.club.port
        lister = sign_up(port, "lister", LISTER)
        watched = other_table(club)
        quiet_rounds, quiet_status = [], []
        for i in range(2):
            start = time.monotonic()
            self.assertIsNone(club.round("198.51.100.%d" % (10 + i), watch=watched))
            quiet_rounds.append(time.monotonic() - start)
            quiet_status.append(control_status(club.server.control)[1])

        # The flood, never read: 16 replies are under way (their status
        # lines come), the rest wait for a place.
        unread = [Unread(port, lister) for _ in range(self.FLOOD)]
        self.addCleanup(lambda: [u.close() for u in unread])
        self.assertTrue(wait_for(lambda: sum(u.peek() is not None for u in unread) >= PLACES, 60),
                        [u.status for u in unread])
        queued = send_queues(port)
        # The others are served meanwhile: another client's list, the
        # lister's own small replies, an honest round and the operator.
        member = Client(port)
        via = {"X-Forwarded-For": "198.51.100.90"}
        status, body, _ = member.json("POST", "/api/login", {"username": "alice", "password": PASSWORD}, headers=via)
        self.assertEqual(status, 200, body)
        resp, body = member.request("GET", "/api/tournaments", headers=via)
        self.assertEqual((resp.status, len(body) > 64 * 1024), (200, True))
        own = Client(port)
        own.cookie = lister
        self.assertEqual(own.json("GET", "/api/lobby", headers={"X-Forwarded-For": LISTER})[0], 200)
        start = time.monotonic()
        self.assertIsNone(club.round("198.51.100.20", watch=watched))
        flood_round = time.monotonic() - start
        status, flood_status = control_status(club.server.control)
        self.assertEqual(status, 200)
        answered = [u.peek() for u in unread]
        print("%d lists from one client left unread: %d under way %s, %d waiting; %s bytes in the server's send "
              "queues; an honest round %.3f s (quiet %s), control /status %.3f s (quiet %s)"
              % (self.FLOOD, sum(a is not None for a in answered), sorted({a for a in answered if a is not None}),
                 sum(a is None for a in answered), queued, flood_round, figures(quiet_rounds), flood_status,
                 figures(quiet_status)))
        self.assertEqual(sorted(a for a in answered if a is not None), [200] * PLACES)
        # A reply that goes gives its place to one that waited.
        under_way = [u for u in unread if u.status is not None]
        under_way[0].close()
        unread.remove(under_way[0])
        self.assertTrue(wait_for(lambda: sum(u.peek() is not None for u in unread) == PLACES, 60),
                        [u.status for u in unread])
        self.assertEqual(sum(u.peek() is not None for u in unread), PLACES)
        for u in unread:
            u.close()
        unread.clear()

        # The lists kept in flight and read as they come.
        readers = [Attack("lists", port, max(1, self.LISTS // 4), LISTER, lister) for _ in range(4)]
        rounds, statuses, failures = [], [], []
        try:
            self.assertTrue(wait_for(lambda: sum(r.stats()["answered"] for r in readers) > 0, 120),
                            "no list answered: %s" % [r.last for r in readers])
            for i in range(self.ROUNDS):
                start = time.monotonic()
                failed = club.round("198.51.100.%d" % (30 + i), watch=watched)
                rounds.append(time.monotonic() - start)
                if failed:
                    failures.append(failed)
                statuses.append(control_status(club.server.control))
        finally:
            ends = [r.stop() for r in readers]
        print("%d lists kept in flight by one client: honest rounds %s; control /status %s; %d lists answered"
              % (self.LISTS, figures(rounds), figures([s for st, s in statuses if st == 200]),
                 sum(e["answered"] for e in ends)))
        self.assertEqual(failures, [])
        self.assertEqual([st for st, _ in statuses], [200] * self.ROUNDS)


if __name__ == "__main__":
    unittest.main()
