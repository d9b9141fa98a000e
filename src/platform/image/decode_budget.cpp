/*
 * Tracks the pixel memory shared by decodes running at the same time. reserve appends each request
 * to a list and waits on one condition variable until that request is at the front and its bytes
 * fit. The DecodeReservation it returns hands those bytes back through give_back when the
 * reservation is destroyed or overwritten by a move. Both paths notify every waiter, since only
 * the front request may go ahead.
 */
#include "platform/image/decode_budget.hpp"

#include <algorithm>
#include <utility>

namespace tavik::platform {

DecodeReservation::DecodeReservation(DecodeReservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

DecodeReservation& DecodeReservation::operator=(DecodeReservation&& other) noexcept {
  if (this != &other) {
    // Returns what this reservation already holds before taking the other's, so no bytes stay
    // counted as in use.
    give_back();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

DecodeReservation::~DecodeReservation() { give_back(); }

void DecodeReservation::give_back() {
  if (budget_) budget_->give_back(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

DecodeBudget::DecodeBudget(std::uint64_t capacity) : capacity_(capacity) {}

Result<DecodeReservation, std::string> DecodeBudget::reserve(std::uint64_t bytes, std::stop_token stop) {
  bytes = std::min(bytes, capacity_);
  std::unique_lock lock(mutex_);
  // A list iterator stays valid while other requests are inserted and erased, so place marks this
  // request until it leaves.
  const auto place = line_.insert(line_.end(), bytes);
  const bool granted =
      changed_.wait(lock, stop, [&] { return line_.begin() == place && in_use_ + bytes <= capacity_; });
  line_.erase(place);
  if (granted) in_use_ += bytes;
  // Whoever is next in line may fit now, whether this request took its
  // bytes or left.
  changed_.notify_all();
  if (!granted) return make_err(std::string("stopped while waiting for memory to decode in"));
  return DecodeReservation(this, bytes);
}

void DecodeBudget::give_back(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    in_use_ -= bytes;
  }
  changed_.notify_all();
}

std::uint64_t DecodeBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

std::size_t DecodeBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return line_.size();
}

}  // namespace tavik::platform
