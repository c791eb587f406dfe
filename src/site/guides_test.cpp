/*
 * Tests the guides from three sides: small JSON texts written inline check the parser and its
 * errors, the built-in guide file is checked for its exact ids, sections and links, and whole
 * results built from guides are checked in the rendered page and the list of tracked pages. Tests
 * that depend on a parse or load assert its success before they look inside, so a broken file
 * stops them with its error. Changing the built-in guides means changing the expected tables here
 * as well.
 */
#include "site/guides.h"

#include <array>
#include <map>
#include <set>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <fmt/format.h>

#include "site/pages.h"
#include "site/site.h"
#include "site/website_traffic.h"

namespace cardora::site {
namespace {

TEST(GuideCardTest, PresentsEachKindOfCode) {
  struct Case {
    std::string_view code;
    bool back;
    std::string_view rank, suit;
    bool red;
    std::string_view description;
  };
  // One card for each suit, two red and two black, plus the back. "Td" covers the rank whose
  // display differs from its code, and "2c" a rank shown as it stands.
  const std::array<Case, 5> cases = {{
      {"Td", false, "10", "♦", true, "10 of diamonds"},
      {"As", false, "A", "♠", false, "Ace of spades"},
      {"Qh", false, "Q", "♥", true, "Queen of hearts"},
      {"2c", false, "2", "♣", false, "2 of clubs"},
      {"back", true, "", "", false, "Private card"},
  }};
  for (const auto& c : cases) {
    GuideCard card{std::string(c.code)};
    EXPECT_EQ(CardBack(card), c.back) << c.code;
    EXPECT_EQ(CardRank(card), c.rank) << c.code;
    EXPECT_EQ(CardSuit(card), c.suit) << c.code;
    EXPECT_EQ(CardRed(card), c.red) << c.code;
    EXPECT_EQ(CardDescription(card), c.description) << c.code;
  }
}

// Doubled braces are literal braces to fmt; the single pair takes the code. A valid card stands
// before the tested one, so the parser has to look past the first card.
std::string OneCardGuide(std::string_view code) {
  return fmt::format(R"({{"guides":[{{"id":"g","sections":[{{"id":"s","diagram":{{"kind":"cards",
      "groups":[{{"label":"x","cards":[{{"code":"As"}},{{"code":"{}"}}]}}]}}}}]}}]}})",
                     code);
}

TEST(GuideParseTest, ABadCardCodeStopsTheParseNamingTheCode) {
  // Each code breaks the rule in its own way: a rank outside the list, an unknown suit, nothing at
  // all, a ten written with two digits, a lower-case rank, and a back with a capital.
  for (std::string_view code : {"1s", "Tx", "", "10d", "as", "Back"}) {
    auto r = ParseGuides(OneCardGuide(code));
    ASSERT_FALSE(r.has_value()) << code;
    // Compares the whole message, so wrapping this error in kBadGuides or changing the quoting
    // would fail here.
    EXPECT_EQ(r.error().message(), fmt::format("invalid guide card: \"{}\"", code));
  }
  ASSERT_TRUE(ParseGuides(OneCardGuide("back")).has_value());
}

TEST(GuideParseTest, KeysMatchWithoutCaseAndOrderIsKept) {
  // The keys vary in case at each level, "extra" must be ignored, and the guide "b" stands before
  // "a" so that any sorting by id would show.
  auto r = ParseGuides(R"({"Guides":[
      {"ID":"b","TITLE":"Bee","Facts":[{"LABEL":"l","value":"v"}],"extra":1,
       "sections":[{"Id":"one","Diagram":{"Kind":"flow","Steps":[{"Title":"t","HREF":"/learn/a"}]}},{"id":"two"}],
       "Sources":[{"Title":"t","URL":"https://example.org/"}]},
      {"id":"a","title":"Ay","sections":[{"id":"x","diagram":null}]}]})");
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  const GameGuide& b = (*r)[0];
  EXPECT_EQ(b.id, "b");
  EXPECT_EQ(b.title, "Bee");
  ASSERT_EQ(b.facts.size(), 1u);
  EXPECT_EQ(b.facts[0].label, "l");
  ASSERT_EQ(b.sections.size(), 2u);
  ASSERT_TRUE(b.sections[0].diagram.has_value());
  EXPECT_EQ(b.sections[0].diagram->steps.at(0).href, "/learn/a");
  EXPECT_FALSE(b.sections[1].diagram.has_value());
  EXPECT_EQ(b.sources.at(0).url, "https://example.org/");
  EXPECT_EQ((*r)[1].id, "a");
  // A diagram given as null must read the same as one left out, as in section "two" above.
  EXPECT_FALSE((*r)[1].sections.at(0).diagram.has_value());
}

TEST(GuideParseTest, MalformedFilesFail) {
  // The first text is cut short and fails in the JSON library; the others are valid JSON of the
  // wrong shape, from the top level down to a card flag given as text. Both routes must end in the
  // same error kind.
  for (std::string_view text : {R"({"guides":[)", R"([])", R"({"guides":{}})", R"({"guides":[{"id":7}]})",
                                R"({"guides":[{"sections":[{"paragraphs":[1]}]}]})",
                                R"({"guides":[{"sections":[{"diagram":{"groups":[{"cards":[{"code":"As","selected":"yes"}]}]}}]}]})"}) {
    auto r = ParseGuides(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_TRUE(base::Is(r.error(), kBadGuides)) << text << ": " << r.error();
  }
}

TEST(GuidePathTest, FindsAGuideOnlyByItsExactPath) {
  auto guides = LoadSiteGuides();
  ASSERT_TRUE(guides.has_value()) << guides.error();
  for (std::string_view p : {"/learn/omaha", "/learn/omaha/"}) {
    const GameGuide* g = GameGuideForPath(*guides, p);
    ASSERT_NE(g, nullptr) << p;
    EXPECT_EQ(g->id, "omaha");
  }
  // Near misses: no id, the bare prefix without its slash, two final slashes, another letter case,
  // a missing separator, a fragment, a further segment and another root.
  for (std::string_view p : {"/learn/", "/learn", "/learn/omaha//", "/learn/Omaha", "/learnomaha", "/learn/omaha#hi-lo",
                             "/learn/omaha/x", "/omaha"}) {
    EXPECT_EQ(GameGuideForPath(*guides, p), nullptr) << p;
  }
}

// The built-in guides: their ids and anchors are linked from the home page
// and from each other, and the tracked pages follow them.
TEST(BuiltInGuidesTest, HoldTheGuidesSectionsAndWorkingLinks) {
  auto guides = LoadSiteGuides();
  ASSERT_TRUE(guides.has_value()) << guides.error();
  const std::vector<std::pair<std::string, std::vector<std::string>>> want = {
      {"holdem", {"same-game", "no-limit", "fixed-limit"}},
      {"omaha", {"two-plus-three", "pot-limit", "hi-lo"}},
      {"stud-razz", {"the-deal", "stud", "razz", "stud-eight"}},
      {"draw", {"the-sequence", "draw-or-pat", "rankings", "position"}},
      {"mixed-games", {"horse", "eight-game", "changing-gears"}},
  };
  // Asserted, not just expected, because the loop and the later lookups by number index into this
  // list.
  ASSERT_EQ(guides->size(), want.size());
  // Filled for all guides before any link is checked, since a step may point to a guide that comes
  // later in the file.
  std::map<std::string, std::set<std::string>> anchors;
  for (size_t i = 0; i < want.size(); ++i) {
    const GameGuide& g = (*guides)[i];
    EXPECT_EQ(g.id, want[i].first);
    std::vector<std::string> ids;
    for (const auto& s : g.sections) {
      ids.push_back(s.id);
      anchors[g.id].insert(s.id);
    }
    // Compares the ids as a list, so a section moved within its guide fails as well as one added
    // or removed.
    EXPECT_EQ(ids, want[i].second) << g.id;
    EXPECT_EQ(g.facts.size(), 3u) << g.id;
    EXPECT_FALSE(g.title.empty() || g.intro.empty() || g.remember.empty()) << g.id;
    EXPECT_TRUE(g.sources.size() >= 1 && g.sources.size() <= 3) << g.id;
  }
  // Diagrams where the guides draw them, by section.
  const std::map<std::string, std::string> kinds = {
      {"same-game", "flow"},    {"two-plus-three", "cards"}, {"pot-limit", "flow"}, {"hi-lo", "split"},
      {"the-deal", "cards"},    {"razz", "cards"},           {"the-sequence", "flow"}, {"draw-or-pat", "cards"},
      {"horse", "rotation"},    {"eight-game", "rotation"},
  };
  // The anchor part is optional: "/learn/omaha#hi-lo" gives "omaha" and "hi-lo", and
  // "/learn/omaha" leaves the anchor empty. A full match is required, so outside addresses fail.
  static const RE2 kInternal(R"(/learn/([a-z-]+)(?:#([a-z-]+))?)");
  int rotationLinks = 0;
  for (const auto& g : *guides) {
    for (const auto& link : g.sources) EXPECT_TRUE(link.url.starts_with("https://")) << link.url;
    for (const auto& s : g.sections) {
      auto kind = kinds.find(s.id);
      // Works in both directions: a section in the table must have a diagram, and one that is not
      // in it must have none.
      ASSERT_EQ(s.diagram.has_value(), kind != kinds.end()) << s.id;
      if (!s.diagram) continue;
      EXPECT_EQ(s.diagram->kind, kind->second) << s.id;
      for (const auto& step : s.diagram->steps) {
        if (step.href.empty()) continue;
        std::string id, anchor;
        ASSERT_TRUE(RE2::FullMatch(step.href, kInternal, &id, &anchor)) << step.href;
        ASSERT_TRUE(anchors.contains(id)) << step.href;
        if (!anchor.empty()) {
          EXPECT_TRUE(anchors[id].contains(anchor)) << step.href;
        }
        ++rotationLinks;
      }
    }
  }
  // Counts the step links of all the diagrams, whatever their kind. Without a fixed number the
  // link checks above would also pass if the links vanished from the file.
  EXPECT_EQ(rotationLinks, 13);
  const GameGuide& stud = (*guides)[2];
  // The first section is "the-deal", whose diagram the loop above has already asserted to exist.
  ASSERT_EQ(stud.sections[0].diagram->groups.size(), 5u);
  bool faceDown = false;
  for (const auto& group : stud.sections[0].diagram->groups) {
    for (const auto& card : group.cards) faceDown |= CardBack(card);
  }
  EXPECT_TRUE(faceDown);
  const GameGuide& draw = (*guides)[3];
  ASSERT_EQ(draw.sections[1].diagram->groups.size(), 2u);
  bool discard = false;
  // Looks at the first group alone; a discard marked in the second group would not satisfy this.
  for (const auto& card : draw.sections[1].diagram->groups[0].cards) discard |= card.discard;
  EXPECT_TRUE(discard);
}

// Guide text is data: whatever it holds is escaped for where it stands, and
// a step link that is no web address is neutralised.
TEST(LearnPageTest, EscapesGuideTextAndNeutralisesScriptLinks) {
  // The raw string needs its own delimiter because the text holds a closing parenthesis followed
  // by a quote, which would end a plain one. The hostile values sit in the title, a section id, a
  // step link and a source link, so element text, attributes and addresses are each tried.
  auto parsed = ParseGuides(R"j({"guides":[{"id":"x","title":"<img src=x onerror=alert(1)>","intro":"a \"quote\"",
      "sections":[{"id":"s\" onmouseover=\"alert(1)","title":"t","diagram":{"kind":"flow","steps":[
        {"title":"step","detail":"d","href":"javascript:alert(1)"},{"title":"ok","href":"/learn/x#s"}]}}],
      "sources":[{"title":"ref","url":"javascript:alert(2)"}]}]})j");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  auto templates = LoadSiteTemplates();
  ASSERT_TRUE(templates.has_value()) << templates.error();
  PageData data;
  data.page = SitePage::Learn;
  data.release.release.productName = "Cardora";
  // Points into `parsed`, which therefore has to stay alive and unchanged until the page is
  // rendered.
  data.guide = &(*parsed)[0];
  data.guides = *parsed;
  auto html = RenderPage(**templates, data);
  ASSERT_TRUE(html.has_value()) << html.error();
  EXPECT_EQ(html->find("<img src=x"), std::string::npos);
  // The escaped form must be present, so dropping the title altogether would not pass.
  EXPECT_NE(html->find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  // Searches the whole page, which covers the step link and the source link at once.
  EXPECT_EQ(html->find("javascript:"), std::string::npos);
  EXPECT_EQ(html->find("\" onmouseover=\""), std::string::npos);
  // The ordinary link must survive unchanged, which shows that not every address is replaced.
  EXPECT_NE(html->find("href=\"/learn/x#s\""), std::string::npos);
}

TEST(TrackedPagesTest, FollowTheGuidesUpToThirtyTwoSlots) {
  auto guides = LoadSiteGuides();
  ASSERT_TRUE(guides.has_value());
  auto tracked = TrackedWebsitePages(*guides);
  ASSERT_TRUE(tracked.has_value());
  // Eight fixed pages come first, then one path per guide in file order.
  const std::vector<std::string> want = {"/", "/about", "/eula", "/prohibited-jurisdictions", "/rng-audit",
                                         "/deposit/", "/deposit/guide.html", "/admin", "/learn/holdem", "/learn/omaha",
                                         "/learn/stud-razz", "/learn/draw", "/learn/mixed-games"};
  EXPECT_EQ(*tracked, want);
  std::string many = R"({"guides":[)";
  // Twenty-five guides with the eight fixed pages make 33, one more than fits. A guide needs just
  // an id here, because the parser does not ask for other fields.
  for (int i = 0; i < 25; ++i) many += fmt::format(R"({}{{"id":"g{}"}})", i ? "," : "", i);
  many += "]}";
  auto big = ParseGuides(many);
  ASSERT_TRUE(big.has_value());
  auto over = TrackedWebsitePages(*big);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "website page traffic bucket capacity exceeded");
  // Removing one guide brings the total to exactly 32, which must still be accepted; together with
  // the failure above this pins the limit from both sides.
  big->pop_back();
  EXPECT_TRUE(TrackedWebsitePages(*big).has_value());
}

}  // namespace
}  // namespace cardora::site
