#pragma once

#include <string>

#include "platform/shell/app_handle.hpp"
#include "platform/result.hpp"

namespace tavik {

// Prepares the application before the first call is delivered: gives window
// "main" (when there is one) its icon, creates the database and registers the
// managed services. Any failure ends start-up.
Result<Unit, std::string> setup_app(platform::AppHandle& app);

}  // namespace tavik
