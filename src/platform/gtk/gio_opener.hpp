#pragma once

#include "platform/shell/shell_plugins.hpp"

namespace tavik::platform::gtk {

// Opens addresses and files with the handlers the desktop has chosen (GIO's
// default application for the scheme or the file's type). Nothing passes
// through a shell or a command line of ours.
class GioOpener : public Opener {
 public:
  Result<Unit, std::string> open_url(const std::string& url) override;
  Result<Unit, std::string> open_path(const std::filesystem::path& path) override;
  Result<Unit, std::string> reveal_item(const std::filesystem::path& path) override;
};

}  // namespace tavik::platform::gtk
