#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/result.hpp"

namespace tavik::platform {

// A window of the shell as set-up sees it.
class AppWindow {
 public:
  virtual ~AppWindow() = default;
  virtual const std::string& label() const = 0;
  // Decodes `image` (its format recognised from its content) and makes it the
  // window's icon; the error is the decoder's or the window system's text.
  virtual Result<Unit, std::string> set_icon(std::span<const std::uint8_t> image) = 0;
};

}  // namespace tavik::platform
