#pragma once

#include <string>

namespace tavik::platform {

// "No such file or directory (os error 2)": the system's text for an errno
// value, with the number, as error messages of this program quote it.
std::string os_error_text(int error_number);

}  // namespace tavik::platform
