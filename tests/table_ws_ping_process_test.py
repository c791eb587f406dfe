"""Table WebSockets whose client goes silent, on the real server binary: the
server pings a socket it hears nothing on and closes one that answers
nothing, while a socket that answers its pings stays. The deadlines are
shortened through CARDORA_NET_DEADLINES (ping after 200 ms of silence,
closed after 1 s)."""

import os
import socket
import struct
import time
import unittest

from server_process_test import BIN, wait_for
from table_ws_process_test import WebSocket, first_table, start

PING = 0.2
SILENCE = 1.0
DEADLINES = {"CARDORA_NET_DEADLINES": "ping=%dms,pong=%dms" % (PING * 1000, SILENCE * 1000)}


class Frames:
    """The raw frames of one client connection, read with a deadline."""

    def __init__(self, ws):
        self.ws = ws
        self.buf = b""
        ws.sock.settimeout(0.05)

    def _fill(self, n, deadline):
        while len(self.buf) < n:
            if time.monotonic() > deadline:
                return False
            try:
                chunk = self.ws.sock.recv(65536)
            except socket.timeout:
                continue
            except ConnectionResetError:
                raise EOFError("connection reset")
            if not chunk:
                raise EOFError("connection closed")
            self.buf += chunk
        return True

    def next(self, deadline):
        """(opcode, payload) of the next frame, or None at the deadline;
        EOFError once the server has closed the connection."""
        if not self._fill(2, deadline):
            return None
        b1 = self.buf[1] & 0x7F
        head = 2 + {126: 2, 127: 8}.get(b1, 0)
        if not self._fill(head, deadline):
            return None
        length = b1
        if b1 == 126:
            length = struct.unpack("!H", self.buf[2:4])[0]
        elif b1 == 127:
            length = struct.unpack("!Q", self.buf[2:10])[0]
        if not self._fill(head + length, deadline):
            return None
        opcode = self.buf[0] & 0x0F
        payload = self.buf[head:head + length]
        self.buf = self.buf[head + length:]
        return opcode, payload

    def pong(self, payload):
        self.ws.send(payload, opcode=0xA)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class SilentTableSockets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server, cls.client = start(env=DEADLINES)
        cls.addClassCleanup(cls.server.close)
        cls.table = first_table(cls.server)

    def open(self):
        ws = WebSocket(self.server.port, "/ws?table=" + self.table, self.client.cookie)
        self.assertEqual(ws.status, 101)
        self.addCleanup(ws.shut)
        return Frames(ws)

    def test_the_start_up_log_names_the_deadlines(self):
        line = "websocket ping %d ms, pong %d ms" % (PING * 1000, SILENCE * 1000)
        wait_for(lambda: line in self.server.log(), 10)  # the log is read by another thread
        self.assertIn(line, self.server.log())

    def test_a_socket_that_answers_nothing_is_closed(self):
        frames = self.open()
        opened = time.monotonic()
        pings, closed = [], None
        deadline = opened + 10
        while time.monotonic() < deadline:
            try:
                frame = frames.next(deadline)
            except EOFError:
                closed = time.monotonic() - opened
                break
            if frame and frame[0] == 0x9:
                pings.append(time.monotonic() - opened)
        print("silent socket: pinged at %s s, closed after %s s" % (["%.2f" % p for p in pings], closed))
        self.assertTrue(pings, "no ping within 10 s")
        self.assertGreaterEqual(pings[0], PING * 0.9)
        self.assertIsNotNone(closed, "still open after 10 s of silence")
        self.assertGreaterEqual(closed, SILENCE * 0.9)

    def test_a_socket_that_answers_its_pings_stays(self):
        frames = self.open()
        opened = time.monotonic()
        pings = 0
        # Five times the silence deadline, answering every ping.
        deadline = opened + 5 * SILENCE
        while time.monotonic() < deadline:
            frame = frames.next(deadline)
            if frame and frame[0] == 0x9:
                pings += 1
                frames.pong(frame[1])
        self.assertGreaterEqual(pings, 3)
        # Still served: a chat line from here comes back in a view.
        text = "still here %s" % os.urandom(4).hex()
        frames.ws.send('{"type":"chat","text":"%s"}' % text)
        deadline = time.monotonic() + 10
        seen = False
        while not seen and time.monotonic() < deadline:
            frame = frames.next(deadline)
            if frame is None:
                break
            if frame[0] == 0x9:
                frames.pong(frame[1])
            seen = frame[0] == 0x1 and text.encode() in frame[1]
        self.assertTrue(seen, "no view with the chat line")
        frames.ws.close()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            frame = frames.next(deadline)
            if frame and frame[0] == 0x8:
                self.assertEqual(struct.unpack("!H", frame[1][:2])[0], 1000)
                return
        self.fail("no closing frame")


if __name__ == "__main__":
    unittest.main()
