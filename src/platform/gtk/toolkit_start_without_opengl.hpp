#pragma once

#include <filesystem>

namespace tavik::platform::gtk {

// GTK opens the display by probing OpenGL, which without a graphics device
// means loading Mesa's software rasteriser and LLVM: about 125 ms of the main
// thread, before the window can be made and WebKit's processes started. Once
// WebKit paints the page with the processor and draws it without composited
// layers (see adapt_web_rendering_without_gpu), nothing in this process uses
// an OpenGL context of GTK's. So, while an instance lives, and only then (no
// usable graphics device, WebKit's compositing off, GDK_GL not set by the
// user), GDK_GL is "disable". GDK reads it once, as it opens the display;
// afterwards it is emptied, which means no setting, so that WebKit's
// processes, started later, keep the OpenGL display they cannot do without.
// It changes the environment: create it before any other thread runs.
class ToolkitStartWithoutOpenGl {
 public:
  explicit ToolkitStartWithoutOpenGl(const std::filesystem::path& device_root = "/dev");
  ~ToolkitStartWithoutOpenGl();
  ToolkitStartWithoutOpenGl(const ToolkitStartWithoutOpenGl&) = delete;
  ToolkitStartWithoutOpenGl& operator=(const ToolkitStartWithoutOpenGl&) = delete;

  // Whether GDK_GL was set, and is this program's own variable from then on.
  bool active() const { return active_; }

  static constexpr const char* kVariable = "GDK_GL";

 private:
  bool active_ = false;
};

}  // namespace tavik::platform::gtk
