#pragma once

#include <gtk/gtk.h>

#include "platform/shell/shell_plugins.hpp"

namespace tavik::platform::gtk {

// The system's open dialog (through the desktop portal where there is one),
// modal over `parent`.
class GtkFileDialog : public FileDialog {
 public:
  explicit GtkFileDialog(GtkWindow* parent) : parent_(parent) {}
  void open(const OpenDialogOptions& options, std::function<void(DialogChoice)> done) override;

 private:
  GtkWindow* parent_;
};

}  // namespace tavik::platform::gtk
