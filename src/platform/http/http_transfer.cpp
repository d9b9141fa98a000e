/*
 * Turns the end of a curl transfer into what its waiter hears. describe_transfer_failure builds an
 * HttpFailure from the curl code, the error buffer and the OS errno. finish_transfer releases the
 * handles and closes the sink. It then completes the first pending waiter it finds, checked in
 * this order: head, file sink, gatherer, chunk reader.
 */
#include "platform/http/http_transfer.hpp"

#include <unistd.h>

#include "platform/files/os_error.hpp"

namespace tavik::platform::detail {

Transfer::~Transfer() {
  release_handles();
  close_sink();
}

void Transfer::close_sink() {
  // Resetting to -1 makes a later call a no-op, so finish_transfer and then the destructor can
  // both call this.
  if (sink_fd >= 0) ::close(sink_fd);
  sink_fd = -1;
}

void Transfer::release_handles() {
  // Each pointer is nulled so that a second call, from the destructor after finish_transfer, frees
  // nothing twice.
  if (easy) curl_easy_cleanup(easy);
  easy = nullptr;
  if (header_list) curl_slist_free_all(header_list);
  header_list = nullptr;
}

namespace {

// Covers curl codes for name resolution, connecting, TLS setup and proxy failures; the answer goes
// into is_connect.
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

}  // namespace

// Once the head has arrived it is the body that broke off, which (like a body
// that cannot be read) names no address.
HttpFailure describe_transfer_failure(const Transfer& t, CURLcode code) {
  // Example: a timeout after the head gives Decode with no url, CURLE_TOO_MANY_REDIRECTS before
  // the head gives Redirect, and any other code before the head gives Request.
  const HttpFailureKind kind = t.head_done                        ? HttpFailureKind::Decode
                               : code == CURLE_TOO_MANY_REDIRECTS ? HttpFailureKind::Redirect
                                                                  : HttpFailureKind::Request;
  std::vector<std::string> causes;
  std::string detail(t.error_buffer);
  // curl's error buffer holds the more specific message when curl wrote one; otherwise the generic
  // text for the code is used.
  causes.push_back(detail.empty() ? std::string(curl_easy_strerror(code)) : std::move(detail));
  long os_error = 0;
  if (t.easy && curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK && os_error != 0) {
    causes.push_back(os_error_text(static_cast<int>(os_error)));
  }
  HttpFailure failure = HttpFailure::make(
      kind, kind == HttpFailureKind::Decode ? std::nullopt : std::optional<std::string_view>(t.url), std::move(causes));
  failure.is_timeout = code == CURLE_OPERATION_TIMEDOUT;
  failure.is_connect = is_connect_code(code);
  failure.head_received = t.head_done;
  return failure;
}

void finish_transfer(Transfer& t, std::optional<HttpFailure> failure) {
  t.release_handles();
  t.finished = true;
  // Closed before the reader hears of the end, so that its own close of the
  // file is the last one.
  t.close_sink();
  if (t.head_waiter) {
    // With the sender still waiting there is no answer, so no body to read.
    HttpFailure sent =
        failure ? std::move(*failure) : HttpFailure::make(HttpFailureKind::Request, t.url, {"no answer arrived"});
    t.head_waiter.complete(HttpSendResult(make_err(std::move(sent))));
    return;
  }
  // Kept on the transfer and used below for whichever body waiter is pending.
  t.failure = std::move(failure);
  if (t.sink_waiter) {
    // A write error on the sink takes precedence over a transfer failure; the result then carries
    // the errno and no HttpFailure.
    if (t.sink_error) {
      t.sink_waiter.complete(HttpBodyFileResult(make_err(HttpBodyFileError{std::nullopt, *t.sink_error})));
    } else if (t.failure) {
      t.sink_waiter.complete(HttpBodyFileResult(make_err(HttpBodyFileError{*t.failure, 0})));
    } else {
      t.sink_waiter.complete(HttpBodyFileResult(t.sink_bytes));
    }
    return;
  }
  if (t.gather_waiter) {
    // Going over the limit is reported as body_too_large with the reader's limit, ahead of any
    // transfer failure.
    if (t.gather_too_large) {
      t.gather_waiter.complete(HttpBodyResult(make_err(HttpFailure::body_too_large(*t.gather_limit))));
    } else if (t.failure) {
      t.gather_waiter.complete(HttpBodyResult(make_err(*t.failure)));
    } else {
      t.gather_waiter.complete(HttpBodyResult(std::move(t.gathered)));
    }
    t.gathered = std::string();
    return;
  }
  if (t.body_waiter) {
    // Buffered body is handed over first; this call then delivers only the piece, not the end or
    // the failure.
    if (!t.buffer.empty()) {
      std::string piece;
      piece.swap(t.buffer);
      t.body_waiter.complete(HttpChunkResult(std::optional<std::string>(std::move(piece))));
    } else if (t.failure) {
      t.body_waiter.complete(HttpChunkResult(make_err(*t.failure)));
    } else {
      t.body_waiter.complete(HttpChunkResult(std::optional<std::string>()));
    }
  }
}

}  // namespace tavik::platform::detail
