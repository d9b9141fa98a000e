#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/json/json_value.hpp"

namespace tavik::platform {

// What a command call is answered with.
struct Answer {
  enum class Kind {
    Json,      // body is JSON text
    Bytes,     // body is raw bytes
    Rejected,  // body is the JSON text of the rejection value
  };
  Kind kind = Kind::Json;
  std::string body;
};

// Answers one call exactly once. Later answers are ignored; a responder
// destroyed without answering rejects the call, so the page never waits for a
// reply that cannot come.
class Responder {
 public:
  using Deliver = std::function<void(Answer)>;

  explicit Responder(Deliver deliver);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve_json(std::string json_text);
  void resolve_bytes(std::string bytes);
  void reject(const json::Value& value);
  void reject_text(std::string_view message);  // rejects with a JSON string
  bool answered() const;

  // What the call is rejected with should the responder be destroyed
  // without an answer (a command that failed in a way nobody planned for),
  // in place of the shell's own text. Shared by every responder moved from
  // this one.
  void reject_if_unanswered(const json::Value& value);

 private:
  void deliver(Answer answer);
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tavik::platform
