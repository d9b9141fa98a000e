#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "models/app_error.hpp"
#include "models/generation_job.hpp"
#include "models/image_generation_input.hpp"
#include "platform/async/blocking_pool.hpp"
#include "platform/result.hpp"
#include "services/generation_context.hpp"
#include "services/reference_image_limit.hpp"

namespace tavik::services {

inline constexpr std::string_view kImageGenerationPath = "/images/generations";
inline constexpr std::chrono::seconds kImageRequestTimeout{60};
// An inline text of the answer up to this size stays in the stored answer as
// it came; a longer one, a picture's data, is there only as its cut mark.
inline constexpr std::size_t kInlineTextKeptInAnswerBytes = 256;

// The reference images of a request, at most four: the local images (each
// turned into a PNG data URL, one after another) when any are given, else
// the public URLs as they are.
asio::awaitable<Result<std::vector<std::string>, models::AppError>> prepare_reference_images(
    platform::BlockingPool& pool, const GenerationContext& context, const models::ImageGenerationInput& input);

// One image request from a built context: the reference images, the checks
// of model and prompt, the POST and the outputs of the answer. Answers the
// job marked succeeded (progress 100, the outputs, the whole answer but for
// its inline pictures' texts, which only their outputs keep, the run time),
// not yet downloaded; or the error the job is to fail with.
asio::awaitable<Result<models::GenerationJob, models::AppError>> request_images(platform::BlockingPool& pool,
                                                                                const GenerationContext& context,
                                                                                models::GenerationJob job,
                                                                                models::ImageGenerationInput input);

}  // namespace tavik::services
