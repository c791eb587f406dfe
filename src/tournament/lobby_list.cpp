/*
 * Renders the lobby once and shares the text between requests until the manager's change counter
 * moves on or the list gets too old. Reply takes the list from Current, which calls Build when
 * needed, and then picks the shared text or renders one with the viewer's own part. A built list
 * is not modified once published, so replies read it without a lock while their shared_ptr keeps
 * it alive. mu_ guards the current pointer and buildMu_ lets one build run at a time.
 */
#include "tournament/lobby_list.h"

#include <utility>

#include "base/json.h"

namespace cardora::tournament {

namespace {

constexpr std::string_view kLobbyListHead = "{\"tournaments\":[";
constexpr std::string_view kLobbyListTail = "]}\n";

std::shared_ptr<const std::string> EmptyLobbyList() {
  static const auto empty = std::make_shared<const std::string>(std::string(kLobbyListHead) + std::string(kLobbyListTail));
  return empty;
}

// The view text of item for viewer: the shared one, or its own copy given
// the viewer's part.
void AppendLobbyView(std::string& out, const nlohmann::ordered_json& view, const ViewerPart* part,
                const std::string& text) {
  if (part == nullptr) {
    out += text;
    return;
  }
  // Works on a copy, because the view belongs to the list that other replies may be reading.
  nlohmann::ordered_json own = view;
  ShowViewer(own, *part);
  out += base::DumpJSON(own);
}

}  // namespace

LobbyList::LobbyList(TournamentManager& manager, Options options) : manager_(manager), options_(options) {}

bool LobbyList::Fresh(const Built* b, uint64_t changes, base::Time now) const {
  // A counter above the requested one is fine, as it includes those changes. A clock that has
  // stepped back before b->at makes the list stale, so it can't be kept beyond its age limit that
  // way.
  return b != nullptr && b->changes >= changes && now >= b->at && now - b->at < options_.maxAge;
}

std::shared_ptr<const LobbyList::Built> LobbyList::Current() {
  // Read before the list is looked at: a build that read a later value
  // under the manager's mutex has seen every change made before this request.
  const uint64_t changes = manager_.changes();
  const auto& clock = manager_.clock();
  {
    std::lock_guard lock(mu_);
    if (Fresh(current_.get(), changes, clock->Now())) return current_;
  }
  // mu_ is not held during a build, so requests that find a fresh list don't wait for it.
  std::unique_lock build(buildMu_, std::try_to_lock);
  if (!build.owns_lock()) {
    {
      // Only too old, with its successor on the way: the old list serves.
      std::lock_guard lock(mu_);
      if (current_ != nullptr && current_->changes >= changes) return current_;
    }
    // The present list lacks a change this request must see, so waiting is the one choice left.
    build.lock();
  }
  {
    // Looked at again because the build just waited for may already have produced a good enough
    // list; without this, each waiter would build its own.
    std::lock_guard lock(mu_);
    if (Fresh(current_.get(), changes, clock->Now())) return current_;
  }
  std::shared_ptr<const Built> built = Build();
  builds_.fetch_add(1);
  std::lock_guard lock(mu_);
  current_ = built;
  return built;
}

std::shared_ptr<const LobbyList::Built> LobbyList::Build() {
  auto b = std::make_shared<Built>();
  {
    auto held = manager_.lock();
    // Read under the same lock as the tournaments, so the number matches the state rendered here.
    b->changes = manager_.changes();
    b->at = manager_.clock()->Now();
    const bool paused = manager_.paused();
    std::vector<const SNGTournament*> listed = ListedLocked(manager_, b->at);
    b->listed = listed.size();
    b->items.reserve(manager_.items().size());
    auto add = [&](const SNGTournament& t) {
      Item item;
      item.id = t.ID;
      item.view = TournamentView(t, {}, paused, b->at);
      item.viewers = ViewerParts(t);
      b->byID.emplace(t.ID, b->items.size());
      b->items.push_back(std::move(item));
    };
    // Listed tournaments go in first, so positions below b->listed form the public list. entrantOf
    // is filled before the rest are added, so it holds listed positions alone, in ascending order,
    // as ListFor needs.
    for (const SNGTournament* t : listed) add(*t);
    for (size_t i = 0; i < b->items.size(); ++i) {
      for (const auto& [account, part] : b->items[i].viewers) b->entrantOf[account].push_back(i);
    }
    // The others answer ?id= alone.
    for (const auto& [id, t] : manager_.items()) {
      if (!b->byID.contains(id)) add(t);
    }
  }
  // The texts, after the manager's mutex.
  std::string whole(kLobbyListHead);
  for (size_t i = 0; i < b->items.size(); ++i) {
    Item& item = b->items[i];
    item.text = base::DumpJSON(item.view);
    item.alone = std::make_shared<const std::string>(std::string(kLobbyListHead) + item.text + std::string(kLobbyListTail));
    // The view is needed again just to add a viewer's part; without viewers the text is enough and
    // the memory is released.
    if (item.viewers.empty()) item.view = nlohmann::ordered_json();
    if (i >= b->listed) continue;
    if (i > 0) whole += ',';
    whole += item.text;
  }
  whole += kLobbyListTail;
  b->whole = std::make_shared<const std::string>(std::move(whole));
  return b;
}

std::shared_ptr<const std::string> LobbyList::ListFor(const Built& b, const std::vector<size_t>& mine,
                                                      std::string_view viewer) {
  std::string out;
  out.reserve(b.whole->size() + 64 * mine.size());
  out += kLobbyListHead;
  size_t next = 0;
  for (size_t i = 0; i < b.listed; ++i) {
    if (i > 0) out += ',';
    const Item& item = b.items[i];
    const ViewerPart* part = nullptr;
    // mine ascends, so one cursor is enough: with {1, 4}, items 1 and 4 are rendered for the
    // viewer and the others reuse their text. The lookup can't miss, since Build took these
    // positions from the same viewers maps.
    if (next < mine.size() && mine[next] == i) {
      part = &item.viewers.find(viewer)->second;
      ++next;
    }
    AppendLobbyView(out, item.view, part, item.text);
  }
  out += kLobbyListTail;
  return std::make_shared<const std::string>(std::move(out));
}

std::shared_ptr<const std::string> LobbyList::Reply(std::string_view viewer, std::string_view id) {
  std::shared_ptr<const Built> b = Current();
  if (!id.empty()) {
    auto at = b->byID.find(id);
    if (at == b->byID.end()) return EmptyLobbyList();
    const Item& item = b->items[at->second];
    // Asks the item itself and not entrantOf, which doesn't cover tournaments outside the public
    // list.
    auto part = viewer.empty() ? item.viewers.end() : item.viewers.find(viewer);
    if (part == item.viewers.end()) return item.alone;
    std::string out(kLobbyListHead);
    AppendLobbyView(out, item.view, &part->second, item.text);
    out += kLobbyListTail;
    return std::make_shared<const std::string>(std::move(out));
  }
  auto mine = viewer.empty() ? b->entrantOf.end() : b->entrantOf.find(viewer);
  // Anonymous viewers and those without an entry in a listed tournament share one string, with no
  // copy made.
  if (mine == b->entrantOf.end()) return b->whole;
  return ListFor(*b, mine->second, viewer);
}

}  // namespace cardora::tournament
