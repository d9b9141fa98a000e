/*
 * Turns a stop request, or a failed wait for the budget, into kDecodeStopped; with no budget it
 * returns an empty reservation that gives nothing back.
 */
#include "platform/image/decode_controls.hpp"

namespace tavik::platform {

Result<DecodeReservation, std::string> reserve_decode_memory(const DecodeControls& controls, std::uint64_t bytes) {
  if (controls.stop_requested()) return make_err(std::string(kDecodeStopped));
  if (!controls.budget) return DecodeReservation();
  auto reserved = controls.budget->reserve(bytes, controls.stop);
  if (!reserved) return make_err(std::string(kDecodeStopped));
  return reserved;
}

}  // namespace tavik::platform
