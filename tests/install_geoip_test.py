"""scripts/install-geoip without the network: the package tarball it would
fetch is built here from the committed country fixture (GEOIP_PACKAGE_TGZ),
its build time set relative to now. The script installs the file and says
at once how old the data is against the limit the server judges it by:
within it (status 0), or past it (status 1, the file installed all the
same), followed by the way out when nothing newer is to be had: the
club's geoip.max_age_days to set, or none past 365 days. The server's own
-check-geoip agrees with the script on the installed file: on its own by
the built-in 45 days, and, given a club whose server.toml sets the limit
the script was given, by that limit. `make geoip` on stale data fails with
make's own status, 2, as docs/location-access.md says, and the pages' line
that writes the limit's file before a first start copies only the example
files run/ lacks.

Without a target the script installs where `make run`'s server reads the
file: in a copy of the clone's layout (the script, its lister and the
Makefile), `make geoip` and the script run from the top of the clone put
it in run/geoip/, and the server started in run/ on its default
geoip.database opens it; before that it says, with the absolute path it
tried, that it has none."""

import os
import shutil
import signal
import subprocess
import tarfile
import tempfile
import time
import unittest

from server_process_test import BIN, GEOIP_FIXTURE, Client, Server, mmdb_with_build

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
EXAMPLES = os.path.join(ROOT, "docs", "examples")
SCRIPT = os.path.join(ROOT, "scripts", "install-geoip")
DAY = 24 * 3600


def writer_installed():
    if not shutil.which("cc") or not shutil.which("perl"):
        return False
    return subprocess.run(["perl", "-MMaxMind::DB::Writer::Tree", "-e", "1"], capture_output=True).returncode == 0


def rfc3339(epoch):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch))


@unittest.skipUnless(writer_installed(), "needs cc, libmaxminddb-dev and libmaxmind-db-writer-perl")
def package_of(directory, build):
    """The npm package's tarball as the script would fetch it, from the
    country fixture with its build time set."""
    source = os.path.join(directory, "geo-whois-asn-country.mmdb")
    mmdb_with_build(GEOIP_FIXTURE, source, build)
    package = os.path.join(directory, "package.tgz")
    with tarfile.open(package, "w:gz") as tar:
        tar.add(source, arcname="package/geo-whois-asn-country.mmdb")
    return package


class InstallGeoIP(unittest.TestCase):
    def install(self, build, env_limit=None):
        tmp = tempfile.TemporaryDirectory(prefix="cardora-install-geoip-")
        self.addCleanup(tmp.cleanup)
        env = dict(os.environ, GEOIP_PACKAGE_TGZ=package_of(tmp.name, build))
        env.pop("GEOIP_MAX_AGE_DAYS", None)
        if env_limit is not None:
            env["GEOIP_MAX_AGE_DAYS"] = env_limit
        target = os.path.join(tmp.name, "geoip", "country.mmdb")
        run = subprocess.run(["bash", SCRIPT, target], capture_output=True, text=True, env=env, timeout=300)
        return run, target

    def test_the_age_is_said_against_the_limit(self):
        now = int(time.time())
        fresh = now - 3600
        # In its 46th day, an hour to spare either way.
        old = now - 46 * DAY + 3600
        builtin = "the built-in geoip.max_age_days; set GEOIP_MAX_AGE_DAYS to the club's own"
        stale = ("the server will refuse cash seats and tournament registrations to every remote player until newer "
                 "data is installed")

        def way_out(days):
            return ("install-geoip: to use this data, set the club's geoip.max_age_days to %d or more (at most 365; "
                    "the data grows older each day): for a club not yet started, in the [geoip] table of its server.toml "
                    "(make run: run/server.toml, copied with its two siblings from docs/examples), then run this "
                    "again with GEOIP_MAX_AGE_DAYS set to the same number; for a club whose settings are stored, see "
                    '"When the data is older than the limit" in docs/location-access.md' % days)
        ancient = now - 400 * DAY + 3600
        cases = [
            ("fresh data, the built-in limit", fresh, None, 0,
             "install-geoip: built %s, 1 day ago, within the limit of 45 days (%s)" % (rfc3339(fresh), builtin)),
            ("old data, the built-in limit", old, None, 1,
             ["install-geoip: %%s is stale: built %s, 46 days ago, past the limit of 45 days (%s); %s"
              % (rfc3339(old), builtin, stale), way_out(46)]),
            ("old data, the club's limit of 60 days", old, "60", 0,
             "install-geoip: built %s, 46 days ago, within the limit of 60 days (GEOIP_MAX_AGE_DAYS)" % rfc3339(old)),
            ("fresh data, the club's limit of 1 day", now - 2 * DAY + 3600, "001", 1,
             ["install-geoip: %%s is stale: built %s, 2 days ago, past the limit of 1 day (GEOIP_MAX_AGE_DAYS); %s"
              % (rfc3339(now - 2 * DAY + 3600), stale), way_out(2)]),
            ("data older than any limit", ancient, "365", 1,
             ["install-geoip: %%s is stale: built %s, 400 days ago, past the limit of 365 days (GEOIP_MAX_AGE_DAYS); "
              "%s" % (rfc3339(ancient), stale),
              "install-geoip: no geoip.max_age_days takes data this old (365 days at most): newer data must be "
              "installed"]),
        ]
        for name, build, limit, status, line in cases:
            with self.subTest(name):
                run, target = self.install(build, limit)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                # Installed either way, under its own name and the source's build time.
                self.assertTrue(os.path.isfile(target), run.stderr)
                if status == 0:
                    self.assertEqual(run.stdout.splitlines()[-1], line)
                else:
                    self.assertEqual(run.stderr.splitlines()[-2:], [line[0].replace("%s", target), line[1]])
                if BIN:
                    check = subprocess.run([BIN, "-check-geoip", target], capture_output=True, text=True,
                                           timeout=60)
                    # On its own the server's check judges by the built-in 45 days.
                    self.assertEqual(check.returncode, 0 if build > now - 45 * DAY else 1, check.stderr)
                    if check.returncode == 0:
                        self.assertEqual(check.stdout, "Verified GeoIP database (build %s)\n" % rfc3339(build))
                if BIN and limit is not None:
                    # Given a club whose files set the script's limit, it judges as the script did.
                    club = self.club_files(int(limit))
                    check = subprocess.run([BIN, "-check-geoip", target, "-config", club], capture_output=True,
                                           text=True, timeout=60)
                    self.assertEqual(check.returncode, status, check.stdout + check.stderr)
                    self.assertIn("the limit of %d day" % int(limit), check.stdout + check.stderr)

    def club_files(self, days):
        """A club not started yet: the three example files, with the limit set."""
        tmp = tempfile.TemporaryDirectory(prefix="cardora-geoip-club-")
        self.addCleanup(tmp.cleanup)
        for name in ("server.toml", "games.toml", "payments.toml"):
            with open(os.path.join(EXAMPLES, name)) as f:
                text = f.read()
            if name == "server.toml":
                self.assertIn("\nmax_age_days = 45\n", text)
                text = text.replace("\nmax_age_days = 45\n", "\nmax_age_days = %d\n" % days)
            with open(os.path.join(tmp.name, name), "w") as f:
                f.write(text)
        return os.path.join(tmp.name, "server.toml")

    def test_a_malformed_limit_is_refused_before_anything(self):
        for limit in ("0", "366", "45d", "-1"):
            with self.subTest(limit):
                run, target = self.install(int(time.time()), limit)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn("GEOIP_MAX_AGE_DAYS must be a whole number of days from 1 to 365", run.stderr)
                self.assertFalse(os.path.exists(target))


def clone_for_make(test):
    """The files of the clone that `make geoip` uses, in the clone's layout."""
    tmp = tempfile.TemporaryDirectory(prefix="cardora-geoip-clone-")
    test.addCleanup(tmp.cleanup)
    for path in ("Makefile", "scripts/install-geoip", "tools/geoip_walk.c"):
        os.makedirs(os.path.join(tmp.name, os.path.dirname(path)), exist_ok=True)
        shutil.copy2(os.path.join(ROOT, path), os.path.join(tmp.name, path))
    os.makedirs(os.path.join(tmp.name, "run"))
    return tmp.name


@unittest.skipUnless(writer_installed() and shutil.which("make"), "needs make, cc, libmaxminddb-dev and "
                                                                   "libmaxmind-db-writer-perl")
class MakeGeoIPStatus(unittest.TestCase):
    def test_stale_data_fails_make_with_its_own_status(self):
        with open(os.path.join(ROOT, "docs", "location-access.md")) as f:
            page = " ".join(f.read().split())
        self.assertIn("`make geoip` then fails too, with make's own status for a failed step, 2", page)
        clone = clone_for_make(self)
        env = dict(os.environ, GEOIP_PACKAGE_TGZ=package_of(clone, int(time.time()) - 46 * DAY + 3600))
        env.pop("GEOIP_MAX_AGE_DAYS", None)
        step = subprocess.run(["make", "--no-print-directory", "geoip"], cwd=clone, capture_output=True, text=True,
                              env=env, timeout=300)
        self.assertEqual(step.returncode, 2, step.stdout + step.stderr)
        self.assertIn(" is stale: built ", step.stderr)
        self.assertRegex(step.stderr, r"geoip\] Error 1\n")
        # Installed all the same.
        self.assertTrue(os.path.isfile(os.path.join(clone, "run", "geoip", "dbip-country-lite.mmdb")))


class TheFirstFilesKeepTheOperatorsOwn(unittest.TestCase):
    """The line README.md and docs/location-access.md give for writing the
    limit into run/server.toml copies the example files run/ lacks and
    leaves an operator's own (changed ports, say) as they are."""

    def test_each_pages_line(self):
        for page in ("README.md", os.path.join("docs", "location-access.md")):
            with open(os.path.join(ROOT, page)) as f:
                lines = [line for line in f.read().splitlines() if line.startswith("mkdir -p run &&")]
            self.assertEqual(len(lines), 1, page)
            with self.subTest(page):
                tmp = tempfile.TemporaryDirectory(prefix="cardora-first-files-")
                self.addCleanup(tmp.cleanup)
                shutil.copytree(EXAMPLES, os.path.join(tmp.name, "docs", "examples"))
                os.makedirs(os.path.join(tmp.name, "run"))
                own = 'addr = "127.0.0.1:9100"\n'
                with open(os.path.join(tmp.name, "run", "server.toml"), "w") as f:
                    f.write(own)
                step = subprocess.run(["sh", "-c", lines[0]], cwd=tmp.name, capture_output=True, text=True,
                                      timeout=60)
                self.assertEqual(step.returncode, 0, step.stderr)
                self.assertEqual(sorted(os.listdir(os.path.join(tmp.name, "run"))),
                                 ["games.toml", "payments.toml", "server.toml"])
                with open(os.path.join(tmp.name, "run", "server.toml")) as f:
                    self.assertEqual(f.read(), own)
                for name in ("games.toml", "payments.toml"):
                    with open(os.path.join(tmp.name, "run", name)) as f, open(os.path.join(EXAMPLES, name)) as g:
                        self.assertEqual(f.read(), g.read(), name)


DESCRIPTION = "Country records from @ip-location-db/geo-whois-asn-country-mmdb (CC0)"


@unittest.skipUnless(writer_installed() and BIN and shutil.which("make"),
                     "needs the server, make, cc, libmaxminddb-dev and libmaxmind-db-writer-perl")
class InstallForMakeRun(unittest.TestCase):
    def clone(self):
        return clone_for_make(self)

    def location_credit(self, server):
        status, body, _ = Client(server.control).json("GET", "/location-flags")
        self.assertEqual(status, 200, body)
        return body["attribution"]

    def test_the_default_target_is_where_make_run_reads(self):
        steps = [
            ("make geoip", ["make", "--no-print-directory", "geoip"]),
            ("the script from the top of the clone", ["bash", "scripts/install-geoip"]),
        ]
        for name, command in steps:
            with self.subTest(name):
                clone = self.clone()
                run = os.path.join(clone, "run")
                database = os.path.join(run, "geoip", "dbip-country-lite.mmdb")
                # The server as `make run` starts it: in run/, geoip on, the
                # database where the built-in setting points.
                server = Server(directory=run, geoip_enabled=True)
                self.addCleanup(server.close)
                server.wait_ready()
                unavailable = [l for l in server.log().splitlines() if "GeoIP unavailable" in l]
                self.assertEqual(len(unavailable), 1, server.log())
                self.assertIn(": geoip: install the country MMDB at %s (see docs/location-access.md): " % database,
                              unavailable[0])
                self.assertEqual(self.location_credit(server), "")
                server.proc.send_signal(signal.SIGTERM)
                self.assertEqual(server.wait_exit(), 0, server.log())
                server.release_ports()

                env = dict(os.environ, GEOIP_PACKAGE_TGZ=package_of(clone, int(time.time()) - 3600))
                env.pop("GEOIP_MAX_AGE_DAYS", None)
                step = subprocess.run(command, cwd=clone, capture_output=True, text=True, env=env, timeout=300)
                self.assertEqual(step.returncode, 0, step.stdout + step.stderr)
                self.assertIn("install-geoip: installed %s\n" % database, step.stdout)
                self.assertTrue(os.path.isfile(database))

                again = Server(directory=run, geoip_enabled=True, public_port=server.port,
                               control_port=server.control)
                self.addCleanup(again.close)
                again.wait_ready()
                self.assertFalse([l for l in again.log().splitlines() if "GeoIP unavailable" in l or "GeoIP database" in l],
                                 again.log())
                self.assertEqual(self.location_credit(again), "IP geolocation: " + DESCRIPTION)
                again.proc.send_signal(signal.SIGTERM)
                self.assertEqual(again.wait_exit(), 0, again.log())


if __name__ == "__main__":
    unittest.main()
