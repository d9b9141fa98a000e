#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/text/debug_text.hpp"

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
  static BlockingTaskError panicked(std::uint64_t task_id, std::optional<std::string> message) {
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
      append_debug_escaped(out, *message_);
      out += '"';
    } else {
      out += " panicked";
    }
    return out;
  }

  bool operator==(const BlockingTaskError&) const = default;

 private:
  BlockingTaskError(std::uint64_t task_id, Kind kind, std::optional<std::string> message)
      : task_id_(task_id), kind_(kind), message_(std::move(message)) {}

  std::uint64_t task_id_;
  Kind kind_;
  std::optional<std::string> message_;
};

}  // namespace tavik::platform
