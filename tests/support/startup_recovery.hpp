#pragma once

#include "platform/shell/app_handle.hpp"

namespace tavik::testing {

// Set-up starts the start-up recovery as a background task that uses the
// application handle; a test that made the handle waits for it here before
// storing jobs of its own or letting the handle go. False when it did not
// finish in time (or set-up never started one).
bool wait_for_startup_recovery(platform::AppHandle& app);

}  // namespace tavik::testing
