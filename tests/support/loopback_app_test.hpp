#pragma once

// A whole program behind the loopback shell, for tests that call it as the
// page does: a fresh application folder, the program's set-up (waited for to
// the end of its start-up recovery) and the shell listening on a free port.
// Header-only: it reports through GoogleTest, which only the test executable
// links.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app_setup.hpp"
#include "invoke_handler.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json_record.hpp"
#include "support/loopback_server.hpp"
#include "support/raw_http_client.hpp"
#include "support/startup_recovery.hpp"
#include "support/temp_dir.hpp"

namespace tavik::testing {

class LoopbackAppTest : public ::testing::Test {
 protected:
  explicit LoopbackAppTest(std::string token) : token_(std::move(token)) {}

  void SetUp() override {
    server_ = std::make_unique<loopback::LoopbackServer>(runtime_, app_dir(), token_, &tavik::invoke_handler);
    auto setup = setup_app(server_->app());
    ASSERT_TRUE(setup.ok()) << setup.error();
    ASSERT_TRUE(wait_for_startup_recovery(server_->app()));
    port_ = server_->start(0);
  }
  void TearDown() override {
    if (server_) server_->stop();
  }

  std::filesystem::path app_dir() const { return temp_.path() / "app"; }
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_); }
  std::string token() const { return "X-Shell-Token: " + token_; }

  // One command call with its argument object as JSON text.
  RawHttpResponse invoke(std::string_view command, std::string_view body) const {
    const std::string request =
        tavik::testing::make_request("POST", "/invoke/" + std::string(command), {host(), token()}, body);
    return tavik::testing::exchange(port_, request);
  }

  // Listens to the program's events as the page does. An event of a job that
  // holds a picture of many megabytes is long in the making under a sanitizer
  // on a busy machine; the bound is for a program that never answers, not for
  // a slow one.
  void open_events() {
    events_ = std::make_unique<RawHttpConnection>(port_, std::chrono::minutes(2));
    events_->send(make_request("GET", "/events", {host(), token()}));
    const std::string opening = events_->read_until("\n\n");
    ASSERT_EQ(opening.rfind("HTTP/1.1 200 ", 0), 0u) << opening;
  }

  // The next event as sent: "event: …\ndata: …\n\n".
  std::string next_event_text() { return events_->read_until("\n\n"); }

  // The payload of the next event, which must be a job update; null when it
  // is not one.
  json::Value next_job_event() {
    const std::string event = next_event_text();
    constexpr std::string_view prefix = "event: generation://job-updated\ndata: ";
    EXPECT_EQ(event.rfind(prefix, 0), 0u) << event.substr(0, 200);
    if (event.rfind(prefix, 0) != 0) return json::Value();
    auto parsed = json::parse_text(std::string_view(event).substr(prefix.size()));
    EXPECT_TRUE(parsed.ok()) << event.substr(0, 200);
    return parsed ? std::move(parsed).value() : json::Value();
  }

  // In this order the folder outlives the runtime and the runtime the server.
  TempDir temp_;
  platform::Runtime runtime_{2};
  std::unique_ptr<loopback::LoopbackServer> server_;
  std::uint16_t port_ = 0;
  std::unique_ptr<RawHttpConnection> events_;

 private:
  std::string token_;
};

}  // namespace tavik::testing
