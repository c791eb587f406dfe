// Where a member may play from: the cash and tournament gates, the signup
// policy, the jurisdiction declaration and the operator's location flags.
//
// Two prohibited lists exist side by side: the gates enforce the running
// checker's list; the signup agreement and the public page publish the
// settings document's geoip.banned_countries when present (an edit is
// published at once and enforced after the next start).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "server/auth.h"
#include "store/store.h"
#include "web/http_server.h"

namespace cardora::server {

struct JurisdictionRow {
  std::string Code;
  std::string Name;
};

class LocationAccess {
 public:
  LocationAccess(Authn& auth, store::Store* store) : auth_(auth), store_(store) {}

  // False when a refusal was written; the caller then returns.
  bool CheckCashLocation(web::Response& res, const web::Request& req, const std::string& accountID, std::string_view event);
  bool CheckTournamentLocation(web::Response& res, const web::Request& req, const std::string& accountID);

  void HandleSignupPolicy(const web::Request& req, web::Response& res);
  void HandleLocationDeclaration(const web::Request& req, web::Response& res);
  // Control listener.
  void HandleLocationFlags(const web::Request& req, web::Response& res);

  // The published list's rows (Authn::Published: from memory), sorted by
  // name.
  base::Result<std::vector<JurisdictionRow>> JurisdictionRows();

 private:
  static std::vector<JurisdictionRow> Rows(const std::vector<std::string>& codes);
  Authn& auth_;
  store::Store* store_;
};

}  // namespace cardora::server
