#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/image/decode_budget.hpp"
#include "platform/result.hpp"

namespace tavik::platform {

// The most pixel memory one decode may set aside (512 MiB).
inline constexpr std::uint64_t kMaxDecodedImageBytes = 536'870'912;

// The decoders' text for a decode ended by a stop request.
inline constexpr std::string_view kDecodeStopped = "the decode was stopped";

// What bounds one decode: the most its picture may need, the budget it
// shares with the decodes running beside it (none: it answers to no one
// else), and the request that ends it early. A decode checks the request
// between rows (between pieces of the file for a WebP), so it ends within a
// row's work of the request.
struct DecodeControls {
  std::uint64_t max_bytes = kMaxDecodedImageBytes;
  DecodeBudget* budget = nullptr;
  std::stop_token stop;

  bool stop_requested() const { return stop.stop_requested(); }
};

// Sets aside in the budget (when there is one) the memory that a decode is
// about to hold, before it allocates any of it: waits its turn, and fails
// with kDecodeStopped when the stop request comes first.
Result<DecodeReservation, std::string> reserve_decode_memory(const DecodeControls& controls, std::uint64_t bytes);

}  // namespace tavik::platform
