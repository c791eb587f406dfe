/*
 * Builds HTTPS download URLs from an operator-set base and performs the GET and HEAD requests that
 * read what is published there. The URL side is pure string work: the environment supplies the
 * base, then ExternalDownloadURLFrom takes it apart step by step and rebuilds it with the file
 * name appended. The request side funnels Get and Head into Fetch, which creates a fresh curl
 * handle per call, turns the deadline into a time-out, collects the body through OnBody into a
 * Sink, and reports failures as base errors. The two sides share no state.
 */
#include "site/external_downloads.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "base/text.h"
#include "web/routes.h"

namespace cardora::site {

namespace {

// An unset variable and one set to nothing both come back as "", so callers test just for empty.
// The name is copied into a string first because getenv needs a terminating zero, which a
// string_view does not promise.
std::string Env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? std::string(v) : std::string();
}

// Tests one character and knows no rule for the first one, so "1a" would pass here; the comparison
// with "https" in the caller settles the rest.
bool SchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

}  // namespace

// The comparison is case-sensitive and untrimmed: "TRUE", "1" and "true " all leave the switch
// off.
bool ExternalDownloadsOn() { return Env(kExternalDownloadsEnv) == "true"; }

base::Result<std::string> ExternalDownloadURL(std::string_view name) {
  std::string base = Env(kExternalBaseEnv);
  if (base.empty()) base = std::string(kDefaultExternalBase);
  return ExternalDownloadURLFrom(base, name);
}

// Every rejection returns the same kBadExternalBase, so the order of checks matters for the
// slicing, not for the message. The checks cut the base into scheme, authority and path; host and
// port are examined but the authority is copied to the result as written.
base::Result<std::string> ExternalDownloadURLFrom(std::string_view base, std::string_view name) {
  // scheme ":" "//" authority path, with nothing after the path.
  if (base.find_first_of("?#") != std::string_view::npos) return base::Fail(kBadExternalBase);
  // Read as unsigned so that bytes from 0x80 up are not negative where char is signed; otherwise
  // they would compare below 0x20 and be refused.
  for (unsigned char c : base) {
    if (c <= 0x20 || c == 0x7f) return base::Fail(kBadExternalBase);
  }
  size_t colon = base.find(':');
  if (colon == std::string_view::npos || colon == 0) return base::Fail(kBadExternalBase);
  for (char c : base.substr(0, colon)) {
    if (!SchemeChar(c)) return base::Fail(kBadExternalBase);
  }
  // Compared in lower case, so "HTTPS" is accepted too; the result is still written with a
  // lower-case scheme.
  if (base::ToLowerASCII(base.substr(0, colon)) != "https") return base::Fail(kBadExternalBase);
  std::string_view rest = base.substr(colon + 1);
  if (!rest.starts_with("//")) return base::Fail(kBadExternalBase);  // opaque or relative
  rest.remove_prefix(2);
  // With no slash the position is npos: substr(0, npos) then takes the whole rest as authority and
  // the path stays empty.
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  // Searched in the authority alone, so an "@" inside the path is allowed.
  if (authority.find('@') != std::string_view::npos) return base::Fail(kBadExternalBase);
  std::string_view host = authority;
  // Brackets are handled before the plain case because an IPv6 address holds colons that would be
  // mistaken for the port separator. For "[::1]:8443" the closing bracket is at 4, so the host is
  // "::1" and what follows is ":8443".
  if (host.starts_with("[")) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return base::Fail(kBadExternalBase);
    // Taken before host is narrowed on the next line, which would cut this tail off.
    std::string_view after = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!after.empty() && !after.starts_with(":")) return base::Fail(kBadExternalBase);
    if (after.size() > 1 && after.substr(1).find_first_not_of("0123456789") != std::string_view::npos) {
      return base::Fail(kBadExternalBase);
    }
  } else if (size_t c = host.find(':'); c != std::string_view::npos) {
    // Split at the first colon, so "h:80:90" gives the port "80:90" and fails on its second colon.
    std::string_view port = host.substr(c + 1);
    host = host.substr(0, c);
    if (port.find_first_not_of("0123456789") != std::string_view::npos) return base::Fail(kBadExternalBase);
  }
  // Catches the forms that got this far with nothing to connect to, such as ":443", "[]" or a
  // third slash right after the first two.
  if (host.empty()) return base::Fail(kBadExternalBase);
  while (path.ends_with("/")) path.remove_suffix(1);
  // The path has lost its final slashes, so the one in the format is the sole separator:
  // "/client//" and "/client" give the same URL, and an empty path still gets one slash.
  return fmt::format("https://{}{}/{}", authority, path, web::EscapePath(name));
}

namespace {

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Sink {
  std::string body;
  size_t limit = 0;
  bool over = false;
};

// libcurl calls this for each piece of the body. A return value other than n makes it abort the
// transfer, and `over` records that the limit was the cause. With a limit of 10 and 8 bytes held,
// 2 more are kept, while 3 more stop the transfer with none of them stored.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (sink->body.size() + n > sink->limit) {
    sink->over = true;
    return 0;  // ends the transfer
  }
  sink->body.append(data, n);
  return n;
}

const base::Error kFetchFailed = base::Error::Fixed("site: external manifest request failed");
const base::Error kFetchTooLarge = base::Error::Fixed("site: external manifest too large");

}  // namespace

// The clock is held by reference and must outlive the fetcher.
CurlReleaseFetcher::CurlReleaseFetcher(std::string caFile, const base::Clock& clock)
    : caFile_(std::move(caFile)), clock_(clock) {}

base::Result<FetchReply> CurlReleaseFetcher::Get(const std::string& url, size_t maxBody, base::Time deadline) {
  return Fetch(url, false, maxBody, deadline);
}

// The limit of 0 fits because a HEAD transfer delivers no body to count.
base::Result<FetchReply> CurlReleaseFetcher::Head(const std::string& url, base::Time deadline) {
  return Fetch(url, true, 0, deadline);
}

base::Result<FetchReply> CurlReleaseFetcher::Fetch(const std::string& url, bool head, size_t maxBody,
                                                   base::Time deadline) {
  // Whole milliseconds, rounded towards zero: 2,500,000 ticks leave 2, and 999,999 leave 0. Zero
  // has to be refused here, since libcurl reads a time-out of 0 as no time-out at all.
  const int64_t leftMs = (deadline - clock_.Now()).count() / 1'000'000;
  if (leftMs <= 0) return base::Fail(base::Detail(kFetchFailed, "deadline passed"));
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  // libcurl keeps a pointer to this list instead of copying it, so the list has to live until the
  // transfer is done; the unique_ptr also frees it on the early returns.
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
  if (!easy || !headers) return base::Fail(kFetchFailed);
  Sink sink;
  sink.limit = maxBody;
  CURL* e = easy.get();
  // The chain stops at the first option that is refused, and then no request is sent, so a
  // transfer never runs with part of its limits missing. With redirects off, a 3xx answer arrives
  // as an ordinary status. NOSIGNAL keeps time-outs from using process signals, which matters in a
  // program with threads.
  bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(leftMs)) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_NOBODY, head ? 1L : 0L) == CURLE_OK;
  if (ok && !caFile_.empty()) ok = curl_easy_setopt(e, CURLOPT_CAINFO, caFile_.c_str()) == CURLE_OK;
  if (!ok) return base::Fail(kFetchFailed);
  CURLcode rc = curl_easy_perform(e);
  // Checked before rc, because the abort from OnBody also shows up there as a write error and
  // would hide the real reason.
  if (sink.over) return base::Fail(kFetchTooLarge);
  // Transport failures end here. An HTTP status such as 404 is still CURLE_OK and goes back to the
  // caller in the reply.
  if (rc != CURLE_OK) return base::Fail(base::Detail(kFetchFailed, curl_easy_strerror(rc)));
  FetchReply reply;
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  reply.status = static_cast<int>(status);
  if (head) {
    // libcurl reports -1 when the length is unknown, which leaves contentLength empty; a real
    // length of 0 is kept.
    curl_off_t length = -1;
    if (curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      reply.contentLength = static_cast<int64_t>(length);
    }
  } else {
    reply.body = std::move(sink.body);
  }
  return reply;
}

}  // namespace cardora::site
