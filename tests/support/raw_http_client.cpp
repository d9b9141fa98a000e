/*
 * A blocking HTTP/1.1 client over a loopback TCP socket, so tests can send exact bytes and see
 * exactly how the server frames its answers. RawHttpConnection keeps bytes it has received but not
 * yet consumed in pending_. fill appends one recv's worth under a time limit. read_line,
 * read_head, read_body, read_until and read_to_end all consume from the front of pending_, so
 * bytes past one response stay there for the next. request, http_request and exchange send a
 * request and skip interim 1xx answers through read_final_response.
 */
#include "support/raw_http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "platform/text/ascii_text.hpp"
#include "support/http_fields.hpp"

namespace tavik::testing {

namespace {

using Clock = std::chrono::steady_clock;
using platform::ascii_lower;

bool names_header(const RawHeaders& headers, std::string_view lower_case_name) {
  // The match ignores letter case, so a caller's own Host or Content-Length in any case suppresses
  // the default one.
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return platform::iequals_ascii(h.first, lower_case_name); });
}

std::system_error os_error(const char* what) { return std::system_error(errno, std::generic_category(), what); }

}  // namespace

// read_head stores header names lower-cased, so lowering the requested name makes the lookup
// case-insensitive.
bool RawHttpResponse::has_header(std::string_view name) const { return headers.contains(ascii_lower(name)); }

std::string RawHttpResponse::header(std::string_view name) const {
  const auto it = headers.find(ascii_lower(name));
  // A missing header gives an empty string. has_header tells that apart from a header whose value
  // is empty.
  return it == headers.end() ? std::string() : it->second;
}

RawHttpConnection::RawHttpConnection(std::uint16_t port, std::chrono::milliseconds timeout)
    : port_(port), timeout_(timeout) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw os_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // The error is captured before close, because close can overwrite errno.
    const auto error = os_error("connect");
    ::close(fd_);
    throw error;
  }
  // TCP_NODELAY sends each small write at once instead of holding it back for an acknowledgement,
  // so a request sent in pieces reaches the server piece by piece.
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawHttpConnection::~RawHttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

void RawHttpConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, which is thrown here, instead of a
    // SIGPIPE that would end the test binary. Partial sends loop until every byte is out.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error("send");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Half-close: the server sees the end of the request stream, while responses can still be read.
void RawHttpConnection::shutdown_write() { ::shutdown(fd_, SHUT_WR); }

RawHttpConnection::Readable RawHttpConnection::peek(std::chrono::milliseconds wait) {
  pollfd p{fd_, POLLIN, 0};
  int r = 0;
  do {
    r = ::poll(&p, 1, static_cast<int>(wait.count()));
  } while (r < 0 && errno == EINTR);
  // A time-out and a poll error both give NotYet.
  if (r <= 0) return Readable::NotYet;
  // Readable may also mean the end of the stream, which brings no bytes.
  char c = 0;
  // MSG_PEEK leaves the byte in the socket for fill to read later, and MSG_DONTWAIT keeps the
  // check from blocking.
  const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return Readable::Bytes;
  if (n == 0 || errno == ECONNRESET) return Readable::Closed;
  return Readable::Failed;
}

bool RawHttpConnection::bytes_available(std::chrono::milliseconds wait) {
  // Bytes already in pending_ count as available without touching the socket.
  return !pending_.empty() || peek(wait) == Readable::Bytes;
}

bool RawHttpConnection::peer_closed(std::chrono::milliseconds wait) {
  // The connection is never reported closed while unread bytes remain in pending_.
  return pending_.empty() && peek(wait) == Readable::Closed;
}

bool RawHttpConnection::fill() {
  // timeout_ limits one fill call, not a whole response; each call starts a fresh deadline.
  const auto deadline = Clock::now() + timeout_;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) throw RawHttpTimeout("no data from 127.0.0.1:" + std::to_string(port_) + " in time");
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw os_error("poll");
    // After a zero result, the next pass finds no time left and throws the time-out.
    if (r == 0) continue;
    char buf[16 * 1024];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A reset ends the stream as far as these tests are concerned.
    if (n < 0 && errno == ECONNRESET) return false;
    if (n < 0) throw os_error("recv");
    if (n == 0) return false;
    // Returns after a single recv, so callers loop until they have what they need.
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
}

std::optional<std::string> RawHttpConnection::read_line() {
  for (;;) {
    // Only CRLF ends a line; a bare LF stays inside the line.
    const std::size_t end = pending_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 2);
      return line;
    }
    // If the stream ends without a CRLF, the partial line stays in pending_ and nullopt is
    // returned.
    if (!fill()) return std::nullopt;
  }
}

std::optional<RawHttpResponse> RawHttpConnection::read_head() {
  std::size_t end = 0;
  for (;;) {
    end = pending_.find("\r\n\r\n");
    if (end != std::string::npos) break;
    if (!fill()) {
      // An end with nothing buffered means no response at all. Leftover bytes mean the head was
      // cut off.
      if (pending_.empty()) return std::nullopt;
      throw std::runtime_error("the connection ended inside a response head: " + pending_);
    }
  }
  RawHttpResponse r;
  r.head = pending_.substr(0, end + 4);
  pending_.erase(0, end + 4);

  std::string_view rest(r.head);
  // Removing half of the final CRLF pair leaves every line, the last header included, ending in
  // exactly one CRLF. For "HTTP/1.1 200 OK\r\n\r\n", rest becomes the status line plus CRLF, and
  // no headers follow.
  rest.remove_suffix(2);
  auto next_line = [&] {
    const std::size_t e = rest.find("\r\n");
    const std::string_view line = rest.substr(0, e);
    rest.remove_prefix(e == std::string_view::npos ? rest.size() : e + 2);
    return line;
  };
  const std::string_view status_line = next_line();
  const std::size_t sp1 = status_line.find(' ');
  // The line needs a space followed by at least three characters. "HTTP/1.1 200" has sp1 8 and
  // size 12, and 8 + 4 is not above 12, so it passes.
  if (sp1 == std::string_view::npos || sp1 + 4 > status_line.size()) {
    throw std::runtime_error("malformed status line: " + std::string(status_line));
  }
  r.version = status_line.substr(0, sp1);
  const std::string_view code = status_line.substr(sp1 + 1, 3);
  // from_chars must consume all three characters; a code like "2x0" is rejected.
  if (std::from_chars(code.data(), code.data() + code.size(), r.status).ptr != code.data() + code.size()) {
    throw std::runtime_error("malformed status line: " + std::string(status_line));
  }
  // The reason starts after the second space, at sp1 + 5. "HTTP/1.1 204" gives an empty reason.
  r.reason = sp1 + 5 <= status_line.size() ? std::string(status_line.substr(sp1 + 5)) : std::string();
  while (!rest.empty()) {
    const std::string_view line = next_line();
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) throw std::runtime_error("malformed header line: " + std::string(line));
    auto [it, inserted] = r.headers.try_emplace(ascii_lower(line.substr(0, colon)), trim_ows(line.substr(colon + 1)));
    // Repeated fields are joined in arrival order: "Vary: a" then "Vary: b" reads as "a, b".
    if (!inserted) it->second += ", " + std::string(trim_ows(line.substr(colon + 1)));
  }
  // This is a substring test, so "gzip, chunked" also counts as chunked.
  r.chunked = ascii_lower(r.header("transfer-encoding")).find("chunked") != std::string::npos;
  return r;
}

void RawHttpConnection::read_body(RawHttpResponse& r, bool head_request) {
  // Answers to HEAD, 1xx, 204 and 304 carry no body whatever their headers say. Nothing is read,
  // and the following bytes stay for the next response.
  if (head_request || (r.status >= 100 && r.status < 200) || r.status == 204 || r.status == 304) {
    r.complete = true;
    return;
  }
  if (r.chunked) {
    for (;;) {
      const auto line = read_line();
      // If the stream ends mid-body, the function returns with complete still false and the data
      // read so far in body.
      if (!line) return;
      // Chunk extensions after ';' are ignored. The size is hexadecimal, so "1a" means 26 bytes.
      const std::string_view size_text = trim_ows(std::string_view(*line).substr(0, line->find(';')));
      std::size_t size = 0;
      if (size_text.empty() || std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16).ptr !=
                                   size_text.data() + size_text.size()) {
        throw std::runtime_error("malformed chunk size line: " + *line);
      }
      if (size == 0) {
        // Trailer fields up to the empty line.
        for (;;) {
          const auto trailer = read_line();
          if (!trailer) return;
          if (trailer->empty()) break;
        }
        r.complete = true;
        return;
      }
      // size + 2 covers the data plus the two bytes of its line end, which are then dropped.
      while (pending_.size() < size + 2) {
        if (!fill()) {
          r.body += pending_.substr(0, std::min(pending_.size(), size));
          pending_.clear();
          return;
        }
      }
      r.body += pending_.substr(0, size);
      // chunks counts data chunks only, not the final zero-size one, so tests can see how the
      // server split the body.
      ++r.chunks;
      pending_.erase(0, size + 2);
    }
  }
  // Every path through the chunked branch returns, so Content-Length is only used when the body is
  // not chunked.
  if (r.has_header("content-length")) {
    const std::string text = r.header("content-length");
    std::size_t length = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), length).ptr != text.data() + text.size()) {
      throw std::runtime_error("malformed Content-Length: " + text);
    }
    while (pending_.size() < length) {
      if (!fill()) break;
    }
    const std::size_t take = std::min(pending_.size(), length);
    r.body = pending_.substr(0, take);
    pending_.erase(0, take);
    // A body cut short by an early close is returned with complete false instead of throwing.
    r.complete = take == length;
    return;
  }
  // With neither framing, the body runs until the server closes the connection.
  r.body = read_to_end();
  r.complete = true;
}

std::optional<RawHttpResponse> RawHttpConnection::read_response(bool head_request) {
  auto r = read_head();
  if (r) read_body(*r, head_request);
  return r;
}

RawHttpResponse RawHttpConnection::request(std::string_view method, std::string_view target, std::string_view body,
                                           const RawHeaders& headers) {
  send(format_request(port_, method, target, body, headers));
  return read_final_response(method == "HEAD");
}

RawHttpResponse RawHttpConnection::read_final_response(bool head_request) {
  for (;;) {
    auto r = read_response(head_request);
    if (!r) throw std::runtime_error("the connection closed without an answer");
    // 1xx answers such as 100 Continue are skipped. Any status below 100 is returned as it is.
    if (r->status >= 200 || r->status < 100) return std::move(*r);
  }
}

std::string RawHttpConnection::read_until(std::string_view marker) {
  // Each search starts where the last one could still have found the
  // marker, so that a message of many megabytes is not searched over again
  // after every piece.
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = pending_.find(marker, from);
    // The next search restarts where a match could still include newly filled bytes. With a 4-byte
    // marker and 10 bytes pending, it restarts at 7.
    from = pending_.size() >= marker.size() ? pending_.size() - marker.size() + 1 : 0;
    if (at != std::string::npos) {
      std::string out = pending_.substr(0, at + marker.size());
      pending_.erase(0, at + marker.size());
      return out;
    }
    if (!fill()) {
      throw std::runtime_error("the connection ended before \"" + std::string(marker) + "\"; got: " + pending_);
    }
  }
}

std::string RawHttpConnection::read_to_end() {
  while (fill()) {
  }
  // Blocks until the peer ends the stream, or fill throws its time-out when the peer stays open
  // and silent.
  return std::exchange(pending_, std::string());
}

bool RawHttpConnection::closed_without_bytes() { return read_to_end().empty(); }

// std::system_error derives from std::runtime_error, so a failed recv gives false as well as a
// time-out or other runtime_error. The bytes read are discarded either way.
bool RawHttpConnection::wait_for_close() {
  try {
    read_to_end();
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

std::string format_request(std::uint16_t port, std::string_view method, std::string_view target, std::string_view body,
                           const RawHeaders& headers) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  // Host is added only when the caller gave none, and it names the loopback address every
  // connection here uses.
  if (!names_header(headers, "host")) out += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  // POST, PUT and PATCH get "Content-Length: 0" even with an empty body. A caller's own
  // Content-Length or Transfer-Encoding suppresses it, so tests can frame the body themselves.
  const bool wants_length = !body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (wants_length && !names_header(headers, "content-length") && !names_header(headers, "transfer-encoding")) {
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  out += "\r\n";
  out.append(body);
  return out;
}

// Adds no Host and adds Content-Length only for a non-empty body, leaving every other line exactly
// as the caller wrote it.
std::string make_request(std::string_view method, std::string_view target, const std::vector<std::string>& header_lines,
                         std::string_view body) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  for (const auto& line : header_lines) out.append(line).append("\r\n");
  if (!body.empty()) out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  out.append("\r\n").append(body);
  return out;
}

RawHttpResponse http_request(std::uint16_t port, std::string_view method, std::string_view target,
                             std::string_view body, const RawHeaders& headers) {
  RawHttpConnection connection(port);
  return connection.request(method, target, body, headers);
}

RawHttpResponse exchange(std::uint16_t port, std::string_view request) {
  RawHttpConnection connection(port);
  connection.send(request);
  // HEAD is detected from the raw request text, so no body is read for its answer.
  return connection.read_final_response(request.starts_with("HEAD "));
}

}  // namespace tavik::testing
