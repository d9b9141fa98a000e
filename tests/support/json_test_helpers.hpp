#pragma once

// Helpers for tests that read JSON records. Header-only: they report through
// GoogleTest, which only the test executable links.

#include <gtest/gtest.h>

#include <string>

#include "platform/json/json_record.hpp"

namespace tavik::testing {

// The value of a JSON text the test wrote itself. A text that does not parse
// fails the test and reads as null.
inline json::Value parse_json(const std::string& text) {
  auto parsed = json::parse_text(text);
  EXPECT_TRUE(parsed.ok()) << "not JSON: " << text;
  return parsed.ok() ? std::move(parsed).value() : json::Value();
}

// The message of a read that is expected to fail.
template <class T>
std::string value_failure(const json::Value& v) {
  auto r = json::read_from_value<T>(v);
  if (r.ok()) return "<read succeeded>";
  return r.error().message();
}

// The array form of a GenerationJob written as an object: its 17 values in
// declaration order.
inline json::Value job_array_of(const json::Value& object) {
  json::Value a = json::Value::array();
  for (const char* key :
       {"id", "mode", "provider", "model", "input", "tavikTaskId", "status", "syncStatus", "syncStartedAt",
        "lastSyncedAt", "syncMessage", "progress", "outputs", "error", "rawResponse", "createdAt", "updatedAt"}) {
    a.push_back(object.at(key));
  }
  return a;
}

}  // namespace tavik::testing
