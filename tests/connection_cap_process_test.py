"""The connection cap on the real server when every client group holds one
connection, as a crowd of addresses each trickling a header does: at the
cap a newcomer's connection makes room, and what gives way is a connection
whose header has not come (or came without a live session), never a request
whose header came with a live session while such a one is left, however
long that request has been waiting. Each client is a loopback address of
its own (loopback's 127.0.0.1 is the trusted proxy, the others come
straight), so each is a client group; the cap is set small
(CONNECTION_CAP, CARDORA_NET_LIMITS' connections) so that a few dozen
connections reach it."""

import json
import os
import select
import socket
import time
import unittest

from fair_share_process_test import sign_up
from honest_round_process_test import Club
from server_process_test import BIN, wait_for

CAP = int(os.environ.get("CONNECTION_CAP", "40"))


def connect(source, port, data):
    """A connection from the loopback address `source` that has sent `data`."""
    s = socket.socket()
    s.settimeout(30)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    s.sendall(data)
    return s


def reply(sock):
    """The status of the reply on `sock`, read to its header's end; None when
    the server closed the connection without one."""
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
    except (ConnectionResetError, socket.timeout):
        pass
    return int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/1.1 ") else None


def closed(sock):
    """True once the server has closed `sock` (without a reply)."""
    sock.setblocking(False)
    try:
        return sock.recv(1) == b""
    except BlockingIOError:
        return False
    except ConnectionResetError:
        return True
    finally:
        sock.setblocking(True)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class OneConnectionGroupsAtTheCap(unittest.TestCase):

    def test_a_request_with_a_live_session_is_not_the_one_shed(self):
        # One unfinished request per client: a second one's 429 tells that
        # the server has read the first's header.
        club = Club(env={"CARDORA_NET_LIMITS": "connections=%d,per-client=1" % CAP})
        self.addCleanup(club.close)
        port = club.port
        cookie = sign_up(port, "member", "198.51.100.70")
        opened = []
        self.addCleanup(lambda: [s.close() for s in opened])
        # A member's sit whose body is still on its way: its header came
        # with a live session, and it is the oldest connection of all.
        body = json.dumps({"table": club.table, "buyIn": 0}).encode()
        sit = (b"POST /api/sit HTTP/1.1\r\nHost: club\r\nContent-Type: application/json\r\n"
               b"Cookie: cardora_session=%s\r\nContent-Length: %d\r\n\r\n" % (cookie.encode(), len(body)))
        member = None
        for attempt in range(5):
            source = "127.0.5.%d" % (1 + attempt)
            candidate = connect(source, port, sit + body[:5])
            opened.append(candidate)
            # Once the server has read its header, another unfinished
            # request of its address is refused from the header. Should the
            # other's header be read first, the sit is the one refused:
            # then again from another address.
            second = connect(source, port, sit)
            opened.append(second)
            ready, _, _ = select.select([candidate, second], [], [], 60)
            self.assertTrue(ready, "neither unfinished request was refused")
            if second in ready:
                self.assertEqual(reply(second), 429)
                # Closed by the server after its answer (and so no longer
                # counted with the sit's address).
                second.settimeout(60)
                while second.recv(4096):
                    pass
                second.close()
                member = candidate
                break
            candidate.close()
            second.close()
        self.assertIsNotNone(member, "the sit's header was never read first")
        # The rest of the cap: one connection each from other addresses,
        # their headers still coming.
        crowd = [connect("127.0.6.%d" % (1 + i), port, b"GET / HTTP/1.1\r\nHost: club\r\n") for i in range(CAP - 1)]
        opened.extend(crowd)
        # A newcomer: one connection must give way to it.
        start = time.monotonic()
        newcomer = connect("127.0.7.1", port, b"GET /api/signup-policy HTTP/1.1\r\nHost: club\r\nConnection: close\r\n\r\n")
        opened.append(newcomer)
        status = reply(newcomer)
        answered = time.monotonic() - start
        self.assertEqual(status, 200)
        # What gave way is closed by the threads that run those
        # connections, each in its own time: the crowd's oldest (one, or a
        # few more when connections the test's own set-up left open count
        # toward the cap).
        def shed():
            return [i for i, s in enumerate(crowd) if closed(s)]
        settled = wait_for(lambda: shed() and shed() == list(range(len(shed()))), 30)
        print("at a cap of %d, one connection per address: the newcomer answered in %.3f s; shed: %s of the crowd "
              "waiting for its header, the member's request with a live session %s"
              % (CAP, answered, shed(), "shed" if closed(member) else "not shed"))
        self.assertTrue(settled, "shed %s" % shed())
        # The member's request was not what gave way: its body comes whole,
        # and it is answered.
        self.assertFalse(closed(member), "the request whose header came with a live session was shed")
        try:
            member.sendall(body[5:])
        except OSError as e:
            self.fail("the request whose header came with a live session was shed: %s" % e)
        self.assertEqual(reply(member), 200, "the request whose header came with a live session was shed")

if __name__ == "__main__":
    unittest.main()
