"""The administrator's sign-in while strangers ask for challenges, on the
real server binary against the test chain (admin_chain_process_test): the
administrator asks for a challenge from this machine, strangers then ask
for STRANGER_CHALLENGES (200) through the trusted proxy, each from an IPv6
/64 of its own (a client group of its own, which no count per client
stops), and only then does the administrator's signature come back. A
challenge holds no place on the server, so however many strangers hold
one, the administrator signs in (200); the same challenge and signature
sent again are refused 401 "challenge expired". Every stranger's challenge
is issued too. The time the administrator's sign-in took is printed, never
asserted.

STRANGER_RATE paces the strangers to that many challenges a second (unset:
each as soon as the last is answered), so that STRANGER_CHALLENGES=1500
STRANGER_RATE=50 runs thirty seconds of fifty a second by hand. With
CARDORA_COMPARE_BIN naming another build (the one before a change), the
same run is made on it too, after this one, and its figures are printed
beside these (nothing is asserted of it)."""

import http.client
import json
import os
import re
import time
import unittest

import server_process_test
from admin_chain_process_test import TEST_ADDRESS, admin_request, sign, start_on_test_chain
from server_process_test import BIN

STRANGERS = int(os.environ.get("STRANGER_CHALLENGES", "200"))
RATE = float(os.environ.get("STRANGER_RATE", "0"))
COMPARE_BIN = os.environ.get("CARDORA_COMPARE_BIN", "")


def stranger(port, k):
    """One challenge asked for through the proxy for the `k`th stranger's
    /64, over HTTPS as the proxy says: the status."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        conn.request("POST", "/api/admin/challenge", body="{}",
                     headers={"Content-Type": "application/json", "Origin": "https://127.0.0.1:%d" % port,
                              "X-Forwarded-For": "2001:db8:%x:%x::1" % (k // 65536 + 1, k % 65536),
                              "X-Forwarded-Proto": "https"})
        resp = conn.getresponse()
        resp.read()
        return resp.status
    finally:
        conn.close()


def measure(binary):
    """On `binary`: the strangers' statuses, the administrator's login (status,
    body, Set-Cookie), the seconds from its challenge to its answer, the
    same login sent again (status, body), and the session's check (status,
    body)."""
    was = server_process_test.BIN
    server_process_test.BIN = binary
    chain, tmp, server = start_on_test_chain("cardora-admin-challenges-",
                                             geoip='trusted_proxies = ["127.0.0.1/32"]\n')
    try:
        port, origin = server.port, "http://127.0.0.1:%d" % server.port
        start = time.monotonic()
        resp, data = admin_request(port, origin, "POST", "/api/admin/challenge", "{}")
        assert resp.status == 200, data
        # The cookie as it is set (a compared build's may have another form).
        cookie = resp.getheader("Set-Cookie").split(";")[0]
        message = json.loads(data)["message"]
        # While the administrator's wallet signs, the strangers ask.
        held = []
        for k in range(STRANGERS):
            held.append(stranger(port, k))
            if RATE:
                time.sleep(max(0.0, start + (k + 1) / RATE - time.monotonic()))
        signature = sign([message])[0]
        resp, data = admin_request(port, origin, "POST", "/api/admin/login", {"signature": signature}, cookie=cookie)
        took = time.monotonic() - start
        login = (resp.status, json.loads(data), resp.getheader("Set-Cookie") or "")
        resp, data = admin_request(port, origin, "POST", "/api/admin/login", {"signature": signature}, cookie=cookie)
        again = (resp.status, json.loads(data))
        session = re.match(r"orvik_admin_session=([A-Z2-7]{26});", login[2])
        checked = None
        if session:
            resp, data = admin_request(port, origin, "GET", "/api/admin/session",
                                       cookie="orvik_admin_session=" + session.group(1))
            checked = (resp.status, json.loads(data))
        return held, login, took, again, checked
    finally:
        server.close()
        chain.close()
        tmp.cleanup()
        server_process_test.BIN = was


def report(what, held, login, took):
    print("%s: the administrator's sign-in %.3f s after its challenge, %d strangers' challenges between (%s): "
          "%d %s" % (what, took, len(held), {s: held.count(s) for s in set(held)}, login[0], login[1]))


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class ChallengesAskedByStrangers(unittest.TestCase):
    def test_the_administrator_signs_in_once(self):
        held, login, took, again, checked = measure(BIN)
        report("this build", held, login, took)
        self.assertEqual(login[0], 200, login[1])
        self.assertEqual((login[1]["ok"], login[1]["address"]), (True, TEST_ADDRESS))
        self.assertEqual((checked[0], checked[1]["address"]), (200, TEST_ADDRESS))
        # Signed and used: sent again, refused.
        self.assertEqual(again, (401, {"error": "challenge expired"}))
        # The strangers' own were issued too: nothing is refused for their
        # number.
        self.assertEqual(held, [200] * STRANGERS)
        if COMPARE_BIN:
            held, login, took, _, _ = measure(COMPARE_BIN)
            report("compared build", held, login, took)


if __name__ == "__main__":
    unittest.main()
