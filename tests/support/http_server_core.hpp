#pragma once

// The HTTP/1.1 server side that the test servers share: reading requests
// within limits, the text of response heads and chunks, and the end of a
// connection. What a server answers, and every fault it injects, stays with
// the server: it writes whatever bytes it likes with write_all.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

namespace tavik::testing::http_server {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Whether the text is an HTTP token, as a method or a field name must be.
bool is_token(std::string_view text);

// How much of what clients at large send a server takes.
enum class Leniency {
  // Only what a browser sends: a path of visible ASCII as the target, field
  // values without control characters (tabs aside), and bodies framed by
  // Content-Length alone, one number per field.
  Strict,
  // Also absolute-form targets and bytes beyond ASCII in them, control
  // characters other than line breaks and NUL in values, chunked bodies and
  // lists of equal lengths in one Content-Length field.
  Tolerant,
};

struct RequestRules {
  Leniency leniency = Leniency::Tolerant;
  std::size_t max_head_bytes = 64u * 1024u;
  std::size_t max_body_bytes = 64u * 1024u * 1024u;
  std::size_t max_header_fields = std::numeric_limits<std::size_t>::max();
};

// Why a request is answered with an error, after which the connection ends.
struct Refusal {
  int status = 400;
  std::string message;
  Fields headers = {};
};

struct RequestHead {
  std::string method;
  std::string target;  // as sent
  int minor_version = 1;
  Fields fields;  // names in lower case, in the order sent

  // The first field of that name; null when there is none.
  const std::string* field(std::string_view lower_name) const;
  std::size_t count(std::string_view lower_name) const;
  // Every field of that name, joined with ", "; empty when there is none.
  std::string joined(std::string_view lower_name) const;
  // Whether a comma-separated field (Connection, Expect) lists `token`.
  bool lists(std::string_view lower_name, std::string_view token) const;
  // HTTP/1.0 keeps the connection only when asked to, HTTP/1.1 unless asked not to.
  bool keep_alive() const;
};

struct BodyFraming {
  bool chunked = false;
  std::size_t length = 0;  // of a body that is not chunked
};

// The request line and header fields, without the blank line that ends them.
std::variant<RequestHead, Refusal> parse_request_head(std::string_view head, const RequestRules& rules);

// How the body of the request is framed, within the rules' limits.
std::variant<BodyFraming, Refusal> body_framing(const RequestHead& head, const RequestRules& rules);

std::string_view reason_phrase(int status);
// "HTTP/1.1 <status> <reason>\r\n"
std::string status_line(int status);
// The head of an answer: the status line, the fields as given, the blank line.
std::string response_head(int status, const Fields& fields);
// One chunk of a chunked body; the body ends with kLastChunk.
std::string encode_chunk(std::string_view data);
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

// The peer left (or the connection broke) before a request was read whole.
struct Closed {};

// The reading side of one connection: the bytes received and not yet used.
// Every operation runs on the socket's executor.
class RequestReader {
 public:
  RequestReader(asio::ip::tcp::socket& socket, RequestRules rules);

  // The head of the next request. Blank lines before it are skipped.
  asio::awaitable<std::variant<RequestHead, Refusal, Closed>> read_head();
  // The body as the framing says, a chunked one decoded (its trailer fields
  // dropped). A client that waits for "100 Continue" before it sends the
  // body gets it first.
  asio::awaitable<std::variant<std::string, Refusal, Closed>> read_body(const RequestHead& head,
                                                                        const BodyFraming& framing);
  // Reads and drops input until the peer leaves or the socket is closed.
  asio::awaitable<void> drain();

 private:
  asio::awaitable<bool> read_more();
  asio::awaitable<std::variant<std::size_t, Refusal, Closed>> await_line(std::size_t max_bytes);
  asio::awaitable<std::variant<std::string, Refusal, Closed>> read_chunked();

  asio::ip::tcp::socket& socket_;
  const RequestRules rules_;
  std::string buffer_;
};

// False when the connection broke first.
asio::awaitable<bool> write_all(asio::ip::tcp::socket& socket, std::string_view bytes);
// The head and then the body, gathered from where they are: a large body is
// never copied behind its head.
asio::awaitable<bool> write_all(asio::ip::tcp::socket& socket, std::string_view head, std::string_view body);

// Closing a socket with unread input makes the kernel send a reset, which
// can destroy an answer the client has not read yet. So this sends the end
// of the stream first and reads away what still arrives, up to `max_drained`
// bytes and for at most `linger`, before it closes the socket.
asio::awaitable<void> close_gracefully(asio::ip::tcp::socket& socket, std::chrono::milliseconds linger,
                                       std::size_t max_drained);

}  // namespace tavik::testing::http_server
