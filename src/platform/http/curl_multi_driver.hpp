#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <curl/curl.h>

#include "platform/http/http_transfer.hpp"

namespace tavik::platform::detail {

// Starts libcurl once for the process; false, with `failure` telling why,
// when it cannot be started.
bool start_curl(std::string& failure);

// Runs libcurl's multi interface on an event loop of its own, run by one
// thread: curl tells which sockets it waits on and when its next time-out
// falls, the loop waits for exactly those, and curl is told what happened.
// A socket's readiness, curl's work on it and the write callbacks that it
// makes (a body written to its file among them) thus follow one another on
// that one thread, with no hand-over between threads on the way, as in
// curl's own loop. The senders' coroutines hear only of what they wait for
// (a head, a piece of a body, a transfer's end), on their own executors.
// One driver per sending event loop, made on its first request; every
// transfer of that loop shares its connections.
class CurlMultiDriver : public std::enable_shared_from_this<CurlMultiDriver> {
 public:
  // The driver of the event loop behind `executor`; none, with `failure`
  // telling why, when curl or the driver's thread cannot be started.
  static std::shared_ptr<CurlMultiDriver> of(const asio::any_io_executor& executor, std::string& failure);

  CurlMultiDriver();
  // Never on the driver's own thread: the sending loop's shutdown, which
  // ends the thread, comes first (its service holds the driver until then).
  ~CurlMultiDriver();
  CurlMultiDriver(const CurlMultiDriver&) = delete;
  CurlMultiDriver& operator=(const CurlMultiDriver&) = delete;

  bool started() const { return multi_ != nullptr && thread_.joinable(); }

  // Runs f on the driver's thread, later. Once the sending loop has shut
  // down nothing runs any more, and f is dropped (on the calling thread).
  template <class F>
  void run(F f) {
    {
      std::lock_guard lock(closing_);
      if (!closed_.load(std::memory_order_relaxed)) {
        asio::post(*loop_, std::move(f));
        return;
      }
    }
  }

  // Whether the caller is the driver's thread, running its loop.
  bool running_in_this_thread() { return loop_ && loop_->get_executor().running_in_this_thread(); }

  // On the driver's thread.
  void add(const std::shared_ptr<Transfer>& t);
  // Stops the transfer if it still runs; its readers hear that the answer
  // was dropped.
  void cancel(const std::shared_ptr<Transfer>& t);
  // Lets a transfer held back for its reader go on.
  void resume(Transfer& t);
  // How much must wait in socket s before the thread wakes for it (see
  // receive_wake_mark_for). The thread reads all there is whenever it wakes:
  // the mark is lifted while curl reads and set again before the next wait.
  void set_wake_mark(curl_socket_t s, int bytes);

  // The sending loop is being destroyed: the driver's thread ends, every
  // transfer ends at once, and the coroutines still waiting for one are
  // dropped with it. Not on the driver's thread.
  void shut_down();

 private:
  struct SocketWatch {
    explicit SocketWatch(const asio::io_context::executor_type& executor) : descriptor(executor) {}
    asio::posix::stream_descriptor descriptor;
    int wanted = 0;  // CURL_POLL_IN, _OUT or _INOUT
    bool reading = false;
    bool writing = false;
    bool gone = false;
    int wake_mark = 1;     // wanted while waiting
    int applied_mark = 1;  // the socket's as last set
  };

  static int on_socket(CURL* easy, curl_socket_t s, int what, void* self, void* socket_data);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);
  static int on_close_socket(void* self, curl_socket_t s);

  void thread_main();
  int watch(curl_socket_t s, int what);
  void forget(curl_socket_t s);
  void arm(const std::shared_ptr<SocketWatch>& w, curl_socket_t s);
  static void apply_wake_mark(SocketWatch& w, curl_socket_t s, int bytes);
  void ready(const std::shared_ptr<SocketWatch>& w, curl_socket_t s, int event, const asio::error_code& ec);
  void act(curl_socket_t s, int events);
  void done(CURL* easy, CURLcode code);

  CURLM* multi_ = nullptr;
  // Guards closed_ against a run() under way, so that nothing is posted to
  // the loop once shut_down() has begun to take it apart.
  std::mutex closing_;
  std::atomic<bool> closed_{false};
  // Destroyed at shut-down, with the functions still queued on it: they may
  // hold the driver, which would otherwise keep itself alive.
  std::optional<asio::io_context> loop_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running_;
  std::optional<asio::steady_timer> timer_;
  std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
  std::thread thread_;
};

}  // namespace tavik::platform::detail
