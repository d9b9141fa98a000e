/*
 * Maps a failed background task to the text the user sees, and logs every failure except a
 * cancellation.
 */
#include "models/unexpected_failure.hpp"

namespace tavik::models {

std::string unexpected_failure_text(const platform::BlockingTaskError& error, std::FILE* stream) {
  if (error.is_cancelled()) return std::string(kProgramEndingText);
  if (stream != nullptr) {
    const std::string line = "unexpected failure of a background task: " + error.describe() + "\n";
    std::fputs(line.c_str(), stream);
    // The stream is flushed at once so the line is not left waiting in a buffer.
    std::fflush(stream);
  }
  return std::string(kUnexpectedFailureText);
}

}  // namespace tavik::models
