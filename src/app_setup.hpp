#pragma once

#include <string>

#include "platform/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace tavik {

// Registers the services that live for the whole run and exist before set-up:
// the registry of video-task synchronisations and the network monitor. The
// program's entry point calls it before setup_app. Registering twice keeps the
// first services.
void manage_services(platform::AppHandle& app);

// Prepares the application before the first call is delivered: gives window
// "main" (when there is one) its icon, creates the database and registers the
// managed services. Any failure ends start-up.
Result<Unit, std::string> setup_app(platform::AppHandle& app);

}  // namespace tavik
