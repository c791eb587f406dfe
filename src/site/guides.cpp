/*
 * Turns the JSON guide file into GameGuide values and puts one of them into a template dictionary.
 * Parsing goes top down from ParseGuides through small readers, one per level, that use Field,
 * Text, GuideFlag and List; a reader that meets a fault throws, and ParseGuides turns the throw
 * into a failed Result. The card functions derive rank, suit, colour and wording from the
 * two-character code whenever asked, so nothing derived is stored. GameGuideForPath picks the
 * guide for a request, and FillLearnPage then copies its content into nested dictionaries.
 */
#include "site/guides.h"

#include <ctemplate/template_dictionary.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/text.h"
#include "site/site_files.h"
#include "site/template_text.h"

namespace cardora::site {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kRanks = "23456789TJQKA";
constexpr std::string_view kSuits = "shdc";

// Carries a finished error up through the nested readers and List callbacks, so that none of them
// has to return a Result. It must not escape this file: ParseGuides, where the readers are
// entered, catches it.
struct GuideFault {
  base::Error error;
};

// The value of `name` in `obj`: the exact key first, else the first key equal
// without letter case; nullptr when absent or null.
const Json* Field(const Json& obj, std::string_view name) {
  // An exact key that holds null ends the search, so {"title":null,"Title":"x"} counts as having
  // no title.
  if (auto it = obj.find(name); it != obj.end()) return it->is_null() ? nullptr : &*it;
  // The library keeps object keys sorted, so "first" here is by key order and not by place in the
  // file: of "ID" and "Id", "ID" wins.
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (base::EqualFoldASCII(it.key(), name)) return it->is_null() ? nullptr : &*it;
  }
  return nullptr;
}

// Never returns, which lets callers go on to use the value without an else branch.
[[noreturn]] void Malformed(std::string_view what) { throw GuideFault{base::Detail(kBadGuides, std::string(what))}; }

// Readers call this before any field lookup, because Field walks keys and a value that is no
// object has none.
const Json& Object(const Json& v, std::string_view what) {
  if (!v.is_object()) Malformed(fmt::format("{} is not an object", what));
  return v;
}

// A missing or null field gives "", but a value of another type is a fault: numbers are not
// converted to text.
std::string Text(const Json& obj, std::string_view name) {
  const Json* v = Field(obj, name);
  if (!v) return {};
  if (!v->is_string()) Malformed(fmt::format("{} is not text", name));
  return v->get<std::string>();
}

bool GuideFlag(const Json& obj, std::string_view name) {
  const Json* v = Field(obj, name);
  if (!v) return false;
  if (!v->is_boolean()) Malformed(fmt::format("{} is not a boolean", name));
  return v->get<bool>();
}

// Builds a vector whose element type is whatever `each` returns, in file order. Missing and null
// lists come back empty, and a fault in one item throws out of the loop, so a partial list is
// never returned.
template <typename F>
auto List(const Json& obj, std::string_view name, F each) {
  std::vector<decltype(each(std::declval<const Json&>()))> out;
  const Json* v = Field(obj, name);
  if (!v) return out;
  if (!v->is_array()) Malformed(fmt::format("{} is not a list", name));
  out.reserve(v->size());
  for (const Json& item : *v) out.push_back(each(item));
  return out;
}

// The length is tested before the characters are indexed. Case counts: "Td" passes, while "td",
// "TD" and the three-character "10d" do not.
bool ValidCardCode(std::string_view code) {
  if (code == "back") return true;
  return code.size() == 2 && kRanks.find(code[0]) != std::string_view::npos &&
         kSuits.find(code[1]) != std::string_view::npos;
}

GuideCard ReadCard(const Json& v) {
  Object(v, "card");
  GuideCard c{Text(v, "code"), GuideFlag(v, "selected"), GuideFlag(v, "discard")};
  // Thrown as its own error instead of through Malformed, so the message names the code and is not
  // a kBadGuides. A card with no code at all ends here too, with an empty quoted text.
  if (!ValidCardCode(c.code)) throw GuideFault{base::Error::New(fmt::format("invalid guide card: {}", base::Quote(c.code)))};
  return c;
}

// Groups and steps are independent: a diagram may hold either, both or neither. `kind` is taken as
// it comes, with no check against a list of known ones.
GuideDiagram ReadDiagram(const Json& v) {
  Object(v, "diagram");
  GuideDiagram d;
  d.kind = Text(v, "kind");
  d.caption = Text(v, "caption");
  d.groups = List(v, "groups", [](const Json& g) {
    Object(g, "card group");
    return GuideCardGroup{Text(g, "label"), List(g, "cards", ReadCard)};
  });
  d.steps = List(v, "steps", [](const Json& s) {
    Object(s, "step");
    return GuideStep{Text(s, "title"), Text(s, "detail"), Text(s, "href")};
  });
  return d;
}

std::string ReadString(const Json& v) {
  if (!v.is_string()) Malformed("a list item is not text");
  return v.get<std::string>();
}

GuideSection ReadSection(const Json& v) {
  Object(v, "section");
  GuideSection s;
  s.id = Text(v, "id");
  s.title = Text(v, "title");
  s.paragraphs = List(v, "paragraphs", ReadString);
  s.bullets = List(v, "bullets", ReadString);
  // Absent and null leave the optional empty, whereas an empty object gives a diagram that is
  // present but has no content.
  if (const Json* d = Field(v, "diagram")) s.diagram = ReadDiagram(*d);
  return s;
}

// Beyond the types, nothing is required: a guide with no id or title parses with empty strings,
// and repeated ids are not refused.
GameGuide ReadGuide(const Json& v) {
  Object(v, "guide");
  GameGuide g;
  g.id = Text(v, "id");
  g.title = Text(v, "title");
  g.intro = Text(v, "intro");
  g.facts = List(v, "facts", [](const Json& f) {
    Object(f, "fact");
    return GuideFact{Text(f, "label"), Text(f, "value")};
  });
  g.sections = List(v, "sections", ReadSection);
  g.remember = Text(v, "remember");
  g.sources = List(v, "sources", [](const Json& l) {
    Object(l, "link");
    return GuideLink{Text(l, "title"), Text(l, "url")};
  });
  return g;
}

}  // namespace

bool CardBack(const GuideCard& card) { return card.code == "back"; }

// GuideCard is a plain struct that can be filled without ReadCard, so the empty code is tested
// before code[0] is read.
std::string CardRank(const GuideCard& card) {
  if (CardBack(card) || card.code.empty()) return {};
  if (card.code[0] == 'T') return "10";
  return std::string(1, card.code[0]);
}

// Needs no test for a card back: "back" ends in 'k', which falls to the default and gives "".
std::string_view CardSuit(const GuideCard& card) {
  if (card.code.empty()) return {};
  switch (card.code.back()) {
    case 's': return "♠";
    case 'h': return "♥";
    case 'd': return "♦";
    case 'c': return "♣";
    default: return {};
  }
}

// Skips the rank and looks for a red suit in the rest, so "Qh" is judged by its "h".
bool CardRed(const GuideCard& card) {
  if (CardBack(card) || card.code.empty()) return false;
  std::string_view rest = std::string_view(card.code).substr(1);
  return rest.find('h') != std::string_view::npos || rest.find('d') != std::string_view::npos;
}

std::string CardDescription(const GuideCard& card) {
  if (CardBack(card)) return "Private card";
  if (card.code.empty()) return {};
  std::string rank;
  switch (card.code[0]) {
    case 'A': rank = "Ace"; break;
    case 'K': rank = "King"; break;
    case 'Q': rank = "Queen"; break;
    case 'J': rank = "Jack"; break;
    // Number cards share the wording of CardRank, which is how "Td" becomes "10 of diamonds".
    default: rank = CardRank(card); break;
  }
  std::string_view suit;
  switch (card.code.back()) {
    case 's': suit = "spades"; break;
    case 'h': suit = "hearts"; break;
    case 'd': suit = "diamonds"; break;
    case 'c': suit = "clubs"; break;
    default: break;
  }
  return rank + " of " + std::string(suit);
}

// Both kinds of failure are caught here: faults raised by the readers keep their own error, and
// syntax errors from the library are wrapped in kBadGuides with its text as detail. An object
// without "guides" is no fault and gives an empty list.
base::Result<std::vector<GameGuide>> ParseGuides(std::string_view json) {
  try {
    Json doc = Json::parse(json.begin(), json.end());
    Object(doc, "the guide file");
    return List(doc, "guides", ReadGuide);
  } catch (const GuideFault& f) {
    return base::Fail(f.error);
  } catch (const Json::exception& e) {
    return base::Fail(base::Detail(kBadGuides, e.what()));
  }
}

base::Result<std::vector<GameGuide>> LoadSiteGuides() {
  auto bytes = SiteFile("site/learn-en.json");
  if (!bytes) return base::Fail(base::Detail(kBadGuides, "site/learn-en.json is missing"));
  return ParseGuides(*bytes);
}

namespace {

// An unknown key gives an empty view instead of an error. The view points into the table, so it
// must be used while the table lives.
std::string_view Message(const MessageTable& messages, std::string_view key) {
  auto it = messages.find(key);
  return it == messages.end() ? std::string_view() : std::string_view(it->second);
}

// The label carries the state in words as well as the sections do: a selected ace of spades reads
// "Ace of spades · " and then the learnSelected message. A discard adds its message after that, so
// a card with both flags shows both.
void FillCard(ctemplate::TemplateDictionary& d, const GuideCard& card, const MessageTable& messages) {
  std::string label = CardDescription(card);
  if (card.selected) label += fmt::format(" · {}", Message(messages, "learnSelected"));
  if (card.discard) label += fmt::format(" · {}", Message(messages, "learnDiscard"));
  d.SetValue("CARD_LABEL", TemplateText(label));
  // Exactly one of BACK and FACE is shown; rank and suit are set for the face alone.
  if (CardBack(card)) {
    d.ShowSection("BACK");
  } else {
    d.ShowSection("FACE");
    d.SetValue("RANK", TemplateText(CardRank(card)));
    d.SetValue("SUIT", TemplateText(CardSuit(card)));
  }
  if (CardRed(card)) d.ShowSection("RED");
  if (card.selected) d.ShowSection("SELECTED");
  if (card.discard) d.ShowSection("DISCARD");
}

void FillDiagram(ctemplate::TemplateDictionary& d, const GuideDiagram& diagram, const MessageTable& messages) {
  d.SetValue("KIND", TemplateText(diagram.kind));
  // The wrapper section is shown once around the repeated groups and stays hidden when there are
  // none, so no empty container is drawn. Steps below follow the same pattern.
  if (!diagram.groups.empty()) d.ShowSection("HAS_GROUPS");
  for (const auto& group : diagram.groups) {
    auto* g = d.AddSectionDictionary("GROUP");
    g->SetValue("GROUP_LABEL", TemplateText(group.label));
    for (const auto& card : group.cards) FillCard(*g->AddSectionDictionary("CARD"), card, messages);
  }
  if (!diagram.steps.empty()) d.ShowSection("HAS_STEPS");
  for (const auto& step : diagram.steps) {
    auto* s = d.AddSectionDictionary("STEP");
    s->SetValue("STEP_TITLE", TemplateText(step.title));
    s->SetValue("STEP_DETAIL", TemplateText(step.detail));
    // A step without an address takes the plain form, which avoids a link with an empty target.
    if (step.href.empty()) {
      s->ShowSection("STEP_PLAIN");
    } else {
      s->ShowSection("STEP_LINK");
      s->SetValue("STEP_HREF", TemplateText(step.href));
    }
  }
  // The caption gets a dictionary of its own, so an empty caption leaves out the section and its
  // markup.
  if (!diagram.caption.empty()) d.AddSectionDictionary("CAPTION")->SetValue("CAPTION_TEXT", TemplateText(diagram.caption));
}

}  // namespace

// Sections in the template stay hidden until a dictionary is added for them, and every
// AddSectionDictionary call yields one repetition. The loops therefore set the order on the page,
// and an empty list simply leaves its section out.
void FillLearnPage(ctemplate::TemplateDictionary& dict, const GameGuide& guide, std::span<const GameGuide> all,
                   const MessageTable& messages) {
  dict.SetValue("GUIDE_TITLE", TemplateText(guide.title));
  dict.SetValue("GUIDE_INTRO", TemplateText(guide.intro));
  dict.SetValue("REMEMBER", TemplateText(guide.remember));
  for (const auto& g : all) {
    auto* nav = dict.AddSectionDictionary("NAV");
    nav->SetValue("NAV_HREF", TemplateText("/learn/" + g.id));
    nav->SetValue("NAV_TITLE", TemplateText(g.title));
    // The id comparison lets `guide` be a copy instead of an element of `all` and still be marked
    // as current.
    if (&g == &guide || g.id == guide.id) nav->ShowSection("NAV_CURRENT");
  }
  for (const auto& f : guide.facts) {
    auto* fact = dict.AddSectionDictionary("FACT");
    fact->SetValue("FACT_LABEL", TemplateText(f.label));
    fact->SetValue("FACT_VALUE", TemplateText(f.value));
  }
  for (const auto& section : guide.sections) {
    // The contents entry and the section are made in the same pass from the same id, which keeps
    // link and anchor in step: "razz" gives "#razz" above and SECTION_ID "razz" below.
    auto* toc = dict.AddSectionDictionary("TOC");
    toc->SetValue("TOC_HREF", TemplateText("#" + section.id));
    toc->SetValue("TOC_TITLE", TemplateText(section.title));
    auto* s = dict.AddSectionDictionary("SECTION");
    s->SetValue("SECTION_ID", TemplateText(section.id));
    s->SetValue("SECTION_TITLE", TemplateText(section.title));
    for (const auto& p : section.paragraphs) s->AddSectionDictionary("PARAGRAPH")->SetValue("TEXT", TemplateText(p));
    if (section.diagram) FillDiagram(*s->AddSectionDictionary("DIAGRAM"), *section.diagram, messages);
    if (!section.bullets.empty()) s->ShowSection("HAS_BULLETS");
    for (const auto& b : section.bullets) s->AddSectionDictionary("BULLET")->SetValue("TEXT", TemplateText(b));
  }
  for (const auto& link : guide.sources) {
    auto* src = dict.AddSectionDictionary("SOURCE");
    src->SetValue("SOURCE_URL", TemplateText(link.url));
    src->SetValue("SOURCE_TITLE", TemplateText(link.title));
  }
}

// Returns a pointer into `guides`, valid as long as that storage is. The first guide wins if two
// share an id.
const GameGuide* GameGuideForPath(std::span<const GameGuide> guides, std::string_view path) {
  constexpr std::string_view kPrefix = "/learn/";
  if (path.size() <= 6 || !path.starts_with(kPrefix)) return nullptr;
  std::string_view id = path.substr(kPrefix.size());
  // Drops one slash at most: "/learn/omaha/" gives "omaha", but "/learn/omaha//" leaves "omaha/",
  // which matches no plain id.
  if (id.ends_with('/')) id.remove_suffix(1);
  for (const auto& g : guides) {
    if (g.id == id) return &g;
  }
  return nullptr;
}

}  // namespace cardora::site
