#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tavik::platform::gtk {

// A later start of the program on the same folder asks the running one, over
// the desktop session's bus, to show its window. The bus only carries the
// request: whether another program runs is decided by the folder's lock, and
// without a session bus the later start says so on its own.

// The name on the session bus of the program that works on `folder`: the
// application identifier with a key of the folder, so that programs on other
// folders of the same session (another data home, a test) never answer for
// it. Empty when the identifier cannot name a bus application.
std::string activation_id(std::string_view application_id, const std::filesystem::path& folder);

// Answers the requests to show this program by calling `show` on the main
// loop's thread, for as long as the object lives.
class ActivationListener {
 public:
  // Nothing when another program already answers under that name. Without a
  // session bus the listener simply never hears a request.
  static std::unique_ptr<ActivationListener> listen(std::string_view application_id,
                                                    const std::filesystem::path& folder, std::function<void()> show);
  ~ActivationListener();
  ActivationListener(const ActivationListener&) = delete;
  ActivationListener& operator=(const ActivationListener&) = delete;

 private:
  struct State;
  explicit ActivationListener(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Asks the program that works on `folder` to show its window. True once the
// request has been sent; false when no program answers under that name or
// there is no session bus.
bool activate_running_instance(std::string_view application_id, const std::filesystem::path& folder);

}  // namespace tavik::platform::gtk
