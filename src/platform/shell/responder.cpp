/*
 * Keeps a responder's answer state behind a shared pointer, so moves carry it along. deliver marks
 * the call answered before it invokes the callback, so the first answer wins. The destructor uses
 * the same path to reject a call that nobody answered.
 */
#include "platform/shell/responder.hpp"

#include <atomic>

#include "platform/json/json_writer.hpp"

namespace tavik::platform {

struct Responder::State {
  Deliver deliver;
  std::atomic<bool> answered{false};
  // Set before the call is handed to whoever answers it, never after.
  std::string unanswered_rejection;
};

Responder::Responder(Deliver deliver) : state_(std::make_shared<State>()) { state_->deliver = std::move(deliver); }

Responder::~Responder() {
  if (!state_ || state_->answered.load()) return;
  // When no rejection text was set through reject_if_unanswered, the shell's own message is sent.
  if (state_->unanswered_rejection.empty()) {
    reject_text("the command ended without an answer");
  } else {
    deliver(Answer{Answer::Kind::Rejected, state_->unanswered_rejection});
  }
}

void Responder::deliver(Answer answer) {
  // A moved-from responder has no state and answers nothing. exchange checks and marks in one
  // step, so two threads answering at once still deliver only one answer.
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->deliver) state_->deliver(std::move(answer));
}

void Responder::resolve_json(std::string json_text) { deliver(Answer{Answer::Kind::Json, std::move(json_text)}); }

void Responder::resolve_bytes(std::string bytes) { deliver(Answer{Answer::Kind::Bytes, std::move(bytes)}); }

void Responder::reject(const json::Value& value) {
  deliver(Answer{Answer::Kind::Rejected, json::to_compact_text(value)});
}

void Responder::reject_text(std::string_view message) { reject(json::Value(std::string(message))); }

void Responder::reject_if_unanswered(const json::Value& value) {
  if (state_) state_->unanswered_rejection = json::to_compact_text(value);
}

bool Responder::answered() const { return state_ && state_->answered.load(); }

}  // namespace tavik::platform
