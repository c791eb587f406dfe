"""The administrator's sign-in on the real server binary against the test
chain: a local anvil node (chain id 137) with the test USDC at the token's
address and a test treasury whose default admin is the test key, reached
through two endpoints (the node and a forwarding proxy on another loopback
port). Signatures are made by ethers (tools/chain/sign-messages.cjs)."""

import calendar
import http.client
import http.server
import json
import os
import re
import signal
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request

from server_process_test import BIN, Server

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(HERE), "tools", "chain")
CONTRACTS = os.environ.get("CARDORA_TEST_CONTRACTS", "")
TEST_KEY = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318"
TEST_ADDRESS = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23"
USDC = "0x3c499c542cef5e3811e1192ce70d8cc03d5c3359"
SET_DEFAULT_ADMIN = "0x15a41150"  # setDefaultAdmin(address)
DEFAULT_ADMIN = "0x84ef8ffc"  # defaultAdmin()
# The challenge cookie as a reply sets it: its value is the challenge (nonce,
# issue time in Unix nanoseconds, admin) and the server's seal of it.
CHALLENGE_COOKIE = r"orvik_admin_challenge=([A-Z2-7]{26}\.[1-9][0-9]*\.0x[0-9a-f]{40}\.[0-9a-f]{64});"


def word(hex_text):
    return hex_text[2:].rjust(64, "0") if hex_text.startswith("0x") else hex_text.rjust(64, "0")


def unix(rfc3339_text):
    """Seconds since the epoch of an RFC 3339 UTC time, fractions kept."""
    whole, _, rest = rfc3339_text.rstrip("Z").partition(".")
    seconds = calendar.timegm(time.strptime(whole, "%Y-%m-%dT%H:%M:%S"))
    return seconds + (float("0." + rest) if rest else 0.0)


def rfc3339(seconds):
    """An RFC 3339 UTC time of whole seconds."""
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(seconds)))


def sign(messages):
    run = subprocess.run(["node", os.path.join(TOOLS, "sign-messages.cjs")], capture_output=True, text=True,
                         input=json.dumps({"privateKey": TEST_KEY, "messages": messages}), timeout=60, check=True)
    return [s["signature"] for s in json.loads(run.stdout)["signatures"]]


def admin_request(port, origin, method, path, body=None, cookie=None, content_type="application/json"):
    """One request to the server on port: a body that is not text or bytes
    goes as JSON, every body with the page's origin. Returns the response
    and its read body."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    h = {}
    if body is not None:
        h["Content-Type"] = content_type
        h["Origin"] = origin
        if not isinstance(body, (str, bytes)):
            body = json.dumps(body)
    if cookie:
        h["Cookie"] = cookie
    conn.request(method, path, body=body, headers=h)
    resp = conn.getresponse()
    data = resp.read()
    conn.close()
    return resp, data


def admin_sign_in(port, origin):
    """Signs in as the test key's admin (challenge, signature, login) and
    returns the session id."""
    resp, data = admin_request(port, origin, "POST", "/api/admin/challenge", "{}")
    assert resp.status == 200, data
    cid = re.match(CHALLENGE_COOKIE, resp.getheader("Set-Cookie")).group(1)
    signature = sign([json.loads(data)["message"]])[0]
    resp, data = admin_request(port, origin, "POST", "/api/admin/login", {"signature": signature},
                               cookie="orvik_admin_challenge=" + cid)
    assert resp.status == 200, data
    return re.match(r"orvik_admin_session=([A-Z2-7]{26});", resp.getheader("Set-Cookie")).group(1)


def start_anvil(binary, *args):
    """anvil (chain id 137, no blocks mined but on request) on a loopback
    port it picks itself: (process, port). It names the port on its
    "Listening on" line, written once it listens; a port picked for it
    beforehand could be taken by another process first. Its output is read
    to the end, so that it never blocks on a full pipe."""
    proc = subprocess.Popen([binary, "--port", "0", "--host", "127.0.0.1", "--chain-id", "137", "--no-mining"]
                            + list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in proc.stdout:
        m = re.search(r"Listening on 127\.0\.0\.1:(\d+)", line)
        if m:
            threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
            return proc, int(m.group(1))
    proc.wait()
    raise AssertionError("anvil did not start: exit status %s" % proc.returncode)


class TestChain:
    """anvil on a loopback port, its second endpoint a forwarding proxy."""

    def __init__(self):
        binary = os.path.join(TOOLS, "node_modules", "@foundry-rs", "anvil-linux-amd64", "bin", "anvil")
        if not os.access(binary, os.X_OK):
            raise AssertionError("anvil is missing: run scripts/install-chain-tools")
        if not CONTRACTS or not os.path.exists(CONTRACTS):
            raise AssertionError("the compiled test contracts are missing: run scripts/install-chain-tools")
        self.proc, port = start_anvil(binary, "--slots-in-an-epoch", "1")
        self.url = "http://127.0.0.1:%d/" % port
        self.proxy = self._forwarder()
        with open(CONTRACTS) as f:
            contracts = json.load(f)
        self.account = self.rpc("eth_accounts", [])[0]
        self.rpc("anvil_setCode", [USDC, contracts["TestUSDC"]["deployedBytecode"]])
        receipt = self.transact(None, contracts["TestTreasury"]["bytecode"] + word(USDC) + word(hex(137)))
        self.treasury = receipt["contractAddress"].lower()
        self.set_admin(TEST_ADDRESS)
        for _ in range(3):
            self.rpc("evm_mine", [])

    def rpc(self, method, params, url=None):
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params}).encode()
        req = urllib.request.Request(url or self.url, body, {"Content-Type": "application/json"})
        reply = json.load(urllib.request.urlopen(req, timeout=30))
        if "error" in reply:
            raise AssertionError("%s: %s" % (method, reply["error"]))
        return reply["result"]

    def transact(self, to, data):
        tx = {"from": self.account, "data": data}
        if to:
            tx["to"] = to
        tx_hash = self.rpc("eth_sendTransaction", [tx])
        self.rpc("evm_mine", [])
        receipt = self.rpc("eth_getTransactionReceipt", [tx_hash])
        assert receipt["status"] == "0x1", receipt
        return receipt

    def set_admin(self, address):
        self.transact(self.treasury, SET_DEFAULT_ADMIN + word(address))

    def _forwarder(self):
        target = self.url

        class Forward(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                req = urllib.request.Request(target, body, {"Content-Type": "application/json"})
                data = urllib.request.urlopen(req, timeout=30).read()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Forward)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.proxy_url = "http://127.0.0.1:%d/" % server.server_address[1]
        return server

    def close(self):
        self.proxy.shutdown()
        self.proxy.server_close()
        self.proc.kill()
        self.proc.wait()


def start_on_test_chain(prefix, **server_args):
    """A test chain, a temporary directory holding a payments file that names
    its treasury and endpoints, and a ready Server(**server_args) using that
    file: (chain, directory, server)."""
    chain = TestChain()
    tmp = tempfile.TemporaryDirectory(prefix=prefix)
    payments = os.path.join(tmp.name, "payments.toml")
    with open(payments, "w") as f:
        f.write('[payments]\ntreasury_address = "%s"\nrpc_urls = ["%s", "%s"]\ndeposit_start_block = 1\n'
                % (chain.treasury, chain.url, chain.proxy_url))
    server = None
    try:
        server = Server(extra_args=["-payments", payments], **server_args)
        server.wait_ready()
    except Exception:
        if server is not None:
            server.close()
        chain.close()
        tmp.cleanup()
        raise
    return chain, tmp, server


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class AdminSignInOnTestChain(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.chain, cls.tmp, cls.server = start_on_test_chain("cardora-admin-chain-",
                                                             geoip='trusted_proxies = ["127.0.0.1/32"]\n')
        cls.origin = "http://127.0.0.1:%d" % cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.chain.close()
        cls.tmp.cleanup()

    def call(self, method, path, body=None, source="127.0.0.2", https=False, cookie=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=60, source_address=(source, 0))
        h = {}
        if body is not None:
            h["Content-Type"] = "application/json"
            h["Origin"] = ("https://127.0.0.1:%d" % self.server.port) if https else self.origin
        if https:
            h["X-Forwarded-Proto"] = "https"
        if cookie:
            h["Cookie"] = cookie
        conn.request(method, path, body=body, headers=h)
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        return resp, data

    def test_chain_names_the_test_key(self):
        for url in (self.chain.url, self.chain.proxy_url):
            admin = self.chain.rpc("eth_call", [{"to": self.chain.treasury, "data": DEFAULT_ADMIN}, "latest"], url)
            self.assertEqual(admin, "0x" + word(TEST_ADDRESS))

    def test_sign_in(self):
        def challenge(source="127.0.0.2", https=False):
            resp, data = self.call("POST", "/api/admin/challenge", "{}", source=source, https=https)
            self.assertEqual(resp.status, 200, data)
            body = json.loads(data)
            self.assertEqual(body["address"], TEST_ADDRESS)
            cookie = resp.getheader("Set-Cookie")
            cid = re.match(CHALLENGE_COOKIE, cookie).group(1)
            self.assertEqual(cookie, "orvik_admin_challenge=%s; Path=/api/admin; Max-Age=300; HttpOnly%s; "
                                     "SameSite=Strict" % (cid, "; Secure" if https else ""))
            self.assertEqual(body["message"].split("\n")[1], TEST_ADDRESS)
            # The cookie carries the challenge the message names.
            self.assertEqual(body["message"].split("\n")[8], "Nonce: " + cid.split(".")[0])
            self.assertEqual(cid.split(".")[2], TEST_ADDRESS)
            return cid, body["message"]

        def login(cid, signature, source="127.0.0.2", https=False):
            return self.call("POST", "/api/admin/login", json.dumps({"signature": signature}), source=source,
                             https=https, cookie="orvik_admin_challenge=" + cid)

        a, b, c = challenge(), challenge(), challenge(source="127.0.0.1", https=True)
        sa, sb, sc = sign([a[1], b[1], c[1]])
        resp, data = login(a[0], sa[2:] + "00")  # 132 hex digits without "0x": 66 bytes
        self.assertEqual((resp.status, json.loads(data)), (401, {"error": "invalid signature"}))
        sent = time.time()
        resp, data = login(b[0], sb)
        answered = time.time()
        self.assertEqual(resp.status, 200, data)
        body = json.loads(data)
        self.assertEqual((body["ok"], body["address"]), (True, TEST_ADDRESS))
        session, max_age = re.match(r"^orvik_admin_session=([A-Z2-7]{26}); Path=/api/admin; Max-Age=(\d+); "
                                    r"HttpOnly; SameSite=Strict$", resp.getheader("Set-Cookie")).groups()
        # The session ends when the signed text says, eight hours after its
        # challenge; the cookie lives the whole seconds left of that at the
        # answer, whenever between the request and its reply that was.
        expires = body["expiresAt"]
        self.assertIn("\nExpiration Time: %sZ" % expires[:19], b[1])
        self.assertIn("\nIssued At: %s" % rfc3339(unix(expires) - 8 * 3600), b[1])
        self.assertGreaterEqual(int(max_age), int(unix(expires) - answered))
        self.assertLessEqual(int(max_age), int(unix(expires) - sent))
        resp, data = login(b[0], sb)
        self.assertEqual((resp.status, json.loads(data)), (401, {"error": "challenge expired"}))
        resp, data = self.call("GET", "/api/admin/session", cookie="orvik_admin_session=" + session)
        self.assertEqual((resp.status, json.loads(data)["address"]), (200, TEST_ADDRESS))
        # A session opened over HTTPS (a trusted proxy's word) is refused
        # over plain HTTP from a loopback peer.
        resp, data = login(c[0], sc, source="127.0.0.1", https=True)
        self.assertEqual(resp.status, 200, data)
        secure = re.match(r"orvik_admin_session=([A-Z2-7]{26});", resp.getheader("Set-Cookie")).group(1)
        self.assertIn("; Secure", resp.getheader("Set-Cookie"))
        resp, _ = self.call("GET", "/api/admin/session", source="127.0.0.1", https=True,
                            cookie="orvik_admin_session=" + secure)
        self.assertEqual(resp.status, 200)
        resp, data = self.call("GET", "/api/admin/session", cookie="orvik_admin_session=" + secure)
        self.assertEqual((resp.status, json.loads(data)), (401, {"error": "sign in with the administrator wallet"}))

    def request(self, method, path, body=None, host=None, origin=None, headers=None, cookie=None,
                source="127.0.0.1"):
        """One request with the given Host (default: the listener's own) and,
        with a body, the given Origin and JSON."""
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=60, source_address=(source, 0))
        conn.putrequest(method, path, skip_host=True)
        conn.putheader("Host", host or "127.0.0.1:%d" % self.server.port)
        h = dict(headers or {})
        if body is not None:
            h["Content-Type"] = "application/json"
            h["Origin"] = origin
            h["Content-Length"] = str(len(body))
        if cookie:
            h["Cookie"] = cookie
        for name, value in h.items():
            conn.putheader(name, value)
        conn.endheaders(body.encode() if body is not None else None)
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        return resp, data

    def test_sign_in_only_at_the_clubs_own_hosts(self):
        """The challenge a phishing page would fetch from the real server
        under its own Host is refused; the loopback names with the
        listener's port, the default, sign in with the test key."""
        port = self.server.port
        refused = [
            # name, Host, extra headers
            ("a phishing site's name", "evil.example", {}),
            ("a phishing site's name, through the proxy over HTTPS", "evil.example",
             {"X-Forwarded-For": "203.0.113.20", "X-Forwarded-Proto": "https"}),
            ("a loopback name on another port", "127.0.0.1:%d" % (port + 1), {}),
            ("the listener's name without its port", "localhost", {}),
        ]
        for name, host, headers in refused:
            with self.subTest(name):
                # The proxy is the trusted 127.0.0.1; the others come straight.
                scheme, source = ("https", "127.0.0.1") if headers else ("http", "127.0.0.3")
                resp, data = self.request("POST", "/api/admin/challenge", "{}", host=host,
                                          origin="%s://%s" % (scheme, host), headers=headers, source=source)
                self.assertEqual((resp.status, json.loads(data)),
                                 (403, {"error": "this host is not in admin.sign_in_hosts"}))
                self.assertIsNone(resp.getheader("Set-Cookie"))
        for host in ("127.0.0.1:%d" % port, "localhost:%d" % port, "LOCALHOST:%d" % port):
            with self.subTest(host):
                origin = "http://" + host
                resp, data = self.request("POST", "/api/admin/challenge", "{}", host=host, origin=origin,
                                          source="127.0.0.4")
                self.assertEqual(resp.status, 200, data)
                message = json.loads(data)["message"]
                lines = message.split("\n")
                self.assertEqual(lines[0], "%s wants you to sign in with your Ethereum account:" % host.lower())
                self.assertEqual(lines[5], "URI: http://%s/admin/" % host.lower())
                cid = re.match(CHALLENGE_COOKIE, resp.getheader("Set-Cookie")).group(1)
                resp, data = self.request("POST", "/api/admin/login", json.dumps({"signature": sign([message])[0]}),
                                          host=host, origin=origin, cookie="orvik_admin_challenge=" + cid,
                                          source="127.0.0.4")
                self.assertEqual(resp.status, 200, data)
                session = re.match(r"orvik_admin_session=([A-Z2-7]{26});", resp.getheader("Set-Cookie")).group(1)
                resp, data = self.request("GET", "/api/admin/session", host=host,
                                          cookie="orvik_admin_session=" + session, source="127.0.0.4")
                self.assertEqual((resp.status, json.loads(data)["address"]), (200, TEST_ADDRESS))

    def test_plain_http_through_the_proxy_is_refused(self):
        """Behind a proxy on this machine (trusted_proxies = 127.0.0.1/32)
        every request comes from loopback: plain HTTP is for requests made
        straight from here, and the proxy's word decides for the others."""
        host = "127.0.0.1:%d" % self.server.port
        cases = [
            # name, headers the proxy adds, status, Secure cookie
            ("the proxy says http", {"X-Forwarded-For": "203.0.113.9", "X-Forwarded-Proto": "http"}, 403, False),
            ("the proxy names the client only", {"X-Forwarded-For": "203.0.113.10"}, 403, False),
            ("the proxy says http only", {"X-Forwarded-Proto": "http"}, 403, False),
            ("Forwarded instead", {"Forwarded": "for=203.0.113.11;proto=http"}, 403, False),
            ("the proxy says https", {"X-Forwarded-For": "203.0.113.12", "X-Forwarded-Proto": "https"}, 200, True),
            ("straight from this machine", {}, 200, False),
        ]
        for name, headers, status, secure in cases:
            with self.subTest(name):
                origin = ("https://" if secure else "http://") + host
                resp, data = self.request("POST", "/api/admin/challenge", "{}", origin=origin, headers=headers)
                if status == 403:
                    self.assertEqual((resp.status, json.loads(data)), (403, {"error": "HTTPS required"}))
                    self.assertIsNone(resp.getheader("Set-Cookie"))
                    continue
                self.assertEqual(resp.status, 200, data)
                message = json.loads(data)["message"]
                self.assertIn("\nURI: %s/admin/\n" % origin, message)
                cookie = resp.getheader("Set-Cookie")
                self.assertEqual(cookie.endswith("; HttpOnly; Secure; SameSite=Strict"), secure, cookie)
                cid = re.match(CHALLENGE_COOKIE, cookie).group(1)
                resp, data = self.request("POST", "/api/admin/login", json.dumps({"signature": sign([message])[0]}),
                                          origin=origin, headers=headers, cookie="orvik_admin_challenge=" + cid)
                self.assertEqual(resp.status, 200, data)
                cookie = resp.getheader("Set-Cookie")
                self.assertEqual("; Secure;" in cookie, secure, cookie)
                session = "orvik_admin_session=" + re.match(r"orvik_admin_session=([A-Z2-7]{26});", cookie).group(1)
                resp, _ = self.request("GET", "/api/admin/session", headers=headers, cookie=session)
                self.assertEqual(resp.status, 200)
                # The same session through the proxy over plain HTTP.
                resp, data = self.request("GET", "/api/admin/session", cookie=session,
                                          headers={"X-Forwarded-For": "203.0.113.13", "X-Forwarded-Proto": "http"})
                self.assertEqual((resp.status, json.loads(data)), (403, {"error": "HTTPS required"}))


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class AdminSignInUnderItsPublicName(unittest.TestCase):
    """A club behind a TLS proxy on this machine, its public name set in
    admin.sign_in_hosts: the sign-in works under that name alone, and the
    first refusal of another is logged once."""

    @classmethod
    def setUpClass(cls):
        cls.chain, cls.tmp, cls.server = start_on_test_chain("cardora-admin-hosts-",
                                                             geoip='trusted_proxies = ["127.0.0.1/32"]\n',
                                                             admin='sign_in_hosts = ["Club.Example"]\n')

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.chain.close()
        cls.tmp.cleanup()

    request = AdminSignInOnTestChain.request

    def test_public_name_only(self):
        proxied = {"X-Forwarded-For": "203.0.113.30", "X-Forwarded-Proto": "https"}
        origin = "https://club.example"
        resp, data = self.request("POST", "/api/admin/challenge", "{}", host="club.example", origin=origin,
                                  headers=proxied)
        self.assertEqual(resp.status, 200, data)
        message = json.loads(data)["message"]
        self.assertEqual(message.split("\n")[0], "club.example wants you to sign in with your Ethereum account:")
        self.assertIn("\nURI: https://club.example/admin/\n", message)
        cid = re.match(CHALLENGE_COOKIE, resp.getheader("Set-Cookie")).group(1)
        self.assertIn("; Secure;", resp.getheader("Set-Cookie"))
        resp, data = self.request("POST", "/api/admin/login", json.dumps({"signature": sign([message])[0]}),
                                  host="club.example", origin=origin, headers=proxied,
                                  cookie="orvik_admin_challenge=" + cid)
        self.assertEqual(resp.status, 200, data)
        self.assertIn("; Secure;", resp.getheader("Set-Cookie"))

        # Once the name is set, the loopback names are no longer implied.
        refused = [
            ("a phishing site's name", "evil.example", proxied),
            ("another", "evil.example:8443", proxied),
            ("the listener's loopback name", "127.0.0.1:%d" % self.server.port, {}),
        ]
        for name, host, headers in refused:
            with self.subTest(name):
                scheme = "https" if headers else "http"
                resp, data = self.request("POST", "/api/admin/challenge", "{}", host=host,
                                          origin="%s://%s" % (scheme, host), headers=headers)
                self.assertEqual((resp.status, json.loads(data)),
                                 (403, {"error": "this host is not in admin.sign_in_hosts"}))

        # Three refusals, one line: the first, naming its host and the setting.
        self.server.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.server.wait_exit(), 0)
        said = [line for line in self.server.stderr_lines if "admin sign-in: refused" in line]
        self.assertEqual(len(said), 1, self.server.log())
        self.assertTrue(said[0].endswith('admin sign-in: refused a challenge for host "evil.example": '
                                         'admin.sign_in_hosts is [club.example] (later refusals are not logged)'),
                        said[0])


if __name__ == "__main__":
    unittest.main()
