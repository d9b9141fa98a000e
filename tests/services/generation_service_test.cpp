#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "services/generation_service.hpp"

namespace tavik::services {
namespace {

// The bound of an image answer follows the pictures asked for, and stops at
// four of them however many are asked: no request sets aside more.
TEST(ImageAnswerBoundTest, GrowsWithThePicturesAskedUpToFour) {
  constexpr std::size_t kMiB = 1024u * 1024u;
  struct Row {
    std::string label;
    std::optional<std::uint32_t> n;
    std::size_t bound;
  };
  const std::vector<Row> rows = {
      {"none asked", std::nullopt, 64 * kMiB},
      {"0", 0, 64 * kMiB},
      {"1", 1, 64 * kMiB},
      {"3", 3, 192 * kMiB},
      {"4", 4, 256 * kMiB},
      {"5", 5, 256 * kMiB},
      {"the most a request can carry", std::numeric_limits<std::uint32_t>::max(), 256 * kMiB},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(image_answer_bound(row.n), row.bound);
  }
}

}  // namespace
}  // namespace tavik::services
