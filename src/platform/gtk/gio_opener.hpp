#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/shell/shell_plugins.hpp"

namespace tavik::platform::gtk {

// Opens addresses and files with the handlers the desktop has chosen (GIO's
// default application for the scheme or the file's type). Nothing passes
// through a shell or a command line of ours.
class GioOpener : public Opener {
 public:
  // The programs it starts do not inherit `own_variables`: variables this
  // process set for itself alone.
  explicit GioOpener(std::vector<std::string> own_variables = {}) : own_variables_(std::move(own_variables)) {}

  Result<Unit, std::string> open_url(const std::string& url) override;
  Result<Unit, std::string> open_path(const std::filesystem::path& path) override;
  Result<Unit, std::string> reveal_item(const std::filesystem::path& path) override;

 private:
  Result<Unit, std::string> launch_default(const std::string& uri) const;

  std::vector<std::string> own_variables_;
};

}  // namespace tavik::platform::gtk
