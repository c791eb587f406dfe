/*
 * Estimates how often three hands of given classes finish in each of the six orders, and stores,
 * reloads and looks up the results. simulateTriples hands out blocks of triples to worker threads;
 * simulateBlock ranks the combinations on each board and samples the triples that still need
 * deals. Counts sit in canonical triple order, which tripleIndex and tripleAt define, and the text
 * form relies on that order because its lines carry no class indexes. Lookups for unsorted classes
 * go through that order too: ThreeWayEquity::orders sorts the classes, reads one entry and renames
 * the orders back to the caller's players. The lookup tables are static, built on first use and
 * then only read, so all threads share them.
 */
#include "botgen/threeway.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/gzip.h"
#include "base/pcg.h"
#include "eval/rankers.h"

namespace cardora::botgen {

namespace {

// Every two-card combination (global index 0..1325), its card mask, and the
// global indexes of each class's combinations.
struct Combos {
  std::array<std::array<uint8_t, 2>, 1326> cards{};
  std::array<uint64_t, 1326> mask{};
  std::array<std::vector<uint16_t>, kClasses> ofClass;
  Combos() {
    // Global indexes are issued class by class, and the arrays are fixed in size, so the
    // classCombos lists must add up to 1326 entries.
    int g = 0;
    for (int cls = 0; cls < kClasses; ++cls) {
      for (auto c : classCombos(cls)) {
        cards[static_cast<size_t>(g)] = c;
        mask[static_cast<size_t>(g)] = (uint64_t{1} << c[0]) | (uint64_t{1} << c[1]);
        ofClass[static_cast<size_t>(cls)].push_back(static_cast<uint16_t>(g));
        ++g;
      }
    }
  }
};

const Combos& combos() {
  // Initialisation of a function-local static is thread-safe, which matters because several
  // workers may arrive here first at the same time.
  static const Combos c;
  return c;
}

// pairStart[a][b]: the index of triple (a, b, b).
struct TripleIndex {
  // Entries with b < a keep -1, so callers must pass sorted classes.
  std::vector<int64_t> pairStart = std::vector<int64_t>(kClasses * kClasses, -1);
  TripleIndex() {
    int64_t i = 0;
    for (int a = 0; a < kClasses; ++a) {
      for (int b = a; b < kClasses; ++b) {
        pairStart[static_cast<size_t>(a * kClasses + b)] = i;
        // For fixed a and b, c runs from b to the last class. With 169 classes, (0,0,0) is at 0,
        // (0,1,1) at 169 and (0,2,2) at 169 + 168 = 337.
        i += kClasses - b;
      }
    }
  }
};

const TripleIndex& tripleIndexes() {
  static const TripleIndex t;
  return t;
}

// Order index by (r0 < r1, r0 < r2, r1 < r2) for three different ranks
// (lower is better); 7 marks the impossible patterns.
constexpr std::array<uint8_t, 8> kStrictOrder = {
    5,  // r2 < r1 < r0
    3,  // r1 < r2 < r0
    7,
    2,  // r1 < r0 < r2
    4,  // r2 < r0 < r1
    7,
    1,  // r0 < r2 < r1
    0,  // r0 < r1 < r2
};

}  // namespace

void addShowdown(OrderCounts& cnt, uint16_t r0, uint16_t r1, uint16_t r2) {
  if (r0 != r1 && r0 != r2 && r1 != r2) {
    // Ranks 10, 30, 20 give 4 + 2 + 0 = 6, and entry 6 of the table is order 1, that is players 0,
    // 2, 1.
    const int key = (r0 < r1 ? 4 : 0) | (r0 < r2 ? 2 : 0) | (r1 < r2 ? 1 : 0);
    cnt[kStrictOrder[static_cast<size_t>(key)]] += 6;
    return;
  }
  const std::array<uint16_t, 3> r = {r0, r1, r2};
  std::array<bool, 6> fits{};
  uint32_t m = 0;
  // An order fits when the ranks never decrease along it. Ranks 5, 5, 9 fit orders 0 and 2 only,
  // so m is 2 and each gets 3. Here m can only be 2 or 6, so 6 / m is exact and a deal still adds
  // 6 in total.
  for (size_t o = 0; o < 6; ++o) {
    const auto& ord = kOrders[o];
    fits[o] = r[static_cast<size_t>(ord[0])] <= r[static_cast<size_t>(ord[1])] &&
              r[static_cast<size_t>(ord[1])] <= r[static_cast<size_t>(ord[2])];
    m += fits[o] ? 1 : 0;
  }
  for (size_t o = 0; o < 6; ++o) {
    if (fits[o]) cnt[o] += 6 / m;
  }
}

namespace {

// decode[na][nb][x] = (x % na) | (x / na % nb) << 4 | (x / (na nb)) << 8:
// one draw below na nb nc split into three list indexes without dividing.
struct Decode {
  // Indexed directly by list size; only sizes 4, 6 and 12 (suited, pair, offsuit) are filled.
  std::array<std::array<std::vector<uint16_t>, 13>, 13> at;
  Decode() {
    for (int na : {4, 6, 12}) {
      for (int nb : {4, 6, 12}) {
        auto& d = at[static_cast<size_t>(na)][static_cast<size_t>(nb)];
        // The bound uses 12, the longest third list, so one table serves every nc. With na = 4 and
        // nb = 6, x = 50 gives indexes 2, 0 and 2. Each index is below 16 and fits its four bits.
        for (int x = 0; x < na * nb * 12; ++x) d.push_back(static_cast<uint16_t>(x % na | (x / na % nb) << 4 | (x / (na * nb)) << 8));
      }
    }
  }
};

const Decode& decodes() {
  static const Decode d;
  return d;
}

// Sampling state of one unfinished triple. The pointers borrow from the static tables and from the
// caller's output, so copying an entry while compacting the list is cheap and keeps the same
// target.
struct Active {
  const uint16_t* ga;
  const uint16_t* gb;
  const uint16_t* gc;
  const uint16_t* decode;
  uint32_t nabc;
  uint32_t attempts;  // per board
  int64_t accepted;
  OrderCounts* out;
};

void simulateBlock(std::span<const ClassTriple> triples, std::span<OrderCounts> out, int64_t samples, base::Pcg& rng) {
  const Combos& cs = combos();
  std::vector<Active> active;
  active.reserve(triples.size());
  for (size_t i = 0; i < triples.size(); ++i) {
    out[i] = OrderCounts{};
    const auto& la = cs.ofClass[static_cast<size_t>(triples[i].a)];
    const auto& lb = cs.ofClass[static_cast<size_t>(triples[i].b)];
    const auto& lc = cs.ofClass[static_cast<size_t>(triples[i].c)];
    // Counts the choices of three holdings that share no card, before any board is considered.
    int64_t valid = 0;
    for (uint16_t x : la) {
      for (uint16_t y : lb) {
        if (cs.mask[x] & cs.mask[y]) continue;
        for (uint16_t z : lc) valid += ((cs.mask[x] | cs.mask[y]) & cs.mask[z]) ? 0 : 1;
      }
    }
    // A triple with no valid choice would never reach its sample target and the board loop would
    // not end; the skip also keeps the division below away from zero.
    if (valid == 0 || samples <= 0) continue;
    const auto total = static_cast<int64_t>(la.size() * lb.size() * lc.size());
    Active t;
    t.ga = la.data();
    t.gb = lb.data();
    t.gc = lc.data();
    t.decode = decodes().at[la.size()][lb.size()].data();
    t.nabc = static_cast<uint32_t>(total);
    // Roughly the inverse of the acceptance rate. For AA, AA, KK there are 216 choices and 36
    // valid ones, hence 6 attempts per board.
    t.attempts = static_cast<uint32_t>(std::clamp<int64_t>(total / valid, 1, 16));
    t.accepted = 0;
    t.out = &out[i];
    active.push_back(t);
  }
  std::array<uint16_t, 1326> rank{};
  std::array<cards::Card, 7> hand;
  while (!active.empty()) {
    const uint64_t board = drawBoard(rng, 0, hand);
    for (size_t g = 0; g < 1326; ++g) {
      // A combination that touches the board keeps its old rank; attempts using it are rejected
      // below.
      if (cs.mask[g] & board) continue;
      hand[5] = cards::Card(cs.cards[g][0]);
      hand[6] = cards::Card(cs.cards[g][1]);
      rank[g] = eval::HighRank7(hand);
    }
    // Unfinished triples are packed to the front in place. keep never passes i, so no unvisited
    // entry is overwritten, and the order stays the same, which fixes the sequence of random
    // draws.
    size_t keep = 0;
    for (size_t i = 0; i < active.size(); ++i) {
      Active& t = active[i];
      for (uint32_t r = 0; r < t.attempts; ++r) {
        const uint16_t d = t.decode[rng.Below(t.nabc)];
        const uint16_t a = t.ga[d & 15], b = t.gb[(d >> 4) & 15], c = t.gc[d >> 8];
        const uint64_t ma = cs.mask[a], mb = cs.mask[b], mc = cs.mask[c];
        // Branch-free on the (unpredictable) rejection: a rejected attempt
        // adds zero; its ranks may be stale but are not used for ties.
        const uint32_t ok = ((ma & mb) | (ma & mc) | (mb & mc) | ((ma | mb | mc) & board)) == 0 ? 1 : 0;
        const uint16_t r0 = rank[a], r1 = rank[b], r2 = rank[c];
        // Two players drawing the same combination always land here, so ok must be tested before
        // counting. In the other branch the three ranks differ, so even stale ones form a possible
        // pattern and the table yields an index below 6.
        if ((r0 == r1) | (r0 == r2) | (r1 == r2)) [[unlikely]] {
          if (ok) addShowdown(*t.out, r0, r1, r2);
        } else {
          const int key = (r0 < r1 ? 4 : 0) | (r0 < r2 ? 2 : 0) | (r1 < r2 ? 1 : 0);
          (*t.out)[kStrictOrder[static_cast<size_t>(key)]] += 6 * ok;
        }
        t.accepted += ok;
        // Accepted deals grow by at most one per attempt, so equality catches the target exactly
        // and the six counts end up summing to 6 x samples.
        if (t.accepted == samples) break;
      }
      if (t.accepted < samples) active[keep++] = t;
    }
    active.resize(keep);
  }
}

}  // namespace

// who must be a permutation of 0, 1, 2, otherwise the search finds nothing and returns 6. With who
// = {2, 0, 1}, order 1 (0, 2, 1) becomes 2, 1, 0, which is order 5.
size_t relabelledOrder(size_t o, const std::array<int, 3>& who) {
  const std::array<int, 3> ord = {who[static_cast<size_t>(kOrders[o][0])], who[static_cast<size_t>(kOrders[o][1])],
                                  who[static_cast<size_t>(kOrders[o][2])]};
  return static_cast<size_t>(std::find(kOrders.begin(), kOrders.end(), ord) - kOrders.begin());
}

int64_t tripleIndex(int a, int b, int c) {
  // (0, 1, 3) is at 169 + 2 = 171.
  return tripleIndexes().pairStart[static_cast<size_t>(a * kClasses + b)] + (c - b);
}

ClassTriple tripleAt(int64_t index) {
  const auto& ps = tripleIndexes().pairStart;
  // Starts grow with a and then b, so scanning backwards, the first start not above index is the
  // right one. Index 171 lies below 14365, where a = 1 begins, and below 337, so a = 0, b = 1 and
  // c = 1 + 2 = 3. The index must be below kClassTriples; a negative one yields (0, 0, 0).
  for (int a = kClasses - 1; a >= 0; --a) {
    if (ps[static_cast<size_t>(a * kClasses + a)] > index) continue;
    for (int b = kClasses - 1; b >= a; --b) {
      const int64_t s = ps[static_cast<size_t>(a * kClasses + b)];
      if (s <= index) return {a, b, b + static_cast<int>(index - s)};
    }
  }
  return {};
}

std::array<double, 6> ThreeWayEquity::orders(int x, int y, int z) const {
  // Players 0, 1, 2 hold x, y, z; sort them by class, keeping who is who.
  std::array<int, 3> cls = {x, y, z}, who = {0, 1, 2};
  // Afterwards who[i] is the player at sorted position i; equal classes keep player order, so the
  // result is deterministic. Classes 5, 2, 9 give who = {1, 0, 2}, and sorted order 0 is then
  // credited to order 2. The counts must be loaded, since the lookup does not check for an empty
  // table.
  std::sort(who.begin(), who.end(), [&](int p, int q) {
    return cls[static_cast<size_t>(p)] < cls[static_cast<size_t>(q)] ||
           (cls[static_cast<size_t>(p)] == cls[static_cast<size_t>(q)] && p < q);
  });
  const OrderCounts& cnt = counts[static_cast<size_t>(
      tripleIndex(cls[static_cast<size_t>(who[0])], cls[static_cast<size_t>(who[1])], cls[static_cast<size_t>(who[2])]))];
  double total = 0;
  for (uint32_t v : cnt) total += v;
  std::array<double, 6> p{};
  if (total == 0) return p;
  // Sorted order o names sorted positions; the players are who[...].
  for (size_t o = 0; o < 6; ++o) p[relabelledOrder(o, who)] += cnt[o] / total;
  return p;
}

std::vector<OrderCounts> simulateTriples(std::span<const ClassTriple> triples, int64_t samples, uint64_t seed,
                                         int blockSize, int threads, int64_t firstBlock,
                                         void (*progress)(int64_t, int64_t)) {
  std::vector<OrderCounts> out(triples.size());
  const auto bs = static_cast<size_t>(std::max(1, blockSize));
  const int64_t blocks = static_cast<int64_t>((triples.size() + bs - 1) / bs);
  std::atomic<int64_t> next{0}, done{0};
  std::mutex mu;
  std::vector<std::thread> pool;
  for (int t = 0; t < std::max(1, threads); ++t) {
    pool.emplace_back([&] {
      // Each fetch_add claims a block for one worker. Blocks cover disjoint slices of out, so
      // results are written without a lock.
      for (int64_t k; (k = next.fetch_add(1)) < blocks;) {
        const size_t from = static_cast<size_t>(k) * bs, n = std::min(bs, triples.size() - from);
        // The generator depends on the block number and not on the worker. Callers running several
        // rounds must pass firstBlock values that keep the block ranges apart, or rounds would
        // repeat the same draws.
        base::Pcg rng(seed, static_cast<uint64_t>(firstBlock + k));
        simulateBlock(triples.subspan(from, n), std::span<OrderCounts>(out).subspan(from, n), samples, rng);
        // The number is taken before the lock, so progress reports may arrive slightly out of
        // order.
        const int64_t d = ++done;
        if (progress) {
          std::lock_guard<std::mutex> lock(mu);
          progress(d, blocks);
        }
      }
    });
  }
  // The workers hold references to locals of this function, so all must finish before it returns.
  for (auto& th : pool) th.join();
  return out;
}

double maxStandardError(const ThreeWayEquity& e) {
  double worst = 0;
  for (const OrderCounts& cnt : e.counts) {
    double total = 0;
    for (uint32_t v : cnt) total += v;
    if (total == 0) continue;
    // The counts are in sixths, so the number of independent deals is a sixth of their sum. With
    // 250,000 deals and p = 0.5 the error is 0.001.
    const double deals = total / 6;
    for (uint32_t v : cnt) {
      const double p = v / total;
      worst = std::max(worst, std::sqrt(p * (1 - p) / deals));
    }
  }
  return worst;
}

std::string formatThreeWayEquity(const ThreeWayEquity& e) {
  std::string out = fmt::format("three-way-equity {} {} {} {:.6f}\n", e.samplesPerTriple, e.seed, e.blockSize,
                                maxStandardError(e));
  out +=
      "# header: deals per triple, seed, triples per block, largest standard error of an order probability\n"
      "# one line per class triple a <= b <= c (class indexes, lexicographic): deals in which the holdings\n"
      "# finish a-b-c, a-c-b, b-a-c, b-c-a, c-a-b, c-b-a, in sixths of a deal (ties shared); zeros when no\n"
      "# deal holds the three classes\n";
  if (e.rounds.size() > 1) {
    out += "# rounds of deals per triple:";
    for (int64_t r : e.rounds) out += fmt::format(" {}", r);
    out += "; round r's block k draws from Pcg(seed, r x blocks of a round + k)\n";
  }
  out.reserve(out.size() + e.counts.size() * 44);
  for (const OrderCounts& cnt : e.counts) {
    fmt::format_to(std::back_inserter(out), "{} {} {} {} {} {}\n", cnt[0], cnt[1], cnt[2], cnt[3], cnt[4], cnt[5]);
  }
  return out;
}

base::Result<ThreeWayEquity> parseThreeWayEquity(std::string_view text) {
  ThreeWayEquity e;
  size_t pos = 0;
  // Yields the next line without its newline; a last line lacking one is still returned.
  auto line = [&](std::string_view& l) {
    if (pos >= text.size()) return false;
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    l = text.substr(pos, end - pos);
    pos = end + 1;
    return true;
  };
  std::string_view l;
  if (!line(l) || !l.starts_with("three-way-equity ")) return base::Fail("three-way equity: bad header");
  {
    // 17 is the length of the prefix just checked. Each field must end before the line does, so
    // that stepping over the separator stays inside it; the standard error after the block size is
    // not read.
    const char* p = l.data() + 17;
    const char* end = l.data() + l.size();
    auto r1 = std::from_chars(p, end, e.samplesPerTriple);
    if (r1.ec != std::errc() || r1.ptr == end) return base::Fail("three-way equity: bad header");
    auto r2 = std::from_chars(r1.ptr + 1, end, e.seed);
    if (r2.ec != std::errc() || r2.ptr == end) return base::Fail("three-way equity: bad header");
    auto r3 = std::from_chars(r2.ptr + 1, end, e.blockSize);
    if (r3.ec != std::errc()) return base::Fail("three-way equity: bad header");
  }
  e.counts.reserve(static_cast<size_t>(kClassTriples));
  while (line(l)) {
    if (l.empty() || l[0] == '#') continue;
    OrderCounts cnt{};
    const char* p = l.data();
    const char* end = l.data() + l.size();
    for (size_t o = 0; o < 6; ++o) {
      auto r = std::from_chars(p, end, cnt[o]);
      if (r.ec != std::errc()) return base::Fail(fmt::format("three-way equity: bad line {}", e.counts.size()));
      // Steps over one separator of any kind. A line with too few numbers fails in from_chars on
      // the empty rest, and one with more fails the end check below.
      p = r.ptr < end ? r.ptr + 1 : r.ptr;
    }
    if (p != end) return base::Fail(fmt::format("three-way equity: bad line {}", e.counts.size()));
    e.counts.push_back(cnt);
  }
  // Only a complete table is accepted, because lookups index it by canonical place without a range
  // check.
  if (static_cast<int64_t>(e.counts.size()) != kClassTriples) return base::Fail("three-way equity: wrong number of triples");
  return e;
}

// Open and decompression failures both come back as errors carrying the path; the content is not
// parsed here.
base::Result<std::string> readThreeWayText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(fmt::format("{}: cannot be read", path));
  const std::string gz((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The full table is about 30 MB of text.
  auto text = base::GzipDecompress(gz, size_t{1} << 28);
  if (!text) return std::unexpected(base::Wrap(text.error(), path));
  return text;
}

}  // namespace cardora::botgen
