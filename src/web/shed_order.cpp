#include "web/shed_order.h"

#include <algorithm>
#include <unordered_map>

namespace cardora::web {

std::vector<size_t> PickToShed(std::span<const ShedView> held, size_t need, size_t want) {
  std::vector<size_t> out;
  want = std::max(want, need);
  if (want == 0) return out;
  struct Group {
    size_t held = 0;
    std::vector<size_t> waiting;  // pickable, not yet being answered
    size_t next = 0;              // the next of `waiting` to go
  };
  std::unordered_map<std::string_view, Group> groups;
  std::vector<size_t> idle, stalled;
  for (size_t i = 0; i < held.size(); ++i) {
    const ShedView& v = held[i];
    Group& g = groups[v.group];
    ++g.held;
    if (!v.pickable) continue;
    switch (v.state) {
      case ShedView::State::kIdle: idle.push_back(i); break;
      case ShedView::State::kStalled: stalled.push_back(i); break;
      case ShedView::State::kWaiting:
      case ShedView::State::kQueued: g.waiting.push_back(i); break;
      case ShedView::State::kAnswering: break;
    }
  }
  const auto older = [&held](size_t a, size_t b) { return held[a].since < held[b].since; };
  const auto take = [&](std::vector<size_t>& from, size_t upTo) {
    if (out.size() >= upTo) return;
    const size_t n = std::min(from.size(), upTo - out.size());
    std::partial_sort(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(n), from.end(), older);
    for (size_t k = 0; k < n; ++k) {
      out.push_back(from[k]);
      --groups[held[from[k]].group].held;
    }
  };
  take(idle, want);
  // Each stalled reply closed pauses its client's file replies: only as far
  // as needed, unless nothing is needed in particular (out of descriptors).
  take(stalled, need > 0 ? need : want);
  if (out.size() >= want) return out;

  size_t total = 0, count = 0;
  // Within a group: no session first; then a header or body awaited, the
  // oldest first; then a request waiting for a worker, the newest first.
  const auto before = [&held](size_t a, size_t b) {
    const ShedView& x = held[a];
    const ShedView& y = held[b];
    if (x.signedIn != y.signedIn) return !x.signedIn;
    const bool xq = x.state == ShedView::State::kQueued;
    const bool yq = y.state == ShedView::State::kQueued;
    if (xq != yq) return !xq;
    return xq ? x.since > y.since : x.since < y.since;
  };
  // The groups with a connection that may go, the one holding the most on
  // top (of those holding as many, the one whose next connection is oldest).
  const auto below = [&held](const Group* a, const Group* b) {
    if (a->held != b->held) return a->held < b->held;
    const ShedView& x = held[a->waiting[a->next]];
    const ShedView& y = held[b->waiting[b->next]];
    if (x.signedIn != y.signedIn) return x.signedIn;
    return x.since > y.since;
  };
  std::vector<Group*> heap;
  for (auto& [_, g] : groups) {
    total += g.held;
    count += g.held > 0;
    if (g.waiting.empty()) continue;
    // No more than `want` of a group can go: only those are put in order.
    const auto first = g.waiting.begin() + static_cast<std::ptrdiff_t>(std::min(g.waiting.size(), want));
    std::partial_sort(g.waiting.begin(), first, g.waiting.end(), before);
    g.waiting.erase(first, g.waiting.end());
    heap.push_back(&g);
  }
  std::make_heap(heap.begin(), heap.end(), below);
  while (out.size() < want && !heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), below);
    Group* top = heap.back();
    if (out.size() >= need) {
      // Past what is needed only a group above the mean gives way (any
      // group, when there is only one: no other is the worse for it), and
      // no request that has arrived whole: those go only as needed.
      if (count > 1 && top->held * count <= total) break;
      if (held[top->waiting[top->next]].state == ShedView::State::kQueued) {
        heap.pop_back();
        continue;
      }
    }
    out.push_back(top->waiting[top->next++]);
    --top->held;
    --total;
    if (top->next == top->waiting.size()) {
      heap.pop_back();
    } else {
      std::push_heap(heap.begin(), heap.end(), below);
    }
  }
  return out;
}

}  // namespace cardora::web
