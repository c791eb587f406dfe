// The guide and audit pages and the page-view counters.
//
// Targets: BM_RecordPage at most 50 ns on one thread and at least 5 M/s over
// 8 threads; BM_PageCounts at most 10 us; BM_RenderGuide (the largest guide)
// at most 300 us; BM_RenderAudit at most 150 us; BM_GuideView/shm (render,
// ring and the store's durable write, the database on /dev/shm) at least
// 3,000 pages per second on 2 threads. BM_GuideView/disk is the same on the
// temporary directory's file system, beside BM_BareFdatasync of the same run.
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "server/website_counts.h"
#include "site/site.h"
#include "store_fixture.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;

site::Site& WebsiteSite() {
  static std::unique_ptr<site::Site> s = [] {
    auto made = site::Site::Create({});
    if (!made) std::abort();
    return std::move(*made);
  }();
  return *s;
}

// The guide whose page is the longest.
std::string LargestGuide() {
  std::string id;
  size_t largest = 0;
  for (const auto& g : WebsiteSite().Guides()) {
    auto page = WebsiteSite().Render(site::SitePage::Learn, {}, g.id);
    if (page && page->size() > largest) {
      largest = page->size();
      id = g.id;
    }
  }
  return id;
}

void BM_RecordPage(benchmark::State& state) {
  static site::WebsiteTraffic ring;
  int64_t second = 1'800'000'000;
  int slot = state.thread_index() % 13;
  for (auto _ : state) {
    ring.RecordPage(base::Time::Unix(second), slot);
    if ((++slot & 1023) == 0) ++second;  // a new bucket now and then
    slot %= 13;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordPage);
BENCHMARK(BM_RecordPage)->Threads(8)->UseRealTime();

void BM_PageCounts(benchmark::State& state) {
  site::WebsiteTraffic ring;
  for (int64_t s = 0; s < 300; ++s) ring.RecordPage(base::Time::Unix(1'800'000'000 + s), static_cast<int>(s % 13));
  const auto now = base::Time::Unix(1'800'000'299);
  for (auto _ : state) benchmark::DoNotOptimize(ring.PageCounts(now, 13));
}
BENCHMARK(BM_PageCounts)->Unit(benchmark::kMicrosecond);

void BM_RenderGuide(benchmark::State& state) {
  const std::string id = LargestGuide();
  state.SetLabel(id);
  for (auto _ : state) {
    auto page = WebsiteSite().Render(site::SitePage::Learn, {}, id);
    if (!page) state.SkipWithError("render");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_RenderGuide)->Unit(benchmark::kMicrosecond);

void BM_RenderAudit(benchmark::State& state) {
  for (auto _ : state) {
    auto page = WebsiteSite().Render(site::SitePage::Audit, {});
    if (!page) state.SkipWithError("render");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_RenderAudit)->Unit(benchmark::kMicrosecond);

// One guide view as the handler makes it: the page rendered, the ring
// raised and the view stored (one durable commit).
struct ViewFixture {
  std::string dir;
  std::unique_ptr<store::Store> db;
  std::unique_ptr<site::WebsiteCounter> counter;
  explicit ViewFixture(bool memory) {
    std::string pattern = memory ? "/dev/shm/cardora-bench-XXXXXX" : tempDir() + "/XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    auto opened = store::Store::Open(dir + "/club.db");
    if (!opened) std::abort();
    db = std::move(*opened);
    counter = std::make_unique<site::WebsiteCounter>(site::WebsiteCounterOptions{
        WebsiteSite().TrackedPages(), nullptr, server::WebsiteHitWriter(*db, base::SystemClock::Get()), nullptr});
  }
  ~ViewFixture() {
    counter.reset();
    db.reset();
    std::filesystem::remove_all(memory() ? dir : std::filesystem::path(dir).parent_path().string());
  }
  bool memory() const { return dir.starts_with("/dev/shm/"); }
};

void GuideView(benchmark::State& state, bool memory) {
  static ViewFixture* fixture = nullptr;
  if (state.thread_index() == 0) fixture = new ViewFixture(memory);
  // Benchmark threads start together: thread 0 builds before the loop.
  const auto& guides = WebsiteSite().Guides();
  web::Request req;
  req.method = "GET";
  std::vector<double> micros;
  size_t i = static_cast<size_t>(state.thread_index());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto& g = guides[i++ % guides.size()];
    auto page = WebsiteSite().Render(site::SitePage::Learn, {}, g.id);
    req.path = "/learn/" + g.id;
    fixture->counter->RecordWebsiteHit(req);
    micros.push_back(since(start));
    benchmark::DoNotOptimize(page);
  }
  state.SetItemsProcessed(state.iterations());
  reportPercentiles(state, micros);
  if (state.thread_index() == 0) {
    delete fixture;
    fixture = nullptr;
  }
}
void BM_GuideViewShm(benchmark::State& state) { GuideView(state, true); }
void BM_GuideViewDisk(benchmark::State& state) { GuideView(state, false); }
BENCHMARK(BM_GuideViewShm)->Name("BM_GuideView/shm")->Threads(2)->UseRealTime()->MinTime(2);
BENCHMARK(BM_GuideViewDisk)->Name("BM_GuideView/disk")->Threads(2)->UseRealTime()->Iterations(500);
BENCHMARK(BareFdatasync)->Name("BM_BareFdatasync")->Iterations(1000)->UseRealTime();

}  // namespace
