#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavik::platform {

// Why a function handed to the blocking pool produced no value. The texts from
// describe() end up in logs and error reports that other tools parse, so
// their wording must stay exactly as it is.
class BlockingTaskError {
 public:
  enum class Kind {
    // The pool shut down before the function started.
    Cancelled,
    // The function threw.
    Panicked,
  };

  static BlockingTaskError cancelled(std::uint64_t task_id) {
    return BlockingTaskError(task_id, Kind::Cancelled, std::nullopt);
  }

  // message is the what() of a std::exception; nullopt when the function
  // threw something else, which carries no text we could show.
  static BlockingTaskError panicked(std::uint64_t task_id,
                                    std::optional<std::string> message) {
    return BlockingTaskError(task_id, Kind::Panicked, std::move(message));
  }

  std::uint64_t task_id() const { return task_id_; }
  Kind kind() const { return kind_; }
  bool is_cancelled() const { return kind_ == Kind::Cancelled; }
  bool is_panic() const { return kind_ == Kind::Panicked; }
  const std::optional<std::string>& panic_message() const { return message_; }

  // One of:
  //   task N was cancelled
  //   task N panicked with message "MSG"
  //   task N panicked
  std::string describe() const {
    std::string out = "task " + std::to_string(task_id_);
    if (kind_ == Kind::Cancelled) {
      out += " was cancelled";
    } else if (message_) {
      out += " panicked with message \"";
      append_escaped(out, *message_);
      out += '"';
    } else {
      out += " panicked";
    }
    return out;
  }

  bool operator==(const BlockingTaskError&) const = default;

  // Quotes and control characters are escaped so that a message can never
  // break out of its quotes or split a log line.
  static void append_escaped(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      switch (c) {
        case '\\': out += "\\\\"; continue;
        case '"': out += "\\\""; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\0': out += "\\0"; continue;
        default: break;
      }
      if (c < 0x20 || c == 0x7f) {
        append_code_point_escape(out, c);
      } else if (c == 0xc2 && i + 1 < text.size() &&
                 static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
        // U+0080..U+009F are control characters too; in UTF-8 they are C2 80..C2 9F.
        append_code_point_escape(out, static_cast<unsigned char>(text[i + 1]));
        ++i;
      } else {
        out += static_cast<char>(c);
      }
    }
  }

 private:
  BlockingTaskError(std::uint64_t task_id, Kind kind, std::optional<std::string> message)
      : task_id_(task_id), kind_(kind), message_(std::move(message)) {}

  static void append_code_point_escape(std::string& out, unsigned code_point) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u{";
    if (code_point >= 0x10) out += kHex[(code_point >> 4) & 0xf];
    out += kHex[code_point & 0xf];
    out += '}';
  }

  std::uint64_t task_id_;
  Kind kind_;
  std::optional<std::string> message_;
};

}  // namespace tavik::platform
