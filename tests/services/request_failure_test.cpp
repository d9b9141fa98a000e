/*
 * Checks how request_error_category and classify_request_error turn an HttpFailure into an error
 * code, a display text, a message and a JSON detail. The failure helper builds a request failure
 * with chosen text, causes, and time-out and connect flags. The too_large helper builds a
 * body-too-large failure with an address appended to its text. The first test runs a table through
 * request_error_category; the second passes a stage, an address and an optional time-out to
 * classify_request_error, then compares the RequestFailed message, the compact JSON detail and
 * to_string.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/http_client.hpp"
#include "platform/json/json_record.hpp"
#include "services/request_failure.hpp"
#include "services/tavik_api_client.hpp"

namespace tavik::services {
namespace {

using platform::HttpFailure;
using platform::HttpFailureKind;

// Causes default to one entry, so each row's chain goes beyond the text unless the row passes an
// empty list.
HttpFailure failure(std::string text, bool timeout, bool connect, std::vector<std::string> causes = {"cause"}) {
  HttpFailure f;
  f.kind = HttpFailureKind::Request;
  f.text = std::move(text);
  f.causes = std::move(causes);
  f.is_timeout = timeout;
  f.is_connect = connect;
  return f;
}

HttpFailure too_large(std::string address, std::size_t limit) {
  HttpFailure f = HttpFailure::body_too_large(limit);
  // The address is appended so the text can hold words such as dns or ssl, showing that the size
  // rule is chosen before any text search.
  f.text += " for url (" + address + ")";
  return f;
}

// The order of the tests matters as much as the tests: an answer refused for
// its size wins over everything, a time-out over the words, the words over a
// failed connection, and only the failure's own text is searched.
TEST(RequestFailureTest, CategoryFollowsTheTestsInOrder) {
  struct Row {
    std::string label;
    HttpFailure failure;
    std::string code;
    std::string text;
  };
  // An address with none of the searched words, for rows that must fall through to the flags or
  // the fallback.
  const std::string plain = "error sending request for url (https://api.example/v1/models)";
  // The rules apply in order: the time-out flag first; then dns, failed to resolve or name not in
  // any letter case; then tls, ssl or certificate; then the connect flag; otherwise network_error.
  // For example, ssl-dns.example holds both words and gives dns_error. The size text names MiB
  // only for a whole number of MiB, so 3 << 20 shows 3 MiB and 1000 shows bytes.
  const std::vector<Row> rows = {
      {"time-out beats a dns address", failure("error sending request for url (https://dns.example/v1)", true, true),
       "timeout", "请求超时"},
      {"dns in the address", failure("error sending request for url (https://dns.example/v1)", false, true),
       "dns_error", "DNS 解析失败"},
      {"words in capitals", failure("error sending request for url (https://DNS.example/v1)", false, false),
       "dns_error", "DNS 解析失败"},
      {"failed to resolve", failure("Failed To Resolve host", false, false), "dns_error", "DNS 解析失败"},
      {"name not", failure("name not known", false, false), "dns_error", "DNS 解析失败"},
      {"dns beats tls", failure("error sending request for url (https://ssl-dns.example)", false, false), "dns_error",
       "DNS 解析失败"},
      {"ssl in the path beats a refused connection",
       failure("error sending request for url (http://127.0.0.1:9/ssl/v1)", false, true), "tls_error",
       "TLS/证书握手失败"},
      {"tls", failure("TLS handshake", false, false), "tls_error", "TLS/证书握手失败"},
      {"certificate", failure("bad Certificate", false, false), "tls_error", "TLS/证书握手失败"},
      {"failed connection", failure(plain, false, true), "connect_error", "连接失败"},
      {"causes are not searched",
       failure(plain, false, true, {"Could not resolve host: dns.example", "SSL certificate problem"}), "connect_error",
       "连接失败"},
      {"anything else", failure(plain, false, false, {"Empty reply from server"}), "network_error", "请求发送失败"},
      {"an answer beyond its bound", too_large("https://api.example/v1/videos", 16u * 1024u * 1024u), "network_error",
       "服务响应过大（超过 16 MiB）"},
      {"an answer too large from an address with the words", too_large("https://dns-ssl.example/v1", 3u << 20),
       "network_error", "服务响应过大（超过 3 MiB）"},
      {"a bound that is no whole MiB", too_large(plain, 1000), "network_error", "服务响应过大（超过 1000 字节）"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const RequestErrorCategory category = request_error_category(row.failure);
    EXPECT_EQ(category.code, row.code);
    EXPECT_EQ(category.text, row.text);
  }
}

TEST(RequestFailureTest, MessageAndDetailNameStageAddressAndChain) {
  struct Row {
    std::string stage;
    std::string url;
    std::optional<std::uint64_t> timeout;
    HttpFailure failure;
    std::string message;
    std::string detail;
  };
  // The chain is the failure's text followed by its causes in order, source repeats the text, and
  // a missing time-out becomes JSON null.
  const std::vector<Row> rows = {
      {"POST", "https://api.example/v1/videos", 600,
       failure("error sending request for url (https://api.example/v1/videos)", true, false,
               {"Operation timed out", "inner"}),
       "POST https://api.example/v1/videos 请求超时",
       R"j({"category":"timeout","chain":["error sending request for url (https://api.example/v1/videos)","Operation timed out","inner"],"method":"POST","source":"error sending request for url (https://api.example/v1/videos)","timeoutSeconds":600,"url":"https://api.example/v1/videos"})j"},
      // No causes: the chain is the failure alone. No limit: null.
      {"READ", "https://api.example/v1/models", std::nullopt, failure("error decoding response body", false, false, {}),
       "READ https://api.example/v1/models 请求发送失败",
       R"({"category":"network_error","chain":["error decoding response body"],"method":"READ","source":"error decoding response body","timeoutSeconds":null,"url":"https://api.example/v1/models"})"},
      {"BUILD", std::string(kHttpClientLabel), 60, failure("builder error", false, false, {"no transfer pool"}),
       "BUILD " + std::string(kHttpClientLabel) + " 请求发送失败",
       R"({"category":"network_error","chain":["builder error","no transfer pool"],"method":"BUILD","source":"builder error","timeoutSeconds":60,"url":")" +
           std::string(kHttpClientLabel) + R"("})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    // get_if gives null for any alternative other than RequestFailed, and the ASSERT stops the row
    // there.
    const TavikClientError error = classify_request_error(row.stage, row.url, row.timeout, row.failure);
    const auto* failed = error.get_if<TavikClientError::RequestFailed>();
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->message, row.message);
    EXPECT_EQ(json::to_compact_text(failed->detail), row.detail);
    // to_string puts a fixed prefix before the same message.
    EXPECT_EQ(error.to_string(), "Tavik API 请求失败: " + row.message);
  }
}

}  // namespace
}  // namespace tavik::services
