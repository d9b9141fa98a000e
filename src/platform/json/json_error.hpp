#pragma once

#include <cstddef>
#include <exception>
#include <string>

namespace tavik::json {

// A failed read of JSON text or of a JSON value. Reads from text carry the
// line and column at which the reader stopped; reads from a value carry none.
struct Error {
  std::string reason;
  std::size_t line = 0;
  std::size_t column = 0;

  // The reason, followed by " at line L column C" when there is a position.
  std::string message() const;
};

// Thrown inside the reader and caught at its public entry points, which turn it
// into an Error value; it never escapes this library.
struct ReadFailure : std::exception {
  Error error;
  explicit ReadFailure(Error e) : error(std::move(e)) {}
  const char* what() const noexcept override { return error.reason.c_str(); }
};

}  // namespace tavik::json
