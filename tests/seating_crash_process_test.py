"""Seating money through crashes of the real server binary: the process is
killed with SIGKILL just after /api/sit or /api/leave answered, and while
several players sit down and stand up at once. The database file is then read
with the sqlite3 command-line shell: every player's balance plus the chips
the seat snapshot holds for it is what it started with, whatever the moment
of the kill. A restart puts the saved seats back as they were saved (or pays
their chips back) and books nothing twice; a second restart books nothing at
all.

No bots, no open table connections and one player to a table: nobody plays
a hand, so the chips of each player stay its own."""

import json
import os
import random
import signal
import subprocess
import threading
import time
import unittest

from server_process_test import BIN, Client, Server, signup_body

START = 10000
# No bots, and a seat whose player has no table window open stays for an
# hour: the default unseats it after ten seconds, which a restart on a loaded
# machine can take before the test reads the lobby.
NO_BOTS = "[pacing]\ndisable_bots = true\nunseat_after_seconds = 3600"


def sql(db, query):
    """The rows of a query, read with the sqlite3 shell as JSON objects. A
    statement that meets the running server's write transaction waits for
    it to end (the shell's own default is to fail at once, "database is
    locked")."""
    run = subprocess.run(["sqlite3", "-cmd", ".timeout 60000", "-json", db, query], capture_output=True, text=True,
                         timeout=120)
    if run.returncode != 0:
        raise AssertionError("sqlite3: " + run.stderr)
    return json.loads(run.stdout) if run.stdout.strip() else []


def holdings(db):
    """name -> {"balance": ledger sum, "seats": [[table, seat, stack]]}."""
    out = {}
    for row in sql(db, "SELECT a.name AS name, COALESCE(SUM(l.amount), 0) AS balance FROM accounts a "
                       "LEFT JOIN ledger l ON l.account_id = a.id GROUP BY a.id"):
        out[row["name"]] = {"balance": row["balance"], "seats": []}
    for row in sql(db, "SELECT a.name AS name, s.table_id AS tbl, s.seat AS seat, s.stack AS stack "
                       "FROM table_seats s JOIN accounts a ON a.id = s.account_id ORDER BY s.table_id, s.seat"):
        out[row["name"]]["seats"].append([row["tbl"], row["seat"], row["stack"]])
    return out


def ledger_rows(db):
    return sql(db, "SELECT account_id, amount, kind, ref FROM ledger ORDER BY id")


def tables_of(server):
    """The tables the server listed at start. Its log is read by another
    thread, which may have reached only part of the listing when the server
    answers: the listing is whole once the line after it (the database's)
    has been read."""
    deadline = time.monotonic() + 30
    while True:
        lines = list(server.stderr_lines)
        end = next((i for i, line in enumerate(lines) if line.endswith(" play chips for a new account")), None)
        if end is not None:
            return [parts[3] for parts in (line.split() for line in lines[:end])
                    if len(parts) > 3 and parts[2] == "table"]
        if time.monotonic() > deadline:
            raise AssertionError("no whole table listing in the log:\n" + server.log())
        time.sleep(0.05)


class Club:
    """One database directory and the server processes started on it in
    turn, on the same ports."""

    def __init__(self, test, top=NO_BOTS, server=Server):
        self.test, self.top, self.make = test, top, server
        self.server = server(top=top).wait_ready()
        self.dir = self.server.dir
        self.db = os.path.join(self.dir, "cardora.db")
        self.tables = tables_of(self.server)
        self.old = []
        self.clients = {}

    def close(self):
        for s in self.old:
            s.proc.stderr.close()
            s.release_ports()
        tmp = self.server.tmp
        self.server.tmp = None
        self.server.close()
        if tmp:
            tmp.cleanup()

    def players(self, names):
        policy = Client(self.server.port).json("GET", "/api/signup-policy")[1]["version"]
        out = {}
        for name in names:
            c = Client(self.server.port)
            status, body, _ = c.json("POST", "/api/register", signup_body(policy, name=name, email=name + "@example.com"))
            self.test.assertEqual(status, 201, body)
            c.name = name
            out[name] = c
        return out

    def kill(self):
        self.server.proc.send_signal(signal.SIGKILL)
        self.test.assertEqual(self.server.wait_exit(), -signal.SIGKILL)

    def restart(self):
        old = self.server
        self.old.append(old)
        self.server = self.make(directory=self.dir, public_port=old.port, control_port=old.control, top=self.top)
        self.server.wait_ready()
        for c in self.clients.values():
            c.port = self.server.port
        return self.server

    def stop(self):
        self.server.proc.send_signal(signal.SIGTERM)
        self.test.assertEqual(self.server.wait_exit(), 0, self.server.log())


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class SeatingCrash(unittest.TestCase):
    def setUp(self):
        self.club = Club(self)
        self.addCleanup(self.club.close)

    def assertReconciles(self, names, where):
        held = holdings(self.club.db)
        for name in names:
            chips = held[name]["balance"] + sum(stack for _, _, stack in held[name]["seats"])
            self.assertEqual(chips, START, "%s %s: %s" % (where, name, held[name]))
        return held

    def assertSeatsServed(self, clients, held):
        """Every saved seat is the player's seat at the running server."""
        for name, c in clients.items():
            status, lobby, _ = c.json("GET", "/api/lobby")
            self.assertEqual(status, 200, lobby)
            seated = sorted([s["table"], s["seat"]] for s in lobby["seatedTables"])
            self.assertEqual(seated, sorted([t, s] for t, s, _ in held[name]["seats"]), name)

    def restarts_book_nothing(self, clients):
        """Restart after the kill; then a clean stop, a second start and stop,
        which change neither the ledger nor the saved seats."""
        names = list(clients)
        self.club.clients = clients
        self.club.restart()
        held = self.assertReconciles(names, "after the restart")
        self.assertSeatsServed(clients, held)
        self.club.stop()
        rows, seats = ledger_rows(self.club.db), holdings(self.club.db)
        self.club.restart()
        self.assertSeatsServed(clients, seats)
        self.club.stop()
        self.assertEqual(ledger_rows(self.club.db), rows)
        self.assertEqual(holdings(self.club.db), seats)
        return seats

    def test_kill_just_after_sit_answered(self):
        clients = self.club.players(["alice"])
        alice = clients["alice"]
        status, body, _ = alice.json("POST", "/api/sit", {"table": self.club.tables[0], "buyIn": 150})
        self.assertEqual(status, 200, body)
        self.club.kill()
        held = self.assertReconciles(["alice"], "after the kill")
        self.assertEqual(held["alice"], {"balance": START - 150, "seats": [[self.club.tables[0], body["seat"], 150]]})
        seats = self.restarts_book_nothing(clients)
        self.assertEqual(seats["alice"]["seats"], [[self.club.tables[0], body["seat"], 150]])
        self.assertIn("restored alice to ", self.club.old[0].log() + self.club.server.log())

    def test_kill_just_after_leave_answered(self):
        clients = self.club.players(["alice"])
        alice = clients["alice"]
        status, body, _ = alice.json("POST", "/api/sit", {"table": self.club.tables[0], "buyIn": 150})
        self.assertEqual(status, 200, body)
        status, body, _ = alice.json("POST", "/api/leave", {"table": self.club.tables[0]})
        self.assertEqual((status, body), (200, {"balance": START}))
        self.club.kill()
        held = self.assertReconciles(["alice"], "after the kill")
        self.assertEqual(held["alice"], {"balance": START, "seats": []})
        seats = self.restarts_book_nothing(clients)
        self.assertEqual(seats["alice"], {"balance": START, "seats": []})

    def test_kill_just_after_get_chips_answered(self):
        clients = self.club.players(["alice"])
        alice = clients["alice"]
        table = self.club.tables[0]
        status, body, _ = alice.json("POST", "/api/sit", {"table": table, "buyIn": 150})
        self.assertEqual(status, 200, body)
        seat = body["seat"]
        status, body, _ = alice.json("POST", "/api/table-topup",
                                     {"table": table, "amount": 100, "requestId": "6f1c2a5e-0b7d-4c1e-9a3f-2d8e4b6c1a90"})
        self.assertEqual(status, 200, body)
        self.assertEqual((body["queued"], body["topUp"]["stack"]), (False, 250), body)
        self.club.kill()
        held = self.assertReconciles(["alice"], "after the kill")
        self.assertEqual(held["alice"], {"balance": START - 250, "seats": [[table, seat, 250]]})
        seats = self.restarts_book_nothing(clients)
        self.assertEqual(seats["alice"]["seats"], [[table, seat, 250]])

    def test_kill_during_a_burst_of_sits_and_leaves(self):
        names = ["p%d" % i for i in range(len(self.club.tables))]
        clients = self.club.players(names)
        rng = random.Random(62)
        for round_ in range(3):
            stop = threading.Event()
            errors = []

            def churn(c, table, seed):
                r = random.Random(seed)
                while not stop.is_set():
                    try:
                        c.json("POST", "/api/sit", {"table": table, "buyIn": r.choice([0, 100, 150, 200])})
                        c.json("POST", "/api/leave", {"table": table})
                    except (OSError, ValueError):
                        return  # the server is gone
                    except Exception as e:  # noqa: BLE001 - reported below
                        errors.append(repr(e))
                        return

            threads = [threading.Thread(target=churn, args=(c, table, rng.random()))
                       for c, table in zip(clients.values(), self.club.tables)]
            for t in threads:
                t.start()
            time.sleep(0.3 + rng.random())
            self.club.kill()
            stop.set()
            for t in threads:
                t.join(timeout=60)
            self.assertEqual(errors, [])
            with self.subTest(round=round_):
                self.assertReconciles(names, "after kill %d" % round_)
            self.restarts_book_nothing(clients)
            self.club.restart()


if __name__ == "__main__":
    unittest.main()
