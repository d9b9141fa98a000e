#include "platform/update/release_comment.hpp"

namespace tavik::platform::update {

namespace {

constexpr std::string_view kVersionField = "version:";
constexpr std::string_view kFieldSeparators = " \t";

}  // namespace

std::optional<std::string_view> release_in_trusted_comment(std::string_view comment) {
  std::optional<std::string_view> release;
  std::size_t start = 0;
  while (start < comment.size()) {
    std::size_t end = comment.find_first_of(kFieldSeparators, start);
    if (end == std::string_view::npos) end = comment.size();
    const std::string_view field = comment.substr(start, end - start);
    start = end + 1;
    if (!field.starts_with(kVersionField)) continue;
    if (release) return std::nullopt;
    release = field.substr(kVersionField.size());
  }
  if (release && release->empty()) return std::nullopt;
  return release;
}

}  // namespace tavik::platform::update
