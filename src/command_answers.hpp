#pragma once

// How a command's outcome travels back to the page.

#include <cstdio>
#include <string>
#include <string_view>

#include "models/app_error.hpp"
#include "platform/json/json_record.hpp"
#include "platform/json/json_value.hpp"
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

// The rejection of a command that failed in a way nobody planned for (it
// threw): `failure`, what failed in the words of the command's own errors,
// followed by ": 发生意外错误"; an AppError of code "unknown_error", or the
// bare text for a command whose failures are texts. What was thrown never
// reaches the page: an exception's name or text tells a user nothing.
json::Value unexpected_failure_rejection(std::string_view failure, bool as_text);

// Writes on `stream` (the standard error stream) one line naming the
// command and what the exception being handled says, for whoever looks
// into the failure. Call it only inside a catch block.
void report_unexpected_exception(std::string_view command, std::FILE* stream = stderr);

}  // namespace tavik
