/*
 * Tests the command dispatcher `invoke_handler`, the argument readers `required_arg` and
 * `optional_arg`, and `platform::Responder`. Each call is an `Invocation` whose `Responder` hands
 * its single `Answer` to a callback, so a test can see what a command answered. Calls either go
 * through the shell's `route_invocation` with no plugin commands, or straight to `invoke_handler`.
 * Commands that run as tasks answer from the runtime's worker, so those tests wait on a future
 * instead of reading the answer inline.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "command_args.hpp"
#include "invoke_handler.hpp"
#include "models/job_enumerations.hpp"
#include "platform/async/runtime.hpp"
#include "platform/shell/command_router.hpp"
#include "services/run_seams.hpp"
#include "support/held_workers.hpp"

using namespace tavik;
using platform::Answer;

namespace {

// Holds whatever the responder delivered; an empty optional means the command has not answered
// yet.
struct Captured {
  std::optional<Answer> answer;
};

// The responder's callback keeps a reference to `out`, so the `Captured` must live until the
// responder answers. A responder that is dropped unanswered also answers, with a rejection.
platform::Invocation make_call(std::string command, json::Value payload, Captured& out) {
  return platform::Invocation{std::move(command), std::move(payload),
                              platform::Responder([&out](Answer a) { out.answer = std::move(a); })};
}

// The fixture uses a one-worker runtime and an app rooted at a path that does not exist, with no
// event sink, so any command that reaches the data folder cannot succeed.
class InvokeHandlerTest : public ::testing::Test {
 protected:
  platform::Runtime runtime{1};
  platform::AppHandle app{std::filesystem::path("/nonexistent"), runtime, nullptr};
  platform::PluginCommands plugins;

  // Expects the answer to be in place when `route_invocation` returns. If it is not, `value_or`
  // returns a default `Answer`, so the checks that follow fail instead of reading an empty
  // optional.
  Answer route(const std::string& command, json::Value payload = json::Value::object()) {
    Captured captured;
    platform::route_invocation(app, plugins, &invoke_handler, make_call(command, std::move(payload), captured));
    EXPECT_TRUE(captured.answer.has_value());
    return captured.answer.value_or(Answer{});
  }
};

TEST_F(InvokeHandlerTest, GetAppInfoAnswersTheConstants) {
  const Answer a = route("get_app_info");
  EXPECT_EQ(a.kind, Answer::Kind::Json);
  EXPECT_EQ(a.body, R"({"name":"Tavik Oculo","version":"0.2.10","apiBaseUrl":"https://api.tavikai.example/v1"})");
}

TEST_F(InvokeHandlerTest, UnknownNamesAreRejectedByTheShell) {
  // Changed case, leading or trailing spaces, a cut-off name, the empty name and a plugin-style
  // name all count as unknown. Each is rejected with the JSON string "Command <name> not found".
  const char* names[] = {"Get_app_info", "GET_APP_INFO", " get_app_info", "get_app_info ", "get_app_inf", "",
                         "plugin:x|y"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const Answer a = route(name);
    EXPECT_EQ(a.kind, Answer::Kind::Rejected);
    EXPECT_EQ(a.body, json::to_compact_text(json::Value(std::string("Command ") + name + " not found")));
  }
}

// Called directly, `invoke_handler` returns false for a name it does not know and leaves the
// responder unanswered. The last line answers it so it is not dropped unanswered.
TEST_F(InvokeHandlerTest, UnknownNameIsDeclinedWithoutAnswer) {
  Captured captured;
  auto call = make_call("nope", json::Value::object(), captured);
  EXPECT_FALSE(invoke_handler(app, call));
  EXPECT_FALSE(call.responder.answered());
  call.responder.reject_text("done");
}

// A command that throws, inline or as a task, answers with its own clear
// error: an AppError of code unknown_error (a bare text for the commands
// whose failures are texts), never what was thrown. What was thrown goes
// to the standard error stream only.
TEST(InvokeHandlerTask, AnUnexpectedFailureIsTheCommandsClearError) {
  platform::Runtime runtime{1};
  platform::AppHandle app{std::filesystem::path("/nonexistent"), runtime, nullptr};
  // The seam runs when a command starts, and here it throws for every command. `get_job_stats`
  // throws a `runtime_error` whose message must reach standard error; all the others throw
  // `bad_alloc`.
  ASSERT_TRUE(app.state().manage(
      std::make_shared<services::CommandStartSeam>(services::CommandStartSeam{[](std::string_view command) {
        if (command == "get_job_stats") throw std::runtime_error("task 9 panicked with message \"boom\"");
        throw std::bad_alloc();
      }})));
  // `error` builds the `AppError` rejection, with code `unknown_error` and a null `detail`. `text`
  // builds the bare JSON string used by commands whose failures are texts.
  const auto error = [](const char* message) {
    return std::string(R"({"code":"unknown_error","detail":null,"message":")") + message + "\"}";
  };
  const auto text = [](const char* message) { return std::string("\"") + message + "\""; };
  struct Case {
    const char* command;
    std::string rejection;
  };
  const std::vector<Case> cases = {
      {"batch_delete_jobs", error("批量删除任务失败: 发生意外错误")},
      {"create_video_task", error("创建视频任务失败: 发生意外错误")},
      {"delete_job", error("删除任务失败: 发生意外错误")},
      {"generate_image", error("生成图片失败: 发生意外错误")},
      {"get_app_info", error("读取应用信息失败: 发生意外错误")},
      {"get_job_stats", error("读取任务统计失败: 发生意外错误")},
      {"get_network_health", error("读取网络状态失败: 发生意外错误")},
      {"get_settings", text("读取设置失败: 发生意外错误")},
      {"get_video_task_status", error("查询视频任务失败: 发生意外错误")},
      {"import_input_image", error("导入图片失败: 发生意外错误")},
      {"list_gallery_items_page", error("读取作品列表失败: 发生意外错误")},
      {"list_jobs_page", error("读取任务列表失败: 发生意外错误")},
      {"load_input_asset", error("读取输入图片失败: 发生意外错误")},
      {"load_output_asset", error("读取输出文件失败: 发生意外错误")},
      {"pause_video_task_sync", error("暂停自动同步失败: 发生意外错误")},
      {"poll_video_task", error("同步视频任务失败: 发生意外错误")},
      {"probe_network_now", error("检测网络失败: 发生意外错误")},
      {"restart_network_monitor", text("重启网络监测失败: 发生意外错误")},
      {"resume_video_task_sync", error("继续自动同步失败: 发生意外错误")},
      {"retry_job_downloads", error("重试下载失败: 发生意外错误")},
      {"save_settings", text("保存设置失败: 发生意外错误")},
      {"start_network_monitor", text("启动网络监测失败: 发生意外错误")},
      {"stop_network_monitor", error("停止网络监测失败: 发生意外错误")},
      {"stop_video_task_polling", error("停止同步失败: 发生意外错误")},
      {"test_tavik_connection", error("测试连接失败: 发生意外错误")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The answer may come from a worker thread, so the test waits on a promise for up to ten
    // seconds instead of checking inline.
    std::promise<Answer> answered;
    auto answer = answered.get_future();
    platform::Invocation call{c.command, json::Value::object(),
                              platform::Responder([&answered](Answer a) { answered.set_value(std::move(a)); })};
    ::testing::internal::CaptureStderr();
    bool taken = false;
    EXPECT_NO_THROW(taken = invoke_handler(app, call));
    EXPECT_TRUE(taken);
    const bool ready = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // The captured stderr is read before `ASSERT_TRUE(ready)`, so a failed assertion cannot return
    // early and leave stderr still captured.
    const std::string reported = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ready);
    const Answer a = answer.get();
    EXPECT_EQ(a.kind, Answer::Kind::Rejected);
    EXPECT_EQ(a.body, c.rejection);
    EXPECT_NE(reported.find(std::string("command ") + c.command + " failed unexpectedly: "), std::string::npos)
        << reported;
    // Only the `runtime_error` case carries a message to look for; the text of `bad_alloc` is not
    // checked.
    if (std::string_view(c.command) == "get_job_stats") {
      EXPECT_NE(reported.find(R"("task 9 panicked with message \"boom\"")"), std::string::npos) << reported;
    }
  }
}

// A command that runs as a task answers even when the handle it was invoked
// with is gone before the task begins: the task holds a clone of its own.
TEST(InvokeHandlerTask, AnswersAfterTheHandleItWasInvokedWithIsGone) {
  platform::Runtime runtime{1};
  // Holding the only worker keeps the task from starting until `release`. This guarantees the
  // handle is destroyed before the task runs.
  tavik::testing::HeldWorkers held(runtime);
  auto app = std::make_unique<platform::AppHandle>(std::filesystem::path("/nonexistent"), runtime, nullptr);
  std::promise<Answer> answered;
  auto answer = answered.get_future();
  platform::Invocation call{"get_job_stats", json::Value::object(),
                            platform::Responder([&answered](Answer a) { answered.set_value(std::move(a)); })};
  ASSERT_TRUE(invoke_handler(*app, call));
  app.reset();
  held.release();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const Answer a = answer.get();
  EXPECT_EQ(a.kind, Answer::Kind::Rejected);
  // The task's own handle has no `JobService` managed, so it refuses on that state field. That
  // refusal shows the task ran and answered after the original handle was gone.
  EXPECT_EQ(a.body, json::to_compact_text(json::Value(
                        std::string("state not managed for field `jobService` on command `get_job_stats`"))));
}

TEST(CommandArgs, RequiredAndOptionalReading) {
  struct Case {
    const char* payload;
    bool optional;
    // Each case records what reading "limit" gives as text: "" for no value, "=N" for a value, and
    // otherwise the error.
    std::string expected;  // "" = none, "=N" = value, else the error text
  };
  // 4294967295 is the largest u32 and is read as a value, while 4294967296 is one past it and is
  // refused. For the optional reader, null, an absent key, a non-object payload and a key in other
  // case all read as no value. A missing key is an error only for the required reader.
  const Case cases[] = {
      {R"({"limit":20})", false, "=20"},
      {R"({"limit":4294967295})", false, "=4294967295"},
      {R"({})", false,
       "invalid args `limit` for command `list_jobs_page`: command list_jobs_page missing required key limit"},
      {R"({"limit":-1})", false,
       "invalid args `limit` for command `list_jobs_page`: invalid value: integer `-1`, expected u32"},
      {R"({"limit":20.0})", true,
       "invalid args `limit` for command `list_jobs_page`: invalid type: floating point `20.0`, expected u32"},
      {R"({"limit":4294967296})", true,
       "invalid args `limit` for command `list_jobs_page`: invalid value: integer `4294967296`, expected u32"},
      {R"({"limit":"5"})", true,
       "invalid args `limit` for command `list_jobs_page`: invalid type: string \"5\", expected u32"},
      {R"({"limit":null})", true, ""},
      {R"({})", true, ""},
      {R"([20])", true, ""},
      {R"({"Limit":5})", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    Captured captured;
    auto call = make_call("list_jobs_page", json::parse_text(c.payload).value(), captured);
    std::string got;
    if (c.optional) {
      auto r = optional_arg<std::uint32_t>(call, "limit");
      // This folds the three outcomes of `optional_arg` into one string: an error, a value, or
      // nothing.
      got = !r ? r.error() : (r.value() ? "=" + std::to_string(*r.value()) : "");
    } else {
      auto r = required_arg<std::uint32_t>(call, "limit");
      got = r ? "=" + std::to_string(r.value()) : r.error();
    }
    EXPECT_EQ(got, c.expected);
    // Answers the responder before the next case so it is not dropped unanswered.
    call.responder.reject_text("done");
  }
}

TEST(CommandArgs, EnumerationArgumentMessage) {
  Captured captured;
  auto call = make_call("list_jobs_page", json::parse_text(R"({"status":"done"})").value(), captured);
  // The error lists every accepted variant, in the order shown.
  auto r = optional_arg<models::GenerationStatus>(call, "status");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "invalid args `status` for command `list_jobs_page`: unknown variant `done`, expected one of `draft`, "
            "`queued`, `running`, `succeeded`, `failed`, `cancelled`");
  call.responder.reject_text("done");
}

// A file's bytes travel to whoever delivers the answer in the very buffer
// they were read into: a second copy would double the memory of a large
// file.
TEST(Responder, BytesAreHandedOverWithoutACopy) {
  // The 1 MiB string lives on the heap, and its data pointer is kept before the move. If the
  // delivered body points at the same address, the buffer was handed over rather than copied.
  std::string bytes(1 << 20, 'b');
  const char* const read_into = bytes.data();
  const char* delivered = nullptr;
  platform::Responder r([&](Answer a) { delivered = a.body.data(); });
  r.resolve_bytes(std::move(bytes));
  EXPECT_EQ(delivered, read_into);
}

// A responder dropped without an answer rejects with what its dispatcher
// set for that case, and only when it was not answered; moving it keeps it.
TEST(Responder, ADroppedResponderRejectsWithWhatWasSetForIt) {
  // In the first block only the moved-to responder rejects, and only once, when it is dropped. In
  // the second block the `resolve_json` answer stops the text set for a drop. That is why exactly
  // two answers arrive.
  std::vector<Answer> answers;
  {
    platform::Responder r([&](Answer a) { answers.push_back(std::move(a)); });
    r.reject_if_unanswered(json::Value(std::string("读取设置失败: 发生意外错误")));
    platform::Responder moved = std::move(r);
  }
  {
    platform::Responder r([&](Answer a) { answers.push_back(std::move(a)); });
    r.reject_if_unanswered(json::Value(std::string("unused")));
    r.resolve_json("1");
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].kind, Answer::Kind::Rejected);
  EXPECT_EQ(answers[0].body, R"("读取设置失败: 发生意外错误")");
  EXPECT_EQ(answers[1].kind, Answer::Kind::Json);
  EXPECT_EQ(answers[1].body, "1");
}

TEST(Responder, AnswersExactlyOnceAndRejectsWhenDropped) {
  int calls = 0;
  Answer last;
  {
    platform::Responder r([&](Answer a) {
      ++calls;
      last = std::move(a);
    });
    // Only the first answer counts; the later reject and resolve are ignored, so `calls` stays at
    // 1 with body "1".
    r.resolve_json("1");
    r.reject_text("late");
    r.resolve_bytes("x");
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(last.body, "1");
  {
    // This responder is dropped with nothing set for that case and still answers, as a rejection.
    // Its body is not checked.
    platform::Responder r([&](Answer a) {
      ++calls;
      last = std::move(a);
    });
  }
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(last.kind, Answer::Kind::Rejected);
}

}  // namespace
