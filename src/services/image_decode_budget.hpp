#pragma once

#include <cstdint>
#include <memory>

#include "platform/image/decode_budget.hpp"
#include "platform/shell/app_handle.hpp"

namespace tavik::services {

// The decoded bytes that the reference-image decodes of all runs may hold at
// once (1 GiB): twice what one picture may need, so two of the largest run
// side by side and a crowd of jobs on large pictures takes turns instead of
// taking the machine's memory.
inline constexpr std::uint64_t kDecodeBudgetBytes = 1'073'741'824;

// The application's one decode budget, shared by every run of the program;
// kept as managed state, registered on first use.
std::shared_ptr<platform::DecodeBudget> image_decode_budget(platform::AppHandle& app);

}  // namespace tavik::services
