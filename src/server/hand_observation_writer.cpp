#include "server/hand_observation_writer.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace cardora::server {

HandObservationWriter::HandObservationWriter(Write write, std::function<void(const std::string&)> log)
    : write_(std::move(write)), log_(std::move(log)), thread_([this] { Run(); }) {}

HandObservationWriter::~HandObservationWriter() { Stop(); }

void HandObservationWriter::Observe(const std::shared_ptr<Source>& source, std::string_view handID) {
  const Observation one{source, handID};
  ObserveAll(std::span<const Observation>(&one, 1));
}

void HandObservationWriter::ObserveAll(std::span<const Observation> observations) {
  std::vector<std::shared_ptr<Source>> listed;
  for (const auto& [source, handID] : observations) {
    if (handID.empty()) continue;
    std::lock_guard lock(source->mu_);
    auto known = [&](const std::vector<std::string>& hands) {
      return std::find(hands.begin(), hands.end(), handID) != hands.end();
    };
    if (handID == source->stored_ || known(source->queued_) || known(source->writing_)) continue;
    source->queued_.emplace_back(handID);
    if (source->queued_.size() > kMaxQueuedHands) source->queued_.erase(source->queued_.begin());
    // Listed already: the writer takes the newer hand with the others when it
    // gets there, or lists the source again after the write it is doing.
    if (source->listed_) continue;
    source->listed_ = true;
    listed.push_back(source);
  }
  if (listed.empty()) return;
  {
    std::lock_guard lock(mu_);
    if (!stopping_) {
      pending_.insert(pending_.end(), listed.begin(), listed.end());
      wake_.notify_one();
      return;
    }
  }
  for (const auto& source : listed) {
    std::lock_guard lock(source->mu_);
    source->listed_ = false;
    source->queued_.clear();
  }
}

void HandObservationWriter::Stop() {
  std::lock_guard stop(stopMu_);
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void HandObservationWriter::Run() {
  std::vector<std::shared_ptr<Source>> round;
  std::vector<store::HandObservation> batch;
  for (;;) {
    round.clear();
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      // On a stop the queue is drained first: it ends only once empty.
      if (pending_.empty()) return;
      round.swap(pending_);
    }
    batch.clear();
    batch.reserve(round.size());
    for (const auto& s : round) {
      std::lock_guard lock(s->mu_);
      s->writing_.swap(s->queued_);
      s->queued_.clear();
      for (const std::string& hand : s->writing_) batch.push_back(store::HandObservation{s->accountID_, hand});
    }
    auto written = write_(batch);
    if (!written && log_) {
      std::vector<std::string_view> logged;
      for (const auto& o : batch) {
        if (std::find(logged.begin(), logged.end(), o.HandID) != logged.end()) continue;
        logged.push_back(o.HandID);
        log_(fmt::format("observe hand {}: {}", o.HandID, written.error()));
      }
    }
    // Settle each source: its latest hand stored on success; a hand queued
    // during the write keeps the source listed for the next round. A failed
    // hand is no longer queued, so the connection's next push queues it again.
    std::vector<std::shared_ptr<Source>> again;
    for (auto& source : round) {
      Source& s = *source;
      std::lock_guard lock(s.mu_);
      if (written && !s.writing_.empty()) s.stored_ = s.writing_.back();
      s.writing_.clear();
      if (s.queued_.empty()) {
        s.listed_ = false;
      } else {
        again.push_back(std::move(source));
      }
    }
    if (!again.empty()) {
      std::lock_guard lock(mu_);
      pending_.insert(pending_.end(), std::make_move_iterator(again.begin()), std::make_move_iterator(again.end()));
    }
  }
}

}  // namespace cardora::server
