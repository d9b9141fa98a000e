#pragma once

#include <string>

#include "platform/json/json_record.hpp"

namespace tavik::models {

// The answer of delete_job. An unknown job or one still queued or running is
// not an error: the page learns from the flag that nothing was deleted.
struct DeleteJobResult {
  bool deleted = false;

  bool operator==(const DeleteJobResult&) const = default;
};

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::DeleteJobResult> {
  static constexpr std::string_view name = "DeleteJobResult";
  static constexpr auto fields = std::make_tuple(field("deleted", &models::DeleteJobResult::deleted));
};
}  // namespace tavik::json
