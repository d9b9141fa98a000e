#pragma once

#include <string>

#include "platform/json/json_value.hpp"
#include "platform/shell/responder.hpp"

namespace tavik::platform {

// One call from the page: a command name, its argument object and the
// responder that answers it.
struct Invocation {
  std::string command;
  json::Value payload;
  Responder responder;
};

}  // namespace tavik::platform
