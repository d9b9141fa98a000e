#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace tavik::storage {

// Where a page of a list of `total` rows lies, and from which end it is read.
// OFFSET costs one index step per row skipped, so a page nearer the end of a
// long list is read backwards from the end, in the reverse order, and turned
// round: the last page of 100,000 jobs costs what the first does.
struct PageWindow {
  bool from_end = false;
  std::uint64_t take = 0;  // rows on the page
  std::uint64_t skip = 0;  // rows passed over, counted from the end read
};

// None when the page lies wholly past the end: it is empty without a read.
inline std::optional<PageWindow> page_window(std::uint64_t total, std::uint32_t limit, std::uint32_t offset) {
  if (offset >= total) return std::nullopt;
  const std::uint64_t remaining = total - offset;
  const std::uint64_t take = std::min<std::uint64_t>(limit, remaining);
  const std::uint64_t skip_from_end = remaining - take;
  if (skip_from_end < offset) return PageWindow{true, take, skip_from_end};
  return PageWindow{false, take, offset};
}

}  // namespace tavik::storage
