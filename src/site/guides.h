// The learning guides: the club's less familiar games explained to players
// who know Texas Hold'em, one page per guide under "/learn/". The guides are
// data ("site/learn-en.json"), parsed and checked once at start.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "site/messages.h"

namespace ctemplate {
class TemplateDictionary;
}  // namespace ctemplate

namespace cardora::site {

inline const base::Error kBadGuides = base::Error::Fixed("site: malformed guide file");

// A card of a diagram: "back" for a face-down card, or a rank of
// "23456789TJQKA" and a suit of "shdc".
struct GuideCard {
  std::string code;
  bool selected = false;  // used in the example
  bool discard = false;   // to be exchanged
};

bool CardBack(const GuideCard& card);
// "" face down, "10" for T, else the rank character.
std::string CardRank(const GuideCard& card);
// ♠ ♥ ♦ ♣ for the last character; "" for any other.
std::string_view CardSuit(const GuideCard& card);
bool CardRed(const GuideCard& card);
// "Private card", or "Ace of spades", "10 of diamonds", "7 of clubs".
std::string CardDescription(const GuideCard& card);

struct GuideCardGroup {
  std::string label;
  std::vector<GuideCard> cards;
};

struct GuideStep {
  std::string title;
  std::string detail;
  std::string href;  // may be empty
};

struct GuideDiagram {
  std::string kind;  // the style class "diagram-" + kind
  std::string caption;
  std::vector<GuideCardGroup> groups;
  std::vector<GuideStep> steps;
};

struct GuideSection {
  std::string id;  // the anchor
  std::string title;
  std::vector<std::string> paragraphs;
  std::vector<std::string> bullets;
  std::optional<GuideDiagram> diagram;
};

struct GuideFact {
  std::string label;
  std::string value;
};

struct GuideLink {
  std::string title;
  std::string url;
};

struct GameGuide {
  std::string id;  // the path segment
  std::string title;
  std::string intro;
  std::vector<GuideFact> facts;
  std::vector<GuideSection> sections;
  std::string remember;
  std::vector<GuideLink> sources;
};

// One JSON object whose "guides" holds the list; keys match the fields
// without letter case and unknown keys are ignored. A card code outside the
// rule fails with "invalid guide card: %q"; any other fault is kBadGuides.
// File order is kept.
base::Result<std::vector<GameGuide>> ParseGuides(std::string_view json);

// The built-in guides, "site/learn-en.json".
base::Result<std::vector<GameGuide>> LoadSiteGuides();

// The guide a request path names: over 6 bytes, "/learn/" first, the rest
// without one trailing "/" equal to an id; nullptr otherwise.
const GameGuide* GameGuideForPath(std::span<const GameGuide> guides, std::string_view path);

// Fills the guide page's dictionary ("site/learn.html"): `guide` shown,
// `all` in the navigation, the card labels from `messages`.
void FillLearnPage(ctemplate::TemplateDictionary& dict, const GameGuide& guide, std::span<const GameGuide> all,
                   const MessageTable& messages);

}  // namespace cardora::site
