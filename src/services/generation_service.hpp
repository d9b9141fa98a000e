#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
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
// A successful image answer may carry every picture inline, as base64: four
// pictures of 4.5 MB already take 24 MB. It is read up to this much for each
// picture the request asks for.
inline constexpr std::size_t kImageAnswerBytesPerPicture = 64u * 1024u * 1024u;
// The most pictures that bound is counted for. The request passes any `n` on
// as given, so the bound (and the memory an answer takes, a few times its
// size while it is parsed and its pictures written) stops growing here.
inline constexpr std::uint32_t kMaxPicturesInAnswerBound = 4;

// The bound of a successful answer to an image request that asks for `n`
// pictures: kImageAnswerBytesPerPicture for each, none or 0 counting as one,
// more than kMaxPicturesInAnswerBound as that many. Set before the request
// from what it asks, never from what the service answers.
std::size_t image_answer_bound(std::optional<std::uint32_t> n);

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
