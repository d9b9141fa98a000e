#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tavik::platform::gtk {

// The page's confirm() and alert() appear as the program's own modal boxes
// on `window` ("取消" and "确定", or "确定" alone) instead of WebKit's box,
// which is titled with the page's address. Handlers connected to
// "script-dialog" before this one come first and may answer themselves.
void attach_script_dialogs(WebKitWebView* view, GtkWindow* window);

}  // namespace tavik::platform::gtk
