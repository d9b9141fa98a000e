#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tavik::platform {

// Where the shell delivers events to the page.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // payload_json is the event's payload as JSON text.
  virtual Result<Unit, std::string> emit(std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace tavik::platform
