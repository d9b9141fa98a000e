#pragma once

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavik::json {

// The bytes at the start of a text that a JSON string holds as they are: the
// run before the first quote, backslash or control character (or all of the
// text), and whether every byte of it is ASCII (else the run's UTF-8 is yet
// to be checked).
struct PlainRun {
  std::size_t length = 0;
  bool ascii = true;
};

// Answers carry pictures as megabytes of plain bytes, so where the processor
// allows the run is measured sixteen bytes at a time.
inline PlainRun plain_run(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
  bool ascii = true;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  __m128i high = _mm_setzero_si128();
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // A byte at or below 0x1F is its own unsigned minimum with 0x1F.
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v));
    if (_mm_movemask_epi8(stop) != 0) break;
    high = _mm_or_si128(high, v);
    i += 16;
  }
  ascii = _mm_movemask_epi8(high) == 0;
#endif
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    if (c >= 0x80) ascii = false;
  }
  return PlainRun{i, ascii};
}

inline std::size_t plain_run_length(std::string_view s) { return plain_run(s).length; }

}  // namespace tavik::json
