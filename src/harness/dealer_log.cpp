/*
 * Builds dealer lines, writes log messages and display records as ordered JSON, and keeps the ring
 * of recent entries within a line limit and a byte limit. Append weighs an entry once with
 * ViewBytes and stores the weight beside it, so dropOldest later subtracts exactly what was added.
 * Drops leave seq_ alone, so the numbers of kept lines do not shift.
 */
#include "harness/dealer_log.h"

#include "base/json_writer.h"

namespace cardora::harness {

nlohmann::ordered_json ToJSON(const LogMessage& m) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!m.TournamentID.empty()) j["tournamentId"] = m.TournamentID;
  if (!m.Event.empty()) j["event"] = m.Event;
  j["kind"] = m.Kind;
  j["text"] = m.Text;
  if (!m.Name.empty()) j["name"] = m.Name;
  if (m.Observer) j["observer"] = true;
  return j;
}

nlohmann::ordered_json ToJSON(const ActionFlashView& f) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = f.ID;
  j["label"] = f.Label;
  j["untilMs"] = f.UntilMs;
  return j;
}

nlohmann::ordered_json ToJSON(const Announce& a) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["game"] = a.Game;
  j["title"] = a.Title;
  if (!a.Subtitle.empty()) j["subtitle"] = a.Subtitle;
  j["untilMs"] = a.UntilMs;
  return j;
}

LogEntryPtr DealerEntry(std::string_view text, std::string_view event) {
  auto e = std::make_shared<LogEntry>();
  e->Line.reserve(8 + text.size());
  e->Line.append("Dealer: ").append(text);
  e->Message.Event = std::string(event);
  e->Message.Kind = "dealer";
  e->Message.Text = e->Line;
  return e;
}

size_t ViewBytes(const LogEntry& entry) {
  // Keeps its capacity between calls, so weighing does not allocate afresh for each text.
  thread_local std::string scratch;
  size_t n = 0;
  const auto written = [&](std::string_view text) {
    scratch.clear();
    base::AppendJSONString(scratch, text);
    n += scratch.size();
  };
  const LogMessage& m = entry.Message;
  written(entry.Line);
  written(m.Text);
  if (!m.Name.empty()) written(m.Name);
  // These three count at raw length, and JSON keys and punctuation are not counted.
  n += m.TournamentID.size() + m.Event.size() + m.Kind.size();
  return n;
}

// A capacity of 0 becomes 1 because slots are taken modulo ring_.size(). weights_ reads ring_, so
// ring_ must stay declared first.
DealerLog::DealerLog(size_t capacity, std::string epoch, size_t maxBytes)
    : ring_(capacity == 0 ? 1 : capacity), weights_(ring_.size(), 0), maxBytes_(maxBytes), epoch_(std::move(epoch)) {}

void DealerLog::dropOldest() {
  bytes_ -= weights_[head_];
  weights_[head_] = 0;
  ring_[head_].reset();
  head_ = (head_ + 1) % ring_.size();
  --size_;
}

void DealerLog::Append(LogEntryPtr entry) {
  ++seq_;
  // A null entry weighs 0 but still takes a slot and a number.
  const size_t weight = entry ? ViewBytes(*entry) : 0;
  // Full of lines: the oldest goes first, then as many more as the new
  // entry's bytes need.
  if (size_ == ring_.size()) dropOldest();
  while (size_ > 0 && bytes_ + weight > maxBytes_) dropOldest();
  // With a budget of 100, an entry weighing 426 empties the ring, which ends the loop at size_ 0,
  // and is then stored anyway.
  const size_t slot = (head_ + size_) % ring_.size();
  ring_[slot] = std::move(entry);
  weights_[slot] = weight;
  bytes_ += weight;
  ++size_;
}

std::vector<LogEntryPtr> DealerLog::Window() const {
  std::vector<LogEntryPtr> out;
  Window(out);
  return out;
}

void DealerLog::Window(std::vector<LogEntryPtr>& out) const {
  out.clear();
  out.reserve(size_);
  for (size_t i = 0; i < size_; ++i) out.push_back(At(i));
}

}  // namespace cardora::harness
