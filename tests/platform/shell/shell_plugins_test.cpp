#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app_config.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json_record.hpp"
#include "platform/shell/command_router.hpp"
#include "platform/shell/shell_plugins.hpp"
#include "support/shell_stand_ins.hpp"
#include "support/temp_dir.hpp"

namespace tavik::platform {
namespace {

using tavik::testing::ShellStandIns;

class ShellPlugins : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto context = build_application_context(embedded_assets());
    // The scope check handed to the backends admits only /allowed/file.png. It records every path
    // it sees as the operation "scope", which lets the opener test show that the check ran before
    // the open.
    register_shell_plugins(plugins, stand_ins.backends([this](AppHandle&, const std::filesystem::path& path) {
      stand_ins.record("scope", path.string());
      if (path == "/allowed/file.png") return Result<Unit, std::string>(Unit{});
      return Result<Unit, std::string>(make_err(std::string("outside")));
    }),
                           context.access);
    // Every call in these tests is judged against the embedded interface's permissions as if it
    // came from the local window "main".
    plugins.restrict_to(context.access, CallOrigin{"main", ExecutionContext::Local});
  }

  // The answer of one call: "ok <json>" or "rejected <json>".
  std::string call(const std::string& command, const char* args) {
    // The responder fills this optional. If routing never answers, call returns "no answer"
    // instead of dereferencing an empty optional.
    std::optional<Answer> answer;
    auto payload = json::parse_text(args);
    EXPECT_TRUE(payload.ok()) << args;
    route_invocation(app, plugins, nullptr,
                     Invocation{command, std::move(payload).value(),
                                Responder([&answer](Answer given) { answer = std::move(given); })});
    if (!answer) return "no answer";
    return (answer->kind == Answer::Kind::Rejected ? "rejected " : "ok ") + answer->body;
  }

  // Returns the "operation" field of each recorded backend call, in the order the calls were made.
  std::vector<std::string> operations() const {
    std::vector<std::string> out;
    for (const auto& entry : stand_ins.calls()) out.push_back(entry["operation"].get<std::string>());
    return out;
  }

  // Members are initialised in declaration order, and app uses both temp.path() and runtime, so
  // those two must stay declared above it.
  tavik::testing::TempDir temp;
  Runtime runtime{1};
  AppHandle app{temp.path(), runtime, nullptr};
  ShellStandIns stand_ins;
  PluginCommands plugins;
};

TEST_F(ShellPlugins, RefusedCommandsRunNothing) {
  for (const char* command : {"plugin:window|set_title", "plugin:window|maximize", "plugin:dialog|save",
                              "plugin:dialog|message", "plugin:process|exit", "plugin:nothing|here"}) {
    // None of these commands is in the grant, so the message names the command and the window. The
    // inner quotes appear escaped because the answer body is JSON text.
    EXPECT_EQ(call(command, "{}"), std::string("rejected \"") + command +
                                       " not allowed: the interface's permissions do not grant it to window "
                                       "\\\"main\\\"\"");
  }
  // Granted, but served by no plug-in of this shell.
  EXPECT_EQ(call("plugin:menu|new", "{}"), "rejected \"Command plugin:menu|new not found\"");
  // Neither kind of refusal reached a backend.
  EXPECT_TRUE(stand_ins.calls().empty());

  // A second window, or a page that is not ours, may call nothing at all.
  plugins.restrict_to(
      std::make_shared<AccessChecker>(build_application_context(embedded_assets()).access->permissions()),
      CallOrigin{"main", ExecutionContext::Remote});
  // With a Remote origin, even a command the local main window may use is refused. Only the start
  // of the message is checked.
  EXPECT_EQ(call("plugin:window|close", "{}").rfind("rejected \"plugin:window|close not allowed", 0), 0u);
  EXPECT_TRUE(stand_ins.calls().empty());
}

TEST_F(ShellPlugins, TheDialogAnswersNullOnePathOrAList) {
  const char* several =
      R"({"options":{"multiple":true,"directory":false,"filters":[{"name":"图片","extensions":["png","jpg"]}]}})";
  EXPECT_EQ(call("plugin:dialog|open", several), "ok null");
  stand_ins.set_dialog_answer(json::Value::array({"/a/one.png"}));
  EXPECT_EQ(call("plugin:dialog|open", several), R"(ok ["/a/one.png"])");
  // Without multiple, the first path of the set answer comes back as a single string. An empty
  // argument object behaves the same way.
  EXPECT_EQ(call("plugin:dialog|open", R"({"options":{"directory":true}})"), R"(ok "/a/one.png")");
  EXPECT_EQ(call("plugin:dialog|open", "{}"), R"(ok "/a/one.png")");
  stand_ins.set_dialog_answer(json::Value::array({"/a/1.png", "/b/2.JPG"}));
  EXPECT_EQ(call("plugin:dialog|open", several), R"(ok ["/a/1.png","/b/2.JPG"])");

  const auto calls = stand_ins.calls();
  // Five dialogs opened, one for each call above. The recorded argument is the options object:
  // index 0 is the first multiple call, keeping its filter name as sent, and index 2 is the
  // directory call.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0]["argument"]["filters"][0]["name"], "图片");
  EXPECT_EQ(calls[2]["argument"]["directory"], true);
}

TEST_F(ShellPlugins, BadDialogOptionsAreRefusedBeforeTheDialogOpens) {
  for (const char* args :
       {R"({"options":{"multiple":"yes"}})", R"({"options":[]})", R"({"options":{"filters":[{"name":"x"}]}})",
        R"({"options":{"filters":[{"name":"x","extensions":[1]}]}})", R"({"options":{"filters":{}}})"}) {
    // A non-boolean multiple, options that are not an object, a filter without extensions or with
    // non-text ones, and filters that are not an array are each refused with an argument error.
    EXPECT_EQ(call("plugin:dialog|open", args).rfind("rejected \"invalid args `options` for command `open`: ", 0), 0u)
        << args;
  }
  // Validation happens before the backend, so none of these dialogs opened.
  EXPECT_TRUE(stand_ins.calls().empty());
}

// Each letter becomes a bracket holding both cases, a digit stays as it is, and '*' is bracketed
// so the glob takes it literally.
TEST(ExtensionGlob, MatchesEveryMixOfLetterCases) {
  EXPECT_EQ(extension_glob("png"), "*.[pP][nN][gG]");
  EXPECT_EQ(extension_glob("JPEG"), "*.[jJ][pP][eE][gG]");
  EXPECT_EQ(extension_glob("mp4"), "*.[mM][pP]4");
  EXPECT_EQ(extension_glob("a*b"), "*.[aA][*][bB]");
}

TEST_F(ShellPlugins, TheOpenerChecksAddressesAndPathsBeforeTheSystemSeesThem) {
  EXPECT_EQ(call("plugin:opener|open_url", R"({"url":"https://example.test/x"})"), "ok null");
  // A file URL is refused before the system is asked to open it.
  EXPECT_EQ(call("plugin:opener|open_url", R"({"url":"file:///etc/passwd"})"),
            R"(rejected "Not allowed to open url file:///etc/passwd")");
  // Naming a program to open the URL with is refused, even for an allowed address.
  EXPECT_EQ(call("plugin:opener|open_url", R"({"url":"https://example.test/x","with":"firefox"})")
                .rfind("rejected \"Not allowed to open with a named program", 0),
            0u);
  // A missing url and a url of the wrong type give different argument errors.
  EXPECT_EQ(call("plugin:opener|open_url", "{}"), R"(rejected "command open_url missing required key url")");
  EXPECT_EQ(call("plugin:opener|open_url", R"({"url":7})"),
            R"(rejected "invalid args `url` for command `open_url`: expected a text")");
  EXPECT_EQ(call("plugin:opener|open_path", R"({"path":"/allowed/file.png"})"), "ok null");
  EXPECT_EQ(call("plugin:opener|open_path", R"({"path":"/etc/passwd"})"),
            R"(rejected "Not allowed to open path /etc/passwd: outside")");
  const std::string existing = temp.path().string();
  // Revealing needs an absolute path that exists, and the temp directory is one.
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", (R"({"paths":[")" + existing + R"("]})").c_str()), "ok null");
  // A relative path and a missing absolute path are both refused before the backend is called.
  for (const char* args : {R"({"paths":["relative.png"]})", R"({"paths":["/no/such/item"]})"}) {
    EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", args).rfind("rejected \"Not allowed to reveal ", 0), 0u) << args;
  }
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", R"({"paths":[]})").rfind("rejected \"invalid args `paths`", 0),
            0u);

  // The first "scope" comes before the accepted open_path. The second is the check on /etc/passwd,
  // which was refused and got no open. Refused URLs and refused reveal paths reached no backend at
  // all.
  EXPECT_EQ(operations(),
            (std::vector<std::string>{"opener.open_url", "scope", "opener.open_path", "scope", "opener.reveal_item"}));
}

TEST_F(ShellPlugins, WindowProcessAndEventCommands) {
  for (const char* command :
       {"plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|internal_toggle_maximize",
        "plugin:window|start_dragging", "plugin:window|close", "plugin:process|restart"}) {
    // Each window and process command with the label main answers null.
    EXPECT_EQ(call(command, R"({"label":"main"})"), "ok null") << command;
  }
  // internal_toggle_maximize reaches the same backend operation as toggle_maximize.
  EXPECT_EQ(operations(),
            (std::vector<std::string>{"window.minimize", "window.toggle_maximize", "window.toggle_maximize",
                                      "window.start_dragging", "window.close", "process.restart"}));
  // listen answers with a listener id: 1 here and 2 for the next one, with or without a target and
  // handler.
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"generation://job-updated","target":{"kind":"Any"},"handler":3})"),
            "ok 1");
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"generation://job-updated"})"), "ok 2");
  // An event name with a space is refused as an invalid argument.
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"bad name"})").rfind("rejected \"invalid args `event`", 0), 0u);
  EXPECT_EQ(call("plugin:event|listen", "{}"), R"(rejected "command listen missing required key event")");
  // No page listens in this test shell: the event has nowhere to go.
  EXPECT_EQ(call("plugin:event|emit", R"({"event":"x","payload":1})"),
            R"(rejected "no window to deliver the event to")");
}

}  // namespace
}  // namespace tavik::platform
