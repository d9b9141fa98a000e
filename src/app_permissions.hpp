#pragma once

#include "platform/shell/access_checker.hpp"

namespace tavik {

// The shell commands the interface may call, resolved from the grant that the
// program ships with: the default sets of the nine core modules, minimise,
// toggle-maximise, close and dragging of the window, the file dialog's open,
// the opener's default set with open_path, the process restart and the
// updater's default set. Every grant is for window "main" and local pages only.
//
// The app module's query of the shell's own version is the key
// "plugin:app|shell_version".
platform::ResolvedPermissions interface_permissions();

}  // namespace tavik
