"""What the operator meets on the real binary: a stop request the control
socket does not understand changes nothing, and the start-up listing's
"open" line names an address that opens, whatever form `addr` takes. Each
test starts the server on free ports with a temporary database."""

import http.client
import os
import re
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from server_process_test import BIN, NO_TOURNAMENTS, Client, Server, free_port


def ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class StopRequest(unittest.TestCase):
    def test_unknown_key_is_refused_and_the_club_keeps_serving(self):
        s = Server(top=NO_TOURNAMENTS).wait_ready()
        try:
            ctl = Client(s.control)
            # Meant as five minutes' notice, written the way the
            # configuration files write their keys.
            for body, key in [({"grace_seconds": 300}, "grace_seconds"),
                              ({"graceSeconds": 300, "forse": True}, "forse")]:
                status, reply, _ = ctl.json("POST", "/stop", body)
                self.assertEqual((status, reply), (400, {"error": 'unknown key "%s": use graceSeconds or force' % key}))
            # Nothing began: no stop, no schedule, tables and sign-up serving.
            status, report, _ = ctl.json("GET", "/status")
            self.assertEqual(status, 200)
            self.assertFalse(report["stopping"])
            self.assertNotIn("stopAt", report)
            self.assertEqual(report["stopInSeconds"], 0)
            self.assertFalse(report["forceBotDeals"])
            status, lobby, _ = Client(s.port).json("GET", "/api/signup-policy")
            self.assertEqual(status, 200, lobby)
            # (A stop begins, and a schedule is set, before the reply: the
            # status above would show either.)
            self.assertIsNone(s.proc.poll(), s.log())
            self.assertNotIn("stop scheduled", s.log())
            # The right key schedules, and its line says when.
            status, reply, _ = ctl.json("POST", "/stop", {"graceSeconds": 300})
            self.assertEqual(status, 202, reply)
            self.assertTrue(reply["scheduled"])
            deadline = time.time() + 10
            while "stop scheduled for " not in s.log() and time.time() < deadline:
                time.sleep(0.02)
            self.assertIn("stop scheduled for %s, in 300 s" % reply["stopAt"], s.log())
            s.proc.send_signal(signal.SIGTERM)
            self.assertEqual(s.wait_exit(), 0, s.log())
            self.assertIn("scheduled stop for %s cancelled: a stop has begun" % reply["stopAt"], s.log())
        finally:
            s.close()


class Listed:
    """A server whose public listener binds `addr` with a free port put in."""

    def __init__(self, addr_form):
        self.tmp = tempfile.TemporaryDirectory(prefix="cardora-open-")
        self.lines = []
        for _ in range(5):
            port, control = free_port(), free_port()
            while control == port:
                control = free_port()
            self.port = port
            with open(os.path.join(self.tmp.name, "cardora.toml"), "w") as f:
                f.write('addr = "%s"\n%s\n[admin]\naddr = "127.0.0.1:%d"\n\n[geoip]\nenabled = false\n\n'
                        '[provisioning]\ngames = ["nlhe"]\nstakes = [1]\n'
                        % (addr_form % port, NO_TOURNAMENTS, control))
            self.lines = []
            self.proc = subprocess.Popen([BIN, "-config", os.path.join(self.tmp.name, "cardora.toml"),
                                          "--db=" + os.path.join(self.tmp.name, "cardora.db")],
                                         cwd=self.tmp.name, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                         text=True)
            self.reader = threading.Thread(target=self._read, daemon=True)
            self.reader.start()
            url = self.open_url()
            if url is not None or not any("Address already in use" in l for l in self.lines):
                return
            # Another process took a port between the pick and the bind.
            self.reader.join(timeout=5)
            self.proc.stderr.close()
            for name in os.listdir(self.tmp.name):
                os.remove(os.path.join(self.tmp.name, name))

    def _read(self):
        for line in self.proc.stderr:
            self.lines.append(line.rstrip("\n"))

    def open_url(self, timeout=60):
        """The address of the "open" line, once the listener answers there;
        None when the server ended first."""
        deadline = time.time() + timeout
        url = None
        while time.time() < deadline:
            if url is None:
                for line in list(self.lines):
                    m = re.search(r" open (\S+)$", line)
                    if m:
                        url = m.group(1)
            if url is not None and self.answers(url) is not None:
                return url
            if self.proc.poll() is not None:
                self.reader.join(timeout=5)
                return None
            time.sleep(0.02)
        raise AssertionError("no address that opens:\n" + "\n".join(self.lines))

    @staticmethod
    def answers(url):
        """The status a GET of url answers, as a browser would reach it; None
        while nothing answers."""
        parts = urllib.parse.urlsplit(url)
        if parts.scheme != "http" or parts.hostname is None or parts.port is None:
            return None
        try:
            conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=5)
            conn.request("GET", parts.path or "/")
            status = conn.getresponse().status
            conn.close()
            return status
        except (OSError, http.client.HTTPException):
            return None

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(timeout=5)
        self.proc.stderr.close()
        self.tmp.cleanup()


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class OpenLine(unittest.TestCase):
    def test_the_listed_address_opens(self):
        cases = [(":%d", "http://localhost:%d"), ("127.0.0.1:%d", "http://127.0.0.1:%d"),
                 ("0.0.0.0:%d", "http://localhost:%d")]
        if ipv6_loopback():
            cases += [("[::1]:%d", "http://[::1]:%d"), ("[::]:%d", "http://localhost:%d")]
        for addr, want in cases:
            with self.subTest(addr=addr):
                server = Listed(addr)
                try:
                    url = server.open_url()
                    self.assertIsNotNone(url, "\n".join(server.lines))
                    self.assertEqual(url, want % server.port)
                    self.assertEqual(server.answers(url), 200, url)
                finally:
                    server.close()


if __name__ == "__main__":
    unittest.main()
