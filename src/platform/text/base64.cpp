/*
 * Encodes bytes as standard base64 with '=' padding, either in one call or piece by piece through
 * Base64Appender, and decodes strictly. Decoding works group by group through four tables built at
 * compile time, which place each symbol's bits straight into the output bytes. Only when a flag
 * bit shows a bad symbol does a second scan report the first one. Padding that hides non-zero bits
 * is refused.
 */
#include "platform/text/base64.hpp"

#include <array>
#include <cstddef>

#include "platform/memory/huge_page_advice.hpp"

namespace tavik::platform {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  // Every byte outside the alphabet, '=' included, maps to kInvalid, which no symbol value from 0
  // to 63 can equal.
  table.fill(kInvalid);
  for (std::uint8_t i = 0; i < 64; ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = i;
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

// A symbol's value placed where it lands among the three bytes of its group
// (the first byte lowest), one table per place in the group, so that a group
// decodes with four look-ups joined by OR. A symbol outside the alphabet sets
// kBadGroup, which no joined value of good symbols has.
constexpr std::uint32_t kBadGroup = 0x01000000;

// Example with symbol values 19, 22, 5 and 46: place 0 gives 76 to the first byte. Place 1 adds 1
// to the first byte and 96 to the second. Place 2 adds 1 to the second byte and 64 to the third.
// Place 3 adds 46 to the third. The joined bytes are 77, 97 and 110.
constexpr std::array<std::uint32_t, 256> make_placed_table(int place) {
  std::array<std::uint32_t, 256> table{};
  for (std::size_t c = 0; c < 256; ++c) {
    const std::uint32_t v = kDecode[c];
    if (v == kInvalid) {
      table[c] = kBadGroup;
    } else if (place == 0) {
      table[c] = v << 2;
    } else if (place == 1) {
      table[c] = (v >> 4) | ((v & 0x0F) << 12);
    } else if (place == 2) {
      table[c] = ((v >> 2) << 8) | ((v & 0x03) << 22);
    } else {
      table[c] = v << 16;
    }
  }
  return table;
}

constexpr std::array<std::array<std::uint32_t, 256>, 4> kPlaced = {make_placed_table(0), make_placed_table(1),
                                                                   make_placed_table(2), make_placed_table(3)};

std::string describe_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Visible ASCII is quoted. Space, control characters and non-ASCII bytes are shown as hex, so
  // the message stays readable.
  if (byte > 0x20 && byte < 0x7F) return std::string("'") + c + "'";
  constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + kHex[byte >> 4] + kHex[byte & 0x0F];
}

Result<std::vector<std::uint8_t>, std::string> fail(std::string why) {
  return make_err("invalid base64: " + std::move(why));
}

void encode_group(const std::uint8_t* in, char* o) {
  const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
  o[0] = kAlphabet[v >> 18];
  o[1] = kAlphabet[(v >> 12) & 0x3F];
  o[2] = kAlphabet[(v >> 6) & 0x3F];
  o[3] = kAlphabet[v & 0x3F];
}

}  // namespace

void Base64Appender::append(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* in = bytes.data();
  std::size_t n = bytes.size();
  if (pending_count_ != 0) {
    // Fewer than three bytes in all still make no group, so they wait in pending_.
    if (pending_count_ + n < 3) {
      for (std::size_t i = 0; i < n; ++i) pending_[pending_count_++] = in[i];
      return;
    }
    // When only one byte was pending, the loop below overwrites pending_[1] here, because it fills
    // the group from position pending_count_ onwards.
    std::uint8_t group[3] = {pending_[0], pending_[1], 0};
    const std::size_t taken = 3 - pending_count_;
    for (std::size_t i = 0; i < taken; ++i) group[pending_count_ + i] = in[i];
    char text[4];
    encode_group(group, text);
    out_.append(text, 4);
    in += taken;
    n -= taken;
    pending_count_ = 0;
  }
  const std::size_t groups = n / 3;
  const std::size_t at = out_.size();
  out_.resize(at + groups * 4);
  char* o = out_.data() + at;
  for (std::size_t g = 0; g < groups; ++g, in += 3, o += 4) encode_group(in, o);
  // The zero to two bytes left over wait for the next append or for finish.
  for (std::size_t i = groups * 3; i < n; ++i) pending_[pending_count_++] = *in++;
}

// Emits the last partial group. One pending byte gives two symbols and "==", and two bytes give
// three symbols and "="; for example, a single 0x4D gives "TQ==".
void Base64Appender::finish() {
  if (pending_count_ == 0) return;
  std::uint32_t v = std::uint32_t{pending_[0]} << 16;
  if (pending_count_ == 2) v |= std::uint32_t{pending_[1]} << 8;
  char text[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 0x3F], '=', '='};
  if (pending_count_ == 2) text[2] = kAlphabet[(v >> 6) & 0x3F];
  out_.append(text, 4);
  pending_count_ = 0;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  const std::size_t whole = n / 3 * 3;
  // The buffer starts as all '=', so the symbol slots that the last partial group leaves unwritten
  // are already the padding. For example, 4 bytes give 8 characters, the last two of them '='.
  std::string out((n / 3 + (n % 3 != 0 ? 1 : 0)) * 4, '=');
  // Writing through a raw pointer into a pre-sized buffer avoids per-char
  // growth checks, which matters for images tens of megabytes large.
  char* o = out.data();
  const std::uint8_t* in = bytes.data();
  for (std::size_t i = 0; i < whole; i += 3) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 0x3F];
    o[2] = kAlphabet[(v >> 6) & 0x3F];
    o[3] = kAlphabet[v & 0x3F];
    o += 4;
  }
  const std::size_t rest = n - whole;
  if (rest != 0) {
    std::uint32_t v = std::uint32_t{in[whole]} << 16;
    if (rest == 2) v |= std::uint32_t{in[whole + 1]} << 8;
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 0x3F];
    if (rest == 2) o[2] = kAlphabet[(v >> 6) & 0x3F];
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  const std::size_t n = text.size();
  if (n % 4 != 0) {
    return fail("length " + std::to_string(n) + " is not a multiple of 4");
  }
  std::size_t padding = 0;
  // Only the last two characters count as padding. n is at least 4 here, so text[n - 2] exists. An
  // '=' further in is caught by the symbol scan below.
  if (n != 0 && text[n - 1] == '=') padding = text[n - 2] == '=' ? 2 : 1;
  const std::size_t symbols = n - padding;
  const auto value = [&](std::size_t i) -> std::uint32_t { return kDecode[static_cast<unsigned char>(text[i])]; };

  // One pass decodes and checks together; only text that fails goes through
  // the slower scan that names the first bad symbol. Pictures arrive as
  // megabytes of it.
  std::vector<std::uint8_t> out;
  // Three bytes per group, less one per '=': 8 characters with one '=' give 5 bytes.
  out.reserve(n / 4 * 3 - padding);
  advise_huge_pages(out.data(), out.capacity());
  out.resize(n / 4 * 3 - padding);
  std::uint8_t* o = out.data();
  // A padded last group is left out of the fast loop and decoded separately at the end.
  const std::size_t whole = padding == 0 ? n : n - 4;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint32_t seen = 0;
  for (std::size_t i = 0; i < whole; i += 4) {
    const std::uint32_t v = kPlaced[0][in[i]] | kPlaced[1][in[i + 1]] | kPlaced[2][in[i + 2]] | kPlaced[3][in[i + 3]];
    // Bad symbols are only recorded here. Their output bytes are meaningless, but the vector is
    // not returned when a bad symbol is found.
    seen |= v;
    o[0] = static_cast<std::uint8_t>(v);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v >> 16);
    o += 3;
  }
  // The symbols of the padded group are checked for membership only; they are decoded after the
  // bit checks.
  for (std::size_t i = whole; i < symbols; ++i) seen |= kPlaced[0][in[i]];
  if ((seen & kBadGroup) != 0) {
    // The scan covers only symbols, so an '=' found here sits before the real padding, as in
    // "AB=C".
    for (std::size_t i = 0; i < symbols; ++i) {
      if (kDecode[static_cast<unsigned char>(text[i])] != kInvalid) continue;
      if (text[i] == '=') {
        return fail("padding '=' at offset " + std::to_string(i) +
                    " is not at the end (at most two '=' may end the text)");
      }
      return fail(describe_char(text[i]) + " at offset " + std::to_string(i) +
                  " is not in the standard base64 alphabet");
    }
  }

  // Non-zero bits that the padding discards would let several texts decode to
  // the same bytes; refusing them keeps the encoding one-to-one.
  if (padding == 2 && (value(symbols - 1) & 0x0F) != 0) {
    // With "==" only the top two bits of this second symbol reach a byte, so its low four bits
    // (0x0F) must be zero.
    return fail("the symbol before '==' has non-zero unused bits");
  }
  // With one '=' the third symbol gives only its top four bits, so its low two bits (0x03) must be
  // zero.
  if (padding == 1 && (value(symbols - 1) & 0x03) != 0) {
    return fail("the symbol before '=' has non-zero unused bits");
  }

  if (padding != 0) {
    // Rebuilds the group's bits with the symbols aligned to the left, as in encoding. The top byte
    // is always written, and the middle byte only when three symbols remain.
    std::uint32_t v = (value(whole) << 18) | (value(whole + 1) << 12);
    if (padding == 1) v |= value(whole + 2) << 6;
    o[0] = static_cast<std::uint8_t>(v >> 16);
    if (padding == 1) o[1] = static_cast<std::uint8_t>(v >> 8);
  }
  return out;
}

}  // namespace tavik::platform
