#pragma once

#include <nlohmann/json.hpp>

namespace tavik::json {

// The in-memory JSON tree. Its objects are ordered maps, so every object the
// program builds or keeps is written with its keys in ascending byte order.
// Only the tree is used from this library: text is read and written by our own
// reader and writer, whose messages and number forms are part of the program's
// visible behaviour.
using Value = nlohmann::json;

}  // namespace tavik::json
