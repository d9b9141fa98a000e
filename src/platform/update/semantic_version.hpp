#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace tavik::platform::update {

// A version in the strict form of Semantic Versioning 2.0.0:
// MAJOR.MINOR.PATCH, optionally "-" and dot-separated pre-release
// identifiers, optionally "+" and build identifiers. Numbers carry no leading
// zeros and no prefix such as "v".
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  // Precedence: build identifiers are ignored, a pre-release sorts before its
  // release, numeric identifiers compare as numbers and below text ones.
  std::strong_ordering operator<=>(const SemanticVersion& other) const;
  bool operator==(const SemanticVersion& other) const { return (*this <=> other) == 0; }

  std::string to_text() const;
};

// The error text says what is wrong with the text and quotes it.
Result<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

}  // namespace tavik::platform::update
