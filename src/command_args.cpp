/*
 * Supplies the error text for a bad argument and the lookup of one key in a call's payload.
 */
#include "command_args.hpp"

namespace tavik {

std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view message) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += message;
  return out;
}

const json::Value* find_argument(const json::Value& payload, std::string_view key) {
  // An array or null payload yields no argument rather than an error.
  if (!payload.is_object()) return nullptr;
  const auto& obj = payload.get_ref<const json::Value::object_t&>();
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &it->second;
}

}  // namespace tavik
