// The member routes' method rules and the support-withdrawal seam behind the
// admin write gate (the store's side runs in tests/admin_members_process_test).
#include "admin/members.h"

#include <gtest/gtest.h>

namespace cardora::admin {
namespace {

constexpr char kMembersAdmin[] = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";

class MembersTest : public ::testing::Test {
 protected:
  web::Response Call(const std::string& method, std::string_view path) {
    web::Request req;
    req.method = method;
    req.path = std::string(path);
    req.body = "{}";
    AdminProof proof;
    proof.Address = kMembersAdmin;
    web::Response res;
    HandleAdminUser(routes_, req, res, proof);
    return res;
  }

  base::ManualClock clock_{base::Time::Unix(1'800'000'000)};
  WalletAdmin gate_{clock_, WalletAdminHooks{[] { return base::Result<Inspection>(Inspection{kMembersAdmin, "0"}); },
                                             [](const web::Request&) { return false; },
                                             [](const web::Request&) { return std::string("127.0.0.1"); }}};
  MemberRoutes routes_{nullptr, &gate_, &clock_, "", nullptr, nullptr};
};

TEST_F(MembersTest, MethodsAndTheWithdrawalSeamBehindTheGate) {
  struct Case {
    std::string method;
    std::string_view path;
    int status;
    std::string body;
  } cases[] = {
      {"PUT", kAdminUserPath, 405, R"({"error":"use POST"})"},
      {"DELETE", kAdminWithdrawalPath, 405, R"({"error":"use POST"})"},
      {"GET", kAdminTransferPath, 405, R"({"error":"use POST"})"},
      // No support withdrawal connected: refused, nothing reserved.
      {"POST", kAdminWithdrawalPath, 503, R"({"error":"Withdrawals are temporarily unavailable."})"},
  };
  for (const auto& c : cases) {
    auto res = Call(c.method, c.path);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(res.body, c.body + "\n") << c.method << " " << c.path;
  }
  int seamCalls = 0;
  routes_.supportWithdrawal = [&seamCalls](const web::Request&, web::Response& res, const AdminProof& admin) {
    ++seamCalls;
    EXPECT_EQ(admin.Address, kMembersAdmin);
    res.Write(201, "{}");
  };
  // One write counted above; 19 more pass, the 21st is refused before the
  // seam runs.
  for (int i = 0; i < 19; ++i) EXPECT_EQ(Call("POST", kAdminWithdrawalPath).status, 201) << i;
  auto refused = Call("POST", kAdminWithdrawalPath);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "{\"error\":\"try again later\"}\n");
  EXPECT_EQ(seamCalls, 19);
  // Reads are not writes.
  EXPECT_EQ(Call("GET", kAdminUserPath).status, 400);
}

}  // namespace
}  // namespace cardora::admin
