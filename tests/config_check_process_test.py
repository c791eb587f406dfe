"""-check-config against the real start, on the split file set: the check
must refuse exactly what the first start refuses, with the start's line.

- The payout key: withdrawals enabled with a keystore set up wrong in each
  of four ways (a relative path, a file its group may read, a wrong
  password, the key of another address) and a good one. The endpoints name
  a loopback port nobody listens on: neither the check nor the start's key
  loading needs the chain, and a start refused for its key runs no payment
  worker (the deposit scanner, which would log the endpoints down, says
  nothing).
- Errors of server.toml, games.toml and payments.toml name that file and
  the setting (geoip's rules and an offering's format among them);
  a section in the wrong file and a missing sibling name the file by the
  same path.

Each case runs -check-config, then the server on the same directory, and
compares the check's fatal line with the start's last line. The check
writes nothing: no database and no payments file."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from server_process_test import BIN, free_port

HERE = os.path.dirname(os.path.abspath(__file__))
PAYOUT_FIXTURES = os.path.join(os.path.dirname(HERE), "src", "payments", "testdata", "payout")
ANVIL0 = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266"
TREASURY = "0x" + "0" * 38 + "7e"
STAMP = len("2006/01/02 15:04:05 ")


def fatal_line(stderr):
    """The last line of a fatal exit, without the logger's date and time."""
    lines = [line for line in stderr.splitlines() if line.strip()]
    return lines[-1][STAMP:] if lines else ""


class ConfigDir:
    """A split file set in a directory of its own."""

    def __init__(self, test):
        tmp = tempfile.TemporaryDirectory(prefix="cardora-check-")
        test.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        self.port, self.control = free_port(), free_port()
        while self.control == self.port:
            self.control = free_port()
        self.write("server.toml", 'addr = "127.0.0.1:%d"\n[admin]\naddr = "127.0.0.1:%d"\n[geoip]\nenabled = false\n'
                   % (self.port, self.control))
        self.write("games.toml", 'tournaments = []\n[provisioning]\ngames = ["nlhe"]\nstakes = [1]\n')
        self.write("payments.toml", "")

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text, mode=0o600):
        with open(self.path(name), "w") as f:
            f.write(text)
        os.chmod(self.path(name), mode)

    def payout(self, keystore="anvil0-n13.json", password="anvil zero", keystore_path=None, keystore_mode=0o600):
        """Withdrawals enabled for anvil's key #0 with these key files."""
        shutil.copyfile(os.path.join(PAYOUT_FIXTURES, keystore), self.path("keystore.json"))
        os.chmod(self.path("keystore.json"), keystore_mode)
        self.write("password.txt", password + "\n")
        dead = free_port()  # nothing listens here
        self.write("payments.toml",
                   '[payments]\ntreasury_address = "%s"\nrpc_urls = ["http://127.0.0.1:%d", "http://localhost:%d"]\n'
                   'deposit_start_block = 1\nwithdrawals_enabled = true\npayout_wallet_address = "%s"\n'
                   'payout_keystore_file = "%s"\npayout_password_file = "%s"\n'
                   % (TREASURY, dead, dead, ANVIL0, keystore_path or self.path("keystore.json"),
                      self.path("password.txt")))

    def check(self):
        return subprocess.run([BIN, "-check-config", "-config", self.path("server.toml")], capture_output=True,
                              text=True, timeout=60, cwd=self.dir)

    def start(self):
        return subprocess.Popen([BIN, "-config", self.path("server.toml")], cwd=self.dir, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)

    def listing(self):
        return sorted(os.listdir(self.dir))


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class CheckAgreesWithTheStart(unittest.TestCase):
    def refused_alike(self, config, want):
        """The check and the first start both end with the line want: the
        start's log."""
        before = config.listing()
        checked = config.check()
        self.assertEqual((checked.returncode, checked.stdout), (1, ""), checked.stderr)
        self.assertEqual(fatal_line(checked.stderr), want)
        self.assertEqual(config.listing(), before)  # nothing written
        started = config.start()
        try:
            _, err = started.communicate(timeout=120)
        finally:
            if started.poll() is None:
                started.kill()
                started.wait()
        self.assertEqual(started.returncode, 1, err)
        self.assertEqual(fatal_line(err), want, err)
        return err

    def test_payout_key_files_set_up_wrong(self):
        cases = [
            ("a relative keystore path", dict(keystore_path="keystore.json"),
             "withdrawal worker: payout secret paths must be absolute"),
            ("a keystore its group may read", dict(keystore_mode=0o640),
             "withdrawal worker: payout secret files must be readable only by their owner"),
            ("a wrong password", dict(password="anvil one"),
             "withdrawal worker: payout keystore could not be decrypted"),
            ("the key of another address", dict(keystore="anvil1-n13.json", password="anvil one"),
             "withdrawal worker: payout keystore does not match configured payout address"),
        ]
        for name, setup, want in cases:
            with self.subTest(name):
                config = ConfigDir(self)
                config.payout(**setup)
                err = self.refused_alike(config, want)
                # The key is loaded before any payment worker starts: the
                # deposit scanner, which would say the endpoints are down,
                # never ran.
                self.assertNotIn("deposit scanner:", err)

    def test_a_good_payout_key_passes_and_starts(self):
        config = ConfigDir(self)
        config.payout()
        checked = config.check()
        self.assertEqual((checked.returncode, checked.stdout), (0, "Configuration valid.\n"), checked.stderr)
        started = config.start()
        try:
            deadline = time.time() + 60
            while time.time() < deadline and started.poll() is None:
                try:
                    with socket.create_connection(("127.0.0.1", config.port), timeout=0.2):
                        break
                except OSError:
                    time.sleep(0.05)
            self.assertIsNone(started.poll(), started.stderr.read() if started.poll() is not None else "")
            started.send_signal(signal.SIGTERM)
            _, err = started.communicate(timeout=120)
        finally:
            if started.poll() is None:
                started.kill()
                started.wait()
        self.assertEqual(started.returncode, 0, err)
        self.assertIn("stopped cleanly", err)

    def test_errors_name_their_file_and_setting(self):
        cases = [
            ("games.toml", 'tournaments = []\n[provisioning]\ngames = ["nlhe"]\nstakes = [1]\nseats = 5\n',
             "provisioning.seats: seats must be one of [2 4 6], got 5"),
            ("games.toml", 'tournaments = []\n[provisioning]\ngames = ["nlhe"]\nstakes = [1]\n'
                           '[[table]]\ngame = "plo"\n[[table]]\ngame = "razz"\nseats = 3\n',
             "table[2].seats: table 2: seats must be 2, 4, or 6, got 3"),
            ("payments.toml", '[payments]\ntreasury_address = "%s"\nwithdrawals_enabled = true\n'
                              'rpc_urls = ["http://127.0.0.1:1", "http://localhost:1"]\ndeposit_start_block = 1\n'
                              % TREASURY,
             "payments.payout_wallet_address: invalid withdrawal policy"),
            # Withdrawals asked for alone: the first key to write is named.
            ("payments.toml", "[payments]\nwithdrawals_enabled = true\n",
             "payments.treasury_address: invalid withdrawal policy"),
            # The geoip rules and an offering's format name their setting too.
            ("server.toml", "[geoip]\nmax_age_days = 400\n",
             "geoip.max_age_days: geoip max_age_days must be from 1 to 365"),
            ("server.toml", '[geoip]\nbanned_countries = ["US", "XX"]\n',
             'geoip.banned_countries[2]: invalid banned country "XX"'),
            ("games.toml", '[[tournaments]]\nformat = "7-max"\ngames = ["nlhe"]\n'
                           '[provisioning]\ngames = ["nlhe"]\nstakes = [1]\n',
             "tournaments[1].format: format must be heads-up, 6-max, 12man, 18man, 24man or mtt"),
            # Errors of the set itself name the file as the others do.
            ("server.toml", '[fast]\ngames = ["nlhe"]\n',
             'setting "fast" belongs in another file or is unknown'),
            ("games.toml", "[payments]\n", 'setting "payments" belongs in another file or is unknown'),
        ]
        for name, text, want in cases:
            with self.subTest(want):
                config = ConfigDir(self)
                config.write(name, text)
                self.refused_alike(config, "config: %s: %s" % (config.path(name), want))

    def test_admin_sign_in_hosts(self):
        """Each entry is a host as a browser sends it, with an optional
        port: a URL, a path or a bare IPv6 address stops the start."""
        cases = [
            ('"https://club.example/"', 1),
            ('"club.example", "club.example/admin"', 2),
            ('"club.example:0"', 1),
            ('"2001:db8::1"', 1),
            ('"club example"', 1),
            ('""', 1),
        ]
        for entries, bad in cases:
            with self.subTest(entries):
                config = ConfigDir(self)
                config.write("server.toml", 'addr = "127.0.0.1:%d"\n[admin]\naddr = "127.0.0.1:%d"\n'
                                            'sign_in_hosts = [%s]\n[geoip]\nenabled = false\n'
                             % (config.port, config.control, entries))
                entry = entries.split(", ")[bad - 1]
                self.refused_alike(config, 'config: %s: admin.sign_in_hosts[%d]: %s is not a host name with an '
                                           'optional port, such as "club.example" or "club.example:8443"'
                                   % (config.path("server.toml"), bad, entry))
        config = ConfigDir(self)
        config.write("server.toml", 'addr = "127.0.0.1:%d"\n[admin]\naddr = "127.0.0.1:%d"\n'
                                    'sign_in_hosts = ["club.example", "Club.Example:8443", "203.0.113.5", '
                                    '"[2001:db8::1]:443"]\n[geoip]\nenabled = false\n' % (config.port, config.control))
        checked = config.check()
        self.assertEqual((checked.returncode, checked.stdout), (0, "Configuration valid.\n"), checked.stderr)

    def test_a_missing_sibling_is_named_by_its_path(self):
        for name in ("games.toml", "payments.toml"):
            with self.subTest(name):
                config = ConfigDir(self)
                os.remove(config.path(name))
                self.refused_alike(config, "config: %s: open %s: No such file or directory"
                                   % (config.path(name), config.path(name)))


if __name__ == "__main__":
    unittest.main()
