/*
 * Answers requests below /downloads/ and tells the pages which files can be offered. Handle starts
 * from the Windows manifest: setup.ini is derived from it, and the ready manifests decide which
 * archive and installer names are served from the directory or, in external mode, redirected.
 * Decoding goes through DecodeManifest, which keeps its result per file version, so requests and
 * View share it. View keeps one assembled answer that a directory change or a second's age makes
 * stale. Completed local transfers and redirects of archives add to an in-memory counter that
 * FlushCounts moves to the store.
 */
#include "site/downloads.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <tuple>

#include "site/site.h"
#include "site/site_files.h"
#include "store/context.h"
#include "store/store.h"
#include "web/static_files.h"

namespace cardora::site {

namespace {

namespace http = web::http;

constexpr std::string_view kPrefix = "/downloads/";
constexpr auto kCountDeadline = std::chrono::seconds(5);
// One budget for the whole outside exchange: the manifest GET and the archive HEAD share a single
// deadline.
constexpr auto kExternalDeadline = std::chrono::seconds(3);
constexpr auto kExternalRetry = std::chrono::seconds(1);

void Unavailable(web::Response& res) { res.Error(503, "client download unavailable"); }

// Every page links the icon: without one of the operator's, the site's own.
void ServeBuiltInIcon(const web::Request& req, web::Response& res) {
  // Both statics are set once, on the first call, so the image is hashed a single time. A missing
  // built-in file becomes an empty view, which answers 404.
  static const std::string_view kIcon = SiteFile("site/icon.png").value_or(std::string_view());
  static const std::string kETag = QuotedSha256(kIcon);
  if (kIcon.empty()) return web::NotFound(req, res);
  res.Set("Content-Type", "image/png");
  res.Set("Cache-Control", "no-cache");
  web::ServeContent(req, res, kIcon, kETag);
}

bool HasHeader(const web::Request& req, http::field f) { return req.headers.find(f) != req.headers.end(); }

}  // namespace

// options_ holds bare pointers to the clock and the store, so both must outlive this object. The
// clock is defaulted first because the default fetcher is built with it.
Downloads::Downloads(DownloadsOptions options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = &base::SystemClock::Get();
  if (!options_.fetcher) options_.fetcher = std::make_shared<CurlReleaseFetcher>("", *options_.clock);
  CompileReleasePatterns();
  inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  std::lock_guard lock(viewMu_);
  Watch();
}

Downloads::~Downloads() {
  if (inotifyFd_ >= 0) ::close(inotifyFd_);
}

void Downloads::Watch() const {
  // A change in the directory (a manifest written, an archive copied in,
  // the logo removed) shows in the pages at the next view; the view is not
  // read from disk on every page request.
  if (inotifyFd_ < 0) return;
  const std::string dir = options_.dir.empty() ? std::string(".") : options_.dir;
  // IN_ONLYDIR makes the call fail when the path is not a directory. A failure leaves watching_
  // false, which View takes as its cue to try again.
  const int wd = ::inotify_add_watch(inotifyFd_, dir.c_str(),
                                     IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                         IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  watching_ = wd >= 0;
}

void Downloads::DrainChanges() const {
  if (inotifyFd_ < 0) return;
  bool changed = false;
  // Events vary in length: a padded name of e->len bytes follows the 16-byte header. A 255-byte
  // name with its terminator makes 272 bytes, so the buffer holds several events; the alignment is
  // for the cast below.
  alignas(struct inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = ::read(inotifyFd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EAGAIN: nothing (more) queued
    changed = true;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
      // The directory itself went or moved: no further event will come.
      if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) watching_ = false;
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
    }
  }
  // One step per drain, however many events it read: View compares the count for equality only.
  if (changed) changes_.fetch_add(1);
}

// An invalid manifest is remembered too, as an empty release, so it is not parsed again until its
// file changes. Unlike the open in Handle, this one follows a symbolic link.
std::optional<DesktopRelease> Downloads::DecodeManifest(const std::string& manifest) const {
  const std::string path = (options_.dir.empty() ? std::string(".") : options_.dir) + "/" + manifest;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the fstat below then turns it
  // away as not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const int64_t mtimeNs = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  const int64_t ctimeNs = int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
  {
    std::lock_guard lock(decodedMu_);
    auto it = decoded_.find(manifest);
    if (it != decoded_.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
        it->second.size == st.st_size && it->second.mtimeNs == mtimeNs && it->second.ctimeNs == ctimeNs) {
      return it->second.release;
    }
  }
  // Room for the file as it stands and a little growth, within the bound.
  std::string text(std::min<size_t>(kManifestLimit, static_cast<size_t>(st.st_size) + 4096), '\0');
  size_t got = 0;
  // The buffer's size is the read limit: a 100-byte file gets 4196 bytes, while a 200 KiB file is
  // cut to its first 131072.
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  // Stamped with the status taken before the read, so a later write that alters the size or times
  // makes the next call decode again.
  Decoded entry{st.st_dev, st.st_ino, st.st_size, mtimeNs, ctimeNs, std::nullopt};
  if (auto release = DecodeRelease(text); release && ValidLocalRelease(*release)) {
    if (release->markMode.empty()) release->markMode = "mask";
    entry.release = std::move(*release);
  }
  std::lock_guard lock(decodedMu_);
  // The release is copied out while the lock is still held, since another thread may replace the
  // entry right after.
  return (decoded_[manifest] = std::move(entry)).release;
}

// A valid manifest whose archive is not ready still returns its filled release, with false.
// Callers must look at the flag, not at whether the release is empty.
std::pair<DesktopRelease, bool> Downloads::PublicPlatformRelease(const std::string& manifest) const {
  auto release = DecodeManifest(manifest);
  if (!release) return {};
  const bool ready = DownloadFileReady(release->fileName, release->size);
  return {std::move(*release), ready};
}

bool Downloads::DownloadFileReady(const std::string& name, int64_t size) const {
  if (ExternalDownloadsOn()) return true;
  const std::string path = (options_.dir.empty() ? std::string(".") : options_.dir) + "/" + name;
  struct stat st {};
  // lstat describes a link itself, not its target, so a symbolic link fails the regular-file test.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<int64_t>(st.st_size) == size;
}

bool Downloads::InstallerReady(const DesktopRelease& r) const {
  return r.installer && ValidInstaller(*r.installer) && DownloadFileReady(r.installer->fileName, r.installer->size);
}

ReleaseView Downloads::View() const {
  // A symbolic link's target outside the directory changes unseen: the view
  // is read again after a second all the same. Without a watch (no such
  // directory yet) the view is kept for a second and the watch tried again
  // after it.
  constexpr auto kViewAge = std::chrono::seconds(1);
  const base::Time now = options_.clock->Now();
  const bool external = ExternalDownloadsOn();
  // The external mode is part of the match because it can change between calls. A view read at
  // 10.0 s serves until just before 11.0 s; a clock that stepped back below 10.0 s makes it stale
  // at once.
  auto fresh = [&](const std::shared_ptr<const KeptView>& kept) {
    return kept && kept->external == external && now >= kept->at && now - kept->at < kViewAge &&
           (!watching_ || kept->changes == changes_.load());
  };
  DrainChanges();
  if (auto kept = view_.load(); fresh(kept)) return kept->view;
  std::lock_guard lock(viewMu_);
  if (auto kept = view_.load(); fresh(kept)) return kept->view;  // another reader's
  // The watch goes in before the directory is read, so a change that follows the read is reported.
  if (!watching_) Watch();
  // If this is 4 and an event during the read raises changes_ to 5, the view is stored with 4 and
  // the next call finds it stale.
  const uint64_t before = changes_.load();
  auto kept = std::make_shared<KeptView>(KeptView{ReadView(), now, external, before});
  // A change while it was read leaves it behind the count: read again next time.
  DrainChanges();
  view_.store(kept);
  return kept->view;
}

ReleaseView Downloads::ReadView() const {
  ReleaseView v;
  std::tie(v.release, v.ready) = PublicPlatformRelease("latest.json");
  v.installerReady = v.ready && InstallerReady(v.release);
  std::tie(v.mac, v.macReady) = PublicPlatformRelease("latest-mac.json");
  // Served from the directory whether or not downloads go elsewhere.
  const std::string logo = (options_.dir.empty() ? std::string(".") : options_.dir) + "/logo.svg";
  struct stat st {};
  v.logoReady = ::lstat(logo.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  return v;
}

void Downloads::Handle(const web::Request& req, web::Response& res) {
  if (!web::ReadOnly(req, res)) return;
  // Needed for setup.ini as well as the file names. While the file is unchanged this costs an open
  // and an fstat, not a parse.
  auto [w, wReady] = PublicPlatformRelease("latest.json");
  const std::string name = req.path.starts_with(kPrefix) ? req.path.substr(kPrefix.size()) : std::string();
  const bool external = ExternalDownloadsOn();

  if (name == "setup.ini") {
    DesktopRelease r = w;
    bool ready = wReady;
    if (external) std::tie(r, ready) = ExternalInstallerRelease();
    if (!ready || !ValidInstallerManifest(r)) return Unavailable(res);
    res.Set("Content-Type", "text/plain; charset=utf-8");
    res.Set("Cache-Control", "no-store");
    // The listener sends a HEAD reply's length without its body.
    return res.Write(200, SetupIni(r));
  }

  // The Apple Silicon manifest matters only from here on.
  auto [m, mReady] = PublicPlatformRelease("latest-mac.json");
  // An archive name counts only while its manifest is ready. If both manifests name the same file,
  // the Windows size is the one used.
  const bool archive = (wReady && name == w.fileName) || (mReady && name == m.fileName);
  const int64_t archiveSize = !archive ? 0 : (wReady && name == w.fileName) ? w.size : m.size;
  const bool installer = wReady && w.installer && name == w.installer->fileName && InstallerReady(w);
  const bool manifest = name == "latest.json" || name == "latest-mac.json";
  // The path opened below is built from name, so this test is what confines requests to names from
  // ready manifests and four fixed ones.
  if (!archive && !installer && !manifest && name != "logo.svg" && name != "icon.png") return web::NotFound(req, res);
  if (external && (archive || installer)) return Redirect(req, res, name, archive, archiveSize);

  // Opened without following a link and checked on the descriptor itself,
  // so what is checked is what is sent.
  const std::string path = (options_.dir.empty() ? std::string(".") : options_.dir) + "/" + name;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  // ENOENT alone brings in the built-in icon. A symbolic link fails with ELOOP under O_NOFOLLOW
  // and ends as 404.
  if (fd < 0 && errno == ENOENT && name == "icon.png") return ServeBuiltInIcon(req, res);
  if (fd < 0) return web::NotFound(req, res);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return web::NotFound(req, res);
  }
  if (manifest) {
    res.Set("Cache-Control", "no-store");
  } else {
    res.Set("Cache-Control", "no-cache");
  }
  if (archive) {
    res.Set("Content-Type", "application/zip");
    res.Set("Content-Disposition", AttachmentDisposition(name));
  } else if (name.ends_with(".exe")) {
    res.Set("Content-Type", "application/octet-stream");
    res.Set("Content-Disposition", AttachmentDisposition(name));
  }
  web::ServeOpenFile(req, res, fd, st, name);
  if (!archive || !res.file || !options_.store || req.method != "GET") return;
  // Counted once the body has gone out: the whole file (a 200, or a range
  // that covers it), with no failed write. A part of it is no download.
  if (res.status != 200 && res.status != 206) return;
  // For a 1000-byte archive, a 206 with offset 0 and length 1000 goes on to be counted, while
  // bytes 0-499 do not.
  if (res.file->offset != 0 || res.file->length != static_cast<int64_t>(st.st_size) || st.st_size == 0) return;
  // The callback holds this, so the object must outlive responses still being sent.
  res.file->onSent = [this, whole = res.file->length](bool ok, int64_t bytes) {
    if (ok && bytes == whole) CountDownload();
  };
}

void Downloads::Redirect(const web::Request& req, web::Response& res, const std::string& name, bool archive,
                         int64_t size) {
  auto url = ExternalDownloadURL(name);
  if (!url) return Unavailable(res);
  res.Set("Cache-Control", "no-store");
  res.Set("X-Orvik-Download-Redirect", "1");
  auto range = req.headers.find(web::http::field::range);
  // The transfer happens on the other host and cannot be observed, so the redirect itself is
  // counted. Conditional requests are left out because they may end in a 304 without a body.
  if (archive && req.method == "GET" && !HasHeader(req, web::http::field::if_none_match) &&
      !HasHeader(req, web::http::field::if_modified_since) &&
      (range == req.headers.end() || WholeRange(web::StdView(range->value()), size))) {
    CountDownload();
  }
  res.Set("Location", *url);
  // 307 makes the client repeat the same method, so a HEAD stays a HEAD.
  res.Write(307, "");
}

void Downloads::CountDownload() {
  // Without a store nothing is ever added, and FlushCounts relies on that: it returns at zero
  // before using the pointer.
  if (options_.store) waiting_.fetch_add(1);
}

void Downloads::FlushCounts() {
  std::lock_guard lock(flushMu_);
  // The counter is emptied before the write so downloads finishing meanwhile are kept apart. With
  // 7 taken, 2 arriving and the write failing, adding back leaves 9.
  const uint64_t n = waiting_.exchange(0);
  if (n == 0) return;
  auto r = options_.store->RecordClientDownloads(store::Context::WithTimeout(kCountDeadline, *options_.clock),
                                                 static_cast<int64_t>(std::min<uint64_t>(n, INT64_MAX)));
  if (r) return;
  waiting_.fetch_add(n);
  if (options_.log) options_.log("record client download: " + r.error().message());
}

// The lock is held through the outside calls, so concurrent callers wait and then share the
// result. The cache is tied to the URL: a changed base is asked at once, without waiting out the
// second.
std::pair<DesktopRelease, bool> Downloads::ExternalInstallerRelease() {
  const base::Clock& clock = *options_.clock;
  const base::Time deadline = clock.Now() + kExternalDeadline;
  auto url = ExternalDownloadURL("latest.json");
  if (!url) return {};
  std::lock_guard lock(external_.mu);
  if (external_.url == *url && clock.Now() < external_.until) return {external_.release, external_.ready};
  // Cleared before fetching, so each early return below leaves a cached "not ready" for this URL.
  external_.url = *url;
  external_.release = {};
  external_.ready = false;
  // Whatever the outcome, the next attempt waits a second.
  struct Stamp {
    decltype(external_)& cache;
    const base::Clock& clock;
    // Declared after the lock guard and so destroyed before it: until is written with the mutex
    // held, and the second runs from the end of the attempt.
    ~Stamp() { cache.until = clock.Now() + kExternalRetry; }
  } stamp{external_, clock};
  auto got = options_.fetcher->Get(*url, kManifestLimit, deadline);
  if (!got || got->status != 200) return {};
  auto release = DecodeRelease(got->body);
  if (!release || !ValidInstallerManifest(*release)) return {};
  auto archiveURL = ExternalDownloadURL(release->fileName);
  if (!archiveURL) return {};
  auto head = options_.fetcher->Head(*archiveURL, deadline);
  // The outside archive must report exactly the manifest's size: 1233 against 1234 is refused.
  if (!head || head->status != 200 || head->contentLength != release->size) return {};
  external_.release = *release;
  external_.ready = true;
  return {std::move(*release), true};
}

}  // namespace cardora::site
