"""docs/api.md's reference of the table WebSocket against the frames the real
server sends.

A hold'em, a stud and a triple-draw table each play a couple of hands over
the table WebSocket (the players of tests/games_process_test.py, answering
only what their views offer), one player at each with Auto Muck off (the
show-or-muck question) and one at hold'em approving each blind (the blind
prompt, and folding whenever it may: the other then wins uncontested); a
member without a seat watches the hold'em table, chats, and sends
frames a watcher may not; at the end a scheduled stop reaches the tables.
Every key path of every frame (`view.seats[].up`, `view.decision.bet.raiseMin`)
must be in the reference, and every path the reference names must have been
sent, unless it is listed below as belonging to a state these hands do not
reach.
"""

import json
import os
import tempfile
import threading
import time
import unittest

from api_reference import documented_paths, key_paths
from games_process_test import Player, play_at_tables, sign_up_members
from server_process_test import BIN, NO_TOURNAMENTS, Client, Server
from table_ws_process_test import WebSocket

BUILD_ID = "docs-check-build"

# Paths the reference names that these hands never send, each with the state
# that sends it.
UNREACHED = {
    "view.cashRetiring": "a cash table being retired after a settings edit",
    "view.realMoney": "real-money cash tables",
    "view.tableNotices": "tournaments",
    "view.tableNotices[].lines": "tournaments",
    "view.tableNotices[].id": "tournaments",
    "view.tableNotices[].kind": "tournaments",
    "view.tableNotices[].name": "tournaments",
    "view.tableNotices[].place": "tournaments",
    "view.tableNotices[].prize": "tournaments",
    "view.tableNotices[].realMoney": "real-money tournaments",
    "view.tableNotices[].startsAtMs": "tournaments",
    "view.tableNotices[].untilMs": "tournaments",
    "view.tournamentWaiting": "tournaments",
    "view.tournamentPaused": "tournaments",
    "view.tournamentBreakUntilMs": "tournaments",
    "view.tournamentMove": "tournaments",
    "view.tournamentMove.tableId": "tournaments",
    "view.tournamentMove.tableName": "tournaments",
    "view.tournamentMove.message": "tournaments",
    "view.tournamentMove.seat": "tournaments",
    "view.tournamentMove.assignment": "tournaments",
    "view.tournamentId": "tournaments",
    "view.tableCloseAtMs": "tournaments",
    "view.messages[].tournamentId": "tournaments",
    "view.boards": "a hand run twice",
    "view.rake": "a table that takes rake (none does)",
    "view.announce": "mixed-game rotations",
    "view.announce.game": "mixed-game rotations",
    "view.announce.title": "mixed-game rotations",
    "view.announce.subtitle": "mixed-game rotations",
    "view.announce.untilMs": "mixed-game rotations",
    "view.outOfChips": "a seat that lost its whole stack",
    "view.outOfChips.min": "a seat that lost its whole stack",
    "view.outOfChips.max": "a seat that lost its whole stack",
    "view.outOfChips.default": "a seat that lost its whole stack",
    "view.outOfChips.open": "a seat that lost its whole stack",
    "view.outOfChips.deadlineMs": "a seat that lost its whole stack",
    "view.removed": "a seat the table released",
    "view.removed.reason": "a seat the table released",
    "view.removed.stack": "a seat the table released",
}

CONFIG = NO_TOURNAMENTS + (
    '[pacing]\ndisable_bots = true\nhand_delay = "20ms"\nnext_hand = "20ms"\nannounce = "20ms"\n'
    'deal_delay = "10ms"\ntick = "5ms"\naction_seconds = 600\ntime_bank_seconds = 600\n'
    'unseat_after_seconds = 36000\n'
    '[[table]]\ngame = "stud"\nseats = 6\nstakes = 1\n'
    '[[table]]\ngame = "lowball_triple"\nseats = 6\nstakes = 1\n')

# (game, members at the table, hands to play)
TABLES = [("nlhe", 2, 2), ("stud", 3, 2), ("lowball_triple", 3, 2)]
MEMBERS = ("alice", "bob", "cara")
DEADLINE = 180


class BuildClient(Client):
    """A client of the served build: its identifier on every request."""

    def request(self, method, path, body=None, content_type="application/json", headers=None):
        h = dict(headers or {})
        h.setdefault("X-Cardora-Client", BUILD_ID)
        return super().request(method, path, body, content_type, headers=h)


class Recorder:
    """The key paths of every frame any connection received."""

    def __init__(self):
        self.lock = threading.Lock()
        self.paths = set()
        self.types = set()

    def frame(self, text):
        frame = json.loads(text)
        found = set()
        key_paths(frame, "", found)
        with self.lock:
            self.paths |= found
            self.types.add(frame["type"])
        return frame


class RecordingPlayer(Player):
    """A games-test player that records every frame it reads and sets its
    table's switches first: `switches` frames sent once connected. A player
    that `yields` folds whenever it may and never bets, so that the other
    wins uncontested and is asked whether to show."""

    def __init__(self, recorder, switches, yields, *args):
        super().__init__(*args)
        self.recorder = recorder
        self.switches = switches
        self.yields = yields

    def bet(self, view, number, legal):
        if not self.yields:
            return super().bet(view, number, legal)
        if legal["canFold"]:
            return {"name": "fold"}
        return {"name": "check"} if legal["canCheck"] else {"name": "call"}

    def read_frame(self, text):
        return self.recorder.frame(text)

    def next_view(self, ws):
        for frame in self.switches:
            ws.send(json.dumps(frame))
        self.switches = []
        return super().next_view(ws)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class TableProtocolReference(unittest.TestCase):
    def setUp(self):
        # A served client build, so that the welcome names it.
        self.static = tempfile.TemporaryDirectory(prefix="cardora-static-")
        self.addCleanup(self.static.cleanup)
        with open(os.path.join(self.static.name, "client-version.json"), "w") as f:
            json.dump({"buildId": BUILD_ID}, f)
        self.server = Server(top='static = "%s"\n' % self.static.name + CONFIG).wait_ready()
        self.addCleanup(self.server.close)

    def test_the_reference_names_every_key_path_the_frames_carry(self):
        documented = documented_paths()
        self.assertEqual(sorted({p for p in documented if documented.count(p) > 1}), [], "paths with two rows")
        documented = set(documented)
        self.assertEqual(sorted(set(UNREACHED) - documented), [], "unreached paths the reference does not name")

        recorder = Recorder()
        members, tables = sign_up_members(self.server, MEMBERS + ("dana",), BuildClient)

        # The watcher: no seat at the hold'em table.
        watcher = WebSocket(self.server.port, "/ws?table=%s" % tables["nlhe"], members[3].cookie, timeout=30)
        self.assertEqual(watcher.status, 101, watcher.body)
        watched = {"views": 0, "errors": [], "chat_errors": [], "shutdown": False}
        quit_watching = threading.Event()

        def watch():
            try:
                while not quit_watching.is_set():
                    text = watcher.read()
                    if text is None:
                        return
                    frame = recorder.frame(text)
                    if frame["type"] == "view":
                        watched["views"] += 1
                        watched["shutdown"] |= "shutdown" in frame["view"]
                    elif frame["type"] == "error":
                        watched["errors"].append(frame["message"])
                    elif frame["type"] == "chat_error":
                        watched["chat_errors"].append(frame["message"])
            except OSError:
                pass

        watch_thread = threading.Thread(target=watch, daemon=True)
        watch_thread.start()
        # One refusal of each kind reaches the watcher: errors come one at a
        # time (a newer one replaces one not yet sent), so each waits for the last.
        for frame, kind, text in (
                ({"type": "act", "action": {"name": "check"}}, "errors", "take a seat before playing"),
                ({"type": "sit"}, "errors", "take a seat before playing"),
                ({"type": "chat", "text": ".botfill"}, "chat_errors", "bots are disabled by the administrator")):
            before = len(watched[kind])
            watcher.send(json.dumps(frame))
            deadline = time.time() + 30
            while len(watched[kind]) == before and time.time() < deadline:
                time.sleep(0.02)
            self.assertEqual(watched[kind][before:], [text], frame)
        watcher.send(json.dumps({"type": "chat", "text": "good luck"}))

        stop_at = time.time() + DEADLINE

        def seated(i, game, hands, shared):
            switches = [{"type": "automuck", "enabled": False}] if i == 0 else []
            yields = game == "nlhe" and i == 1
            if yields:
                switches.append({"type": "autoblinds", "enabled": False})
            return RecordingPlayer(recorder, switches, yields, self.server, MEMBERS[i], i, members[i], tables[game],
                                   game, hands, shared, stop_at)

        play_at_tables(self, self.server, members, tables, TABLES, seated, stop_at)

        # A scheduled stop reaches every table's view.
        status, body, _ = Client(self.server.control).json("POST", "/stop", {"graceSeconds": 3600})
        self.assertEqual(status, 202, body)
        deadline = time.time() + 30
        while not watched["shutdown"] and time.time() < deadline:
            time.sleep(0.02)
        self.assertTrue(watched["shutdown"], "no view carried the scheduled stop")
        quit_watching.set()
        watcher.close()  # the server's closing answer ends the reader
        watch_thread.join(timeout=10)
        watcher.shut()

        self.assertEqual(recorder.types, {"welcome", "view", "error", "chat_error"})
        sent = recorder.paths
        drift = {"sent, not in docs/api.md": sorted(sent - documented),
                 "in docs/api.md, never sent (or list the state that sends it in UNREACHED)":
                     sorted(documented - sent - set(UNREACHED))}
        self.assertEqual({k: v for k, v in drift.items() if v}, {})


if __name__ == "__main__":
    unittest.main()
