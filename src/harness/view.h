// The table as one client sees it: the payload of the table protocol's "view"
// frames and of every replay frame.
//
// The text has the keys in the fixed order clients know, leaving out the
// optional ones when empty. The log window is shared with the session's ring
// (pointers to immutable entries), so a View may be serialised after the
// session lock is released. EncodeView is the one writer of view text, for
// live views and replay frames alike (base::DumpJSON escaping).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/dealer_log.h"

namespace cardora::harness {

struct TableNotice {
  std::vector<std::string> Lines;
  std::string ID;
  std::string Kind;
  std::string Name;
  int64_t Place = 0;
  int64_t Prize = 0;
  bool RealMoney = false;
  int64_t StartsAtMs = 0;
  int64_t UntilMs = 0;
};
nlohmann::ordered_json ToJSON(const TableNotice& n);

struct TopUpInfo {
  int64_t Stack = 0;
  int64_t Minimum = 0;
  int64_t Maximum = 0;
  int64_t Pending = 0;
};

struct ShowChoice {
  std::string HandID;
  int64_t DeadlineMs = 0;
};

struct StakesView {
  int64_t SmallBlind = 0;
  int64_t BigBlind = 0;
  int64_t Ante = 0;
  int64_t BringIn = 0;
  int64_t SmallBet = 0;
  int64_t BigBet = 0;
  bool FixedLimit = false;
};

struct LegalView {
  bool CanFold = false;
  bool CanCheck = false;
  bool CanCall = false;
  int64_t Call = 0;
  bool CallIsAllIn = false;
  bool CanBet = false;
  int64_t BetMin = 0;
  int64_t BetMax = 0;
  bool CanRaise = false;
  int64_t RaiseMin = 0;
  int64_t RaiseMax = 0;
  int64_t CompletesTo = 0;
  bool Capped = false;
  bool Fixed = false;
  int64_t Pot = 0;
};

struct DrawView {
  int64_t Held = 0;
  int64_t Max = 0;
};

struct DecisionView {
  std::optional<LegalView> Bet;
  std::optional<DrawView> Draw;
};

struct TimeBankView {
  int64_t RemainingMs = 0;
  int64_t MaxMs = 0;
  int64_t StartsAtMs = 0;
  int64_t EndsAtMs = 0;
};

struct BuyInView {
  int64_t Min = 0;
  int64_t Max = 0;
  int64_t Default = 0;
  bool Open = false;
  int64_t DeadlineMs = 0;
};

struct RemovedView {
  std::string Reason;
  int64_t Stack = 0;
};

struct ReturnView {
  int64_t Post = 0;
  int64_t Small = 0;
  int64_t Big = 0;
};

struct BlindPostView {
  std::string Kind;
  int64_t Amount = 0;
  std::string Token;
  int64_t DeadlineMs = 0;
};

struct ShutdownView {
  int64_t AtMs = 0;
  std::string Notice;
};

struct SeatView {
  std::string PlayerID;
  int64_t Seat = 0;
  std::string Name;
  int64_t Stack = 0;
  int64_t Committed = 0;
  bool Folded = false;
  bool AllIn = false;
  bool Empty = false;
  bool Reserved = false;
  bool SittingOut = false;
  bool SitOutPending = false;
  bool SitOutNextBigBlind = false;
  bool WaitingForBlind = false;
  bool Busted = false;
  bool IsButton = false;
  bool IsYou = false;
  bool IsBot = false;
  bool OnClock = false;
  int64_t HoleCount = 0;
  std::vector<std::string> Hole;
  std::vector<std::string> Up;
  std::string LastAction;
  std::optional<ActionFlashView> ActionFlash;
  int64_t Win = 0;

  bool operator==(const SeatView&) const = default;
};

// The serialised log window of one session at one log number: the JSON text
// of the "log" list and of the "messages" list. Every live view at the same
// number writes the same two texts, so they are made once and shared.
struct LogWindowText {
  uint64_t Seq = 0;
  std::string Log;
  std::string Messages;
};

// The session's latest LogWindowText, shared by its views; safe to use from
// any thread (views are serialised outside the session lock).
class LogWindowCache {
 public:
  // The texts of `window`, the log's window at log number seq: the kept
  // ones when they are of that number, else made now (and kept when no
  // newer ones are).
  std::shared_ptr<const LogWindowText> Get(uint64_t seq, const std::vector<LogEntryPtr>& window);

 private:
  std::mutex mu_;
  std::shared_ptr<const LogWindowText> latest_;
};

struct View {
  bool CashRetiring = false;
  bool RealMoney = false;
  std::vector<TableNotice> TableNotices;
  bool TournamentWaiting = false;
  bool TournamentPaused = false;
  int64_t TournamentBreakUntilMs = 0;
  std::optional<TopUpInfo> TopUp;
  std::optional<nlohmann::ordered_json> TournamentMove;
  std::optional<harness::ShowChoice> ShowChoice;
  bool Tournament = false;
  std::string TournamentID;
  int64_t TableCloseAtMs = 0;
  std::vector<std::vector<std::string>> Boards;
  bool RunItTwice = false;
  bool RunItTwiceSupported = false;
  std::vector<int64_t> Pots;  // amounts
  int64_t Rake = 0;
  uint64_t Seq = 0;
  int64_t NowMs = 0;
  std::string HandID;
  // The running hand's shuffle commitment (64 hex characters), the same for
  // every viewer; empty with no hand. The seed parts never appear in a view:
  // they are published with the stored hand once it has ended.
  std::string Commitment;
  int64_t HandNumber = 0;
  std::string Game;
  std::string GameName;
  std::string NextGame;
  std::string NextName;
  std::string Rotation;
  int64_t RotationAt = 0;
  int64_t RotationOf = 0;
  std::string Street;
  std::string Phase;
  int64_t Button = 0;
  int64_t Layout = 0;
  int64_t You = -1;
  StakesView Stakes;
  std::vector<std::string> Board;
  int64_t Pot = 0;
  int64_t CollectedPot = 0;
  std::vector<SeatView> Seats;
  std::optional<BuyInView> OutOfChips;
  std::optional<RemovedView> Removed;
  std::optional<ReturnView> Return;
  bool AutoPostBlinds = false;
  bool SitOutAllTables = false;
  bool SitOutAllNextBigBlind = false;
  std::optional<BlindPostView> BlindPost;
  int64_t ToAct = -1;
  int64_t DeadlineMs = 0;
  int64_t ActionStartedMs = 0;
  int64_t ActionDeadlineMs = 0;
  std::optional<TimeBankView> TimeBank;
  std::optional<DecisionView> Decision;
  std::optional<harness::Announce> Announce;
  std::optional<ShutdownView> Shutdown;
  bool Complete = false;
  bool Showdown = false;
  // The log window: lines in "log", twins in "messages" (null in replay frames).
  std::vector<LogEntryPtr> Log;
  bool MessagesNull = false;
  std::string LogEpoch;
  uint64_t LogStart = 0;
  // Live views: the session's cache and the log number of the window above.
  std::shared_ptr<LogWindowCache> LogCache;
  uint64_t LogSeq = 0;
};

// The view as a value tree (for tests and tools; the text is EncodeView's).
nlohmann::ordered_json ToJSON(const View& v);
// The view's text, written straight into a string; byte for byte
// base::DumpJSON(ToJSON(v)), with the log window's texts taken from
// v.LogCache when it has one. AppendView appends it to `out`.
std::string EncodeView(const View& v);
void AppendView(std::string& out, const View& v);

// The seats' texts of the last view written with it: a run of views that
// differ in a few seats (the frames of one replay) writes each unchanged seat
// by copying its text. Not shared between threads.
class SeatTextCache {
 public:
  struct Entry {
    SeatView Seat;
    std::string Text;
  };
  std::vector<Entry> Seats;
};
void AppendView(std::string& out, const View& v, SeatTextCache& cache);

}  // namespace cardora::harness
