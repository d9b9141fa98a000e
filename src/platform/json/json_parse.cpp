/*
 * Parses a whole JSON text into a value. Trailing non-whitespace, or any read failure, comes back
 * as an error result instead.
 */
#include "platform/json/json_record.hpp"

namespace tavik::json {

Result<Value, Error> parse_text(std::string_view text) {
  try {
    TextCursor c(text);
    Value v = c.take_value();
    c.finish();
    return v;
  } catch (ReadFailure& f) {
    return make_err(std::move(f.error));
  }
}

}  // namespace tavik::json
