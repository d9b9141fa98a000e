#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavik::platform::gtk {

// Whether `device_root` (normally /dev) holds a graphics device that this
// process may open: a DRM render node, or NVIDIA's device. Without one,
// OpenGL, where there is any, is Mesa's software rasteriser.
bool has_usable_gpu_device(const std::filesystem::path& device_root);

// Without a usable graphics device (see above), WebKit's drawing through
// OpenGL runs on the processor, and its defaults then cost dearly:
// - it paints its layers through OpenGL, on the web process's main thread,
//   and a page's first frames take several times what its processor painting
//   takes for the same picture, so it is told to paint with the processor;
// - it composites every frame of the window through OpenGL, and the software
//   rasteriser then takes both processors of a small machine for each frame
//   of an animation and delays the page's own work at its start, so the page
//   is drawn without composited layers, as one picture. What such a drawing
//   lacks is the blur of what lies behind a translucent backdrop, which then
//   only dims;
// - it composites a new frame, over and over, for as long as an overlay
//   scrollbar is on the page, which keeps a processor busy while the window
//   stands idle, so the scrollbars are the classic ones;
// - its processor painting draws each frame through buffers the size of the
//   view, which the C library's allocator maps afresh and hands back every
//   time: the page faults of touching them again (thousands per frame, each
//   dear on a virtual machine) took a third of the first frame's time, so
//   WebKit's processes keep such buffers in their heap instead, on huge
//   pages where the system allows them.
// A variable already in the environment is kept. Returns the names of the
// variables it set, which programs started from this one should not inherit.
// It changes the environment: call it before any other thread runs.
std::vector<std::string> adapt_web_rendering_without_gpu(const std::filesystem::path& device_root = "/dev");

}  // namespace tavik::platform::gtk
