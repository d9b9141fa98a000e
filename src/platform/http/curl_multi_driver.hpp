#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <curl/curl.h>

#include "platform/http/http_transfer.hpp"

namespace tavik::platform::detail {

// Starts libcurl once for the process; false, with `failure` telling why,
// when it cannot be started.
bool start_curl(std::string& failure);

// Runs libcurl's multi interface on an event loop: curl tells which sockets
// it waits on and when its next time-out falls, the loop waits for exactly
// those, and curl is told what happened. One driver per event loop, made on
// first use; every transfer of that loop shares its connections. All of its
// work, curl's callbacks included, runs on one strand, so a loop run by
// several threads never enters curl twice at once.
class CurlMultiDriver : public std::enable_shared_from_this<CurlMultiDriver> {
 public:
  // The driver of the event loop behind `executor`; none, with `failure`
  // telling why, when curl cannot be started.
  static std::shared_ptr<CurlMultiDriver> of(const asio::any_io_executor& executor, std::string& failure);

  explicit CurlMultiDriver(const asio::any_io_executor& executor);
  ~CurlMultiDriver();
  CurlMultiDriver(const CurlMultiDriver&) = delete;
  CurlMultiDriver& operator=(const CurlMultiDriver&) = delete;

  bool started() const { return multi_ != nullptr; }

  // Runs f on the strand, later. Once the event loop has shut down nothing
  // runs any more, and f is dropped.
  template <class F>
  void run(F f) {
    if (closed_.load(std::memory_order_acquire)) return;
    asio::post(*strand_, std::move(f));
  }

  // On the strand.
  void add(const std::shared_ptr<Transfer>& t);
  // Stops the transfer if it still runs; its readers hear that the answer
  // was dropped.
  void cancel(const std::shared_ptr<Transfer>& t);
  // Lets a transfer held back for its reader go on.
  void resume(Transfer& t);

  // The event loop is being destroyed: every transfer ends at once, and the
  // coroutines still waiting for one are dropped with it.
  void shut_down();

 private:
  struct SocketWatch {
    explicit SocketWatch(const asio::any_io_executor& executor) : descriptor(executor) {}
    asio::posix::stream_descriptor descriptor;
    int wanted = 0;  // CURL_POLL_IN, _OUT or _INOUT
    bool reading = false;
    bool writing = false;
    bool gone = false;
  };

  static int on_socket(CURL* easy, curl_socket_t s, int what, void* self, void* socket_data);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);
  static int on_close_socket(void* self, curl_socket_t s);

  int watch(curl_socket_t s, int what);
  void forget(curl_socket_t s);
  void arm(const std::shared_ptr<SocketWatch>& w, curl_socket_t s);
  void ready(const std::shared_ptr<SocketWatch>& w, curl_socket_t s, int event, const asio::error_code& ec);
  void act(curl_socket_t s, int events);
  void done(CURL* easy, CURLcode code);

  CURLM* multi_ = nullptr;
  std::atomic<bool> closed_{false};
  // Released at shut-down: none may outlive the event loop, while the driver
  // may (an unread answer kept past its loop holds it).
  std::optional<asio::any_io_executor> executor_;
  std::optional<asio::strand<asio::any_io_executor>> strand_;
  std::optional<asio::steady_timer> timer_;
  std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
};

}  // namespace tavik::platform::detail
