// The wallet pages under "/deposit" and "/admin": the static directory's own
// files when it holds them, else the pages built into the executable.
#include <sys/stat.h>

#include <map>
#include <string>

#include "server/real_money_routes.h"
#include "site/site.h"
#include "site/site_files.h"
#include "web/routes.h"
#include "web/static_files.h"

namespace cardora::server {

namespace {

// The ETag of a built-in page file, computed once for all of them.
std::string_view walletPageETag(std::string_view name) {
  static const std::map<std::string_view, std::string, std::less<>> kETags = [] {
    std::map<std::string_view, std::string, std::less<>> out;
    for (const site::EmbeddedFile& f : site::wallet::EmbeddedFiles()) out.emplace(f.name, site::QuotedSha256(f.bytes));
    return out;
  }();
  auto it = kETags.find(name);
  return it == kETags.end() ? std::string_view() : std::string_view(it->second);
}

bool unsafeWalletPath(std::string_view rest) {
  return rest.find("..") != std::string_view::npos || rest.find('\\') != std::string_view::npos ||
         rest.find('\0') != std::string_view::npos;
}

void serveWalletPage(const WalletPages& pages, const std::string& prefix, const web::Request& req,
                     web::Response& res) {
  if (!web::ReadOnly(req, res)) return;
  res.Set("Cache-Control", "no-store");
  res.Set("Referrer-Policy", "no-referrer");
  res.Set("Content-Security-Policy", kWalletPageCSP);
  // The front door has decoded the path: an escaped dot, backslash or NUL
  // is tested here in its decoded form.
  std::string_view rest = std::string_view(req.path).substr(prefix.size());
  if (rest.empty() || rest == "/") rest = "/index.html";
  if (unsafeWalletPath(rest)) return web::NotFound(req, res);
  const std::string relative = web::CleanPath(prefix + std::string(rest));  // "/deposit/index.html"
  const std::string file = web::JoinClean(pages.staticDir, relative);
  const std::string& urlPath = req.path;
  const bool recordable = req.method == "GET" && pages.recordHit != nullptr;
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return web::NotFound(req, res);
    web::ServeFile(req, res, urlPath, file);
    if (recordable && res.file && res.status == 200) {
      res.file->onSent = [record = pages.recordHit, urlPath](bool ok, int64_t bytes) {
        if (!ok || bytes < 1) return;
        web::Request seen;
        seen.method = "GET";
        seen.path = urlPath;
        record(seen);
      };
    }
    return;
  }
  // No file of that name in the static directory: the built-in one.
  if (urlPath.ends_with("/index.html")) {
    res.Set("Location", web::EscapePath(urlPath.substr(0, urlPath.size() - std::string_view("index.html").size())));
    return res.Write(301, "");
  }
  const std::string name = relative.substr(1);
  auto bytes = site::WalletPageFile(name);
  if (!bytes) return web::NotFound(req, res);
  std::string_view type = web::ContentTypeByExtension(name);
  res.Set("Content-Type", type.empty() ? std::string_view("application/octet-stream") : type);
  web::ServeContent(req, res, *bytes, walletPageETag(name));
  if (recordable && res.status == 200 && !res.body.empty()) pages.recordHit(req);
}

}  // namespace

web::Handler HandleWalletPage(const WalletPages& pages, std::string_view prefix) {
  return [&pages, prefix = std::string(prefix)](const web::Request& req, web::Response& res) {
    serveWalletPage(pages, prefix, req, res);
  };
}

}  // namespace cardora::server
