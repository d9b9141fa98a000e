#include "platform/text/utf8.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavik::platform {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// What a lead byte asks of the bytes after it. The second byte has a
// narrower range after a few leads, which keeps out overlong forms (E0, F0),
// surrogates (ED) and values above U+10FFFF (F4); every later byte is a plain
// continuation byte.
struct SequenceShape {
  std::size_t length = 0;  // 0: the byte cannot start a sequence
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
};

constexpr SequenceShape shape_of(unsigned char lead) {
  SequenceShape shape;
  if (lead >= 0xC2 && lead <= 0xDF) {
    shape.length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    shape.length = 3;
    if (lead == 0xE0) shape.second_low = 0xA0;
    if (lead == 0xED) shape.second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    shape.length = 4;
    if (lead == 0xF0) shape.second_low = 0x90;
    if (lead == 0xF4) shape.second_high = 0x8F;
  }
  return shape;
}

// How many bytes from `at` (a non-ASCII lead, at < n) belong to the sequence
// it starts: its length when the sequence is well-formed, else the length of
// its longest well-formed prefix, at least 1.
std::size_t matched_prefix(const unsigned char* p, std::size_t n, std::size_t at, const SequenceShape& shape) {
  if (shape.length == 0) return 1;
  std::size_t valid = 1;
  while (valid < shape.length && at + valid < n) {
    const unsigned char c = p[at + valid];
    const unsigned char low = valid == 1 ? shape.second_low : 0x80;
    const unsigned char high = valid == 1 ? shape.second_high : 0xBF;
    if (c < low || c > high) break;
    ++valid;
  }
  return valid;
}

}  // namespace

std::size_t find_invalid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Many ASCII bytes at a time: the common case for keys and most values,
    // and answers may hold megabytes of them.
#if defined(__SSE2__)
    while (i + 16 <= n && _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) == 0) {
      i += 16;
    }
#endif
    while (i + 8 <= n) {
      std::uint64_t chunk;
      std::memcpy(&chunk, p + i, 8);
      if (chunk & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const SequenceShape shape = shape_of(p[i]);
    if (shape.length == 0 || matched_prefix(p, n, i, shape) != shape.length) return i;
    i += shape.length;
  }
  return std::string_view::npos;
}

bool is_valid_utf8(std::string_view s) { return find_invalid_utf8(s) == std::string_view::npos; }

std::optional<CodePoint> decode_code_point_at(std::string_view s, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  if (p[at] < 0x80) return CodePoint{p[at], 1};
  const SequenceShape shape = shape_of(p[at]);
  if (shape.length == 0 || matched_prefix(p, s.size(), at, shape) != shape.length) return std::nullopt;
  // The shape leaves 5, 4 or 3 value bits in the lead byte.
  char32_t value = p[at] & (0x7F >> shape.length);
  for (std::size_t i = 1; i < shape.length; ++i) value = (value << 6) | (p[at + i] & 0x3F);
  return CodePoint{value, shape.length};
}

std::string decode_utf8_lossy(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      out.push_back(static_cast<char>(p[i]));
      ++i;
      continue;
    }
    const SequenceShape shape = shape_of(p[i]);
    const std::size_t taken = matched_prefix(p, n, i, shape);
    if (taken == shape.length) {
      out.append(bytes.substr(i, taken));
    } else {
      out.append(kReplacement);
    }
    i += taken;
  }
  return out;
}

void cut_utf8_to(std::string& text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return;
  std::size_t end = max_bytes;
  // Continuation bytes (10xxxxxx) belong to the character that starts
  // before them, at most three bytes back.
  for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) --end;
  text.resize(end);
  text.shrink_to_fit();
}

}  // namespace tavik::platform
