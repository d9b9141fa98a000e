#pragma once

#include <cstdint>
#include <string>

#include "platform/json/json_record.hpp"

namespace tavik::models {

// The answer of batch_delete_jobs. Ids that cannot be deleted (unknown,
// repeated, or a job still queued or running) are skipped rather than failing
// the batch, so the page is told how many of each there were.
struct BatchDeleteResult {
  std::uint32_t deletedCount = 0;
  std::uint32_t skippedCount = 0;

  bool operator==(const BatchDeleteResult&) const = default;
};

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::BatchDeleteResult> {
  using T = models::BatchDeleteResult;
  static constexpr std::string_view name = "BatchDeleteResult";
  static constexpr auto fields =
      std::make_tuple(field("deletedCount", &T::deletedCount), field("skippedCount", &T::skippedCount));
};
}  // namespace tavik::json
