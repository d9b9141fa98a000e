#include "platform/http/curl_multi_driver.hpp"

#include <chrono>
#include <mutex>
#include <system_error>
#include <vector>

#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/query.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/http/response_head.hpp"

namespace tavik::platform::detail {

namespace {

// Keeps an event loop's driver, and ends its transfers when the loop is
// destroyed.
class CurlMultiService : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit CurlMultiService(asio::execution_context& context) : asio::execution_context::service(context) {}

  // Made on the first request. Its thread counts as no work of the sending
  // loop: a waiting coroutine's own completion keeps that loop running.
  std::shared_ptr<CurlMultiDriver> driver() {
    std::lock_guard lock(mutex_);
    if (!driver_) driver_ = std::make_shared<CurlMultiDriver>();
    return driver_;
  }

 private:
  void shutdown() override {
    std::shared_ptr<CurlMultiDriver> driver;
    {
      std::lock_guard lock(mutex_);
      driver = driver_;
    }
    if (driver) driver->shut_down();
  }

  std::mutex mutex_;
  std::shared_ptr<CurlMultiDriver> driver_;
};

constexpr const char* kNoPool = "failed to create the transfer pool";

}  // namespace

bool start_curl(std::string& failure) {
  static std::once_flag once;
  static CURLcode init = CURLE_OK;
  std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init == CURLE_OK) return true;
  failure = curl_easy_strerror(init);
  return false;
}

std::shared_ptr<CurlMultiDriver> CurlMultiDriver::of(const asio::any_io_executor& executor, std::string& failure) {
  if (!start_curl(failure)) return nullptr;
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  std::shared_ptr<CurlMultiDriver> driver = asio::use_service<CurlMultiService>(context).driver();
  if (!driver->started()) {
    failure = kNoPool;
    return nullptr;
  }
  return driver;
}

// One thread runs the loop, so it needs no locking of its own beyond what
// posting from other threads takes.
CurlMultiDriver::CurlMultiDriver() : loop_(std::in_place, 1) {
  keep_running_.emplace(loop_->get_executor());
  timer_.emplace(loop_->get_executor());
  multi_ = curl_multi_init();
  if (!multi_) return;
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMultiDriver::on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMultiDriver::on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  try {
    thread_ = std::thread([this] { thread_main(); });
  } catch (const std::system_error&) {
    // started() stays false: the sender fails instead of waiting forever.
  }
}

CurlMultiDriver::~CurlMultiDriver() { shut_down(); }

void CurlMultiDriver::thread_main() {
  for (;;) {
    try {
      loop_->run();
      return;
    } catch (...) {
      // No handler of the driver throws; should one ever do, the transfers
      // must still be driven, so the thread goes back to the loop.
    }
  }
}

void CurlMultiDriver::add(const std::shared_ptr<Transfer>& t) {
  // Every socket curl closes is forgotten first, so that a descriptor number
  // the system hands out again never meets a stale watch.
  curl_easy_setopt(t->easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlMultiDriver::on_close_socket);
  curl_easy_setopt(t->easy, CURLOPT_CLOSESOCKETDATA, this);
  const CURLMcode added = curl_multi_add_handle(multi_, t->easy);
  if (added != CURLM_OK) {
    finish_transfer(*t, HttpFailure::make(HttpFailureKind::Request, t->url, {curl_multi_strerror(added)}));
    return;
  }
  active_.emplace(t->easy, t);
}

void CurlMultiDriver::cancel(const std::shared_ptr<Transfer>& t) {
  auto it = t->easy ? active_.find(t->easy) : active_.end();
  if (it == active_.end()) return;
  active_.erase(it);
  curl_multi_remove_handle(multi_, t->easy);
  finish_transfer(*t, HttpFailure::make(HttpFailureKind::Decode, std::nullopt, {"the answer was dropped"}));
}

void CurlMultiDriver::resume(Transfer& t) {
  if (!t.easy || !active_.contains(t.easy) || !t.paused) return;
  t.paused = false;
  // May hand curl's held piece to the write callback right here.
  curl_easy_pause(t.easy, CURLPAUSE_CONT);
}

void CurlMultiDriver::set_wake_mark(curl_socket_t s, int bytes) {
  auto it = sockets_.find(s);
  if (it == sockets_.end()) return;
  SocketWatch& w = *it->second;
  w.wake_mark = bytes;
  // A lower mark holds at once (a piece handed over on resume, outside a
  // read, may leave the tail of the body waiting); a higher one waits for
  // the read under way to end.
  if (bytes < w.applied_mark) apply_wake_mark(w, s, bytes);
}

void CurlMultiDriver::apply_wake_mark(SocketWatch& w, curl_socket_t s, int bytes) {
  if (bytes == w.applied_mark) return;
  // Where the socket does not take it, reading wakes as it would without.
  if (::setsockopt(s, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0) w.applied_mark = bytes;
}

void CurlMultiDriver::shut_down() {
  {
    std::lock_guard lock(closing_);
    if (closed_.load(std::memory_order_relaxed)) return;
    closed_.store(true, std::memory_order_release);
  }
  // From here on only this thread touches the driver.
  keep_running_.reset();
  loop_->stop();
  if (thread_.joinable()) thread_.join();
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> ending;
  ending.swap(active_);
  // A waiting coroutine may hold the answer that holds its transfer: the
  // waiters are taken out so that the circle breaks.
  std::vector<PendingCompletion<HttpSendResult>> heads;
  std::vector<PendingCompletion<HttpChunkResult>> bodies;
  std::vector<PendingCompletion<HttpBodyFileResult>> sinks;
  std::vector<PendingCompletion<HttpBodyResult>> gatherers;
  for (auto& [easy, t] : ending) {
    if (multi_) curl_multi_remove_handle(multi_, easy);
    t->release_handles();
    t->close_sink();
    t->finished = true;
    heads.push_back(std::move(t->head_waiter));
    bodies.push_back(std::move(t->body_waiter));
    sinks.push_back(std::move(t->sink_waiter));
    gatherers.push_back(std::move(t->gather_waiter));
  }
  if (multi_) curl_multi_cleanup(multi_);
  multi_ = nullptr;
  for (auto& [s, w] : sockets_) {
    w->gone = true;
    w->descriptor.release();
  }
  sockets_.clear();
  timer_.reset();
  // Drops what was still queued, readers' requests and late socket waits
  // included.
  loop_.reset();
  // The waiters go last (destroying their coroutines), when nothing they
  // might reach is half torn down.
}

int CurlMultiDriver::on_socket(CURL* easy, curl_socket_t s, int what, void* self, void*) {
  auto& driver = *static_cast<CurlMultiDriver*>(self);
  if (auto it = driver.active_.find(easy); it != driver.active_.end()) {
    it->second->socket = what == CURL_POLL_REMOVE ? CURL_SOCKET_BAD : s;
  }
  if (what == CURL_POLL_REMOVE) {
    driver.forget(s);
    return 0;
  }
  if (driver.closed_.load(std::memory_order_acquire)) return 0;
  return driver.watch(s, what);
}

int CurlMultiDriver::on_timer(CURLM*, long timeout_ms, void* self) {
  auto& driver = *static_cast<CurlMultiDriver*>(self);
  if (driver.closed_.load(std::memory_order_acquire) || !driver.timer_) return 0;
  if (timeout_ms < 0) {
    driver.timer_->cancel();
    return 0;
  }
  // Never acted on from inside the callback: curl is in the middle of a call.
  driver.timer_->expires_after(std::chrono::milliseconds(timeout_ms));
  driver.timer_->async_wait([&driver](const asio::error_code& ec) {
    if (!ec) driver.act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

int CurlMultiDriver::on_close_socket(void* self, curl_socket_t s) {
  static_cast<CurlMultiDriver*>(self)->forget(s);
  return ::close(s);
}

int CurlMultiDriver::watch(curl_socket_t s, int what) {
  auto it = sockets_.find(s);
  if (it == sockets_.end()) {
    auto made = std::make_shared<SocketWatch>(loop_->get_executor());
    asio::error_code ec;
    // Watched, never owned: the socket stays curl's to close.
    made->descriptor.assign(s, ec);
    if (ec) return -1;
    it = sockets_.emplace(s, std::move(made)).first;
  }
  const std::shared_ptr<SocketWatch> w = it->second;
  w->wanted = what;
  arm(w, s);
  return 0;
}

void CurlMultiDriver::forget(curl_socket_t s) {
  auto it = sockets_.find(s);
  if (it == sockets_.end()) return;
  // An unwatched socket (one kept for a later answer) wakes for any byte.
  apply_wake_mark(*it->second, s, 1);
  it->second->gone = true;
  // Cancels its waits (their handlers see `gone`) and leaves the socket open.
  it->second->descriptor.release();
  sockets_.erase(it);
}

void CurlMultiDriver::arm(const std::shared_ptr<SocketWatch>& w, curl_socket_t s) {
  using asio::posix::descriptor_base;
  if ((w->wanted & CURL_POLL_IN) && !w->reading) {
    // Before the wait, whose registration looks at the socket afresh.
    apply_wake_mark(*w, s, w->wake_mark);
    w->reading = true;
    w->descriptor.async_wait(descriptor_base::wait_read, [this, w, s](const asio::error_code& ec) {
      w->reading = false;
      ready(w, s, CURL_CSELECT_IN, ec);
    });
  }
  if ((w->wanted & CURL_POLL_OUT) && !w->writing) {
    w->writing = true;
    w->descriptor.async_wait(descriptor_base::wait_write, [this, w, s](const asio::error_code& ec) {
      w->writing = false;
      ready(w, s, CURL_CSELECT_OUT, ec);
    });
  }
}

void CurlMultiDriver::ready(const std::shared_ptr<SocketWatch>& w, curl_socket_t s, int event,
                            const asio::error_code& ec) {
  if (w->gone || ec == asio::error::operation_aborted) return;
  // curl may have lost interest in this direction since the wait began.
  const int wanted = event == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
  // curl reads on while the socket looks readable, and that look honours the
  // mark: lifted, the read drains the socket.
  apply_wake_mark(*w, s, 1);
  if (w->wanted & wanted) act(s, ec ? CURL_CSELECT_ERR : event);
  if (!w->gone) arm(w, s);
}

void CurlMultiDriver::act(curl_socket_t s, int events) {
  if (!multi_) return;
  int running = 0;
  curl_multi_socket_action(multi_, s, events, &running);
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg == CURLMSG_DONE) done(message->easy_handle, message->data.result);
  }
}

void CurlMultiDriver::done(CURL* easy, CURLcode code) {
  auto it = active_.find(easy);
  if (it == active_.end()) return;
  std::shared_ptr<Transfer> t = std::move(it->second);
  active_.erase(it);
  curl_multi_remove_handle(multi_, easy);
  if (code == CURLE_OK) {
    // An answer without a head of its own (or one that ended right after it).
    if (!t->head_done) deliver_head(*t);
    finish_transfer(*t, std::nullopt);
  } else {
    finish_transfer(*t, describe_transfer_failure(*t, code));
  }
}

}  // namespace tavik::platform::detail
