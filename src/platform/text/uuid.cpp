/*
 * Produces random version 4 UUID text from operating-system randomness and checks UUID text by
 * position. new_uuid_v4 fills 16 bytes through fill_random, sets the version and variant bits, and
 * then hex-encodes with a hyphen before bytes 4, 6, 8 and 10. The checks accept the resulting
 * 8-4-4-4-12 layout.
 */
#include "platform/text/uuid.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tavik::platform {
namespace {

void fill_random(std::uint8_t* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    // getrandom may return fewer bytes than asked for, so the loop keeps requesting the rest. An
    // interrupted call is retried, while any other error or a zero return aborts.
    const ssize_t got = ::getrandom(out + filled, size - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      // Predictable identifiers would be worse than stopping: they could be
      // guessed or collide across installations.
      std::fputs(
          "tavik: getrandom(2) failed; refusing to continue without "
          "secure randomness\n",
          stderr);
      std::abort();
    }
  }
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> bytes;
  fill_random(bytes.data(), bytes.size());
  // The high nibble of byte 6 becomes 4, the version. The top two bits of byte 8 become 10, the
  // variant, so that hex digit is always 8, 9, a or b.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);

  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_hyphen_position(i) ? text[i] != '-' : !is_hex_digit(text[i])) {
      return false;
    }
  }
  return true;
}

bool is_lower_case_uuid_text(std::string_view text) {
  if (!is_uuid_text(text)) return false;
  for (const char c : text) {
    if (c >= 'A' && c <= 'Z') return false;
  }
  return true;
}

}  // namespace tavik::platform
