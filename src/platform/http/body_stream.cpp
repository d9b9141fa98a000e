#include "platform/http/body_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>

#include "platform/files/whole_file.hpp"
#include "platform/http/curl_multi_driver.hpp"
#include "platform/http/receive_wake_mark.hpp"
#include "platform/http/response_head.hpp"
#include "platform/memory/huge_page_advice.hpp"

namespace tavik::platform::detail {

BodyStream::BodyStream(std::shared_ptr<CurlMultiDriver> driver, std::shared_ptr<Transfer> transfer)
    : driver_(std::move(driver)), transfer_(std::move(transfer)) {}

BodyStream::~BodyStream() { stop(); }

void BodyStream::stop() const {
  driver_->run([driver = driver_, t = transfer_] { driver->cancel(t); });
}

void BodyStream::read_piece(PendingCompletion<HttpChunkResult> reader) const {
  Transfer& t = *transfer_;
  if (!t.buffer.empty()) {
    std::string piece;
    piece.swap(t.buffer);
    reader.complete(HttpChunkResult(std::optional<std::string>(std::move(piece))));
    driver_->resume(t);
  } else if (t.finished) {
    if (t.failure) {
      reader.complete(HttpChunkResult(make_err(*t.failure)));
    } else {
      reader.complete(HttpChunkResult(std::optional<std::string>()));
    }
  } else {
    t.body_waiter = std::move(reader);
    driver_->resume(t);
  }
}

void BodyStream::write_to_file(int fd, PendingCompletion<HttpBodyFileResult> reader) const {
  Transfer& t = *transfer_;
  // What arrived before the file was handed over goes first; the transfer's
  // next piece can only come after this, on the same thread.
  const std::uint64_t buffered = t.buffer.size();
  if (!t.buffer.empty()) {
    const Result<Unit, int> written = write_whole_buffer(fd, t.buffer.data(), t.buffer.size());
    t.buffer.clear();
    if (!written) {
      reader.complete(HttpBodyFileResult(make_err(HttpBodyFileError{std::nullopt, written.error()})));
      driver_->cancel(transfer_);
      return;
    }
  }
  if (t.finished) {
    if (t.failure) {
      reader.complete(HttpBodyFileResult(make_err(HttpBodyFileError{*t.failure, 0})));
    } else {
      reader.complete(HttpBodyFileResult(buffered));
    }
    return;
  }
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    reader.complete(HttpBodyFileResult(make_err(HttpBodyFileError{std::nullopt, errno})));
    driver_->cancel(transfer_);
    return;
  }
  t.sink_fd = own;
  t.sink_bytes = buffered;
  t.sink_waiter = std::move(reader);
  driver_->resume(t);
}

void BodyStream::gather(std::size_t expected, std::optional<std::size_t> limit,
                        PendingCompletion<HttpBodyResult> reader) const {
  Transfer& t = *transfer_;
  if (limit && t.buffer.size() > *limit) {
    // Stop the transfer now rather than when the answer is dropped: the rest
    // would only be received to be thrown away.
    std::string().swap(t.buffer);
    reader.complete(HttpBodyResult(make_err(HttpFailure::body_too_large(*limit))));
    driver_->cancel(transfer_);
    return;
  }
  std::string all;
  all.reserve(std::max(expected, t.buffer.size()));
  advise_huge_pages(all.data(), all.capacity());
  all += t.buffer;
  std::string().swap(t.buffer);
  if (t.finished) {
    if (t.failure) {
      reader.complete(HttpBodyResult(make_err(*t.failure)));
    } else {
      reader.complete(HttpBodyResult(std::move(all)));
    }
    return;
  }
  t.gathered = std::move(all);
  t.gather_limit = limit;
  t.gathering = true;
  t.gather_waiter = std::move(reader);
  driver_->resume(t);
}

std::size_t on_body_piece(char* data, std::size_t size, std::size_t count, void* transfer) {
  Transfer& t = *static_cast<Transfer*>(transfer);
  const std::size_t length = size * count;
  if (!t.head_done) deliver_head(t);
  if (t.sink_fd >= 0) {
    // Straight from curl's receive buffer to the file: no copy, no other
    // thread.
    const Result<Unit, int> written = write_whole_buffer(t.sink_fd, data, length);
    if (!written) {
      t.sink_error = written.error();
      return 0;  // ends the transfer
    }
    t.sink_bytes += length;
    if (t.socket != CURL_SOCKET_BAD) t.driver->set_wake_mark(t.socket, receive_wake_mark_for(t.easy));
    return length;
  }
  if (t.gathering) {
    if (t.gather_limit && length > *t.gather_limit - t.gathered.size()) {
      t.gather_too_large = true;
      return 0;  // ends the transfer
    }
    t.gathered.append(data, length);
    return length;
  }
  if (t.buffer.size() >= kBodyHighWater) {
    t.paused = true;
    if (t.on_body_held) t.on_body_held();
    return CURL_WRITEFUNC_PAUSE;
  }
  t.buffer.append(data, length);
  if (t.body_waiter) {
    std::string piece;
    piece.swap(t.buffer);
    t.body_waiter.complete(HttpChunkResult(std::optional<std::string>(std::move(piece))));
  }
  return length;
}

}  // namespace tavik::platform::detail
