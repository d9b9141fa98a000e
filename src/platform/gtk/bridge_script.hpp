#pragma once

#include <string>
#include <string_view>

namespace tavik::platform::gtk {

// Where the page posts its command calls, below the interface's origin.
inline constexpr std::string_view kInvokePathPrefix = "/__tavik__/invoke/";
// The request header that carries the run's token.
inline constexpr std::string_view kTokenHeader = "X-Tavik-Token";
// The attribute that marks the title bar's drag area: a primary-button press
// on an element that carries it moves the window, a double press toggles
// maximising.
inline constexpr std::string_view kDragRegionAttribute = "data-tavik-drag-region";

// The script that installs window.__TAVIK_SHELL__ in the page before any of
// the page's own scripts run.
std::string bridge_script(std::string_view token);

}  // namespace tavik::platform::gtk
