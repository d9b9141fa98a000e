#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace tavik::platform::gtk {

// The page's right-click menu offers what a desktop program's own fields
// offer: cut, copy, paste, delete and select all (and the input helpers) in
// text fields, copy on selected text. Browser items (back, forward, stop,
// reload, open or save a link or image, media controls) are taken out; a
// menu left empty is not shown. `shown`, when set, sees each menu that is
// shown, after the filtering.
void attach_context_menu_filter(WebKitWebView* view, std::function<void(WebKitContextMenu*)> shown = {});

}  // namespace tavik::platform::gtk
