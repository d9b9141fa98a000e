#include <gtest/gtest.h>

#include <sstream>

#include "platform/json/json_record.hpp"
#include "support/child_process.hpp"
#include "support/fake_update_server.hpp"
#include "support/minisign_tool.hpp"
#include "support/polling.hpp"
#include "support/temp_dir.hpp"

namespace tavik::platform::update {
namespace {

// A copy of the probe program updates itself to the marker program over
// HTTPS, restarts, and the marker records the arguments it was given.
TEST(SelfUpdate, ReplacesTheCopiedProgramAndRestartsItWithTheSameArguments) {
  testing::TempDir dir;
  const testing::TestCertificates certificates = testing::make_test_certificates();
  testing::write_file(dir.path() / "ca.pem", certificates.ca_pem);
  const testing::MinisignKeys keys = testing::make_minisign_keys(dir.path(), "release");

  const std::filesystem::path package = dir.path() / "tavik-oculo-0.2.11";
  std::filesystem::copy_file(TAVIK_UPDATE_MARKER, package);
  const std::string package_bytes = testing::read_file(package);
  // Signed as the release script signs: the comment names the release.
  const std::string signature = testing::minisign_signature(keys, package, testing::MinisignForm::Prehashed,
                                                            "version:0.2.11\tfile:tavik-oculo-0.2.11");

  testing::FakeUpdateServer server(certificates);
  const json::Value manifest{
      {"version", "0.2.11"},
      {"platforms", {{"linux-x86_64", {{"url", server.url("/packages/0.2.11")}, {"signature", signature}}}}}};
  server.set_route("/tavik-oculo-client/linux/latest.json", testing::FakeUpdateRoute{200, manifest.dump()});
  server.set_route("/packages/0.2.11", testing::FakeUpdateRoute{200, package_bytes});

  const std::filesystem::path app = dir.path() / "app";
  std::filesystem::create_directories(app);
  const std::filesystem::path program = app / "tavik-oculo";
  std::filesystem::copy_file(TAVIK_UPDATE_PROBE, program);
  const std::filesystem::path events = dir.path() / "events.jsonl";
  const std::filesystem::path marker = dir.path() / "marker.txt";
  const std::vector<std::string> arguments{"tavik-oculo",
                                           "--endpoint",
                                           server.url("/tavik-oculo-client/linux/latest.json"),
                                           "--pubkey",
                                           keys.pubkey_base64,
                                           "--ca",
                                           (dir.path() / "ca.pem").string(),
                                           "--events",
                                           events.string(),
                                           "--marker",
                                           marker.string(),
                                           "an argument with spaces"};

  const std::filesystem::path log = dir.path() / "probe.log";
  const int status = testing::run_program(program, arguments, log);
  ASSERT_EQ(status, 0) << testing::read_file(log);

  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(marker); }));
  std::string expected_marker;
  for (const std::string& a : arguments) expected_marker += a + "\n";
  EXPECT_EQ(testing::read_file(marker), expected_marker);
  EXPECT_EQ(testing::read_file(program), package_bytes);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app), {}), 1);

  std::istringstream lines(testing::read_file(events));
  std::vector<json::Value> received;
  for (std::string line; std::getline(lines, line);) received.push_back(json::parse_text(line).value());
  ASSERT_GE(received.size(), 3u);
  EXPECT_EQ(received.front()["event"], "Started");
  const std::uint64_t content_length = received.front()["data"]["contentLength"].get<std::uint64_t>();
  EXPECT_EQ(content_length, package_bytes.size());
  std::uint64_t sum = 0;
  for (std::size_t i = 1; i + 1 < received.size(); ++i) {
    EXPECT_EQ(received[i]["event"], "Progress");
    sum += received[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(sum, content_length);
  EXPECT_EQ(received.back(), (json::Value{{"event", "Finished"}}));
}

}  // namespace
}  // namespace tavik::platform::update
