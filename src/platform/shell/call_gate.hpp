#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavik::platform {

// Why a command request of the page is not taken.
struct CallRefusal {
  int status = 403;
  std::string message;
};

// Decides, from the request alone and before anything is read or run,
// whether a command request may go on: it must be posted, carry this run's
// token, and come from no origin but our own (a same-origin request names
// none). A page of another origin can post to our scheme, so neither the
// scheme nor the path is proof of who is calling.
std::optional<CallRefusal> refuse_call(std::string_view method, std::optional<std::string_view> token,
                                       std::optional<std::string_view> origin, std::string_view expected_token,
                                       std::string_view own_origin);

}  // namespace tavik::platform
