#include "server/startup.h"

#include <cstdlib>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>
#include <thread>

#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>

#include "admin/admin_routes.h"
#include "admin/router.h"
#include "admin/wallet_sign_in.h"
#include "config/settings_load.h"
#include "floor/club_chat.h"
#include "floor/table_manager.h"
#include "location/countries.h"
#include "payments/balance_audit.h"
#include "payments/money_services.h"
#include "payments/payment_config.h"
#include "payments/rpc_client.h"
#include "payments/scanner.h"
#include "payments/withdrawer.h"
#include "server/auth.h"
#include "server/catch_all.h"
#include "server/client_version.h"
#include "server/geoip_limit.h"
#include "server/geoip_log.h"
#include "server/control.h"
#include "server/listener_bounds.h"
#include "server/location_access.h"
#include "server/maintenance.h"
#include "server/open_url.h"
#include "server/payment_workers.h"
#include "server/real_money_routes.h"
#include "server/route_groups.h"
#include "server/stop.h"
#include "server/table_ws.h"
#include "server/payout_key_check.h"
#include "server/session_settings.h"
#include "server/store_turns.h"
#include "server/throttle_settings.h"
#include "server/treasury_inspector.h"
#include "server/wallet_admin_hooks.h"
#include "server/website_counts.h"
#include "server/website_upcoming.h"
#include "site/downloads.h"
#include "site/site.h"
#include "tournament/announce.h"
#include "tournament/manager.h"
#include "variant/builtin.h"
#include "variant/registry.h"
#include "web/http_server.h"
#include "web/json_io.h"
#include "web/middleware.h"
#include "web/open_sockets.h"
#include "web/routes.h"
#include "web/throttle.h"

namespace cardora::server {

namespace {
std::mutex logMu;
}

void LogLine(const std::string& line) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::lock_guard lock(logMu);
  std::fprintf(stderr, "%s %s\n", stamp, line.c_str());
  std::fflush(stderr);
}

base::Result<std::string> CheckGeoIP(const std::string& path, base::Time now, const GeoIPLimit& limit) {
  location::Config cfg;
  cfg.Enabled = true;
  cfg.Database = path;
  cfg.BannedCountries = location::DefaultBannedCountryCodes();
  cfg.TrustedProxies.clear();
  cfg.MaxAgeDays = limit.days;
  auto checker = location::Checker::Open(cfg);
  if (!checker) return base::Fail(checker.error());
  const int64_t build = (*checker)->Build;
  (*checker)->Close();
  // Open refuses a build past tomorrow by the system clock; so does this
  // check by its own.
  if (build > now.UnixSeconds() + 24 * 3600) return base::Fail("geoip: implausible build time");
  // The club's limit is said with where it was read.
  const std::string judged =
      limit.source.empty() ? "" : fmt::format(" (geoip.max_age_days of {})", limit.source);
  if (auto stale = location::StaleDatabase(build, now, cfg.MaxAgeDays)) {
    return base::Fail("geoip database " + *stale + judged);
  }
  const std::string built = base::FormatRFC3339(base::Time::Unix(build));
  if (limit.source.empty()) return fmt::format("Verified GeoIP database (build {})", built);
  return fmt::format("Verified GeoIP database (build {}), within the limit of {} {}{}", built, limit.days,
                     limit.days == 1 ? "day" : "days", judged);
}

namespace {

int Fatal(const std::string& line) {
  LogLine(line);
  return 1;
}

}  // namespace

int RunServer(const Flags& flags) { return RunServer(flags, base::SystemClock::Get()); }

int RunServer(const Flags& flags, const base::Clock& clock) {
  // Every connection is a descriptor: take all the system allows this process.
  if (auto limit = web::RaiseDescriptorLimit(); !limit) {
    LogLine(fmt::format("open files: {}", limit.error()));
  } else if (limit->after != limit->before) {
    LogLine(fmt::format("open files: limit raised from {} to {}", limit->before, limit->after));
  } else {
    LogLine(fmt::format("open files: limit {}", limit->after));
  }
  // What a client may hold, and for how long: the listeners' bounds.
  auto deadlines = ListenerDeadlinesAtStart([](const std::string& line) { LogLine(line); });
  if (!deadlines) return Fatal(deadlines.error().message());
  auto limits = ListenerLimitsAtStart([](const std::string& line) { LogLine(line); });
  if (!limits) return Fatal(limits.error().message());
  // 2-3: the database path and the single-instance lock.
  auto dbPath = config::configurationDBPath(flags.config, flags.db);
  if (!dbPath) return Fatal(dbPath.error().message());
  auto lock = store::LockServerInstance(*dbPath);
  if (!lock) return Fatal(lock.error().message());
  // 4-5: the configuration from the settings document.
  auto loaded = config::loadDatabaseConfiguration(flags.config, flags.db, flags.payments);
  if (!loaded) return Fatal(loaded.error().message());
  std::unique_ptr<store::Store> store = std::move(loaded->Store);
  auto sessionsPerAccount = SessionsPerAccountFromEnvironment([](const std::string& line) { LogLine(line); });
  if (!sessionsPerAccount) return Fatal(sessionsPerAccount.error().message());
  store->SetSessionsPerAccount(*sessionsPerAccount);
  const config::Config& settings = loaded->Running;
  // The revision is said once it is stored: at the first start, once its
  // import is committed (step 22).
  auto logRevision = [&loaded] {
    LogLine(fmt::format("server settings: database revision {} (import source {})", loaded->Stored.Revision,
                        loaded->Stored.Source));
  };
  if (!loaded->Import) logRevision();
  // 6: the games the tables deal.
  auto registry = variant::NewRegistry(variant::Starting());
  if (!registry) return Fatal(fmt::format("variants: {}", registry.error()));
  // 7: GeoIP; a checker that cannot open still starts the server.
  // The database path is resolved against the working directory here, so
  // that what the log says of it names the file the server tried.
  std::unique_ptr<location::Checker> checker;
  const location::Config geoipSettings = WithAbsoluteDatabase(settings.GeoIP);
  if (auto opened = location::Checker::Open(geoipSettings); opened) {
    checker = std::move(*opened);
  } else {
    LogLine(GeoIPUnavailableLine(opened.error()));
    checker = location::Checker::Unavailable(geoipSettings);
  }
  GeoIPStaleness geoipStaleness(*checker, [](const std::string& line) { LogLine(line); });
  geoipStaleness.Check();
  // 8-10: data retention and the replay store.
  if (auto r = PrepareStorage(*store, settings.Storage, clock.Now(), [](const std::string& line) { LogLine(line); });
      !r) {
    return Fatal(r.error().message());
  }
  // 11: stop signals, on the control listener's own I/O thread. The public
  // listener runs on one I/O thread per core (CARDORA_NET_LIMITS' io-threads
  // may say otherwise), each with an io_context of its own that runs the
  // connections given to it (in turn as they are accepted): a connection's
  // next step never waits for another thread to be woken, nor for the
  // others on a queue they share (with one io_context for all of them, a
  // crowd reconnecting at the cap made every thread's wake-up the accept
  // path's cost). The control listener runs on one that no public
  // connection can occupy, so /status and /stop answer however busy the
  // public side.
  web::IoThreads io(static_cast<int>(PublicIoThreads(*limits)), /*contextPerThread=*/true);
  web::IoThreads controlIo(1);
  std::mutex waitMu;
  std::condition_variable waitCv;
  bool signalled = false;
  auto raiseStop = [&] {
    std::lock_guard l(waitMu);
    signalled = true;
    waitCv.notify_all();
  };
  boost::asio::signal_set signals(controlIo.Context(), SIGINT, SIGTERM);
  std::function<void(const boost::system::error_code&, int)> onSignal =
      [&](const boost::system::error_code& ec, int) {
        if (ec) return;
        raiseStop();  // later signals change nothing
        signals.async_wait(onSignal);
      };
  signals.async_wait(onSignal);
  // 12: the table manager; every configured cash table deals from here on.
  // 13: the tournament manager (below, once the table manager is set up).
  floor::TableHooks tableHooks;
  tableHooks.log = [](const std::string& line) { LogLine(line); };
  // The tables keep the server's clock (not owned: it outlives the run).
  auto built = floor::newTables(*registry, *store, settings,
                                std::shared_ptr<const base::Clock>(std::shared_ptr<void>(), &clock), nullptr,
                                std::move(tableHooks));
  if (!built) return Fatal(fmt::format("tables: {}", built.error()));
  std::unique_ptr<floor::TableManager> manager = std::move(*built);
  floor::TableManager& tables = *manager;
  tables.unseatAfterSeconds = settings.Pacing.UnseatAfterSeconds;
  tables.ratholeOrbits = settings.Pacing.RatholeOrbits;
  tables.debugView = settings.DebugView;
  // The tournament manager, right after the table manager: what the last
  // stop left open is voided and refunded here. The table manager forgets
  // it before it goes.
  auto builtTournaments = tournament::TournamentManager::New(tables);
  if (!builtTournaments) return Fatal(fmt::format("tournaments: {}", builtTournaments.error()));
  std::unique_ptr<tournament::TournamentManager> tournaments = std::move(*builtTournaments);
  tables.setTournaments(tournaments.get());
  struct ForgetTournaments {
    std::unique_ptr<floor::TableManager>& manager;
    ~ForgetTournaments() {
      if (manager) manager->setTournaments(nullptr);
    }
  } forgetTournaments{manager};
  // 14: the client build.
  auto resolved = ResolveStatic(settings.Static, [](std::string line) { LogLine(line); });
  if (!resolved.found) LogLine("client not built: run cd web && npm install && npm run build, then reload");
  // 15-16: sign-in with its throttles and hooks.
  auto throttles = ThrottleSettingsFromEnvironment([](const std::string& line) { LogLine(line); });
  if (!throttles) return Fatal(throttles.error().message());
  web::LoginThrottle throttle(8, std::chrono::minutes(5), clock, throttles->Options("sign-in throttle"));
  web::LoginThrottle registerThrottle(20, std::chrono::hours(1), clock, throttles->Options("sign-up throttle"));
  Authn auth(*store, settings.StartingBalance, throttle, registerThrottle, clock);
  // Sign-ins per client group whatever the name, beside the count per name.
  web::LoginThrottle signInsPerClient(kSignInsPerClient, kSignInsPerClientWindow, clock,
                                      throttles->Options("sign-in throttle per client"));
  auth.signInsPerClient = &signInsPerClient;
  // And per account whatever the address, successful ones too.
  web::LoginThrottle signInsPerAccount(throttles->signInsPerAccount, kSignInsPerAccountWindow, clock,
                                       throttles->Options("sign-in throttle per account"));
  auth.signInsPerAccount = &signInsPerAccount;
  auth.onSessionStart = [&tables](const std::string& id) { tables.ClearClientExit(id); };
  auth.location = checker.get();
  StopControl stop(tables, clock, StartRealTimer, [](const std::string& line) { LogLine(line); });
  // 17: the payment workers, only with endpoints: the deposit scanner, and
  // with a payout wallet the payout worker beside it. Both stop on one stop
  // source; `paymentWorkers` joins their threads before the scanner, the
  // store and the GeoIP reader go, on every way out. Both are built, the
  // payout key loaded, before either thread starts: a start refused for its
  // key has run no worker, and its refusal is its last line.
  payments::MoneyServices money(settings.Payments, [&stop] { return stop.Stopping(); });
  std::unique_ptr<payments::Scanner> depositScanner;
  std::unique_ptr<payments::Withdrawer> payoutWorker;
  PaymentWorkers paymentWorkers;
  if (!settings.Payments.RPCURLs.empty()) {
    auto scanner = payments::Scanner::New(payments::scannerConfig(settings.Payments), *store, clock);
    if (!scanner) return Fatal(fmt::format("deposit scanner: {}", scanner.error()));
    depositScanner = std::move(*scanner);
    // -check-config loads the payout key the same way (payout_key_check.h).
    auto withdrawals = PayoutWorkerConfig(settings.Payments);
    if (!withdrawals) return Fatal(withdrawals.error().message());
    if (*withdrawals) {
      auto worker = payments::NewWithdrawer(**withdrawals, *store, depositScanner.get(), clock);
      if (!worker) return Fatal(PayoutWorkerFailure(worker.error()));
      payoutWorker = std::move(*worker);
    }
    money.AttachScanner(*depositScanner);
    paymentWorkers.StartScanner(*depositScanner, [](const std::string& line) { LogLine(line); });
    if (payoutWorker) {
      money.AttachWithdrawals([&w = *payoutWorker] {
        const payments::WithdrawalStatus status = w.Status();
        return payments::Availability{status.Ready, status.Reason};
      });
      paymentWorkers.StartWithdrawals([&w = *payoutWorker](std::stop_token token) {
        w.Run(token, [](const payments::WithdrawalStatus& status) { LogLine(WithdrawalLogLine(status)); });
      });
    }
  }
  // A start that fails from here on ends with the line that says why: the
  // payment workers stop before it is written, so no line of theirs follows.
  auto failStart = [&paymentWorkers](const std::string& line) {
    paymentWorkers.Stop();
    return Fatal(line);
  };
  // The administrator's wallet sign-in: the treasury names the admin.
  admin::WalletAdmin walletAdmin(clock,
                                 WalletAdminHooksFor(settings, auth, TreasuryInspector(settings.Payments),
                                                     [](const std::string& line) { LogLine(line); }),
                                 throttles->Options("admin sign-in throttle"));
  payments::BalanceAudit balanceAudit(payments::scannerConfig(settings.Payments),
                                      payments::BalanceAudit::Live(*store, depositScanner.get(), clock), clock);
  // The club chat room; the tournament start announcements post into it.
  floor::ClubChatRoom clubChat;
  {
    auto held = tournaments->lock();
    tournaments->onStarting = [&clubChat, &tables](const tournament::SNGTournament& t) {
      tournament::AnnounceTournamentStarting(clubChat, tables, t);
    };
  }
  // The public site parses its built-in templates and tables before
  // anything serves; a malformed one is a broken build.
  site::DownloadsOptions downloadsOptions;
  downloadsOptions.dir = settings.Downloads;
  downloadsOptions.store = store.get();
  downloadsOptions.log = [](const std::string& line) { LogLine(line); };
  site::Downloads downloads(std::move(downloadsOptions));
  site::SiteOptions siteOptions;
  siteOptions.clock = &clock;
  // Page views: the counter is built from the site's tracked pages before
  // any listener opens.
  std::unique_ptr<site::WebsiteCounter> websiteCounter;
  siteOptions.recordHit = [&websiteCounter](const web::Request& q) { websiteCounter->RecordWebsiteHit(q); };
  siteOptions.release = [&downloads] { return downloads.View(); };
  siteOptions.upcoming = [&tournaments](base::Time now) { return WebsiteUpcoming(tournaments.get(), now); };
  siteOptions.jurisdictions = [&auth, &store]() -> base::Result<std::vector<std::string>> {
    LocationAccess access(auth, store.get());
    auto rows = access.JurisdictionRows();
    if (!rows) return base::Fail(rows.error());
    std::vector<std::string> names;
    names.reserve(rows->size());
    for (auto& row : *rows) names.push_back(std::move(row.Name));
    return names;
  };
  auto website = site::Site::Create(std::move(siteOptions));
  if (!website) return failStart(fmt::format("site: {}", website.error()));
  websiteCounter = std::make_unique<site::WebsiteCounter>(site::WebsiteCounterOptions{
      (*website)->TrackedPages(), &clock, WebsiteHitWriter(*store, clock), [](const std::string& line) { LogLine(line); }});
  // 18: maintenance.
  Maintenance maintenance(
      tables, *store, clock,
      [&auth, &signInsPerClient, &signInsPerAccount, &walletAdmin] {
        auth.throttle().Sweep();
        auth.registerThrottle().Sweep();
        signInsPerClient.Sweep();
        signInsPerAccount.Sweep();
        walletAdmin.Throttle().Sweep();
      },
      [](const std::string& line) { LogLine(line); });
  // The page views waiting go to the store once a second, and the home
  // page's upcoming tournaments are taken here rather than by its requests.
  (*website)->RefreshUpcoming();
  maintenance.EveryPass([&websiteCounter, &website, &downloads] {
    websiteCounter->Flush();
    downloads.FlushCounts();
    (*website)->RefreshUpcoming();
  });
  // A database that ages past its limit while the server runs is said once.
  maintenance.EveryLongTask([&geoipStaleness] { geoipStaleness.Check(); });
  maintenance.Start();
  // 19: routes, each area mounting its own. The table WebSockets the public
  // listener hands over are booked in `sockets` until their workers end;
  // their frames and views are handled on the table workers, which no HTTP
  // request takes (kTableWorkers).
  web::OpenSockets sockets;
  // The public listener's two pools of request workers. Each is shared by
  // client groups by the one rule (web/fair_turns.h): a group holds at most
  // its share of a pool's threads at once (CARDORA_NET_LIMITS' client-workers
  // and client-password-workers, a quarter by default: 16 of the 64, 8 of
  // the 32), its other requests wait on their connections, holding no
  // thread, and the threads that free go to the groups waiting in turn. A
  // request a handler refuses at once holds its place like any other.
  boost::asio::thread_pool workers(kRequestWorkers);
  boost::asio::thread_pool tableWorkers(kTableWorkers);
  // The routes that derive a password key run here: a request waiting for
  // its derivation slot holds none of `workers`.
  boost::asio::thread_pool passwordWorkers(kPasswordWorkers);
  boost::asio::thread_pool controlWorkers(kControlWorkers);
  ClientVersionGate gate{resolved.dir, [&tables] { return tables.debugView; }};
  LocationAccess locationAccess(auth, store.get());
  const RouteParts parts{.settings = &settings,
                         .activeRevision = loaded->Stored.Revision,
                         .clock = &clock,
                         .store = store.get(),
                         .tables = &tables,
                         .tournaments = tournaments.get(),
                         .auth = &auth,
                         .location = &locationAccess,
                         .stop = &stop,
                         .money = &money,
                         .walletAdmin = &walletAdmin,
                         .balanceAudit = &balanceAudit,
                         .clubChat = &clubChat,
                         .pageViews = websiteCounter.get(),
                         .gate = &gate,
                         .log = [](const std::string& line) { LogLine(line); }};
  // Their descriptors stay counted in the public listener's socket ledger.
  TableSocketDeps tableSocketDeps = TableSocketDepsFor(parts, sockets, tableWorkers, *deadlines);
  tableSocketDeps.frames = TableFrameLimits(kTableWorkers);
  tableSocketDeps.socketSlots = limits->socketSlots;
  TableSockets tableSockets(std::move(tableSocketDeps));
  web::Mux publicMux;
  MountAccountRoutes(publicMux, parts);
  MountTableRoutes(publicMux, parts, tableSockets);
  MountHandRoutes(publicMux, parts);
  MountCashierRoutes(publicMux, parts);
  MountTournamentRoutes(publicMux, parts);
  admin::Router adminRouter(walletAdmin);
  admin::MountAdminRoutes(adminRouter, AdminRouteSourcesFor(parts));
  publicMux.Handle(std::string(admin::kAdminPrefix),
                   [&adminRouter](const web::Request& q, web::Response& r) { adminRouter.Serve(q, r); });
  WalletPages walletPages{settings.Static,
                          [&websiteCounter](const web::Request& q) { websiteCounter->RecordWebsiteHit(q); }};
  MountCatchAll(publicMux, StaticRoutes{.dir = resolved.dir,
                                        .walletAdmin = HandleWalletPage(walletPages, "/admin"),
                                        .walletDeposit = HandleWalletPage(walletPages, "/deposit"),
                                        .downloads = [&downloads](const web::Request& q,
                                                                  web::Response& r) { downloads.Handle(q, r); },
                                        .website = [&website](const web::Request& q,
                                                              web::Response& r) { (*website)->Handle(q, r); }});
  // The control listener's routes.
  StatusSource source;
  source.pid = ::getpid();
  source.started = clock.Now();
  source.addr = settings.Addr;
  source.databasePath = [&] { return store->Path(); };
  source.databaseBytes = [&] { return store->DatabaseSize(); };
  source.storedHands = [&] { return store->Stats().Hands; };
  source.depositsEnabled = [&money] { return money.DepositAvailability().Ready; };
  source.deposits = [&money]() -> std::optional<nlohmann::ordered_json> {
    auto status = money.ScannerStatus();
    if (!status) return std::nullopt;
    return status->ToJSON();
  };
  source.withdrawals = [&payoutWorker]() -> std::optional<nlohmann::ordered_json> {
    if (!payoutWorker) return std::nullopt;
    return payoutWorker->Status().ToJSON();
  };
  ControlSocket control(stop, tables, clock, source);
  web::Mux controlMux;
  // What each listener serves, read from the route tables themselves.
  control.routes = [&publicMux, &adminRouter, &controlMux] {
    nlohmann::ordered_json body;
    body["public"] = publicMux.Patterns();
    nlohmann::ordered_json admin = nlohmann::ordered_json::array();
    for (const auto& [path, methods] : adminRouter.Paths()) {
      admin.push_back(nlohmann::ordered_json{{"path", path}, {"methods", methods}});
    }
    body["admin"] = std::move(admin);
    body["control"] = controlMux.Patterns();
    return body;
  };
  control.storeCounters = [&store] { return StoreCountersReport(*store); };
  control.Register(controlMux, [&](const web::Request& q, web::Response& r) { locationAccess.HandleLocationFlags(q, r); });
  // 20: the start-up listing.
  for (const auto& row : tables.All()) {
    LogLine(fmt::format("table {:<16} {:<10} {} seats, {} players", row.id, row.stakes, row.seats, row.players));
  }
  LogLine(fmt::format("database {}, {} play chips for a new account", store->Path(), settings.StartingBalance));
  // 21: the listeners, public first.
  // The site's assets are read from memory only; its pages too, but for the
  // release manifests (small local files).
  std::vector<std::string> publicInline = NonBlockingPublicPaths();
  for (auto& p : (*website)->AssetPaths()) publicInline.push_back(std::move(p));
  for (auto& p : (*website)->PagePaths()) publicInline.push_back(std::move(p));
  // The store's one connection is shared by client group (store_turns.h):
  // each public request's store work waits in its group's turn, behind the
  // tables' work.
  auto publicHandler = web::WithSecurityHeaders(WithClientVersion(
      &gate, WithStoreTurns(auth, [&](const web::Request& q, web::Response& r) { publicMux.Serve(q, r); })));
  web::HttpServerOptions publicOptions = PublicListenerOptions(
      *deadlines, *limits, auth, [&walletAdmin](std::string_view id) { return walletAdmin.LiveSession(id); },
      std::move(publicInline));
  publicOptions.ownPoolPaths = PasswordWorkPaths();
  publicOptions.ownPool = &passwordWorkers;
  // The pools' shares, as stated where the pools are built.
  publicOptions.workerTurns = {.capacity = kRequestWorkers, .groupRunning = limits->clientWorkers};
  publicOptions.ownPoolTurns = {.capacity = kPasswordWorkers, .groupRunning = limits->clientPasswordWorkers};
  publicOptions.connectionContext = [&io]() -> boost::asio::io_context& { return io.Next(); };
  web::HttpServer publicServer(io.Context(), workers, publicHandler, std::move(publicOptions));
  web::HttpServer controlServer(controlIo.Context(), controlWorkers,
                                [&](const web::Request& q, web::Response& r) { controlMux.Serve(q, r); },
                                ControlListenerOptions(*limits));
  publicServer.onLog = [](const std::string& line) { LogLine(line); };
  controlServer.onLog = [](const std::string& line) { LogLine(line); };
  auto abandon = [&](const std::string& line) {
    // A failed start: nothing more runs; the workers go before what they
    // use, and before the line that says why.
    maintenance.Stop();
    publicServer.Close();
    controlServer.Close();
    workers.join();
    tableWorkers.join();
    passwordWorkers.join();
    controlWorkers.join();
    io.Stop();
    controlIo.Stop();
    return failStart(line);
  };
  if (auto r = publicServer.Listen(settings.Addr); !r) return abandon(r.error().message());
  if (auto r = controlServer.Listen(settings.Admin.Addr); !r) {
    publicServer.Close();
    return abandon(r.error().message());
  }
  // 22. The first start's import is written only now, with both ports
  // held: a start that failed before this point stored no settings, and the
  // next one reads the files again.
  if (loaded->Import) {
    auto imported = config::commitImport(*store, *loaded->Import);
    if (!imported) return abandon(imported.error().message());
    loaded->Stored = std::move(*imported);
    logRevision();
  }
  if (auto r = store->MarkServerConfigurationActive(loaded->Stored.Revision); !r) {
    return abandon(r.error().message());
  }
  LogLine(fmt::format("open {}", OpenURL(settings.Addr)));
  LogLine(fmt::format("control socket {} (tendrel status -config {})", settings.Admin.Addr, flags.config));
  // 23: serve, then wait.
  publicServer.onServeError = [&](const base::Error& e) {
    LogLine(fmt::format("http: {}", e));
    raiseStop();
  };
  controlServer.onServeError = [&](const base::Error& e) {
    LogLine(fmt::format("control socket: {}", e));
    raiseStop();
  };
  controlServer.Serve();
  publicServer.Serve();
  AwaitStop(
      stop,
      [&] {
        std::lock_guard l(waitMu);
        return signalled;
      },
      [](const std::string& line) { LogLine(line); });
  // The closing sequence. The maintenance worker is awaited: it uses the
  // store and the tables released below.
  maintenance.Stop();
  websiteCounter->Flush();  // the pass no longer writes them
  downloads.FlushCounts();
  tables.Stop();
  publicServer.Shutdown(std::chrono::seconds(2));
  // Taken-over connections are not the HTTP server's: close them here, and
  // wait for their readers and writers, before the manager they use goes.
  sockets.CloseAll();
  tables.Shutdown();
  // The request that began the stop may still be writing its answer when
  // the stop completes: let running requests finish before closing.
  controlServer.Shutdown(std::chrono::seconds(2));
  LogLine("stopped cleanly");
  // Releases, in reverse order of opening.
  stop.Join();
  workers.join();
  tableWorkers.join();
  passwordWorkers.join();
  controlWorkers.join();
  // The hand observations the pushes queued, written by their own thread:
  // after the sockets and the workers that queue them, before the store.
  tableSockets.StopObservations();
  // The scanner's thread, then the payout worker's.
  paymentWorkers.Stop();
  {
    boost::system::error_code ec;
    signals.cancel(ec);
  }
  io.Stop();
  controlIo.Stop();
  // Every session has stopped; the tournament manager goes before the table
  // manager it reaches, and both before the store they use.
  manager->setTournaments(nullptr);
  tournaments.reset();
  manager.reset();
  checker->Close();
  // The last page views and downloads, recorded by requests that ran
  // during the stop.
  websiteCounter->Flush();
  downloads.FlushCounts();
  if (auto r = store->Close(); !r) LogLine(fmt::format("closing the database: {}", r.error()));
  store.reset();
  lock->Release();
  return 0;
}

int Main(const std::vector<std::string>& args, const std::string& program) {
  // Before any thread: libcurl's set-up, and the payment rules config's
  // check applies.
  if (auto r = payments::InitTransport(); !r) return Fatal(r.error().message());
  payments::InstallPaymentSettingsRules();
  bool help = false;
  auto flags = ParseFlags(args, help);
  if (!flags) {
    if (!help) std::cerr << flags.error().message() << "\n";
    std::cerr << Usage(program);
    return help ? 0 : 2;
  }
  if (!flags->migrateConfig.empty()) {
    if (auto r = MigrateConfiguration(*flags); !r) return Fatal(r.error().message());
    std::cout << "Migration verified. Wrote server.toml, games.toml and payments.toml with a legacy backup. No "
                 "server or database was changed.\n";
    return 0;
  }
  if (!flags->checkGeoIP.empty()) {
    auto limit = CheckGeoIPLimit(*flags);
    if (!limit) return Fatal(limit.error().message());
    auto line = CheckGeoIP(flags->checkGeoIP, base::SystemClock::Get().Now(), *limit);
    if (!line) return Fatal(line.error().message());
    std::cout << *line << "\n";
    return 0;
  }
  if (flags->checkConfig) {
    if (auto r = CheckConfiguration(*flags); !r) return Fatal(r.error().message());
    std::cout << "Configuration valid.\n";
    return 0;
  }
  return RunServer(*flags);
}

}  // namespace cardora::server
