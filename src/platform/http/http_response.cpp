#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/http/body_stream.hpp"
#include "platform/http/curl_multi_driver.hpp"
#include "platform/http/http_client.hpp"
#include "platform/text/ascii_text.hpp"
#include "platform/text/utf8.hpp"

namespace tavik::platform {

HttpResponse::HttpResponse(std::uint16_t status, std::string url, std::vector<HttpHeader> headers,
                           std::shared_ptr<detail::BodyStream> body)
    : status_(status), url_(std::move(url)), headers_(std::move(headers)), body_(std::move(body)) {}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const HttpHeader& h : headers_) {
    if (iequals_ascii(h.name, name)) return h.value;
  }
  return std::nullopt;
}

// Both reads hop onto the driver's thread, where curl's callbacks also run,
// and resume the reader on its own executor.
asio::awaitable<HttpChunkResult> HttpResponse::chunk() {
  auto initiation = [](auto handler, std::shared_ptr<detail::BodyStream> stream) {
    detail::PendingCompletion<HttpChunkResult> reader(std::move(handler));
    detail::CurlMultiDriver& driver = stream->driver();
    driver.run(
        [stream = std::move(stream), reader = std::move(reader)]() mutable { stream->read_piece(std::move(reader)); });
  };
  return asio::async_initiate<decltype(asio::use_awaitable), void(HttpChunkResult)>(std::move(initiation),
                                                                                    asio::use_awaitable, body_);
}

asio::awaitable<HttpBodyFileResult> HttpResponse::write_body_to(int fd) {
  auto initiation = [](auto handler, std::shared_ptr<detail::BodyStream> stream, int file) {
    detail::PendingCompletion<HttpBodyFileResult> reader(std::move(handler));
    detail::CurlMultiDriver& driver = stream->driver();
    driver.run([stream = std::move(stream), file, reader = std::move(reader)]() mutable {
      stream->write_to_file(file, std::move(reader));
    });
  };
  return asio::async_initiate<decltype(asio::use_awaitable), void(HttpBodyFileResult)>(std::move(initiation),
                                                                                       asio::use_awaitable, body_, fd);
}

asio::awaitable<Result<std::string, HttpFailure>> HttpResponse::bytes(std::optional<std::size_t> max_bytes) {
  // A body of announced length is gathered in place: grown piece by piece,
  // a large one would be copied again at each growth and held up to twice.
  // Only within a limit, so that no announcement alone sets aside more.
  std::size_t expected = 0;
  const auto length = header("Content-Length");
  if (max_bytes && length) {
    std::size_t announced = 0;
    const auto parsed = std::from_chars(length->data(), length->data() + length->size(), announced);
    if (parsed.ec == std::errc() && parsed.ptr == length->data() + length->size()) {
      expected = std::min(announced, *max_bytes);
    }
  }
  // The body is gathered on the driver's thread as curl receives it, rather
  // than handed over piece by piece: each piece would be copied twice, into
  // a buffer of its own and then onto the rest.
  auto initiation = [](auto handler, std::shared_ptr<detail::BodyStream> stream, std::size_t expected,
                       std::optional<std::size_t> limit) {
    detail::PendingCompletion<HttpBodyResult> reader(std::move(handler));
    detail::CurlMultiDriver& driver = stream->driver();
    driver.run([stream = std::move(stream), expected, limit, reader = std::move(reader)]() mutable {
      stream->gather(expected, limit, std::move(reader));
    });
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(HttpBodyResult)>(
      std::move(initiation), asio::use_awaitable, body_, expected, max_bytes);
}

asio::awaitable<Result<std::string, HttpFailure>> HttpResponse::text(std::size_t max_bytes) {
  Result<std::string, HttpFailure> raw = co_await bytes(max_bytes);
  if (!raw) co_return make_err(std::move(raw).error());
  // Well-formed text, the usual answer, is handed on as it is.
  if (is_valid_utf8(raw.value())) co_return std::move(raw).value();
  co_return decode_utf8_lossy(raw.value());
}

}  // namespace tavik::platform
