/*
 * Tests how remote generation outputs are named, checked and stored on disk. The free-function
 * tests call URL parsing, extension choice, short ids, name stems, free paths and the no-replace
 * move directly. The OutputDownloads fixture then runs download_outputs against the fake service
 * with a real HTTP client, blocking on a two-thread runtime. Each test inspects the job's outputs,
 * its joined error message and the folder tree. Failures of separate outputs are joined with "; "
 * in output order, and several tests check that a failed download leaves nothing, or only an empty
 * images folder, behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/files/no_replace_move.hpp"
#include "services/job_construction.hpp"
#include "services/output_downloads.hpp"
#include "support/fake_tavik_service.hpp"
#include "support/folder_moves.hpp"
#include "support/polling.hpp"
#include "support/temp_dir.hpp"
#include "support/url_cases.hpp"

using namespace tavik;
namespace support = tavik::testing;
namespace fs = std::filesystem;
using models::GenerationOutputType;

namespace {

using namespace std::chrono_literals;

// The cases show the order of choice. A content type counts only when it names a type of the
// output's kind, compared without case, parameters or surrounding spaces. Otherwise a known suffix
// of the URL path counts, again only for that kind and lower-cased. Otherwise png or mp4 is used.
// For example, "video/mp4" is ignored for an image, and "a.PNG#frag.jpg" gives png because the
// fragment is not part of the path.
TEST(OutputDownloadNames, ExtensionTable) {
  struct Case {
    std::string url;
    std::optional<std::string> content_type;
    GenerationOutputType type;
    std::string expected;
  };
  const auto I = GenerationOutputType::Image;
  const auto V = GenerationOutputType::Video;
  const std::vector<Case> cases = {
      {"https://h/x", "IMAGE/JPEG; charset=utf-8", I, "jpg"},
      {"https://h/x.gif", " image/webp ", I, "webp"},
      {"https://h/a/clip.MOV", "image/png", V, "mov"},
      {"https://h/photo.jpeg?x=1", std::nullopt, I, "jpg"},
      {"https://h/render", std::nullopt, I, "png"},
      {"https://h/render", std::nullopt, V, "mp4"},
      {"https://h/picture.bmp", std::nullopt, I, "png"},
      {"https://h/.png", std::nullopt, I, "png"},
      {"https://h/dir/movie.webm/", std::nullopt, V, "webm"},
      {"https://h/dir/a.gif/.", std::nullopt, I, "gif"},
      {"https://h/a.mp4", "text/html", I, "png"},
      {"https://h/a.PNG#frag.jpg", "video/mp4", I, "png"},
      {"https://h/x", "video/quicktime", V, "mov"},
  };
  // The cases run in one loop, so SCOPED_TRACE labels any failure with the URL and content type of
  // its case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.content_type.value_or("<none>"));
    auto parsed = services::parse_remote_output_url(c.url);
    // ASSERT leaves the test at the first URL that fails to parse, printing the parser's own
    // message.
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(services::output_file_extension(*parsed, c.content_type, c.type), c.expected);
  }
}

// Two refusals are kept apart. Text that does not parse as an absolute URL, or has an unusable
// host, gets the "invalid" message. A URL that parses but has any scheme other than http or https
// gets the scheme message. Both use code "download_failed" and carry no detail.
TEST(OutputDownloadNames, UrlParsingRefusals) {
  struct Case {
    std::string url;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "远程输出 URL 无效"},
      {" \t\n", "远程输出 URL 无效"},
      {"not a url", "远程输出 URL 无效"},
      {"/relative/path.png", "远程输出 URL 无效"},
      {"ftp://files.example/a.png", "远程输出 URL 只允许 http 或 https"},
      {"file:///etc/passwd", "远程输出 URL 只允许 http 或 https"},
      {"javascript:alert(1)", "远程输出 URL 只允许 http 或 https"},
      {"data:image/png;base64,AAAA", "远程输出 URL 只允许 http 或 https"},
      {"mailto:someone@example.test", "远程输出 URL 只允许 http 或 https"},
      {"lolscheme:x x", "远程输出 URL 只允许 http 或 https"},
      {"https://\xef\xbf\xbd", "远程输出 URL 无效"},
      {"http://[::1/a.png", "远程输出 URL 无效"},
      {"https://exa mple.test/a.png", "远程输出 URL 无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = services::parse_remote_output_url(c.url);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().code, "download_failed");
    EXPECT_EQ(parsed.error().message, c.message);
    EXPECT_FALSE(parsed.error().detail);
  }
  // Leading and trailing spaces and the trailing control byte are stripped, and the scheme is
  // matched without case, so this parses with path "/a.png".
  auto spaced = services::parse_remote_output_url("  HTTPS://Example.test/a.png\x01 ");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->path, "/a.png");
}

// Every case of the web-platform-tests URL data without a base, through the
// output address check: what browsers refuse is invalid, what they read as
// another scheme is refused for its scheme, and an http or https address is
// requested as browsers serialise it.
TEST(OutputDownloadNames, UrlCasesGiveTheirMessagesAndAddresses) {
  // Each case carries a failure flag, a scheme, an href and a pathname, which are used as the
  // expected results below.
  const auto cases = support::url_cases_without_base();
  // HasFailure reports any failure in the test so far, so the counter grows only until the first
  // case that fails.
  std::size_t as_expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = services::parse_remote_output_url(c.input);
    if (c.failure) {
      // On an unexpected success the streamed message prints the URL the parser produced.
      ASSERT_FALSE(parsed) << parsed->url;
      EXPECT_EQ(parsed.error().message, services::kInvalidOutputUrlMessage);
    } else if (c.scheme == "http" || c.scheme == "https") {
      ASSERT_TRUE(parsed) << parsed.error().message;
      EXPECT_EQ(parsed->url, c.href);
      EXPECT_EQ(parsed->path, c.pathname);
    } else {
      ASSERT_FALSE(parsed) << parsed->url;
      EXPECT_EQ(parsed.error().message, services::kOutputUrlSchemeMessage);
    }
    if (!::testing::Test::HasFailure()) ++as_expected;
  }
  // The tally is only printed; the EXPECTs above are what make the test fail.
  std::cout << "URL cases through the output address check: " << as_expected << " of " << cases.size()
            << " as browsers read them\n";
}

// short_id drops hyphens and keeps the first n characters, counting characters rather than bytes:
// "图-片ab" with 3 gives "图片a". The stem is the mode name, an 8-digit date, a 6-digit time and the
// short id. A path counts as an output only below root/images or root/videos, at any depth, and
// "images-2" does not match "images".
TEST(OutputDownloadNames, ShortIdStemAndFolders) {
  EXPECT_EQ(services::short_id("ab-cd-ef-gh", 6), "abcdef");
  EXPECT_EQ(services::short_id("a-b", 6), "ab");
  EXPECT_EQ(services::short_id("3f2a9c1d-0000-4000-8000-000000000000", 8), "3f2a9c1d");
  EXPECT_EQ(services::short_id("图-片ab", 3), "图片a");
  const std::string stem = services::output_file_stem(models::GenerationMode::ImageToImage, "3f2a9c");
  EXPECT_TRUE(std::regex_match(stem, std::regex(R"(image-to-image-\d{8}-\d{6}-3f2a9c)"))) << stem;
  EXPECT_TRUE(services::is_in_output_folders("/o", "/o/images/a.png"));
  EXPECT_TRUE(services::is_in_output_folders("/o", "/o/videos/deep/a.mp4"));
  EXPECT_FALSE(services::is_in_output_folders("/o", "/o/a.png"));
  EXPECT_FALSE(services::is_in_output_folders("/o", "/o/images-2/a.png"));
  EXPECT_FALSE(services::is_in_output_folders("/o", "/other/images/a.png"));
}

// free_output_path tries stem.ext, then stem-2.ext, stem-3.ext and so on. Any existing entry takes
// a name, a folder as well as a file, so "s.png" and the folder "s-2.png" push the answer to
// "s-3.png".
TEST(OutputDownloadNames, FreeNameSkipsFilesAndFolders) {
  support::TempDir temp;
  EXPECT_EQ(services::free_output_path(temp.path(), "s", "png"), temp.path() / "s.png");
  support::write_file(temp.path() / "s.png", "x");
  fs::create_directory(temp.path() / "s-2.png");
  EXPECT_EQ(services::free_output_path(temp.path(), "s", "png"), temp.path() / "s-3.png");
}

// When the target exists, the move fails with EEXIST and both files keep their contents. A move to
// a free name removes the source.
TEST(OutputDownloadNames, MoveNeverReplacesAnExistingFile) {
  support::TempDir temp;
  support::write_file(temp.path() / "a", "first");
  support::write_file(temp.path() / "b", "second");
  auto moved = platform::move_without_replacing(temp.path() / "b", temp.path() / "a");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), EEXIST);
  EXPECT_EQ(support::read_file(temp.path() / "a"), "first");
  EXPECT_EQ(support::read_file(temp.path() / "b"), "second");
  ASSERT_TRUE(platform::move_without_replacing(temp.path() / "b", temp.path() / "c"));
  EXPECT_FALSE(fs::exists(temp.path() / "b"));
  EXPECT_EQ(support::read_file(temp.path() / "c"), "second");
}

// Downloads against the fake service, with the real HTTP client.
class OutputDownloads : public ::testing::Test {
 protected:
  // Each context gets its own HttpClient with the given time limit, 20s unless a test shortens it,
  // and the download service's redirect limit.
  services::DownloadContext context(fs::path root, std::chrono::milliseconds timeout = 20s) {
    platform::HttpClientOptions options;
    options.timeout = timeout;
    options.max_redirects = services::kDownloadMaxRedirects;
    return services::DownloadContext{std::move(root), platform::HttpClient::build(options).value()};
  }

  // The job is marked succeeded, and each URL becomes one output of the given type, stamped with
  // the job's creation time.
  models::GenerationJob job_with(std::vector<std::string> urls,
                                 GenerationOutputType type = GenerationOutputType::Image) {
    auto job = services::new_image_job({.model = "m", .prompt = "p"});
    job.status = models::GenerationStatus::Succeeded;
    for (auto& url : urls) {
      job.outputs.push_back(services::output_from_candidate(job.id, type, {.url = std::move(url)}, job.createdAt));
    }
    return job;
  }

  // Blocks the test thread until download_outputs has finished for every output of the job.
  void download(const services::DownloadContext& ctx, models::GenerationJob& job) {
    runtime_.block_on(services::download_outputs(runtime_.blocking(), ctx, job));
  }

  // Every entry of the folder tree, dot-named temporary files included.
  std::vector<std::string> tree(const fs::path& root) {
    // A missing root gives an empty list, so a folder that was never created compares equal to {}.
    std::vector<std::string> names;
    if (!fs::exists(root)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      names.push_back(fs::relative(entry.path(), root).string());
    }
    // Sorting makes the result independent of the order the directory iterator visits entries.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are destroyed in reverse order, so the fake service and the runtime go before the
  // temporary folder they may still be writing into.
  support::TempDir temp_;
  platform::Runtime runtime_{2};
  support::FakeTavikService service_;
};

// Three identical URLs must still give three separate files in root/images, each with the fake PNG
// bytes. The remote URLs are kept and no thumbnail is set.
TEST_F(OutputDownloads, StoresEachOutputUnderItsFreeName) {
  const fs::path root = temp_.path() / "out";
  auto job = job_with(
      {service_.url("/files/default.png"), service_.url("/files/default.png"), service_.url("/files/default.png")});
  job.mode = models::GenerationMode::ImageToImage;
  job.error = models::GenerationError{"task_failed", "earlier", std::nullopt};
  // A full copy of the job, so the fields a successful download must leave alone can be compared
  // afterwards.
  const auto before = job;
  download(context(root), job);

  ASSERT_EQ(job.outputs.size(), 3u);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(job.outputs[i].localPath) << i;
    const fs::path path = *job.outputs[i].localPath;
    EXPECT_EQ(path.parent_path(), root / "images");
    EXPECT_EQ(support::read_file(path), support::fake_png_bytes());
    names.push_back(path.filename().string());
    EXPECT_EQ(job.outputs[i].remoteUrl, before.outputs[i].remoteUrl);
    EXPECT_FALSE(job.outputs[i].thumbnailPath);
  }
  const std::string prefix = "image-to-image-";
  const std::string id6 = services::short_id(job.id, 6);
  // Only the first name is matched exactly; later names may carry a counter or a new stamp, as the
  // next comment explains.
  EXPECT_TRUE(std::regex_match(names[0], std::regex(prefix + R"(\d{8}-\d{6}-)" + id6 + R"(\.png)"))) << names[0];
  // Within one second the later files get -2 and -3; across a second
  // boundary they start over without a counter.
  EXPECT_EQ(tree(root / "images").size(), 3u);
  EXPECT_EQ(job.error, before.error);  // all succeeded: the earlier error stays
  EXPECT_EQ(job.status, before.status);
  EXPECT_EQ(job.updatedAt, before.updatedAt);
}

// A download into the default output folder outlasts many a move of the
// application folder that holds it: once that folder has gone from under its
// name, nothing is made under the name, neither the output folder nor the
// file, and the job says why.
TEST_F(OutputDownloads, NothingIsMadeInAnApplicationFolderThatHasGone) {
  // The refusal text given to the pin must reappear after the "本地文件操作失败: " prefix of the job's
  // error.
  const std::string refusal = "the data folder has gone";
  for (const auto& move : support::folder_moves()) {
    SCOPED_TRACE(move.what);
    const fs::path folder = temp_.path() / move.what;
    fs::create_directory(folder);
    services::DownloadContext ctx = context(folder / "output");
    // The pin is taken while the folder is still in place; the move happens afterwards, before the
    // download runs.
    ctx.output_root_pin = support::pin_folder_now(folder, refusal);
    auto job = job_with({service_.url("/files/default.png")});
    move.apply(folder, temp_.path() / (std::string(move.what) + " moved"));
    download(ctx, job);

    EXPECT_FALSE(job.outputs[0].localPath);
    ASSERT_TRUE(job.error);
    EXPECT_EQ(job.error->code, "download_failed");
    EXPECT_EQ(job.error->message, "本地文件操作失败: " + refusal);
    // move.replaced says whether the move leaves something at the old name. Either way the tree
    // check shows nothing was created there.
    EXPECT_EQ(fs::exists(folder), move.replaced);
    EXPECT_EQ(tree(folder), std::vector<std::string>{});
  }
}

// The three outputs fail over HTTP, succeed, and fail on scheme. The earlier "task_failed" error
// is replaced by one "download_failed" error that joins both failures in output order, while the
// middle output is still stored.
TEST_F(OutputDownloads, FailuresAreJoinedAndTheOthersStillDownload) {
  service_.script("GET", "/files/missing.png", support::answer(404, "gone", "text/plain"));
  const fs::path root = temp_.path() / "out";
  auto job = job_with({service_.url("/files/missing.png"), service_.url("/files/default.png"), "ftp://x/a.png"});
  job.error = models::GenerationError{"task_failed", "earlier", std::nullopt};
  download(context(root), job);

  EXPECT_FALSE(job.outputs[0].localPath);
  EXPECT_TRUE(job.outputs[1].localPath);
  EXPECT_FALSE(job.outputs[2].localPath);
  ASSERT_TRUE(job.error);
  EXPECT_EQ(job.error->code, "download_failed");
  EXPECT_EQ(job.error->message, "下载远程结果失败: HTTP 404 Not Found; 远程输出 URL 只允许 http 或 https");
  EXPECT_FALSE(job.error->detail);
}

TEST_F(OutputDownloads, RequestsTheAddressAsBrowsersReadItAndRefusesOtherSchemes) {
  // This is the percent-encoded form the request must arrive at after the written address below is
  // normalised.
  const std::string served = "/files/dir/name%20%C3%A9.png";
  service_.serve_file(served, support::fake_png_bytes(), "image/png");
  std::string written = service_.origin();
  // The scheme is upper-cased, preceded by a tab and a space, and followed by backslashes instead
  // of slashes.
  written.replace(0, std::string("http://").size(), "\t HTTP:\\\\");
  // "%2e%2E" is read as ".." and removes "x", "./" is dropped, the tab is removed, and the space
  // and "é" are percent-encoded. The query's space and apostrophe are encoded too, the fragment is
  // not sent, and the trailing control byte is stripped.
  written += "\\files\\x\\%2e%2E\\dir/./na\tme \u00e9.png?q=a b'#frag \x01";
  const fs::path root = temp_.path() / "out";
  auto job = job_with(
      {"javascript:alert(1)", written, "lolscheme:x x", "http:127.0.0.1:1/\xef\xbf\xbd", "https://\xef\xbf\xbd/a.png"});
  download(context(root), job);

  // Only the second output is well formed and reachable; the others supply the four joined errors
  // checked at the end.
  ASSERT_TRUE(job.outputs[1].localPath) << (job.error ? job.error->message : "");
  EXPECT_EQ(support::read_file(*job.outputs[1].localPath), support::fake_png_bytes());
  // The stored remote URL stays exactly as written; only the request uses the normalised form.
  EXPECT_EQ(job.outputs[1].remoteUrl, written);
  const auto requests = service_.requests_to("GET", served);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, served + "?q=a%20b%27");
  ASSERT_TRUE(job.error);
  EXPECT_EQ(job.error->code, "download_failed");
  // "http:127.0.0.1:1/..." is a valid address where nothing listens.
  EXPECT_EQ(job.error->message,
            "远程输出 URL 只允许 http 或 https; 远程输出 URL 只允许 http 或 https; "
            "下载远程结果失败: error sending request for url (http://127.0.0.1:1/%EF%BF%BD); 远程输出 URL 无效");
}

// Neither output gets a body to write: the 599 answer is refused, and the empty URL fails to
// parse. So the output root is never created.
TEST_F(OutputDownloads, RefusedStatusCreatesNothingOnDisk) {
  service_.script("GET", "/files/odd", support::answer(599, "", "text/plain"));
  const fs::path root = temp_.path() / "out";
  auto job = job_with({service_.url("/files/odd"), ""});
  download(context(root), job);
  ASSERT_TRUE(job.error);
  EXPECT_EQ(job.error->message, "下载远程结果失败: HTTP 599 <unknown status code>; 远程输出 URL 无效");
  EXPECT_FALSE(fs::exists(root));
}

// The response announces 100000 bytes but the connection ends after 5000. The images folder has
// been made by then, but the partial temporary file must be removed.
TEST_F(OutputDownloads, BrokenBodyLeavesNoFileBehind) {
  support::FakeResponse truncated = support::answer(200, std::string(100000, 'x'), "image/png");
  truncated.truncate_after = 5000;
  service_.script("GET", "/files/broken.png", truncated);
  const fs::path root = temp_.path() / "out";
  auto job = job_with({service_.url("/files/broken.png")});
  download(context(root), job);
  EXPECT_FALSE(job.outputs[0].localPath);
  ASSERT_TRUE(job.error);
  EXPECT_EQ(job.error->message.rfind("下载远程结果失败: error decoding response body", 0), 0u) << job.error->message;
  EXPECT_EQ(tree(root), std::vector<std::string>{"images"});
}

// With a regular file as the output root, both outputs fail when creating their folder. This gives
// two joined file-operation errors, and the file itself is left unchanged.
TEST_F(OutputDownloads, OutputRootThatIsAFileFailsAtFolderCreation) {
  support::write_file(temp_.path() / "file", "x");
  auto job = job_with({service_.url("/files/default.png"), service_.url("/files/default.mp4")});
  download(context(temp_.path() / "file"), job);
  ASSERT_TRUE(job.error);
  EXPECT_EQ(job.error->code, "download_failed");
  EXPECT_EQ(job.error->message.rfind("本地文件操作失败: ", 0), 0u) << job.error->message;
  EXPECT_NE(job.error->message.find("; 本地文件操作失败: "), std::string::npos) << job.error->message;
  EXPECT_EQ(support::read_file(temp_.path() / "file"), "x");
}

TEST_F(OutputDownloads, VideoContentTypeAndRedirectsAreFollowed) {
  support::FakeResponse moved = support::answer(302, "", "");
  moved.headers = {{"Location", "/files/default.mp4"}};
  service_.script("GET", "/files/moved", moved);
  const fs::path root = temp_.path() / "out";
  auto job = job_with({service_.url("/files/moved")}, GenerationOutputType::Video);
  job.mode = models::GenerationMode::TextToVideo;
  download(context(root), job);
  ASSERT_TRUE(job.outputs[0].localPath) << (job.error ? job.error->message : "");
  const fs::path path = *job.outputs[0].localPath;
  EXPECT_EQ(path.parent_path(), root / "videos");
  EXPECT_EQ(path.extension(), ".mp4");
  EXPECT_EQ(support::read_file(path), support::fake_mp4_bytes());
  EXPECT_EQ(path.filename().string().rfind("text-to-video-", 0), 0u);
}

// A redirect to ftp is refused. The self-redirect is followed until the limit and then fails.
// Neither output writes anything, so root never appears.
TEST_F(OutputDownloads, RedirectsStayOnHttpAndEndAfterTen) {
  support::FakeResponse to_ftp = support::answer(302, "", "");
  to_ftp.headers = {{"Location", "ftp://127.0.0.1/a.png"}};
  service_.script("GET", "/files/to-ftp", to_ftp);
  support::FakeResponse loop = support::answer(302, "", "");
  loop.headers = {{"Location", "/files/loop"}};
  service_.script("GET", "/files/loop", loop);
  const fs::path root = temp_.path() / "out";
  auto job = job_with({service_.url("/files/to-ftp"), service_.url("/files/loop")});
  download(context(root), job);
  EXPECT_FALSE(job.outputs[0].localPath);
  EXPECT_FALSE(job.outputs[1].localPath);
  ASSERT_TRUE(job.error);
  EXPECT_EQ(job.error->code, "download_failed");
  EXPECT_EQ(job.error->message.rfind("下载远程结果失败: ", 0), 0u) << job.error->message;
  EXPECT_NE(job.error->message.find("; 下载远程结果失败: "), std::string::npos) << job.error->message;
  // The first request and ten redirects; the eleventh is not followed.
  EXPECT_EQ(service_.requests_to("GET", "/files/loop").size(), 11u);
  EXPECT_FALSE(fs::exists(root));
}

// Under a 300ms limit, the first response never sends its head, giving "error sending request".
// The second sends its head but holds its body, giving "error decoding response body". So the
// limit runs over the whole body, not just the wait for the head.
TEST_F(OutputDownloads, TimeLimitCoversTheHeadAndTheWholeBody) {
  support::FakeResponse silent;
  silent.hang = true;
  service_.script("GET", "/files/silent.png", silent);
  support::FakeResponse stalled = support::answer(200, "never", "image/png");
  // No test opens this gate, so the body is never sent.
  stalled.body_gate = "never-opened";
  service_.script("GET", "/files/stalled.png", stalled);
  const fs::path root = temp_.path() / "out";
  auto job = job_with({service_.url("/files/silent.png"), service_.url("/files/stalled.png")});
  download(context(root, 300ms), job);
  ASSERT_TRUE(job.error);
  EXPECT_EQ(job.error->message, "下载远程结果失败: error sending request for url (" +
                                    service_.url("/files/silent.png") +
                                    "); 下载远程结果失败: error decoding response body");
  EXPECT_EQ(tree(root), std::vector<std::string>{"images"});
}

// An output whose localPath is set, even to an empty string, is skipped, and so is one without a
// remote URL. The job, including its old error, stays equal to its copy and the service sees no
// request.
TEST_F(OutputDownloads, SkipsOutputsWithALocalPathOrWithoutAUrl) {
  auto job = job_with({service_.url("/files/default.png")});
  job.outputs[0].localPath = "";
  models::GenerationOutput inline_only = job.outputs[0];
  inline_only.remoteUrl.reset();
  inline_only.localPath.reset();
  job.outputs.push_back(inline_only);
  job.error = models::GenerationError{std::string("download_failed"), "old", std::nullopt};
  const auto before = job;
  download(context(temp_.path() / "out"), job);
  EXPECT_EQ(job, before);
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(OutputDownloads, WithoutADownloadContextNothingHappens) {
  auto job = job_with({service_.url("/files/default.png")});
  const auto before = job;
  auto api = services::TavikApiClient::create(service_.base_url(), "sk", 0).value();
  // The context's last field is std::nullopt; with that, download_job_outputs leaves the job as it
  // was and sends no request.
  const services::GenerationContext context{std::move(api), temp_.path(), "v", std::nullopt};
  runtime_.block_on(services::download_job_outputs(runtime_.blocking(), context, job));
  EXPECT_EQ(job, before);
  EXPECT_TRUE(service_.requests().empty());
}

// Two downloads of one job whose bodies are held until both have chosen
// their final name: neither file may replace the other.
TEST_F(OutputDownloads, TwoDownloadsRacingForOneNameBothKeepTheirFiles) {
  support::FakeResponse held = support::answer(200, support::fake_png_bytes() + "first body", "image/png");
  // Both responses wait on the same gate, so neither body is sent until the test releases it.
  held.body_gate = "race";
  support::FakeResponse held_other = held;
  held_other.body = support::fake_png_bytes() + "second body";
  service_.script("GET", "/files/one.png", held);
  service_.script("GET", "/files/two.png", held_other);
  const fs::path root = temp_.path() / "out";
  auto first = job_with({service_.url("/files/one.png")});
  // The copy keeps the same id, mode and creation time, so both downloads build the same stem and
  // race for one final name.
  auto second = first;
  second.outputs[0].remoteUrl = service_.url("/files/two.png");
  const auto ctx = context(root);

  std::atomic<int> done{0};
  auto run = [&](models::GenerationJob& job) -> asio::awaitable<void> {
    co_await services::download_outputs(runtime_.blocking(), ctx, job);
    ++done;
  };
  runtime_.spawn(run(first));
  runtime_.spawn(run(second));
  // Both temporary files exist only once both names were chosen.
  ASSERT_TRUE(support::eventually([&] { return tree(root / "images").size() == 2; }));
  service_.release_gate("race");
  ASSERT_TRUE(support::eventually([&] { return done == 2; }));

  ASSERT_TRUE(first.outputs[0].localPath && second.outputs[0].localPath);
  EXPECT_NE(*first.outputs[0].localPath, *second.outputs[0].localPath);
  EXPECT_EQ(support::read_file(*first.outputs[0].localPath), support::fake_png_bytes() + "first body");
  EXPECT_EQ(support::read_file(*second.outputs[0].localPath), support::fake_png_bytes() + "second body");
  // Exactly two entries remain: the two final files, with no temporary file left from either
  // download.
  EXPECT_EQ(tree(root / "images").size(), 2u);  // no temporary file left
}

// A large picture is written as it arrives and judged from the written file,
// read back a window at a time: its coded data runs through hundreds of
// windows before its end marker.
TEST_F(OutputDownloads, StreamsALargeBodyToDisk) {
  // Over 24 MiB of generated bytes, before stuffing adds more.
  constexpr std::size_t kBytes = 24u * 1024u * 1024u + 17u;
  std::string picture = "\xff\xd8\xff\xe0" + std::string("\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 16) +
                        std::string("\xff\xda\0\x08\x01\x01\0\0\x3f\0", 10);
  // Each 0xff in the generated data is followed by a zero byte, so no byte inside it can be
  // mistaken for the end marker appended below.
  for (const char c : support::fake_generated_bytes(0, kBytes)) {
    picture += c;
    if (c == '\xff') picture += '\0';  // stuffed, as coded data is
  }
  picture += "\xff\xd9";
  // The content type names no image type and the URL ends in .bin, yet the stored file gets .jpg,
  // so the extension comes from the written bytes.
  support::FakeResponse large = support::answer(200, picture, "application/octet-stream");
  service_.script("GET", "/files/large.bin", large);
  // The same cut short by its end marker: every byte arrives, and it is no
  // whole picture.
  large.body = picture.substr(0, picture.size() - 2);
  service_.script("GET", "/files/cut.bin", large);
  auto job = job_with({service_.url("/files/large.bin"), service_.url("/files/cut.bin")});
  download(context(temp_.path() / "out"), job);
  ASSERT_TRUE(job.outputs[0].localPath) << (job.error ? job.error->message : "");
  EXPECT_EQ(fs::path(*job.outputs[0].localPath).extension(), ".jpg");
  const std::string stored = support::read_file(*job.outputs[0].localPath);
  // The size is checked first, so a mismatch reports two lengths instead of comparing two strings
  // of over 24 MiB in the failure message.
  ASSERT_EQ(stored.size(), picture.size());
  EXPECT_TRUE(stored == picture);
  // The cut body arrives whole over HTTP but is refused as an incomplete picture, and its file is
  // not kept.
  EXPECT_FALSE(job.outputs[1].localPath);
  ASSERT_TRUE(job.error);
  EXPECT_EQ(job.error->message, "下载远程结果失败: 返回的内容不是完整的 PNG、JPEG、WebP 或 GIF 图片");
  EXPECT_EQ(tree(temp_.path() / "out" / "images").size(), 1u);  // no temporary file left
}

}  // namespace
