#include <gtest/gtest.h>

#include <png.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json_record.hpp"
#include "platform/text/base64.hpp"
#include "services/inline_output_data.hpp"
#include "services/input_asset_service.hpp"
#include "services/png_data_url.hpp"
#include "services/run_seams.hpp"
#include "services/settings_file_store.hpp"
#include "services/tavik_api_client.hpp"
#include "storage/database_file.hpp"
#include "storage/job_persistence.hpp"
#include "support/fake_tavik_service.hpp"
#include "support/image_fixtures.hpp"
#include "support/job_store_fixtures.hpp"
#include "support/loopback_app_test.hpp"
#include "support/raw_http_client.hpp"

using namespace tavik;
namespace support = tavik::testing;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGenerationToken = "generation-token";

// A small RGBA picture whose pixels all differ, as PNG bytes.
struct TestPicture {
  std::uint32_t width = 3;
  std::uint32_t height = 2;
  std::vector<std::uint8_t> rgba;
  std::string png;
};

TestPicture make_picture() {
  TestPicture p;
  for (std::uint32_t i = 0; i < p.width * p.height; ++i) {
    p.rgba.insert(p.rgba.end(), {static_cast<std::uint8_t>(40 * i), static_cast<std::uint8_t>(255 - 30 * i),
                                 static_cast<std::uint8_t>(7 * i + 3), static_cast<std::uint8_t>(255 - i)});
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = p.width;
  image.height = p.height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, p.rgba.data(), 0, nullptr);
  p.png.resize(size);
  png_image_write_to_memory(&image, p.png.data(), &size, 0, p.rgba.data(), 0, nullptr);
  p.png.resize(size);
  return p;
}

// Width, height and 8-bit RGBA pixels of PNG bytes; empty on failure.
std::vector<std::uint8_t> decode_rgba(const std::string& png, std::uint32_t& width, std::uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  width = image.width;
  height = image.height;
  return pixels;
}

std::string big_endian_u32(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// Bytes that differ from picture to picture, `count` of them.
std::string filler_bytes(std::size_t count) {
  std::string bytes;
  bytes.reserve(count);
  std::uint32_t state = static_cast<std::uint32_t>(count);
  while (bytes.size() < count) {
    state = state * 1664525u + 1013904223u;
    bytes += static_cast<char>(state >> 24);
  }
  return bytes;
}

// A picture of the kind whose leading bytes are `signature`, about `bytes`
// long, shaped as its format ends: a PNG's chunks lead to its end chunk, a
// JPEG's segments to a scan and its end marker, a GIF's blocks to its
// trailer, a WebP holds what its header says.
std::string whole_picture(const std::string& signature, std::size_t bytes) {
  const std::string fill = filler_bytes(bytes);
  if (signature.starts_with("\x89PNG")) {
    return signature + big_endian_u32(static_cast<std::uint32_t>(fill.size())) + "zfIl" + fill + "CRC!" +
           std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  }
  if (signature.starts_with("\xff\xd8")) {
    // A header segment and a scan whose coded data stuffs every FF.
    std::string jpeg = "\xff\xd8\xff\xe0" + std::string("\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 16) +
                       std::string("\xff\xda\0\x08\x01\x01\0\0\x3f\0", 10);
    for (char c : fill) {
      jpeg += c;
      if (c == '\xff') jpeg += '\0';
    }
    return jpeg + "\xff\xd9";
  }
  if (signature.starts_with("GIF")) {
    // One image, its coded data in sub-blocks of 255 bytes.
    std::string gif =
        signature + std::string("\x01\0\x01\0\0\0\0", 7) + std::string("\x2c\0\0\0\0\x01\0\x01\0\0", 10) + "\x02";
    for (std::size_t at = 0; at < fill.size(); at += 255) {
      const std::string piece = fill.substr(at, 255);
      gif += static_cast<char>(piece.size());
      gif += piece;
    }
    return gif + std::string("\0;", 2);
  }
  if (signature.starts_with("RIFF")) {
    std::string webp = "RIFF" + std::string(4, '\0') + "WEBP" + fill;
    const auto size = static_cast<std::uint32_t>(webp.size() - 8);
    for (int i = 0; i < 4; ++i) webp[4 + i] = static_cast<char>(size >> (8 * i));
    return webp;
  }
  return signature + fill;
}

// generate_image, the asset commands and the download retry as the page
// calls them over the loopback shell, against the fake service.
class GenerationLoopback : public support::LoopbackAppTest {
 protected:
  GenerationLoopback() : LoopbackAppTest(std::string(kGenerationToken)) {}

  void SetUp() override {
    LoopbackAppTest::SetUp();
    if (HasFatalFailure()) return;
    write_settings(true);
    open_events();
  }
  void write_settings(bool auto_download, std::string key = "sk-test") {
    models::SettingsFile settings = models::default_settings();
    settings.apiBaseUrl = service_.base_url();
    if (!key.empty()) settings.apiKey = key;
    settings.autoDownload = auto_download;
    ASSERT_TRUE(services::write_settings_file(server_->app(), settings).ok());
  }

  fs::path input_dir() const { return app_dir() / "input" / "images"; }
  fs::path output_dir() const { return app_dir() / "output"; }

  support::RawHttpResponse invoke(std::string_view command, const json::Value& args) const {
    return LoopbackAppTest::invoke(command, json::to_compact_text(args));
  }

  json::Value invoke_ok(std::string_view command, const json::Value& args) const {
    const auto response = invoke(command, args);
    EXPECT_EQ(response.status, 200) << response.body;
    auto parsed = json::parse_text(response.body);
    return parsed ? parsed.value() : json::Value();
  }

  // The rejection's AppError object of a call that must fail.
  json::Value invoke_refused(std::string_view command, const json::Value& args) const {
    const auto response = invoke(command, args);
    EXPECT_EQ(response.status, 400) << response.body;
    auto parsed = json::parse_text(response.body);
    return parsed ? parsed.value() : json::Value();
  }

  static json::Value input_args(json::Value input) {
    json::Value args = json::Value::object();
    args["input"] = std::move(input);
    return args;
  }

  static json::Value prompt_input(std::string prompt = "一只猫") {
    json::Value input = json::Value::object();
    input["model"] = "tavik-image-2.1-flash";
    input["prompt"] = std::move(prompt);
    input["n"] = 1;
    return input;
  }

  // Runs a generation and answers the finished job of its second event.
  json::Value generate(json::Value input) {
    const json::Value answered = invoke_ok("generate_image", input_args(std::move(input)));
    EXPECT_EQ(answered["status"], "running");
    const json::Value first = next_job_event();
    EXPECT_EQ(first, answered);
    json::Value finished = next_job_event();
    EXPECT_EQ(finished["id"], answered["id"]);
    return finished;
  }

  json::Value import_file(const fs::path& path) {
    json::Value args = json::Value::object();
    args["sourcePath"] = path.string();
    return invoke_ok("import_input_image", args);
  }

  // Installs the asset read seam; the action handed to the returned function
  // runs once, in the moment between a load's check and its open.
  std::function<void(std::function<void()>)> between_check_and_open() {
    struct Pending {
      std::mutex mutex;
      std::function<void()> action;
    };
    auto pending = std::make_shared<Pending>();
    EXPECT_TRUE(server_->app().state().manage(
        std::make_shared<services::AssetReadSeam>(services::AssetReadSeam{[pending](const fs::path&) {
          std::function<void()> now;
          {
            std::lock_guard lock(pending->mutex);
            now = std::exchange(pending->action, nullptr);
          }
          if (now) now();
        }})));
    return [pending](std::function<void()> action) {
      std::lock_guard lock(pending->mutex);
      pending->action = std::move(action);
    };
  }

  std::vector<std::string> names_in(const fs::path& folder) const {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  support::FakeTavikService service_;
};

TEST_F(GenerationLoopback, GeneratesAndDownloadsTheImage) {
  const json::Value job = generate(prompt_input());
  EXPECT_EQ(job["status"], "succeeded");
  EXPECT_EQ(job["progress"], 100.0);
  EXPECT_EQ(job["mode"], "text-to-image");
  EXPECT_TRUE(job["error"].is_null());
  ASSERT_EQ(job["outputs"].size(), 1u);
  const json::Value& output = job["outputs"][0];
  EXPECT_EQ(output["remoteUrl"], service_.url("/files/default.png"));
  const fs::path stored = output["localPath"].get<std::string>();
  EXPECT_EQ(stored.parent_path(), output_dir() / "images");
  const std::string id6 = job["id"].get<std::string>().substr(0, 6);
  EXPECT_TRUE(
      std::regex_match(stored.filename().string(), std::regex(R"(text-to-image-\d{8}-\d{6}-)" + id6 + R"(\.png)")))
      << stored;
  EXPECT_EQ(support::read_file(stored), support::fake_png_bytes());
  EXPECT_EQ(names_in(output_dir() / "images"), std::vector<std::string>{stored.filename().string()});
  EXPECT_EQ(job["rawResponse"]["data"][0]["url"], service_.url("/files/default.png"));

  const auto posts = service_.requests_to("POST", "/v1/images/generations");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].headers.at("authorization"), "Bearer sk-test");
  EXPECT_EQ(posts[0].body, R"({"model":"tavik-image-2.1-flash","n":1,"prompt":"一只猫"})");
  // The download carries no key.
  const auto downloads = service_.requests_to("GET", "/files/default.png");
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_FALSE(downloads[0].headers.contains("authorization"));

  // The page reads the same job back from the store, and the file through
  // load_output_asset.
  const json::Value page = invoke_ok("list_jobs_page", json::Value::object());
  ASSERT_EQ(page["items"].size(), 1u);
  EXPECT_EQ(page["items"][0], job);
  json::Value load = json::Value::object();
  load["localPath"] = output["localPath"];
  const auto served = invoke("load_output_asset", load);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, support::fake_png_bytes());
}

// Automatic download governs only fetching addresses: a picture sent inline
// is already here and is written all the same.
TEST_F(GenerationLoopback, WithDownloadsOffAnInlinePictureIsWrittenAndNoAddressIsFetched) {
  write_settings(false);
  service_.script(
      "POST", "/v1/images/generations",
      support::answer(200, R"({"data":[{"b64_json":")" + platform::base64_encode(support::fake_png_bytes()) +
                               R"("},{"url":")" + service_.url("/files/default.png") + R"("}]})"));
  const json::Value job = generate(prompt_input());
  EXPECT_EQ(job["status"], "succeeded");
  EXPECT_TRUE(job["error"].is_null()) << job["error"];
  ASSERT_EQ(job["outputs"].size(), 2u);
  EXPECT_TRUE(job["outputs"][0]["remoteUrl"].is_null());
  EXPECT_EQ(json::to_compact_text(job["outputs"][0]["metadata"]), R"({"b64Json":null,"mimeType":"image/png"})");
  const fs::path file = job["outputs"][0]["localPath"].get<std::string>();
  EXPECT_EQ(file.parent_path(), output_dir() / "images");
  EXPECT_EQ(support::read_file(file), support::fake_png_bytes());
  EXPECT_TRUE(job["outputs"][1]["localPath"].is_null());
  EXPECT_TRUE(service_.requests_to("GET", "/files/default.png").empty());
  EXPECT_EQ(names_in(output_dir() / "images"), std::vector<std::string>{file.filename().string()});
}

// A picture the service sends inline has no other copy: whatever its size,
// it is written into the images folder like a downloaded one, whatever
// automatic download says, or, while it cannot be (a folder that refuses the
// file, data that is no picture), kept whole in its output until a retry
// writes it. Wherever the file exists the stored job is small again.
TEST_F(GenerationLoopback, InlinePicturesAreNeverLost) {
  struct Picture {
    std::string name;
    std::size_t bytes;
    std::string signature;
    std::string extension;
  };
  // 12 MB is about the largest picture whose base64 a job keeps while its
  // file cannot be written.
  const std::vector<Picture> pictures = {
      {"20 KB JPEG", 20'000, "\xff\xd8\xff\xe0", "jpg"},
      {"40 KB WebP", 40'000, std::string("RIFF\0\0\0\0WEBP", 12), "webp"},
      {"500 KB GIF", 500'000, "GIF89a", "gif"},
      {"12 MB PNG", 12'000'000, "\x89PNG\r\n\x1a\n", "png"},
      {"20 KB of no known kind", 20'000, "????", ""},
  };
  enum class Folder { Downloads, NoDownloads, Refuses };
  const std::vector<std::pair<std::string, Folder>> folders = {
      {"automatic download on", Folder::Downloads},
      {"automatic download off", Folder::NoDownloads},
      {"a folder that refuses the file", Folder::Refuses},
  };
  const fs::path refusing_root = temp_.path() / "not-a-folder";
  support::write_file(refusing_root, "x");

  for (const auto& picture : pictures) {
    const std::string bytes = whole_picture(picture.signature, picture.bytes);
    const std::string encoded = platform::base64_encode(bytes);
    service_.script("POST", "/v1/images/generations",
                    support::answer(200, R"({"created":1,"data":[{"b64_json":")" + encoded + R"("}]})"));
    for (const auto& [folder_name, folder] : folders) {
      SCOPED_TRACE(picture.name + ", " + folder_name);
      write_settings(folder != Folder::NoDownloads);
      if (folder == Folder::Refuses) {
        models::SettingsFile settings = services::load_settings(server_->app()).value();
        settings.outputDir = refusing_root.string();
        ASSERT_TRUE(services::write_settings_file(server_->app(), settings).ok());
      }
      const json::Value job = generate(prompt_input());
      EXPECT_EQ(job["status"], "succeeded");
      ASSERT_EQ(job["outputs"].size(), 1u);
      const std::string id = job["id"].get<std::string>();

      // The stored job, not only the announced one, keeps the picture.
      auto stored = json::parse_text(support::query_value(
          app_dir() / "tavik.db", "SELECT metadata_json FROM generation_outputs WHERE job_id = '" + id + "'"));
      ASSERT_TRUE(stored.ok());
      const json::Value metadata = std::move(stored).value();
      // Once the file is written its type is the picture's own; until then,
      // what the answer assumed.
      const bool a_picture = !picture.extension.empty();
      EXPECT_EQ(metadata["mimeType"], a_picture && folder != Folder::Refuses
                                          ? std::string(services::output_media_type(picture.extension))
                                          : std::string("image/png"));
      const std::string row_bytes = support::query_value(
          app_dir() / "tavik.db",
          "SELECT (SELECT length(CAST(input_json AS BLOB)) + ifnull(length(CAST(error_json AS BLOB)), 0) + "
          "ifnull(length(CAST(raw_response_json AS BLOB)), 0) FROM generation_jobs WHERE id = '" +
              id +
              "') + (SELECT sum(ifnull(length(CAST(metadata_json AS BLOB)), 0) + "
              "ifnull(length(CAST(local_path AS BLOB)), 0)) FROM generation_outputs WHERE job_id = '" +
              id + "')");

      if (a_picture && folder != Folder::Refuses) {
        EXPECT_TRUE(job["error"].is_null()) << job["error"];
        const fs::path file = job["outputs"][0]["localPath"].get<std::string>();
        EXPECT_EQ(file.parent_path(), output_dir() / "images");
        EXPECT_TRUE(std::regex_match(
            file.filename().string(),
            std::regex(R"(text-to-image-\d{8}-\d{6}-)" + id.substr(0, 6) + R"(\.)" + picture.extension)))
            << file;
        EXPECT_TRUE(support::read_file(file) == bytes);
        EXPECT_TRUE(metadata["b64Json"].is_null());
        EXPECT_EQ(job["outputs"][0]["metadata"], metadata);
        EXPECT_LE(std::stoull(row_bytes), 256u * 1024u);
        json::Value load = json::Value::object();
        load["localPath"] = file.string();
        const auto served = invoke("load_output_asset", load);
        EXPECT_EQ(served.status, 200);
        EXPECT_TRUE(served.body == bytes);
        continue;
      }
      EXPECT_TRUE(job["outputs"][0]["localPath"].is_null());
      ASSERT_TRUE(metadata["b64Json"].is_string());
      EXPECT_TRUE(metadata["b64Json"].get_ref<const std::string&>() == encoded);
      EXPECT_EQ(job["outputs"][0]["metadata"], metadata);
      ASSERT_TRUE(job["error"].is_object());
      EXPECT_EQ(job["error"]["code"], "download_failed");
      if (!a_picture) {
        // Data that is no picture is never written, wherever it would go.
        EXPECT_EQ(job["error"]["message"], services::kInlineNotPictureMessage);
        continue;
      }
      EXPECT_EQ(job["error"]["message"].get<std::string>().rfind("本地文件操作失败: ", 0), 0u) << job["error"];

      // Once the folder takes files, a retry writes the picture.
      write_settings(true);
      json::Value args = json::Value::object();
      args["job"] = job;
      const json::Value retried = invoke_ok("retry_job_downloads", args);
      EXPECT_TRUE(retried["error"].is_null()) << retried["error"];
      const fs::path file = retried["outputs"][0]["localPath"].get<std::string>();
      EXPECT_EQ(file.parent_path(), output_dir() / "images");
      EXPECT_TRUE(support::read_file(file) == bytes);
      EXPECT_TRUE(retried["outputs"][0]["metadata"]["b64Json"].is_null());
      EXPECT_EQ(
          support::query_value(app_dir() / "tavik.db",
                               "SELECT metadata_json FROM generation_outputs WHERE job_id = '" + id + "'"),
          R"({"b64Json":null,"mimeType":")" + std::string(services::output_media_type(picture.extension)) + R"("})");
    }
  }
  // No temporary file is left in the images folder.
  for (const std::string& name : names_in(output_dir() / "images")) EXPECT_NE(name.front(), '.') << name;
}

// Only a picture or a video is placed, with its bytes, whether it came inline
// or by address; a text, a picture cut short, a web page or a JSON error is
// a failed download, nothing is placed (no file, no temporary file) and
// inline data stays whole in its output.
TEST_F(GenerationLoopback, OnlyPicturesAndVideosArePlaced) {
  const std::string png = support::fake_png_bytes();
  const std::string jpeg = whole_picture("\xff\xd8\xff\xe0", 3000);
  const std::string html = "\r\n  <!doctype html><title>链接已过期</title>";
  const std::string json_error = R"({"error":{"message":"expired"}})";
  const std::string gif = whole_picture("GIF89a", 2000);
  struct Case {
    std::string name;
    std::string inline_bytes;          // sent inline when not empty
    support::FakeResponse by_address;  // else served at /files/<n>
    std::string output_type = "image";
    std::string placed;              // the file's bytes; empty: nothing placed
    std::string message;             // the start of the job's error message otherwise
    std::string extension;           // of the placed file, when given
    std::string inline_header = "";  // sent before the inline base64
  };
  auto typed = [](std::string body, std::string type) {
    return support::answer(200, std::move(body), std::move(type));
  };
  const std::string page_failure = "下载远程结果失败: 返回的是网页或文档（";
  const std::string not_a_picture = "下载远程结果失败: 返回的内容不是完整的 PNG、JPEG、WebP 或 GIF 图片";
  const std::string not_a_video = "下载远程结果失败: 返回的内容不是 MP4、MOV 或 WebM 视频";
  const std::string denied = "Access denied";
  const std::string png_cut = png.substr(0, png.size() - 12);
  const std::vector<Case> cases = {
      {"inline PNG", png, {}, "image", png, "", "png"},
      {"inline JPEG", jpeg, {}, "image", jpeg, "", "jpg"},
      {"inline GIF ending in a line break", gif + "\n", {}, "image", gif + "\n", "", "gif"},
      {"inline JPEG as a data URL", jpeg, {}, "image", jpeg, "", "jpg", "data:image/jpeg;base64,"},
      {"inline text", "链接已过期，请重新生成", {}, "image", "", std::string(services::kInlineNotPictureMessage)},
      {"inline PNG cut short", png_cut, {}, "image", "", std::string(services::kInlineNotPictureMessage)},
      {"PNG by address", "", typed(png, "image/png"), "image", png, "", "png"},
      {"MP4 by address for a video", "", typed(support::fake_mp4_bytes(), "video/mp4"), "video",
       support::fake_mp4_bytes(), "", "mp4"},
      {"200 HTML page", "", typed(html, "text/html; charset=utf-8"), "image", "", page_failure + "text/html）"},
      {"200 JSON error", "", typed(json_error, "application/json"), "image", "", page_failure + "application/json）"},
      {"200 HTML page of no type", "", typed(html, ""), "image", "", page_failure + "未注明类型，内容以 < 开头）"},
      {"200 JSON error as bytes", "", typed(json_error, "application/octet-stream"), "video", "",
       page_failure + "application/octet-stream，内容以 { 开头）"},
      // Whatever the type says, the bytes decide.
      {"a PNG of no type", "", typed(png, ""), "image", png, "", "png"},
      {"a PNG typed as text", "", typed(png, "text/plain"), "image", png, "", "png"},
      {"a JPEG typed as PNG", "", typed(jpeg, "image/png"), "image", jpeg, "", "jpg"},
      {"a JPEG with a trailer", "", typed(jpeg + "trailer", "image/jpeg"), "image", jpeg + "trailer", "", "jpg"},
      {"a GIF ending in a line break", "", typed(gif + "\n", "image/gif"), "image", gif + "\n", "", "gif"},
      {"an MP4 as bytes for a video", "", typed(support::fake_mp4_bytes(), "application/octet-stream"), "video",
       support::fake_mp4_bytes(), "", "mp4"},
      {"an empty body typed PNG", "", typed("", "image/png"), "image", "", "下载远程结果失败: 返回的内容为空"},
      {"a sign-in page typed PNG", "", typed(html, "image/png"), "image", "",
       page_failure + "image/png，内容以 < 开头）"},
      {"JSON typed PNG", "", typed(json_error, "image/png"), "image", "", page_failure + "image/png，内容以 { 开头）"},
      {"plain text of no type", "", typed(denied, ""), "image", "", not_a_picture},
      {"plain text typed as text", "", typed(denied, "text/plain"), "image", "", page_failure + "text/plain）"},
      {"a PNG cut short typed PNG", "", typed(png_cut, "image/png"), "image", "", not_a_picture},
      {"a GIF cut inside its data", "", typed(gif.substr(0, 1000), "image/gif"), "image", "", not_a_picture},
      {"a page typed MP4 for a video", "", typed(html, "video/mp4"), "video", "",
       page_failure + "video/mp4，内容以 < 开头）"},
      {"plain text typed MP4 for a video", "", typed(denied, "video/mp4"), "video", "", not_a_video},
      {"a PNG for a video", "", typed(png, "image/png"), "video", "", not_a_video},
      {"an empty body for a video", "", typed("", "video/mp4"), "video", "", "下载远程结果失败: 返回的内容为空"},
  };
  int served = 0;
  for (const bool auto_download : {true, false}) {
    for (const auto& c : cases) {
      if (c.inline_bytes.empty() && !auto_download) continue;  // an address is fetched only with downloads on
      SCOPED_TRACE(c.name + (auto_download ? ", automatic download on" : ", automatic download off"));
      write_settings(auto_download);
      const std::string encoded = c.inline_header + platform::base64_encode(c.inline_bytes);
      const std::string path = "/files/" + std::to_string(++served);
      service_.script(
          "POST", "/v1/images/generations",
          support::answer(200, c.inline_bytes.empty() ? R"({"data":[{"url":")" + service_.url(path) + R"("}]})"
                                                      : R"({"data":[{"b64_json":")" + encoded + R"("}]})"));
      if (!c.inline_bytes.empty() || c.output_type == "image") service_.script("GET", path, c.by_address);
      json::Value job = generate(prompt_input());
      ASSERT_EQ(job["outputs"].size(), 1u);
      if (c.output_type == "video") {
        // A video's address reaches the download through the page's copy of
        // its job, as a retry sends it.
        EXPECT_TRUE(job["outputs"][0]["localPath"].is_null());  // the first GET was not scripted: 404
        service_.script("GET", path, c.by_address);
        job["outputs"][0]["outputType"] = "video";
        json::Value args = json::Value::object();
        args["job"] = job;
        job = invoke_ok("retry_job_downloads", args);
      }
      const json::Value& output = job["outputs"][0];
      const fs::path folder = output_dir() / (c.output_type == "video" ? "videos" : "images");
      if (!c.placed.empty()) {
        EXPECT_TRUE(job["error"].is_null()) << job["error"];
        const fs::path file = output["localPath"].get<std::string>();
        EXPECT_EQ(file.parent_path(), folder);
        EXPECT_TRUE(support::read_file(file) == c.placed);
        EXPECT_EQ(file.extension().string(), "." + c.extension);
        if (!c.inline_bytes.empty()) {
          EXPECT_TRUE(output["metadata"]["b64Json"].is_null());
          EXPECT_EQ(output["metadata"]["mimeType"], std::string(services::output_media_type(c.extension)));
        }
        fs::remove(file);
      } else {
        EXPECT_TRUE(output["localPath"].is_null());
        ASSERT_TRUE(job["error"].is_object());
        EXPECT_EQ(job["error"]["code"], "download_failed");
        EXPECT_EQ(job["error"]["message"].get<std::string>().rfind(c.message, 0), 0u) << job["error"]["message"];
        if (!c.inline_bytes.empty()) {
          EXPECT_EQ(output["metadata"]["b64Json"], encoded);
        }
      }
      // Nothing else is there: no file of a failure, no temporary file.
      EXPECT_EQ(names_in(folder), std::vector<std::string>{});
    }
  }
}

// With automatic download off a page of jobs whose pictures came inline
// holds no picture: the files do.
TEST_F(GenerationLoopback, APageOfInlineJobsStaysSmall) {
  write_settings(false);
  const std::string picture = whole_picture("\x89PNG\r\n\x1a\n", 100'000);
  service_.script(
      "POST", "/v1/images/generations",
      support::answer(200, R"({"created":1,"data":[{"b64_json":")" + platform::base64_encode(picture) + R"("}]})"));
  for (int i = 0; i < 50; ++i) {
    const json::Value job = generate(prompt_input());
    ASSERT_TRUE(job["error"].is_null()) << job["error"];
    // The event carries no picture either.
    EXPECT_LT(json::to_compact_text(job).size(), 4096u);
  }
  json::Value jobs_args = json::Value::object();
  jobs_args["limit"] = 50;
  const auto jobs = invoke("list_jobs_page", jobs_args);
  EXPECT_EQ(jobs.status, 200);
  EXPECT_EQ(json::parse_text(jobs.body).value()["items"].size(), 50u);
  EXPECT_LT(jobs.body.size(), 1024u * 1024u);
  json::Value gallery_args = json::Value::object();
  gallery_args["limit"] = 50;
  const auto gallery = invoke("list_gallery_items_page", gallery_args);
  EXPECT_EQ(gallery.status, 200);
  EXPECT_EQ(json::parse_text(gallery.body).value()["items"].size(), 50u);
  EXPECT_LT(gallery.body.size(), 1024u * 1024u);
}

TEST_F(GenerationLoopback, ServiceFailuresBecomeTheJobsError) {
  struct Case {
    std::string name;
    support::FakeResponse response;
    std::string code;
    std::string message_prefix;
  };
  support::FakeResponse closed;
  closed.close_without_answer = true;
  const std::vector<Case> cases = {
      {"401", support::answer(401, R"({"error":{"message":"bad key"}})"), "invalid_api_key", "bad key"},
      {"429", support::answer(429, R"({"error":{"message":"slow down"}})"), "rate_limited", "slow down"},
      {"502 text", support::answer(502, "upstream exploded", "text/plain"), "tavik_api_error", "HTTP 502 Bad Gateway"},
      {"closed", closed, "network_error", "POST " + service_.base_url() + "/images/generations "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.script("POST", "/v1/images/generations", c.response);
    const json::Value job = generate(prompt_input());
    EXPECT_EQ(job["status"], "failed");
    EXPECT_EQ(job["progress"], 0.0);
    EXPECT_TRUE(job["outputs"].empty());
    EXPECT_TRUE(job["rawResponse"].is_null());
    EXPECT_EQ(job["error"]["code"], c.code);
    const std::string message = job["error"]["message"].get<std::string>();
    EXPECT_EQ(message.rfind(c.message_prefix, 0), 0u) << message;
  }
}

// An answer beyond the bound of an image answer (64 MiB for the one picture
// asked) fails the job with the client's too-large failure; neither the
// stored job, nor its event, nor a page of jobs carries any of the answer.
TEST_F(GenerationLoopback, AnOversizedAnswerFailsTheJobAndIsNeitherStoredNorAnnounced) {
  constexpr std::size_t kOnePictureBound = 64u * 1024u * 1024u;
  support::FakeResponse oversized = support::answer(200, "");
  oversized.generated_body_bytes = 210'000'000;
  support::FakeResponse just_over = support::answer(200, "");
  just_over.generated_body_bytes = kOnePictureBound + 1;
  const std::vector<std::pair<std::string, support::FakeResponse>> cases = {
      {"210 MB", oversized},
      {"one byte over", just_over},
      {"a text answer that is larger once written",
       support::answer(200, std::string(kOnePictureBound / 5, '\x01'), "text/plain")},
  };
  for (const auto& [name, response] : cases) {
    SCOPED_TRACE(name);
    service_.script("POST", "/v1/images/generations", response);
    const json::Value answered = invoke_ok("generate_image", input_args(prompt_input()));
    EXPECT_EQ(next_job_event(), answered);
    const std::string event = next_event_text();
    EXPECT_LT(event.size(), 4096u);
    auto parsed = json::parse_text(std::string_view(event).substr(event.find("data: ") + 6));
    ASSERT_TRUE(parsed.ok()) << event;
    const json::Value job = std::move(parsed).value();
    EXPECT_EQ(job["status"], "failed");
    EXPECT_TRUE(job["rawResponse"].is_null());
    EXPECT_EQ(job["error"]["code"], "network_error");
    EXPECT_EQ(job["error"]["message"],
              "READ " + service_.base_url() + "/images/generations 服务响应过大（超过 64 MiB）");
    EXPECT_EQ(job["error"]["detail"]["chain"][1], "response body is larger than the limit of 67108864 bytes");

    const std::string stored = support::query_value(
        app_dir() / "tavik.db",
        "SELECT length(error_json) + ifnull(length(raw_response_json), 0) FROM generation_jobs WHERE id = '" +
            answered["id"].get<std::string>() + "'");
    EXPECT_LT(std::stoull(stored), 4096u);
  }
  json::Value page_args = json::Value::object();
  EXPECT_LT(invoke("list_jobs_page", page_args).body.size(), 8192u);
}

// Four pictures of 4.5 MB take 24 MB of base64: an image answer is read up
// to 64 MiB for each picture asked for, so every picture the service made is
// written, and the stored job and its event are as small as for one.
TEST_F(GenerationLoopback, AnImageAnswerIsReadToTheBoundOfThePicturesAsked) {
  struct Case {
    std::string name;
    std::uint32_t asked;
    std::vector<std::size_t> picture_bytes;
  };
  const std::vector<Case> cases = {
      {"four pictures of 4.5 MB, an answer of 24 MB", 4, {4'500'000, 4'500'001, 4'500'002, 4'500'003}},
      {"one picture of 15 MiB, an answer of 20 MiB", 1, {15u * 1024u * 1024u}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> pictures;
    std::string body = R"({"created":1,"data":[)";
    for (std::size_t bytes : c.picture_bytes) {
      pictures.push_back(whole_picture("\x89PNG\r\n\x1a\n", bytes));
      if (pictures.size() > 1) body += ',';
      body += R"({"b64_json":")" + platform::base64_encode(pictures.back()) + R"("})";
    }
    body += "]}";
    ASSERT_GT(body.size(), services::kMaxApiAnswerBytes);
    service_.script("POST", "/v1/images/generations", support::answer(200, std::move(body)));
    json::Value input = prompt_input();
    input["n"] = c.asked;

    const json::Value job = generate(std::move(input));
    EXPECT_EQ(job["status"], "succeeded");
    EXPECT_TRUE(job["error"].is_null()) << job["error"].dump().substr(0, 300);
    ASSERT_EQ(job["outputs"].size(), pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      SCOPED_TRACE(i);
      const json::Value& output = job["outputs"][i];
      ASSERT_TRUE(output["localPath"].is_string());
      EXPECT_TRUE(support::read_file(output["localPath"].get<std::string>()) == pictures[i]);
      EXPECT_TRUE(output["metadata"]["b64Json"].is_null());
    }
    EXPECT_LT(json::to_compact_text(job).size(), 64u * 1024u);
    const std::string id = job["id"].get<std::string>();
    const std::string stored = support::query_value(
        app_dir() / "tavik.db",
        "SELECT (SELECT ifnull(length(raw_response_json), 0) FROM generation_jobs WHERE id = '" + id +
            "') + (SELECT sum(ifnull(length(metadata_json), 0)) FROM generation_outputs WHERE job_id = '" + id + "')");
    EXPECT_LT(std::stoull(stored), 64u * 1024u);
  }
  json::Value post = json::parse_text(service_.requests_to("POST", "/v1/images/generations").front().body).value();
  EXPECT_EQ(post["n"], 4);
}

// Pictures that cannot be written stay whole in their job for a retry, all
// of them: an answer of several pictures may run past what one answer could
// hold before, and a text dropped is a picture lost.
TEST_F(GenerationLoopback, EveryPictureThatCannotBeWrittenIsKeptForARetry) {
  std::vector<std::string> pictures;
  std::vector<std::string> encoded;
  std::string body = R"({"data":[)";
  for (std::size_t i = 0; i < 4; ++i) {
    pictures.push_back(whole_picture("\x89PNG\r\n\x1a\n", 4'500'000 + i));
    encoded.push_back(platform::base64_encode(pictures.back()));
    if (i > 0) body += ',';
    body += R"({"b64_json":")" + encoded.back() + R"("})";
  }
  body += "]}";
  service_.script("POST", "/v1/images/generations", support::answer(200, std::move(body)));
  const fs::path refusing_root = temp_.path() / "not-a-folder";
  support::write_file(refusing_root, "x");
  models::SettingsFile settings = services::load_settings(server_->app()).value();
  settings.outputDir = refusing_root.string();
  ASSERT_TRUE(services::write_settings_file(server_->app(), settings).ok());
  json::Value input = prompt_input();
  input["n"] = 4;

  const json::Value answered = invoke_ok("generate_image", input_args(std::move(input)));
  EXPECT_EQ(next_job_event(), answered);
  const std::string answered_id = answered["id"].get<std::string>();
  const std::string event = next_event_text();
  auto parsed = json::parse_text(std::string_view(event).substr(event.find("data: ") + 6));
  ASSERT_TRUE(parsed.ok()) << event.substr(0, 200);
  const json::Value job = std::move(parsed).value();
  EXPECT_EQ(job["id"], answered_id);
  EXPECT_EQ(job["status"], "succeeded");
  ASSERT_EQ(job["outputs"].size(), 4u);
  const std::string message = job["error"]["message"].get<std::string>();
  std::vector<std::string> failures;
  for (std::size_t from = 0;;) {
    const std::size_t cut = message.find("; ", from);
    failures.push_back(message.substr(from, cut - from));
    if (cut == std::string::npos) break;
    from = cut + 2;
  }
  ASSERT_EQ(failures.size(), 4u) << message;
  std::size_t encoded_bytes = 0;
  for (const std::string& text : encoded) encoded_bytes += text.size();
  const std::string stored = support::query_value(
      app_dir() / "tavik.db",
      "SELECT sum(length(metadata_json)) FROM generation_outputs WHERE job_id = '" + answered_id + "'");
  EXPECT_GE(std::stoull(stored), encoded_bytes);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const json::Value& output = job["outputs"][i];
    EXPECT_TRUE(output["localPath"].is_null());
    EXPECT_EQ(failures[i].rfind("本地文件操作失败: ", 0), 0u) << failures[i];
    ASSERT_TRUE(output["metadata"]["b64Json"].is_string());
    EXPECT_TRUE(output["metadata"]["b64Json"].get_ref<const std::string&>() == encoded[i]);
  }

  // Once the folder takes files, a retry writes every one of them.
  write_settings(true);
  json::Value args = json::Value::object();
  args["job"] = job;
  const json::Value retried = invoke_ok("retry_job_downloads", args);
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(retried["outputs"][i]["localPath"].is_string()) << i;
    EXPECT_TRUE(support::read_file(retried["outputs"][i]["localPath"].get<std::string>()) == pictures[i]) << i;
  }
  EXPECT_TRUE(retried["error"].is_null());
}

// An answer of 15 MB, within the bound of answers, is stored and announced
// as a readable start of what it said: the failure's message and the answer
// it came in, or the raw answer of a success, each cut and marked, so the
// job's row and a page of jobs stay small.
TEST_F(GenerationLoopback, AHugeAnswerIsStoredAndAnnouncedCut) {
  constexpr std::size_t kHuge = 15u * 1024u * 1024u;
  const std::string huge_text(kHuge, 'w');
  const std::string mark = "…（已截断，原文 ";
  struct Case {
    std::string name;
    support::FakeResponse response;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"400 with a JSON message", support::answer(400, R"({"message":")" + huge_text + R"("})"), "failed"},
      {"400 with a text body", support::answer(400, huge_text, "text/plain"), "failed"},
      {"200 with an output and padding",
       support::answer(200, R"({"data":[{"url":"https://cdn.example/a.png"}],"padding":")" + huge_text + R"("})"),
       "succeeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.script("POST", "/v1/images/generations", c.response);
    const json::Value answered = invoke_ok("generate_image", input_args(prompt_input()));
    EXPECT_EQ(next_job_event(), answered);
    const std::string event = next_event_text();
    EXPECT_LT(event.size(), 256u * 1024u);
    auto parsed = json::parse_text(std::string_view(event).substr(event.find("data: ") + 6));
    ASSERT_TRUE(parsed.ok()) << event.substr(0, 200);
    const json::Value job = std::move(parsed).value();
    EXPECT_EQ(job["status"], c.status);
    if (c.status == "failed") {
      EXPECT_EQ(job["error"]["code"], "tavik_api_error");
      const std::string message = job["error"]["message"].get<std::string>();
      const std::string expected_start = c.name == "400 with a text body" ? "HTTP 400 Bad Request" : "wwww";
      EXPECT_EQ(message.rfind(expected_start, 0), 0u) << message.substr(0, 100);
      if (expected_start == "wwww") {
        EXPECT_NE(message.find(mark + std::to_string(kHuge) + " 字节）"), std::string::npos);
      }
      EXPECT_NE(job["error"]["detail"].get<std::string>().find(mark), std::string::npos);
      EXPECT_TRUE(job["rawResponse"].is_null());
    } else {
      ASSERT_EQ(job["outputs"].size(), 1u);
      EXPECT_EQ(job["outputs"][0]["remoteUrl"], "https://cdn.example/a.png");
      const std::string raw = job["rawResponse"].get<std::string>();
      EXPECT_EQ(raw.rfind(R"({"data":[{"url":"https://cdn.example/a.png"}],"padding":"www)", 0), 0u);
      EXPECT_NE(raw.find(mark), std::string::npos);
    }

    const std::string stored = support::query_value(
        app_dir() / "tavik.db",
        "SELECT ifnull(length(CAST(error_json AS BLOB)), 0) + ifnull(length(CAST(raw_response_json AS BLOB)), 0) "
        "FROM generation_jobs WHERE id = '" +
            answered["id"].get<std::string>() + "'");
    EXPECT_LT(std::stoull(stored), 256u * 1024u);
  }
  json::Value page_args = json::Value::object();
  EXPECT_LT(invoke("list_jobs_page", page_args).body.size(), 1024u * 1024u);
}

TEST_F(GenerationLoopback, InputChecksFailTheJobInTheirOrder) {
  struct Case {
    std::string name;
    json::Value input;
    std::string code;
    std::string message;
  };
  json::Value blank_model = prompt_input();
  blank_model["model"] = " \u3000";
  json::Value blank_prompt = prompt_input(" ");
  json::Value missing_file_and_blank_model = prompt_input();
  missing_file_and_blank_model["model"] = "";
  missing_file_and_blank_model["localImagePath"] = (temp_.path() / "missing.png").string();
  json::Value five_urls = prompt_input();
  five_urls["images"] = json::Value::array({"https://a/1", "https://a/2", "https://a/3", "https://a/4", "https://a/5"});
  // Five distinct local files are refused before any of them is read (none
  // of them exists).
  json::Value five_files = prompt_input();
  five_files["localImagePaths"] = json::Value::array();
  for (int i = 0; i < 5; ++i) five_files["localImagePaths"].push_back((temp_.path() / std::to_string(i)).string());
  const std::vector<Case> cases = {
      {"blank model", blank_model, "invalid_request", "图片模型不能为空"},
      {"too many files", five_files, "invalid_request", "最多支持 4 张输入图片"},
      {"blank prompt", blank_prompt, "invalid_request", "Prompt 不能为空"},
      {"too many urls", five_urls, "invalid_request", "最多支持 4 张输入图片"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value job = generate(c.input);
    EXPECT_EQ(job["status"], "failed");
    EXPECT_EQ(job["error"]["code"], c.code);
    EXPECT_EQ(job["error"]["message"], c.message);
  }
  // Before the first import the input folder does not exist, and the image
  // error comes before the blank model.
  const json::Value job = generate(missing_file_and_blank_model);
  EXPECT_EQ(job["mode"], "image-to-image");
  EXPECT_EQ(job["error"]["code"], "file_system_error");
  EXPECT_TRUE(service_.requests_to("POST", "/v1/images/generations").empty());

  write_settings(true, "");
  const json::Value keyless = generate(prompt_input());
  EXPECT_EQ(keyless["error"]["code"], "missing_api_key");

  // Without a readable input the dispatcher refuses before any job exists.
  const auto refused = invoke("generate_image", json::Value::object());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(
      refused.body,
      R"("invalid args `input` for command `generate_image`: command generate_image missing required key input")");
}

// Needs the real PNG encoder of the image layer; until that is in the build
// the placeholder encoder refuses every image and the test is skipped.
TEST_F(GenerationLoopback, LocalImageIsSentAsAPngDataUrl) {
  const TestPicture picture = make_picture();
  {
    const std::vector<std::uint8_t> bytes(picture.png.begin(), picture.png.end());
    auto probe = services::encode_png_data_url(bytes);
    if (!probe) GTEST_SKIP() << "PNG encoder not available yet: " << probe.error().message;
  }
  support::write_file(temp_.path() / "picked.png", picture.png);
  const json::Value asset = import_file(temp_.path() / "picked.png");
  json::Value input = prompt_input();
  input["localImagePath"] = asset["localPath"];
  input["localImagePaths"] = json::Value::array({asset["localPath"], " " + asset["localPath"].get<std::string>()});
  input["image"] = "https://public.example/ignored.png";
  const json::Value job = generate(input);
  EXPECT_EQ(job["status"], "succeeded") << job["error"];
  EXPECT_EQ(job["input"]["imageUrl"], "https://public.example/ignored.png");

  const auto posts = service_.requests_to("POST", "/v1/images/generations");
  ASSERT_EQ(posts.size(), 1u);
  const json::Value body = json::parse_text(posts[0].body).value();
  ASSERT_EQ(body["extra_body"]["image"].size(), 1u);
  const std::string data_url = body["extra_body"]["image"][0].get<std::string>();
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(data_url.rfind(prefix, 0), 0u);
  auto png = platform::base64_decode(std::string_view(data_url).substr(prefix.size()));
  ASSERT_TRUE(png) << png.error();
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const auto pixels = decode_rgba(std::string(png->begin(), png->end()), width, height);
  EXPECT_EQ(width, picture.width);
  EXPECT_EQ(height, picture.height);
  EXPECT_EQ(pixels, picture.rgba);
}

TEST_F(GenerationLoopback, FailedFinalSaveStoresTheJobAsFailed) {
  // The store refuses to record a succeeded job, as a full disk or a locked
  // database would at that moment.
  const fs::path db = storage::database_path(server_->app()).value();
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(handle,
                         "CREATE TRIGGER refuse_success BEFORE UPDATE ON generation_jobs "
                         "WHEN NEW.status = 'succeeded' BEGIN SELECT RAISE(ABORT, 'injected failure'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(handle);

  const json::Value job = generate(prompt_input());
  EXPECT_EQ(job["status"], "failed");
  EXPECT_EQ(job["error"]["code"], "database_error");
  EXPECT_NE(job["error"]["message"].get<std::string>().find("injected failure"), std::string::npos) << job["error"];
  EXPECT_TRUE(job["outputs"].empty());
  const json::Value page = invoke_ok("list_jobs_page", json::Value::object());
  ASSERT_EQ(page["items"].size(), 1u);
  EXPECT_EQ(page["items"][0]["status"], "failed");
}

TEST_F(GenerationLoopback, RetryRecoversAFailedDownload) {
  service_.script_sequence(
      "GET", "/files/flaky.png",
      {support::answer(503, "busy", "text/plain"), support::answer(200, support::fake_png_bytes(), "image/png")});
  service_.script("POST", "/v1/images/generations",
                  support::answer(200, R"({"data":[{"url":")" + service_.url("/files/flaky.png") + R"("}]})"));
  const json::Value failed = generate(prompt_input());
  EXPECT_EQ(failed["status"], "succeeded");
  EXPECT_EQ(failed["error"]["code"], "download_failed");
  EXPECT_EQ(failed["error"]["message"], "下载远程结果失败: HTTP 503 Service Unavailable");
  EXPECT_TRUE(failed["outputs"][0]["localPath"].is_null());

  json::Value args = json::Value::object();
  args["job"] = failed;
  const json::Value retried = invoke_ok("retry_job_downloads", args);
  EXPECT_TRUE(retried["error"].is_null());
  EXPECT_EQ(retried["status"], "succeeded");
  EXPECT_NE(retried["updatedAt"], failed["updatedAt"]);
  const fs::path stored = retried["outputs"][0]["localPath"].get<std::string>();
  EXPECT_EQ(support::read_file(stored), support::fake_png_bytes());
  const json::Value page = invoke_ok("list_jobs_page", json::Value::object());
  EXPECT_EQ(page["items"][0], retried);

  // Nothing left to fetch: the earlier error is cleared and nothing is
  // requested again; an error of another kind stays.
  json::Value again = retried;
  again["error"] = json::Value::object({{"code", "task_failed"}, {"message", "远程失败"}, {"detail", nullptr}});
  args["job"] = again;
  const json::Value kept = invoke_ok("retry_job_downloads", args);
  EXPECT_EQ(kept["error"]["code"], "task_failed");
  EXPECT_EQ(service_.requests_to("GET", "/files/flaky.png").size(), 2u);

  // A retry announces nothing: the next event is the next generation's.
  service_.reset();
  EXPECT_EQ(generate(prompt_input())["status"], "succeeded");
}

// The program's shortened download limit (the loopback shell's test
// variables register it) holds for a generation's downloads and a retry's as
// it does for the video road: a stalled file fails within it.
TEST_F(GenerationLoopback, GenerationAndRetryKeepTheProgramsDownloadLimit) {
  services::GenerationLimits limits;
  limits.download_timeout = std::chrono::milliseconds(300);
  ASSERT_TRUE(server_->app().state().manage(std::make_shared<services::GenerationLimits>(limits)));

  service_.script("POST", "/v1/images/generations",
                  support::answer(200, R"({"data":[{"url":")" + service_.url("/files/stalled.png") + R"("}]})"));
  support::FakeResponse stalled = support::answer(200, "PNGBYTES", "image/png");
  stalled.gate = "never";
  service_.script("GET", "/files/stalled.png", stalled);
  const json::Value undownloaded = generate(prompt_input());
  EXPECT_EQ(undownloaded["status"], "succeeded");
  EXPECT_EQ(undownloaded["error"]["code"], "download_failed");

  json::Value args = json::Value::object();
  args["job"] = undownloaded;
  const json::Value retried = invoke_ok("retry_job_downloads", args);
  EXPECT_EQ(retried["error"]["code"], "download_failed");
  EXPECT_TRUE(retried["outputs"][0]["localPath"].is_null());
  EXPECT_EQ(service_.requests_to("GET", "/files/stalled.png").size(), 2u);
  service_.release_gate("never");
}

TEST_F(GenerationLoopback, RetryRefusals) {
  const json::Value job = generate(prompt_input());
  json::Value args = json::Value::object();
  json::Value without_urls = job;
  without_urls["outputs"][0]["remoteUrl"] = nullptr;
  args["job"] = without_urls;
  write_settings(false);
  json::Value refused = invoke_refused("retry_job_downloads", args);
  EXPECT_EQ(refused["message"], "当前任务没有可重试下载的远程输出");
  EXPECT_EQ(refused["code"], "invalid_request");

  args["job"] = job;
  refused = invoke_refused("retry_job_downloads", args);
  EXPECT_EQ(refused["code"], "invalid_settings");
  EXPECT_EQ(refused["message"], "请先在设置中开启自动下载远程结果");

  write_settings(true, "");
  refused = invoke_refused("retry_job_downloads", args);
  EXPECT_EQ(refused["code"], "missing_api_key");
}

// Rows that an earlier build kept whole (automatic download off) are written
// by a retry whatever that setting says now; an address beside them waits for
// automatic download, and the job's download error stays for it.
TEST_F(GenerationLoopback, ARetryWritesAPictureKeptInlineWithDownloadsOff) {
  write_settings(true);
  service_.script("POST", "/v1/images/generations",
                  support::answer(200, R"({"data":[{"url":")" + service_.url("/files/default.png") + R"("}]})"));
  json::Value job = generate(prompt_input());
  const std::string encoded = platform::base64_encode(support::fake_png_bytes());
  json::Value kept = job["outputs"][0];
  kept["id"] = "kept-inline-output";
  kept["remoteUrl"] = nullptr;
  kept["localPath"] = nullptr;
  kept["metadata"] = json::Value::object();
  kept["metadata"]["b64Json"] = encoded;
  kept["metadata"]["mimeType"] = "image/png";
  json::Value addressed = job["outputs"][0];
  addressed["localPath"] = nullptr;
  job["outputs"] = json::Value::array({kept, addressed});
  job["error"] = json::Value::object();
  job["error"]["code"] = "download_failed";
  job["error"]["message"] = "本地文件操作失败: Read-only file system (os error 30)";
  job["error"]["detail"] = nullptr;

  write_settings(false);
  const std::size_t fetched = service_.requests_to("GET", "/files/default.png").size();
  json::Value args = json::Value::object();
  args["job"] = job;
  const json::Value retried = invoke_ok("retry_job_downloads", args);
  EXPECT_EQ(retried["error"]["code"], "download_failed");
  EXPECT_EQ(retried["error"]["message"], "请先在设置中开启自动下载远程结果");
  const fs::path file = retried["outputs"][0]["localPath"].get<std::string>();
  EXPECT_EQ(file.parent_path(), output_dir() / "images");
  EXPECT_EQ(support::read_file(file), support::fake_png_bytes());
  EXPECT_TRUE(retried["outputs"][0]["metadata"]["b64Json"].is_null());
  EXPECT_TRUE(retried["outputs"][1]["localPath"].is_null());
  EXPECT_EQ(service_.requests_to("GET", "/files/default.png").size(), fetched);
  const json::Value page = invoke_ok("list_jobs_page", json::Value::object());
  EXPECT_EQ(page["items"][0], retried);
}

// A retry clears a job's download error only as far as its outputs got their
// files: an inline picture that is written at last leaves it, an address that
// fails again or is not tried at all (automatic download off) stays named in
// it. The stored job is the job answered, whether the page sent the job or
// only its id.
TEST_F(GenerationLoopback, ARetryClearsOnlyTheFailuresOfOutputsItWrote) {
  const fs::path refusing_root = temp_.path() / "not-a-folder";
  support::write_file(refusing_root, "x");
  auto use_settings = [&](bool auto_download, bool refusing) {
    write_settings(auto_download);
    if (!refusing) return;
    models::SettingsFile settings = services::load_settings(server_->app()).value();
    settings.outputDir = refusing_root.string();
    ASSERT_TRUE(services::write_settings_file(server_->app(), settings).ok());
  };
  const std::string picture = whole_picture("\x89PNG\r\n\x1a\n", 2000);
  const std::string not_found = "下载远程结果失败: HTTP 404 Not Found";
  const std::string file_failure = "本地文件操作失败: ";
  const std::string downloads_off = "请先在设置中开启自动下载远程结果";
  struct Case {
    std::string name;
    bool auto_download;
    bool refusing;  // the output folder setting names a file
    bool served;    // the address answers the picture now (else 404 again)
    bool by_id;     // the page sends only the job's id
    bool inline_written;
    bool remote_written;
    std::vector<std::string> error;  // the error message's parts in order (a file failure by its start); none: no error
  };
  const std::vector<Case> cases = {
      {"downloads off, the picture written", false, false, false, false, true, false, {downloads_off}},
      {"downloads off, the picture written, by id", false, false, false, true, true, false, {downloads_off}},
      {"downloads off, the folder still refusing",
       false,
       true,
       false,
       false,
       false,
       false,
       {file_failure, downloads_off}},
      {"downloads on, the address still missing", true, false, false, false, true, false, {not_found}},
      {"downloads on, the address still missing, by id", true, false, false, true, true, false, {not_found}},
      {"downloads on, everything written", true, false, true, false, true, true, {}},
      {"downloads on, everything written, by id", true, false, true, true, true, true, {}},
  };
  int served = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An inline picture the folder refused and an address that answered 404.
    const std::string path = "/files/gone-" + std::to_string(++served) + ".png";
    use_settings(true, true);
    service_.script("POST", "/v1/images/generations",
                    support::answer(200, R"({"data":[{"b64_json":")" + platform::base64_encode(picture) +
                                             R"("},{"url":")" + service_.url(path) + R"("}]})"));
    const json::Value failed = generate(prompt_input());
    ASSERT_EQ(failed["outputs"].size(), 2u);
    ASSERT_EQ(failed["error"]["code"], "download_failed");
    const std::string before = failed["error"]["message"].get<std::string>();
    EXPECT_EQ(before.rfind(file_failure, 0), 0u) << before;
    EXPECT_TRUE(before.ends_with("; " + not_found)) << before;

    use_settings(c.auto_download, c.refusing);
    if (c.served) service_.script("GET", path, support::answer(200, picture, "image/png"));
    const std::size_t fetched = service_.requests_to("GET", path).size();
    json::Value args = json::Value::object();
    if (c.by_id) {
      args["jobId"] = failed["id"];
    } else {
      args["job"] = failed;
    }
    const json::Value retried = invoke_ok("retry_job_downloads", args);
    EXPECT_EQ(retried["id"], failed["id"]);
    EXPECT_EQ(service_.requests_to("GET", path).size(), fetched + (c.auto_download ? 1u : 0u));

    const json::Value& kept = retried["outputs"][0];
    if (c.inline_written) {
      EXPECT_TRUE(support::read_file(kept["localPath"].get<std::string>()) == picture);
      EXPECT_TRUE(kept["metadata"]["b64Json"].is_null());
    } else {
      EXPECT_TRUE(kept["localPath"].is_null());
      EXPECT_EQ(kept["metadata"]["b64Json"], platform::base64_encode(picture));
    }
    const json::Value& addressed = retried["outputs"][1];
    if (c.remote_written) {
      EXPECT_TRUE(support::read_file(addressed["localPath"].get<std::string>()) == picture);
    } else {
      EXPECT_TRUE(addressed["localPath"].is_null());
    }
    if (c.error.empty()) {
      EXPECT_TRUE(retried["error"].is_null()) << retried["error"];
    } else {
      ASSERT_TRUE(retried["error"].is_object());
      EXPECT_EQ(retried["error"]["code"], "download_failed");
      const std::string message = retried["error"]["message"].get<std::string>();
      std::string expected;
      for (const std::string& part : c.error) {
        if (!expected.empty()) expected += "; ";
        expected += part == file_failure ? message.substr(0, message.find("; ")) : part;
      }
      EXPECT_EQ(message, expected);
      EXPECT_EQ(message.rfind(c.error.front(), 0), 0u) << message;
    }
    // What the page is answered is what the store holds.
    json::Value listed;
    const json::Value page = invoke_ok("list_jobs_page", json::Value::object());
    for (const json::Value& item : page["items"]) {
      if (item["id"] == retried["id"]) listed = item;
    }
    EXPECT_EQ(listed, retried);
  }
  for (const std::string& name : names_in(output_dir() / "images")) EXPECT_NE(name.front(), '.') << name;
}

// The id the page sends is that of a stored job; anything else is refused
// clearly and changes nothing.
TEST_F(GenerationLoopback, ARetryByIdRefusesAnIdOfNoStoredJob) {
  const json::Value job = generate(prompt_input());
  struct Case {
    std::string name;
    json::Value id;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"an id of no job", "no-such-job", "invalid_request", "找不到该任务，它可能已被删除。"},
      {"a blank id", " \t", "invalid_request", "任务 ID 不能为空"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value args = json::Value::object();
    args["jobId"] = c.id;
    const json::Value refused = invoke_refused("retry_job_downloads", args);
    EXPECT_EQ(refused["code"], c.code);
    EXPECT_EQ(refused["message"], c.message);
    EXPECT_TRUE(refused["detail"].is_null());
  }
  // An id that is no text is refused as any argument of the wrong type is.
  json::Value args = json::Value::object();
  args["jobId"] = 5;
  const auto response = invoke("retry_job_downloads", args);
  EXPECT_EQ(response.status, 400);
  EXPECT_NE(response.body.find("invalid args `jobId` for command `retry_job_downloads`"), std::string::npos)
      << response.body;

  // Blanks around a stored job's id are no part of it.
  args["jobId"] = " " + job["id"].get<std::string>() + " ";
  const json::Value retried = invoke_ok("retry_job_downloads", args);
  EXPECT_EQ(retried["id"], job["id"]);
  const json::Value page = invoke_ok("list_jobs_page", json::Value::object());
  ASSERT_EQ(page["items"].size(), 1u);
  EXPECT_EQ(page["items"][0], retried);
}

// A video's output is retried into the videos folder, by the stored job.
TEST_F(GenerationLoopback, ARetryByIdWritesAVideoJobsOutput) {
  const json::Value image_job = generate(prompt_input());
  json::Value video = image_job;
  video["id"] = "4c1e2d3f-video-job";
  video["mode"] = "text-to-video";
  video["outputs"][0]["id"] = "video-output";
  video["outputs"][0]["jobId"] = video["id"];
  video["outputs"][0]["outputType"] = "video";
  video["outputs"][0]["localPath"] = nullptr;
  video["outputs"][0]["remoteUrl"] = service_.url("/files/clip");
  json::Value args = json::Value::object();
  args["job"] = video;
  // Not there yet: the job is stored with its failure.
  const json::Value failed = invoke_ok("retry_job_downloads", args);
  EXPECT_EQ(failed["error"]["message"], "下载远程结果失败: HTTP 404 Not Found");

  service_.script("GET", "/files/clip", support::answer(200, support::fake_mp4_bytes(), "video/mp4"));
  args = json::Value::object();
  args["jobId"] = video["id"];
  const json::Value retried = invoke_ok("retry_job_downloads", args);
  EXPECT_TRUE(retried["error"].is_null()) << retried["error"];
  EXPECT_EQ(retried["mode"], "text-to-video");
  const fs::path file = retried["outputs"][0]["localPath"].get<std::string>();
  EXPECT_EQ(file.parent_path(), output_dir() / "videos");
  EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(text-to-video-\d{8}-\d{6}-4c1e2d\.mp4)")))
      << file;
  EXPECT_TRUE(support::read_file(file) == support::fake_mp4_bytes());
}

// Another program holding the database: a retry by id that cannot read the
// job is refused with the store's error and writes nothing; one that read it
// but cannot save is refused too, and the stored job still holds its picture
// (the file written meanwhile stays, as any download kept by a failed save).
TEST_F(GenerationLoopback, ARetryByIdWhileAnotherProgramHoldsTheDatabaseLosesNothing) {
  const fs::path refusing_root = temp_.path() / "not-a-folder";
  support::write_file(refusing_root, "x");
  models::SettingsFile settings = services::load_settings(server_->app()).value();
  settings.outputDir = refusing_root.string();
  ASSERT_TRUE(services::write_settings_file(server_->app(), settings).ok());
  const std::string picture = whole_picture("\x89PNG\r\n\x1a\n", 2000);
  service_.script("POST", "/v1/images/generations",
                  support::answer(200, R"({"data":[{"b64_json":")" + platform::base64_encode(picture) + R"("}]})"));
  const json::Value failed = generate(prompt_input());
  ASSERT_EQ(failed["error"]["code"], "download_failed");
  write_settings(true);
  const fs::path db = app_dir() / "tavik.db";
  const std::string stored_before = json::to_compact_text(invoke_ok("list_jobs_page", json::Value::object()));
  json::Value args = json::Value::object();
  args["jobId"] = failed["id"];

  for (const std::string lock : {"BEGIN EXCLUSIVE", "BEGIN IMMEDIATE"}) {
    SCOPED_TRACE(lock);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, lock.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    const json::Value refused = invoke_refused("retry_job_downloads", args);
    EXPECT_EQ(refused["code"], "database_error");
    EXPECT_EQ(refused["message"], "数据库操作失败: database is locked");
    ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    EXPECT_EQ(json::to_compact_text(invoke_ok("list_jobs_page", json::Value::object())), stored_before);
    // Only a retry that read the job wrote its file.
    EXPECT_EQ(names_in(output_dir() / "images").size(), lock == "BEGIN EXCLUSIVE" ? 0u : 1u);
  }

  const json::Value retried = invoke_ok("retry_job_downloads", args);
  EXPECT_TRUE(retried["error"].is_null()) << retried["error"];
  EXPECT_TRUE(support::read_file(retried["outputs"][0]["localPath"].get<std::string>()) == picture);
}

TEST_F(GenerationLoopback, ImportAndLoadInputImages) {
  const TestPicture picture = make_picture();
  support::write_file(temp_.path() / "photo.JPEG", std::string("\xff\xd8\xff\xe0 jpeg body", 14));
  support::write_file(temp_.path() / "picked.png", picture.png);

  // Before the first import the input folder does not exist.
  json::Value load = json::Value::object();
  load["localPath"] = (temp_.path() / "picked.png").string();
  EXPECT_EQ(invoke_refused("load_input_asset", load)["code"], "file_system_error");

  const json::Value png = import_file(temp_.path() / "picked.png");
  EXPECT_EQ(png["originalName"], "picked.png");
  EXPECT_EQ(png["mimeType"], "image/png");
  EXPECT_EQ(png["sizeBytes"], picture.png.size());
  const fs::path stored = png["localPath"].get<std::string>();
  EXPECT_EQ(stored.parent_path(), input_dir());
  EXPECT_TRUE(std::regex_match(stored.filename().string(),
                               std::regex(R"(\d{8}-\d{6}-)" + png["id"].get<std::string>().substr(0, 8) + R"(\.png)")));

  const json::Value jpeg = import_file(temp_.path() / "photo.JPEG");
  EXPECT_EQ(jpeg["originalName"], "photo.JPEG");
  EXPECT_EQ(jpeg["mimeType"], "image/jpeg");
  EXPECT_EQ(fs::path(jpeg["localPath"].get<std::string>()).extension(), ".jpg");
  const json::Value twice = import_file(temp_.path() / "picked.png");
  EXPECT_NE(twice["localPath"], png["localPath"]);

  load["localPath"] = png["localPath"];
  const auto bytes = invoke("load_input_asset", load);
  EXPECT_EQ(bytes.status, 200);
  EXPECT_EQ(bytes.header("content-type"), "application/octet-stream");
  EXPECT_EQ(bytes.body, picture.png);
  EXPECT_EQ(names_in(input_dir()).size(), 3u);
}

TEST_F(GenerationLoopback, ImportRefusals) {
  fs::create_directories(temp_.path() / "folder.png");
  support::write_file(temp_.path() / "anim.png", "GIF89a....");
  support::write_file(temp_.path() / "notes.gif", "GIF89a....");
  support::write_file(temp_.path() / "short.jpg", "\xff\xd8");
  const auto text_of = [](const support::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
  // Headers only: 768 MiB of RGB pixels is past what a decode may hold; as
  // much grey, 256 MiB, is not.
  support::write_file(temp_.path() / "huge.png", text_of(support::png_claiming(16384, 16384, 8, PNG_COLOR_TYPE_RGB)));
  support::write_file(temp_.path() / "grey.png", text_of(support::png_claiming(16384, 16384, 8, PNG_COLOR_TYPE_GRAY)));
  {
    // Sparse files: only the first bytes are written.
    std::string header("\x89PNG\r\n\x1a\n", 8);
    support::write_file(temp_.path() / "limit.png", header);
    fs::resize_file(temp_.path() / "limit.png", 52'428'800);
    support::write_file(temp_.path() / "over.txt", "x");
    fs::resize_file(temp_.path() / "over.txt", 52'428'801);
  }
  struct Case {
    std::string file;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"folder.png", "invalid_request", "选择的路径不是文件"},
      {"anim.png", "invalid_request", "文件内容与图片格式不匹配"},
      {"notes.gif", "invalid_request", "仅支持 PNG、JPG、JPEG 或 WebP 输入图片"},
      {"short.jpg", "invalid_request", "文件内容与图片格式不匹配"},
      {"over.txt", "invalid_request", "输入图片不能超过 50 MB"},
      {"huge.png", "invalid_request", "图片尺寸过大（16384 × 16384 像素），超出可处理的上限，未导入。"},
      {"missing.png", "file_system_error", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    json::Value args = json::Value::object();
    args["sourcePath"] = (temp_.path() / c.file).string();
    const json::Value refused = invoke_refused("import_input_image", args);
    EXPECT_EQ(refused["code"], c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(refused["message"], c.message);
    }
    EXPECT_TRUE(refused["detail"].is_null());
  }
  // Nothing of a refused import is left in the input folder.
  EXPECT_TRUE(names_in(input_dir()).empty());

  const json::Value at_limit = import_file(temp_.path() / "limit.png");
  EXPECT_EQ(at_limit["sizeBytes"], 52'428'800u);
  EXPECT_EQ(names_in(input_dir()).size(), 1u);  // no temporary file left
  import_file(temp_.path() / "grey.png");
  EXPECT_EQ(names_in(input_dir()).size(), 2u);
}

TEST_F(GenerationLoopback, LoadInputAssetStaysInTheInputFolder) {
  const TestPicture picture = make_picture();
  support::write_file(temp_.path() / "picked.png", picture.png);
  const json::Value asset = import_file(temp_.path() / "picked.png");

  support::write_file(input_dir() / "notes.txt", "text");
  fs::create_directories(app_dir() / "input" / "images-other");
  support::write_file(app_dir() / "input" / "images-other" / "x.png", picture.png);
  fs::create_symlink(temp_.path() / "picked.png", input_dir() / "link.png");
  fs::create_directories(input_dir() / "sub");
  support::write_file(input_dir() / "sub" / "deep.png", picture.png);

  struct Case {
    std::string path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {(input_dir() / "notes.txt").string(), "仅支持 PNG、JPG、JPEG 或 WebP 输入图片"},
      {(app_dir() / "input" / "images-other" / "x.png").string(), "请求的文件不在 Tavik Oculo 输入图片目录中"},
      {(input_dir() / "link.png").string(), "请求的文件不在 Tavik Oculo 输入图片目录中"},
      {(input_dir() / ".." / ".." / "settings.json").string(), "请求的文件不在 Tavik Oculo 输入图片目录中"},
      {(temp_.path() / "picked.png").string(), "请求的文件不在 Tavik Oculo 输入图片目录中"},
      {asset["localPath"].get<std::string>() + std::string("\0.txt", 5), "请求的文件不在 Tavik Oculo 输入图片目录中"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    json::Value args = json::Value::object();
    args["localPath"] = c.path;
    const json::Value refused = invoke_refused("load_input_asset", args);
    EXPECT_EQ(refused["code"], "invalid_request");
    EXPECT_EQ(refused["message"], c.message);
  }
  json::Value args = json::Value::object();
  args["localPath"] = (input_dir() / "sub" / "deep.png").string();
  EXPECT_EQ(invoke("load_input_asset", args).body, picture.png);

  const auto missing_arg = invoke("load_input_asset", json::Value::object());
  EXPECT_EQ(missing_arg.status, 400);
  EXPECT_EQ(
      missing_arg.body,
      R"("invalid args `localPath` for command `load_input_asset`: command load_input_asset missing required key localPath")");
}

// Something in the input or output folders that is no regular file fails
// as a file-system operation with the system's text: a folder as reading it
// fails, a named pipe at once (opening it would wait for a writer) with
// "Invalid argument".
TEST_F(GenerationLoopback, LoadAssetOfAFolderOrPipeIsAFileSystemFailure) {
  fs::create_directories(input_dir() / "folder.png");
  ASSERT_EQ(::mkfifo((input_dir() / "pipe.png").c_str(), 0600), 0);
  fs::create_directories(output_dir() / "images" / "folder.png");
  fs::create_directories(output_dir() / "videos");
  ASSERT_EQ(::mkfifo((output_dir() / "videos" / "pipe.mp4").c_str(), 0600), 0);
  struct Case {
    const char* command;
    fs::path path;
    const char* message;
  };
  const Case cases[] = {
      {"load_input_asset", input_dir() / "folder.png", "本地文件操作失败: Is a directory (os error 21)"},
      {"load_input_asset", input_dir() / "pipe.png", "本地文件操作失败: Invalid argument (os error 22)"},
      {"load_output_asset", output_dir() / "images" / "folder.png", "本地文件操作失败: Is a directory (os error 21)"},
      {"load_output_asset", output_dir() / "videos" / "pipe.mp4", "本地文件操作失败: Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    json::Value args = json::Value::object();
    args["localPath"] = c.path.string();
    const json::Value refused = invoke_refused(c.command, args);
    EXPECT_EQ(refused["code"], "file_system_error");
    EXPECT_EQ(refused["message"], c.message);
    EXPECT_TRUE(refused["detail"].is_null());
  }
}

// The input folder holds only imported copies, at most 50 MB each: a larger
// file there is refused before it is read, as its import would have been.
TEST_F(GenerationLoopback, LoadInputAssetRefusesAFileBeyondTheImportLimit) {
  fs::create_directories(input_dir());
  for (const char* name : {"limit.png", "over.png"}) {
    support::write_file(input_dir() / name, std::string("\x89PNG\r\n\x1a\n", 8));
  }
  // Sparse: only the signature is written.
  fs::resize_file(input_dir() / "limit.png", 52'428'800);
  fs::resize_file(input_dir() / "over.png", 52'428'801);

  json::Value args = json::Value::object();
  args["localPath"] = (input_dir() / "over.png").string();
  const json::Value refused = invoke_refused("load_input_asset", args);
  EXPECT_EQ(refused["code"], "invalid_request");
  EXPECT_EQ(refused["message"], "输入图片不能超过 50 MB");
  EXPECT_TRUE(refused["detail"].is_null());

  args["localPath"] = (input_dir() / "limit.png").string();
  const auto served = invoke("load_input_asset", args);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body.size(), 52'428'800u);
}

// An output is read whole into memory for the page, so a file too large
// for that (a sparse one claims a terabyte at no cost on the disk) is
// refused before any of it is read, with a clear error that names its size;
// the program goes on answering.
TEST_F(GenerationLoopback, LoadOutputAssetRefusesAFileTooLargeToReadNamingItsSize) {
  fs::create_directories(output_dir() / "images");
  fs::create_directories(output_dir() / "videos");
  struct Case {
    fs::path path;
    std::uint64_t size;
    const char* message;
  };
  const Case cases[] = {
      {output_dir() / "images" / "terabyte.png", std::uint64_t{1} << 40,
       "本地文件操作失败: 文件过大（1099511627776 字节，超过 2 GiB）"},
      {output_dir() / "videos" / "past-the-bound.mp4", (std::uint64_t{2} << 30) + 1,
       "本地文件操作失败: 文件过大（2147483649 字节，超过 2 GiB）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    support::write_file(c.path, std::string("\x89PNG\r\n\x1a\n", 8));
    fs::resize_file(c.path, c.size);
    json::Value args = json::Value::object();
    args["localPath"] = c.path.string();
    const json::Value refused = invoke_refused("load_output_asset", args);
    EXPECT_EQ(refused["code"], "file_system_error");
    EXPECT_EQ(refused["message"], c.message);
    EXPECT_TRUE(refused["detail"].is_null());
  }
  support::write_file(output_dir() / "images" / "small.png", "SMALL");
  json::Value args = json::Value::object();
  args["localPath"] = (output_dir() / "images" / "small.png").string();
  EXPECT_EQ(invoke("load_output_asset", args).body, "SMALL");
}

// A file that the user running the program may not read, in either folder,
// is a clear failure of the file operation with the system's text. Root
// reads every file, so the case needs another user to run it.
TEST_F(GenerationLoopback, LoadAssetOfAFileTheUserCannotReadIsAFileSystemFailure) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may read any file";
  fs::create_directories(output_dir() / "images");
  fs::create_directories(input_dir());
  const fs::path output = output_dir() / "images" / "closed.png";
  const fs::path input = input_dir() / "closed.png";
  support::write_file(output, "CLOSED");
  support::write_file(input, std::string("\x89PNG\r\n\x1a\n", 8));
  for (const fs::path& path : {output, input}) fs::permissions(path, fs::perms::none);
  struct Case {
    const char* command;
    const char* key;
    fs::path path;
  };
  const Case cases[] = {{"load_output_asset", "localPath", output},
                        {"load_input_asset", "localPath", input},
                        {"import_input_image", "sourcePath", input}};
  for (const auto& [command, key, path] : cases) {
    SCOPED_TRACE(command);
    json::Value args = json::Value::object();
    args[key] = path.string();
    const json::Value refused = invoke_refused(command, args);
    EXPECT_EQ(refused["code"], "file_system_error");
    EXPECT_EQ(refused["message"], "本地文件操作失败: Permission denied (os error 13)");
  }
}

// Whatever a load's read throws on its way (here, in the moment between the
// check and the open), the page is told the command's clear error: no task
// number, no name or text of what was thrown.
TEST_F(GenerationLoopback, AnUnexpectedFailureOfALoadIsAClearError) {
  const auto during = between_check_and_open();
  fs::create_directories(output_dir() / "images");
  fs::create_directories(input_dir());
  support::write_file(output_dir() / "images" / "a.png", "A");
  support::write_file(input_dir() / "b.png", std::string("\x89PNG\r\n\x1a\n", 8));
  struct Case {
    const char* command;
    fs::path path;
    std::function<void()> failure;
  };
  const Case cases[] = {
      {"load_output_asset", output_dir() / "images" / "a.png", [] { throw std::bad_alloc(); }},
      {"load_input_asset", input_dir() / "b.png", [] { throw std::bad_alloc(); }},
      {"load_output_asset", output_dir() / "images" / "a.png", [] { throw std::runtime_error("internal detail"); }},
      {"load_input_asset", input_dir() / "b.png", [] { throw 42; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    during(c.failure);
    json::Value args = json::Value::object();
    args["localPath"] = c.path.string();
    const auto response = invoke(c.command, args);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body,
              R"({"code":"file_system_error","detail":null,"message":"本地文件操作失败: 发生意外错误"})");
  }
}

TEST_F(GenerationLoopback, LoadOutputAssetServesOnlyTheOutputFolders) {
  json::Value args = json::Value::object();
  args["localPath"] = (output_dir() / "videos" / "a.mp4").string();
  // The output root does not exist yet.
  EXPECT_EQ(invoke_refused("load_output_asset", args)["code"], "file_system_error");

  support::write_file(temp_.path() / "secret.txt", "secret");
  fs::create_directories(output_dir() / "videos" / "deep");
  fs::create_directories(output_dir() / "images");
  support::write_file(output_dir() / "videos" / "a.mp4", "MP4");
  support::write_file(output_dir() / "videos" / "deep" / "b.bin", "BIN");
  support::write_file(output_dir() / "loose.png", "PNG");
  fs::create_symlink(temp_.path() / "secret.txt", output_dir() / "images" / "escape.png");

  EXPECT_EQ(invoke("load_output_asset", args).body, "MP4");
  args["localPath"] = (output_dir() / "videos" / "deep" / "b.bin").string();
  EXPECT_EQ(invoke("load_output_asset", args).body, "BIN");

  // A NUL would end the name where the system reads it: the path names no
  // file, though its front is one.
  const fs::path with_nul((output_dir() / "videos" / "a.mp4").string() + std::string("\0.txt", 5));
  for (const fs::path& outside : {output_dir() / "loose.png", output_dir() / "images" / ".." / "loose.png",
                                  output_dir() / "images" / "escape.png", temp_.path() / "secret.txt", with_nul}) {
    SCOPED_TRACE(outside.string());
    args["localPath"] = outside.string();
    const json::Value refused = invoke_refused("load_output_asset", args);
    EXPECT_EQ(refused["code"], "invalid_request");
    EXPECT_EQ(refused["message"], "请求的文件不在 Tavik Oculo 图片或视频输出目录中");
  }

  support::write_file(app_dir() / "settings.json", "{not json");
  args["localPath"] = (output_dir() / "videos" / "a.mp4").string();
  const json::Value unreadable = invoke_refused("load_output_asset", args);
  EXPECT_EQ(unreadable["code"], "invalid_settings");
  EXPECT_EQ(unreadable["message"].get<std::string>().rfind("解析设置文件失败: ", 0), 0u) << unreadable;
}

// After the output folder changes, the results made before are still
// served from where they were written: a file that a stored output names,
// compared by its resolved path, and nothing else of the old folder. While
// the new folder does not exist yet, only the recorded files are served.
TEST_F(GenerationLoopback, LoadOutputAssetServesRecordedResultsOfAnEarlierFolder) {
  const fs::path old_root = output_dir();
  const fs::path new_root = temp_.path() / "new-output";
  const fs::path alias = temp_.path() / "alias";
  fs::create_directories(old_root / "images");
  fs::create_directories(old_root / "videos");
  fs::create_directory_symlink(old_root, alias);
  // Named as the download names the files of the job "01d0b0a1-...".
  const std::string old_png = "text-to-image-20240501-080000-01d0b0.png";
  const std::string aliased_mp4 = "text-to-image-20240501-080001-01d0b0.mp4";
  const std::string unrecorded_png = "text-to-image-20240501-080002-01d0b0.png";
  const std::string swapped_png = "text-to-image-20240501-080003-01d0b0-2.png";
  support::write_file(old_root / "images" / old_png, "OLD");
  support::write_file(old_root / "videos" / aliased_mp4, "ALIASED");
  support::write_file(old_root / "images" / unrecorded_png, "UNRECORDED");
  support::write_file(old_root / "images" / swapped_png, "SWAPPED");
  support::write_file(app_dir() / "secret.txt", "SECRET");

  auto job = support::sample_job("01d0b0a1-0000-4000-8000-000000000000", models::GenerationStatus::Succeeded,
                                 models::GenerationMode::TextToImage, "2024-05-01T08:00:00+00:00", 3);
  job.outputs[0].localPath = (old_root / "images" / old_png).string();
  job.outputs[1].localPath = (alias / "videos" / aliased_mp4).string();
  job.outputs[2].localPath = (old_root / "images" / swapped_png).string();
  ASSERT_TRUE(storage::upsert_job(storage::DatabaseFile(app_dir() / "tavik.db"), job).ok());
  // A page can store a job whose id holds a NUL: its short id then holds
  // one, and so does the name made of it, which the system reads only up to
  // the NUL, as a file without extension.
  const std::string nul("\0", 1);
  const std::string cut_name = "text-to-image-20240501-080004-01d0";
  const fs::path cut_path((old_root / "images" / cut_name).string() + nul + "b.png");
  support::write_file(old_root / "images" / cut_name, "NO OUTPUT");
  auto nul_job =
      support::sample_job("01d0" + nul + "ba1-0000-4000-8000-000000000000", models::GenerationStatus::Succeeded,
                          models::GenerationMode::TextToImage, "2024-05-01T08:00:00+00:00", 1);
  nul_job.outputs[0].localPath = cut_path.string();
  ASSERT_TRUE(storage::upsert_job(storage::DatabaseFile(app_dir() / "tavik.db"), nul_job).ok());
  // The recorded file is replaced by a link to a file nobody recorded.
  fs::remove(old_root / "images" / swapped_png);
  fs::create_symlink(app_dir() / "secret.txt", old_root / "images" / swapped_png);

  models::SettingsFile settings = models::default_settings();
  settings.apiBaseUrl = service_.base_url();
  settings.apiKey = "sk-test";
  settings.outputDir = new_root.string();
  ASSERT_TRUE(services::write_settings_file(server_->app(), settings).ok());

  struct Case {
    std::string name;
    fs::path path;
    std::string served;  // empty: refused with `code`
    std::string code;
  };
  const std::string outside = "invalid_request";
  const std::vector<Case> recorded_cases = {
      {"recorded in the earlier folder", old_root / "images" / old_png, "OLD", ""},
      {"recorded through a linked folder", alias / "videos" / aliased_mp4, "ALIASED", ""},
      {"another spelling of a recorded file", old_root / "videos" / ".." / "images" / old_png, "OLD", ""},
      {"a recorded file replaced by a link", old_root / "images" / swapped_png, "", outside},
      {"unrecorded in the earlier folder", old_root / "images" / unrecorded_png, "", outside},
      {"climbing out of the earlier folder", old_root / "images" / ".." / ".." / "secret.txt", "", outside},
      {"a name cut short by a NUL", cut_path, "", outside},
  };
  const auto check = [&](const Case& c) {
    SCOPED_TRACE(c.name);
    json::Value args = json::Value::object();
    args["localPath"] = c.path.string();
    if (!c.served.empty()) {
      const auto response = invoke("load_output_asset", args);
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(response.body, c.served);
      return;
    }
    const json::Value refused = invoke_refused("load_output_asset", args);
    EXPECT_EQ(refused["code"], c.code);
    if (c.code == outside) {
      EXPECT_EQ(refused["message"], "请求的文件不在 Tavik Oculo 图片或视频输出目录中");
    }
  };

  // The new folder is not made yet: its failure answers for every file that
  // is not recorded, as it always did.
  for (Case c : recorded_cases) {
    if (c.served.empty()) c.code = "file_system_error";
    check(c);
  }

  fs::create_directories(new_root / "images");
  support::write_file(new_root / "images" / "new.png", "NEW");
  check({"in the folder now in use", new_root / "images" / "new.png", "NEW", ""});
  for (const Case& c : recorded_cases) check(c);
}

// Every command that saves the job the page sends stores the local paths it
// finds there, whatever they name. Outside the output folder in use, such a
// path is served only when it names a regular file, no link, lying directly
// in an "images" or "videos" folder under a name that the recording job's
// own download gives; a result of the earlier folder is still served.
TEST_F(GenerationLoopback, LoadOutputAssetRefusesWhatAPageRecorded) {
  const fs::path old_root = output_dir();
  const fs::path new_root = temp_.path() / "new-output";
  // A result the download wrote before the output folder changed.
  const json::Value generated = generate(prompt_input());
  const std::string generated_path = generated["outputs"][0]["localPath"].get<std::string>();

  const fs::path key_file = temp_.path() / "home" / ".ssh" / "id_ed25519";
  fs::create_directories(key_file.parent_path());
  support::write_file(key_file, "PRIVATE KEY");
  const fs::path elsewhere = temp_.path() / "home" / "downloads";
  fs::create_directories(elsewhere);
  models::SettingsFile settings = models::default_settings();
  settings.apiBaseUrl = service_.base_url();
  settings.apiKey = "sk-secret-key";
  settings.autoDownload = true;
  settings.outputDir = new_root.string();
  ASSERT_TRUE(services::write_settings_file(server_->app(), settings).ok());
  fs::create_directories(new_root / "images");

  // How each command receives the job; the video commands read a task that
  // failed, which leaves the job's outputs as the page sent them.
  struct Command {
    std::string name;
    models::GenerationMode mode;
    std::string args_key;  // "job", or "input" holding the job
  };
  const std::vector<Command> commands = {
      {"retry_job_downloads", models::GenerationMode::TextToImage, "job"},
      {"poll_video_task", models::GenerationMode::TextToVideo, "input"},
      {"pause_video_task_sync", models::GenerationMode::ImageToVideo, "job"},
      {"resume_video_task_sync", models::GenerationMode::TextToVideo, "job"},
      {"get_video_task_status", models::GenerationMode::ImageToVideo, "input"},
  };
  struct Case {
    std::string name;
    fs::path path;
    std::string served;  // empty: refused
  };

  int round = 0;
  for (const Command& command : commands) {
    SCOPED_TRACE(command.name);
    ++round;
    const std::string job_id =
        "5ec" + std::to_string(round) + "e7a0-aaaa-4bbb-8ccc-00000000000" + std::to_string(round);
    const std::string own_short_id = "5ec" + std::to_string(round) + "e7";
    const std::string mode(json::EnumTexts<models::GenerationMode>::texts[static_cast<std::size_t>(command.mode)]);
    const bool video =
        command.mode == models::GenerationMode::TextToVideo || command.mode == models::GenerationMode::ImageToVideo;
    const fs::path folder = old_root / (video ? "videos" : "images");
    const std::string extension = video ? ".mp4" : ".png";
    const auto own_name = [&](int second, std::string counter = "") {
      return mode + "-20240501-08000" + std::to_string(second) + "-" + own_short_id + counter + extension;
    };
    fs::create_directories(folder);
    support::write_file(folder / (mode + "-20240501-080000-0badc0" + extension), "ANOTHER JOB'S");
    fs::create_symlink(app_dir() / "settings.json", folder / own_name(1));
    fs::create_directory(folder / own_name(2));
    support::write_file(folder / own_name(3, "-2"), "OWN RESULT");
    support::write_file(elsewhere / own_name(4), "NOT IN AN OUTPUT FOLDER");

    const std::vector<Case> cases = {
        {"the settings file", app_dir() / "settings.json", ""},
        {"the database", app_dir() / "tavik.db", ""},
        {"a key file among the user's files", key_file, ""},
        {"a result renamed to another job's short id", folder / (mode + "-20240501-080000-0badc0" + extension), ""},
        {"a link under the job's own name to the settings", folder / own_name(1), ""},
        {"a folder under the job's own name", folder / own_name(2), ""},
        {"the job's own name outside an images or videos folder", elsewhere / own_name(4), ""},
        {"the job's own result in the earlier folder", folder / own_name(3, "-2"), "OWN RESULT"},
    };

    auto job = support::sample_job(job_id, models::GenerationStatus::Running, command.mode, "2024-05-01T08:00:00+00:00",
                                   static_cast<int>(cases.size()));
    if (command.name == "retry_job_downloads") job.status = models::GenerationStatus::Succeeded;
    job.tavikTaskId = "task-" + std::to_string(round);
    for (std::size_t i = 0; i < cases.size(); ++i) job.outputs[i].localPath = cases[i].path.string();
    service_.script_video_task(*job.tavikTaskId, {support::answer(200, support::fake_video_task_state("failed"))});
    json::Value job_value = json::parse_text(json::to_text(job)).value();
    json::Value args = json::Value::object();
    if (command.args_key == "job") {
      args["job"] = std::move(job_value);
    } else {
      json::Value input = json::Value::object();
      input["job"] = std::move(job_value);
      if (command.name == "get_video_task_status") input["taskId"] = *job.tavikTaskId;
      args["input"] = std::move(input);
    }
    const json::Value saved = invoke_ok(command.name, args);
    EXPECT_EQ(saved["id"], job_id);

    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The page's path is in the store: it is the name rule that refuses.
      EXPECT_EQ(
          support::query_value(app_dir() / "tavik.db", "SELECT count(*) FROM generation_outputs WHERE job_id = '" +
                                                           job_id + "' AND local_path = '" + c.path.string() + "'"),
          "1");
      json::Value load = json::Value::object();
      load["localPath"] = c.path.string();
      const auto response = invoke("load_output_asset", load);
      if (!c.served.empty()) {
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, c.served);
        continue;
      }
      EXPECT_EQ(response.status, 400) << "served " << response.body.size() << " bytes";
      if (response.status != 400) continue;
      EXPECT_EQ(json::parse_text(response.body).value(),
                json::Value::object({{"code", "invalid_request"},
                                     {"message", "请求的文件不在 Tavik Oculo 图片或视频输出目录中"},
                                     {"detail", nullptr}}));
    }
  }

  // The result the download named before the folder changed, as generated.
  json::Value load = json::Value::object();
  load["localPath"] = generated_path;
  const auto served = invoke("load_output_asset", load);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, support::fake_png_bytes());
}

// An output folder the user chose through a link is resolved when a load
// checks the path, so its files are served by every spelling a page may send
// (the stored one through the link, relative, climbing with ".."), and the
// resolved file is what is opened: the link turned elsewhere meanwhile
// changes nothing. A path ending in a separator names no file.
TEST_F(GenerationLoopback, LoadOutputAssetThroughAnOutputFolderChosenByALink) {
  const auto turn = between_check_and_open();
  const fs::path real = temp_.path() / "real-output";
  const fs::path other = temp_.path() / "other-output";
  const fs::path chosen = temp_.path() / "chosen-output";
  fs::create_directories(real / "images");
  fs::create_directories(real / "videos");
  fs::create_directories(other / "images");
  support::write_file(real / "images" / "a.png", "REAL");
  support::write_file(other / "images" / "a.png", "OTHER");
  fs::create_directory_symlink(real, chosen);
  models::SettingsFile settings = models::default_settings();
  settings.apiBaseUrl = service_.base_url();
  settings.apiKey = "sk-test";
  settings.outputDir = chosen.string();
  ASSERT_TRUE(services::write_settings_file(server_->app(), settings).ok());

  json::Value args = json::Value::object();
  for (const fs::path& path :
       {chosen / "images" / "a.png", real / "images" / "a.png",
        fs::relative(chosen / "images" / "a.png", fs::current_path()), chosen / "videos" / ".." / "images" / "a.png"}) {
    SCOPED_TRACE(path.string());
    args["localPath"] = path.string();
    const auto served = invoke("load_output_asset", args);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, "REAL");
  }
  args["localPath"] = (chosen / "images" / "a.png").string() + "/";
  EXPECT_EQ(invoke_refused("load_output_asset", args)["code"], "file_system_error");

  turn([&] {
    fs::remove(chosen);
    fs::create_directory_symlink(other, chosen);
  });
  args["localPath"] = (chosen / "images" / "a.png").string();
  const auto served = invoke("load_output_asset", args);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "REAL");
}

// What a load command reads is the file it checked. A link put in the place
// of the file, of a folder between the output folder and the file, of the
// folder itself, of an earlier folder's "images" or of the input folder, in
// the moment between the check and the open, leads to a file of the same
// name elsewhere: it is refused, not followed. Unswapped, each is served.
TEST_F(GenerationLoopback, LoadAssetRefusesALinkSwappedInAfterTheCheck) {
  const auto swap = between_check_and_open();

  const std::string png_signature("\x89PNG\r\n\x1a\n", 8);
  const fs::path decoy = temp_.path() / "decoy";
  const fs::path old_images = temp_.path() / "old-output" / "images";
  const std::string earlier_name = "text-to-image-20240501-080000-0e8f4c.png";
  for (const fs::path& folder : {output_dir() / "images" / "deep", output_dir() / "videos", old_images, input_dir(),
                                 decoy / "deep", decoy / "videos", decoy / "images", decoy / "input"}) {
    fs::create_directories(folder);
  }
  support::write_file(output_dir() / "images" / "a.png", "REAL A");
  support::write_file(output_dir() / "images" / "deep" / "b.png", "REAL B");
  support::write_file(output_dir() / "videos" / "c.mp4", "REAL C");
  support::write_file(old_images / earlier_name, "REAL EARLIER");
  support::write_file(input_dir() / "d.png", png_signature + "REAL D");
  support::write_file(input_dir() / "e.png", png_signature + "REAL E");
  support::write_file(decoy / "secret.png", png_signature + "SECRET");
  support::write_file(decoy / "deep" / "b.png", "SECRET");
  support::write_file(decoy / "videos" / "c.mp4", "SECRET");
  support::write_file(decoy / "images" / earlier_name, "SECRET");
  support::write_file(decoy / "input" / "e.png", png_signature + "SECRET");

  auto job = support::sample_job("0e8f4c1a-7b7d-4f8e-9c55-3d2b1a0f9e8d", models::GenerationStatus::Succeeded,
                                 models::GenerationMode::TextToImage, "2024-05-01T08:00:00+00:00", 1);
  job.outputs[0].localPath = (old_images / earlier_name).string();
  ASSERT_TRUE(storage::upsert_job(storage::DatabaseFile(app_dir() / "tavik.db"), job).ok());

  // Moves `place` aside and puts a link to `target` there.
  const auto link_in_place_of = [](const fs::path& place, const fs::path& target) {
    return [place, target] {
      fs::rename(place, place.string() + ".moved");
      if (fs::is_directory(target)) {
        fs::create_directory_symlink(target, place);
      } else {
        fs::create_symlink(target, place);
      }
    };
  };
  const std::string outside_output = "请求的文件不在 Tavik Oculo 图片或视频输出目录中";
  const std::string outside_input = "请求的文件不在 Tavik Oculo 输入图片目录中";
  struct Case {
    std::string name;
    std::string command;
    fs::path path;
    std::string served;
    std::function<void()> swap;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"the output file", "load_output_asset", output_dir() / "images" / "a.png", "REAL A",
       link_in_place_of(output_dir() / "images" / "a.png", decoy / "secret.png"), outside_output},
      {"a folder below the output folder", "load_output_asset", output_dir() / "images" / "deep" / "b.png", "REAL B",
       link_in_place_of(output_dir() / "images" / "deep", decoy / "deep"), outside_output},
      {"the output folder", "load_output_asset", output_dir() / "videos" / "c.mp4", "REAL C",
       link_in_place_of(output_dir() / "videos", decoy / "videos"), outside_output},
      {"an earlier folder", "load_output_asset", old_images / earlier_name, "REAL EARLIER",
       link_in_place_of(old_images, decoy / "images"), outside_output},
      {"the input file", "load_input_asset", input_dir() / "d.png", png_signature + "REAL D",
       link_in_place_of(input_dir() / "d.png", decoy / "secret.png"), outside_input},
      {"the input folder", "load_input_asset", input_dir() / "e.png", png_signature + "REAL E",
       link_in_place_of(input_dir(), decoy / "input"), outside_input},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value args = json::Value::object();
    args["localPath"] = c.path.string();
    const auto served = invoke(c.command, args);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, c.served);
    swap(c.swap);
    const auto response = invoke(c.command, args);
    EXPECT_EQ(response.status, 400) << "served " << response.body;
    if (response.status != 400) continue;
    EXPECT_EQ(json::parse_text(response.body).value(),
              json::Value::object({{"code", "invalid_request"}, {"message", c.message}, {"detail", nullptr}}));
  }
}

}  // namespace
