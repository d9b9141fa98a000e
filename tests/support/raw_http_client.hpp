#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::testing {

// A blocking HTTP/1.1 client over a plain socket to 127.0.0.1, for tests that
// need to see exactly what a server sends: the bytes of the head, where the
// body stops, whether the connection was closed. It does no redirects, no
// retries and no pooling.

// Thrown when nothing arrives within the connection's time limit, so that a
// server that hangs fails the test instead of blocking it.
struct RawHttpTimeout : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using RawHeaders = std::vector<std::pair<std::string, std::string>>;

struct RawHttpResponse {
  std::string version;  // "HTTP/1.1"
  int status = 0;
  std::string reason;
  std::map<std::string, std::string> headers;  // names lower-cased; repeats joined with ", "
  std::string head;                            // the head as received, with its empty last line
  std::string body;                            // a chunked body decoded
  bool chunked = false;
  std::size_t chunks = 0;  // chunks with data
  // The body ended where its framing said: the announced length, the last
  // chunk, or the end of the stream for a body without framing.
  bool complete = false;

  // By name, compared without regard to case; "" when there is none.
  bool has_header(std::string_view name) const;
  std::string header(std::string_view name) const;
};

class RawHttpConnection {
 public:
  // Connects to 127.0.0.1:port; throws std::system_error when that fails.
  // The default time limit is long enough for a sanitizer build on a loaded
  // machine.
  explicit RawHttpConnection(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  ~RawHttpConnection();
  RawHttpConnection(const RawHttpConnection&) = delete;
  RawHttpConnection& operator=(const RawHttpConnection&) = delete;

  std::uint16_t port() const { return port_; }

  // Sends the bytes as they are; throws std::system_error when the peer is gone.
  void send(std::string_view bytes);
  // Sends a request made by format_request() and reads its answer (see
  // read_final_response).
  RawHttpResponse request(std::string_view method, std::string_view target, std::string_view body = {},
                          const RawHeaders& headers = {});

  // The next answer that is not an interim (1xx) one. Throws
  // std::runtime_error when the connection ends before an answer starts.
  RawHttpResponse read_final_response(bool head_request = false);

  // The next answer (an interim 1xx one included); nothing when the peer
  // closed the connection before sending a single byte. A HEAD answer has no
  // body whatever its headers say. Throws std::runtime_error when the head is
  // cut off or malformed.
  std::optional<RawHttpResponse> read_response(bool head_request = false);
  // Only the head; then read_body() for the rest.
  std::optional<RawHttpResponse> read_head();
  void read_body(RawHttpResponse& response, bool head_request = false);

  // Whether bytes are waiting, after waiting at most `wait` for them.
  bool bytes_available(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // Whether the peer has closed its side, with nothing left to read before
  // the end, after waiting at most `wait` for that.
  bool peer_closed(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // Reads until `marker` has arrived and returns everything up to and
  // including it; what follows stays for the next read. Throws
  // std::runtime_error when the stream ends first.
  std::string read_until(std::string_view marker);
  // Reads everything up to the end of the stream.
  std::string read_to_end();
  // Reads until the end of the stream and tells whether nothing but the end
  // came.
  bool closed_without_bytes();
  // Reads away whatever still comes and tells whether the peer closed the
  // connection within the time limit.
  bool wait_for_close();
  void shutdown_write();

 private:
  enum class Readable { NotYet, Bytes, Closed, Failed };
  // What the socket holds after waiting at most `wait` for it to become
  // readable, without taking anything from it.
  Readable peek(std::chrono::milliseconds wait);
  // Appends at least one byte to `pending_`; false at the end of the stream.
  bool fill();
  std::optional<std::string> read_line();  // without its CRLF; nothing at the end of the stream

  int fd_ = -1;
  std::uint16_t port_;
  std::chrono::milliseconds timeout_;
  std::string pending_;  // received and not yet consumed
};

// The bytes of a request: request line, "Host: 127.0.0.1:<port>" unless the
// headers name a Host, the headers, "Content-Length" when there is a body
// (or the method is POST, PUT or PATCH) and the headers give none, and the body.
std::string format_request(std::uint16_t port, std::string_view method, std::string_view target,
                           std::string_view body = {}, const RawHeaders& headers = {});

// The bytes of a request with exactly the given header lines ("Name: value")
// and, when the body is not empty, a Content-Length for it; nothing else is
// added, so a test can send a head that lacks or repeats any field.
std::string make_request(std::string_view method, std::string_view target, const std::vector<std::string>& header_lines,
                         std::string_view body = {});

// One request on a connection of its own, which is closed afterwards.
RawHttpResponse http_request(std::uint16_t port, std::string_view method, std::string_view target,
                             std::string_view body = {}, const RawHeaders& headers = {});

// Sends the bytes of one request on a connection of its own and reads the
// answer (a request starting with "HEAD " is read as one).
RawHttpResponse exchange(std::uint16_t port, std::string_view request);

}  // namespace tavik::testing
