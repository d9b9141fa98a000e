#pragma once

#include <filesystem>

namespace tavik::platform::gtk {

// Whether `device_root` (normally /dev) holds a graphics device that this
// process may open: a DRM render node, or NVIDIA's device. Without one, any
// OpenGL there is is Mesa's software rasteriser.
bool has_usable_gpu_device(const std::filesystem::path& device_root);

// WebKitGTK paints its layers through OpenGL by default. Without a graphics
// device that OpenGL is drawn by the processor, on the web process's main
// thread, and a page's first frames then cost several times what WebKit's
// own processor painting costs (which draws the same picture, filters and
// backdrop blur included, on worker threads). So when `device_root` has no
// usable device, the web processes started later are told to paint with the
// processor. A choice already in the environment is kept. It changes the
// environment: call it before any other thread runs.
void prefer_processor_painting_without_gpu(const std::filesystem::path& device_root = "/dev");

}  // namespace tavik::platform::gtk
