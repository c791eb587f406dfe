#include "harness/dealer_log.h"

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

DealerLog::DealerLog(size_t capacity, std::string epoch)
    : ring_(capacity == 0 ? 1 : capacity), epoch_(std::move(epoch)) {}

void DealerLog::Append(LogEntryPtr entry) {
  ++seq_;
  if (size_ < ring_.size()) {
    ring_[(head_ + size_) % ring_.size()] = std::move(entry);
    ++size_;
    return;
  }
  // Full: the oldest slot takes the new entry and the head moves on.
  ring_[head_] = std::move(entry);
  head_ = (head_ + 1) % ring_.size();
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
