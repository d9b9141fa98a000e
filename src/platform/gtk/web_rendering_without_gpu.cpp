#include "platform/gtk/web_rendering_without_gpu.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace tavik::platform::gtk {

namespace {

struct Setting {
  const char* name;
  const char* value;
};

// WebKitGTK's processor painting, its drawing of the page without layers
// composited through OpenGL, GTK's classic scrollbars (which the web
// process's scrollbars follow), and, for WebKit's processes (read when each
// starts, so not by this one), an allocator that keeps the painter's large
// buffers: they come from the heap (below 16 MiB), freed memory stays there
// (up to 32 MiB) and is backed by huge pages where the system gives them on
// request.
constexpr Setting kSettingsWithoutGpu[] = {
    {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
    {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
    {"GTK_OVERLAY_SCROLLING", "0"},
    {"GLIBC_TUNABLES",
     "glibc.malloc.hugetlb=1:glibc.malloc.trim_threshold=33554432:glibc.malloc.mmap_threshold=16777216"},
};

bool can_open(const std::filesystem::path& device) { return ::access(device.c_str(), R_OK | W_OK) == 0; }

}  // namespace

bool has_usable_gpu_device(const std::filesystem::path& device_root) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(device_root / "dri", error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD") && can_open(it->path())) return true;
  }
  return can_open(device_root / "nvidiactl") && can_open(device_root / "nvidia0");
}

std::vector<std::string> adapt_web_rendering_without_gpu(const std::filesystem::path& device_root) {
  std::vector<std::string> set;
  if (has_usable_gpu_device(device_root)) return set;
  for (const Setting& setting : kSettingsWithoutGpu) {
    if (std::getenv(setting.name) != nullptr) continue;
    if (::setenv(setting.name, setting.value, 0) == 0) set.emplace_back(setting.name);
  }
  return set;
}

}  // namespace tavik::platform::gtk
