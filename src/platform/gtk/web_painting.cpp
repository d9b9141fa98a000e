#include "platform/gtk/web_painting.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace tavik::platform::gtk {

namespace {

// WebKitGTK's switch between painting through OpenGL and painting with the processor.
constexpr const char* kProcessorPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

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

void prefer_processor_painting_without_gpu(const std::filesystem::path& device_root) {
  if (std::getenv(kProcessorPaintingVariable) != nullptr) return;
  if (has_usable_gpu_device(device_root)) return;
  ::setenv(kProcessorPaintingVariable, "1", 0);
}

}  // namespace tavik::platform::gtk
