#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tavik::platform::update {

// A downloaded update package on its way to replacing the installed program.
// It lives as a hidden file readable only by its owner in the program's own
// folder, so the final rename stays on one file system and is atomic. Unless
// install() has succeeded, the file is removed when the object goes away, so
// any failure leaves the installed program as it was and nothing behind.
class PackageFile {
 public:
  // Fails with a clear text when the program's folder cannot be written to:
  // the update is never installed with more rights than the program has.
  static Result<PackageFile, std::string> create_beside(const std::filesystem::path& executable);

  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&&) = delete;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();

  const std::filesystem::path& path() const { return path_; }

  Result<Unit, std::string> append(std::string_view bytes);

  // Flushes the file to disk, makes it executable (0755) and renames it over
  // `executable`, then flushes the folder so that the rename survives a crash.
  Result<Unit, std::string> install_over(const std::filesystem::path& executable);

 private:
  PackageFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::filesystem::path path_;
  int fd_ = -1;
  bool installed_ = false;
};

}  // namespace tavik::platform::update
