"""A first start that fails before it serves, as an operator meets it: a
port of the configuration is held by another program. The start ends with
the bind error and status 1, without claiming to serve (no "open ..." or
"control socket ..." line) and without storing the files' settings (the
sqlite3 CLI reads the database back) or writing a payments file. The
operator corrects the file, -check-config agrees, and the next start reads
the corrected file and serves on its ports.

The port that is taken is held by this test's own socket, bound before the
server starts, so no other process can take it away in between. The
settings revision is logged only once stored: the failed start never says
it, the corrected one does, naming the file it imported.

A first start that ends at any moment of its import leaves either nothing
or the whole import (the payments file it writes from a legacy file, and
the settings): killed (SIGKILL) while the settings insert cannot finish (a
trigger holds it), with the payments file written under its temporary name;
refused by the store (a trigger aborts the insert); killed after the
insert, before the rename (the state such a kill leaves, made from a
finished import). The next start imports the corrected file, or completes
the stored import."""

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

from server_process_test import BIN, free_port, hold_port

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
                # Nothing was stored, so no revision is said.
                self.assertFalse([l for l in lines if l.startswith("server settings:")], err)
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
                self.assertEqual([l for l in lines if l.startswith("server settings:")],
                                 ["server settings: database revision 1 (import source %s)" % club.config], err)
                self.assertIn("open http://127.0.0.1:%d" % public, lines)
                self.assertIn("control socket 127.0.0.1:%d (tendrel status -config %s)" % (control, club.config),
                              lines)


# Holds the settings insert for good: a trigger that counts a cross join of
# 10^12 rows, begun inside the insert's own transaction.
HOLD = ("CREATE TABLE hold_rows (n INTEGER); "
        "INSERT INTO hold_rows WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 10000) "
        "SELECT n FROM c; "
        "CREATE TRIGGER hold_settings BEFORE INSERT ON server_configuration "
        "BEGIN SELECT count(*) FROM hold_rows a, hold_rows b, hold_rows c; END;")
REFUSE = ("CREATE TRIGGER refuse_settings BEFORE INSERT ON server_configuration "
          "BEGIN SELECT RAISE(ABORT, 'the test refuses settings'); END;")


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class AFirstStartIsWholeOrNothing(unittest.TestCase):
    def payments(self, club):
        return os.path.join(club.dir, "payments.toml")

    def temp(self, club):
        return os.path.join(club.dir, "payments.toml.tmp")

    def prepared(self):
        """A legacy club whose database exists with nothing imported: a first
        start refused at its control port made it."""
        club = Club(self, legacy=True)
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen()
            club.set_ports(free_port(), holder.getsockname()[1], "true")
            failed = club.start()
            err = finish(failed)
        self.assertEqual(failed.returncode, 1, err)
        self.assertEqual(club.settings_rows(), "0")
        self.assertFalse(os.path.exists(self.payments(club)))
        return club

    def serve(self, club, ports=None):
        """Starts the club and stops it once it serves: on fresh ports (the
        file is read again) or, with settings stored, on theirs. Its log and
        ports."""
        for _ in range(5 if ports is None else 1):
            public, control = ports or (free_port(), free_port())
            while control == public:
                control = free_port()
            club.set_ports(public, control, "false")
            proc = club.start()
            deadline = time.time() + 120
            while proc.poll() is None and status(control) is None and time.time() < deadline:
                time.sleep(0.05)
            if proc.poll() is None and status(control) is not None:
                proc.send_signal(signal.SIGTERM)
                err = finish(proc)
                self.assertEqual(proc.returncode, 0, err)
                return err, (public, control)
            err = finish(proc)
            if not err.rstrip().endswith("bind: Address already in use"):
                self.fail("the start did not serve (%s):\n%s" % (proc.returncode, err))
        self.fail("no free ports")

    def assertNothing(self, club, where):
        self.assertEqual(club.settings_rows(), "0", where)
        self.assertFalse(os.path.exists(self.payments(club)), where)

    def assertWholeImport(self, club, enabled):
        self.assertEqual(club.settings_rows(), "1")
        self.assertFalse(os.path.exists(self.temp(club)))
        with open(self.payments(club), "rb") as f:
            self.assertEqual(tomllib.load(f)["real_tournaments"], {"enabled": enabled})

    def test_killed_while_the_settings_insert_runs(self):
        club = self.prepared()
        sqlite(club.db, HOLD)
        club.set_ports(free_port(), free_port(), "true")
        proc = club.start()
        try:
            # The payments file is written before the insert, which never ends.
            deadline = time.time() + 120
            while not os.path.exists(self.temp(club)) and proc.poll() is None and time.time() < deadline:
                time.sleep(0.01)
            self.assertIsNone(proc.poll(), "the start ended before its import")
            self.assertTrue(os.path.exists(self.temp(club)))
        finally:
            proc.kill()
            finish(proc)
        self.assertEqual(proc.returncode, -signal.SIGKILL)
        self.assertNothing(club, "after the kill")
        sqlite(club.db, "DROP TRIGGER hold_settings; DROP TABLE hold_rows")
        # The corrected file is imported, its payments file with it.
        self.serve(club)
        self.assertWholeImport(club, False)

    def test_a_refused_settings_insert_writes_no_payments_file(self):
        club = self.prepared()
        sqlite(club.db, REFUSE)
        club.set_ports(free_port(), free_port(), "true")
        refused = club.start()
        err = finish(refused)
        self.assertEqual(refused.returncode, 1, err)
        self.assertIn("the test refuses settings", log_lines(err)[-1], err)
        self.assertNothing(club, "after the refusal")
        self.assertFalse(os.path.exists(self.temp(club)))
        sqlite(club.db, "DROP TRIGGER refuse_settings")
        self.serve(club)
        self.assertWholeImport(club, False)

    def test_ended_after_the_insert_before_the_rename(self):
        club = Club(self, legacy=True)
        first, ports = self.serve(club)
        self.assertWholeImport(club, False)
        self.assertIn("server settings: database revision 1 (import source %s)" % club.config, log_lines(first))
        # What a kill between the insert and the rename leaves behind.
        os.rename(self.payments(club), self.temp(club))
        self.serve(club, ports)
        self.assertWholeImport(club, False)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class TheImportSourceAsLogged(unittest.TestCase):
    """A club first started on the default -config, as `make run` starts
    it, logs the import source as that flag gave it; restored into another
    directory and started with an absolute -config, it logs the same source
    with the new revision, as docs/operating.md shows."""

    def serve(self, cwd, args, control):
        proc = subprocess.Popen([BIN] + args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        deadline = time.time() + 120
        while status(control) is None:
            if proc.poll() is not None or time.time() > deadline:
                self.fail("the club did not serve:\n%s" % finish(proc))
            time.sleep(0.05)
        proc.send_signal(signal.SIGTERM)
        err = finish(proc)
        self.assertEqual(proc.returncode, 0, err)
        return [line for line in log_lines(err) if line.startswith("server settings:")]

    def test_the_first_starts_config_flag_is_the_source(self):
        public, control = free_port(), free_port()
        # Held between the two starts: no other process is handed them.
        holds = [hold_port(public), hold_port(control)]
        self.addCleanup(lambda: [h.close() for h in holds if h is not None])
        club = Club(self, False)
        club.set_ports(public, control, "false")
        self.assertEqual(self.serve(club.dir, [], control),
                         ["server settings: database revision 1 (import source server.toml)"])
        restored = tempfile.TemporaryDirectory(prefix="cardora-restored-")
        self.addCleanup(restored.cleanup)
        sqlite(club.db, ".backup %s" % os.path.join(restored.name, "cardora.db"))
        with open(os.path.join(club.dir, "payments.toml")) as src, \
                open(os.path.join(restored.name, "payments.toml"), "w") as dst:
            dst.write(src.read())
        line = self.serve(restored.name, ["-config", os.path.join(restored.name, "server.toml")], control)
        self.assertEqual(line, ["server settings: database revision 2 (import source server.toml)"])
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "operating.md")) as f:
            page = " ".join(f.read().split())
        self.assertIn('("%s":' % line[0], page)


if __name__ == "__main__":
    unittest.main()
