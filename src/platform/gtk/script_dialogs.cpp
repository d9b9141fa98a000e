#include "platform/gtk/script_dialogs.hpp"

#include <string>
#include <vector>

#include "platform/gtk/native_question.hpp"

namespace tavik::platform::gtk {

namespace {

constexpr std::size_t kConfirm = 1;

gboolean show(GtkWindow* window, WebKitScriptDialog* dialog) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  std::vector<std::string> buttons;
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    buttons = {"取消", "确定"};
  } else if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
    buttons = {"确定"};
  } else {
    return FALSE;  // the interface asks no other kind
  }
  // The page waits for its answer while the box is shown; the dialog is
  // kept until it is closed with that answer.
  webkit_script_dialog_ref(dialog);
  ask_question(window, webkit_script_dialog_get_message(dialog), buttons, buttons.size() - 1,
               [dialog, type](std::optional<std::size_t> chosen) {
                 if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
                   webkit_script_dialog_confirm_set_confirmed(dialog, chosen == kConfirm ? TRUE : FALSE);
                 }
                 webkit_script_dialog_close(dialog);
                 webkit_script_dialog_unref(dialog);
               });
  return TRUE;
}

}  // namespace

void attach_script_dialogs(WebKitWebView* view, GtkWindow* window) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
                     return show(static_cast<GtkWindow*>(data), dialog);
                   }),
                   window);
}

}  // namespace tavik::platform::gtk
