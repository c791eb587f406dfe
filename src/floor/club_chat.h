// The club's one chat room, in memory: members, the administrator and the
// tournament start announcements post into it, and lobby clients read it
// page by page.
//
// One mutex guards the room. It is a leaf lock: nothing else is taken while
// it is held; it may be taken under the tournament manager's mutex.
// AppendMessage expects it held (Lock() hands it out); every other operation
// takes it for its own run. A restart empties the room and gives it a new
// epoch, which tells clients holding an old cursor to start over.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"

namespace cardora::floor {

inline constexpr size_t kClubChatKept = 2000;         // newest messages kept
inline constexpr size_t kClubChatPageLimit = 200;     // messages per page
inline constexpr size_t kClubChatMaxBudgets = 10000;  // senders tracked at once
inline constexpr double kClubChatBurst = 3;           // tokens of a full bucket
inline constexpr base::Duration kClubChatBudgetIdle = std::chrono::seconds(60);
inline constexpr base::Duration kClubChatPresence = std::chrono::seconds(15);
inline constexpr size_t kClubChatMaxBody = 4096;

inline constexpr char kClubChatSlowDown[] = "please wait a moment before sending another message";
inline constexpr char kClubChatBadCursor[] = "Invalid chat cursor.";
inline constexpr char kClubChatBadMessage[] = "Invalid chat message.";

// One message. JSON in this key order: "administrator" (left out when false),
// "kind" and "tournamentId" (left out when empty), "id", "name", "text",
// "createdAt".
struct ClubChatMessage {
  bool Administrator = false;
  std::string Kind;  // "dealer" for tournament announcements, else empty
  std::string TournamentID;
  int64_t ID = 0;
  std::string Name;
  std::string Text;
  std::string CreatedAt;  // RFC 3339 UTC with nanoseconds, trailing zeros dropped
};
nlohmann::ordered_json ToJson(const ClubChatMessage& message);

// One page of the room. JSON: "epoch", "messages", "next", "hasMore",
// "csrfToken", "onlineUsers", "inChat", "users". Page fills the first four;
// the route adds the rest.
struct ClubChatPageData {
  std::string Epoch;
  std::vector<ClubChatMessage> Messages;
  int64_t Next = 0;
  bool HasMore = false;
  std::string CSRFToken;
  int64_t OnlineUsers = 0;
  int64_t InChat = 0;
  std::vector<std::string> Users;
};
nlohmann::ordered_json ToJson(const ClubChatPageData& page);
// The page's JSON text as the reply carries it: byte for byte
// base::DumpJSON(ToJson(page)), written without the value tree.
std::string PageJSON(const ClubChatPageData& page);
// The administrator's form: only "epoch", "messages", "next", "hasMore" and
// "users", written the same way.
std::string AdminPageJSON(const ClubChatPageData& page);

// A chat post's body: {"text", "csrfToken"}.
struct ClubChatPost {
  std::string Text;
  std::string CSRFToken;
};
// At most kClubChatMaxBody bytes of valid UTF-8 holding exactly one JSON
// object with only those keys (exact names; null leaves a field empty) and
// nothing but white space after it; anything else fails with
// kClubChatBadMessage.
base::Result<ClubChatPost> ReadChatJSON(std::string_view body);

class ClubChatRoom {
 public:
  // Fills the CSRF secret; the system's cryptographic source by default.
  using Entropy = std::function<base::Result<void>(std::span<uint8_t>)>;

  ClubChatRoom();
  explicit ClubChatRoom(Entropy entropy);
  ClubChatRoom(const ClubChatRoom&) = delete;
  ClubChatRoom& operator=(const ClubChatRoom&) = delete;

  // The room's mutex, for callers of AppendMessage.
  std::unique_lock<std::mutex> Lock() { return std::unique_lock(mu_); }

  // Appends one message with the next id; the caller holds the mutex. Keeps
  // the newest kClubChatKept.
  void AppendMessage(bool administrator, std::string_view kind, std::string_view tournamentID, std::string_view name,
                     std::string_view text, std::string createdAt);

  // Posts under the sender's token bucket (3 tokens, one a second back);
  // refused with kClubChatSlowDown, the bucket still brought up to now.
  base::Result<void> SendAs(const std::string& senderKey, std::string_view name, std::string_view text, base::Time now,
                            bool administrator);

  // Up to kClubChatPageLimit messages after `after`; another epoch (or none)
  // starts at the newest kClubChatPageLimit. A cursor beyond the last id
  // fails with kClubChatBadCursor.
  base::Result<ClubChatPageData> Page(std::string_view epoch, int64_t after);

  // Marks the viewer present now (with its display name when given) and
  // answers how many viewers were seen within the last 15 seconds.
  int64_t Visit(const std::string& viewerKey, base::Time now, std::optional<std::string> name = std::nullopt);
  // The non-empty display names of the viewers present, sorted by bytes.
  std::vector<std::string> Participants(base::Time now);

  // Lower-case hex HMAC-SHA256 of the session cookie's value under the
  // room's secret (made on first use; the process aborts when the source
  // fails).
  std::string CSRFToken(std::string_view sessionCookie);

  // For tests: the last id appended.
  int64_t Sequence();

 private:
  struct Budget {
    double tokens = 0;
    base::Time at;
  };
  struct Viewer {
    base::Time seen;
    std::string name;
  };
  void EnsureEpochLocked();
  void PruneViewersLocked(base::Time now);

  Entropy entropy_;
  std::mutex mu_;
  std::string epoch_;
  int64_t sequence_ = 0;
  std::deque<ClubChatMessage> messages_;
  std::unordered_map<std::string, Budget> budgets_;
  std::optional<std::array<uint8_t, 32>> csrfSecret_;
  std::unordered_map<std::string, Viewer> viewers_;
  // No viewer was seen before this: pruning has nothing to drop while it is
  // within the presence window. Lowered by every visit before it.
  base::Time viewersSeenSince_;
  // The named viewers' names sorted, while participantsValid_; every change
  // to the set of names (a viewer named, renamed or gone) clears it.
  std::vector<std::string> participants_;
  bool participantsValid_ = false;
};

// The token text for `secret` and `sessionCookie`: what CSRFToken computes.
std::string ClubChatCSRFToken(std::span<const uint8_t, 32> secret, std::string_view sessionCookie);

}  // namespace cardora::floor
