"""Shared by the whole-process tests of real-money tournaments: members'
USDC written with the sqlite3 CLI and minted to the treasury on the test
chain so that the chain and the ledger agree, each member's USDC buckets and
a tournament's escrow read back from the file, and a server clock file the
test moves by hand."""

import os
import tempfile
import time

from admin_chain_process_test import USDC, word
from admin_members_process_test import sql
from admin_payout_worker_process_test import MINT
from server_process_test import Server

# Members register from their own addresses, forwarded by the loopback proxy.
TRUSTED_LOOPBACK = 'trusted_proxies = ["127.0.0.1/32"]\n'


def seed_usdc(chain, db, names, units):
    """Each named member's USDC: a deposit row in the ledger, minted to the
    treasury."""
    sql(db, "BEGIN; INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, "
            "ref, created_at) SELECT id, %d, 0, 0, 'deposit', '137:seed:' || name, '2026-01-01T00:00:00Z' "
            "FROM accounts WHERE name IN (%s); COMMIT;" % (units, ",".join("'%s'" % n for n in names)))
    chain.transact(USDC, MINT + word(chain.treasury) + word(hex(units * len(names))))


def payments_file(test, chain, prefix):
    """A payments.toml naming the test chain's treasury and both its RPC
    URLs, in a temporary folder removed when the test ends; its path."""
    tmp = tempfile.TemporaryDirectory(prefix=prefix)
    test.addCleanup(tmp.cleanup)
    path = os.path.join(tmp.name, "payments.toml")
    with open(path, "w") as f:
        f.write('[payments]\ntreasury_address = "%s"\nrpc_urls = ["%s", "%s"]\ndeposit_start_block = 1\n'
                % (chain.treasury, chain.url, chain.proxy_url))
    return path


def start_paid(test, payments, clock_path, **kw):
    """A server on those payments and that clock file, members behind the
    loopback proxy, closed when the test ends; ready."""
    server = Server(extra_args=["-payments", payments], env={"CARDORA_CLOCK_FILE": clock_path},
                    geoip=TRUSTED_LOOPBACK, **kw)
    test.addCleanup(server.close)
    server.wait_ready()
    return server


def fund_club(chain, db, units):
    """Club funds: a deposit row in the treasury's club ledger, minted to
    the treasury."""
    sql(db, "INSERT INTO treasury_club_ledger(treasury, available_delta, committed_delta, reserved_delta, kind, "
            "ref, actor, created_at) VALUES ('%s', %d, 0, 0, 'club_deposit', 'funding:seed', '0xseed', "
            "'2026-01-01T00:00:00Z')" % (chain.treasury.lower(), units))
    chain.transact(USDC, MINT + word(chain.treasury) + word(hex(units)))


def club_buckets(db, treasury):
    """(available, committed, reserved) USDC units of the club's funds."""
    row = sql(db, "SELECT COALESCE(SUM(available_delta), 0), COALESCE(SUM(committed_delta), 0), "
                  "COALESCE(SUM(reserved_delta), 0) FROM treasury_club_ledger WHERE treasury = '%s'"
              % treasury.lower())
    return tuple(int(v) for v in row.split("|"))


def usdc_buckets(db, names):
    """name -> (available, committed, reserved) USDC units, from the ledger."""
    rows = sql(db, "SELECT a.name, COALESCE(SUM(l.available_delta), 0), COALESCE(SUM(l.committed_delta), 0), "
                   "COALESCE(SUM(l.reserved_delta), 0) FROM accounts a LEFT JOIN usdc_ledger l "
                   "ON l.account_id = a.id WHERE a.name IN (%s) GROUP BY a.name ORDER BY a.name"
               % ",".join("'%s'" % n for n in names))
    return {r.split("|")[0]: tuple(int(v) for v in r.split("|")[1:]) for r in rows.splitlines()}


def escrow(db, tid):
    """What the tournament holds: entries in, less everything paid out."""
    return -int(sql(db, "SELECT COALESCE(SUM(amount), 0) FROM sng_money WHERE tournament_id = '%s'" % tid))


class ClockFile:
    """The server's clock (CARDORA_CLOCK_FILE): Unix milliseconds that only
    the test moves."""

    def __init__(self, directory, now_ms=None):
        self.path = os.path.join(directory, "now")
        self.set((int(time.time()) // 60) * 60_000 if now_ms is None else now_ms)

    def set(self, ms):
        self.now = ms
        with open(self.path + ".tmp", "w") as f:
            f.write(str(ms))
        os.replace(self.path + ".tmp", self.path)

    def advance(self, ms):
        self.set(self.now + ms)
