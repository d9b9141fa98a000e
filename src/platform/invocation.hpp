#pragma once

#include <string>

#include "platform/json_value.hpp"
#include "platform/responder.hpp"

namespace tavik::platform {

// One call from the page: a command name, its argument object and the
// responder that answers it.
struct Invocation {
  std::string command;
  json::Value payload;
  Responder responder;
};

}  // namespace tavik::platform
