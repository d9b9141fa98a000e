#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_value.hpp"
#include "platform/shell/shell_plugins.hpp"

namespace tavik::testing {

// Stand-ins for the desktop's dialog, opener, window and process, for the
// loopback shell and the C++ tests: the dialog answers what a test set
// (null, a cancel, until then), and every other operation only records that
// it was asked, with its argument. Safe from any thread.
class ShellStandIns {
 public:
  ShellStandIns();

  // null (cancel) or a list of paths.
  void set_dialog_answer(json::Value answer);
  // Every call so far, oldest first: {"operation": "opener.open_url", "argument": ...}.
  json::Value calls() const;
  void forget_calls();

  platform::ShellBackends backends(platform::PathScope open_path_scope) const;

  void record(std::string_view operation, json::Value argument);
  json::Value dialog_answer() const;

 private:
  mutable std::mutex mutex_;
  json::Value answer_ = nullptr;
  json::Value calls_ = json::Value::array();
  std::shared_ptr<platform::FileDialog> dialog_;
  std::shared_ptr<platform::Opener> opener_;
  std::shared_ptr<platform::WindowControl> window_;
  std::shared_ptr<platform::ProcessControl> process_;
};

}  // namespace tavik::testing
