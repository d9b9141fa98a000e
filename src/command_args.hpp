#pragma once

// How a command's arguments are read from the call's JSON object: by key, in
// the order the command declares them, stopping at the first that fails.

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json_record.hpp"
#include "platform/result.hpp"
#include "platform/shell/invocation.hpp"

namespace tavik {

// "invalid args `<key>` for command `<command>`: <message>"
std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view message);

// The value under key, or null when the payload is not an object or lacks it.
const json::Value* find_argument(const json::Value& payload, std::string_view key);

template <class T>
Result<T, std::string> required_arg(const platform::Invocation& call, std::string_view key) {
  const json::Value* value = find_argument(call.payload, key);
  if (!value) {
    return make_err(invalid_args_message(key, call.command,
                                         "command " + call.command + " missing required key " + std::string(key)));
  }
  auto read = json::read_from_value<T>(*value);
  if (!read) return make_err(invalid_args_message(key, call.command, read.error().message()));
  return std::move(read).value();
}

// Missing and null both give none.
template <class T>
Result<std::optional<T>, std::string> optional_arg(const platform::Invocation& call, std::string_view key) {
  const json::Value* value = find_argument(call.payload, key);
  if (!value || value->is_null()) return std::optional<T>();
  auto read = json::read_from_value<T>(*value);
  if (!read) return make_err(invalid_args_message(key, call.command, read.error().message()));
  return std::optional<T>(std::move(read).value());
}

}  // namespace tavik
