#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/async/blocking_task_error.hpp"

namespace tavik::models {

// What a user is told in place of a failure nobody planned for: the rest of
// an error message after its command's own prefix.
inline constexpr std::string_view kUnexpectedFailureText = "发生意外错误";
// The same for work that never ran because the program was ending.
inline constexpr std::string_view kProgramEndingText = "程序正在退出";

// The text that stands for a blocking function that produced no value. The
// task's number and an exception's text mean nothing to a user, so they
// never reach the page; what a function threw is written on `stream` (the
// standard error stream) instead, for whoever looks into it. Work cut short
// by the end of the program is expected and writes nothing.
std::string unexpected_failure_text(const platform::BlockingTaskError& error, std::FILE* stream = stderr);

}  // namespace tavik::models
