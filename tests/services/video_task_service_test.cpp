/*
 * Drives two validators of the video task service through tables of cases. Frame cases fill a
 * VideoGenerationInput and expect either success or a Decode error with an exact message.
 * Reference-image cases pass a data URL and expect either its base64 payload back or an
 * invalid_request error with that message and no detail. Some rows fail two checks at once and so
 * pin which check runs first.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/text/base64.hpp"
#include "services/video_task_service.hpp"

using namespace tavik;

namespace {

TEST(VideoFrames, ValidationTable) {
  struct Case {
    // Unset fields stay unset in the input, so a row can leave out a side, the frame count or the
    // rate.
    std::optional<std::uint32_t> width, height, frames, rate;
    std::optional<std::string> message;  // none: accepted
  };
  const std::string together = "视频总帧数和帧率必须同时提供";
  const std::string range = "视频总帧数必须在 1-441 之间";
  const std::string form = "视频总帧数必须满足 8n + 1，例如 81、121、241 或 441";
  const std::string fps = "视频帧率必须在 1-60 FPS 之间";
  const auto cap = [](std::uint32_t w, std::uint32_t h, std::uint32_t limit) {
    return "当前分辨率 " + std::to_string(w) + "×" + std::to_string(h) + " 下视频总帧数最多为 " +
           std::to_string(limit) + "。请调低视频时长或画面流畅度";
  };
  // The cap depends on both sides: 1280×720 allows 409 frames and 1920×1080 allows 169. 719×1280
  // still accepts 441, 720×720 accepts 409, and 99999×99999 passes when no frames are given.
  const std::vector<Case> cases = {
      {1280, 720, 121, 24, std::nullopt},
      {1280, 720, 441, 24, cap(1280, 720, 409)},
      {1920, 1080, 241, 24, cap(1920, 1080, 169)},
      {1920, 1080, 200, 24, cap(1920, 1080, 169)},  // the cap comes before the 8n + 1 form
      {1080, 1920, 177, 24, cap(1080, 1920, 169)},  // width first even when it is the shorter side
      {1920, 1080, 169, 24, std::nullopt},
      {719, 1280, 441, 24, std::nullopt},
      {720, 720, 409, 24, std::nullopt},
      {std::nullopt, std::nullopt, 100, 24, form},
      {std::nullopt, std::nullopt, 441, 24, std::nullopt},
      {1920, std::nullopt, 441, 24, std::nullopt},  // one side alone sets no cap
      {std::nullopt, std::nullopt, 81, std::nullopt, together},
      {std::nullopt, std::nullopt, std::nullopt, 24, together},
      {99999, 99999, std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, 0, 24, range},
      {std::nullopt, std::nullopt, 442, 24, range},
      {std::nullopt, std::nullopt, 1, 24, std::nullopt},
      {std::nullopt, std::nullopt, 81, 0, fps},
      {std::nullopt, std::nullopt, 81, 61, fps},
      {std::nullopt, std::nullopt, 81, 60, std::nullopt},
      {std::nullopt, std::nullopt, 82, 0, form},  // the form comes before the frame rate
  };
  for (const auto& c : cases) {
    models::VideoGenerationInput input;
    input.width = c.width;
    input.height = c.height;
    input.numFrames = c.frames;
    input.frameRate = c.rate;
    // Unset values print as 0, so a failing row is named by its numbers.
    SCOPED_TRACE(std::to_string(c.width.value_or(0)) + "x" + std::to_string(c.height.value_or(0)) + " " +
                 std::to_string(c.frames.value_or(0)) + "@" + std::to_string(c.rate.value_or(0)));
    const auto checked = services::validate_video_frames(input);
    ASSERT_EQ(checked.ok(), !c.message.has_value());
    if (!checked.ok()) {
      // Only the Decode alternative of TavikClientError counts as the expected refusal.
      const auto* decode = checked.error().get_if<services::TavikClientError::Decode>();
      ASSERT_NE(decode, nullptr);
      EXPECT_EQ(decode->message, *c.message);
    }
  }
}

TEST(VideoReferenceImage, PngDataUrlTable) {
  // Payload that the accepted row must get back unchanged as the value.
  const std::string png_b64 =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
  struct Case {
    std::string url;
    std::optional<std::string> message;
  };
  // The rows cover a missing comma, another media type, an upper-case scheme, and truncated or
  // badly padded base64. They also cover valid base64 whose bytes are rejected as PNG data.
  const std::vector<Case> cases = {
      {"data:image/png;base64," + png_b64, std::nullopt},
      {"data:image/png;base64", "本地视频参考图没有被正确转换为 PNG Data URL"},
      {"data:image/png;base64,", "本地视频参考图的 PNG 数据无效"},
      {"data:image/jpeg;base64," + png_b64, "本地视频参考图没有被正确转换为 PNG Data URL"},
      {"DATA:image/png;base64," + png_b64, "本地视频参考图没有被正确转换为 PNG Data URL"},
      {"data:image/png;base64,iVBORw0KGgo", "本地视频参考图的 Base64 编码无效"},
      {"data:image/png;base64,QR==", "本地视频参考图的 Base64 编码无效"},
      {"data:image/png;base64," + platform::base64_encode("GIF89a-not-a-png"), "本地视频参考图的 PNG 数据无效"},
      {"data:image/png;base64," + platform::base64_encode("\x89PNG\r\n\x1a"), "本地视频参考图的 PNG 数据无效"},
  };
  for (const auto& c : cases) {
    // The first 40 characters show the prefix and the start of the payload, enough to tell the
    // rows apart.
    SCOPED_TRACE(c.url.substr(0, 40));
    const auto checked = services::validate_png_data_url(c.url);
    ASSERT_EQ(checked.ok(), !c.message.has_value());
    if (checked) {
      EXPECT_EQ(checked.value(), png_b64);
    } else {
      EXPECT_EQ(checked.error().code, "invalid_request");
      EXPECT_EQ(checked.error().message, *c.message);
      // Errors from this validator carry no detail.
      EXPECT_FALSE(checked.error().detail);
    }
  }
}

}  // namespace
