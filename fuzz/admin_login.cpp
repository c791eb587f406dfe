// The bodies of the administrator's challenge and sign-in requests, and the
// challenge cookie, are outside bytes. The challenge handler answers 200
// only for a body whose first JSON value is an empty object, else 400, and
// holds nothing either way. With a challenge issued, the sign-in handler
// never opens a session for a body no administrator signed: a body that is
// not an object whose "signature" is text of exactly 132 characters (as
// "0x" and 130 digits) is 400 "invalid signature"; any other is 401, and no
// challenge is used up (only the admin's signature uses one). A challenge
// cookie the server did not seal, sent with a well-formed signature, is 401
// "challenge expired" (or "request a new challenge" when the header holds
// no such cookie). Every refusal is a JSON error and sets no cookie.
#include <string>

#include <nlohmann/json.hpp>

#include "admin/wallet_sign_in.h"
#include "fuzz/check.h"
#include "web/json_io.h"

using namespace cardora;

namespace {

// The treasury's admin: an address no test key signs for.
const std::string kAdmin = "0x" + std::string(40, '7');

admin::WalletAdminHooks Hooks() {
  return admin::WalletAdminHooks{[] { return base::Result<admin::Inspection>(admin::Inspection{kAdmin, "1000000"}); },
                                 [](const web::Request&) { return false; },
                                 [](const web::Request&) { return std::string("127.0.0.1"); },
                                 [](const web::Request&) { return true; },
                                 {"127.0.0.1"}};
}

web::Request Post(std::string body) {
  web::Request req;
  req.method = "POST";
  req.headers.set("Host", "127.0.0.1");
  req.headers.set("Origin", "http://127.0.0.1");
  req.body = std::move(body);
  return req;
}

void CheckRefusal(const web::Response& res, int status, std::string_view message) {
  FUZZ_CHECK_MSG(res.status == status, std::to_string(res.status));
  auto body = nlohmann::json::parse(res.body, nullptr, false);
  FUZZ_CHECK_MSG(body.is_object() && body.value("error", "") == message, res.body);
  FUZZ_CHECK(res.Get("Set-Cookie").empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(fuzz::AsText(data, size));
  base::ManualClock clock;

  {
    admin::WalletAdmin wallet(clock, Hooks());
    web::Response res;
    wallet.HandleChallenge(Post(body), res);
    if (res.status == 200) {
      auto value = web::DecodeFirstValue(body);
      FUZZ_CHECK(value && value->is_object() && value->empty());
      FUZZ_CHECK(!res.Get("Set-Cookie").empty());
    } else {
      CheckRefusal(res, 400, "invalid challenge request");
    }
    FUZZ_CHECK(wallet.UsedChallenges() == 0);
  }

  admin::WalletAdmin wallet(clock, Hooks());
  web::Response issued;
  wallet.HandleChallenge(Post("{}"), issued);
  FUZZ_CHECK(issued.status == 200);
  std::string cookie(issued.Get("Set-Cookie"));
  cookie = cookie.substr(0, cookie.find(';'));

  web::Request login = Post(body);
  login.headers.set("Cookie", cookie);
  web::Response res;
  wallet.HandleLogin(login, res);
  if (res.status == 400) {
    CheckRefusal(res, 400, "invalid signature");
  } else {
    FUZZ_CHECK_MSG(res.status == 401, res.body);
    auto reply = nlohmann::json::parse(res.body, nullptr, false);
    const std::string error = reply.is_object() ? reply.value("error", "") : "";
    FUZZ_CHECK_MSG(error == "invalid signature" || error == "administrator signature required", res.body);
    FUZZ_CHECK(res.Get("Set-Cookie").empty());
  }
  FUZZ_CHECK(wallet.UsedChallenges() == 0);

  // The input as the challenge cookie, alone and after the issued one's
  // value, with a signature of the right form.
  if (body.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos) {
    const std::string signature = "{\"signature\":\"0x" + std::string(130, '1') + "\"}";
    const std::string sealed = cookie.substr(cookie.find('=') + 1);
    for (const std::string& value : {body, sealed + body}) {
      web::Request forged = Post(signature);
      forged.headers.set("Cookie", std::string(admin::kChallengeCookie) + "=" + value);
      if (forged.Cookie(admin::kChallengeCookie) == sealed) continue;  // read as the issued one, unaltered
      web::Response refused;
      wallet.HandleLogin(forged, refused);
      FUZZ_CHECK_MSG(refused.status == 401, refused.body);
      auto reply = nlohmann::json::parse(refused.body, nullptr, false);
      const std::string error = reply.is_object() ? reply.value("error", "") : "";
      FUZZ_CHECK_MSG(error == "challenge expired" || error == "request a new challenge", refused.body);
      FUZZ_CHECK(refused.Get("Set-Cookie").empty());
    }
  }
  FUZZ_CHECK(wallet.UsedChallenges() == 0);
  FUZZ_CHECK(wallet.OpenSessions() == 0);
  return 0;
}
