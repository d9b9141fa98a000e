/*
 * Turns a batch deletion's two counts into BatchDeleteResult JSON text.
 */
#include "models/batch_delete_result.hpp"

namespace tavik::models {

std::string batch_delete_result_to_json(std::uint32_t deletedCount, std::uint32_t skippedCount) {
  return json::to_text(BatchDeleteResult{deletedCount, skippedCount});
}

}  // namespace tavik::models
