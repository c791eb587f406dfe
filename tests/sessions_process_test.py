"""Login sessions against the real server binary, over loopback with a
temporary database: a table WebSocket opened with a session that ends (by
sign-out, or by a password change made from another session of the
account) is closed with its reason, and a raise it sends after the end is
not applied, while the seat stays the member's with its chips for the next
sign-in; and at the connection cap, requests whose session cookie names no
live session rank as anonymous, so a flood of them cannot push out honest
players."""

import base64
import http.client
import json
import os
import resource
import select
import socket
import threading
import time
import unittest

from server_process_test import BIN, NO_TOURNAMENTS, SANITIZED, Client, Server, signup_body, wait_for
from table_ws_process_test import WebSocket, first_table

PASSWORD = "correct horse 1"
NEW_PASSWORD = "a brand new horse 2"
REASON = "Your session has ended. Sign in again to keep playing."

# No bots, short pacing, and neither a decision clock nor the unseating of a
# seat without a table window to run out on a loaded machine.
CONFIG = NO_TOURNAMENTS + (
    '[pacing]\ndisable_bots = true\nhand_delay = "20ms"\nnext_hand = "20ms"\nannounce = "20ms"\n'
    'deal_delay = "10ms"\ntick = "5ms"\naction_seconds = 600\ntime_bank_seconds = 600\n'
    'unseat_after_seconds = 36000\n')


def register(server, name):
    policy = Client(server.port).json("GET", "/api/signup-policy")[1]["version"]
    client = Client(server.port)
    status, body, _ = client.json("POST", "/api/register", signup_body(policy, name=name, email=name + "@example.com"))
    assert status == 201, body
    return client


def sign_in(server, name, password):
    client = Client(server.port)
    status, body, _ = client.json("POST", "/api/login", {"username": name, "password": password})
    assert status == 200, body
    return client


class Seat:
    """A table socket for one seat."""

    def __init__(self, server, table, seat, cookie):
        self.seat = seat
        self.ws = WebSocket(server.port, "/ws?table=%s&seat=%d" % (table, seat), cookie, timeout=60)
        if self.ws.status != 101:
            raise AssertionError("seat %d: %d %s" % (seat, self.ws.status, self.ws.body))
        self.welcome = self.ws.json()
        self.answered = set()

    def asked(self, view):
        """The betting decision this seat is asked now, or None."""
        decision = view.get("decision") or {}
        if view["toAct"] != self.seat or "bet" not in decision or view.get("complete"):
            return None
        return decision["bet"]

    def answer(self, view, play):
        """Answers a view once: returns to play when sitting out, and sends
        play(bet decision) when asked."""
        reply = None
        if "return" in view:
            reply = {"type": "return", "option": "post"}
        elif "blindPost" in view:
            reply = {"type": "blind", "option": "post", "token": view["blindPost"]["token"]}
        elif self.asked(view):
            reply = {"type": "act", "action": play(self.asked(view))}
        if reply is None:
            return
        key = (view["handId"], view["street"], view["pot"], json.dumps(reply, sort_keys=True),
               tuple((s["committed"], s["lastAction"], s["sittingOut"]) for s in view["seats"]))
        if key not in self.answered:
            self.answered.add(key)
            self.ws.send(json.dumps(reply))

    def close(self):
        try:
            self.ws.close()
        except OSError:
            pass
        self.ws.shut()


def passive(bet):
    return {"name": "check"} if bet["canCheck"] else {"name": "call"}


def until(seats, done, play=passive, seconds=120):
    """Reads the seats' frames, each seat answering its own views with
    `play`, until done(seat, view) holds for a view: that view."""
    by_socket = {s.ws.sock: s for s in seats}
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ready, _, _ = select.select(list(by_socket), [], [], 1)
        for sock in ready:
            seat = by_socket[sock]
            frame = seat.ws.json(control=True)
            if frame is WebSocket.CONTROL:
                continue  # a ping of a silent socket, answered
            if frame is None:
                raise AssertionError("seat %d closed: %s %s" % (seat.seat, seat.ws.close_code, seat.ws.close_reason))
            if frame["type"] != "view":
                continue
            view = frame["view"]
            if done(seat, view):
                return view
            seat.answer(view, play)
    raise AssertionError("no such view within %d s" % seconds)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class TableSocketOfAnEndedSession(unittest.TestCase):
    def end_by_sign_out(self, server, alice):
        """The socket's own session signs out."""
        holder = alice
        return holder, lambda: holder.request("POST", "/api/logout")[0].status, PASSWORD

    def end_by_password_change(self, server, alice):
        """A thief signed in with the password opens the socket; the owner
        changes the password from her own session, which stays."""
        thief = sign_in(server, "alice", PASSWORD)

        def change():
            resp, _ = alice.request("POST", "/api/change-password", {"currentPassword": PASSWORD,
                                                                      "newPassword": NEW_PASSWORD,
                                                                      "confirmPassword": NEW_PASSWORD})
            return resp.status
        return thief, change, NEW_PASSWORD

    def test_the_socket_closes_and_a_later_raise_is_not_applied(self):
        for name, how in (("sign-out", self.end_by_sign_out), ("password change", self.end_by_password_change)):
            with self.subTest(name):
                server = Server(top=CONFIG)
                try:
                    server.wait_ready()
                    self.check(server, how)
                finally:
                    server.close()

    def check(self, server, how):
        table = first_table(server)
        alice, bob = register(server, "alice"), register(server, "bob")
        seats = {}
        for name, client in (("alice", alice), ("bob", bob)):
            status, body, _ = client.json("POST", "/api/betting-options",
                                          {"runItTwiceDefault": False, "autoPostBlindsDefault": True})
            self.assertEqual(status, 200, body)
            status, body, _ = client.json("POST", "/api/sit", {"table": table, "buyIn": 0})
            self.assertEqual(status, 200, body)
            seats[name] = body["seat"]
        holder, end, password = how(server, alice)
        socket_of_holder = Seat(server, table, seats["alice"], holder.cookie)
        bobs = Seat(server, table, seats["bob"], bob.cookie)
        again = None
        try:
            self.assertEqual(socket_of_holder.welcome["you"], seats["alice"])
            asked = until([socket_of_holder, bobs],
                          lambda seat, view: seat is socket_of_holder and seat.asked(view) is not None)
            hand, mine, bet = asked["handId"], asked["seats"][seats["alice"]], socket_of_holder.asked(asked)
            balance = alice.json("GET", "/api/me")[1]["account"]["balance"]
            ended = Client(server.port)
            ended.cookie = holder.cookie

            self.assertEqual(end(), 204)
            raise_ = {"name": "raise", "to": bet["raiseMax"]} if bet["canRaise"] else {"name": "bet", "to": bet["betMax"]}
            try:
                socket_of_holder.ws.send(json.dumps({"type": "act", "action": raise_}))
            except OSError:
                pass  # closed already: the raise cannot act either
            shown = []  # alice's seat in the views that came before the close
            try:
                while (frame := socket_of_holder.ws.json()) is not None:
                    if frame["type"] == "view":
                        shown.append(frame["view"]["seats"][seats["alice"]]["lastAction"])
            except (EOFError, OSError) as e:
                self.fail("the connection ended without a close frame (%r); the seat's last actions: %s" % (e, shown))
            self.assertEqual((socket_of_holder.ws.close_code, socket_of_holder.ws.close_reason), (4001, REASON))
            # The ended session opens nothing more; the owner's other
            # session (after a password change) stays.
            self.assertEqual(ended.json("GET", "/api/me")[:2], (401, {"error": "not signed in"}))
            refused = WebSocket(server.port, "/ws?table=%s&seat=%d" % (table, seats["alice"]), ended.cookie)
            self.assertEqual((refused.status, json.loads(refused.body)), (401, {"error": "sign in first"}))
            refused.shut()
            if holder is not alice:
                self.assertEqual(alice.json("GET", "/api/me")[0], 200)

            # A new sign-in reopens the seat, still asked in the same hand
            # with the chips it had: the raise did nothing.
            member = sign_in(server, "alice", password)
            again = Seat(server, table, seats["alice"], member.cookie)
            self.assertEqual(again.welcome["you"], seats["alice"])
            view = until([again], lambda seat, view: True)
            self.assertEqual(view["handId"], hand)
            self.assertEqual(view["toAct"], seats["alice"])
            now = view["seats"][seats["alice"]]
            self.assertEqual((now["stack"], now["committed"], now["lastAction"], now["allIn"]),
                             (mine["stack"], mine["committed"], mine["lastAction"], False))
            self.assertEqual(member.json("GET", "/api/me")[1]["account"]["balance"], balance)

            # The new socket acts (checks or folds, then plays the hand out
            # without betting): the stored hand shows that action where
            # alice was asked, and no raise or bet of hers.
            action = passive(bet) if bet["canCheck"] else {"name": "fold"}
            again.ws.send(json.dumps({"type": "act", "action": action}))
            until([again, bobs], lambda seat, view: view["handId"] != hand or bool(view.get("complete")))
            self.assertTrue(wait_for(lambda: member.json("GET", "/api/hands/" + hand)[0] == 200, 30))
            text = member.json("GET", "/api/hands/" + hand)[1]["text"]
            lines = [line for line in text.splitlines() if line.startswith("alice ")]
            self.assertFalse([line for line in lines if line.startswith(("alice raises", "alice bets"))], text)
            blinds = [line for line in lines if line.startswith("alice posts")]
            self.assertEqual(lines[len(blinds)], "alice checks" if bet["canCheck"] else "alice folds", text)
        finally:
            socket_of_holder.close()
            bobs.close()
            if again:
                again.close()


def forged_cookie():
    return base64.urlsafe_b64encode(os.urandom(32)).rstrip(b"=").decode()


class ForgedSessionFlood(threading.Thread):
    """`count` connections, each a POST /api/sit with a made-up session
    cookie whose body stops after 10 bytes; whenever the server closes or
    answers some, as many take their place at once, until stop()."""

    def __init__(self, port, count):
        super().__init__(daemon=True)
        self.port, self.count = port, count
        self.socks = set()
        self.replaced = 0
        self.halt = threading.Event()

    def open_one(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        s.sendall(("POST /api/sit HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                   "Cookie: cardora_session=%s\r\nContent-Length: 1000\r\n\r\n" % forged_cookie()).encode()
                  + b'{"table":"')
        self.socks.add(s)

    def run(self):
        for _ in range(self.count):
            self.open_one()
        while not self.halt.is_set():
            ready, _, _ = select.select(list(self.socks), [], [], 0.05)
            for s in ready:
                self.socks.discard(s)
                s.close()
                self.replaced += 1
            while len(self.socks) < self.count:
                try:
                    self.open_one()
                except OSError:
                    break

    def stop(self):
        self.halt.set()
        self.join()
        for s in self.socks:
            s.close()


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class ForgedSessionsAtTheCap(unittest.TestCase):
    """A server capped at 768 connections (about what a limit of 1,024
    descriptors gives), with no cap per client, held full by 800 unfinished
    bodies with forged session cookies, each replaced as soon as it goes:
    every honest round (sign in, lobby, sit, the table socket to its
    welcome, leave) and every newcomer, each from an address of its own, is
    served."""

    CAP = 768
    FLOOD = 800
    # The flood lasts as long as the rounds do, and costs the most CPU of
    # the whole suite under the sanitizers: their pass plays fewer rounds
    # (the release pass plays them all).
    ROUNDS = 8 if SANITIZED else 25

    def setUp(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < 2048:
            if hard != resource.RLIM_INFINITY and hard < 2048:
                self.skipTest("the flood needs 2,048 descriptors in this process")
            resource.setrlimit(resource.RLIMIT_NOFILE, (2048, hard))
        self.server = Server(top=CONFIG, env={"CARDORA_NET_LIMITS": "connections=%d,per-client=100000" % self.CAP})
        self.addCleanup(self.server.close)
        self.server.wait_ready()
        self.table = first_table(self.server)
        # 19 members (an address may sign up 20 times an hour), and the rounds.
        self.names = ["player%d" % i for i in range(19)]
        for name in self.names:
            register(self.server, name)

    def round(self, name):
        """True when every step of the round was answered as it should be."""
        try:
            client = Client(self.server.port)
            status, _, _ = client.json("POST", "/api/login", {"username": name, "password": PASSWORD})
            if status != 200:
                return False
            if client.json("GET", "/api/lobby")[0] != 200:
                return False
            status, body, _ = client.json("POST", "/api/sit", {"table": self.table, "buyIn": 0})
            if status != 200:
                return False
            ws = WebSocket(self.server.port, "/ws?table=%s&seat=%d" % (self.table, body["seat"]), client.cookie)
            try:
                if ws.status != 101 or ws.json()["type"] != "welcome":
                    return False
            finally:
                ws.shut()
            return client.json("POST", "/api/leave", {"table": self.table})[0] == 200
        except (OSError, EOFError, http.client.HTTPException, ValueError, TypeError, KeyError, IndexError):
            return False

    def newcomer(self, n):
        """None when the newcomer's first request was answered, else what
        it got instead. A newcomer comes from an address of its own (a
        loopback address but the flood's): the flood's connections are all
        one client's, so at the cap its own give way; a connection of the
        flood's address whose header waits unread, however new, is as old
        as any of the flood's within a fraction of a second."""
        start = time.monotonic()
        try:
            with socket.create_connection(("127.0.0.1", self.server.port), timeout=30,
                                          source_address=("127.0.3.%d" % (1 + n), 0)) as s:
                s.sendall(b"GET /api/client-version HTTP/1.1\r\nHost: club\r\nConnection: close\r\n\r\n")
                data = b""
                while b"\r\n" not in data:
                    got = s.recv(4096)
                    if not got:
                        return "closed without a reply after %.3f s" % (time.monotonic() - start)
                    data += got
            status = data.split(b" ", 2)[1]
            return None if status == b"200" else data.decode("latin-1")[:200]
        except OSError as e:
            return "%r after %.3f s" % (e, time.monotonic() - start)

    def test_honest_players_are_served_through_a_forged_session_flood(self):
        flood = ForgedSessionFlood(self.server.port, self.FLOOD)
        flood.start()
        try:
            # Full: the server has begun closing the flood's connections.
            self.assertTrue(wait_for(lambda: flood.replaced > 0, 60), "the flood never reached the cap")
            rounds = [self.round(self.names[i % len(self.names)]) for i in range(self.ROUNDS)]
            newcomers = [self.newcomer(n) for n in range(self.ROUNDS)]
        finally:
            flood.stop()
        turned_away = [n for n in newcomers if n is not None]
        print("forged-session flood: %d of %d honest rounds and %d of %d newcomers served; %d flood connections "
              "replaced" % (sum(rounds), len(rounds), len(newcomers) - len(turned_away), len(newcomers),
                            flood.replaced))
        self.assertEqual(sum(rounds), len(rounds))
        self.assertEqual(turned_away, [])


if __name__ == "__main__":
    unittest.main()
