/*
 * Parses and frames HTTP/1.x requests for the test servers and writes their answers.
 * parse_request_head splits a head into its request line and lower-cased fields, with Leniency
 * choosing strict or lax rules for characters and lengths; body_framing then picks chunked or
 * Content-Length framing. RequestReader keeps a byte buffer fed from one socket: read_head and
 * read_body take bytes off its front, so bytes of a pipelined next request stay buffered for the
 * next read_head. Refusal carries a status and a reason to answer with, and Closed means the peer
 * went away. write_all and close_gracefully send answers and end the connection.
 */
#include "support/http_server_core.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <optional>
#include <system_error>

#include <asio/buffer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "platform/http/http_client.hpp"
#include "platform/text/ascii_text.hpp"
#include "support/http_fields.hpp"

namespace tavik::testing::http_server {

namespace {

using asio::ip::tcp;

// Each read_more grows the buffer by this much, then shrinks it back to what actually arrived.
constexpr std::size_t kReadChunk = 64u * 1024u;
// A chunk size line is a number and perhaps extensions; a longer one is no
// chunk size but a client that never ends the line.
constexpr std::size_t kMaxChunkLineBytes = 4096;

// The token characters of HTTP: letters, digits and the listed symbols.
bool is_tchar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Strict accepts only a target in path form; lenient accepts any target that is not empty.
std::optional<Refusal> check_target(std::string_view target, Leniency leniency) {
  if (leniency == Leniency::Strict && (target.empty() || target.front() != '/')) {
    return Refusal{400, "the request target must be a path"};
  }
  if (target.empty()) return Refusal{400, "the request target is missing"};
  for (char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    // Strict also refuses every byte from 0x7F up, while lenient refuses only 0x7F; a UTF-8 byte
    // such as 0xC3 passes lenient and fails strict.
    const bool beyond_ascii = leniency == Leniency::Strict ? byte >= 0x7F : byte == 0x7F;
    // Space and every control byte below it are refused in both modes.
    if (byte <= 0x20 || beyond_ascii) return Refusal{400, "the request target holds a character it may not"};
  }
  return std::nullopt;
}

bool value_char_allowed(char c, Leniency leniency) {
  const auto byte = static_cast<unsigned char>(c);
  // Strict allows tab and bytes from 0x80 up but no other control byte; lenient refuses only CR,
  // LF and NUL.
  if (leniency == Leniency::Strict) return !((byte < 0x20 && byte != '\t') || byte == 0x7F);
  return c != '\r' && c != '\n' && c != '\0';
}

// One field of a head, added to `head`; a refusal when it is malformed.
std::optional<Refusal> add_field(std::string_view field, Leniency leniency, RequestHead& head) {
  // Folded continuation lines are obsolete and a classic smuggling vector.
  if (field.empty() || field.front() == ' ' || field.front() == '\t') {
    return Refusal{400, "a header field is malformed"};
  }
  const std::size_t colon = field.find(':');
  // colon == 0 means the field has an empty name.
  if (colon == std::string_view::npos || colon == 0) return Refusal{400, "a header field is malformed"};
  std::string name;
  for (char c : field.substr(0, colon)) {
    if (!is_tchar(c)) return Refusal{400, "a header field name is malformed"};
    // Names are lower-cased so that the lookup methods compare against lower-case names; a space
    // before the colon fails is_tchar and is refused.
    name.push_back(platform::ascii_lower(c));
  }
  const std::string_view value = trim_ows(field.substr(colon + 1));
  for (char c : value) {
    if (!value_char_allowed(c, leniency)) return Refusal{400, "a header field value holds a control character"};
  }
  // Repeated fields are all kept, in the order they arrived.
  head.fields.emplace_back(std::move(name), std::string(value));
  return std::nullopt;
}

// Digits only: a sign, blanks or a unit are refused.
std::variant<std::uint64_t, Refusal> parse_length(std::string_view value) {
  if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) {
    return Refusal{400, "Content-Length is not a number"};
  }
  std::uint64_t parsed = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
  // A value made only of digits that is too big for 64 bits is treated as a huge body, so it gets
  // 413 and not 400, for example "99999999999999999999".
  if (error == std::errc::result_out_of_range) return Refusal{413, "the request body is too large"};
  if (error != std::errc() || end != value.data() + value.size()) return Refusal{400, "Content-Length is not a number"};
  return parsed;
}

std::optional<std::uint64_t> parse_hex(std::string_view s) {
  // More than 16 hex digits cannot fit 64 bits, so such a size is refused, even when it is padded
  // with leading zeros.
  if (s.empty() || s.size() > 16) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_tchar); }

// Returns the first field with that name, or null when there is none; names must be given in lower
// case.
const std::string* RequestHead::field(std::string_view lower_name) const {
  for (const auto& [name, value] : fields) {
    if (name == lower_name) return &value;
  }
  return nullptr;
}

std::size_t RequestHead::count(std::string_view lower_name) const {
  return static_cast<std::size_t>(
      std::count_if(fields.begin(), fields.end(), [&](const auto& entry) { return entry.first == lower_name; }));
}

// Repeated fields are joined in order, so values "a" and "b" give "a, b"; an absent field gives an
// empty string.
std::string RequestHead::joined(std::string_view lower_name) const {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (name != lower_name) continue;
    if (!out.empty()) out += ", ";
    out += value;
  }
  return out;
}

bool RequestHead::lists(std::string_view lower_name, std::string_view token) const {
  for (const auto& [name, value] : fields) {
    if (name == lower_name && lists_token(value, token)) return true;
  }
  return false;
}

// HTTP/1.0 closes by default unless keep-alive is listed, and HTTP/1.1 stays open unless close is
// listed.
bool RequestHead::keep_alive() const {
  if (minor_version == 0) return lists("connection", "keep-alive");
  return !lists("connection", "close");
}

// head excludes the blank line that ends it, so every line after the first is a field.
std::variant<RequestHead, Refusal> parse_request_head(std::string_view head, const RequestRules& rules) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = head.find("\r\n", start);
    // The last line has no CRLF after it and runs to the end of head.
    lines.push_back(head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 2;
  }

  RequestHead request;
  // The loop always pushes at least one line, so front is valid even for an empty head.
  const std::string_view line = lines.front();
  const std::size_t first_space = line.find(' ');
  const std::size_t second_space =
      first_space == std::string_view::npos ? std::string_view::npos : line.find(' ', first_space + 1);
  // Exactly two spaces are required. "GET  / HTTP/1.1" splits into an empty target, which
  // check_target refuses, and a third space anywhere is malformed.
  if (second_space == std::string_view::npos || line.find(' ', second_space + 1) != std::string_view::npos) {
    return Refusal{400, "the request line is malformed"};
  }
  const std::string_view method = line.substr(0, first_space);
  const std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);
  const std::string_view version = line.substr(second_space + 1);
  if (method.empty()) return Refusal{400, "the request method is missing"};
  if (!is_token(method)) return Refusal{400, "the request method is malformed"};
  if (auto refusal = check_target(target, rules.leniency)) return std::move(*refusal);
  if (version == "HTTP/1.1") {
    request.minor_version = 1;
  } else if (version == "HTTP/1.0") {
    request.minor_version = 0;
  } else if (version.size() == 8 && version.substr(0, 5) == "HTTP/" && version[5] >= '0' && version[5] <= '9' &&
             version[6] == '.' && version[7] >= '0' && version[7] <= '9') {
    return Refusal{505, "only HTTP/1.0 and HTTP/1.1 are served"};
  } else {
    return Refusal{400, "the HTTP version is malformed"};
  }
  request.method = method;
  request.target = target;

  // lines.size() is at least 1, so the subtraction cannot wrap.
  if (lines.size() - 1 > rules.max_header_fields) return Refusal{431, "the request has too many header fields"};
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (auto refusal = add_field(lines[i], rules.leniency, request)) return std::move(*refusal);
  }
  return request;
}

std::variant<BodyFraming, Refusal> body_framing(const RequestHead& head, const RequestRules& rules) {
  // Transfer-Encoding wins over Content-Length, so a lenient request that has both is read as
  // chunked.
  if (head.count("transfer-encoding") > 0) {
    if (rules.leniency == Leniency::Strict) {
      return Refusal{501, "transfer codings are not supported; send Content-Length"};
    }
    // Only a lone "chunked" leaves no doubt about where the body ends.
    if (!platform::iequals_ascii(head.joined("transfer-encoding"), "chunked")) {
      return Refusal{501, "only the chunked transfer coding is supported"};
    }
    return BodyFraming{true, 0};
  }
  std::optional<std::uint64_t> length;
  for (const auto& [name, value] : head.fields) {
    if (name != "content-length") continue;
    std::string_view list = value;
    for (;;) {
      // Strict parses the whole value as one number, so "5, 5" is refused; lenient splits on
      // commas, accepts "5, 5" because the parts agree, and refuses "5, 6".
      const std::size_t comma = rules.leniency == Leniency::Strict ? std::string_view::npos : list.find(',');
      auto parsed = parse_length(rules.leniency == Leniency::Strict ? list : trim_ows(list.substr(0, comma)));
      if (auto* refusal = std::get_if<Refusal>(&parsed)) return std::move(*refusal);
      // Two different lengths would let two parsers see two different bodies.
      if (length && *length != std::get<std::uint64_t>(parsed)) {
        return Refusal{400, "the request has conflicting Content-Length fields"};
      }
      length = std::get<std::uint64_t>(parsed);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  // With neither field there is no body: the default framing.
  if (!length) return BodyFraming{};
  // Checked against the limit before the cast, so the stored length fits size_t.
  if (*length > rules.max_body_bytes) return Refusal{413, "the request body is too large"};
  return BodyFraming{false, static_cast<std::size_t>(*length)};
}

// The client's own table, so a test server's answer reads as the client
// would name it.
std::string_view reason_phrase(int status) {
  // Out-of-range codes, and codes the client's table does not know, read as "Status".
  if (status < 0 || status > 999) return "Status";
  return platform::http_reason_phrase(static_cast<std::uint16_t>(status)).value_or("Status");
}

std::string status_line(int status) {
  std::string line = "HTTP/1.1 " + std::to_string(status) + " ";
  line += reason_phrase(status);
  line += "\r\n";
  return line;
}

std::string response_head(int status, const Fields& fields) {
  std::string head = status_line(status);
  for (const auto& [name, value] : fields) head += name + ": " + value + "\r\n";
  head += "\r\n";
  return head;
}

std::string encode_chunk(std::string_view data) {
  std::array<char, 20> digits{};
  // Twenty characters hold any 64-bit size in hex. "hello" becomes "5\r\nhello\r\n", and empty
  // data becomes "0\r\n\r\n", a last chunk with an empty trailer.
  const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), data.size(), 16);
  (void)ec;
  std::string chunk(digits.data(), end);
  chunk += "\r\n";
  chunk += data;
  chunk += "\r\n";
  return chunk;
}

RequestReader::RequestReader(tcp::socket& socket, RequestRules rules) : socket_(socket), rules_(rules) {}

asio::awaitable<bool> RequestReader::read_more() {
  const std::size_t old_size = buffer_.size();
  buffer_.resize(old_size + kReadChunk);
  std::error_code ec;
  const std::size_t n = co_await socket_.async_read_some(asio::buffer(buffer_.data() + old_size, kReadChunk),
                                                         asio::redirect_error(asio::use_awaitable, ec));
  buffer_.resize(old_size + (ec ? 0 : n));
  // False on any error or at end of stream; callers take it to mean the peer is gone.
  co_return !ec && n > 0;
}

asio::awaitable<std::variant<RequestHead, Refusal, Closed>> RequestReader::read_head() {
  std::size_t head_end = std::string::npos;
  for (;;) {
    // Blank lines before a request line are to be ignored.
    std::size_t skip = 0;
    while (buffer_.compare(skip, 2, "\r\n") == 0) skip += 2;
    buffer_.erase(0, skip);
    head_end = buffer_.find("\r\n\r\n");
    // Stops waiting once the head is complete or the buffer has outgrown the limit without one.
    if (head_end != std::string::npos || buffer_.size() > rules_.max_head_bytes) break;
    const bool more = co_await read_more();
    if (!more) co_return Closed{};
  }
  // The limit includes the four terminator bytes: with a limit of 8192, a head ending at 8190
  // needs 8194 and is refused.
  if (head_end == std::string::npos || head_end + 4 > rules_.max_head_bytes) {
    co_return Refusal{431, "the request head is too large"};
  }
  auto parsed = parse_request_head(std::string_view(buffer_).substr(0, head_end), rules_);
  // The head is removed from the buffer even when it is refused, and before the refusal is
  // returned.
  buffer_.erase(0, head_end + 4);
  if (auto* refusal = std::get_if<Refusal>(&parsed)) co_return std::move(*refusal);
  co_return std::move(std::get<RequestHead>(parsed));
}

asio::awaitable<std::variant<std::string, Refusal, Closed>> RequestReader::read_body(const RequestHead& head,
                                                                                     const BodyFraming& framing) {
  // Clients that ask first (curl does for larger bodies) would otherwise
  // wait a second before they send the body.
  if ((framing.chunked || framing.length > buffer_.size()) && head.minor_version == 1 &&
      head.lists("expect", "100-continue")) {
    const bool written = co_await write_all(socket_, "HTTP/1.1 100 Continue\r\n\r\n");
    if (!written) co_return Closed{};
  }
  if (framing.chunked) {
    auto decoded = co_await read_chunked();
    co_return decoded;
  }
  // Extra buffered bytes past the length stay for the next request.
  while (buffer_.size() < framing.length) {
    const bool more = co_await read_more();
    if (!more) co_return Closed{};
  }
  std::string body = buffer_.substr(0, framing.length);
  buffer_.erase(0, framing.length);
  co_return body;
}

// The length of the next whole line in the buffer, without its CRLF.
asio::awaitable<std::variant<std::size_t, Refusal, Closed>> RequestReader::await_line(std::size_t max_bytes) {
  for (;;) {
    const std::size_t line_end = buffer_.find("\r\n");
    if (line_end != std::string::npos) co_return line_end;
    if (buffer_.size() > max_bytes) co_return Refusal{400, "a line of the chunked body is too long"};
    const bool more = co_await read_more();
    if (!more) co_return Closed{};
  }
}

asio::awaitable<std::variant<std::string, Refusal, Closed>> RequestReader::read_chunked() {
  std::string body;
  for (;;) {
    auto line = co_await await_line(kMaxChunkLineBytes);
    if (auto* refusal = std::get_if<Refusal>(&line)) co_return std::move(*refusal);
    if (std::holds_alternative<Closed>(line)) co_return Closed{};
    const std::size_t line_end = std::get<std::size_t>(line);
    const std::string_view size_line(buffer_.data(), line_end);
    // Extensions after ';' are dropped, so "1A;name=v" gives 26.
    const auto size = parse_hex(trim_ows(size_line.substr(0, size_line.find(';'))));
    if (!size) co_return Refusal{400, "a chunk size is not a hexadecimal number"};
    // Written as a subtraction, so the sum cannot overflow; body.size() never exceeds the limit
    // because every chunk is checked. With a limit of 100 and 90 bytes held, a chunk of 0xB is
    // refused.
    if (*size > rules_.max_body_bytes - body.size()) co_return Refusal{413, "the request body is too large"};
    buffer_.erase(0, line_end + 2);
    // The zero-size chunk ends the data; trailers follow.
    if (*size == 0) break;
    while (buffer_.size() < *size + 2) {
      const bool more = co_await read_more();
      if (!more) co_return Closed{};
    }
    // The CRLF after the data must sit exactly at the declared size.
    if (buffer_.compare(*size, 2, "\r\n") != 0) co_return Refusal{400, "a chunk does not end where its size says"};
    body.append(buffer_, 0, *size);
    buffer_.erase(0, *size + 2);
  }
  // Trailer fields, up to the empty line; their content is not kept.
  std::size_t trailer_bytes = 0;
  for (;;) {
    auto line = co_await await_line(kMaxChunkLineBytes);
    if (auto* refusal = std::get_if<Refusal>(&line)) co_return std::move(*refusal);
    if (std::holds_alternative<Closed>(line)) co_return Closed{};
    const std::size_t line_end = std::get<std::size_t>(line);
    trailer_bytes += line_end + 2;
    // Trailer lines, CRLFs included, share the head-size limit.
    if (trailer_bytes > rules_.max_head_bytes) co_return Refusal{431, "the request trailer is too large"};
    buffer_.erase(0, line_end + 2);
    if (line_end == 0) break;
  }
  co_return body;
}

// Discards input until the peer closes or a read fails.
asio::awaitable<void> RequestReader::drain() {
  for (;;) {
    buffer_.clear();
    const bool more = co_await read_more();
    if (!more) co_return;
  }
}

asio::awaitable<bool> write_all(tcp::socket& socket, std::string_view bytes) {
  std::error_code ec;
  co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

asio::awaitable<bool> write_all(tcp::socket& socket, std::string_view head, std::string_view body) {
  std::error_code ec;
  const std::array<asio::const_buffer, 2> pieces = {asio::buffer(head.data(), head.size()),
                                                    asio::buffer(body.data(), body.size())};
  // Head and body go out in one gathered write, without being copied into a single string.
  co_await asio::async_write(socket, pieces, asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

// Half-closes the sending side, then reads and discards input until the peer closes, max_drained
// bytes have been read, or linger passes. Closing with unread input can make the system reset the
// connection and cut off an answer the client is still reading.
asio::awaitable<void> close_gracefully(tcp::socket& socket, std::chrono::milliseconds linger, std::size_t max_drained) {
  std::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (!ec) {
    // The deadline may fire after the drain ended and the socket is gone;
    // the flag, on the socket's executor too, tells it so.
    auto drained_all = std::make_shared<bool>(false);
    asio::steady_timer deadline(socket.get_executor(), linger);
    deadline.async_wait([&socket, drained_all](std::error_code wait_error) {
      std::error_code ignored;
      if (!wait_error && !*drained_all) socket.cancel(ignored);
    });
    std::array<char, 16 * 1024> discard;
    for (std::size_t total = 0; total < max_drained;) {
      const std::size_t n =
          co_await socket.async_read_some(asio::buffer(discard), asio::redirect_error(asio::use_awaitable, ec));
      if (ec || n == 0) break;
      total += n;
    }
    *drained_all = true;
    // Cancelling makes a pending wait end with an error, so the handler leaves the socket alone.
    deadline.cancel();
  }
  std::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  // Errors are ignored because the connection is being discarded either way.
  socket.close(ignored);
}

}  // namespace tavik::testing::http_server
