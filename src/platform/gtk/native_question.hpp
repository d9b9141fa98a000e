#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavik::platform::gtk {

// A small modal question of the program's own on `parent`: titled with the
// parent's title, `message` shown as plain text, and `buttons` from left to
// right. Enter picks the focused button, which starts as `default_button`;
// Escape or closing the box picks none. `done` is called once, on the main
// thread, with the index of the chosen button or nothing.
void ask_question(GtkWindow* parent, const std::string& message, const std::vector<std::string>& buttons,
                  std::size_t default_button, std::function<void(std::optional<std::size_t>)> done);

}  // namespace tavik::platform::gtk
