// The texts that reach a table besides narration: pop-up notices queued by
// the owner, table chat, and the lines the tournament lobby posts.
//
// Chat and lobby lines share the dealer log's ring and numbering but never
// enter the hand history. Chat text has passed the chat text rules and stays
// plain text: every client and page escapes it.
#include <algorithm>
#include <chrono>

#include "chat/chat.h"
#include "harness/session.h"

namespace cardora::harness {

namespace {

constexpr size_t kMaxLiveNotices = 64;
constexpr double kChatBurst = 3;
constexpr base::Duration kChatIdle = std::chrono::seconds(60);

}  // namespace

void Session::appendLogEntry(LogEntryPtr entry) { log_.Append(std::move(entry)); }

void Session::PopupNotice(TableNotice notice, base::Duration duration) {
  std::lock_guard lock(mu_);
  int64_t nowMs = now().UnixMilli();
  for (const auto& n : tableNotices_) {
    if (n.ID == notice.ID) return;  // also when it expired but is still queued
  }
  std::erase_if(tableNotices_, [&](const TableNotice& n) { return n.UntilMs <= nowMs; });
  if (tableNotices_.size() >= kMaxLiveNotices) return;
  int64_t start = nowMs;
  if (!tableNotices_.empty()) start = std::max(start, tableNotices_.back().UntilMs);
  notice.StartsAtMs = start;
  notice.UntilMs = start + std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  tableNotices_.push_back(std::move(notice));
  publish();
}

base::Result<void> Session::Chat(std::string_view key, std::string_view name, std::string_view message,
                                 bool observer) {
  auto text = chat::Text(message);
  if (!text) return base::Fail(text.error());
  if (key.empty() || name.empty()) return base::Fail(ErrSignInToChat);

  std::lock_guard lock(mu_);
  base::Time t = now();
  std::erase_if(chatAllowances_, [&](const auto& kv) { return t - kv.second.at > kChatIdle; });
  auto it = chatAllowances_.find(key);
  if (it == chatAllowances_.end()) {
    it = chatAllowances_.emplace(std::string(key), ChatAllowance{kChatBurst, t}).first;
  }
  ChatAllowance& bucket = it->second;
  double refill = std::chrono::duration<double>(t - bucket.at).count();
  double tokens = std::min(kChatBurst, bucket.tokens + std::max(refill, 0.0));
  if (tokens < 1) {
    bucket = ChatAllowance{tokens, t};
    return base::Fail(ErrChatTooFast);
  }
  bucket = ChatAllowance{tokens - 1, t};

  auto e = std::make_shared<LogEntry>();
  e->Line.reserve((observer ? 11 : 0) + name.size() + 2 + text->size());
  if (observer) e->Line.append("(Observer) ");
  e->Line.append(name).append(": ").append(*text);
  e->Message.Kind = "chat";
  e->Message.Text = std::move(*text);
  e->Message.Name = std::string(name);
  e->Message.Observer = observer;
  appendLogEntry(std::move(e));
  publish();
  return {};
}

void Session::TournamentLobbyAnnouncement(std::string_view tournamentID, std::string_view text) {
  std::lock_guard lock(mu_);
  if (failed()) return;
  auto e = std::make_shared<LogEntry>();
  e->Line.append("Dealer: ").append(text);
  e->Message.TournamentID = std::string(tournamentID);
  e->Message.Event = "tournament";
  e->Message.Kind = "dealer";
  e->Message.Text = e->Line;
  appendLogEntry(std::move(e));
  publish();
}

}  // namespace cardora::harness
