#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tavik::platform::update {

// Whether a file can run in place of this program on this computer, as far
// as its ELF header tells: the ELF magic, the word size and byte order this
// program was built with, this processor, and the type of an executable
// (fixed or position-independent). A signed file can still be the wrong
// file (a document, another platform's build); it is refused before it
// replaces anything, with a text that says why.
Result<Unit, std::string> check_program_header(std::string_view first_bytes);

// The same over the first bytes of the file on disk.
Result<Unit, std::string> check_program_file(const std::filesystem::path& file);

}  // namespace tavik::platform::update
