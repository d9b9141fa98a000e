/*
 * Exercises the fake service's gates, which hold back a whole answer or only its body until a
 * named gate is released. It also checks large bodies that are either generated or read from a
 * file. Scripts and releases go both through the C++ interface and, with control endpoints
 * switched on, through JSON posted to /__control/ paths. A raw connection shows whether any bytes
 * arrived before a release.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/fake_tavik_service.hpp"
#include "support/raw_http_client.hpp"
#include "support/temp_dir.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;

// Without this option, /__control/ paths are answered like any other route.
FakeServiceOptions with_control_endpoints() {
  FakeServiceOptions options;
  options.control_endpoints = true;
  return options;
}

TEST(FakeServiceGates, GatedAnswerWaitsForItsReleaseOverTheControlEndpoints) {
  FakeTavikService service(with_control_endpoints());
  const RawHttpResponse scripted = http_request(
      service.port(), "POST", "/__control/script",
      R"({"method":"GET","path":"/files/held.png","responses":[{"body":"held","contentType":"image/png","gate":"g1"}]})");
  ASSERT_EQ(scripted.status, 200) << scripted.body;

  RawHttpConnection held(service.port());
  held.send(make_request("GET", "/files/held.png", {"Host: x"}));
  ASSERT_TRUE(service.wait_for_requests(1, 10s));
  // No bytes within 50 ms shows that the gate holds back the head as well as the body.
  EXPECT_FALSE(held.bytes_available(50ms));

  const RawHttpResponse released = http_request(service.port(), "POST", "/__control/release", R"({"gate":"g1"})");
  ASSERT_EQ(released.status, 200) << released.body;
  const RawHttpResponse answer = held.read_final_response();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "held");

  // An open gate lets later answers through at once, until a reset.
  EXPECT_EQ(http_request(service.port(), "GET", "/files/held.png").body, "held");
  // A gate name that is not a JSON string is refused with 400.
  EXPECT_EQ(http_request(service.port(), "POST", "/__control/release", R"({"gate":1})").status, 400);
}

// An answer counts as given once written whole: not while its gate holds it.
TEST(FakeServiceGates, AnAnswerIsCountedOnceWrittenWhole) {
  FakeTavikService service;
  FakeResponse response = answer(200, "late");
  response.gate = "g3";
  service.script("GET", "/v1/late", response);
  RawHttpConnection held(service.port());
  held.send(make_request("GET", "/v1/late", {"Host: x"}));
  ASSERT_TRUE(service.wait_for_requests(1, 10s));
  // With a zero timeout, the request is already logged but no answer is counted while the gate
  // holds it.
  EXPECT_FALSE(service.wait_for_answers(1, 0ms));
  service.release_gate("g3");
  EXPECT_TRUE(service.wait_for_answers(1, 10s));
  EXPECT_EQ(held.read_final_response().body, "late");
  // reset clears the answer count along with scripts, the log and open gates.
  service.reset();
  EXPECT_FALSE(service.wait_for_answers(1, 0ms));
}

TEST(FakeServiceGates, BodyGateSendsTheHeadFirst) {
  FakeTavikService service;
  FakeResponse response = answer(200, "body", "image/png");
  response.body_gate = "g2";
  service.script("GET", "/files/slow.png", response);
  RawHttpConnection held(service.port());
  held.send(make_request("GET", "/files/slow.png", {"Host: x"}));
  // With only the body gated, the head, including a Content-Length of 4, arrives before any
  // release.
  auto head = held.read_head();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("content-length"), "4");
  service.release_gate("g2");
  held.read_body(*head);
  EXPECT_EQ(head->body, "body");
}

TEST(FakeServiceGates, GeneratedBodyIsServedInPieces) {
  FakeTavikService service(with_control_endpoints());
  const RawHttpResponse scripted = http_request(
      service.port(), "POST", "/__control/script",
      R"({"method":"GET","path":"/files/big.bin","responses":[{"generatedBytes":1000003,"contentType":null}]})");
  ASSERT_EQ(scripted.status, 200) << scripted.body;
  const RawHttpResponse r = http_request(service.port(), "GET", "/files/big.bin");
  EXPECT_EQ(r.header("content-length"), "1000003");
  EXPECT_TRUE(r.complete);
  EXPECT_TRUE(r.body == fake_generated_bytes(0, 1000003));
  // Each byte depends only on its absolute offset, so a slice from the middle matches a fresh
  // generation started at that offset.
  EXPECT_EQ(fake_generated_bytes(500000, 3), r.body.substr(500000, 3));
}

// The body is the file's as it is when the answer goes out, over more than
// one piece; a file that is not there closes the connection unanswered.
TEST(FakeServiceGates, BodyFileIsReadWhenTheAnswerIsSent) {
  TempDir temp;
  const auto path = temp.path() / "body.bin";
  FakeTavikService service(with_control_endpoints());
  const std::string script = R"({"method":"GET","path":"/files/file.bin","responses":[{"bodyFile":")" + path.string() +
                             R"(","contentType":null}]})";
  ASSERT_EQ(http_request(service.port(), "POST", "/__control/script", script).status, 200);
  // An empty bodyFile is refused when the script is posted, not later when the route is served.
  EXPECT_EQ(http_request(service.port(), "POST", "/__control/script",
                         R"({"method":"GET","path":"/x","responses":[{"bodyFile":""}]})")
                .status,
            400);

  RawHttpConnection missing(service.port());
  missing.send(make_request("GET", "/files/file.bin", {"Host: x"}));
  // The file does not exist yet, so the service closes the connection without a byte and counts no
  // answer.
  EXPECT_TRUE(missing.closed_without_bytes());
  EXPECT_FALSE(service.wait_for_answers(1, 0ms));

  // 2 MiB plus 3 bytes spans three reads of at most 1 MiB each; the last read is 3 bytes.
  const std::string content = fake_generated_bytes(0, (2u << 20) + 3);
  write_file(path, content);
  const RawHttpResponse r = http_request(service.port(), "GET", "/files/file.bin");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-length"), std::to_string(content.size()));
  EXPECT_TRUE(r.complete);
  EXPECT_TRUE(r.body == content);
}

}  // namespace
}  // namespace tavik::testing
