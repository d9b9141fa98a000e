/*
 * Serves HTTPS on the loopback interface for update tests. The constructor loads a PEM certificate
 * and key into a TLS context, binds a listener to a port the system picks, and starts an acceptor
 * thread that starts one worker thread per accepted socket. Each worker runs serve: it completes
 * the handshake, reads up to the blank line that ends the request head, parses it, counts the hit
 * and answers from the route table or with 404. Routes, hits, open connections, workers and the
 * stopping flag are shared between the test thread, the acceptor and the workers under one mutex.
 * The destructor stops the acceptor before it joins the workers, because the acceptor may still
 * add workers.
 */
#include "support/fake_update_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <condition_variable>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "support/http_server_core.hpp"
#include "support/no_signal_socket_bio.hpp"

namespace tavik::testing {

// Everything from mutex down is touched by the test thread, the acceptor and the workers, so it is
// read or written only with mutex held.
struct FakeUpdateServer::Impl {
  SSL_CTX* ctx = nullptr;
  int listener = -1;
  std::uint16_t port = 0;
  std::thread acceptor;

  mutable std::mutex mutex;
  std::condition_variable stopped_cv;
  bool stopping = false;
  std::map<std::string, FakeUpdateRoute> routes;
  std::map<std::string, int> hits;
  // Descriptors still being served; serve erases its own one just before closing it, so the
  // destructor shuts down only sockets that are still open.
  std::set<int> connections;
  // Started threads are not detached; they are joined only in the destructor.
  std::vector<std::thread> workers;

  void accept_loop();
  void serve(int fd);
  bool write_all(SSL* ssl, std::string_view data);
};

FakeUpdateServer::FakeUpdateServer(const TestCertificates& certificates) : impl_(std::make_unique<Impl>()) {
  impl_->ctx = SSL_CTX_new(TLS_server_method());
  if (!impl_->ctx) throw std::runtime_error("SSL_CTX_new failed");
  BIO* cert_bio = BIO_new_mem_buf(certificates.server_certificate_pem.data(),
                                  static_cast<int>(certificates.server_certificate_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio =
      BIO_new_mem_buf(certificates.server_key_pem.data(), static_cast<int>(certificates.server_key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  // The && chain skips both use calls when either PEM failed to parse; the context keeps its own
  // reference to what it accepted, so the local references are released whether or not loading
  // succeeded.
  const bool loaded =
      cert && key && SSL_CTX_use_certificate(impl_->ctx, cert) == 1 && SSL_CTX_use_PrivateKey(impl_->ctx, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!loaded) throw std::runtime_error("loading the test server certificate failed");

  impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname reads back into address so the
  // real port can be stored.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (impl_->listener < 0 || ::bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(impl_->listener, 16) != 0 ||
      ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the fake update server cannot listen");
  }
  impl_->port = ntohs(address.sin_port);
  // The thread holds a raw Impl pointer; this works because the destructor joins the acceptor
  // before impl_ is destroyed.
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

FakeUpdateServer::~FakeUpdateServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    // Wakes blocked reads, so every connection thread ends.
    for (int fd : impl_->connections) ::shutdown(fd, SHUT_RDWR);
  }
  // Notified after the lock is released; this wakes workers parked on a hanging route so they fall
  // through without answering.
  impl_->stopped_cv.notify_all();
  ::shutdown(impl_->listener, SHUT_RDWR);
  impl_->acceptor.join();
  ::close(impl_->listener);
  // The workers are joined outside the lock because every serve takes mutex at its end, and
  // holding it here would deadlock. No worker can be added any more once the acceptor has been
  // joined.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mutex);
    workers.swap(impl_->workers);
  }
  for (std::thread& t : workers) t.join();
  SSL_CTX_free(impl_->ctx);
}

std::uint16_t FakeUpdateServer::port() const { return impl_->port; }

std::string FakeUpdateServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

void FakeUpdateServer::set_route(std::string path, FakeUpdateRoute route) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[std::move(path)] = std::move(route);
}

int FakeUpdateServer::hits(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->hits.find(path);
  return it == impl_->hits.end() ? 0 : it->second;
}

// The lock is taken only after accept4 returns, so a wait for a connection never blocks other
// threads. Checking stopping and inserting into connections under the same lock as the
// destructor's shutdown sweep means that a socket accepted after the sweep is closed here and
// never served.
void FakeUpdateServer::Impl::accept_loop() {
  while (true) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex);
    if (stopping) {
      if (fd >= 0) ::close(fd);
      return;
    }
    // A failed accept while still running is simply retried.
    if (fd < 0) continue;
    connections.insert(fd);
    workers.emplace_back([this, fd] { serve(fd); });
  }
}

bool FakeUpdateServer::Impl::write_all(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    // Sends in pieces of at most 16384 bytes, so the length always fits the int that SSL_write
    // takes. A partial write drops only the bytes that were sent, and the loop carries on with the
    // rest.
    const int written = SSL_write(ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 16384)));
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void FakeUpdateServer::Impl::serve(int fd) {
  SSL* ssl = SSL_new(ctx);
  // The updater may hang up in the middle of an answer, which must end this
  // connection and not the test process.
  BIO* socket = new_no_signal_socket_bio(fd);
  // When no BIO could be made, the handshake is skipped, nothing is received and the worker goes
  // straight to cleanup.
  if (socket != nullptr) SSL_set_bio(ssl, socket, socket);
  // The updater sends no body, so the head is all there is to read.
  const http_server::RequestRules rules;
  std::string received;
  if (socket != nullptr && SSL_accept(ssl) == 1) {
    char buffer[4096];
    // Reading stops at the blank line, at the head limit, or when a read fails or the peer hangs
    // up.
    while (received.find("\r\n\r\n") == std::string::npos && received.size() < rules.max_head_bytes) {
      const int n = SSL_read(ssl, buffer, sizeof(buffer));
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  }
  std::optional<http_server::RequestHead> request;
  // A head that the limit or a hang-up cut off has no blank line, so no answer is sent at all.
  if (const std::size_t head_end = received.find("\r\n\r\n"); head_end != std::string::npos) {
    auto parsed = http_server::parse_request_head(std::string_view(received).substr(0, head_end), rules);
    if (auto* head = std::get_if<http_server::RequestHead>(&parsed)) request = std::move(*head);
  }
  if (request) {
    const std::string& path = request->target;
    FakeUpdateRoute route;
    bool known = false;
    {
      std::unique_lock lock(mutex);
      // Counted under the full request target, query included, and for unknown paths too; heads
      // that fail to parse are not counted.
      ++hits[path];
      if (const auto it = routes.find(path); it != routes.end()) {
        // The route is copied so that the answer can be built and written without holding the
        // lock.
        route = it->second;
        known = true;
      }
      // wait releases mutex while parked and returns only once stopping is set; a hanging route
      // then ends without any answer.
      if (known && route.hang) stopped_cv.wait(lock, [this] { return stopping; });
    }
    if (!known) route = FakeUpdateRoute{404, "not found"};
    if (!route.hang) {
      std::string response = http_server::status_line(route.status);
      if (route.send_content_length) {
        // An explicit content_length overrides the real size, so a test can announce a length the
        // body does not match, for example 10 for the body "abc".
        response += "Content-Length: " + std::to_string(route.content_length.value_or(route.body.size())) + "\r\n";
      }
      for (const std::string& header : route.headers) response += header + "\r\n";
      response += "Connection: close\r\n\r\n";
      // The body is written only after the whole head went out.
      if (write_all(ssl, response)) write_all(ssl, route.body);
      SSL_shutdown(ssl);
    }
  }
  SSL_free(ssl);
  // The descriptor is erased under the lock before close, so the destructor never shuts down a
  // descriptor number that the system may already have reused.
  std::lock_guard lock(mutex);
  connections.erase(fd);
  ::close(fd);
}

}  // namespace tavik::testing
