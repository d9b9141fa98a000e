/*
 * Creates the client and sends requests. build only checks that libcurl starts, and send finds the
 * driver of the calling coroutine's event loop, builds a transfer from the options and the
 * request, then suspends until the head arrives or the request fails. The waiting is handed to the
 * driver's thread, which keeps the completion with the transfer.
 */
#include "platform/http/http_client.hpp"

#include <string>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/http/curl_multi_driver.hpp"
#include "platform/http/request_builder.hpp"

namespace tavik::platform {

Result<HttpClient, HttpFailure> HttpClient::build(HttpClientOptions options) {
  std::string failure;
  if (!detail::start_curl(failure)) {
    return make_err(HttpFailure::make(HttpFailureKind::Builder, std::nullopt, {std::move(failure)}));
  }
  return HttpClient(std::move(options));
}

namespace {

asio::awaitable<HttpSendResult> await_head(std::shared_ptr<detail::CurlMultiDriver> driver,
                                           std::shared_ptr<detail::Transfer> transfer) {
  auto initiation = [](auto handler, std::shared_ptr<detail::CurlMultiDriver> d, std::shared_ptr<detail::Transfer> t) {
    detail::PendingCompletion<HttpSendResult> sender(std::move(handler));
    detail::CurlMultiDriver& on = *d;
    // The task keeps d alive until it runs; after the loop's shutdown run drops it, sender
    // included, and the coroutine never resumes.
    on.run([d = std::move(d), t = std::move(t), sender = std::move(sender)]() mutable {
      // Set before add, since add finishes the transfer at once when curl refuses the handle.
      t->head_waiter = std::move(sender);
      d->add(t);
    });
  };
  return asio::async_initiate<decltype(asio::use_awaitable), void(HttpSendResult)>(
      std::move(initiation), asio::use_awaitable, std::move(driver), std::move(transfer));
}

}  // namespace

asio::awaitable<HttpSendResult> HttpClient::send(HttpRequest request) const {
  std::string failure;
  std::shared_ptr<detail::CurlMultiDriver> driver =
      detail::CurlMultiDriver::of(co_await asio::this_coro::executor, failure);
  if (!driver) co_return make_err(HttpFailure::make(HttpFailureKind::Builder, std::nullopt, {std::move(failure)}));
  Result<std::shared_ptr<detail::Transfer>, HttpFailure> built = detail::build_transfer(options_, std::move(request));
  if (!built) co_return make_err(std::move(built).error());
  std::shared_ptr<detail::Transfer> transfer = std::move(built).value();
  // A plain pointer: the shared driver moves into await_head.
  transfer->driver = driver.get();
  co_return co_await await_head(std::move(driver), std::move(transfer));
}

}  // namespace tavik::platform
