/*
 * Keeps the club's chat room in memory, reads chat posts and writes pages of the room as JSON. A
 * message goes through SendAs, which charges the sender's bucket, or straight to AppendMessage
 * from a caller holding the mutex. Either way it gets the next id, and Page finds messages by
 * counting back from the last id, so ids must stay without gaps. Viewers are tracked apart from
 * messages by Visit and Participants, which first drop those not seen lately.
 */
#include "floor/club_chat.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <utility>

#include "base/abort.h"
#include "base/json_writer.h"
#include "base/random.h"

namespace cardora::floor {

namespace {

// Names what the token is and its version, so the secret signs nothing else.
constexpr std::string_view kClubChatCSRFLabel = "cardora club chat CSRF token v1";

}  // namespace

// ordered_json keeps the order of insertion, which must stay that of WriteClubChatMessages, since
// both ways have to give the same text.
nlohmann::ordered_json ToJson(const ClubChatMessage& message) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (message.Administrator) out["administrator"] = true;
  if (!message.Kind.empty()) out["kind"] = message.Kind;
  if (!message.TournamentID.empty()) out["tournamentId"] = message.TournamentID;
  out["id"] = message.ID;
  out["name"] = message.Name;
  out["text"] = message.Text;
  out["createdAt"] = message.CreatedAt;
  return out;
}

nlohmann::ordered_json ToJson(const ClubChatPageData& page) {
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  for (const auto& m : page.Messages) messages.push_back(ToJson(m));
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["epoch"] = page.Epoch;
  out["messages"] = std::move(messages);
  out["next"] = page.Next;
  out["hasMore"] = page.HasMore;
  out["csrfToken"] = page.CSRFToken;
  out["onlineUsers"] = page.OnlineUsers;
  out["inChat"] = page.InChat;
  out["users"] = page.Users;
  return out;
}

namespace {

// Room for the page's text: the fixed keys and every message's and name's
// own bytes.
size_t ClubChatPageSize(const ClubChatPageData& page) {
  // Only a reservation: escaped characters can make the text longer, and the string then grows.
  // The 3 for a user's name covers its quotes and comma.
  size_t size = 256 + page.Epoch.size() + page.CSRFToken.size();
  for (const auto& m : page.Messages) size += 96 + m.Name.size() + m.Text.size() + m.CreatedAt.size();
  for (const auto& name : page.Users) size += 3 + name.size();
  return size;
}

// "epoch" and "messages", the start of both forms of a page.
void WriteClubChatMessages(base::JSONWriter& w, const ClubChatPageData& page) {
  // Leaves the outer object open: the caller adds its own members, then WriteClubChatUsers closes
  // it.
  w.BeginObject().Member("epoch", page.Epoch).Key("messages").BeginArray();
  for (const auto& m : page.Messages) {
    w.BeginObject();
    if (m.Administrator) w.Member("administrator", true);
    if (!m.Kind.empty()) w.Member("kind", m.Kind);
    if (!m.TournamentID.empty()) w.Member("tournamentId", m.TournamentID);
    w.Member("id", m.ID).Member("name", m.Name).Member("text", m.Text).Member("createdAt", m.CreatedAt).EndObject();
  }
  w.EndArray();
}

void WriteClubChatUsers(base::JSONWriter& w, const ClubChatPageData& page) {
  w.Key("users").BeginArray();
  for (const auto& name : page.Users) w.String(name);
  w.EndArray().EndObject();
  w.Finish();
}

}  // namespace

std::string PageJSON(const ClubChatPageData& page) {
  std::string out;
  out.reserve(ClubChatPageSize(page));
  base::JSONWriter w(out);
  WriteClubChatMessages(w, page);
  w.Member("next", page.Next)
      .Member("hasMore", page.HasMore)
      .Member("csrfToken", page.CSRFToken)
      .Member("onlineUsers", page.OnlineUsers)
      .Member("inChat", page.InChat);
  WriteClubChatUsers(w, page);
  return out;
}

std::string AdminPageJSON(const ClubChatPageData& page) {
  std::string out;
  out.reserve(ClubChatPageSize(page));
  base::JSONWriter w(out);
  WriteClubChatMessages(w, page);
  w.Member("next", page.Next).Member("hasMore", page.HasMore);
  WriteClubChatUsers(w, page);
  return out;
}

base::Result<ClubChatPost> ReadChatJSON(std::string_view body) {
  auto bad = [] { return base::Fail(kClubChatBadMessage); };
  if (body.size() > kClubChatMaxBody) return bad();
  nlohmann::json value;
  try {
    // Strict: one value and nothing after it but white space; strings must
    // be valid UTF-8, and no byte outside a string may be anything else.
    value = nlohmann::json::parse(body.begin(), body.end(), nullptr, true, false);
  } catch (const nlohmann::json::exception&) {
    return bad();
  }
  if (!value.is_object()) return bad();
  ClubChatPost post;
  for (const auto& [key, field] : value.items()) {
    std::string* target = nullptr;
    if (key == "text") {
      target = &post.Text;
    } else if (key == "csrfToken") {
      target = &post.CSRFToken;
    } else {
      return bad();
    }
    // Comes after the key check, so an unknown key is refused even when its value is null.
    if (field.is_null()) continue;
    if (!field.is_string()) return bad();
    *target = field.get<std::string>();
  }
  return post;
}

std::string ClubChatCSRFToken(std::span<const uint8_t, 32> secret, std::string_view sessionCookie) {
  std::string message(kClubChatCSRFLabel);
  // The fixed label holds no zero byte, so this one marks where the cookie's value starts.
  message.push_back('\0');
  message.append(sessionCookie);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &macLen) == nullptr) {
    base::Abort("cannot compute the club chat CSRF token");
  }
  return base::HexEncode(std::span<const uint8_t>(mac, macLen));
}

ClubChatRoom::ClubChatRoom() : ClubChatRoom(Entropy(&base::ReadSystemRandom)) {}

ClubChatRoom::ClubChatRoom(Entropy entropy) : entropy_(std::move(entropy)) {}

void ClubChatRoom::EnsureEpochLocked() {
  if (epoch_.empty()) epoch_ = base::RandomBase32();
}

void ClubChatRoom::AppendMessage(bool administrator, std::string_view kind, std::string_view tournamentID,
                                 std::string_view name, std::string_view text, std::string createdAt) {
  EnsureEpochLocked();
  // Counted up first, so the first id is 1 and a cursor of 0 stands before every message.
  ++sequence_;
  messages_.push_back(ClubChatMessage{administrator, std::string(kind), std::string(tournamentID), sequence_,
                                      std::string(name), std::string(text), std::move(createdAt)});
  while (messages_.size() > kClubChatKept) messages_.pop_front();
}

base::Result<void> ClubChatRoom::SendAs(const std::string& senderKey, std::string_view name, std::string_view text,
                                        base::Time now, bool administrator) {
  std::lock_guard lock(mu_);
  // Forgetting an idle bucket loses nothing: an empty one refills in 3 seconds, long before the 60
  // that drop it. Without this, old senders would fill the map and new ones be refused.
  std::erase_if(budgets_, [&](const auto& entry) { return now - entry.second.at > kClubChatBudgetIdle; });
  auto it = budgets_.find(senderKey);
  if (it == budgets_.end()) {
    if (budgets_.size() >= kClubChatMaxBudgets) return base::Fail(kClubChatSlowDown);
    it = budgets_.emplace(senderKey, Budget{kClubChatBurst, now}).first;
  }
  Budget& budget = it->second;
  // A clock that stepped back refills nothing.
  const double elapsed = std::max(0.0, std::chrono::duration<double>(now - budget.at).count());
  // Three posts at once take the bucket from 3 to 0, and a fourth is refused. Half a second later
  // it holds 0.5, still too little; after another half it holds 1, which pays for one post.
  budget.tokens = std::min(kClubChatBurst, budget.tokens + elapsed);
  budget.at = now;
  if (budget.tokens < 1) return base::Fail(kClubChatSlowDown);
  budget.tokens -= 1;
  AppendMessage(administrator, "", "", name, text, base::FormatRFC3339Nano(now));
  return {};
}

base::Result<ClubChatPageData> ClubChatRoom::Page(std::string_view epoch, int64_t after) {
  std::lock_guard lock(mu_);
  EnsureEpochLocked();
  const size_t count = messages_.size();
  size_t start = 0;
  // The cursor is not looked at here, since ids from another epoch mean nothing in this one. With
  // 450 messages the page starts at index 250 and reaches the end, so HasMore is false.
  if (epoch != epoch_) {
    start = count > kClubChatPageLimit ? count - kClubChatPageLimit : 0;
  } else {
    if (after < 0 || after > sequence_) return base::Fail(kClubChatBadCursor);
    // Ids run without gaps from the oldest kept message to sequence_.
    const int64_t firstID = sequence_ - static_cast<int64_t>(count) + 1;
    // With sequence_ 2500 and 2000 kept, firstID is 501. A cursor of 600 starts at index 100,
    // which is id 601. A cursor of 300 starts at the oldest kept message, passing over those
    // already dropped. A cursor equal to sequence_ gives an empty page.
    start = after < firstID ? 0 : static_cast<size_t>(after - firstID + 1);
  }
  const size_t end = std::min(count, start + kClubChatPageLimit);
  ClubChatPageData page;
  page.Epoch = epoch_;
  page.Messages.assign(messages_.begin() + static_cast<std::ptrdiff_t>(start),
                       messages_.begin() + static_cast<std::ptrdiff_t>(end));
  // An empty page answers the last id, so the client's next request goes on from there.
  page.Next = page.Messages.empty() ? sequence_ : page.Messages.back().ID;
  page.HasMore = end < count;
  return page;
}

void ClubChatRoom::PruneViewersLocked(base::Time now) {
  // Skips the walk while even the oldest possible sighting is within the 15 seconds.
  if (viewers_.empty() || now - viewersSeenSince_ < kClubChatPresence) return;
  base::Time oldest = now;
  std::erase_if(viewers_, [&](const auto& entry) {
    if (now - entry.second.seen >= kClubChatPresence) {
      if (!entry.second.name.empty()) participantsValid_ = false;
      return true;
    }
    if (entry.second.seen < oldest) oldest = entry.second.seen;
    return false;
  });
  viewersSeenSince_ = oldest;
}

int64_t ClubChatRoom::Visit(const std::string& viewerKey, base::Time now, std::optional<std::string> name) {
  std::lock_guard lock(mu_);
  PruneViewersLocked(now);
  // Keeps the bound at or below every sighting, also when the clock has stepped back; pruning
  // would otherwise skip walks it needs.
  if (viewers_.empty() || now < viewersSeenSince_) viewersSeenSince_ = now;
  Viewer& viewer = viewers_[viewerKey];
  viewer.seen = now;
  // No name keeps the old one, while an empty name takes the viewer off the participants' list. A
  // viewer pruned just above comes back nameless until a name is given.
  if (name && *name != viewer.name) {
    viewer.name = std::move(*name);
    participantsValid_ = false;
  }
  return static_cast<int64_t>(viewers_.size());
}

std::vector<std::string> ClubChatRoom::Participants(base::Time now) {
  std::lock_guard lock(mu_);
  PruneViewersLocked(now);
  // Visits that change no name leave the list valid, so repeated calls only copy it. Two viewers
  // with the same name both appear.
  if (!participantsValid_) {
    participants_.clear();
    participants_.reserve(viewers_.size());
    for (const auto& [key, viewer] : viewers_) {
      if (!viewer.name.empty()) participants_.push_back(viewer.name);
    }
    std::sort(participants_.begin(), participants_.end());
    participantsValid_ = true;
  }
  return participants_;
}

std::string ClubChatRoom::CSRFToken(std::string_view sessionCookie) {
  std::array<uint8_t, 32> secret;
  {
    std::lock_guard lock(mu_);
    if (!csrfSecret_) {
      std::array<uint8_t, 32> fresh{};
      if (!entropy_ || !entropy_(fresh)) base::Abort("cannot initialize club chat CSRF protection");
      csrfSecret_ = fresh;
    }
    // Copied out so that the HMAC runs without the mutex. The secret stays for the room's life, so
    // a cookie keeps the same token until then.
    secret = *csrfSecret_;
  }
  return ClubChatCSRFToken(secret, sessionCookie);
}

int64_t ClubChatRoom::Sequence() {
  std::lock_guard lock(mu_);
  return sequence_;
}

}  // namespace cardora::floor
