#pragma once

#include <memory>

#include "platform/http/http_client.hpp"
#include "platform/http/http_transfer.hpp"

namespace tavik::platform::detail {

// The request as a transfer ready to start, with the client's options
// applied; or, when it may not be sent (an address that does not parse or
// is not HTTP, an unusable method or header), a failure of kind Builder.
Result<std::shared_ptr<Transfer>, HttpFailure> build_transfer(const HttpClientOptions& options, HttpRequest request);

}  // namespace tavik::platform::detail
