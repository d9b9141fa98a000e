#pragma once

// How a command's outcome travels back to the page.

#include <string>

#include "models/app_error.hpp"
#include "platform/json/json_record.hpp"
#include "platform/result.hpp"
#include "platform/shell/responder.hpp"

namespace tavik {

// Rejects with the error as {code, detail, message}.
void command_rejection_from_app_error(platform::Responder& responder, const models::AppError& error);

// A success is written as its record's JSON; an AppError rejects as above.
template <class T>
void answer_record(platform::Responder& responder, const Result<T, models::AppError>& outcome) {
  if (outcome) {
    responder.resolve_json(json::to_text(outcome.value()));
  } else {
    command_rejection_from_app_error(responder, outcome.error());
  }
}

// For the commands whose failures are plain message texts.
template <class T>
void answer_record(platform::Responder& responder, const Result<T, std::string>& outcome) {
  if (outcome) {
    responder.resolve_json(json::to_text(outcome.value()));
  } else {
    responder.reject_text(outcome.error());
  }
}

}  // namespace tavik
