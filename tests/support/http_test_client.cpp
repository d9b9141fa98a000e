/*
 * A blocking HTTP client over raw POSIX sockets on the loopback address, for tests that talk to a
 * server by hand. TestConnection keeps one buffer of received bytes: fill appends whatever a
 * single recv returns, while read_until and read_response cut whole pieces off its front and leave
 * the rest for the next call, so pipelined responses can be read one after another. exchange opens
 * a connection, sends one request and reads one response, and make_request builds such requests.
 * Header lookups compare names case-insensitively over ASCII.
 */
#include "support/http_test_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tavik::testing {

namespace {

// Long enough for a sanitizer build on a loaded machine.
constexpr int kReadTimeoutSeconds = 20;

// Only A to Z are folded, so every other byte must match exactly, and names of different lengths
// never match.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// The first matching field wins; a missing field and an empty value both come back as "".
std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return {};
}

bool HttpResponse::has_header(std::string_view name) const {
  for (const auto& entry : headers) {
    if (same_name(entry.first, name)) return true;
  }
  return false;
}

TestConnection::TestConnection(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  // With these timeouts a stalled recv fails with EAGAIN or EWOULDBLOCK, which fill turns into an
  // exception instead of a hang.
  timeval timeout{};
  timeout.tv_sec = kReadTimeoutSeconds;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // errno is saved before close, because close may overwrite it and the message must name the
    // connect error.
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error(std::string("connect: ") + std::strerror(error));
  }
}

TestConnection::~TestConnection() {
  if (fd_ >= 0) ::close(fd_);
}

void TestConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE; a
    // partial send loops on the rest.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("send: ") + std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Returns true once at least one byte was appended; false on an orderly end or a reset; throws on
// a timeout or any other error.
bool TestConnection::fill() {
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffered_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) throw std::runtime_error("timed out waiting for the server");
    // A reset after the response counts as the end of the stream.
    if (errno == ECONNRESET) return false;
    throw std::runtime_error(std::string("recv: ") + std::strerror(errno));
  }
}

std::string TestConnection::read_until(std::string_view marker) {
  for (;;) {
    // The whole buffer is searched again on each pass, so a marker split across two recv calls is
    // still found.
    const std::size_t at = buffered_.find(marker);
    if (at != std::string::npos) {
      std::string out = buffered_.substr(0, at + marker.size());
      buffered_.erase(0, at + marker.size());
      return out;
    }
    if (!fill()) {
      throw std::runtime_error("the connection ended before \"" + std::string(marker) + "\"; got: " + buffered_);
    }
  }
}

HttpResponse TestConnection::read_response(bool answers_head_request) {
  for (;;) {
    const std::string head = read_until("\r\n\r\n");
    HttpResponse response;
    std::size_t line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    // "HTTP/1.1 200" is exactly 12 characters, so this check guarantees that the three status
    // digits at offsets 9 to 11 exist.
    if (status_line.rfind("HTTP/1.", 0) != 0 || status_line.size() < 12) {
      throw std::runtime_error("not an HTTP status line: " + status_line);
    }
    response.status = std::stoi(status_line.substr(9, 3));
    std::size_t start = line_end + 2;
    // The head ends with "\r\n\r\n", and stopping two bytes short of the end keeps its final empty
    // line from being read as a field.
    while (start < head.size() - 2) {
      line_end = head.find("\r\n", start);
      const std::string line = head.substr(start, line_end - start);
      const std::size_t colon = line.find(':');
      // A line without a colon becomes a field whose name is the whole line and whose value is "".
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      response.headers.emplace_back(line.substr(0, colon), value);
      start = line_end + 2;
    }
    // An interim response is dropped and the next head is read from what is already buffered.
    if (response.status >= 100 && response.status < 200) continue;
    // A HEAD answer returns here, so its Content-Length does not make the reader wait for body
    // bytes that never come.
    if (answers_head_request) return response;
    if (response.has_header("Content-Length")) {
      // std::stoul throws std::invalid_argument on a value that does not start with a number.
      const std::size_t length = std::stoul(response.header("Content-Length"));
      while (buffered_.size() < length) {
        if (!fill()) throw std::runtime_error("the connection ended inside a response body");
      }
      response.body = buffered_.substr(0, length);
      buffered_.erase(0, length);
    } else {
      // Without Content-Length the body runs to the end of the stream; a chunked body is therefore
      // returned with its chunk framing still in it.
      while (fill()) {
      }
      response.body = std::move(buffered_);
      // The buffer is cleared explicitly, since a moved-from string is only left in a valid but
      // unspecified state.
      buffered_.clear();
    }
    return response;
  }
}

// Any runtime_error, not only a timeout, makes this return false.
bool TestConnection::wait_for_close() {
  try {
    while (fill()) buffered_.clear();
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

std::string make_request(std::string_view method, std::string_view target,
                         const std::vector<std::string>& header_lines, std::string_view body) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  for (const auto& line : header_lines) out.append(line).append("\r\n");
  // A caller that also passes its own Content-Length line with a non-empty body gets two such
  // fields.
  if (!body.empty()) out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  out.append("\r\n").append(body);
  return out;
}

HttpResponse exchange(std::uint16_t port, std::string_view request) {
  TestConnection connection(port);
  connection.send(request);
  // A request is read as a HEAD only when it begins with the exact prefix "HEAD ".
  return connection.read_response(request.starts_with("HEAD "));
}

}  // namespace tavik::testing
