"""The administrator's sign-in while strangers hold the pending challenges,
on the real server binary against the test chain (admin_chain_process_test):
40 client groups through the trusted proxy (30 IPv4 addresses and 10 IPv6
/64s) take 4 challenges each, more than the 128 pending in all, and ask for
16 more each between the administrator's challenge (from this machine) and
its signed login. At the total the oldest challenge of the group holding
the most gives way, so the administrator's challenge is issued and is
still pending when its signature comes back. The time the administrator's
sign-in took is printed, never asserted."""

import http.client
import json
import re
import time
import unittest

from admin_chain_process_test import TEST_ADDRESS, admin_request, sign, start_on_test_chain
from server_process_test import BIN

GROUPS = ["203.0.113.%d" % (10 + i) for i in range(30)] + ["2001:db8:%x::1" % (i + 1) for i in range(10)]
PER_GROUP = 4


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class ChallengesHeldByStrangers(unittest.TestCase):
    def setUp(self):
        chain, tmp, server = start_on_test_chain("cardora-admin-challenges-",
                                                 geoip='trusted_proxies = ["127.0.0.1/32"]\n')
        self.addCleanup(chain.close)
        self.addCleanup(tmp.cleanup)
        self.addCleanup(server.close)
        self.port = server.port
        self.origin = "http://127.0.0.1:%d" % self.port

    def stranger(self, address):
        """One challenge asked for through the proxy for `address`, over
        HTTPS as the proxy says: the status."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            conn.request("POST", "/api/admin/challenge", body="{}",
                         headers={"Content-Type": "application/json", "Origin": "https://127.0.0.1:%d" % self.port,
                                  "X-Forwarded-For": address, "X-Forwarded-Proto": "https"})
            resp = conn.getresponse()
            resp.read()
            return resp.status
        finally:
            conn.close()

    def test_the_administrator_signs_in(self):
        held = [self.stranger(address) for _ in range(PER_GROUP) for address in GROUPS]
        print("%d groups x %d challenges: %s" % (len(GROUPS), PER_GROUP, {s: held.count(s) for s in set(held)}))
        start = time.monotonic()
        resp, data = admin_request(self.port, self.origin, "POST", "/api/admin/challenge", "{}")
        self.assertEqual(resp.status, 200, data)
        cid = re.match(r"orvik_admin_challenge=([A-Z2-7]{26});", resp.getheader("Set-Cookie")).group(1)
        message = json.loads(data)["message"]
        # While the administrator's wallet signs, the strangers ask for 16
        # more each (their sign-in count allows 20 a minute), every one at
        # the total.
        renewed = [self.stranger(address) for _ in range(16) for address in GROUPS]
        signature = sign([message])[0]
        resp, data = admin_request(self.port, self.origin, "POST", "/api/admin/login", {"signature": signature},
                                   cookie="orvik_admin_challenge=" + cid)
        took = time.monotonic() - start
        print("administrator's sign-in %.3f s, while the strangers asked for %d more challenges (%s)"
              % (took, len(renewed), {s: renewed.count(s) for s in set(renewed)}))
        self.assertEqual(resp.status, 200, data)
        session = re.match(r"orvik_admin_session=([A-Z2-7]{26});", resp.getheader("Set-Cookie")).group(1)
        resp, data = admin_request(self.port, self.origin, "GET", "/api/admin/session",
                                   cookie="orvik_admin_session=" + session)
        self.assertEqual((resp.status, json.loads(data)["address"]), (200, TEST_ADDRESS))
        # The strangers' own were issued too: no challenge is refused for
        # the total.
        self.assertEqual(set(held), {200})
        self.assertEqual(set(renewed), {200})

if __name__ == "__main__":
    unittest.main()
