// "/downloads/": the client's release files from the downloads directory,
// "setup.ini" derived from the Windows manifest, redirects to an outside
// host when external downloads are on, and the count of completed client
// downloads. Also tells the site's pages what may be offered.
//
// A download counts when the whole archive was asked for (no range, or a
// range of the whole file) and, served here, went out whole. A count costs
// no database write of its own: counts wait in memory and go to the store
// together when the owner calls FlushCounts (once a second, and at a stop).
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/time.h"
#include "site/external_downloads.h"
#include "site/pages.h"
#include "site/release_manifest.h"
#include "web/http_server.h"

namespace cardora::store {
class Store;
}

namespace cardora::site {

inline constexpr size_t kManifestLimit = 128 * 1024;

struct DownloadsOptions {
  std::string dir;                     // the downloads directory
  store::Store* store = nullptr;       // counts downloads when set
  const base::Clock* clock = nullptr;  // defaults to the system clock
  // Reads the outside host's manifest; defaults to libcurl with the
  // system's certificates.
  std::shared_ptr<ReleaseFetcher> fetcher;
  std::function<void(const std::string&)> log;
};

class Downloads {
 public:
  explicit Downloads(DownloadsOptions options);
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // Every path under "/downloads/".
  void Handle(const web::Request& req, web::Response& res);

  // Adds the downloads counted since the last call to the store's count in
  // one write; a failure is logged as "record client download: ..." and the
  // counts wait for the next call.
  void FlushCounts();
  // Downloads counted and not yet written.
  uint64_t CountsWaiting() const { return waiting_.load(); }

  // A manifest of the downloads directory: the first JSON value within its
  // first 128 KiB, valid by the local rule, with its archive ready (markMode
  // defaulted to "mask"); anything wrong gives an empty release and false.
  std::pair<DesktopRelease, bool> PublicPlatformRelease(const std::string& manifest) const;
  // External downloads are on, or the directory holds `name` as a regular
  // file (not a symbolic link) of exactly `size` bytes.
  bool DownloadFileReady(const std::string& name, int64_t size) const;
  // The release names an installer whose fields pass and whose file is ready.
  bool InstallerReady(const DesktopRelease& r) const;
  // What the pages offer now. Read again once anything in the directory
  // changes (inotify) and at least once a second; while the directory
  // cannot be watched (it does not exist), once a second.
  ReleaseView View() const;

  // The outside host's "latest.json" when it passes the installer rule and
  // its archive answers HEAD with that size; one outside attempt per second
  // at most, shared by concurrent callers.
  std::pair<DesktopRelease, bool> ExternalInstallerRelease();

 private:
  // `size`: the archive's, from its manifest (0 for the installer).
  void Redirect(const web::Request& req, web::Response& res, const std::string& name, bool archive, int64_t size);
  void CountDownload();

  // A manifest decoded once per version of its file: the file's identity,
  // size and change times tell versions apart.
  struct Decoded {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    int64_t mtimeNs = 0;
    int64_t ctimeNs = 0;
    std::optional<DesktopRelease> release;  // empty when invalid
  };
  std::optional<DesktopRelease> DecodeManifest(const std::string& manifest) const;
  ReleaseView ReadView() const;
  // Reads the directory's change events queued, without a lock; counts a
  // batch in changes_, and a watch that went in watching_.
  void DrainChanges() const;
  // Starts watching the directory (with viewMu_ held); watching_ stays
  // false when it cannot.
  void Watch() const;

  DownloadsOptions options_;
  std::atomic<uint64_t> waiting_{0};  // downloads counted, not yet written
  std::mutex flushMu_;                // one FlushCounts at a time
  // The view the pages last read, kept while the directory is unchanged.
  // Page requests read it without a lock; one reader at a time reads the
  // directory again.
  struct KeptView {
    ReleaseView view;
    base::Time at;
    bool external = false;
    uint64_t changes = 0;  // changes_ when the read began
  };
  int inotifyFd_ = -1;                           // for the object's life; -1: none
  mutable std::atomic<bool> watching_{false};    // the directory has a watch
  mutable std::atomic<uint64_t> changes_{0};     // batches of events read
  mutable std::atomic<std::shared_ptr<const KeptView>> view_;
  mutable std::mutex viewMu_;  // a leaf lock: one directory read (and Watch) at a time
  mutable std::mutex decodedMu_;  // leaf lock
  mutable std::map<std::string, Decoded, std::less<>> decoded_;
  struct {
    std::mutex mu;
    std::string url;
    base::Time until;
    DesktopRelease release;
    bool ready = false;
  } external_;
};

}  // namespace cardora::site
