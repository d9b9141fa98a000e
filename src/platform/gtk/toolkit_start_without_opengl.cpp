#include "platform/gtk/toolkit_start_without_opengl.hpp"

#include <cstdlib>
#include <cstring>

#include "platform/gtk/web_rendering_without_gpu.hpp"

namespace tavik::platform::gtk {

namespace {

// WebKit reads any value but "0" as compositing turned off.
bool compositing_off() {
  const char* value = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  return value != nullptr && std::strcmp(value, "0") != 0;
}

}  // namespace

ToolkitStartWithoutOpenGl::ToolkitStartWithoutOpenGl(const std::filesystem::path& device_root) {
  if (std::getenv(kVariable) != nullptr || !compositing_off() || has_usable_gpu_device(device_root)) return;
  active_ = ::setenv(kVariable, "disable", 1) == 0;
}

ToolkitStartWithoutOpenGl::~ToolkitStartWithoutOpenGl() {
  // Emptied rather than removed: by now the toolkit's threads may be reading
  // the environment, and replacing one value is safe for them where removing
  // a variable, which moves the others, is not.
  if (active_) ::setenv(kVariable, "", 1);
}

}  // namespace tavik::platform::gtk
