/*
 * Supplies four desktop backends as recording objects, each holding a reference back to one
 * ShellStandIns, so every call they receive lands in that object's call list under its mutex. The
 * dialog is the only one that answers with data: it records its options, then reads the answer a
 * test set and passes it to the callback at once. backends() bundles the same four shared objects
 * each time, so calls through any bundle reach the same list.
 */
#include "support/shell_stand_ins.hpp"

namespace tavik::testing {

namespace {

class RecordingDialog : public platform::FileDialog {
 public:
  explicit RecordingDialog(ShellStandIns& owner) : owner_(owner) {}
  // Calls done before returning. Example: an answer of ["/a", 7] gives a choice holding "/a" and
  // "7", because a non-string goes in as its JSON text; null or any other non-array leaves the
  // choice without a value, which stands for a cancel.
  void open(const platform::OpenDialogOptions& options, std::function<void(platform::DialogChoice)> done) override {
    json::Value filters = json::Value::array();
    for (const auto& filter : options.filters)
      filters.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
    owner_.record("dialog.open",
                  {{"multiple", options.multiple}, {"directory", options.directory}, {"filters", filters}});
    const json::Value answer = owner_.dialog_answer();
    platform::DialogChoice choice;
    if (answer.is_array()) {
      choice.emplace();
      for (const auto& path : answer) choice->push_back(path.is_string() ? path.get<std::string>() : path.dump());
    }
    done(std::move(choice));
  }

 private:
  ShellStandIns& owner_;
};

class RecordingOpener : public platform::Opener {
 public:
  explicit RecordingOpener(ShellStandIns& owner) : owner_(owner) {}
  // Each opener operation only records its argument and reports success.
  Result<Unit, std::string> open_url(const std::string& url) override {
    owner_.record("opener.open_url", url);
    return Unit{};
  }
  Result<Unit, std::string> open_path(const std::filesystem::path& path) override {
    owner_.record("opener.open_path", path.string());
    return Unit{};
  }
  Result<Unit, std::string> reveal_item(const std::filesystem::path& path) override {
    owner_.record("opener.reveal_item", path.string());
    return Unit{};
  }

 private:
  ShellStandIns& owner_;
};

class RecordingWindow : public platform::WindowControl {
 public:
  explicit RecordingWindow(ShellStandIns& owner) : owner_(owner) {}
  void minimize() override { owner_.record("window.minimize", nullptr); }
  void toggle_maximize() override { owner_.record("window.toggle_maximize", nullptr); }
  void close() override { owner_.record("window.close", nullptr); }
  void start_dragging() override { owner_.record("window.start_dragging", nullptr); }

 private:
  ShellStandIns& owner_;
};

class RecordingProcess : public platform::ProcessControl {
 public:
  explicit RecordingProcess(ShellStandIns& owner) : owner_(owner) {}
  Result<Unit, std::string> restart() override {
    owner_.record("process.restart", nullptr);
    return Unit{};
  }

 private:
  ShellStandIns& owner_;
};

}  // namespace

ShellStandIns::ShellStandIns()
    : dialog_(std::make_shared<RecordingDialog>(*this)),
      opener_(std::make_shared<RecordingOpener>(*this)),
      window_(std::make_shared<RecordingWindow>(*this)),
      process_(std::make_shared<RecordingProcess>(*this)) {}

void ShellStandIns::set_dialog_answer(json::Value answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

json::Value ShellStandIns::dialog_answer() const {
  std::lock_guard lock(mutex_);
  return answer_;
}

json::Value ShellStandIns::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void ShellStandIns::forget_calls() {
  std::lock_guard lock(mutex_);
  // An empty array rather than null, so calls() keeps returning a list.
  calls_ = json::Value::array();
}

void ShellStandIns::record(std::string_view operation, json::Value argument) {
  std::lock_guard lock(mutex_);
  calls_.push_back({{"operation", std::string(operation)}, {"argument", std::move(argument)}});
}

// Only the path scope differs from one call to the next.
platform::ShellBackends ShellStandIns::backends(platform::PathScope open_path_scope) const {
  return platform::ShellBackends{dialog_, opener_, window_, process_, std::move(open_path_scope)};
}

}  // namespace tavik::testing
