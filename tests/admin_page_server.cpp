// The admin page and the admin API for the browser test: the page's files
// from a directory under "/admin/" with a strict content security policy
// (no inline script or style), and the real admin router on a treasury that
// always names the given address as its admin (the chain is not part of
// this test), with the dashboard, member, club funds and chat routes on an empty club
// and the settings editor (on the built-in configuration, applied nowhere)
// in a temporary directory. Listens on two loopback ports, so the test has a second
// origin of the same site; prints "<port> <port>" and serves until standard
// input closes.
//   admin_page_server <page directory> <admin address>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "admin/admin_chat.h"
#include "admin/admin_settings.h"
#include "admin/club_funds.h"
#include "admin/dashboard.h"
#include "admin/members.h"
#include "admin/router.h"
#include "admin/wallet_sign_in.h"
#include "base/text.h"
#include "config/rules.h"
#include "config/settings_document.h"
#include "config/settings_load.h"
#include "web/http_server.h"
#include "web/middleware.h"
#include "web/routes.h"

namespace {

using namespace cardora;

constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void ServePage(const std::string& dir, const web::Request& req, web::Response& res) {
  std::string name = req.path.substr(std::string_view("/admin/").size());
  if (name.empty()) name = "index.html";
  static const std::map<std::string, std::string> kTypes = {{"index.html", "text/html; charset=utf-8"},
                                                            {"admin.js", "text/javascript; charset=utf-8"},
                                                            {"admin-panels.js", "text/javascript; charset=utf-8"},
                                                            {"admin.css", "text/css; charset=utf-8"},
                                                            {"admin.svg", "image/svg+xml"}};
  auto type = kTypes.find(name);
  if (type == kTypes.end()) return web::NotFound(req, res);
  std::ifstream in(dir + "/" + name, std::ios::binary);
  std::stringstream body;
  body << in.rdbuf();
  res.Set("Content-Type", type->second);
  res.Set("Cache-Control", "no-store");
  res.Set("Content-Security-Policy", std::string(kPolicy));
  res.Write(200, body.str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: admin_page_server <page directory> <admin address>\n";
    return 2;
  }
  const std::string dir = argv[1];
  const std::string address = base::ToLowerASCII(argv[2]);
  // The listeners are bound first: the sign-in answers as their two hosts.
  web::Mux mux;
  web::IoThreads io(2);
  boost::asio::thread_pool workers(8);
  auto handler = web::WithSecurityHeaders([&](const web::Request& q, web::Response& r) { mux.Serve(q, r); });
  web::HttpServer first(io.Context(), workers, handler), second(io.Context(), workers, handler);
  std::vector<std::string> hosts;
  for (auto* server : {&first, &second}) {
    if (auto r = server->Listen("127.0.0.1:0"); !r) {
      std::cerr << r.error().message() << "\n";
      return 1;
    }
    hosts.push_back("127.0.0.1:" + std::to_string(server->Port()));
  }
  admin::WalletAdmin wallet(
      base::SystemClock::Get(),
      admin::WalletAdminHooks{[&] { return base::Result<admin::Inspection>(admin::Inspection{address, "0"}); },
                              [](const web::Request&) { return false; },
                              [](const web::Request& q) {
                                std::string host, port;
                                return web::SplitHostPort(q.remoteAddr, host, port) ? host : q.remoteAddr;
                              },
                              // No proxy here: a loopback peer is this machine.
                              [](const web::Request& q) { return web::Loopback(q); }, hosts});
  admin::Router router(wallet);
  std::string club = (std::filesystem::temp_directory_path() / "admin-page-XXXXXX").string();
  if (mkdtemp(club.data()) == nullptr) return 1;
  auto store = store::Store::Open(club + "/club.db");
  if (!store) {
    std::cerr << store.error().message() << "\n";
    return 1;
  }
  admin::DashboardSources dashboard;
  dashboard.store = store->get();
  dashboard.clock = &base::SystemClock::Get();
  router.Add(std::string(admin::kDashboardPath), admin::AdminMethods::kGet,
             [&](const web::Request& q, web::Response& r, const admin::AdminProof&) {
               admin::HandleDashboard(dashboard, q, r);
             });
  admin::MemberRoutes members;
  members.store = store->get();
  members.gate = &wallet;
  members.clock = &base::SystemClock::Get();
  admin::AddMemberRoutes(router, members);
  // The club funds' balances; no payout worker or chain, so their POSTs
  // are refused.
  admin::ClubFundsRoutes funds;
  funds.money.store = store->get();
  funds.money.treasury = "0x" + std::string(40, '7');
  funds.gate = &wallet;
  funds.clock = &base::SystemClock::Get();
  admin::AddClubFundsRoute(router, funds);
  floor::ClubChatRoom room;
  router.Add(std::string(admin::kAdminChatPath), admin::AdminMethods::kGetOrPost,
             [&](const web::Request& q, web::Response& r, const admin::AdminProof& a) {
               admin::HandleAdminChat(room, base::SystemClock::Get(), q, r, a);
             });
  // The settings editor on the built-in configuration; nothing runs to
  // apply a save to.
  auto builtIn = config::importDocument(config::Default());
  if (!builtIn) return 1;
  auto running = config::decodeSettingsDocument(*builtIn, {}, {});
  if (!running) {
    std::cerr << running.error().message() << "\n";
    return 1;
  }
  admin::SettingsSources settingsSources;
  settingsSources.store = store->get();
  settingsSources.clock = &base::SystemClock::Get();
  settingsSources.running = &*running;
  settingsSources.activeRevision = 1;
  admin::SettingsEditor settings(std::move(settingsSources));
  router.Add(std::string(admin::kAdminSettingsPath), admin::AdminMethods::kAny,
             [&](const web::Request& q, web::Response& r, const admin::AdminProof& a) {
               settings.HandleAdminConfiguration(q, r, a);
             });
  mux.Handle(std::string(admin::kAdminPrefix), [&](const web::Request& q, web::Response& r) { router.Serve(q, r); });
  mux.Handle("/admin/", [&](const web::Request& q, web::Response& r) { ServePage(dir, q, r); });
  first.Serve();
  second.Serve();
  std::cout << first.Port() << " " << second.Port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  first.Close();
  second.Close();
  workers.join();
  io.Stop();
  store->reset();
  std::filesystem::remove_all(club);
  return 0;
}
