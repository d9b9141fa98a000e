/*
 * Makes a separately named folder for each object, with a random v4 UUID in the name, and offers
 * whole-file read and write helpers that throw on failure.
 */
#include "support/temp_dir.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/text/uuid.hpp"

namespace tavik::testing {

TempDir::TempDir() {
  path_ = std::filesystem::temp_directory_path() / ("tavik-test-" + platform::new_uuid_v4());
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // Errors land in ec and are ignored, so the destructor never throws, even when the folder is
  // already gone.
  std::error_code ec;
  // Tests may leave folders without write or search permission behind.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  // trunc drops earlier content; the check after writing catches both a failed open and a failed
  // write.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tavik::testing
