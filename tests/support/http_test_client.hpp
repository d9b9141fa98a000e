#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::testing {

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  // The first field of that name (compared without regard to case), or "".
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

// One blocking TCP connection to 127.0.0.1, for talking HTTP by hand.
// Every read gives up after a while with std::runtime_error, so a server that
// never answers fails the test instead of hanging it.
class TestConnection {
 public:
  explicit TestConnection(std::uint16_t port);
  ~TestConnection();
  TestConnection(const TestConnection&) = delete;
  TestConnection& operator=(const TestConnection&) = delete;

  void send(std::string_view bytes);
  // One response: framed by Content-Length, or running to the end of the
  // stream when there is none. Interim (1xx) responses are skipped. The
  // answer to a HEAD request announces a length but carries no body.
  HttpResponse read_response(bool answers_head_request = false);
  // Reads until `marker` has arrived and returns everything read up to and
  // including it; what follows stays buffered for the next read.
  std::string read_until(std::string_view marker);
  // True once the server has closed its side (after reading away anything
  // left), false if it is still open when the wait ends.
  bool wait_for_close();

 private:
  // false at the end of the stream.
  bool fill();
  int fd_ = -1;
  std::string buffered_;
};

// A request with the given header lines ("Name: value") and, when body is
// not empty, a Content-Length for it.
std::string make_request(std::string_view method, std::string_view target,
                         const std::vector<std::string>& header_lines, std::string_view body = {});

// Sends one request on a fresh connection and reads its response (a request
// starting with "HEAD " is read as one).
HttpResponse exchange(std::uint16_t port, std::string_view request);

}  // namespace tavik::testing
