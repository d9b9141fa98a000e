#pragma once

#include <functional>

namespace tavik::platform::gtk {

// Runs `work` on the thread of GTK's main loop: at once when called there,
// else as soon as the loop gets to it. Safe from any thread.
void run_on_main_thread(std::function<void()> work);

}  // namespace tavik::platform::gtk
