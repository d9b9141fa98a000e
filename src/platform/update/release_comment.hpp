#pragma once

#include <optional>
#include <string_view>

namespace tavik::platform::update {

// The release that a signature's trusted comment names. The comment is a
// list of "name:value" fields separated by tabs or spaces (minisign's own
// default is "timestamp:...<tab>file:..."); the release is the value of the
// one field named "version". A comment with no such field, an empty one or
// more than one names no release, so a signature made for one release never
// passes for another, and a version never matches by a part of its text.
std::optional<std::string_view> release_in_trusted_comment(std::string_view comment);

}  // namespace tavik::platform::update
