#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/shell/access_checker.hpp"
#include "platform/shell/asset_store.hpp"

namespace tavik::platform {

struct RgbaColor {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
};

// A window of the shell. Sizes are logical pixels.
struct WindowDescription {
  std::string label;
  std::string url;  // below the interface's origin
  std::string title;
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  bool maximized = false;
  bool decorations = true;
  RgbaColor background;
};

// Everything a shell needs to know of the application it shows; the
// application fills it in, the shell only reads it.
struct ShellDescription {
  // Names the application's data folder and the window's class.
  std::string application_id;
  // The scheme and host the interface is served under; its pages, and only
  // they, are the "local" pages that the permissions speak of.
  std::string scheme;
  std::string host;
  // The one window the shell opens.
  WindowDescription window;
  const AssetStore* assets = nullptr;
  std::shared_ptr<const AccessChecker> access;
  // Shown from the window's creation until set-up sets the full-size icon:
  // square, 8-bit RGBA, rows top to bottom.
  std::span<const std::uint8_t> default_icon_rgba;
  std::uint32_t default_icon_size = 0;
};

}  // namespace tavik::platform
