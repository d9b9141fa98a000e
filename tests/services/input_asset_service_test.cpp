#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/image/decode_budget.hpp"
#include "platform/image/image_decoder.hpp"
#include "platform/image/png_encoder.hpp"
#include "platform/text/base64.hpp"
#include "services/input_asset_service.hpp"
#include "services/png_data_url.hpp"
#include "support/image_fixtures.hpp"
#include "support/polling.hpp"
#include "support/temp_dir.hpp"

using namespace tavik;
namespace support = tavik::testing;
namespace fs = std::filesystem;

namespace {

using namespace std::string_literals;

TEST(InputImageTypes, ExtensionTable) {
  struct Case {
    std::string name;
    std::string extension;  // empty: refused
    std::string mime;
  };
  const std::vector<Case> cases = {
      {"photo.PNG", "png", "image/png"},
      {"photo.Png", "png", "image/png"},
      {"a.b.jpeg", "jpg", "image/jpeg"},
      {"x.JPG", "jpg", "image/jpeg"},
      {"x.WebP", "webp", "image/webp"},
      {"photo.gif", "", ""},
      {"noextension", "", ""},
      {".png", "", ""},
      {"trailing.", "", ""},
      {"x.pn\xff", "", ""},
      {"x.\xef\xbd\x90ng", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto type = services::input_image_mime_type(fs::path("/in") / c.name);
    if (c.extension.empty()) {
      ASSERT_FALSE(type);
      EXPECT_EQ(type.error().code, "invalid_request");
      EXPECT_EQ(type.error().message, "仅支持 PNG、JPG、JPEG 或 WebP 输入图片");
    } else {
      ASSERT_TRUE(type);
      EXPECT_EQ(type->extension, c.extension);
      EXPECT_EQ(type->mime_type, c.mime);
    }
  }
}

TEST(InputImageTypes, SignatureTable) {
  support::TempDir temp;
  const std::string png_signature("\x89PNG\r\n\x1a\n", 8);
  struct Case {
    std::string content;
    std::string extension;
    bool matches;
  };
  const std::vector<Case> cases = {
      {png_signature, "png", true},
      {png_signature.substr(0, 7), "png", false},
      {"GIF89a\x01\x00\x01\x00"s, "png", false},
      {png_signature + "rest", "jpg", false},
      {"\xff\xd8\xff", "jpg", true},
      {"\xff\xd8", "jpg", false},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "webp", true},
      {"RIFF\x10\x00\x00\x00WEB"s, "webp", false},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "webp", false},
      {"", "png", false},
      {png_signature, "gif", false},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(i) + " " + c.extension);
    const fs::path path = temp.path() / ("f" + std::to_string(i++));
    support::write_file(path, c.content);
    auto verified = services::verify_image_content_now(path, c.extension);
    EXPECT_EQ(verified.ok(), c.matches);
    if (!verified) {
      EXPECT_EQ(verified.error().message, "文件内容与图片格式不匹配");
    }
  }
  auto missing = services::verify_image_content_now(temp.path() / "missing", "png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "file_system_error");
  EXPECT_EQ(missing.error().message, "本地文件操作失败: No such file or directory (os error 2)");
}

TEST(InputImageTypes, ConfinementTable) {
  support::TempDir temp;
  const fs::path input = temp.path() / "input" / "images";
  fs::create_directories(input / "sub");
  fs::create_directories(temp.path() / "input" / "images2");
  const std::string png("\x89PNG\r\n\x1a\nbody", 12);
  support::write_file(input / "a.png", png);
  support::write_file(input / "sub" / "b.png", png);
  support::write_file(temp.path() / "input" / "images2" / "c.png", png);
  support::write_file(temp.path() / "outside.png", png);
  fs::create_symlink(temp.path() / "outside.png", input / "link.png");
  fs::create_symlink(input / "a.png", temp.path() / "into.png");
  // A folder reached through a link is judged by where it really lies.
  fs::create_directory_symlink(input, temp.path() / "alias");

  struct Case {
    fs::path path;
    std::string code;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {input / "a.png", ""},
      {input / "sub" / "b.png", ""},
      {input / "sub" / ".." / "a.png", ""},
      {temp.path() / "into.png", ""},
      {temp.path() / "alias" / "a.png", ""},
      {temp.path() / "input" / "images2" / "c.png", "invalid_request"},
      {input / "link.png", "invalid_request"},
      {input / ".." / ".." / "outside.png", "invalid_request"},
      {input / "missing.png", "file_system_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto validated = services::validate_input_image_path_now(input, c.path.string());
    if (c.code.empty()) {
      ASSERT_TRUE(validated) << validated.error().message;
      EXPECT_EQ(validated.value(), fs::canonical(c.path));
    } else {
      ASSERT_FALSE(validated);
      EXPECT_EQ(validated.error().code, c.code);
      if (c.code == "invalid_request") {
        EXPECT_EQ(validated.error().message, "请求的文件不在 Tavik Oculo 输入图片目录中");
      }
    }
  }
  auto no_folder = services::validate_input_image_path_now(temp.path() / "nowhere", (input / "a.png").string());
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().code, "file_system_error");
}

// The conversion reads the validated file and hands exactly its bytes to
// the PNG encoder on the blocking pool; checks that fail come first.
TEST(InputImageTypes, DataUrlIsTheEncodingOfTheValidatedFile) {
  support::TempDir temp;
  platform::Runtime runtime{1};
  const fs::path input = temp.path() / "images";
  fs::create_directories(input);
  const std::vector<std::string> contents = {"\xff\xd8\xff"s, "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR"s};
  const std::vector<std::string> names = {"three.jpg", "header.png"};
  for (std::size_t i = 0; i < contents.size(); ++i) {
    SCOPED_TRACE(names[i]);
    support::write_file(input / names[i], contents[i]);
    const std::vector<std::uint8_t> bytes(contents[i].begin(), contents[i].end());
    const auto expected = services::encode_png_data_url(bytes);
    const auto converted = runtime.block_on(
        services::local_image_to_data_url(runtime.blocking(), nullptr, input, (input / names[i]).string()));
    ASSERT_EQ(converted.ok(), expected.ok());
    if (converted) {
      EXPECT_EQ(converted.value(), expected.value());
    } else {
      EXPECT_EQ(converted.error(), expected.error());
    }
  }
  support::write_file(input / "wrong.webp", "RIFF1234WEB"s);
  // Sparse: only the signature is written. The input folder holds only
  // imported copies, so it is refused as an import of it would have been.
  support::write_file(input / "huge.png", "\x89PNG\r\n\x1a\n"s);
  fs::resize_file(input / "huge.png", 52'428'801);
  const struct {
    const char* name;
    const char* message;
  } refusals[] = {
      {"wrong.webp", "文件内容与图片格式不匹配"},
      {"huge.png", "输入图片不能超过 50 MB"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    const auto refused = runtime.block_on(
        services::local_image_to_data_url(runtime.blocking(), nullptr, input, (input / c.name).string()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "invalid_request");
    EXPECT_EQ(refused.error().message, c.message);
  }
}

// The decoder takes pictures wider than libpng's default million pixels, so
// the encoder must write them back as well.
TEST(InputImageTypes, APictureWiderThanAMillionPixelsConverts) {
  support::TempDir temp;
  platform::Runtime runtime{1};
  const fs::path input = temp.path() / "images";
  fs::create_directories(input);
  support::PngSpec spec;
  spec.width = 1'000'001;
  spec.height = 1;
  spec.bit_depth = 8;
  spec.color_type = 0;
  for (std::uint32_t x = 0; x < spec.width; ++x) spec.samples.push_back(static_cast<std::uint8_t>(x % 251));
  const auto file = support::png_file(spec);
  support::write_file(input / "wide.png", std::string(file.begin(), file.end()));

  const auto converted = runtime.block_on(
      services::local_image_to_data_url(runtime.blocking(), nullptr, input, (input / "wide.png").string()));
  ASSERT_TRUE(converted.ok()) << converted.error().message;
  constexpr std::string_view kPrefix = "data:image/png;base64,";
  ASSERT_EQ(converted->substr(0, kPrefix.size()), kPrefix);
  const auto png = platform::base64_decode(std::string_view(*converted).substr(kPrefix.size()));
  ASSERT_TRUE(png.ok());
  const auto decoded = platform::decode_image(*png);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->width, spec.width);
  EXPECT_EQ(decoded->height, 1u);
  EXPECT_EQ(decoded->layout, (platform::PixelLayout{platform::ColorChannels::grey, 8}));
  EXPECT_EQ(decoded->pixels, spec.samples);
}

using ConvertedImage = Result<std::string, models::AppError>;

// Hands a conversion's outcome to a thread outside the runtime. Should the
// runtime end before the conversion does, the frame goes with it and the
// promise breaks, so the awaiting thread is never left waiting.
asio::awaitable<void> forward_converted_image(asio::awaitable<ConvertedImage> conversion,
                                              std::promise<ConvertedImage> outcome) {
  outcome.set_value(co_await std::move(conversion));
}

// A conversion waiting its turn in the decode budget when the program shuts
// down ends instead of holding the shutdown, and whoever awaits it hears of
// the end. The awaiting side stays outside the runtime: only the thread that
// shuts the runtime down is ever inside it when it goes.
TEST(InputImageTypes, AConversionWaitingForDecodeMemoryEndsAtShutdown) {
  support::TempDir temp;
  auto runtime = std::make_unique<platform::Runtime>(1);
  const fs::path input = temp.path() / "images";
  fs::create_directories(input);
  const auto file = platform::encode_png(support::pattern_image(16, 16, platform::kRgba8));
  ASSERT_TRUE(file.ok());
  support::write_file(input / "p.png", std::string(file->begin(), file->end()));
  auto budget = std::make_shared<platform::DecodeBudget>(1024);
  platform::DecodeReservation held = budget->reserve(1024, {}).value();

  std::promise<ConvertedImage> outcome;
  std::future<ConvertedImage> converted = outcome.get_future();
  runtime->spawn(forward_converted_image(
      services::local_image_to_data_url(runtime->blocking(), budget, input, (input / "p.png").string()),
      std::move(outcome)));
  ASSERT_TRUE(support::eventually([&] { return budget->waiting() == 1; }));

  std::atomic<bool> shut_down{false};
  std::thread shutdown([&] {
    runtime.reset();
    shut_down = true;
  });
  const bool shutdown_ended = support::eventually([&] { return shut_down.load(); });
  // Should the shutdown not end the wait, the memory it waits for does, so
  // that the test fails instead of hanging.
  if (!shutdown_ended) held = platform::DecodeReservation();
  shutdown.join();
  EXPECT_TRUE(shutdown_ended);
  if (!shutdown_ended) return;

  ASSERT_EQ(converted.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  try {
    const ConvertedImage result = converted.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "无法解码本地输入图片");
  } catch (const std::future_error& broken) {
    // The conversion went with the runtime before it could answer.
    EXPECT_EQ(broken.code(), std::future_errc::broken_promise);
  }
  EXPECT_EQ(budget->waiting(), 0u);
  EXPECT_EQ(budget->in_use(), 1024u);
}

}  // namespace
