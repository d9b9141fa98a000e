#include <gtest/gtest.h>

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>
#include <future>
#include <mutex>

#include "platform/async/runtime.hpp"
#include "platform/json/json_record.hpp"
#include "platform/shell/command_router.hpp"
#include "platform/text/ascii_text.hpp"
#include "platform/text/base64.hpp"
#include "platform/update/updater.hpp"
#include "platform/update/updater_plugin.hpp"
#include "support/fake_update_server.hpp"
#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"

namespace tavik::platform::update {
namespace {

using testing::FakeUpdateRoute;
using testing::MinisignForm;
using testing::MinisignKeys;
using testing::TempDir;

constexpr const char* kManifestPath = "/tavik-oculo-client/linux/latest.json";
constexpr const char* kPackagePath = "/packages/tavik-oculo-0.2.11";
constexpr const char* kInstalled = "installed program 0.2.10\n";

// Which of the update dialog's texts a failure ends in (its classes, in its
// order).
std::string dialog_class(const std::string& message) {
  const std::string lower = ascii_lower(message);
  const auto has = [&](const char* word) { return lower.find(word) != std::string::npos; };
  if (has("endpoint") || has("pubkey") || has("public key") || has("updater configuration")) return "not-configured";
  if (has("timed out") || has("timeout")) return "timed-out";
  if (has("network") || has("request") || has("dns")) return "unreachable";
  return "as-is";
}

#if defined(__x86_64__)
constexpr std::uint16_t kThisMachine = EM_X86_64;
constexpr std::uint16_t kOtherMachine = EM_AARCH64;
#else
constexpr std::uint16_t kThisMachine = EM_AARCH64;
constexpr std::uint16_t kOtherMachine = EM_X86_64;
#endif

// The 64-byte header of an ELF file with the given class, byte order, type
// and machine (the two half-words written in that byte order).
std::string elf_header(unsigned char elf_class, std::uint16_t type, std::uint16_t machine,
                       unsigned char byte_order = ELFDATA2LSB) {
  std::string header(64, '\0');
  header.replace(0, SELFMAG, ELFMAG);
  header[EI_CLASS] = static_cast<char>(elf_class);
  header[EI_DATA] = static_cast<char>(byte_order);
  header[EI_VERSION] = EV_CURRENT;
  const auto put = [&](std::size_t at, std::uint16_t value) {
    const bool little = byte_order == ELFDATA2LSB;
    header[at] = static_cast<char>(little ? value & 0xFF : value >> 8);
    header[at + 1] = static_cast<char>(little ? value >> 8 : value & 0xFF);
  };
  put(16, type);
  put(18, machine);
  return header;
}

// A program for this computer, as far as its header tells, big enough to
// arrive in several pieces.
std::string package_bytes() {
  std::string bytes = elf_header(ELFCLASS64, ET_DYN, kThisMachine) + "tavik oculo 0.2.11\n";
  while (bytes.size() < 300 * 1024) bytes += static_cast<char>('a' + bytes.size() % 26);
  return bytes;
}

// minisign's default comment with the release named, as the release script
// signs.
std::string release_comment(const std::string& version) {
  return "timestamp:1765584000\tfile:package\tversion:" + version;
}

class UpdaterFlow : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    shared_ = new Shared();
    shared_->certificates = testing::make_test_certificates();
    testing::write_file(shared_->dir.path() / "ca.pem", shared_->certificates.ca_pem);
    shared_->keys = testing::make_minisign_keys(shared_->dir.path(), "release");
    shared_->other_keys = testing::make_minisign_keys(shared_->dir.path(), "other");
    shared_->package = package_bytes();
    testing::write_file(shared_->dir.path() / "package", shared_->package);
  }
  static void TearDownTestSuite() { delete shared_; }

  void SetUp() override {
    server_ = std::make_unique<testing::FakeUpdateServer>(shared_->certificates);
    std::filesystem::create_directories(app_dir());
    testing::write_file(executable(), kInstalled);
    ::chmod(executable().c_str(), 0755);
  }

  std::filesystem::path app_dir() const { return dir_.path() / "app"; }
  std::filesystem::path executable() const { return app_dir() / "tavik-oculo"; }
  static const std::string& package() { return shared_->package; }

  UpdaterConfig config() const {
    UpdaterConfig c;
    c.endpoints = {server_->url(kManifestPath)};
    c.pubkey = shared_->keys.pubkey_base64;
    c.current_version = "0.2.10";
    c.target = "linux-x86_64";
    c.executable = executable();
    c.ca_file = shared_->dir.path() / "ca.pem";
    return c;
  }

  std::string signature(MinisignForm form = MinisignForm::Prehashed) const {
    return testing::minisign_signature(shared_->keys, shared_->dir.path() / "package", form, release_comment("0.2.11"));
  }

  // A manifest offering `version` with the package at the fake server.
  std::string manifest(const std::string& version, const std::string& signature_text,
                       const std::string& package_url = "") const {
    json::Value entry{{"url", package_url.empty() ? server_->url(kPackagePath) : package_url},
                      {"signature", signature_text}};
    json::Value doc{{"version", version},
                    {"notes", "修复若干问题"},
                    {"pub_date", "2026-12-01T08:00:00Z"},
                    {"platforms", {{"linux-x86_64", entry}}}};
    return doc.dump();
  }

  void serve(const std::string& manifest_text, FakeUpdateRoute package_route = {}) {
    server_->set_route(kManifestPath, FakeUpdateRoute{200, manifest_text});
    if (package_route.body.empty() && !package_route.hang) package_route.body = package();
    server_->set_route(kPackagePath, std::move(package_route));
  }

  struct Outcome {
    Result<json::Value, std::string> check = json::Value();
    std::optional<Result<json::Value, std::string>> install;
    std::vector<json::Value> events;
  };

  Outcome run(const UpdaterConfig& c, std::uint64_t timeout_ms = 10'000) { return run(c, timeout_ms, timeout_ms); }

  Outcome run(const UpdaterConfig& c, std::uint64_t check_timeout_ms, std::uint64_t install_timeout_ms) {
    update::Updater updater(c, runtime_.blocking());
    Outcome outcome;
    outcome.check = runtime_.block_on(updater.check(json::Value{{"timeout", check_timeout_ms}}));
    if (outcome.check.ok() && outcome.check->is_object()) {
      const json::Value args{{"rid", (*outcome.check)["rid"]}, {"timeout", install_timeout_ms}};
      outcome.install = runtime_.block_on(
          updater.download_and_install(args, [&](const json::Value& event) { outcome.events.push_back(event); }));
    }
    return outcome;
  }

  // The installed program is as it was and nothing was left beside it.
  void expect_untouched() const {
    EXPECT_EQ(testing::read_file(executable()), kInstalled);
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(app_dir())) {
      ++entries;
      EXPECT_EQ(entry.path(), executable());
    }
    EXPECT_EQ(entries, 1u);
  }

  struct Shared {
    TempDir dir;
    testing::TestCertificates certificates;
    MinisignKeys keys;
    MinisignKeys other_keys;
    std::string package;
  };
  static Shared* shared_;

  TempDir dir_;
  Runtime runtime_{2};
  std::unique_ptr<testing::FakeUpdateServer> server_;
};

UpdaterFlow::Shared* UpdaterFlow::shared_ = nullptr;

TEST_F(UpdaterFlow, InstallsAVerifiedPackageInEitherSignatureForm) {
  for (MinisignForm form : {MinisignForm::Prehashed, MinisignForm::Legacy}) {
    SetUp();
    serve(manifest("0.2.11", signature(form)));
    const Outcome outcome = run(config());
    ASSERT_TRUE(outcome.check.ok()) << outcome.check.error();
    const json::Value& update = *outcome.check;
    EXPECT_EQ(update["currentVersion"], "0.2.10");
    EXPECT_EQ(update["version"], "0.2.11");
    EXPECT_EQ(update["date"], "2026-12-01T08:00:00Z");
    EXPECT_EQ(update["body"], "修复若干问题");
    EXPECT_TRUE(update["rid"].is_number_unsigned());
    EXPECT_EQ(update["rawJson"]["version"], "0.2.11");
    ASSERT_TRUE(outcome.install.has_value());
    ASSERT_TRUE(outcome.install->ok()) << outcome.install->error();
    EXPECT_TRUE(outcome.install->value().is_null());

    EXPECT_EQ(testing::read_file(executable()), package());
    struct stat info {};
    ASSERT_EQ(::stat(executable().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app_dir()), {}), 1);

    ASSERT_GE(outcome.events.size(), 3u);
    EXPECT_EQ(outcome.events.front(),
              (json::Value{{"event", "Started"}, {"data", {{"contentLength", package().size()}}}}));
    EXPECT_EQ(outcome.events.back(), (json::Value{{"event", "Finished"}}));
    std::uint64_t sum = 0;
    for (std::size_t i = 1; i + 1 < outcome.events.size(); ++i) {
      EXPECT_EQ(outcome.events[i]["event"], "Progress");
      sum += outcome.events[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(sum, package().size());
  }
}

TEST_F(UpdaterFlow, EndsEveryFaultWithAClearTextAndTheProgramUntouched) {
  enum class Stage { Check, Install };
  struct Case {
    const char* name;
    std::function<void(UpdaterFlow&, UpdaterConfig&, std::uint64_t&)> arrange;
    Stage fails_at;
    const char* error_part;
    const char* dialog;
  };
  const auto with_signature = [](std::string text) {
    return [text](UpdaterFlow& t, UpdaterConfig&, std::uint64_t&) { t.serve(t.manifest("0.2.11", text)); };
  };
  std::string flipped = package();
  flipped[100] ^= 0x20;
  std::string good_file;
  {
    const auto bytes = base64_decode(signature()).value();
    good_file.assign(bytes.begin(), bytes.end());
  }
  std::string edited_comment = good_file;
  edited_comment.insert(edited_comment.find("\ntrusted comment: ") + 18, "x");

  const Case cases[] = {
      {"flipped byte",
       [&](UpdaterFlow& t, UpdaterConfig&, std::uint64_t&) {
         t.serve(t.manifest("0.2.11", t.signature()), FakeUpdateRoute{200, flipped});
       },
       Stage::Install, "the update package does not match its signature", "as-is"},
      {"edited trusted comment", with_signature(base64_encode(edited_comment)), Stage::Install,
       "the trusted comment does not match its signature", "as-is"},
      {"another key",
       [](UpdaterFlow& t, UpdaterConfig&, std::uint64_t&) {
         t.serve(t.manifest("0.2.11", testing::minisign_signature(shared_->other_keys, shared_->dir.path() / "package",
                                                                  MinisignForm::Prehashed, release_comment("0.2.11"))));
       },
       Stage::Install, "signed with another key", "as-is"},
      {"malformed signature", with_signature("bm90IGEgc2lnbmF0dXJl"), Stage::Install,
       "invalid update signature: not a minisign signature file", "as-is"},
      {"missing version",
       [](UpdaterFlow& t, UpdaterConfig&, std::uint64_t&) {
         t.serve(R"({"url":")" + t.server_->url(kPackagePath) + R"(","signature":"c2ln"})");
       },
       Stage::Check, "the update manifest has no \"version\"", "as-is"},
      {"missing platform key",
       [](UpdaterFlow& t, UpdaterConfig& c, std::uint64_t&) {
         c.target = "linux-riscv64";
         t.serve(t.manifest("0.2.11", t.signature()));
       },
       Stage::Check, "lists no package for the platform linux-riscv64", "as-is"},
      {"http endpoint",
       [](UpdaterFlow& t, UpdaterConfig& c, std::uint64_t&) {
         t.serve(t.manifest("0.2.11", t.signature()));
         c.endpoints = {"http://127.0.0.1:" + std::to_string(t.server_->port()) + kManifestPath};
       },
       Stage::Check, "the updater endpoint must use HTTPS", "not-configured"},
      {"http package",
       [](UpdaterFlow& t, UpdaterConfig&, std::uint64_t&) {
         t.serve(t.manifest("0.2.11", t.signature(),
                            "http://127.0.0.1:" + std::to_string(t.server_->port()) + kPackagePath));
       },
       Stage::Check, "the update package must be served over HTTPS", "as-is"},
      {"package redirected to plain http",
       [](UpdaterFlow& t, UpdaterConfig&, std::uint64_t&) {
         FakeUpdateRoute redirect{302, ""};
         redirect.headers = {"Location: http://127.0.0.1:" + std::to_string(t.server_->port()) + "/plain"};
         t.serve(t.manifest("0.2.11", t.signature()), redirect);
         t.server_->set_route("/plain", FakeUpdateRoute{200, package()});
       },
       Stage::Install, "network error while contacting the update server", "unreachable"},
      {"announced size over the limit",
       [](UpdaterFlow& t, UpdaterConfig& c, std::uint64_t&) {
         c.max_package_bytes = package().size() - 1;
         t.serve(t.manifest("0.2.11", t.signature()));
       },
       Stage::Install, "the update package is too large: 307200 bytes announced, at most 307199 allowed", "as-is"},
      {"unannounced size over the limit",
       [](UpdaterFlow& t, UpdaterConfig& c, std::uint64_t&) {
         c.max_package_bytes = 64 * 1024;
         FakeUpdateRoute route{200, package()};
         route.send_content_length = false;
         t.serve(t.manifest("0.2.11", t.signature()), route);
       },
       Stage::Install, "the update package is too large: more than 65536 bytes", "as-is"},
      {"slow update server",
       [](UpdaterFlow& t, UpdaterConfig&, std::uint64_t& timeout) {
         timeout = 300;
         FakeUpdateRoute hang;
         hang.hang = true;
         t.server_->set_route(kManifestPath, hang);
       },
       Stage::Check, "timed out", "timed-out"},
      {"slow package download",
       [](UpdaterFlow& t, UpdaterConfig&, std::uint64_t& timeout) {
         timeout = 300;
         FakeUpdateRoute hang;
         hang.hang = true;
         t.serve(t.manifest("0.2.11", t.signature()), hang);
       },
       Stage::Install, "timed out", "timed-out"},
      {"untrusted certificate",
       [](UpdaterFlow& t, UpdaterConfig& c, std::uint64_t&) {
         c.ca_file.reset();
         t.serve(t.manifest("0.2.11", t.signature()));
       },
       Stage::Check, "network error while contacting the update server", "unreachable"},
      {"manifest not found", [](UpdaterFlow&, UpdaterConfig&, std::uint64_t&) {}, Stage::Check,
       "the update server answered with status 404", "as-is"},
      {"package not found",
       [](UpdaterFlow& t, UpdaterConfig&, std::uint64_t&) {
         t.serve(t.manifest("0.2.11", t.signature()), FakeUpdateRoute{404, "gone"});
       },
       Stage::Install, "answered the package download with status 404", "as-is"},
      {"broken public key",
       [](UpdaterFlow& t, UpdaterConfig& c, std::uint64_t&) {
         c.pubkey = "c2ln";
         t.serve(t.manifest("0.2.11", t.signature()));
       },
       Stage::Check, "invalid updater pubkey", "not-configured"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    UpdaterConfig cfg = config();
    std::uint64_t timeout = 10'000;
    c.arrange(*this, cfg, timeout);
    // A short limit meant for the download must not also cut off a check that
    // a busy machine answers slowly.
    const Outcome outcome = run(cfg, c.fails_at == Stage::Check ? timeout : 10'000, timeout);
    const std::string* error = nullptr;
    if (c.fails_at == Stage::Check) {
      ASSERT_FALSE(outcome.check.ok());
      error = &outcome.check.error();
    } else {
      ASSERT_TRUE(outcome.check.ok()) << outcome.check.error();
      ASSERT_TRUE(outcome.install.has_value());
      ASSERT_FALSE(outcome.install->ok());
      error = &outcome.install->error();
    }
    EXPECT_NE(error->find(c.error_part), std::string::npos) << *error;
    EXPECT_EQ(dialog_class(*error), c.dialog) << *error;
    expect_untouched();
  }
}

// A validly signed file is installed only when its signature names the
// version the manifest offers and the file is a program for this computer:
// a replayed older release or a wrong upload leaves the program as it was.
TEST_F(UpdaterFlow, InstallsOnlyAProgramForThisComputerSignedForTheOfferedVersion) {
  struct Case {
    const char* name;
    std::string comment;
    std::string bytes;
    const char* refusal;  // empty: installed
  };
  const std::string wrong_version = "signature verification failed: the trusted comment does not name version 0.2.11";
  const std::string not_a_program = "the update package is not a program for this computer: ";
  std::string random_bytes(3 * 1024 * 1024, '\0');
  std::uint32_t state = 2463534242u;
  for (char& byte : random_bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  const std::string filler(4096, 'x');
  const Case cases[] = {
      {"the offered version", release_comment("0.2.11"), package(), ""},
      {"the offered version first, fields apart by spaces", "version:0.2.11 file:tavik-oculo", package(), ""},
      {"an older release", release_comment("0.2.9"), package(), wrong_version.c_str()},
      {"the version as a prefix of another", release_comment("0.2.1"), package(), wrong_version.c_str()},
      {"the version with a suffix", release_comment("0.2.111"), package(), wrong_version.c_str()},
      {"a pre-release of the version", release_comment("0.2.11-rc.1"), package(), wrong_version.c_str()},
      {"no version", "timestamp:1765584000\tfile:package", package(), wrong_version.c_str()},
      {"an empty version", "timestamp:1765584000\tversion:", package(), wrong_version.c_str()},
      {"the version inside another field", "file:version:0.2.11", package(), wrong_version.c_str()},
      {"two versions", "version:0.2.11\tversion:0.2.9", package(), wrong_version.c_str()},
      {"random bytes", release_comment("0.2.11"), random_bytes, "it is not an ELF file"},
      {"a shell script", release_comment("0.2.11"), "#!/bin/sh\necho 0.2.11\n" + filler, "it is not an ELF file"},
      {"a program for another processor", release_comment("0.2.11"),
       elf_header(ELFCLASS64, ET_DYN, kOtherMachine) + filler, "it is built for another processor"},
      {"a 32-bit program", release_comment("0.2.11"),
       elf_header(ELFCLASS32, ET_EXEC, kThisMachine).substr(0, 52) + filler, "it is not a 64-bit program"},
      {"a big-endian program", release_comment("0.2.11"),
       elf_header(ELFCLASS64, ET_EXEC, kThisMachine, ELFDATA2MSB) + filler, "it is not in this processor's byte order"},
      {"an object file", release_comment("0.2.11"), elf_header(ELFCLASS64, ET_REL, kThisMachine) + filler,
       "it is not an executable"},
      {"a header cut short", release_comment("0.2.11"), elf_header(ELFCLASS64, ET_DYN, kThisMachine).substr(0, 40),
       "its ELF header is cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::filesystem::path file = dir_.path() / "candidate";
    testing::write_file(file, c.bytes);
    serve(manifest("0.2.11", testing::minisign_signature(shared_->keys, file, MinisignForm::Prehashed, c.comment)),
          FakeUpdateRoute{200, c.bytes});
    const Outcome outcome = run(config());
    ASSERT_TRUE(outcome.check.ok()) << outcome.check.error();
    ASSERT_TRUE(outcome.install.has_value());
    if (std::string_view(c.refusal).empty()) {
      ASSERT_TRUE(outcome.install->ok()) << outcome.install->error();
      EXPECT_TRUE(testing::read_file(executable()) == c.bytes);
      continue;
    }
    ASSERT_FALSE(outcome.install->ok());
    const std::string& error = outcome.install->error();
    if (std::string_view(c.refusal) == wrong_version) {
      EXPECT_EQ(error, wrong_version);
    } else {
      EXPECT_EQ(error, not_a_program + c.refusal);
    }
    EXPECT_EQ(dialog_class(error), "as-is") << error;
    expect_untouched();
  }
}

TEST_F(UpdaterFlow, OffersNothingForAnEqualOrOlderVersion) {
  for (const char* version : {"0.2.10", "0.2.9", "0.2.10+rebuild", "0.1.99"}) {
    SetUp();
    serve(manifest(version, signature()));
    const Outcome outcome = run(config());
    ASSERT_TRUE(outcome.check.ok()) << outcome.check.error();
    EXPECT_TRUE(outcome.check->is_null()) << version;
    EXPECT_EQ(server_->hits(kPackagePath), 0);
    expect_untouched();
  }
  // 0.10.0 is newer than 0.2.10 although it sorts before it as text.
  SetUp();
  serve(manifest("0.10.0", signature()));
  const Outcome newer = run(config());
  ASSERT_TRUE(newer.check.ok()) << newer.check.error();
  EXPECT_EQ((*newer.check)["version"], "0.10.0");
}

TEST_F(UpdaterFlow, RefusesAFolderItCannotWriteWithoutTryingHarder) {
  serve(manifest("0.2.11", signature()));
  UpdaterConfig cfg = config();
  if (::geteuid() == 0) {
    // Permissions do not bind root, but sysfs refuses new files to everyone.
    cfg.executable = "/sys/tavik-oculo";
  } else {
    ::chmod(app_dir().c_str(), 0555);
  }
  const Outcome outcome = run(cfg);
  ::chmod(app_dir().c_str(), 0755);
  ASSERT_TRUE(outcome.check.ok()) << outcome.check.error();
  ASSERT_TRUE(outcome.install.has_value());
  ASSERT_FALSE(outcome.install->ok());
  EXPECT_NE(outcome.install->error().find("is not writable for this user"), std::string::npos)
      << outcome.install->error();
  EXPECT_EQ(server_->hits(kPackagePath), 0);
  expect_untouched();
}

TEST_F(UpdaterFlow, DownloadsAndInstallsInTwoStepsCheckingThePackageAgain) {
  for (const bool tamper : {false, true}) {
    SCOPED_TRACE(tamper ? "tampered while waiting" : "as downloaded");
    SetUp();
    serve(manifest("0.2.11", signature()));
    update::Updater updater(config(), runtime_.blocking());
    const json::Value update = runtime_.block_on(updater.check(json::Value::object())).value();
    const json::Value handle{{"rid", update["rid"]}};

    const auto early = runtime_.block_on(updater.install(handle));
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error(), "this update has not been downloaded yet");

    std::vector<json::Value> events;
    const auto downloaded =
        runtime_.block_on(updater.download(handle, [&](const json::Value& e) { events.push_back(e); }));
    ASSERT_TRUE(downloaded.ok()) << downloaded.error();
    EXPECT_EQ(events.back(), (json::Value{{"event", "Finished"}}));
    EXPECT_EQ(testing::read_file(executable()), kInstalled);
    std::filesystem::path waiting;
    for (const auto& entry : std::filesystem::directory_iterator(app_dir())) {
      if (entry.path() != executable()) waiting = entry.path();
    }
    ASSERT_FALSE(waiting.empty());
    EXPECT_TRUE(waiting.filename().string().starts_with(".tavik-oculo.update-"));
    EXPECT_EQ(std::filesystem::status(waiting).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    if (tamper) testing::write_file(waiting, "#!/bin/sh\necho swapped\n");

    const auto installed = runtime_.block_on(updater.install(handle));
    if (tamper) {
      ASSERT_FALSE(installed.ok());
      EXPECT_EQ(installed.error(), "signature verification failed: the update package does not match its signature");
      expect_untouched();
    } else {
      ASSERT_TRUE(installed.ok()) << installed.error();
      EXPECT_EQ(testing::read_file(executable()), package());
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app_dir()), {}), 1);
    }
  }
}

TEST_F(UpdaterFlow, RefusesAnUnknownHandle) {
  update::Updater updater(config(), runtime_.blocking());
  const auto result = runtime_.block_on(updater.download_and_install(json::Value{{"rid", 42}}, nullptr));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "no checked update has this handle; check for updates again");
  expect_untouched();
}

class RecordingEvents : public EventSink {
 public:
  Result<Unit, std::string> emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), json::parse_text(payload_json).value());
    return Unit{};
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, json::Value>> events;
};

// Calls a plug-in command through the router and waits for its answer.
Answer call_plugin(AppHandle& app, const PluginCommands& plugins, const std::string& command, json::Value payload) {
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = promise->get_future();
  route_invocation(app, plugins, nullptr,
                   Invocation{command, std::move(payload), Responder([promise](Answer a) { promise->set_value(a); })});
  return answer.get();
}

TEST_F(UpdaterFlow, ServesTheUpdateDialogsPluginCommands) {
  serve(manifest("0.2.11", signature()));
  auto events = std::make_shared<RecordingEvents>();
  AppHandle app(std::filesystem::path(dir_.path()), runtime_, events);
  PluginCommands plugins;
  add_updater(plugins, std::make_shared<update::Updater>(config(), runtime_.blocking()));

  const Answer checked = call_plugin(app, plugins, "plugin:updater|check", json::Value{{"timeout", 10'000}});
  ASSERT_EQ(checked.kind, Answer::Kind::Json) << checked.body;
  const json::Value update = json::parse_text(checked.body).value();
  EXPECT_EQ(update["version"], "0.2.11");

  const Answer refused = call_plugin(app, plugins, "plugin:updater|download_and_install",
                                     json::Value{{"rid", update["rid"]}, {"onEvent", "bad name!"}});
  EXPECT_EQ(refused.kind, Answer::Kind::Rejected);
  EXPECT_EQ(testing::read_file(executable()), kInstalled);

  const Answer installed =
      call_plugin(app, plugins, "plugin:updater|download_and_install",
                  json::Value{{"rid", update["rid"]}, {"onEvent", "updater://download/1"}, {"timeout", 10'000}});
  ASSERT_EQ(installed.kind, Answer::Kind::Json) << installed.body;
  EXPECT_EQ(installed.body, "null");
  EXPECT_EQ(testing::read_file(executable()), package());
  std::lock_guard lock(events->mutex);
  ASSERT_GE(events->events.size(), 3u);
  for (const auto& [name, payload] : events->events) EXPECT_EQ(name, "updater://download/1");
  EXPECT_EQ(events->events.front().second["event"], "Started");
  EXPECT_EQ(events->events.back().second["event"], "Finished");

  // A handle is spent once its update is installed.
  const Answer again = call_plugin(app, plugins, "plugin:updater|download_and_install",
                                   json::Value{{"rid", update["rid"]}, {"onEvent", "updater://download/2"}});
  ASSERT_EQ(again.kind, Answer::Kind::Rejected);
  EXPECT_EQ(again.body, "\"no checked update has this handle; check for updates again\"");
}

}  // namespace
}  // namespace tavik::platform::update
