#pragma once

#include "platform/shell/app_handle.hpp"
#include "platform/shell/invocation.hpp"

namespace tavik {

// The program's one command handler. Takes a call whose name is one of the
// program's commands (exact, case-sensitive) and answers it exactly once;
// returns false without answering for any other name. Inline commands run on
// the calling thread; every other command runs as its own detached task on the
// runtime, and its arguments are read there.
bool invoke_handler(platform::AppHandle& app, platform::Invocation& call);

}  // namespace tavik
