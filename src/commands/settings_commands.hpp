#pragma once

#include "models/app_info.hpp"

namespace tavik::commands {

// Constant: reads no settings, so it answers even when they cannot be read.
models::AppInfo get_app_info();

}  // namespace tavik::commands
