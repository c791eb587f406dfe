"""A first start that fails before it serves, as an operator meets it: a
port of the configuration is held by another program. The start ends with
the bind error and status 1, without claiming to serve (no "open ..." or
"control socket ..." line) and without storing the files' settings (the
sqlite3 CLI reads the database back) or writing a payments file. The
operator corrects the file, -check-config agrees, and the next start reads
the corrected file and serves on its ports.

The port that is taken is held by this test's own socket, bound before the
server starts, so no other process can take it away in between."""

import http.client
import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import time
import tomllib
import unittest

from server_process_test import BIN, free_port

STAMP = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ")
PROVISIONING = '[provisioning]\ngames = ["nlhe"]\nstakes = [1]\n'
GAMES = "tournaments = []\n" + PROVISIONING


def log_lines(stderr):
    return [STAMP.sub("", line) for line in stderr.splitlines() if line.strip()]


def sqlite(db, query):
    run = subprocess.run(["sqlite3", "-cmd", ".timeout 5000", db, query], capture_output=True, text=True,
                         timeout=60)
    if run.returncode != 0:
        raise AssertionError(run.stderr)
    return run.stdout.strip()


def status(port):
    """/status of the control socket, or None while nothing answers."""
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        conn.request("GET", "/status")
        resp = conn.getresponse()
        body = resp.read()
        conn.close()
    except OSError:
        return None
    return json.loads(body) if resp.status == 200 else None


class Club:
    """A configuration in a directory of its own: the split set, or a
    legacy cardora.toml (from which the first start writes payments.toml)."""

    def __init__(self, test, legacy):
        tmp = tempfile.TemporaryDirectory(prefix="cardora-first-")
        test.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        self.legacy = legacy
        self.config = os.path.join(self.dir, "cardora.toml" if legacy else "server.toml")
        self.db = os.path.join(self.dir, "cardora.db")
        if not legacy:
            self.write("games.toml", GAMES)
            self.write("payments.toml", "")

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def set_ports(self, public, control, real_tournaments):
        top = 'addr = "127.0.0.1:%d"\nstarting_balance = 10000\n' % public
        sections = '[admin]\naddr = "127.0.0.1:%d"\n[geoip]\nenabled = false\n' % control
        if self.legacy:
            self.write("cardora.toml", "tournaments = []\n" + top + sections + PROVISIONING +
                       "[real_tournaments]\nenabled = %s\n" % real_tournaments)
        else:
            self.write("server.toml", top + sections)

    def check(self):
        return subprocess.run([BIN, "-check-config", "-config", self.config], capture_output=True, text=True,
                              timeout=60, cwd=self.dir)

    def start(self):
        return subprocess.Popen([BIN, "-config", self.config], cwd=self.dir, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)

    def settings_rows(self):
        return sqlite(self.db, "SELECT count(*) FROM server_configuration")


def finish(proc, timeout=120):
    try:
        _, err = proc.communicate(timeout=timeout)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return err


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class AFailedFirstStartLeavesNothingBehind(unittest.TestCase):
    def serve_once(self, club, control):
        """Starts the club and waits until it serves; the process, or None
        when a port of ours was taken by someone else first (the error is
        then the bind's, and the caller picks other ports)."""
        proc = club.start()
        deadline = time.time() + 120
        while time.time() < deadline:
            if proc.poll() is not None:
                err = finish(proc)
                if err.rstrip().endswith("bind: Address already in use"):
                    return None, err
                self.fail("the corrected start exited %s:\n%s" % (proc.returncode, err))
            got = status(control)
            if got is not None:
                return proc, got
            time.sleep(0.05)
        proc.kill()
        self.fail("the corrected start did not serve:\n%s" % finish(proc))

    def test_the_corrected_files_are_read_at_the_next_start(self):
        cases = [
            ("the control port taken, split set", "control", False),
            ("the public port taken, split set", "public", False),
            ("the control port taken, legacy file", "control", True),
        ]
        for name, taken, legacy in cases:
            with self.subTest(name):
                club = Club(self, legacy)
                with socket.socket() as holder:
                    holder.bind(("127.0.0.1", 0))
                    holder.listen()
                    held = holder.getsockname()[1]
                    other = free_port()
                    public, control = (held, other) if taken == "public" else (other, held)
                    club.set_ports(public, control, "true")
                    failed = club.start()
                    err = finish(failed)
                lines = log_lines(err)
                self.assertEqual(failed.returncode, 1, err)
                self.assertEqual(lines[-1], "listen tcp 127.0.0.1:%d: bind: Address already in use" % held, err)
                # Nothing that reads as serving, and nothing stored.
                self.assertFalse([l for l in lines if l.startswith("open http") or l.startswith("control socket ")],
                                 err)
                self.assertEqual(club.settings_rows(), "0")
                self.assertEqual(sqlite(club.db, "SELECT count(*) FROM server_configuration_active"), "0")
                if legacy:
                    self.assertFalse(os.path.exists(os.path.join(club.dir, "payments.toml")))

                # The operator moves the port; the check and the start agree.
                for _ in range(5):
                    fixed = free_port()
                    while fixed in (public, control):
                        fixed = free_port()
                    if taken == "public":
                        public = fixed
                    else:
                        control = fixed
                    club.set_ports(public, control, "false")
                    checked = club.check()
                    self.assertEqual((checked.returncode, checked.stdout), (0, "Configuration valid.\n"),
                                     checked.stderr)
                    proc, got = self.serve_once(club, control)
                    if proc is not None:
                        break
                self.assertIsNotNone(proc, got)
                try:
                    self.assertEqual(got["addr"], "127.0.0.1:%d" % public)
                    doc = json.loads(sqlite(club.db, "SELECT document FROM server_configuration"))
                    self.assertEqual((doc["addr"], doc["admin"]["addr"]),
                                     ("127.0.0.1:%d" % public, "127.0.0.1:%d" % control))
                    self.assertEqual(sqlite(club.db, "SELECT revision || ' ' || actor || ' ' || source "
                                                     "FROM server_configuration"),
                                     "1 migration %s" % club.config)
                    self.assertEqual(sqlite(club.db, "SELECT revision FROM server_configuration_active"), "1")
                    if legacy:
                        with open(os.path.join(club.dir, "payments.toml"), "rb") as f:
                            self.assertEqual(tomllib.load(f)["real_tournaments"], {"enabled": False})
                    proc.send_signal(signal.SIGTERM)
                    err = finish(proc)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                lines = log_lines(err)
                self.assertEqual(proc.returncode, 0, err)
                self.assertIn("open http://127.0.0.1:%d" % public, lines)
                self.assertIn("control socket 127.0.0.1:%d (tendrel status -config %s)" % (control, club.config),
                              lines)


if __name__ == "__main__":
    unittest.main()
