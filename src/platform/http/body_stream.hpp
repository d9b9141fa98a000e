#pragma once

#include <cstddef>
#include <memory>

#include "platform/http/http_transfer.hpp"

namespace tavik::platform::detail {

// The body side of an answer, held by its HttpResponse: the transfer that
// brings the body and the driver it runs on.
class BodyStream {
 public:
  BodyStream(std::shared_ptr<CurlMultiDriver> driver, std::shared_ptr<Transfer> transfer);
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;
  // Nobody will read the rest: stop the transfer.
  ~BodyStream();

  CurlMultiDriver& driver() const { return *driver_; }

  // Ends the transfer soon; a no-op once it has ended.
  void stop() const;

  // On the driver's thread: the next piece, the end or the failure for the
  // reader, at once when there is one, else once the transfer brings it.
  void read_piece(PendingCompletion<HttpChunkResult> reader) const;
  // On the driver's thread: the held bytes go to the file now and every later
  // piece as it arrives; the reader hears how many were written in all.
  void write_to_file(int fd, PendingCompletion<HttpBodyFileResult> reader) const;
  // On the driver's thread: the held bytes and every later piece are
  // appended to one text, room for `expected` bytes set aside at once; the
  // reader hears of it whole at the end, or of a body beyond `limit`.
  void gather(std::size_t expected, std::optional<std::size_t> limit, PendingCompletion<HttpBodyResult> reader) const;

 private:
  std::shared_ptr<CurlMultiDriver> driver_;
  std::shared_ptr<Transfer> transfer_;
};

// curl's write callback: each piece of the body as it arrives, kept for the
// reader (held back above kBodyHighWater), gathered for it or written
// straight to its file.
std::size_t on_body_piece(char* data, std::size_t size, std::size_t count, void* transfer);

}  // namespace tavik::platform::detail
