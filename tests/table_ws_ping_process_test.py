"""Table WebSockets whose client goes silent, on the real server binary: the
server pings a socket it hears nothing on and closes one that answers
nothing, while a socket that answers its pings stays, also when the server
itself stalled past the deadline. The deadlines are shortened through
CARDORA_NET_DEADLINES (ping after 200 ms of silence, closed after 3 s): a
client answers a ping within 2.8 s, several times the longest a test process
was seen to wait for the processor on a loaded machine."""

import os
import signal
import socket
import struct
import time
import unittest

from server_process_test import BIN, wait_for
from table_ws_process_test import WebSocket, first_table, start

PING = 0.2
SILENCE = 3.0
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
        """The frames of a new connection, and the time just before it was
        opened (the server starts counting silence after that)."""
        before = time.monotonic()
        ws = WebSocket(self.server.port, "/ws?table=" + self.table, self.client.cookie)
        self.assertEqual(ws.status, 101)
        self.addCleanup(ws.shut)
        return Frames(ws), before

    @staticmethod
    def answer(frames, until):
        """Reads frames until the monotonic time `until`, answering every
        ping; the number of pings."""
        pings = 0
        while time.monotonic() < until:
            frame = frames.next(until)
            if frame and frame[0] == 0x9:
                pings += 1
                frames.pong(frame[1])
        return pings

    def assertServed(self, frames):
        """A chat line sent now comes back in a view, and a close is answered
        with a normal closing frame."""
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

    def test_the_start_up_log_names_the_deadlines(self):
        line = "websocket ping %d ms, pong %d ms" % (PING * 1000, SILENCE * 1000)
        wait_for(lambda: line in self.server.log(), 10)  # the log is read by another thread
        self.assertIn(line, self.server.log())

    def test_a_socket_that_answers_nothing_is_closed(self):
        frames, opened = self.open()
        pings, closed = [], None
        deadline = opened + SILENCE + 10
        while time.monotonic() < deadline:
            try:
                frame = frames.next(deadline)
            except EOFError:
                closed = time.monotonic() - opened
                break
            if frame and frame[0] == 0x9:
                pings.append(time.monotonic() - opened)
        print("silent socket: pinged at %s s, closed after %s s" % (["%.2f" % p for p in pings], closed))
        self.assertTrue(pings, "no ping before the close")
        self.assertGreaterEqual(pings[0], PING)
        self.assertIsNotNone(closed, "still open 10 s after the deadline")
        self.assertGreaterEqual(closed, SILENCE)

    def test_a_socket_that_answers_its_pings_stays(self):
        frames, opened = self.open()
        # Twice the silence deadline, answering every ping.
        self.assertGreaterEqual(self.answer(frames, opened + 2 * SILENCE), 3)
        self.assertServed(frames)

    def test_a_socket_that_answers_a_late_ping_stays(self):
        # The server stops for longer than the deadline while the client
        # answers what reached it, as a paused or starved process does: once
        # it runs again it reads the answer waiting for it, or pings before
        # it closes anything, and the answer keeps the connection.
        for case in ("stopped with a ping unanswered", "stopped after its ping was answered"):
            with self.subTest(case):
                frames, _ = self.open()
                while True:
                    frame = frames.next(time.monotonic() + 10)
                    self.assertIsNotNone(frame, "no ping")
                    if frame[0] == 0x9:
                        break
                pid = self.server.proc.pid
                if case == "stopped after its ping was answered":
                    frames.pong(frame[1])
                    time.sleep(PING / 2)  # the next ping is due a whole interval after the answer
                os.kill(pid, signal.SIGSTOP)
                try:
                    self.assertTrue(wait_for(lambda: stopped(pid), 10), "the server did not stop")
                    if case == "stopped with a ping unanswered":
                        frames.pong(frame[1])  # waits in the stopped server's socket
                    self.answer(frames, time.monotonic() + 1.5 * SILENCE)
                finally:
                    os.kill(pid, signal.SIGCONT)
                self.answer(frames, time.monotonic() + SILENCE)
                self.assertServed(frames)


def stopped(pid):
    """Whether every thread of the process has stopped."""
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except FileNotFoundError:
            continue
        if state not in ("T", "t"):
            return False
    return True

if __name__ == "__main__":
    unittest.main()
