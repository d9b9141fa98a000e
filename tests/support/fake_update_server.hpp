#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_certificates.hpp"

namespace tavik::testing {

// What the fake update server answers at one path.
struct FakeUpdateRoute {
  int status = 200;
  std::string body;
  // Sent as Content-Length; none sends no length and ends the body by
  // closing the connection. Defaults to the body's size.
  std::optional<std::uint64_t> content_length;
  bool send_content_length = true;
  // Reads the request and then answers nothing until the server stops.
  bool hang = false;
  // Further header lines, such as "Location: https://...".
  std::vector<std::string> headers;
};

// An HTTPS server on 127.0.0.1 for update tests, presenting a certificate of
// the given test authority. One thread per connection; answers with
// "Connection: close". Unknown paths get 404.
class FakeUpdateServer {
 public:
  explicit FakeUpdateServer(const TestCertificates& certificates);
  ~FakeUpdateServer();
  FakeUpdateServer(const FakeUpdateServer&) = delete;
  FakeUpdateServer& operator=(const FakeUpdateServer&) = delete;

  std::uint16_t port() const;
  // "https://127.0.0.1:<port>" followed by path.
  std::string url(std::string_view path) const;
  void set_route(std::string path, FakeUpdateRoute route);
  // How many requests for path have arrived.
  int hits(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavik::testing
