#pragma once

#include <string>
#include <string_view>

namespace tavik::platform {

// Outside text (a remote task id, say) as exactly one path segment of an
// address: every byte except the unreserved ASCII letters, digits, "-", ".",
// "_" and "~" is percent-encoded (upper-case hex), so "/", "?", "#", "%",
// blanks and control characters cannot end the segment, start a query or a
// fragment, or smuggle in an escape of their own. A segment made only of dots
// ("." or "..") has its dots encoded as well, so it is not read as a step
// within the path. An empty text stays empty: callers that append the result
// to a path must refuse blank text themselves.
std::string encode_path_segment(std::string_view text);

}  // namespace tavik::platform
