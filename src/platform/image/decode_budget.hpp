#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>

#include "platform/result.hpp"

namespace tavik::platform {

class DecodeBudget;

// Bytes set aside in a DecodeBudget; given back when it goes.
class [[nodiscard]] DecodeReservation {
 public:
  DecodeReservation() = default;
  DecodeReservation(DecodeReservation&& other) noexcept;
  DecodeReservation& operator=(DecodeReservation&& other) noexcept;
  DecodeReservation(const DecodeReservation&) = delete;
  DecodeReservation& operator=(const DecodeReservation&) = delete;
  ~DecodeReservation();

  std::uint64_t bytes() const { return bytes_; }

 private:
  friend class DecodeBudget;
  DecodeReservation(DecodeBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
  void give_back();

  DecodeBudget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
};

// The memory that decodes running at the same time may hold between them.
// Each decode sets aside what it is going to hold before it allocates any of
// it; one that would take the total past the capacity waits, on its own
// thread, until enough has been given back and every decode that came before
// it has had its turn, so a large picture is not passed over by a stream of
// small ones. A decode waits only while others hold memory, and those need
// nothing from the waiters to finish, so the waits always end.
//
// Thread-safe. Must outlive its reservations.
class DecodeBudget {
 public:
  explicit DecodeBudget(std::uint64_t capacity);

  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // Sets `bytes` aside once they fit. A request larger than the whole
  // capacity takes the whole capacity: it waits until nothing else is held
  // and then runs alone. Fails when `stop` is requested before the turn
  // comes; the request is then out of the line.
  Result<DecodeReservation, std::string> reserve(std::uint64_t bytes, std::stop_token stop);

  std::uint64_t capacity() const { return capacity_; }
  // Bytes held right now, and requests waiting for their turn.
  std::uint64_t in_use() const;
  std::size_t waiting() const;

 private:
  friend class DecodeReservation;
  void give_back(std::uint64_t bytes);

  const std::uint64_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::uint64_t in_use_ = 0;
  // The requests in the order they came; only the first may take its bytes.
  std::list<std::uint64_t> line_;
};

}  // namespace tavik::platform
