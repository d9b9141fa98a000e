#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "platform/http/http_client.hpp"
#include "platform/http/pending_completion.hpp"

namespace tavik::platform::detail {

class CurlMultiDriver;

// Above this much unread body the transfer waits for its reader, so that a
// large download does not pile up in memory.
inline constexpr std::size_t kBodyHighWater = 1u << 20;

// One request from the moment it is built until its answer has been read or
// dropped. Everything in it is touched only on its driver's thread: curl's
// callbacks run there, and readers hop onto it, so no field needs a lock.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  void close_sink();
  void release_handles();

  // Set up before the transfer starts.
  CurlMultiDriver* driver = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string url;
  std::string method;  // curl keeps a pointer to a custom method
  std::string request_body;
  char error_buffer[CURL_ERROR_SIZE] = {};
  bool follow_redirects = false;
  std::function<void()> on_body_held;

  // The answer's head.
  bool head_done = false;
  std::vector<HttpHeader> block;  // headers of the answer being received
  bool block_has_location = false;

  // The body and whoever waits for it.
  bool finished = false;
  bool paused = false;
  std::string buffer;
  std::optional<HttpFailure> failure;
  PendingCompletion<HttpSendResult> head_waiter;
  PendingCompletion<HttpChunkResult> body_waiter;
  // Where the body goes once a reader has handed over a file: the transfer's
  // own duplicate of the descriptor, closed when the transfer ends.
  int sink_fd = -1;
  std::uint64_t sink_bytes = 0;
  std::optional<int> sink_error;
  // The socket curl waits on for this transfer, as its socket callback last
  // told.
  curl_socket_t socket = CURL_SOCKET_BAD;
  PendingCompletion<HttpBodyFileResult> sink_waiter;
  // Where the body goes once a reader has asked for all of it: appended here
  // straight from curl's receive buffer, up to the reader's limit, and handed
  // over whole at the end.
  bool gathering = false;
  std::string gathered;
  std::optional<std::size_t> gather_limit;
  bool gather_too_large = false;
  PendingCompletion<HttpBodyResult> gather_waiter;
};

// The failure of a transfer that curl ended with `code`.
HttpFailure describe_transfer_failure(const Transfer& t, CURLcode code);

// The transfer has ended (failure none: its body is complete): its handles
// go, and whoever waits hears of the end.
void finish_transfer(Transfer& t, std::optional<HttpFailure> failure);

}  // namespace tavik::platform::detail
