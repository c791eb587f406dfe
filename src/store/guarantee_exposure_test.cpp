/*
 * Runs a table of tournament documents through both ways of reading the exposure, the quick one
 * and the full parse, and holds both to one expected answer. Each row expects either an amount or
 * an exact error message, so a reader that succeeds where it should fail is caught too. Most rows
 * are built around one treasury address, since a document counts only when it is a real-money
 * tournament of that treasury. The last rows feed text that cannot be read as a JSON object.
 */
#include "store/guarantee_exposure.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace cardora::store {
namespace {

// The match is on exact text: the row that writes the prefix as 0X gives 0, while the row that
// spells the leading 0 as a JSON escape still matches once decoded.
constexpr std::string_view kExposureTreasury = "0x1111111111111111111111111111111111111111";

// A registering document of the treasury with the given members after
// realMoney and treasury.
std::string Doc(const std::string& members) {
  // The doubled braces come out as single ones. The members follow the treasury's closing quote
  // directly, so a non-empty argument must start with its own comma. Braces inside the argument
  // are copied as they are, so nested objects need no doubling.
  return fmt::format(R"({{"realMoney":true,"treasury":"{}"{}}})", kExposureTreasury, members);
}

// An empty error marks a row that expects an amount. Rows with an error carry an exposure of 0,
// which is not compared.
struct ExposureCase {
  const char* name;
  std::string doc;
  int64_t exposure;     // when error is empty
  std::string error;    // the error's message
};

// Each document's answer, which the quick read and the full parse must both
// give (the full parse is how every document used to be read).
TEST(GuaranteeExposure, SameAnswerAsTheFullParse) {
  // Filled in with a member name at run time; fmt checks format strings while compiling, hence the
  // fmt::runtime wrapper in the rows.
  const std::string notInteger = "store: tournament document: {} is not an integer";
  // The first row gives 500000000 - 10 * 20000000 = 300000000. An entry of 11 covers 110 of a
  // guarantee of 100, and the answer stops at 0 instead of -10. An entry of -1 does not lift the
  // answer above 100. The largest signed 64-bit value is accepted, and one more is out of range.
  const ExposureCase cases[] = {
      {"guarantee less the minimum field's entries",
       Doc(R"(,"guarantee":500000000,"minPlayers":10,"config":{"Entry":20000000,"Name":"Major"},"players":[])"),
       300000000, ""},
      {"entries cover the guarantee", Doc(R"(,"guarantee":100,"minPlayers":10,"config":{"Entry":11})"), 0, ""},
      {"entries exactly cover it", Doc(R"(,"guarantee":100,"minPlayers":10,"config":{"Entry":10})"), 0, ""},
      {"no minimum", Doc(R"(,"guarantee":100,"config":{"Entry":10})"), 100, ""},
      {"no entry", Doc(R"(,"guarantee":100,"minPlayers":10)"), 100, ""},
      {"config not an object", Doc(R"(,"guarantee":100,"minPlayers":10,"config":[1])"), 100, ""},
      {"negative guarantee", Doc(R"(,"guarantee":-5,"minPlayers":1,"config":{"Entry":1})"), 0, ""},
      {"negative entry", Doc(R"(,"guarantee":100,"minPlayers":3,"config":{"Entry":-1})"), 100, ""},
      {"null members", Doc(R"(,"guarantee":null,"minPlayers":null,"config":{"Entry":null})"), 0, ""},
      {"no guarantee", Doc(""), 0, ""},
      {"members in another order, padded",
       R"( { "config" : { "Entry" : 10 } , "minPlayers" : 2 , "guarantee" : 50 , "treasury" : ")" +
           std::string(kExposureTreasury) + R"(" , "realMoney" : true } )",
       30, ""},
      {"largest guarantee", Doc(R"(,"guarantee":9223372036854775807)"), INT64_MAX, ""},
      {"repeated guarantee: the last counts", Doc(R"(,"guarantee":100,"guarantee":70)"), 70, ""},
      {"escaped treasury text", R"({"realMoney":true,"treasury":"\u0030x1111111111111111111111111111111111111111",)"
                                R"("guarantee":9})", 9, ""},
      {"escaped member name", R"({"realMoney":true,"treasury":")" + std::string(kExposureTreasury) + R"(","guar\u0061ntee":8})",
       8, ""},
      {"byte-order mark", "\xEF\xBB\xBF" + Doc(R"(,"guarantee":7)"), 7, ""},
      {"entry with an exponent", Doc(R"(,"guarantee":100,"minPlayers":1,"config":{"Entry":1e1})"), 0,
       fmt::format(fmt::runtime(notInteger), "Entry")},
      // Not the treasury's real-money tournament: nothing exposed, whatever
      // the other members hold.
      {"play money", R"({"realMoney":false,"treasury":")" + std::string(kExposureTreasury) + R"(","guarantee":"x"})", 0, ""},
      {"realMoney absent", R"({"treasury":")" + std::string(kExposureTreasury) + R"(","guarantee":100})", 0, ""},
      {"realMoney as text", R"({"realMoney":"true","treasury":")" + std::string(kExposureTreasury) + R"(","guarantee":100})",
       0, ""},
      {"realMoney as 1", R"({"realMoney":1,"treasury":")" + std::string(kExposureTreasury) + R"(","guarantee":100})", 0, ""},
      {"another treasury", R"({"realMoney":true,"treasury":"0x2222222222222222222222222222222222222222","guarantee":1})",
       0, ""},
      {"treasury in capitals",
       R"({"realMoney":true,"treasury":"0X1111111111111111111111111111111111111111","guarantee":1})", 0, ""},
      {"treasury not text", R"({"realMoney":true,"treasury":7,"guarantee":1})", 0, ""},
      {"no treasury", R"({"realMoney":true,"guarantee":1})", 0, ""},
      // Members that are not integers.
      {"guarantee as text", Doc(R"(,"guarantee":"100")"), 0, fmt::format(fmt::runtime(notInteger), "guarantee")},
      {"guarantee with a fraction", Doc(R"(,"guarantee":100.0)"), 0, fmt::format(fmt::runtime(notInteger), "guarantee")},
      {"guarantee true", Doc(R"(,"guarantee":true)"), 0, fmt::format(fmt::runtime(notInteger), "guarantee")},
      {"guarantee past 64 bits", Doc(R"(,"guarantee":9223372036854775808)"), 0,
       "store: tournament document: guarantee out of range"},
      {"guarantee far past 64 bits", Doc(R"(,"guarantee":99999999999999999999)"), 0,
       fmt::format(fmt::runtime(notInteger), "guarantee")},
      {"minimum as list", Doc(R"(,"guarantee":1,"minPlayers":[2])"), 0, fmt::format(fmt::runtime(notInteger), "minPlayers")},
      {"entry as object", Doc(R"(,"guarantee":1,"minPlayers":1,"config":{"Entry":{}})"), 0,
       fmt::format(fmt::runtime(notInteger), "Entry")},
      {"guarantee checked before minimum", Doc(R"(,"minPlayers":"x","guarantee":"y")"), 0,
       fmt::format(fmt::runtime(notInteger), "guarantee")},
      // Unreadable documents.
      {"not JSON", "{realMoney:true}", 0, "store: unreadable tournament document"},
      {"not an object", "[]", 0, "store: unreadable tournament document"},
      {"cut short", Doc("").substr(0, 30), 0, "store: unreadable tournament document"},
      {"invalid UTF-8 in a name", Doc(",\"name\":\"\xFF\",\"guarantee\":1"), 0, "store: unreadable tournament document"},
      {"trailing text", Doc(R"(,"guarantee":1)") + "x", 0, "store: unreadable tournament document"},
      {"empty", "", 0, "store: unreadable tournament document"},
  };
  for (const auto& c : cases) {
    // The rows share the same assertions, so the row's name is what tells one failure from
    // another.
    SCOPED_TRACE(c.name);
    // Both functions have one signature, so the same checks run on each through a pointer.
    for (auto* read : {&GuaranteeExposure, &GuaranteeExposureParsed}) {
      auto got = (*read)(c.doc, kExposureTreasury);
      if (c.error.empty()) {
        // The streamed error is evaluated only when the check fails, which is when there is an
        // error to read.
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(*got, c.exposure);
      } else {
        ASSERT_FALSE(got.has_value()) << *got;
        // The whole message is compared, so it also fixes which member is blamed: when guarantee
        // and minPlayers are both text, guarantee is named.
        EXPECT_EQ(got.error().message(), c.error);
      }
    }
  }
}

}  // namespace
}  // namespace cardora::store
