/*
 * Tests the site by calling Site::Handle directly, with no listener or network. MakeSite builds a
 * site from the built-in files with a fixed clock unless a test gives its own, and Call turns a
 * method, path and headers into a response. Release, jurisdictions, hits and upcoming lists come
 * in as callbacks, some capturing test variables by reference, so a test can change what the site
 * sees between two requests. The first tests check the message tables and templates on their own;
 * the later ones read status, headers and HTML of whole replies.
 */
#include "site/site.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include <unistd.h>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "site/messages.h"
#include "site/render.h"
#include "site/site_files.h"
#include "web/static_files.h"

namespace cardora::site {
namespace {

// The time stands still at 1,790,000,000,000 ms, the number the feed test expects as nowMs.
class FixedClock final : public base::Clock {
 public:
  base::Time Now() const override { return base::Time::UnixMilli(1'790'000'000'000); }
};

std::unique_ptr<Site> MakeSite(SiteOptions options = {}) {
  // Static because the site keeps only a pointer to its clock and outlives this call.
  static FixedClock clock;
  if (!options.clock) options.clock = &clock;
  auto site = Site::Create(std::move(options));
  EXPECT_TRUE(site.has_value()) << site.error();
  return std::move(*site);
}

web::Response Call(const Site& site, std::string method, std::string path,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> headers = {}) {
  web::Request req;
  req.method = std::move(method);
  req.path = std::move(path);
  // No query string is set, so target and path are the same. Handle is called without the
  // listener, so a HEAD reply still has its full body here, which lets a test compare it with the
  // GET page.
  req.target = req.path;
  for (const auto& [k, v] : headers) req.headers.set(web::BeastView(k), web::BeastView(v));
  web::Response res;
  site.Handle(req, res);
  // A page may come shared from the cache; the tests read it as text.
  if (res.sharedBody) res.body = std::string(res.Body());
  return res;
}

// The keys of the common table: the fixed names and the numbered series.
std::set<std::string> CommonKeys() {
  std::set<std::string> keys = {
      "eyebrow", "beta", "about", "home", "navLabel", "headline", "intro", "download", "downloadSoon",
      "requirements", "gamesHeading", "holdem", "holdemDetail", "omaha", "omahaDetail", "stud", "studDetail",
      "mixed", "mixedDetail", "footer", "release", "preview", "downloadSize", "draw", "drawDetail",
      "carouselLabel", "carouselRole", "rngAudit", "promoLobby", "promoRazz", "promoHoldem",
      "installerRequirements", "portableDownload", "macDownload", "macRequirements", "admin", "eula",
      "eulaTitle", "prohibited", "jurisdictions", "jurisdictionsTitle", "jurisdictionsIntro",
      "jurisdictionsEmpty", "zero", "zeroTitle", "zeroDetail", "zeroShort", "gamesEyebrow", "gamesTitle",
      "gamesIntro", "cashierEyebrow", "cashierTitle", "cashierIntro", "cashierNote", "cashierQualification",
      "cashierCurrency", "cashierNetwork", "heroNote", "heroNoteDetail", "clientCaption", "clubEyebrow",
      "clubTitle", "clubIntro", "clubSupport", "riskTitle", "riskDetail", "donation", "downloadEyebrow",
      "downloadTitle", "downloadPromise", "footnote", "navGames", "navCashier", "navClub", "navDownload",
      "headlineLead", "headlineMiddle", "headlineEmphasis", "help", "usdc", "howToPlay", "learnBack",
      "learnAudience", "learnNav", "learnContents", "learnRemember", "learnReferences", "learnReviewed",
      "learnSelected", "learnDiscard", "upcomingTitle", "upcomingNote", "upcomingStarts", "upcomingName",
      "upcomingGame", "upcomingEmpty", "upcomingGTD"};
  // The numbered series add 20 keys: 5 × 2 for the games, 4 formats and 3 × 2 for the cashier
  // steps.
  for (int i = 0; i < 5; ++i) {
    keys.insert("game" + std::to_string(i) + "Name");
    keys.insert("game" + std::to_string(i) + "Detail");
  }
  for (int i = 0; i < 4; ++i) keys.insert("format" + std::to_string(i));
  for (int i = 0; i < 3; ++i) {
    keys.insert("cashierStep" + std::to_string(i) + "Title");
    keys.insert("cashierStep" + std::to_string(i) + "Detail");
  }
  return keys;
}

TEST(SiteMessagesTest, TablesHoldExactlyTheirKeysAndTheGivenValues) {
  auto tables = LoadSiteMessages();
  ASSERT_TRUE(tables.has_value()) << tables.error();
  // Values that must match exactly. Ten of these keys, the upcomingGame_ ones, are not in
  // CommonKeys, so the loop below adds them to the wanted set.
  const std::array<std::pair<std::string_view, std::string_view>, 14> given = {{
      {"eyebrow", ""}, {"beta", "BETA"}, {"zero", "0%"}, {"upcomingGTD", "GTD"},
      {"upcomingGame_nlhe", "NL Hold’em"}, {"upcomingGame_lhe", "Limit Hold’em"},
      {"upcomingGame_plo", "PL Omaha"}, {"upcomingGame_plo8", "PL Omaha H/L"},
      {"upcomingGame_stud", "Stud"}, {"upcomingGame_stud_hilo", "Stud H/L"},
      {"upcomingGame_razz", "Razz"}, {"upcomingGame_lowball_triple", "2–7 Triple Draw"},
      {"upcomingGame_horse", "H.O.R.S.E."}, {"upcomingGame_8-game", "8-Game"},
  }};
  std::set<std::string> want = CommonKeys();
  for (const auto& [k, v] : given) want.insert(std::string(k));
  std::set<std::string> got;
  for (const auto& [k, v] : tables->common) got.insert(k);
  // Comparing whole sets fails both on a missing key and on an extra one, so a new message has to
  // be added here too.
  EXPECT_EQ(got, want);
  // 97 fixed names, 20 from the series and the 10 upcomingGame_ keys.
  EXPECT_EQ(tables->common.size(), 127u);
  for (const auto& [k, v] : given) EXPECT_EQ(tables->common.at(std::string(k)), v) << k;
  for (const auto& [k, v] : tables->common) {
    if (k != "eyebrow") {
      EXPECT_FALSE(v.empty()) << k;
    }
  }

  // For the about and audit tables only the keys are pinned; their texts may change freely.
  const std::set<std::string> aboutWant = {
      "aboutTitle", "aboutIntro", "aboutVision", "aboutFreeTitle", "aboutFree", "aboutSupportTitle",
      "aboutSupport", "aboutRiskLead", "aboutRisk", "aboutDonateTitle", "aboutDonate", "aboutDonationUser",
      "aboutDonateClosing"};
  std::set<std::string> aboutGot;
  for (const auto& [k, v] : tables->about) aboutGot.insert(k);
  EXPECT_EQ(aboutGot, aboutWant);

  const std::set<std::string> auditWant = {
      "auditTitle", "auditEyebrow", "auditIntro", "auditUpdated", "auditHome", "auditResult", "auditPass",
      "auditFail", "auditSamples", "auditRuns", "auditRegressions", "auditPathTitle", "auditPath",
      "auditSeparation", "auditResultsTitle", "auditResultsHelp", "auditResultsCaption", "auditMetric",
      "auditRun", "auditThreshold", "auditSampleRow", "auditInvalid", "auditDuplicateSeeds",
      "auditDuplicateDecks", "auditPosition", "auditPairs", "auditRepeat", "auditSuit", "auditRank",
      "auditStatisticsHelp", "auditLimitsTitle", "auditLimits", "auditOperatorLimit", "auditRaw",
      "auditTestsAllPassed", "auditVerifyTitle", "auditVerifyWhere", "auditVerifyCommitment", "auditVerifyDeck",
      "auditVerifyDeal", "auditVerifyLabels", "auditLabelCommitment", "auditLabelKey", "auditLabelShuffle",
      "auditLabelPlayers", "auditLabelV1"};
  std::set<std::string> auditGot;
  for (const auto& [k, v] : tables->audit) auditGot.insert(k);
  EXPECT_EQ(auditGot, auditWant);
}

// Reads the markers straight from the template bytes, so a misspelt key shows up even in a section
// that no test renders.
TEST(SiteMessagesTest, EveryKeyATemplatePrintsExists) {
  auto tables = LoadSiteMessages();
  ASSERT_TRUE(tables.has_value());
  // The audit page sees its own table and the other pages the one without it, so each template is
  // checked against the table it is rendered with.
  const MessageTable page = PageMessages(*tables, false, {});
  const MessageTable audit = PageMessages(*tables, true, {});
  static const RE2 kPrinted(R"(\{\{M_([A-Za-z0-9_-]+)\}\})");
  int printed = 0;
  for (const auto& f : EmbeddedFiles()) {
    if (!f.name.ends_with(".html")) continue;
    re2::StringPiece rest(f.bytes.data(), f.bytes.size());
    std::string key;
    // FindAndConsume moves `rest` past each match, so the loop ends when no marker is left.
    while (RE2::FindAndConsume(&rest, kPrinted, &key)) {
      ++printed;
      const bool auditPage = f.name == "site/rng-audit.html";
      EXPECT_TRUE((auditPage ? audit : page).contains(key)) << f.name << " prints " << key;
    }
  }
  // Without this, a pattern that matched nothing would let the test pass.
  EXPECT_GT(printed, 0);
}

TEST(SiteMessagesTest, ParseRefusesWhatIsNotAFlatTableOfTexts) {
  // Besides values that are not texts, the list holds an array and a bare string in place of the
  // table, a repeated key, an empty key and an object left open.
  const std::array<std::string_view, 8> bad = {
      "[]", R"({"a": 1})", R"({"a": {"b": "c"}})", R"({"a": ["b"]})", R"({"a": "b", "a": "c"})",
      R"({"": "x"})", R"({"a": "b")", R"("text")"};
  for (auto text : bad) {
    auto r = ParseMessageTable(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_TRUE(base::Is(r.error(), kBadMessageTable)) << text;
  }
  auto ok = ParseMessageTable(R"({"a": "x", "b": "<y>"})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->at("b"), "<y>");
}

TEST(SiteMessagesTest, ManifestReplacesOnlyKeysTheTablesHold) {
  SiteMessages tables;
  // `intro` is in all three tables with different values, so the result shows which one won: about
  // over common, or audit when the flag is set. `unknown` is in no table and must not come
  // through.
  tables.common = {{"headline", "common"}, {"intro", "i"}};
  tables.about = {{"intro", "about"}};
  tables.audit = {{"intro", "audit"}};
  MessageTable manifest = {{"headline", "mine"}, {"unknown", "x"}};
  auto page = PageMessages(tables, false, manifest);
  EXPECT_EQ(page, (MessageTable{{"headline", "mine"}, {"intro", "about"}}));
  EXPECT_EQ(PageMessages(tables, true, {}).at("intro"), "audit");
}

TEST(SiteTemplatesTest, TheRulesAreCheckedAtLoad) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  // Only the first case keeps the rules. The others leave out the autoescape line, put a newline
  // before it, write a modifier by hand (none, then h), leave an attribute unquoted or leave a
  // section open.
  const std::array<Case, 7> cases = {{
      {"{{%AUTOESCAPE context=\"HTML\"}}\n<p class=\"x\">{{A}}</p>", true},
      {"<p>{{A}}</p>", false},
      {"\n{{%AUTOESCAPE context=\"HTML\"}}<p>{{A}}</p>", false},
      {"{{%AUTOESCAPE context=\"HTML\"}}<p>{{A:none}}</p>", false},
      {"{{%AUTOESCAPE context=\"HTML\"}}<p>{{A:h}}</p>", false},
      {"{{%AUTOESCAPE context=\"HTML\"}}<a href={{A}}>x</a>", false},
      {"{{%AUTOESCAPE context=\"HTML\"}}<p>{{#S}}x</p>", false},  // does not parse
  }};
  for (const auto& c : cases) {
    const std::array<TemplateSource, 1> one = {{{"t.html", c.text}}};
    auto set = TemplateSet::Load(one);
    EXPECT_EQ(set.has_value(), c.ok) << c.text;
    if (!set) {
      EXPECT_TRUE(base::Is(set.error(), kBadTemplate));
    }
  }
}

TEST(SiteTemplatesTest, TheBuiltInTemplatesLoad) {
  auto set = LoadSiteTemplates();
  ASSERT_TRUE(set.has_value()) << set.error();
}

// A release with every download offered and a logo. Tests start from it and take away or change
// parts, so what differs on the page comes from those parts.
ReleaseView Offered() {
  ReleaseView r;
  r.ready = true;
  r.installerReady = true;
  r.macReady = true;
  r.release.productName = "Feltside";
  r.release.locale = "en";
  r.release.version = "1.4.2";
  r.release.markMode = "image";
  r.release.fileName = "client-1.4.2-win.zip";
  r.release.installer = DesktopInstaller{"client-setup-1.4.2.exe", "", 1, ""};
  r.mac.fileName = "client-1.4.2-mac-arm64.zip";
  r.logoReady = true;
  return r;
}

TEST(SitePagesTest, TheReleaseShapesTheHomePage) {
  auto site = MakeSite();
  auto tables = LoadSiteMessages();
  ASSERT_TRUE(tables.has_value());
  const std::string soon = tables->common.at("downloadSoon");

  struct Case {
    std::string name;
    std::function<void(ReleaseView&)> change;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Absent texts matter as much as present ones: the "soon" notice must disappear once something
  // is offered, and a download that is not ready must leave no link behind.
  const std::vector<Case> cases = {
      {"nothing offered", [](ReleaseView& r) { r = {}; },
       {"<span class=\"brand-name\">Cardora</span>", soon, "<html lang=\"en\">", "mark-\""},
       {"download-links", "/downloads/logo.svg"}},
      {"everything offered", [](ReleaseView&) {},
       {"href=\"/downloads/client-setup-1.4.2.exe\"", "href=\"/downloads/client-1.4.2-win.zip\"",
        "href=\"/downloads/client-1.4.2-mac-arm64.zip\"", "1.4.2</p>", "/downloads/logo.svg", "mark-image",
        ">Feltside</span>", "<link rel=\"icon\" href=\"/downloads/icon.png\">"},
       {soon}},
      // The directory's logo is linked only when there.
      {"release without a logo", [](ReleaseView& r) { r.logoReady = false; },
       {"href=\"/downloads/client-1.4.2-win.zip\"", "<link rel=\"icon\" href=\"/downloads/icon.png\">"},
       {"/downloads/logo.svg"}},
      {"logo without a release", [](ReleaseView& r) { r = {}; r.logoReady = true; }, {}, {"/downloads/logo.svg"}},
      {"no installer, no mac build", [](ReleaseView& r) { r.installerReady = false; r.macReady = false; },
       {"href=\"/downloads/client-1.4.2-win.zip\""}, {".exe", "mac-arm64"}},
      {"headline replaced, unknown key ignored",
       [](ReleaseView& r) { r.release.messages = {{"headline", "Cards at midnight"}, {"nonsense", "ZZZ"}}; },
       {"title=\"Cards at midnight\""}, {"ZZZ"}},
      {"German locale", [](ReleaseView& r) { r.release.locale = "de"; }, {"<html lang=\"de\">"}, {}},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one case's change from leaking into the next.
    ReleaseView r = Offered();
    c.change(r);
    SiteOptions options;
    options.release = [r] { return r; };
    auto s = MakeSite(std::move(options));
    auto res = Call(*s, "GET", "/");
    ASSERT_EQ(res.status, 200) << c.name;
    for (const auto& p : c.present) EXPECT_NE(res.body.find(p), std::string::npos) << c.name << ": " << p;
    for (const auto& a : c.absent) EXPECT_EQ(res.body.find(a), std::string::npos) << c.name << ": " << a;
  }
}

// A page is rendered once and served again while what it was drawn from
// stays the same: a new release, a new list of countries or, for the home
// page with its clock and tournaments, the next second renders it anew.
TEST(SitePagesTest, PagesAreRenderedOncePerChange) {
  base::ManualClock clock(base::Time::Unix(1'790'000'000));
  ReleaseView release;
  std::vector<std::string> countries = {"Atlantis"};
  int upcomingCalls = 0;
  SiteOptions options;
  options.clock = &clock;
  // Captured by reference, as are the countries below, so changing the variable changes the next
  // request's input.
  options.release = [&release] { return release; };
  options.jurisdictions = [&countries]() -> base::Result<std::vector<std::string>> { return countries; };
  options.upcoming = [&](base::Time) {
    ++upcomingCalls;
    return std::vector<WebsiteTournament>{};
  };
  auto site = MakeSite(std::move(options));
  auto get = [&](std::string path) {
    auto res = Call(*site, "GET", std::move(path));
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.Get("Cache-Control"), "no-store");
    return res.body;
  };
  const std::string home = get("/");
  EXPECT_NE(home.find("data-now=\"1790000000000\""), std::string::npos);
  // The clock started on a whole second, so 999 ms later it is still the same Unix second and the
  // kept page is served.
  clock.Advance(std::chrono::milliseconds(999));
  EXPECT_EQ(get("/"), home);
  // Equal pointers, not just equal text, show that both replies share one stored body.
  const auto shared = Call(*site, "GET", "/").sharedBody;
  EXPECT_TRUE(shared != nullptr && shared == Call(*site, "GET", "/").sharedBody)
      << "the rendered bytes are handed out as they are kept, not copied";
  EXPECT_EQ(Call(*site, "HEAD", "/").body, home) << "a HEAD reply keeps the page's length";
  // RefreshUpcoming is not called in this test, so the source is asked once for each render of the
  // home page, and the count shows how often it was rendered.
  EXPECT_EQ(upcomingCalls, 1) << "served from the rendered bytes within the second";
  // The last millisecond makes 1,000 in all and moves the clock to second 1,790,000,001, so the
  // home page is rendered again.
  clock.Advance(std::chrono::milliseconds(1));
  EXPECT_NE(get("/").find("data-now=\"1790000001000\""), std::string::npos);
  EXPECT_EQ(upcomingCalls, 2);

  const std::string guide = get("/learn/draw");
  const std::string list = get("/prohibited-jurisdictions/");
  // An hour matters only to the home page; the guide and the list stay the same. The other
  // spelling of each path also gives the same page, since both lead to one slot.
  clock.Advance(std::chrono::hours(1));
  EXPECT_EQ(get("/learn/draw/"), guide);
  EXPECT_NE(get("/learn/omaha"), guide);
  EXPECT_EQ(get("/prohibited-jurisdictions"), list);
  // The clock stands still from here on, so only the changed input can make the page new.
  countries.push_back("Lemuria");
  EXPECT_NE(get("/prohibited-jurisdictions").find("Lemuria"), std::string::npos);
  release = Offered();
  release.release.productName = "Feltside";
  EXPECT_NE(get("/learn/draw").find(">Feltside</span>"), std::string::npos);
  release.release.messages = {{"headline", "Cards at midnight"}};
  EXPECT_NE(get("/").find("Cards at midnight"), std::string::npos);
  release.logoReady = false;
  EXPECT_EQ(get("/learn/draw").find("/downloads/logo.svg"), std::string::npos);
}

TEST(SitePagesTest, HomePageHoldsItsSectionsInOrder) {
  auto site = MakeSite();
  auto res = Call(*site, "GET", "/index.html");
  ASSERT_EQ(res.status, 200);
  const std::vector<std::string> order = {
      "class=\"site-header\"", "class=\"hero\"", "class=\"fee-stamp\"", "/site/promo/03-holdem.png",
      "/site/promo/02-razz.png", "/site/promo/01-lobby.png", "id=\"upcoming\"",
      "01</span> <span class=\"suit suit-black\">♠", "href=\"/learn/holdem\"",
      "02</span> <span class=\"suit suit-red\">♦", "href=\"/learn/omaha\"",
      "03</span> <span class=\"suit suit-black\">♣", "href=\"/learn/stud-razz\"",
      "04</span> <span class=\"suit suit-red\">♥", "href=\"/learn/draw\"",
      "05</span> <span class=\"suit suit-black\">♠", "href=\"/learn/mixed-games\"", "class=\"formats\"",
      "class=\"fees\"", "id=\"cashier\"", "/site/usdc.png", "cashier-steps", "class=\"about-card\"", "<h2>",
      "id=\"download\"", "class=\"site-footer\""};
  size_t at = 0;
  // Each search starts where the previous part was found, so a part that appears only earlier in
  // the page fails. The repeated ♠, for instance, is told apart by its number, 01 or 05.
  for (const auto& part : order) {
    size_t next = res.body.find(part, at);
    ASSERT_NE(next, std::string::npos) << part << " after offset " << at;
    at = next;
  }
  EXPECT_NE(res.body.find("<link rel=\"stylesheet\" href=\"/site-learn.css\">"), std::string::npos);
  EXPECT_NE(res.body.find("class=\"site-public mark-\""), std::string::npos);
  // The about page's card has the first-level heading.
  auto about = Call(*site, "GET", "/about/");
  ASSERT_EQ(about.status, 200);
  EXPECT_NE(about.body.find("<h1>"), std::string::npos);
  EXPECT_EQ(about.body.find("site-learn.css"), std::string::npos);
  EXPECT_EQ(about.body.find("<script"), std::string::npos);
}

TEST(SitePagesTest, OutsideTextCannotAddScriptHandlersOrScriptURLs) {
  // One payload for markup, one for URL schemes and one for breaking out of a single-quoted
  // attribute.
  const std::array<std::string, 3> payloads = {"\"><script>alert(1)</script>", "javascript:alert(1)",
                                               "' onmouseover='alert(1)"};
  // The process id keeps test runs going on at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("site-xss-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::string> files;
  int n = 0;
  for (const auto& payload : payloads) {
    // The payload goes into names, file names, version, locale and messages, and into the country
    // list below, so one pass covers many places on the pages.
    ReleaseView r = Offered();
    r.release.productName = payload;
    r.release.markMode = payload;
    r.release.locale = payload;
    r.release.version = payload;
    r.release.fileName = payload;
    r.release.installer = DesktopInstaller{payload, "", 1, ""};
    r.mac.fileName = payload;
    r.release.messages = {{"headline", payload}, {"intro", payload}, {"footnote", payload}};
    SiteOptions options;
    options.release = [r] { return r; };
    options.jurisdictions = [payload]() -> base::Result<std::vector<std::string>> {
      return std::vector<std::string>{payload};
    };
    auto site = MakeSite(std::move(options));
    for (std::string path : {"/", "/about", "/eula", "/prohibited-jurisdictions"}) {
      auto res = Call(*site, "GET", path);
      ASSERT_EQ(res.status, 200) << path;
      // The javascript: payload has no character that HTML escaping changes, so it may rightly
      // appear as text and is not searched for.
      if (payload.find_first_of("<'") != std::string::npos) {
        EXPECT_EQ(res.body.find(payload), std::string::npos) << path << " printed " << payload << " raw";
      }
      // `n` runs on across payloads, so the 3 × 4 pages get separate names, page0 to page11.
      auto file = dir / ("page" + std::to_string(n++) + ".html");
      // The temporary stream closes at the end of the statement, so the page is written out before
      // the script starts.
      std::ofstream(file) << res.body;
      files.push_back(file.string());
    }
  }
  std::string cmd = "python3 " + std::string(CARDORA_TESTDATA_DIR) + "/html_safety.py";
  for (const auto& f : files) cmd += " " + f;
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (size_t got = fread(buf, 1, sizeof buf, p)) out.append(buf, got);
  // A zero status and no output are both needed: a script that failed to start leaves a status
  // other than zero.
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(out, "");
  std::filesystem::remove_all(dir);
}

TEST(SiteHandlerTest, MethodGateErrorsAndHeaders) {
  int hits = 0;
  SiteOptions options;
  options.recordHit = [&](const web::Request&) { ++hits; };
  // The jurisdictions source fails throughout, which gives the 503 below.
  options.jurisdictions = []() -> base::Result<std::vector<std::string>> { return base::Fail("store closed"); };
  auto site = MakeSite(std::move(options));

  auto post = Call(*site, "POST", "/");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.Get("Allow"), "GET, HEAD");
  EXPECT_EQ(post.body, "use GET or HEAD\n");
  EXPECT_EQ(post.Get("Content-Type"), "text/plain; charset=utf-8");

  // These fail in different places: /learn/nothing is taken for a guide page and fails at the
  // guide lookup, while the other three are neither in the asset table nor a known page. The
  // replies still carry the policy header, which is set before assets and pages are looked up.
  for (std::string path : {"/nope", "/learn/nothing", "/site/promo/04.png", "/about/x"}) {
    auto res = Call(*site, "GET", path);
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_EQ(res.body, "404 page not found\n");
    EXPECT_EQ(res.Get("Content-Security-Policy"), kSiteCSP);
  }
  // Without a source the feed lists nothing.
  auto upcoming = Call(*site, "GET", "/site-upcoming.json");
  EXPECT_EQ(upcoming.status, 200);
  EXPECT_EQ(upcoming.body, "{\"nowMs\":1790000000000,\"tournaments\":[]}\n");
  EXPECT_EQ(upcoming.Get("Content-Security-Policy"), "");

  auto down = Call(*site, "GET", "/prohibited-jurisdictions");
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.body, "Could not load prohibited jurisdictions. Please retry.\n");
  // Nothing so far was a page sent: a 405, four 404s, the feed and a 503.
  EXPECT_EQ(hits, 0);

  auto head = Call(*site, "HEAD", "/about");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Get("Cache-Control"), "no-store");
  EXPECT_EQ(head.Get("Content-Type"), "text/html; charset=utf-8");
  // HEAD gets the page's headers but is not counted as a view.
  EXPECT_EQ(hits, 0);
  auto get = Call(*site, "GET", "/eula/");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.Get("Content-Security-Policy"), kSiteCSP);
  EXPECT_EQ(hits, 1);
}

TEST(SiteHandlerTest, JurisdictionsListNamesOrSaysNone) {
  std::vector<std::string> names = {"Atlantis", "Zembla"};
  SiteOptions options;
  options.jurisdictions = [&names]() -> base::Result<std::vector<std::string>> { return names; };
  auto site = MakeSite(std::move(options));
  auto listed = Call(*site, "GET", "/prohibited-jurisdictions/");
  ASSERT_EQ(listed.status, 200);
  // The line break and two spaces come from the template, so changing its layout there changes
  // this text.
  EXPECT_NE(listed.body.find("<li>Atlantis</li>\n  <li>Zembla</li>"), std::string::npos);
  // The page was cached with two names; the empty list no longer matches it, so the page is
  // rendered again.
  names.clear();
  auto empty = Call(*site, "GET", "/prohibited-jurisdictions");
  auto tables = LoadSiteMessages();
  EXPECT_NE(empty.body.find(tables->common.at("jurisdictionsEmpty")), std::string::npos);
  EXPECT_EQ(empty.body.find("<li>"), std::string::npos);
}

TEST(SiteHandlerTest, LicenceIsOneEscapedBlock) {
  auto site = MakeSite();
  auto res = Call(*site, "GET", "/eula");
  ASSERT_EQ(res.status, 200);
  // The first and the last match being the same means there is just one such block; the ASSERT
  // below rules out that both found nothing.
  EXPECT_EQ(res.body.find("<pre"), res.body.rfind("<pre"));
  size_t start = res.body.find("<pre class=\"agreement\">");
  size_t end = res.body.find("</pre>");
  ASSERT_NE(start, std::string::npos);
  std::string block = res.body.substr(start, end - start);
  EXPECT_NE(block.find("16. TOURNAMENTS"), std::string::npos);
  // Quotes in the agreement must arrive as entities, which shows that the text was escaped on its
  // way into the page.
  EXPECT_NE(block.find("&quot;as is&quot;"), std::string::npos);
}

TEST(SiteHandlerTest, AssetsCarryTheirDigestAndAnswerConditionsAndRanges) {
  auto site = MakeSite();
  // Assets() holds just the files found at Create, so a listed file that is not built in is not
  // tried.
  for (const auto& asset : site->Assets()) {
    auto res = Call(*site, "GET", std::string(asset.path));
    ASSERT_EQ(res.status, 200) << asset.path;
    EXPECT_EQ(res.body, asset.bytes);
    EXPECT_EQ(res.Get("Content-Type"), asset.contentType);
    EXPECT_EQ(res.Get("Cache-Control"), "no-cache");
    // Worked out anew from the bytes, so an ETag kept for other content would fail.
    EXPECT_EQ(res.Get("ETag"), QuotedSha256(asset.bytes));
    EXPECT_EQ(res.Get("Last-Modified"), "");
  }
  auto css = SiteFile("site/site.css");
  ASSERT_TRUE(css.has_value());
  const std::string etag = QuotedSha256(*css);
  // A condition matches on the exact tag, on the tag within a list and on `*`; the weak form W/
  // does not match here and gets the whole file.
  EXPECT_EQ(Call(*site, "GET", "/site.css", {{"If-None-Match", etag}}).status, 304);
  EXPECT_EQ(Call(*site, "GET", "/site.css", {{"If-None-Match", "\"x\", " + etag}}).status, 304);
  EXPECT_EQ(Call(*site, "GET", "/site.css", {{"If-None-Match", "*"}}).status, 304);
  EXPECT_EQ(Call(*site, "GET", "/site.css", {{"If-None-Match", "W/" + etag}}).status, 200);
  auto part = Call(*site, "GET", "/site.css", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(part.status, 206);
  // Both ends of a range count, so 0-9 is ten bytes.
  EXPECT_EQ(part.body, css->substr(0, 10));
  EXPECT_EQ(part.Get("Content-Range"), "bytes 0-9/" + std::to_string(css->size()));
  // No byte has this position as long as the style sheet is at most 999,999 bytes long.
  EXPECT_EQ(Call(*site, "GET", "/site.css", {{"Range", "bytes=999999-"}}).status, 416);
}

}  // namespace
}  // namespace cardora::site
