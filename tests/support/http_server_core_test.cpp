/*
 * Tests the shared HTTP server core on plain strings, with no socket: heads and body framings go
 * through parse_request_head and body_framing under Strict and Tolerant rules, and each outcome is
 * cut down to one comparable value. The two helpers do that cutting, so a table of cases can list
 * the expected result for both leniencies side by side. The heads carry no trailing blank line,
 * since the parser takes the head without it. The last test checks the exact text of response
 * heads, status lines and chunks.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/http_server_core.hpp"

namespace tavik::testing::http_server {
namespace {

// The status a head is refused with, or nothing when it is taken.
std::optional<int> head_refusal(const std::string& head, const RequestRules& rules) {
  const auto parsed = parse_request_head(head, rules);
  if (const auto* refusal = std::get_if<Refusal>(&parsed)) return refusal->status;
  return std::nullopt;
}

// The status the body framing is refused with, -1 for a chunked body, or
// the length.
long long framing_of(const std::string& head, const RequestRules& rules) {
  const auto parsed = parse_request_head(head, rules);
  // A refused head gives -2, which matches no status, no length and not the -1 of a chunked body,
  // so such a case fails visibly instead of passing by accident.
  if (!std::holds_alternative<RequestHead>(parsed)) return -2;
  const auto framing = body_framing(std::get<RequestHead>(parsed), rules);
  if (const auto* refusal = std::get_if<Refusal>(&framing)) return refusal->status;
  const auto& taken = std::get<BodyFraming>(framing);
  return taken.chunked ? -1 : static_cast<long long>(taken.length);
}

TEST(HttpServerCore, HeadsTakenByLeniency) {
  const RequestRules strict{Leniency::Strict};
  const RequestRules tolerant{Leniency::Tolerant};
  struct Case {
    const char* name;
    std::string head;
    std::optional<int> strict;
    std::optional<int> tolerant;
  };
  // Each row gives the refusal status under Strict and then under Tolerant; nullopt means the head
  // is taken.
  const std::vector<Case> cases = {
      {"plain", "GET /a?b HTTP/1.1\r\nHost: x", std::nullopt, std::nullopt},
      {"absolute target", "GET http://x/a HTTP/1.1", 400, std::nullopt},
      {"target beyond ASCII", "GET /\xC3\xA9 HTTP/1.1", 400, std::nullopt},
      {"delete in target", "GET /\x7F HTTP/1.1", 400, 400},
      {"control character in a value", "GET / HTTP/1.1\r\nA: x\x01y", 400, std::nullopt},
      {"line feed in a value", "GET / HTTP/1.1\r\nA: x\ny", 400, 400},
      {"folded field", "GET / HTTP/1.1\r\nA: x\r\n y", 400, 400},
      {"blank in a name", "GET / HTTP/1.1\r\nA B: x", 400, 400},
      {"three parts and more", "GET / HTTP/1.1 x", 400, 400},
      {"unserved version", "GET / HTTP/2.0", 505, 505},
      {"malformed version", "GET / HTTP/1.x", 400, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both leniencies run on every case, so a row also shows where the two differ, such as the
    // absolute-form target taken only by Tolerant.
    EXPECT_EQ(head_refusal(c.head, strict), c.strict);
    EXPECT_EQ(head_refusal(c.head, tolerant), c.tolerant);
  }
}

TEST(HttpServerCore, FieldsKeepTheirOrderAndCountAgainstTheLimit) {
  RequestRules rules;
  rules.max_header_fields = 2;
  // Three fields against a limit of two are refused with 431, while exactly two fields on the next
  // line are still taken, so the limit counts fields and is inclusive.
  EXPECT_EQ(head_refusal("GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3", rules), 431);

  EXPECT_EQ(head_refusal("GET / HTTP/1.1\r\nA: 1\r\nB: 2", rules), std::nullopt);

  rules.max_header_fields = 3;
  // "X-A" and "x-a" count as one name because names are stored in lower case, and the value "  2 "
  // comes back as "2", so blanks around a value are trimmed; the HTTP/1.0 request still keeps the
  // connection because it sends Connection: Keep-Alive.
  const auto parsed = parse_request_head("GET / HTTP/1.0\r\nX-A: 1\r\nConnection: Keep-Alive\r\nx-a:  2 ", rules);
  ASSERT_TRUE(std::holds_alternative<RequestHead>(parsed));
  const auto& head = std::get<RequestHead>(parsed);
  EXPECT_EQ(head.minor_version, 0);
  EXPECT_EQ(head.count("x-a"), 2u);
  EXPECT_EQ(*head.field("x-a"), "1");
  EXPECT_EQ(head.joined("x-a"), "1, 2");
  EXPECT_TRUE(head.keep_alive());
}

TEST(HttpServerCore, BodiesFramedByLeniencyAndLimit) {
  RequestRules strict{Leniency::Strict};
  RequestRules tolerant{Leniency::Tolerant};
  // A limit of 100 lets "101" show the 413 boundary and makes the 23-digit length, which does not
  // fit in 64 bits, a 413 rather than a 400.
  strict.max_body_bytes = tolerant.max_body_bytes = 100;
  struct Case {
    const char* name;
    std::string fields;
    long long strict;
    long long tolerant;
  };
  // Positive numbers are lengths, -1 a chunked body and values of 400 and above refusal statuses;
  // "chunked after a length" shows that Tolerant takes Transfer-Encoding over Content-Length and
  // matches "Chunked" without regard to case.
  const std::vector<Case> cases = {
      {"no body", "", 0, 0},
      {"a length", "Content-Length: 12", 12, 12},
      {"chunked", "Transfer-Encoding: chunked", 501, -1},
      {"chunked after a length", "Content-Length: 3\r\nTransfer-Encoding: Chunked", 501, -1},
      {"another coding", "Transfer-Encoding: gzip", 501, 501},
      {"codings stacked", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked", 501, 501},
      {"a list of equal lengths", "Content-Length: 5, 5", 400, 5},
      {"a list of lengths that differ", "Content-Length: 5, 6", 400, 400},
      {"fields that differ", "Content-Length: 5\r\nContent-Length: 6", 400, 400},
      {"a sign", "Content-Length: +5", 400, 400},
      {"over the limit", "Content-Length: 101", 413, 413},
      {"beyond 64 bits", "Content-Length: 99999999999999999999999", 413, 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With no fields the head is the bare request line, since a trailing "\r\n" would add an empty
    // field line.
    const std::string head = "POST / HTTP/1.1" + (c.fields.empty() ? std::string() : "\r\n" + c.fields);
    EXPECT_EQ(framing_of(head, strict), c.strict);
    EXPECT_EQ(framing_of(head, tolerant), c.tolerant);
  }
}

TEST(HttpServerCore, ResponseTextAndChunks) {
  EXPECT_EQ(response_head(404, {{"Content-Length", "0"}}), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  // 799 has no known reason phrase, so the generic "Status" is used.
  EXPECT_EQ(status_line(799), "HTTP/1.1 799 Status\r\n");
  // 26 bytes give the size line "1a", so chunk sizes are written in lower-case hexadecimal.
  EXPECT_EQ(encode_chunk(std::string(26, 'x')), "1a\r\n" + std::string(26, 'x') + "\r\n");
}

}  // namespace
}  // namespace tavik::testing::http_server
