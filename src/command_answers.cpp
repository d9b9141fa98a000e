#include "command_answers.hpp"

namespace tavik {

void command_rejection_from_app_error(platform::Responder& responder, const models::AppError& error) {
  responder.reject(models::app_error_to_json_value(error));
}

}  // namespace tavik
