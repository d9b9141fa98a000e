/*
 * Turns a read error into one message, adding the text position when there is one.
 */
#include "platform/json/json_error.hpp"

namespace tavik::json {

std::string Error::message() const {
  if (line == 0) return reason;
  return reason + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace tavik::json
