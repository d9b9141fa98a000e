#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tavik::json {

// How many bytes at the start of `s` a JSON string holds as they are: the
// run before the first quote, backslash or control character (or all of
// `s`). Answers carry pictures as megabytes of such bytes, so the run is
// measured eight bytes at a time.
inline std::size_t plain_run_length(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    // Each term has a high bit set iff some byte of the word matches: a
    // quote, a backslash, or a byte below 0x20 (no byte at or above 0x80
    // counts, hence the ~word).
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    const std::uint64_t found =
        ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((word - kOnes * 0x20) & ~word);
    if ((found & kHighs) != 0) break;
    i += 8;
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20) return i;
  }
  return n;
}

}  // namespace tavik::json
