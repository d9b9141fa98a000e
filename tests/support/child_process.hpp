#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavik::testing {

// Runs program with arguments (the first is its name), waits for it and
// returns its exit status; -1 when it could not be started or did not exit
// normally. Standard output and error go to output_file when one is given.
int run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& output_file = {});

}  // namespace tavik::testing
