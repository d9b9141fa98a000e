#include "platform/gtk/native_question.hpp"

#include <utility>

namespace tavik::platform::gtk {

void ask_question(GtkWindow* parent, const std::string& message, const std::vector<std::string>& buttons,
                  std::size_t default_button, std::function<void(std::optional<std::size_t>)> done) {
  // "%s": the message is the page's text and is never read as a format or
  // as markup.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", message.c_str());
  const gchar* title = gtk_window_get_title(parent);
  gtk_window_set_title(GTK_WINDOW(dialog), title != nullptr ? title : "");
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<gint>(i));
  }
  if (default_button < buttons.size()) {
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(default_button));
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), static_cast<gint>(default_button)));
  }
  auto* answer = new std::function<void(std::optional<std::size_t>)>(std::move(done));
  const auto count = static_cast<gint>(buttons.size());
  g_object_set_data(G_OBJECT(dialog), "tavik-button-count", GINT_TO_POINTER(count));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* shown, gint response, gpointer data) {
        auto* answer = static_cast<std::function<void(std::optional<std::size_t>)>*>(data);
        const gint count = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(shown), "tavik-button-count"));
        // Escape and the window's close give a negative response.
        std::optional<std::size_t> chosen;
        if (response >= 0 && response < count) chosen = static_cast<std::size_t>(response);
        auto call = std::move(*answer);
        *answer = nullptr;
        gtk_widget_destroy(GTK_WIDGET(shown));
        if (call) call(chosen);
      }),
      answer,
      +[](gpointer data, GClosure*) { delete static_cast<std::function<void(std::optional<std::size_t>)>*>(data); },
      GConnectFlags{});
  gtk_widget_show(dialog);
}

}  // namespace tavik::platform::gtk
