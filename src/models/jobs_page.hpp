#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/generation_job.hpp"
#include "platform/json/json_record.hpp"

namespace tavik::models {

// The answer of list_jobs_page. limit and offset are the ones applied, which
// need not be the ones asked for, so the page can show where it stands.
struct JobsPage {
  std::vector<GenerationJob> items;
  std::uint64_t total = 0;
  std::uint32_t limit = 0;
  std::uint32_t offset = 0;

  bool operator==(const JobsPage&) const = default;
};

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::JobsPage> {
  using T = models::JobsPage;
  static constexpr std::string_view name = "JobsPage";
  static constexpr auto fields = std::make_tuple(field("items", &T::items), field("total", &T::total),
                                                 field("limit", &T::limit), field("offset", &T::offset));
};
}  // namespace tavik::json
