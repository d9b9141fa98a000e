#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/result.hpp"

namespace tavik::platform {

struct HttpHeader {
  std::string name;
  std::string value;

  bool operator==(const HttpHeader&) const = default;
};

// Which step of a request failed. Each kind has its own one-line text, so
// that callers (and users reading a message) can tell where it went wrong.
enum class HttpFailureKind {
  Builder,   // "builder error": the client or the request could not be built
  Request,   // "error sending request": no answer head arrived
  Body,      // "request or response body error"
  Decode,    // "error decoding response body": the answer's body broke off
  Redirect,  // "error following redirect"
  Upgrade,   // "error upgrading connection"
};

std::string_view http_failure_kind_text(HttpFailureKind kind);

// A failed request as this client reports it: its own one-line text (the
// kind's text, plus " for url (<address>)" when an address is known), the
// texts of the lower-level causes from the outermost to the innermost, and
// what those causes were.
struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::Request;
  std::string text;
  std::vector<std::string> causes;
  bool is_timeout = false;  // the time limit ran out
  bool is_connect = false;  // the connection (name lookup, TCP, TLS) could not be established
  bool head_received = false;
  // Set when an answer's body would have passed this many bytes: the peer
  // did answer and only the size was refused, which a caller reports apart
  // from a connection that failed.
  std::optional<std::size_t> body_limit;

  // A failure of `kind` with its text built from the kind and the address.
  static HttpFailure make(HttpFailureKind kind, std::optional<std::string_view> url,
                          std::vector<std::string> causes = {});
  // An answer's body that would pass `max_bytes`, as reading it reports.
  static HttpFailure body_too_large(std::size_t max_bytes);
};

// A header value that may be sent: no control character other than the
// horizontal tab (so no line break can start another header) and no DEL.
// Bytes of 0x80 and above pass, as HTTP allows them.
bool is_valid_header_value(std::string_view value);
// A header or method name: one or more token characters of HTTP.
bool is_valid_header_name(std::string_view name);

// The standard reason phrase of a status code, or none for a code without one.
std::optional<std::string_view> http_reason_phrase(std::uint16_t status);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  // Sent as is; a POST without a body sends an empty one.
  std::optional<std::string> body;
  // Replaces the client's total time limit for this request.
  std::optional<std::chrono::milliseconds> timeout;
};

struct HttpClientOptions {
  // From the start of connecting until the last byte of the body; none means
  // no limit. It keeps running while the body waits to be read.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> connect_timeout;
  // 0 answers redirects as they come; otherwise up to this many are followed
  // (only to HTTP and HTTPS addresses, and the Authorization header is not
  // carried to another host).
  unsigned max_redirects = 0;
  // Refuses plain HTTP, for the address and for every redirect.
  bool https_only = false;
  // A PEM file of the certificate authorities to trust in place of the
  // system's; certificate and host-name checks stay on either way.
  std::optional<std::filesystem::path> ca_file;
  // How much the transfer receives at a time (libcurl's default when none):
  // larger pieces mean fewer hand-overs to the reader of a large body.
  std::optional<std::size_t> receive_buffer_bytes;
  // Called on the transfer thread (see HttpClient) each time a transfer
  // holds its body back because the reader has fallen behind; lets a test
  // wait for that moment. Must return at once.
  std::function<void()> on_body_held;
};

namespace detail {
class BodyStream;
}  // namespace detail

// How much of an answer text() reads by default: 256 MiB.
inline constexpr std::size_t kMaxTextBodyBytes = 256u * 1024u * 1024u;

class HttpResponse;
using HttpSendResult = Result<HttpResponse, HttpFailure>;
using HttpChunkResult = Result<std::optional<std::string>, HttpFailure>;
using HttpBodyResult = Result<std::string, HttpFailure>;

// Why a body could not be written to a file: the transfer broke off (its
// failure, of kind Decode), or a write failed (the system's error number; 0
// for a write that accepted no bytes).
struct HttpBodyFileError {
  std::optional<HttpFailure> transfer;
  int write_error = 0;
};
using HttpBodyFileResult = Result<std::uint64_t, HttpBodyFileError>;

// An answer whose head has arrived. Its body keeps arriving in the background
// (held back once a buffer fills up) and is read with chunk(), bytes() or
// text(). Dropping the answer ends its transfer. Only one read may be under
// way at a time, and reads run on the event loop (io_context) that sent the
// request.
class HttpResponse {
 public:
  std::uint16_t status() const { return status_; }
  // The final address, after any redirects.
  const std::string& url() const { return url_; }
  // The headers of the final answer, in the order received.
  const std::vector<HttpHeader>& headers() const { return headers_; }
  // The first header of that name (compared ignoring ASCII case).
  std::optional<std::string> header(std::string_view name) const;

  // The next piece of the body; none at its end. A transfer that breaks off
  // gives its failure (of kind Decode) once the bytes before it were read.
  asio::awaitable<HttpChunkResult> chunk();
  // The rest of the body. With a limit, a body that grows beyond it ends the
  // transfer and fails (kind Body) instead of being held in memory whole.
  asio::awaitable<Result<std::string, HttpFailure>> bytes(std::optional<std::size_t> max_bytes = std::nullopt);
  // The rest of the body as text (decode_utf8_lossy of platform/utf8.hpp),
  // at most max_bytes of it: text is what answers to be parsed are read as,
  // and a few hundred MiB is far beyond any such answer.
  asio::awaitable<Result<std::string, HttpFailure>> text(std::size_t max_bytes = kMaxTextBodyBytes);
  // Writes the rest of the body to the open file and returns how many bytes
  // it wrote. Each piece is written from curl's write callback the moment it
  // arrives, straight from the receive buffer: nothing is copied or handed
  // between threads, and nothing is held back in memory. The transfer keeps
  // its own descriptor of the file until it ends, so the caller's may be
  // closed at any time without another file receiving the bytes. A failed
  // write ends the transfer.
  asio::awaitable<HttpBodyFileResult> write_body_to(int fd);

  // Made by HttpClient::send when the head has arrived.
  HttpResponse(std::uint16_t status, std::string url, std::vector<HttpHeader> headers,
               std::shared_ptr<detail::BodyStream> body);

 private:
  std::uint16_t status_ = 0;
  std::string url_;
  std::vector<HttpHeader> headers_;
  std::shared_ptr<detail::BodyStream> body_;
};

// An asynchronous HTTP/HTTPS client. The requests sent from one event loop
// (io_context) are driven together by one transfer thread of that loop's
// own, started with its first request and ended with the loop: a socket's
// readiness, curl's work on it and the writing of a body to its file happen
// there one after another, without a hand-over between threads, and the
// sending coroutine resumes on its own executor only when what it waits for
// is there. A request occupies no thread of its own while it waits. A client
// is cheap to copy.
class HttpClient {
 public:
  // Fails (kind Builder) only when libcurl cannot be started.
  static Result<HttpClient, HttpFailure> build(HttpClientOptions options = {});

  const HttpClientOptions& options() const { return options_; }

  // Sends the request and resumes the calling coroutine, on its own
  // executor, when the answer's head has arrived (whatever its status) or the
  // request has failed. A request that cannot be built (an address that does
  // not parse, a scheme other than http or https, an unusable header) fails
  // with kind Builder before anything is sent; one without an answer fails
  // with kind Request.
  asio::awaitable<HttpSendResult> send(HttpRequest request) const;

 private:
  explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

  HttpClientOptions options_;
};

}  // namespace tavik::platform
