/*
 * Turns command failures into rejections for the page and writes a line about an unexpected
 * exception to a stream.
 */
#include "command_answers.hpp"

#include <exception>

#include "models/unexpected_failure.hpp"
#include "platform/text/debug_text.hpp"

namespace tavik {

void command_rejection_from_app_error(platform::Responder& responder, const models::AppError& error) {
  responder.reject(models::app_error_to_json_value(error));
}

json::Value unexpected_failure_rejection(std::string_view failure, bool as_text) {
  // Example: failure "loading settings" becomes that text, ": ", then the fixed unexpected-failure
  // text; it is sent as a bare string, or wrapped as an unknown_error AppError.
  std::string message = std::string(failure) + ": " + std::string(models::kUnexpectedFailureText);
  if (as_text) return json::Value(std::move(message));
  return models::app_error_to_json_value(
      models::new_app_error_from_string(models::error_code::kUnknownError, std::move(message)));
}

void report_unexpected_exception(std::string_view command, std::FILE* stream) {
  std::string line = "command ";
  line += command;
  line += " failed unexpectedly: ";
  try {
    // Rethrows the exception being handled so its type can be examined; with none active this
    // calls std::terminate.
    throw;
  } catch (const std::exception& thrown) {
    line += '"';
    platform::append_debug_escaped(line, thrown.what());
    line += '"';
  } catch (...) {
    line += "something that is not an exception was thrown";
  }
  line += '\n';
  std::fputs(line.c_str(), stream);
  std::fflush(stream);
}

}  // namespace tavik
