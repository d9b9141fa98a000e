#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tavik::platform::update {

// True when `name` is a package file name that PackageFile gives a download
// for the program named `program_name`: "." + program_name + ".update-" and
// the six letters or digits that mkstemp fills in.
bool is_package_file_name(std::string_view name, std::string_view program_name);

// Removes the package files that earlier runs left beside `executable` (a
// download cut off when the program was killed), and nothing else: only
// regular files of that exact name pattern, owned by the current user, that
// no running download holds. Returns how many were removed; what cannot be
// read or removed is left alone without a word.
std::size_t remove_package_leftovers(const std::filesystem::path& executable);

}  // namespace tavik::platform::update
