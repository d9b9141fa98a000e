#include "platform/http/http_client.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/use_awaitable.hpp>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/text/ascii_text.hpp"
#include "platform/files/os_error.hpp"
#include "platform/files/whole_file.hpp"
#include "platform/text/utf8.hpp"

namespace tavik::platform {

namespace detail {

// ---------------------------------------------------------------------------
// Waiters: a suspended coroutine's completion handler, kept where the
// transfer thread can reach it and where its execution context can take it
// back when the context is destroyed first. Without the second half, a
// transfer finishing after a runtime had shut down would post into freed
// memory.

class PendingBase {
 public:
  virtual ~PendingBase() = default;
};

template <class T>
class Pending : public PendingBase {
 public:
  virtual void post(T value) = 0;
};

template <class T, class Handler>
class PendingImpl final : public Pending<T> {
 public:
  explicit PendingImpl(Handler handler)
      : handler_(std::move(handler)),
        work_(asio::prefer(asio::get_associated_executor(handler_), asio::execution::outstanding_work.tracked)) {}

  // The work guard travels with the posted call, so it is released on the
  // waiting side's own thread: released here, on the transfer thread, it
  // could reach a context the waiter has already finished and destroyed.
  void post(T value) override {
    WorkExecutor target = work_;
    asio::post(target, [handler = std::move(handler_), value = std::move(value), work = std::move(work_)]() mutable {
      std::move(handler)(std::move(value));
    });
  }

 private:
  // Counts as outstanding work of the waiting side, so that its event loop
  // does not run dry while the network is busy.
  using WorkExecutor = std::decay_t<decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                                                          asio::execution::outstanding_work.tracked))>;
  Handler handler_;
  WorkExecutor work_;
};

class WaiterLink {
 public:
  std::optional<std::uint64_t> add(std::unique_ptr<PendingBase>& pending) {
    std::lock_guard lock(mutex_);
    if (!open_) return std::nullopt;
    const std::uint64_t id = next_id_++;
    pending_.emplace(id, std::move(pending));
    return id;
  }

  // Posts the value to the waiter unless its context has gone; false then.
  template <class T>
  bool complete(std::uint64_t id, T value) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return false;
    // Posting and freeing the waiter under the lock keeps close() (and so the
    // context's destruction) from overtaking either.
    static_cast<Pending<T>&>(*it->second).post(std::move(value));
    pending_.erase(it);
    return true;
  }

  // The context is being destroyed: its waiters are dropped there and then,
  // while everything they refer to still exists.
  void close() {
    std::unordered_map<std::uint64_t, std::unique_ptr<PendingBase>> doomed;
    {
      std::lock_guard lock(mutex_);
      open_ = false;
      doomed.swap(pending_);
    }
  }

 private:
  std::mutex mutex_;
  bool open_ = true;
  std::uint64_t next_id_ = 1;
  std::unordered_map<std::uint64_t, std::unique_ptr<PendingBase>> pending_;
};

class WaiterLinkService : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit WaiterLinkService(asio::execution_context& context)
      : asio::execution_context::service(context), link_(std::make_shared<WaiterLink>()) {}

  std::shared_ptr<WaiterLink> link() const { return link_; }

 private:
  void shutdown() override { link_->close(); }

  std::shared_ptr<WaiterLink> link_;
};

struct WaiterRef {
  std::shared_ptr<WaiterLink> link;
  std::uint64_t id = 0;

  template <class T>
  bool complete(T value) const {
    return link->complete<T>(id, std::move(value));
  }
};

template <class T, class Handler>
std::optional<WaiterRef> make_waiter(Handler handler) {
  asio::any_io_executor executor = asio::get_associated_executor(handler);
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  std::shared_ptr<WaiterLink> link = asio::use_service<WaiterLinkService>(context).link();
  std::unique_ptr<PendingBase> pending = std::make_unique<PendingImpl<T, Handler>>(std::move(handler));
  const std::optional<std::uint64_t> id = link->add(pending);
  if (!id) return std::nullopt;
  return WaiterRef{std::move(link), *id};
}

// ---------------------------------------------------------------------------
// One request on the transfer thread.

// Above this much unread body the transfer waits for its reader, so that a
// large download does not pile up in memory.
constexpr std::size_t kBodyHighWater = 1u << 20;

class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    release_handles();
    close_sink();
  }

  void close_sink() {
    if (sink_fd >= 0) ::close(sink_fd);
    sink_fd = -1;
  }

  void release_handles() {
    if (easy) curl_easy_cleanup(easy);
    easy = nullptr;
    if (header_list) curl_slist_free_all(header_list);
    header_list = nullptr;
  }

  // Set up before the transfer starts, then only touched by the transfer
  // thread.
  class Engine* engine = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string url;
  std::string method;  // curl keeps a pointer to a custom method
  std::string request_body;
  char error_buffer[CURL_ERROR_SIZE] = {};
  bool follow_redirects = false;
  bool head_done = false;
  std::vector<HttpHeader> block;  // headers of the answer being received
  bool block_has_location = false;

  // Shared with readers.
  std::mutex mutex;
  bool finished = false;
  bool paused = false;
  std::string buffer;
  std::optional<HttpFailure> failure;
  std::optional<WaiterRef> head_waiter;
  std::optional<WaiterRef> body_waiter;
  // Where the body goes once a reader has handed over a file: the transfer's
  // own duplicate of the descriptor, closed when the transfer ends.
  int sink_fd = -1;
  std::uint64_t sink_bytes = 0;
  std::optional<int> sink_error;
  std::optional<WaiterRef> sink_waiter;
};

class Engine {
 public:
  // The process's transfer thread, started on first use and kept for the
  // whole run (nothing of the program runs at exit). None when it cannot be
  // started; `failure` then tells why.
  static Engine* instance(std::string& failure);

  void add(std::shared_ptr<Transfer> transfer) { push(Op::Add, std::move(transfer)); }
  void cancel(std::shared_ptr<Transfer> transfer) { push(Op::Cancel, std::move(transfer)); }
  void resume(std::shared_ptr<Transfer> transfer) { push(Op::Resume, std::move(transfer)); }

 private:
  enum class Op { Add, Cancel, Resume };
  struct Command {
    Op op;
    std::shared_ptr<Transfer> transfer;
  };

  explicit Engine(CURLM* multi) : multi_(multi) {}

  void push(Op op, std::shared_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex_);
      commands_.push_back(Command{op, std::move(transfer)});
    }
    curl_multi_wakeup(multi_);
  }

  void run();
  void process(Command& command);
  void done(CURL* easy, CURLcode code);
  void finish(const std::shared_ptr<Transfer>& transfer, std::optional<HttpFailure> failure);

  CURLM* multi_;
  std::mutex mutex_;
  std::vector<Command> commands_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
};

class BodyStream {
 public:
  BodyStream(Engine* engine, std::shared_ptr<Transfer> transfer)
      : engine_(engine), transfer_(std::move(transfer)) {}
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;
  // Nobody will read the rest: stop the transfer (a no-op once it ended).
  ~BodyStream() { engine_->cancel(std::move(transfer_)); }

  Engine* engine() const { return engine_; }
  const std::shared_ptr<Transfer>& transfer() const { return transfer_; }

 private:
  Engine* engine_;
  std::shared_ptr<Transfer> transfer_;
};

namespace {

bool is_connect_code(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_PROXY:
      return true;
    default:
      return false;
  }
}

// The failure of a transfer that curl ended with `code`. Once the head has
// arrived it is the body that broke off, which (like a body that cannot be
// read) names no address.
HttpFailure describe_failure(Transfer& t, CURLcode code) {
  const HttpFailureKind kind = t.head_done                       ? HttpFailureKind::Decode
                               : code == CURLE_TOO_MANY_REDIRECTS ? HttpFailureKind::Redirect
                                                                  : HttpFailureKind::Request;
  std::vector<std::string> causes;
  std::string detail(t.error_buffer);
  causes.push_back(detail.empty() ? std::string(curl_easy_strerror(code)) : std::move(detail));
  long os_error = 0;
  if (t.easy && curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK && os_error != 0) {
    causes.push_back(os_error_text(static_cast<int>(os_error)));
  }
  HttpFailure failure = HttpFailure::make(kind, kind == HttpFailureKind::Decode ? std::nullopt
                                                                                : std::optional<std::string_view>(t.url),
                                          std::move(causes));
  failure.is_timeout = code == CURLE_OPERATION_TIMEDOUT;
  failure.is_connect = is_connect_code(code);
  failure.head_received = t.head_done;
  return failure;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The head is complete: hand the answer to whoever waits for it. Runs on the
// transfer thread.
void deliver_head(Engine* engine, Transfer& t) {
  t.head_done = true;
  long code = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
  const char* effective = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
  std::optional<WaiterRef> waiter;
  {
    std::lock_guard lock(t.mutex);
    waiter = std::move(t.head_waiter);
    t.head_waiter.reset();
  }
  if (!waiter) return;
  HttpResponse response(static_cast<std::uint16_t>(std::clamp<long>(code, 0, 65535)),
                        effective ? std::string(effective) : t.url, std::move(t.block),
                        std::make_shared<BodyStream>(engine, t.shared_from_this()));
  t.block.clear();
  waiter->complete<HttpSendResult>(HttpSendResult(std::move(response)));
}

bool is_followed_redirect(long code) { return code >= 300 && code < 400 && code != 304; }

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (t.head_done) return length;  // trailers
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    t.block.clear();
    t.block_has_location = false;
    return length;
  }
  const std::string_view content = trim_ows(line);
  if (content.empty()) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200 && code != 101) return length;  // an interim answer
    // curl goes on to the next address (or fails for too many redirects):
    // this head is not the answer.
    if (t.follow_redirects && t.block_has_location && is_followed_redirect(code)) return length;
    deliver_head(t.engine, t);
    return length;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t.block.empty()) {
    t.block.back().value += ' ';
    t.block.back().value += content;
    return length;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  HttpHeader header{std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))};
  if (iequals_ascii(header.name, "location")) t.block_has_location = true;
  t.block.push_back(std::move(header));
  return length;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!t.head_done) deliver_head(t.engine, t);
  int sink = -1;
  {
    std::lock_guard lock(t.mutex);
    sink = t.sink_fd;
  }
  if (sink >= 0) {
    // Only this thread writes once the file has been handed over.
    const Result<Unit, int> written = write_whole_buffer(sink, data, length);
    if (!written) {
      std::lock_guard lock(t.mutex);
      t.sink_error = written.error();
      return 0;  // ends the transfer
    }
    t.sink_bytes += length;
    return length;
  }
  std::optional<WaiterRef> waiter;
  std::string piece;
  {
    std::lock_guard lock(t.mutex);
    if (t.buffer.size() >= kBodyHighWater) {
      t.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t.buffer.append(data, length);
    if (t.body_waiter) {
      waiter = std::move(t.body_waiter);
      t.body_waiter.reset();
      piece.swap(t.buffer);
    }
  }
  if (waiter) waiter->complete<HttpChunkResult>(HttpChunkResult(std::optional<std::string>(std::move(piece))));
  return length;
}

}  // namespace

Engine* Engine::instance(std::string& failure) {
  static std::once_flag once;
  static Engine* engine = nullptr;
  static std::string start_failure;
  std::call_once(once, [] {
    const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (init != CURLE_OK) {
      start_failure = curl_easy_strerror(init);
      return;
    }
    CURLM* multi = curl_multi_init();
    if (!multi) {
      start_failure = "failed to create the transfer pool";
      return;
    }
    // Kept for the whole run on purpose: transfers and their readers may
    // outlive any object that could own it.
    auto* created = new Engine(multi);
    try {
      std::thread([created] { created->run(); }).detach();
    } catch (const std::exception& e) {
      start_failure = e.what();
      delete created;
      curl_multi_cleanup(multi);
      return;
    }
    engine = created;
  });
  if (!engine) failure = start_failure;
  return engine;
}

void Engine::run() {
  for (;;) {
    std::vector<Command> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(commands_);
    }
    for (Command& command : batch) process(command);
    batch.clear();

    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode code = message->data.result;
      done(easy, code);
    }
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
}

void Engine::process(Command& command) {
  const std::shared_ptr<Transfer>& t = command.transfer;
  switch (command.op) {
    case Op::Add: {
      const CURLMcode added = curl_multi_add_handle(multi_, t->easy);
      if (added != CURLM_OK) {
        HttpFailure failure = HttpFailure::make(HttpFailureKind::Request, t->url, {curl_multi_strerror(added)});
        finish(t, std::move(failure));
        return;
      }
      active_.emplace(t->easy, t);
      return;
    }
    case Op::Cancel: {
      auto it = t->easy ? active_.find(t->easy) : active_.end();
      if (it == active_.end()) return;
      active_.erase(it);
      curl_multi_remove_handle(multi_, t->easy);
      HttpFailure failure = HttpFailure::make(HttpFailureKind::Decode, std::nullopt, {"the answer was dropped"});
      finish(t, std::move(failure));
      return;
    }
    case Op::Resume: {
      if (!t->easy || !active_.contains(t->easy)) return;
      {
        std::lock_guard lock(t->mutex);
        if (!t->paused) return;
        t->paused = false;
      }
      curl_easy_pause(t->easy, CURLPAUSE_CONT);
      return;
    }
  }
}

void Engine::done(CURL* easy, CURLcode code) {
  auto it = active_.find(easy);
  if (it == active_.end()) return;
  std::shared_ptr<Transfer> t = std::move(it->second);
  active_.erase(it);
  curl_multi_remove_handle(multi_, easy);
  if (code == CURLE_OK) {
    // An answer without a head of its own (or one that ended right after it).
    if (!t->head_done) deliver_head(this, *t);
    finish(t, std::nullopt);
  } else {
    finish(t, describe_failure(*t, code));
  }
}

void Engine::finish(const std::shared_ptr<Transfer>& t, std::optional<HttpFailure> failure) {
  t->release_handles();
  std::optional<WaiterRef> head_waiter;
  std::optional<WaiterRef> body_waiter;
  std::optional<WaiterRef> sink_waiter;
  std::optional<int> sink_error;
  std::string piece;
  {
    std::lock_guard lock(t->mutex);
    t->finished = true;
    // Closed before the reader hears of the end, so that its own close of
    // the file is the last one.
    t->close_sink();
    sink_waiter = std::move(t->sink_waiter);
    t->sink_waiter.reset();
    sink_error = t->sink_error;
    head_waiter = std::move(t->head_waiter);
    t->head_waiter.reset();
    // With the sender still waiting there is no answer, so no body to read.
    if (!head_waiter) t->failure = failure;
    body_waiter = std::move(t->body_waiter);
    t->body_waiter.reset();
    if (body_waiter) piece.swap(t->buffer);
  }
  if (head_waiter) {
    HttpFailure sent = failure ? std::move(*failure)
                               : HttpFailure::make(HttpFailureKind::Request, t->url, {"no answer arrived"});
    head_waiter->complete<HttpSendResult>(HttpSendResult(make_err(std::move(sent))));
    return;
  }
  if (sink_waiter) {
    if (sink_error) {
      sink_waiter->complete<HttpBodyFileResult>(HttpBodyFileResult(make_err(HttpBodyFileError{std::nullopt, *sink_error})));
    } else if (t->failure) {
      sink_waiter->complete<HttpBodyFileResult>(HttpBodyFileResult(make_err(HttpBodyFileError{*t->failure, 0})));
    } else {
      sink_waiter->complete<HttpBodyFileResult>(HttpBodyFileResult(t->sink_bytes));
    }
    return;
  }
  if (body_waiter) {
    if (!piece.empty()) {
      body_waiter->complete<HttpChunkResult>(HttpChunkResult(std::optional<std::string>(std::move(piece))));
    } else if (t->failure) {
      body_waiter->complete<HttpChunkResult>(HttpChunkResult(make_err(*t->failure)));
    } else {
      body_waiter->complete<HttpChunkResult>(HttpChunkResult(std::optional<std::string>()));
    }
  }
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Texts and checks

std::string_view http_failure_kind_text(HttpFailureKind kind) {
  switch (kind) {
    case HttpFailureKind::Builder:
      return "builder error";
    case HttpFailureKind::Request:
      return "error sending request";
    case HttpFailureKind::Body:
      return "request or response body error";
    case HttpFailureKind::Decode:
      return "error decoding response body";
    case HttpFailureKind::Redirect:
      return "error following redirect";
    case HttpFailureKind::Upgrade:
      return "error upgrading connection";
  }
  return "error sending request";
}

HttpFailure HttpFailure::make(HttpFailureKind kind, std::optional<std::string_view> url,
                              std::vector<std::string> causes) {
  HttpFailure failure;
  failure.kind = kind;
  failure.text = std::string(http_failure_kind_text(kind));
  if (url) {
    failure.text += " for url (";
    failure.text += *url;
    failure.text += ")";
  }
  failure.causes = std::move(causes);
  return failure;
}

bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b != 0x7f);
  });
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

std::optional<std::string_view> http_reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

// ---------------------------------------------------------------------------
// Response

HttpResponse::HttpResponse(std::uint16_t status, std::string url, std::vector<HttpHeader> headers,
                           std::shared_ptr<detail::BodyStream> body)
    : status_(status), url_(std::move(url)), headers_(std::move(headers)), body_(std::move(body)) {}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const HttpHeader& h : headers_) {
    if (iequals_ascii(h.name, name)) return h.value;
  }
  return std::nullopt;
}

namespace {

asio::awaitable<HttpChunkResult> await_chunk(std::shared_ptr<detail::BodyStream> body) {
  auto initiation = [](auto handler, std::shared_ptr<detail::BodyStream> stream) {
    std::optional<detail::WaiterRef> waiter = detail::make_waiter<HttpChunkResult>(std::move(handler));
    if (!waiter) return;
    detail::Transfer& t = *stream->transfer();
    std::optional<HttpChunkResult> ready;
    bool resume = false;
    {
      std::lock_guard lock(t.mutex);
      if (!t.buffer.empty()) {
        std::string piece;
        piece.swap(t.buffer);
        resume = t.paused;
        ready.emplace(std::optional<std::string>(std::move(piece)));
      } else if (t.finished) {
        if (t.failure) {
          ready.emplace(make_err(*t.failure));
        } else {
          ready.emplace(std::optional<std::string>());
        }
      } else {
        t.body_waiter = std::move(waiter);
        resume = t.paused;
      }
    }
    if (resume) stream->engine()->resume(stream->transfer());
    if (ready) waiter->complete<HttpChunkResult>(std::move(*ready));
  };
  return asio::async_initiate<decltype(asio::use_awaitable), void(HttpChunkResult)>(
      std::move(initiation), asio::use_awaitable, std::move(body));
}

asio::awaitable<HttpBodyFileResult> await_body_to_file(std::shared_ptr<detail::BodyStream> body, int fd) {
  auto initiation = [](auto handler, std::shared_ptr<detail::BodyStream> stream, int file) {
    std::optional<detail::WaiterRef> waiter = detail::make_waiter<HttpBodyFileResult>(std::move(handler));
    if (!waiter) return;
    detail::Transfer& t = *stream->transfer();
    std::optional<HttpBodyFileResult> ready;
    bool resume = false;
    bool stop = false;
    {
      std::lock_guard lock(t.mutex);
      // What arrived before the file was handed over goes first; holding the
      // lock keeps the transfer's next piece behind it.
      const std::uint64_t buffered = t.buffer.size();
      if (!t.buffer.empty()) {
        const Result<Unit, int> written = write_whole_buffer(file, t.buffer.data(), t.buffer.size());
        t.buffer.clear();
        if (!written) {
          ready.emplace(make_err(HttpBodyFileError{std::nullopt, written.error()}));
          stop = !t.finished;
        }
      }
      if (!ready && t.finished) {
        if (t.failure) {
          ready.emplace(make_err(HttpBodyFileError{*t.failure, 0}));
        } else {
          ready.emplace(buffered);
        }
      } else if (!ready) {
        const int own = ::fcntl(file, F_DUPFD_CLOEXEC, 0);
        if (own < 0) {
          ready.emplace(make_err(HttpBodyFileError{std::nullopt, errno}));
          stop = true;
        } else {
          t.sink_fd = own;
          t.sink_bytes = buffered;
          t.sink_waiter = std::move(waiter);
          resume = t.paused;
        }
      }
    }
    if (stop) stream->engine()->cancel(stream->transfer());
    if (resume) stream->engine()->resume(stream->transfer());
    if (ready) waiter->complete<HttpBodyFileResult>(std::move(*ready));
  };
  return asio::async_initiate<decltype(asio::use_awaitable), void(HttpBodyFileResult)>(
      std::move(initiation), asio::use_awaitable, std::move(body), fd);
}

}  // namespace

asio::awaitable<HttpChunkResult> HttpResponse::chunk() { return await_chunk(body_); }

asio::awaitable<HttpBodyFileResult> HttpResponse::write_body_to(int fd) { return await_body_to_file(body_, fd); }

asio::awaitable<Result<std::string, HttpFailure>> HttpResponse::bytes(std::optional<std::size_t> max_bytes) {
  std::string all;
  for (;;) {
    HttpChunkResult piece = co_await chunk();
    if (!piece) co_return make_err(std::move(piece).error());
    if (!piece.value()) co_return all;
    if (max_bytes && piece.value()->size() > *max_bytes - all.size()) {
      // Stop the transfer now rather than when the answer is dropped: the
      // rest would only be received to be thrown away.
      body_->engine()->cancel(body_->transfer());
      HttpFailure failure = HttpFailure::make(
          HttpFailureKind::Body, std::nullopt,
          {"response body is larger than the limit of " + std::to_string(*max_bytes) + " bytes"});
      failure.head_received = true;
      co_return make_err(std::move(failure));
    }
    all += *piece.value();
  }
}

asio::awaitable<Result<std::string, HttpFailure>> HttpResponse::text(std::size_t max_bytes) {
  Result<std::string, HttpFailure> raw = co_await bytes(max_bytes);
  if (!raw) co_return make_err(std::move(raw).error());
  co_return decode_utf8_lossy(raw.value());
}

// ---------------------------------------------------------------------------
// Client

namespace {

long clamp_millis(std::chrono::milliseconds d) {
  // curl reads 0 as "no limit", so a limit that has already run out is the
  // shortest one it can express.
  if (d.count() <= 0) return 1;
  if (d.count() > LONG_MAX) return LONG_MAX;
  return static_cast<long>(d.count());
}

HttpFailure builder_failure(std::string_view url, std::string cause) {
  return HttpFailure::make(HttpFailureKind::Builder, url, {std::move(cause)});
}

// The address must parse and name HTTP or HTTPS; anything else would let an
// outside text reach another protocol.
std::optional<HttpFailure> check_url(const std::string& url, bool https_only) {
  if (url.find('\0') != std::string::npos) return builder_failure(url, "invalid URL");
  CURLU* parsed = curl_url();
  if (!parsed) return builder_failure(url, "out of memory");
  std::optional<HttpFailure> failure;
  const CURLUcode set = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  if (set != CURLUE_OK) {
    failure = builder_failure(url, curl_url_strerror(set));
  } else {
    char* scheme = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) {
      failure = builder_failure(url, "URL scheme is not allowed");
    } else {
      const std::string lower = ascii_lower(scheme);
      if (lower != "https" && (https_only || lower != "http")) failure = builder_failure(url, "URL scheme is not allowed");
    }
    curl_free(scheme);
  }
  curl_url_cleanup(parsed);
  return failure;
}

}  // namespace

Result<HttpClient, HttpFailure> HttpClient::build(HttpClientOptions options) {
  std::string failure;
  if (!detail::Engine::instance(failure)) {
    return make_err(HttpFailure::make(HttpFailureKind::Builder, std::nullopt, {std::move(failure)}));
  }
  return HttpClient(std::move(options));
}

namespace {

Result<std::shared_ptr<detail::Transfer>, HttpFailure> prepare_transfer(detail::Engine* engine,
                                                                        const HttpClientOptions& options,
                                                                        HttpRequest request) {
  if (!is_valid_header_name(request.method)) return make_err(builder_failure(request.url, "invalid HTTP method"));
  for (const HttpHeader& h : request.headers) {
    if (!is_valid_header_name(h.name)) return make_err(builder_failure(request.url, "invalid HTTP header name"));
    // The value is never quoted in the failure: it may be a credential.
    if (!is_valid_header_value(h.value)) {
      return make_err(builder_failure(request.url, "failed to parse header value"));
    }
  }
  if (auto failure = check_url(request.url, options.https_only)) return make_err(std::move(*failure));

  auto transfer = std::make_shared<detail::Transfer>();
  transfer->engine = engine;
  transfer->method = std::move(request.method);
  transfer->url = request.url;
  transfer->easy = curl_easy_init();
  if (!transfer->easy) return make_err(builder_failure(request.url, "failed to create a transfer"));
  CURL* easy = transfer->easy;

  for (const HttpHeader& h : request.headers) {
    // "Name;" is how curl sends a header with an empty value ("Name:" would
    // remove it).
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    curl_slist* grown = curl_slist_append(transfer->header_list, line.c_str());
    if (!grown) return make_err(builder_failure(request.url, "out of memory"));
    transfer->header_list = grown;
  }
  if (request.body) {
    // Large bodies would otherwise wait for a "100 Continue" first.
    curl_slist* grown = curl_slist_append(transfer->header_list, "Expect:");
    if (!grown) return make_err(builder_failure(request.url, "out of memory"));
    transfer->header_list = grown;
  }

  curl_easy_setopt(easy, CURLOPT_URL, transfer->url.c_str());
  const char* protocols = options.https_only ? "https" : "http,https";
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  if (options.ca_file) {
    // curl keeps its own copy of the text.
    curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file->c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &detail::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &detail::on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  if (transfer->header_list) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->header_list);

  const std::optional<std::chrono::milliseconds> timeout = request.timeout ? request.timeout : options.timeout;
  if (timeout) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, clamp_millis(*timeout));
  if (options.connect_timeout) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, clamp_millis(*options.connect_timeout));
  if (options.receive_buffer_bytes) {
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(*options.receive_buffer_bytes));
  }
  if (options.max_redirects > 0) {
    transfer->follow_redirects = true;
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
  }

  const std::string& method = transfer->method;
  if (request.body || method == "POST") {
    transfer->request_body = request.body ? std::move(*request.body) : std::string();
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->request_body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->request_body.data());
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  return transfer;
}

asio::awaitable<HttpSendResult> await_head(detail::Engine* engine, std::shared_ptr<detail::Transfer> transfer) {
  auto initiation = [engine](auto handler, std::shared_ptr<detail::Transfer> t) {
    std::optional<detail::WaiterRef> waiter = detail::make_waiter<HttpSendResult>(std::move(handler));
    if (!waiter) return;
    {
      std::lock_guard lock(t->mutex);
      t->head_waiter = std::move(waiter);
    }
    engine->add(std::move(t));
  };
  return asio::async_initiate<decltype(asio::use_awaitable), void(HttpSendResult)>(
      std::move(initiation), asio::use_awaitable, std::move(transfer));
}

}  // namespace

asio::awaitable<HttpSendResult> HttpClient::send(HttpRequest request) const {
  std::string failure;
  detail::Engine* engine = detail::Engine::instance(failure);
  if (!engine) co_return make_err(HttpFailure::make(HttpFailureKind::Builder, std::nullopt, {std::move(failure)}));
  Result<std::shared_ptr<detail::Transfer>, HttpFailure> prepared =
      prepare_transfer(engine, options_, std::move(request));
  if (!prepared) co_return make_err(std::move(prepared).error());
  std::shared_ptr<detail::Transfer> transfer = std::move(prepared).value();
  co_return co_await await_head(engine, std::move(transfer));
}

}  // namespace tavik::platform
