#pragma once

#include <string>

namespace tavik::storage {

// A failure of the database layer: SQLite's result code and its text, or one
// of our own texts for a value that cannot be read as the type asked for.
// The text is what users see after "数据库操作失败: ", so it is kept as
// SQLite words it.
struct SqliteError {
  int code = 0;
  std::string message;

  bool operator==(const SqliteError&) const = default;
};

}  // namespace tavik::storage
