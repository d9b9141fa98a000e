#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/json/json_record.hpp"
#include "support/fake_tavik_service.hpp"
#include "support/json_test_helpers.hpp"
#include "support/raw_http_client.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Default routes

TEST(FakeTavikServiceTest, UnscriptedRoutesAnswerLikeAHealthyService) {
  // A default-constructed service has no scripts, so every answer below comes from the built-in
  // routes.
  FakeTavikService service;
  const std::string origin = service.origin();
  struct Row {
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string expected;
  };
  // The image and video rows embed origin because the default answers hand out absolute addresses
  // on this service's own port. The last four rows pin down route matching. A video id must be one
  // non-empty path segment, so "/v1/videos/" and "/v1/videos/a/b" miss. The method counts, so
  // DELETE misses. So does the version prefix.
  const std::vector<Row> rows = {
      {"GET", "/v1/models", "", 200,
       R"({"object":"list","data":[{"id":"tavik-image-2.1-flash","object":"model"},{"id":"tavik-video-v2.0","object":"model"}]})"},
      {"POST", "/v1/images/generations", R"({"model":"m","prompt":"p"})", 200,
       R"({"created":1765610784,"data":[{"url":")" + origin + R"(/files/default.png"}]})"},
      {"POST", "/v1/videos", R"({"model":"m","prompt":"p"})", 200,
       R"({"id":"task_default","object":"video","status":"queued","progress":0})"},
      {"GET", "/v1/videos/task_42?expand=1", "", 200,
       R"({"id":"task_42","object":"video","status":"completed","progress":100,"video_url":")" + origin +
           R"(/files/default.mp4"})"},
      {"GET", "/v1/videos/", "", 404, R"({"error":{"message":"not found"}})"},
      {"GET", "/v1/videos/a/b", "", 404, R"({"error":{"message":"not found"}})"},
      {"DELETE", "/v1/models", "", 404, R"({"error":{"message":"not found"}})"},
      {"GET", "/v2/models", "", 404, R"({"error":{"message":"not found"}})"},
  };
  // Every row, 404s included, must be JSON with a Content-Length equal to the bytes actually read.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.method + " " + row.target);
    const RawHttpResponse r = http_request(service.port(), row.method, row.target, row.body);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
    // Comparing parsed values rather than strings makes key order and whitespace irrelevant, and
    // this works only because every expected body here is JSON.
    EXPECT_EQ(parse_json(r.body), parse_json(row.expected));
  }
}

TEST(FakeTavikServiceTest, DefaultOutputAddressesServeRealFiles) {
  FakeTavikService service;
  EXPECT_EQ(service.base_url(), service.origin() + "/v1");
  EXPECT_EQ(service.origin(), "http://127.0.0.1:" + std::to_string(service.port()));

  // Follow the addresses the service hands out, as a client would.
  auto image = parse_json(http_request(service.port(), "POST", "/v1/images/generations", "{}").body);
  // The test follows the address the service gave rather than hard-coding /files/default.png, so a
  // change to the default paths is caught only if the files stop being served.
  const std::string image_url = image["data"][0]["url"].get<std::string>();
  ASSERT_TRUE(image_url.starts_with(service.origin()));
  // Stripping the origin turns the absolute URL back into a request target, which is all
  // http_request takes.
  const auto png = http_request(service.port(), "GET", image_url.substr(service.origin().size()));
  EXPECT_EQ(png.status, 200);
  EXPECT_EQ(png.header("content-type"), "image/png");
  EXPECT_EQ(png.body, fake_png_bytes());
  EXPECT_TRUE(png.body.starts_with("\x89PNG\r\n\x1a\n"));

  // Any id works: the default route answers a completed task for whatever single segment follows
  // /v1/videos/.
  auto task = parse_json(http_request(service.port(), "GET", "/v1/videos/t").body);
  const std::string video_url = task["video_url"].get<std::string>();
  ASSERT_TRUE(video_url.starts_with(service.origin()));
  const auto mp4 = http_request(service.port(), "GET", video_url.substr(service.origin().size()));
  EXPECT_EQ(mp4.status, 200);
  EXPECT_EQ(mp4.header("content-type"), "video/mp4");
  EXPECT_EQ(mp4.body, fake_mp4_bytes());
  // Bytes 4 to 7 of an MP4 file name its first box, so this checks the stub has the layout a
  // player probes for.
  EXPECT_EQ(mp4.body.substr(4, 4), "ftyp");
}

// With a clip, a finished task points at it and the clip is served as WebM;
// without one, the clip's address is not there.
TEST(FakeTavikServiceTest, AVideoClipIsWhatAFinishedTaskPointsAt) {
  FakeServiceOptions options;
  // The length is given explicitly so the string holds exactly these 11 bytes whatever they
  // contain.
  options.video_clip = std::string("\x1a\x45\xdf\xa3 a clip", 11);
  FakeTavikService service(std::move(options));
  auto task = parse_json(http_request(service.port(), "GET", "/v1/videos/t").body);
  // With a clip in the options, the default task points at /files/clip.webm instead of
  // default.mp4.
  EXPECT_EQ(task["video_url"].get<std::string>(), service.origin() + "/files/clip.webm");
  const auto clip = http_request(service.port(), "GET", "/files/clip.webm");
  EXPECT_EQ(clip.status, 200);
  EXPECT_EQ(clip.header("content-type"), "video/webm");
  EXPECT_EQ(clip.body, std::string("\x1a\x45\xdf\xa3 a clip", 11));
  // The stub stays where it was for scripts that name it.
  EXPECT_EQ(http_request(service.port(), "GET", "/files/default.mp4").body, fake_mp4_bytes());

  // A second service without a clip shows the clip route exists only when the option is set.
  FakeTavikService plain;
  EXPECT_EQ(http_request(plain.port(), "GET", "/files/clip.webm").status, 404);
}

TEST(FakeTavikServiceTest, HeadAnswersLikeGetWithoutTheBody) {
  FakeTavikService service;
  // HEAD and GET go over one connection on purpose. If HEAD sent a body despite announcing the
  // PNG's length, the GET below would misparse.
  RawHttpConnection connection(service.port());
  const auto head = connection.request("HEAD", "/files/default.png");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(fake_png_bytes().size()));
  EXPECT_TRUE(head.body.empty());
  // A stray body would be read as the next answer's head.
  const auto get = connection.request("GET", "/files/default.png");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, fake_png_bytes());
}

// ---------------------------------------------------------------------------
// Scripts

TEST(FakeTavikServiceTest, ScriptReplacesTheDefaultOfItsRouteOnly) {
  FakeTavikService service;
  // answer() sets status and body only, so the content type and headers are changed on the
  // returned value before scripting it.
  FakeResponse unauthorized = answer(401, "Invalid key");
  unauthorized.content_type = "text/plain";
  unauthorized.headers = {{"Retry-After", "7"}, {"X-Request-Id", "abc"}};
  service.script("GET", "/v1/models", unauthorized);

  // The query does not count in the route.
  const auto r = http_request(service.port(), "GET", "/v1/models?limit=1");
  // The route matched even though the target carried ?limit=1, because scripts are keyed on the
  // path without its query.
  EXPECT_EQ(r.status, 401);
  // The reason phrase is not part of FakeResponse; the service derives it from the status code.
  EXPECT_EQ(r.reason, "Unauthorized");
  EXPECT_EQ(r.body, "Invalid key");
  EXPECT_EQ(r.header("content-type"), "text/plain");
  EXPECT_EQ(r.header("retry-after"), "7");
  EXPECT_EQ(r.header("x-request-id"), "abc");

  // Same path, different method: no script and no default route, hence 404.
  EXPECT_EQ(http_request(service.port(), "POST", "/v1/models").status, 404);
  // A script on one route leaves the other defaults untouched.
  EXPECT_EQ(http_request(service.port(), "POST", "/v1/videos", "{}").status, 200);

  // A new script of the route replaces the old one.
  service.script("GET", "/v1/models", answer(500, ""));
  // Re-scripting the same method and path replaces the 401 outright rather than queueing after it.
  EXPECT_EQ(http_request(service.port(), "GET", "/v1/models").status, 500);
}

TEST(FakeTavikServiceTest, ContentTypeAndExtraHeadersShapeTheHead) {
  FakeTavikService service;
  struct Row {
    std::string name;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string expected_content_type;  // empty: no such header
  };
  // The third row shows an extra header named like Content-Type, in any case, overrides
  // content_type instead of adding a second header.
  const std::vector<Row> rows = {
      {"json by default", "application/json", {}, "application/json"},
      {"none when empty", "", {}, ""},
      {"extra header wins",
       "application/json",
       {{"content-type", "text/html; charset=utf-8"}},
       "text/html; charset=utf-8"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeResponse r = answer(200, "x");
    r.content_type = row.content_type;
    r.headers = row.headers;
    // Each row re-scripts /h, replacing the previous row's answer, so one service serves all rows.
    service.script("GET", "/h", r);
    const auto got = http_request(service.port(), "GET", "/h");
    // has_header separates "no Content-Type at all" from "an empty one", which header() alone
    // cannot.
    EXPECT_EQ(got.has_header("content-type"), !row.expected_content_type.empty());
    EXPECT_EQ(got.header("content-type"), row.expected_content_type);
    EXPECT_EQ(got.body, "x");
  }
}

TEST(FakeTavikServiceTest, SequenceAnswersInOrderThenRepeatsTheLast) {
  FakeTavikService service;
  // script_video_task is shorthand for a sequence on GET /v1/videos/<id>; three states answered
  // over five reads show the last one repeating.
  service.script_video_task("task_1", {answer(200, R"({"status":"queued"})"), answer(200, R"({"status":"running"})"),
                                       answer(200, R"({"status":"succeeded"})")});
  std::vector<std::string> statuses;
  for (int i = 0; i < 5; ++i) {
    statuses.push_back(
        parse_json(http_request(service.port(), "GET", "/v1/videos/task_1").body)["status"].get<std::string>());
  }
  // Reads 4 and 5 go past the list's end and get the third state again, not a default.
  EXPECT_EQ(statuses, (std::vector<std::string>{"queued", "running", "succeeded", "succeeded", "succeeded"}));
  // Another task keeps its default.
  EXPECT_EQ(parse_json(http_request(service.port(), "GET", "/v1/videos/task_2").body)["status"], "completed");

  // An empty sequence gives the route back to its default; a new one starts afresh.
  service.script_sequence("GET", "/v1/videos/task_1", {});
  EXPECT_EQ(parse_json(http_request(service.port(), "GET", "/v1/videos/task_1").body)["status"], "completed");
  // Scripting after removal starts from the first answer again: 200, then 503 repeated.
  service.script_video_task("task_1", {answer(200, R"({"status":"queued"})"), answer(503, "")});
  EXPECT_EQ(http_request(service.port(), "GET", "/v1/videos/task_1").status, 200);
  EXPECT_EQ(http_request(service.port(), "GET", "/v1/videos/task_1").status, 503);
  EXPECT_EQ(http_request(service.port(), "GET", "/v1/videos/task_1").status, 503);
}

TEST(FakeTavikServiceTest, ServeFileSendsTheBytesUnchanged) {
  FakeTavikService service;
  // The bytes mix NULs, 0xff and a blank-line CRLF pair, so any text handling or head/body
  // splitting in the file path would corrupt them.
  const std::string bytes("\x00\x01\xff\r\n\r\nrest\x00", 11);
  service.serve_file("/files/a.bin", bytes, "application/octet-stream");
  const auto r = http_request(service.port(), "GET", "/files/a.bin");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/octet-stream");
  EXPECT_EQ(r.body, bytes);
  // serve_file registers GET only; POST to the same path falls through to 404.
  EXPECT_EQ(http_request(service.port(), "POST", "/files/a.bin").status, 404);
}

// ---------------------------------------------------------------------------
// Misbehaviour on purpose

TEST(FakeTavikServiceTest, DelayHoldsTheWholeAnswerBack) {
  FakeTavikService service;
  FakeResponse slow = answer(200, "late");
  slow.delay = 300ms;
  service.script("GET", "/slow", slow);
  const auto start = Clock::now();
  const auto r = http_request(service.port(), "GET", "/slow");
  // At least 300 ms: delay runs before anything is written.
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_EQ(r.body, "late");
  // complete means the client got all the bytes the head announced, so the delay held the answer
  // back but did not cut it.
  EXPECT_TRUE(r.complete);
}

TEST(FakeTavikServiceTest, BodyDelayHoldsTheBodyBack) {
  FakeTavikService service;
  FakeResponse r = answer(200, "the body");
  r.body_delay = 200ms;
  service.script("GET", "/paced", r);

  RawHttpConnection connection(service.port());
  const auto start = Clock::now();
  // The request is sent and the answer read as separate steps so the clock starts before sending.
  connection.send(format_request(service.port(), "GET", "/paced"));
  auto got = connection.read_response();
  ASSERT_TRUE(got);
  // The head arrives first, but the whole answer takes at least the 200 ms body_delay.
  EXPECT_GE(Clock::now() - start, 200ms);
  EXPECT_EQ(got->body, "the body");
  EXPECT_TRUE(got->complete);
}

TEST(FakeTavikServiceTest, StopCutsABodyDelayShort) {
  FakeTavikService service;
  FakeResponse r = answer(200, "never sent");
  // Longer than the test's time limit, so a stop that waited it out fails.
  r.body_delay = 10min;
  service.script("GET", "/stalled", r);

  RawHttpConnection connection(service.port());
  connection.send(format_request(service.port(), "GET", "/stalled"));
  auto head = connection.read_head();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // "never sent" is 10 bytes, so the head announces the full body even though none of it will
  // come.
  EXPECT_EQ(head->header("content-length"), "10");
  // Nothing beyond the head is waiting, which shows the body is held.
  EXPECT_FALSE(connection.bytes_available());
  service.stop();
  // After stop the client sees the close with no body bytes.
  EXPECT_EQ(connection.read_to_end(), "");
}

TEST(FakeTavikServiceTest, CloseWithoutAnswerEndsTheConnectionWithNoBytes) {
  FakeTavikService service;
  FakeResponse r;
  r.close_without_answer = true;
  service.script("POST", "/v1/videos", r);
  RawHttpConnection connection(service.port());
  connection.send(format_request(service.port(), "POST", "/v1/videos", R"({"prompt":"p"})"));
  // No status line at all: read_response gives no value rather than a partial answer.
  EXPECT_FALSE(connection.read_response().has_value());
  // The request was still recorded with its body, since recording happens once it is read whole,
  // before answering.
  const auto log = service.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].body, R"({"prompt":"p"})");
}

TEST(FakeTavikServiceTest, TruncateAfterAnnouncesTheFullLengthThenCloses) {
  FakeTavikService service;
  const std::string body(100, 'b');
  struct Row {
    std::size_t truncate_after;
    std::size_t received;
  };
  // Rows cover cutting inside the body, cutting at 0, one byte short, exactly the length, and a
  // limit past the end. With 500 against a 100-byte body the whole body is sent and the answer is
  // complete.
  for (const Row row : {Row{10, 10}, Row{0, 0}, Row{99, 99}, Row{100, 100}, Row{500, 100}}) {
    SCOPED_TRACE(row.truncate_after);
    FakeResponse r = answer(200, body);
    r.truncate_after = row.truncate_after;
    service.script("GET", "/files/cut.mp4", r);
    RawHttpConnection connection(service.port());
    connection.send(format_request(service.port(), "GET", "/files/cut.mp4"));
    auto got = connection.read_response();
    ASSERT_TRUE(got);
    // Every row announces 100 whatever is sent, which is what makes the shorter ones detectable as
    // truncated.
    EXPECT_EQ(got->header("content-length"), "100");
    EXPECT_EQ(got->body, body.substr(0, row.received));
    // Only the rows whose limit reaches 100 end complete; 10, 0 and 99 leave the client short.
    EXPECT_EQ(got->complete, row.received == body.size());
    // The connection ends either way.
    EXPECT_EQ(connection.read_to_end(), "");
  }
}

TEST(FakeTavikServiceTest, ChunkedAnswersComeInSeveralChunksAndKeepTheConnection) {
  FakeTavikService service;
  // Three bodies cover several chunks, two bytes and empty, each on a fresh connection with the
  // route re-scripted.
  for (const std::string& body :
       {std::string(R"({"status":"running","progress":40})"), std::string("ab"), std::string()}) {
    SCOPED_TRACE(body);
    FakeResponse r = answer(200, body);
    r.chunked = true;
    service.script("GET", "/v1/videos/c", r);
    RawHttpConnection connection(service.port());
    const auto got = connection.request("GET", "/v1/videos/c");
    EXPECT_TRUE(got.chunked);
    // Chunked and Content-Length are mutually exclusive; the service writes only
    // Transfer-Encoding.
    EXPECT_FALSE(got.has_header("content-length"));
    EXPECT_EQ(got.body, body);
    EXPECT_TRUE(got.complete);
    // The body is split into at most three chunks and no empty data chunk is sent. A 34-byte body
    // gives 3, "ab" gives 2 (one byte each), and an empty body gives 0, just the final zero-size
    // chunk.
    EXPECT_EQ(got.chunks, std::min<std::size_t>(body.size(), 3));
    // A second request on the same socket succeeds, so a complete chunked answer does not end the
    // connection.
    EXPECT_EQ(connection.request("GET", "/v1/models").status, 200);
  }
}

TEST(FakeTavikServiceTest, TruncatedChunkedAnswerLacksItsLastChunk) {
  FakeTavikService service;
  FakeResponse r = answer(200, "abcdefghi");
  r.chunked = true;
  r.truncate_after = 8;  // "3\r\nabc\r\n": the first chunk whole, nothing more
  service.script("GET", "/c", r);
  RawHttpConnection connection(service.port());
  connection.send(format_request(service.port(), "GET", "/c"));
  const auto got = connection.read_response();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->chunked);
  // Only the first chunk reached the client before the cut, so the decoded body is "abc".
  EXPECT_EQ(got->body, "abc");
  // Incomplete because the terminating zero-size chunk never arrived.
  EXPECT_FALSE(got->complete);
}

TEST(FakeTavikServiceTest, HangingRequestIsRecordedBlocksNobodyAndEndsWithTheService) {
  FakeTavikService service;
  FakeResponse r;
  r.hang = true;
  service.script("GET", "/v1/videos/stuck", r);

  RawHttpConnection hanging(service.port());
  hanging.send(format_request(service.port(), "GET", "/v1/videos/stuck"));
  // The request is recorded even though it will never be answered, so waiting on the log is the
  // way to know the server has it.
  ASSERT_TRUE(service.wait_for_requests(1, 10s));
  EXPECT_EQ(service.requests()[0].target, "/v1/videos/stuck");

  // Another connection still gets answered while one hangs, so a hang does not block the service
  // thread.
  EXPECT_EQ(http_request(service.port(), "GET", "/v1/models").status, 200);
  // After 100 ms the hanging socket is still open with nothing to read.
  EXPECT_FALSE(hanging.peer_closed(100ms));
  EXPECT_FALSE(hanging.bytes_available());

  service.stop();
  // stop() ends the hanging connection without sending anything.
  EXPECT_TRUE(hanging.closed_without_bytes());
  // Two entries: the hanging request and the models request. stop() does not clear the log.
  EXPECT_EQ(service.requests().size(), 2u);
}

// ---------------------------------------------------------------------------
// The request log

TEST(FakeTavikServiceTest, RequestLogKeepsMethodTargetLowerCasedHeadersAndBody) {
  FakeTavikService service;
  // The prompt holds multi-byte UTF-8, so Content-Length below must count bytes, not characters.
  const std::string body = R"({"model":"tavik-image-2.1-flash","prompt":"一只猫"})";
  RawHttpConnection connection(service.port());
  // Header names come in upper, mixed and lower case, and Accept appears twice, to exercise
  // lower-casing and joining of repeats.
  connection.send(
      "POST /v1/images/generations?trace=1 HTTP/1.1\r\n"
      "HOST: 127.0.0.1\r\n"
      "Authorization: Bearer sk-Test\r\n"
      "X-Mixed-Case: Value Kept\r\n"
      "Accept: application/json\r\n"
      "accept: text/plain\r\n"
      "CONTENT-TYPE: application/json\r\n"
      "CONTENT-LENGTH: " +
      std::to_string(body.size()) + "\r\n\r\n" + body);
  const auto got = connection.read_response();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(connection.request("GET", "/v1/models").status, 200);

  const auto log = service.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/v1/images/generations?trace=1");
  EXPECT_EQ(log[0].body, body);
  const std::map<std::string, std::string> expected_headers = {
      {"accept", "application/json, text/plain"},
      {"authorization", "Bearer sk-Test"},
      {"content-length", std::to_string(body.size())},
      {"content-type", "application/json"},
      {"host", "127.0.0.1"},
      {"x-mixed-case", "Value Kept"},
  };
  EXPECT_EQ(log[0].headers, expected_headers);
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].target, "/v1/models");
  EXPECT_EQ(log[1].body, "");
  // received_at comes from a steady clock, so a later request on the same connection cannot have
  // an earlier time.
  EXPECT_LE(log[0].received_at, log[1].received_at);

  // requests_to matches the path without the query, like scripts, yet the stored target keeps
  // "?trace=1".
  const auto posts = service.requests_to("POST", "/v1/images/generations");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, "/v1/images/generations?trace=1");
  EXPECT_TRUE(service.requests_to("GET", "/v1/images/generations").empty());

  service.clear_requests();
  EXPECT_TRUE(service.requests().empty());
  // With a 0 ms timeout wait_for_requests checks once and reports false on an empty log.
  EXPECT_FALSE(service.wait_for_requests(1, 0ms));
}

TEST(FakeTavikServiceTest, ChunkedRequestBodyIsDecoded) {
  FakeTavikService service;
  RawHttpConnection connection(service.port());
  connection.send(
      "POST /v1/videos HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n"
      "5;ext=1\r\n{\"a\":\r\n"
      "A\r\n\"0123456\"}\r\n"
      "0\r\nX-Trailer: t\r\n\r\n");
  const auto got = connection.read_response();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].body, R"({"a":"0123456"})");
  EXPECT_EQ(connection.request("GET", "/v1/models").status, 200);
}

TEST(FakeTavikServiceTest, ExpectContinueGetsAnInterimAnswerBeforeTheBody) {
  FakeTavikService service;
  RawHttpConnection connection(service.port());
  // The body is held back deliberately: the service must send 100 Continue on seeing the Expect
  // header, before any body bytes exist.
  connection.send("POST /v1/videos HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  // The interim 100 answer is read as an answer of its own, before the final one.
  const auto interim = connection.read_response();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  connection.send("hello");
  const auto final_answer = connection.read_response();
  ASSERT_TRUE(final_answer);
  EXPECT_EQ(final_answer->status, 200);
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].body, "hello");
}

// ---------------------------------------------------------------------------
// Connections

TEST(FakeTavikServiceTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  FakeTavikService service;
  RawHttpConnection connection(service.port());
  const auto first = connection.request("GET", "/v1/models");
  const auto second = connection.request("POST", "/v1/videos", R"({"prompt":"p"})");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(second.status, 200);
  // Keep-alive answers carry no Connection header; only closing answers say "close".
  EXPECT_FALSE(first.has_header("connection"));
  EXPECT_FALSE(second.has_header("connection"));

  // Pipelined: both requests in one write, answers in order.
  connection.send(format_request(service.port(), "GET", "/v1/videos/p1") +
                  format_request(service.port(), "GET", "/v1/videos/p2"));
  const auto third = connection.read_response();
  const auto fourth = connection.read_response();
  ASSERT_TRUE(third && fourth);
  EXPECT_EQ(parse_json(third->body)["id"], "p1");
  EXPECT_EQ(parse_json(fourth->body)["id"], "p2");

  // http_request makes its exchange on a connection other than the test's, giving the log a fifth
  // entry from elsewhere.
  http_request(service.port(), "GET", "/v1/models");
  const auto log = service.requests();
  ASSERT_EQ(log.size(), 5u);
  // Entries 0 to 3 came over the test's single connection and share its connection number.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(log[i].connection, log[0].connection);
  EXPECT_NE(log[4].connection, log[0].connection);
}

TEST(FakeTavikServiceTest, ConnectionHeaderAndVersionDecideWhetherTheConnectionStays) {
  FakeTavikService service;
  struct Row {
    std::string request;
    bool stays_open;
  };
  // Connection tokens are matched case-insensitively inside a comma list ("TE, Close"). HTTP/1.0
  // closes unless it asks for Keep-Alive, and HTTP/1.1 stays open unless it asks to close.
  const std::vector<Row> rows = {
      {"GET /v1/models HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false},
      {"GET /v1/models HTTP/1.1\r\nHost: x\r\nConnection: TE, Close\r\n\r\n", false},
      {"GET /v1/models HTTP/1.0\r\n\r\n", false},
      {"GET /v1/models HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
      {"GET /v1/models HTTP/1.1\r\nHost: x\r\n\r\n", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    RawHttpConnection connection(service.port());
    connection.send(row.request);
    const auto got = connection.read_response();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    // A closing answer announces it with "Connection: close"; one that stays open does not send
    // that value.
    EXPECT_EQ(got->header("connection") == "close", !row.stays_open);
    if (row.stays_open) {
      EXPECT_EQ(connection.request("GET", "/v1/models").status, 200);
    } else {
      EXPECT_EQ(connection.read_to_end(), "");
    }
  }
}

TEST(FakeTavikServiceTest, ServesManyConnectionsAtOnce) {
  FakeTavikService service;
  FakeResponse r = answer(200, "ok");
  r.delay = 50ms;
  service.script("GET", "/v1/videos/slow", r);
  // All 24 requests are sent before any answer is read, each answer delayed 50 ms, so the service
  // must hold many connections open at once.
  constexpr int kConnections = 24;
  std::vector<std::unique_ptr<RawHttpConnection>> connections;
  for (int i = 0; i < kConnections; ++i) {
    connections.push_back(std::make_unique<RawHttpConnection>(service.port()));
    connections.back()->send(format_request(service.port(), "GET", "/v1/videos/slow"));
  }
  for (auto& c : connections) {
    const auto got = c->read_response();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, "ok");
  }
  std::set<std::uint64_t> ids;
  for (const auto& request : service.requests()) ids.insert(request.connection);
  // Each connection gets its own number, so 24 distinct numbers show 24 separate connections were
  // served.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kConnections));
}

TEST(FakeTavikServiceTest, MalformedRequestsAreRefusedAndTheServiceGoesOn) {
  FakeTavikService service;
  struct Row {
    std::string name;
    std::string bytes;
    int status;
  };
  // Status choices: 505 for a well-formed but unsupported version, and 400 for one that is
  // malformed. A length too large to fit in an integer gives 413, as does a readable one beyond
  // the body limit. 501 goes to an unsupported transfer coding, and 431 to a head of about 70 KiB.
  const std::vector<Row> rows = {
      {"no request line parts", "GARBAGE\r\n\r\n", 400},
      {"leading blank", " GET / HTTP/1.1\r\n\r\n", 400},
      {"binary", std::string("\x00\x01\x02\xff \x80 \x7f\r\n\r\n", 12), 400},
      {"header without colon", "GET /v1/models HTTP/1.1\r\nNoColon\r\n\r\n", 400},
      {"blank in header name", "GET /v1/models HTTP/1.1\r\nBad Name: v\r\n\r\n", 400},
      {"folded header", "GET /v1/models HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 400},
      {"bare line feed in value", "GET /v1/models HTTP/1.1\r\nA: b\nc\r\n\r\n", 400},
      {"unknown version", "GET /v1/models HTTP/2.0\r\n\r\n", 505},
      {"bad version", "GET /v1/models HTTQ/1.1\r\n\r\n", 400},
      {"letters in length", "POST /v1/videos HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n", 400},
      {"negative length", "POST /v1/videos HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"lengths disagree", "POST /v1/videos HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"huge length", "POST /v1/videos HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 413},
      {"too large body", "POST /v1/videos HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n", 413},
      {"unknown transfer coding", "POST /v1/videos HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"bad chunk size", "POST /v1/videos HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"chunk without its CRLF", "POST /v1/videos HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nabc", 400},
      {"head too large", "GET /v1/models HTTP/1.1\r\nX: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RawHttpConnection connection(service.port());
    connection.send(row.bytes);
    const auto got = connection.read_response();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, row.status);
    // Every refusal closes the connection, since after a parse error the rest of the stream cannot
    // be trusted to line up with requests.
    EXPECT_EQ(got->header("connection"), "close");
    EXPECT_TRUE(parse_json(got->body).contains("error"));
    EXPECT_EQ(connection.read_to_end(), "");
  }
  // Refused requests never reach the log.
  EXPECT_TRUE(service.requests().empty());
  // After all the refusals the service still answers a normal request.
  EXPECT_EQ(http_request(service.port(), "GET", "/v1/models").status, 200);
}

TEST(FakeTavikServiceTest, ClientLeavingMidRequestIsNotRecorded) {
  FakeTavikService service;
  // The client stops in the request line, after the request line, and three bytes into a ten-byte
  // body.
  for (const std::string& partial : {std::string("GET /v1/mod"), std::string("POST /v1/videos HTTP/1.1\r\n"),
                                     std::string("POST /v1/videos HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc")}) {
    SCOPED_TRACE(partial);
    RawHttpConnection connection(service.port());
    connection.send(partial);
    // Half-closing the write side tells the service no more bytes are coming, so it must give up
    // on the incomplete request.
    connection.shutdown_write();
    // The service closes without sending anything, not even a 400, when the client left
    // mid-request.
    EXPECT_TRUE(connection.closed_without_bytes());
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST(FakeTavikServiceTest, StopClosesIdleConnectionsAndIsIdempotent) {
  // The service is held by pointer so it can be destroyed after two explicit stops, checking that
  // the destructor's stop is harmless too.
  auto service = std::make_unique<FakeTavikService>();
  RawHttpConnection idle(service->port());
  EXPECT_EQ(idle.request("GET", "/v1/models").status, 200);
  service->stop();
  // The idle keep-alive connection is closed by stop and receives no further bytes.
  EXPECT_TRUE(idle.closed_without_bytes());
  // A second stop must do nothing.
  service->stop();
  service.reset();
}

TEST(FakeTavikServiceTest, ResetForgetsScriptsAndRequests) {
  FakeTavikService service;
  service.script("GET", "/v1/models", answer(500, ""));
  EXPECT_EQ(http_request(service.port(), "GET", "/v1/models").status, 500);
  // reset drops both the script and the log, so the 500 request disappears and the default 200
  // returns.
  service.reset();
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(http_request(service.port(), "GET", "/v1/models").status, 200);
}

// ---------------------------------------------------------------------------
// Control endpoints

FakeServiceOptions with_control() {
  FakeServiceOptions options;
  options.control_endpoints = true;
  return options;
}

TEST(FakeTavikControlTest, ScriptRequestsAndResetDriveTheService) {
  FakeTavikService service(with_control());
  // The three responses exercise a JSON object as body, headers given as an object, and headers
  // given as name/value pairs with a null contentType.
  const auto scripted = http_request(service.port(), "POST", "/__control/script", R"({
    "method": "GET", "path": "/v1/videos/t9",
    "responses": [
      {"body": {"id": "t9", "status": "running"}},
      {"status": 500, "body": "oops", "contentType": "text/plain", "headers": {"X-A": "1"}},
      {"status": 429, "body": "", "contentType": null, "headers": [["Retry-After", "3"]]}
    ]})");
  EXPECT_EQ(scripted.status, 200);
  // The control answer allows any origin, so a browser page served elsewhere can drive the
  // service.
  EXPECT_EQ(scripted.header("access-control-allow-origin"), "*");

  const auto first = http_request(service.port(), "GET", "/v1/videos/t9");
  EXPECT_EQ(first.status, 200);
  // A body given as a JSON value is serialised, and with no contentType the JSON default applies.
  EXPECT_EQ(first.header("content-type"), "application/json");
  EXPECT_EQ(parse_json(first.body), parse_json(R"({"id":"t9","status":"running"})"));
  const auto second = http_request(service.port(), "GET", "/v1/videos/t9", "", {{"Authorization", "Bearer k"}});
  EXPECT_EQ(second.status, 500);
  EXPECT_EQ(second.body, "oops");
  EXPECT_EQ(second.header("content-type"), "text/plain");
  EXPECT_EQ(second.header("x-a"), "1");
  const auto third = http_request(service.port(), "GET", "/v1/videos/t9");
  EXPECT_EQ(third.status, 429);
  // A null contentType means no Content-Type header at all, matching an empty content_type in
  // FakeResponse.
  EXPECT_FALSE(third.has_header("content-type"));
  EXPECT_EQ(third.header("retry-after"), "3");

  // The first body is valid UTF-8 with a multi-byte character, and the second has an invalid byte
  // and a NUL. The log must render both.
  http_request(service.port(), "POST", "/v1/videos?x=1", std::string("{\"p\":\"\xe7\x8c\xab\"}"));
  http_request(service.port(), "POST", "/v1/videos", std::string("\xff\x00", 2));

  // The control calls themselves are not in the log.
  auto log = parse_json(http_request(service.port(), "GET", "/__control/requests").body);
  ASSERT_TRUE(log.is_array());
  // Five entries: the three t9 reads and the two posts; the script call and this query are left
  // out.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[1]["method"], "GET");
  EXPECT_EQ(log[1]["target"], "/v1/videos/t9");
  // Entry 1 is the second t9 read, the only one sent with Authorization.
  EXPECT_EQ(log[1]["headers"]["authorization"], "Bearer k");
  EXPECT_EQ(log[3]["target"], "/v1/videos?x=1");
  EXPECT_EQ(log[3]["body"], "{\"p\":\"\xe7\x8c\xab\"}");
  // Valid UTF-8 bodies appear as text only, without bodyBase64.
  EXPECT_FALSE(log[3].contains("bodyBase64"));
  // The text form of the invalid body is not the bytes sent, so bodyBase64 carries the exact bytes
  // alongside it.
  EXPECT_EQ(log[4]["body"], std::string("\xef\xbf\xbd\x00", 4));
  EXPECT_EQ(log[4]["bodyBase64"], "/wA=");
  // Receive times are monotonic milliseconds from the service's start, in
  // the order the requests were read.
  for (std::size_t i = 1; i < log.size(); ++i) {
    ASSERT_TRUE(log[i]["receivedAtMs"].is_number_unsigned());
    EXPECT_GE(log[i]["receivedAtMs"].get<std::uint64_t>(), log[i - 1]["receivedAtMs"].get<std::uint64_t>());
  }

  // The reset call goes over HTTP like a browser test would, and clears both log and script.
  EXPECT_EQ(http_request(service.port(), "POST", "/__control/reset").status, 200);
  EXPECT_EQ(parse_json(http_request(service.port(), "GET", "/__control/requests").body), json::Value::array());
  EXPECT_EQ(parse_json(http_request(service.port(), "GET", "/v1/videos/t9").body)["status"], "completed");
}

TEST(FakeTavikControlTest, ScriptedOptionsReachTheAnswer) {
  FakeTavikService service(with_control());
  struct Row {
    std::string response;
    // Each row gets the connection and the send time, so timing rows can measure from the send.
    std::function<void(RawHttpConnection&, Clock::time_point sent_at)> check;
  };
  // Every row re-scripts POST /v1/videos with one response, replacing the last row's script, and
  // checks what reaches a fresh connection.
  const std::vector<Row> rows = {
      {R"({"closeWithoutAnswer": true})",
       [](RawHttpConnection& c, Clock::time_point) { EXPECT_FALSE(c.read_response().has_value()); }},
      {R"({"body": "0123456789", "truncateAfter": 4})",
       [](RawHttpConnection& c, Clock::time_point) {
         const auto r = c.read_response();
         ASSERT_TRUE(r);
         EXPECT_EQ(r->body, "0123");
         EXPECT_FALSE(r->complete);
       }},
      {R"({"body": "abcdef", "chunked": true, "truncateAfter": null})",
       [](RawHttpConnection& c, Clock::time_point) {
         const auto r = c.read_response();
         ASSERT_TRUE(r);
         EXPECT_TRUE(r->chunked);
         EXPECT_EQ(r->body, "abcdef");
       }},
      {R"({"status": 201, "bodyBase64": "AP8=", "contentType": "image/png"})",
       [](RawHttpConnection& c, Clock::time_point) {
         const auto r = c.read_response();
         ASSERT_TRUE(r);
         EXPECT_EQ(r->status, 201);
         EXPECT_EQ(r->body, std::string("\x00\xff", 2));
         EXPECT_EQ(r->header("content-type"), "image/png");
       }},
      {R"({"delayMs": 200, "bodyDelayMs": 100, "body": "x"})",
       [](RawHttpConnection& c, Clock::time_point sent_at) {
         const auto r = c.read_response();
         ASSERT_TRUE(r);
         EXPECT_EQ(r->body, "x");
         EXPECT_GE(Clock::now() - sent_at, 300ms);
       }},
      {R"({"hang": true})",
       [](RawHttpConnection& c, Clock::time_point) {
         // The hanging connection is left open at the end of the row; the service's destruction
         // closes it.
         EXPECT_FALSE(c.peer_closed(100ms));
         EXPECT_FALSE(c.bytes_available());
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.response);
    const auto scripted = http_request(service.port(), "POST", "/__control/script",
                                       R"({"method":"POST","path":"/v1/videos","responses":[)" + row.response + "]}");
    ASSERT_EQ(scripted.status, 200) << scripted.body;
    RawHttpConnection connection(service.port());
    const auto sent_at = Clock::now();
    connection.send(format_request(service.port(), "POST", "/v1/videos", "{}"));
    row.check(connection, sent_at);
  }
}

TEST(FakeTavikControlTest, InvalidScriptsAreRefusedWithAReason) {
  FakeTavikService service(with_control());
  // Each body breaks one rule: not JSON or not an object, a missing or malformed method or path,
  // or responses not a list. Others carry an unknown or misspelled key, a response not an object,
  // a wrong type or range, bad base64, both body forms, a bad header name or a CRLF in a value, or
  // a negative length.
  const std::vector<std::string> bodies = {
      "",
      "not json",
      "[]",
      R"({"path":"/v1/models","responses":[{}]})",
      R"({"method":"GET","responses":[{}]})",
      R"({"method":"GET","path":"/v1/models"})",
      R"({"method":"GET","path":"v1/models","responses":[{}]})",
      R"({"method":"G ET","path":"/v1/models","responses":[{}]})",
      R"({"method":"GET","path":"/v1/models","responses":{}})",
      R"({"method":"GET","path":"/v1/models","responses":[{}],"extra":1})",
      R"({"method":"GET","path":"/v1/models","responses":[1]})",
      R"({"method":"GET","path":"/v1/models","responses":[{"status":"200"}]})",
      R"({"method":"GET","path":"/v1/models","responses":[{"status":99}]})",
      R"({"method":"GET","path":"/v1/models","responses":[{"delayMs":-1}]})",
      R"({"method":"GET","path":"/v1/models","responses":[{"hang":"yes"}]})",
      R"({"method":"GET","path":"/v1/models","responses":[{"closeWithoutAnwser":true}]})",
      R"({"method":"GET","path":"/v1/models","responses":[{"bodyBase64":"%%%"}]})",
      R"({"method":"GET","path":"/v1/models","responses":[{"body":"a","bodyBase64":"YQ=="}]})",
      R"({"method":"GET","path":"/v1/models","responses":[{"headers":{"Bad Name":"v"}}]})",
      R"({"method":"GET","path":"/v1/models","responses":[{"headers":{"X":"a\r\nb"}}]})",
      R"({"method":"GET","path":"/v1/models","responses":[{"truncateAfter":-3}]})",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    const auto r = http_request(service.port(), "POST", "/__control/script", body);
    EXPECT_EQ(r.status, 400);
    auto error = parse_json(r.body);
    // A refusal always carries a non-empty reason, so the browser side can report why.
    EXPECT_FALSE(error["error"]["message"].get<std::string>().empty());
  }
  // Nothing of the refused scripts took effect.
  EXPECT_EQ(http_request(service.port(), "GET", "/v1/models").status, 200);
}

TEST(FakeTavikControlTest, ControlEndpointsAreOffUnlessAskedFor) {
  // Without control_endpoints, /__control/ paths are ordinary routes: unscripted, so 404.
  FakeTavikService service;
  service.script("POST", "/v1/videos", answer(500, ""));
  EXPECT_EQ(http_request(service.port(), "POST", "/__control/reset").status, 404);
  // The would-be reset did nothing, so the script's 500 is still in force.
  EXPECT_EQ(http_request(service.port(), "POST", "/v1/videos").status, 500);
  // Both requests are logged, the control one included, because the exclusion applies only when
  // the endpoints are on.
  EXPECT_EQ(service.requests().size(), 2u);
}

}  // namespace
}  // namespace tavik::testing
