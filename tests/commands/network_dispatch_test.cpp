/*
 * Drives the real command handler through the shell router and checks how save_settings and the
 * network commands answer. Each call gets a fresh Captured record, and its responder fills that
 * record from whichever thread answers. A command that runs inline has answered by the time
 * routing returns, so answer_of can read its result at once. The network commands answer later, so
 * awaited polls until the answer arrives. With no services managed, every command is refused with
 * an error naming the state field it lacks.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app_setup.hpp"
#include "invoke_handler.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json_record.hpp"
#include "platform/shell/command_router.hpp"
#include "services/job_polling_service.hpp"
#include "support/polling.hpp"
#include "support/temp_dir.hpp"

namespace tavik {
namespace {

using platform::Answer;
namespace support = tavik::testing;

// The dispatcher's entries for save_settings and the network commands: what
// the shell hands over, and where each runs.
class NetworkDispatchTest : public ::testing::Test {
 protected:
  // Shared by the responder and the test thread through a shared_ptr, so it outlives route() even
  // when a task answers afterwards; the mutex guards answer.
  struct Captured {
    std::mutex mutex;
    std::optional<Answer> answer;
  };

  // Routes the call and returns what has been answered by the time routing
  // returns, which is everything for an inline command.
  std::shared_ptr<Captured> route(const std::string& command, const std::string& payload = "{}") {
    auto captured = std::make_shared<Captured>();
    // The responder holds its own copy of captured, so a late answer still has somewhere to land.
    platform::Invocation call{command, json::parse_text(payload).value(), platform::Responder([captured](Answer a) {
                                std::lock_guard lock(captured->mutex);
                                captured->answer = std::move(a);
                              })};
    // plugins is empty, so the call reaches invoke_handler.
    platform::route_invocation(app, plugins, &invoke_handler, std::move(call));
    return captured;
  }

  // Copies the answer under the lock; empty means nothing has answered yet.
  static std::optional<Answer> answer_of(const std::shared_ptr<Captured>& captured) {
    std::lock_guard lock(captured->mutex);
    return captured->answer;
  }

  // If no answer ever comes, the expectation fails and an empty Answer is returned, so the
  // caller's checks fail instead of throwing.
  static Answer awaited(const std::shared_ptr<Captured>& captured) {
    EXPECT_TRUE(support::eventually([&] { return answer_of(captured).has_value(); }));
    return answer_of(captured).value_or(Answer{});
  }

  support::TempDir temp;
  platform::Runtime runtime{2};
  platform::AppHandle app{temp.path() / "app", runtime, nullptr};
  platform::PluginCommands plugins;
};

// No service is managed, so every command stops at its first missing argument; save_settings
// reports pollingService before it gets to the monitor.
TEST_F(NetworkDispatchTest, WithoutTheServicesEveryCommandIsRefusedByName) {
  struct Case {
    std::string command;
    std::string field;
  };
  const Case cases[] = {
      {"save_settings", "pollingService"}, {"start_network_monitor", "monitor"}, {"restart_network_monitor", "monitor"},
      {"stop_network_monitor", "monitor"}, {"get_network_health", "monitor"},    {"probe_network_now", "monitor"},
  };
  // awaited rather than answer_of, because the network commands answer from a task.
  for (const Case& c : cases) {
    const Answer a = awaited(route(c.command));
    EXPECT_EQ(a.kind, Answer::Kind::Rejected) << c.command;
    EXPECT_EQ(a.body, json::to_compact_text(
                          json::Value("state not managed for field `" + c.field + "` on command `" + c.command + "`")));
  }
}

// save_settings takes the monitor under a name of its own.
TEST_F(NetworkDispatchTest, SaveSettingsWithoutTheMonitorNamesItsOwnArgument) {
  (void)app.state().manage(std::make_shared<services::JobPollingService>());
  // Read without waiting: the refusal is already there because save_settings ran inline.
  const std::optional<Answer> refused = answer_of(route("save_settings"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, Answer::Kind::Rejected);
  EXPECT_EQ(refused->body, json::to_compact_text(
                               json::Value("state not managed for field `networkMonitor` on command `save_settings`")));
}

TEST_F(NetworkDispatchTest, SaveSettingsAnswersInlineAndTheNetworkCommandsAsTasks) {
  manage_services(app);
  const std::string input =
      R"({"input":{"apiBaseUrl":"http://127.0.0.1:9/v1","defaultImageModel":"i","defaultVideoModel":"v",)"
      R"("outputDir":"","pollingIntervalSeconds":1,"autoSyncLimitMinutes":0,"videoTaskCreateTimeoutSeconds":600,)"
      R"("autoDownload":true,"saveRawParams":true}})";
  // Answered before routing returns: it ran on the calling thread.
  const std::optional<Answer> refused = answer_of(route("save_settings", input));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, Answer::Kind::Rejected);
  // pollingIntervalSeconds is 1, under the 2-second minimum, so nothing is stored and no settings
  // file holds a key.
  EXPECT_EQ(refused->body, R"("视频轮询间隔不能小于 2 秒")");

  const Answer stopped = awaited(route("stop_network_monitor"));
  EXPECT_EQ(stopped.kind, Answer::Kind::Json);
  EXPECT_EQ(stopped.body, "null");
  // The settings file holds no key, so a start is refused, while the restart below answers null
  // and leaves the monitor unconfigured.
  const Answer no_key = awaited(route("start_network_monitor"));
  EXPECT_EQ(no_key.kind, Answer::Kind::Rejected);
  EXPECT_EQ(no_key.body, R"("API Key 未配置")");
  const Answer restarted = awaited(route("restart_network_monitor"));
  EXPECT_EQ(restarted.body, "null");
  const Answer health = awaited(route("get_network_health"));
  EXPECT_EQ(health.kind, Answer::Kind::Json);
  EXPECT_EQ(health.body.rfind(R"({"status":"unconfigured",)", 0), 0u) << health.body;
}

}  // namespace
}  // namespace tavik
