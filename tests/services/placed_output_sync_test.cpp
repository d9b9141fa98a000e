#include <gtest/gtest.h>

#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/text/base64.hpp"
#include "services/job_construction.hpp"
#include "services/output_downloads.hpp"
#include "services/tavik_api_payloads.hpp"
#include "support/fake_tavik_service.hpp"
#include "support/temp_dir.hpp"

using namespace tavik;
namespace support = tavik::testing;
namespace fs = std::filesystem;
using models::GenerationOutputType;

namespace {

using namespace std::chrono_literals;

// What a descriptor refers to, as the system names it.
fs::path path_of_descriptor(int descriptor) {
  std::error_code error;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(descriptor), error);
}

// The names in a folder that do not begin with a dot: placed files, not
// temporary ones.
std::vector<std::string> placed_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(".")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every sync a placement asks for, in order, with what the folder held at
// that moment; each call answers what `data_answer` or `folder_answer` says.
struct SyncLog {
  struct Call {
    std::string kind;  // "data" or "folder"
    fs::path target;
    std::vector<std::string> placed;
  };
  std::mutex mutex;
  std::vector<Call> calls;
  fs::path folder;
  int data_answer = 0;
  int folder_answer = 0;

  static platform::FileSync recording(const std::shared_ptr<SyncLog>& log) {
    auto record = [log](const char* kind, int descriptor) {
      std::lock_guard lock(log->mutex);
      log->calls.push_back({kind, path_of_descriptor(descriptor), placed_names(log->folder)});
      return std::string_view(kind) == "data" ? log->data_answer : log->folder_answer;
    };
    return {[record](int fd) { return record("data", fd); }, [record](int fd) { return record("folder", fd); }};
  }
};

struct PlacedCase {
  const char* what;
  GenerationOutputType type;
  bool inline_data;
  const char* path;  // served by the fake service when not inline
  const std::string& (*bytes)();
};

const PlacedCase kPlacedCases[] = {
    {"an inline picture", GenerationOutputType::Image, true, "", &support::fake_png_bytes},
    {"an inline video", GenerationOutputType::Video, true, "", &support::fake_mp4_bytes},
    {"a downloaded picture", GenerationOutputType::Image, false, "/files/default.png", &support::fake_png_bytes},
    {"a downloaded video", GenerationOutputType::Video, false, "/files/default.mp4", &support::fake_mp4_bytes},
};

class PlacedOutputSync : public ::testing::Test {
 protected:
  services::DownloadContext context(const fs::path& root, const std::shared_ptr<SyncLog>& log) {
    platform::HttpClientOptions options;
    options.timeout = 20s;
    services::DownloadContext ctx{root, platform::HttpClient::build(options).value()};
    ctx.file_sync = SyncLog::recording(log);
    return ctx;
  }

  models::GenerationJob job_of(const PlacedCase& placed) {
    auto job = services::new_image_job({.model = "m", .prompt = "p"});
    job.status = models::GenerationStatus::Succeeded;
    services::OutputCandidate candidate;
    if (placed.inline_data) {
      candidate.b64_json = platform::base64_encode(placed.bytes());
    } else {
      candidate.url = service_.url(placed.path);
    }
    job.outputs.push_back(services::output_from_candidate(job.id, placed.type, candidate, job.createdAt));
    return job;
  }

  void store(const services::DownloadContext& ctx, models::GenerationJob& job) {
    runtime_.block_on(services::download_outputs(runtime_.blocking(), ctx, job));
  }

  support::TempDir temp_;
  platform::Runtime runtime_{2};
  support::FakeTavikService service_;
};

// Whatever the result and wherever it came from, its data is on the disk
// while it still has its temporary name, and the folder is synced once the
// final name is there: the job, saved only after the placement, names a
// file that a power cut keeps.
TEST_F(PlacedOutputSync, DataIsSyncedBeforeTheRenameAndTheFolderAfterIt) {
  for (const PlacedCase& placed : kPlacedCases) {
    SCOPED_TRACE(placed.what);
    const fs::path root = temp_.path() / placed.what;
    const fs::path folder = services::output_folder(root, placed.type);
    auto log = std::make_shared<SyncLog>();
    log->folder = folder;
    auto job = job_of(placed);
    store(context(root, log), job);

    ASSERT_FALSE(job.error) << job.error->message;
    ASSERT_TRUE(job.outputs[0].localPath);
    const fs::path file = *job.outputs[0].localPath;
    EXPECT_EQ(support::read_file(file), placed.bytes());
    ASSERT_EQ(log->calls.size(), 2u);
    EXPECT_EQ(log->calls[0].kind, "data");
    EXPECT_EQ(log->calls[0].target.parent_path(), fs::canonical(folder));
    EXPECT_TRUE(log->calls[0].target.filename().string().starts_with(".")) << log->calls[0].target;
    EXPECT_EQ(log->calls[0].placed, std::vector<std::string>{});
    EXPECT_EQ(log->calls[1].kind, "folder");
    EXPECT_EQ(log->calls[1].target, fs::canonical(folder));
    EXPECT_EQ(log->calls[1].placed, std::vector<std::string>{file.filename().string()});
    EXPECT_EQ(placed_names(folder), std::vector<std::string>{file.filename().string()});
  }
}

// A sync that fails fails the output as a failed write does: nothing keeps
// a name, no temporary file stays, the job names no file and an inline
// result keeps its data for a later try.
TEST_F(PlacedOutputSync, AFailedSyncPlacesNothing) {
  struct Fault {
    const char* what;
    int data;
    int folder;
  };
  const Fault faults[] = {{"the data", EIO, 0}, {"the folder", 0, EIO}, {"the folder, full", 0, ENOSPC}};
  for (const Fault& fault : faults) {
    for (const PlacedCase& placed : kPlacedCases) {
      SCOPED_TRACE(std::string(fault.what) + ", " + placed.what);
      const fs::path root = temp_.path() / (std::string(fault.what) + " " + placed.what);
      const fs::path folder = services::output_folder(root, placed.type);
      auto log = std::make_shared<SyncLog>();
      log->folder = folder;
      log->data_answer = fault.data;
      log->folder_answer = fault.folder;
      auto job = job_of(placed);
      const auto before = job.outputs[0];
      store(context(root, log), job);

      EXPECT_FALSE(job.outputs[0].localPath);
      ASSERT_TRUE(job.error);
      EXPECT_EQ(job.error->code, "download_failed");
      EXPECT_EQ(job.error->message, services::output_file_error(fault.data ? fault.data : fault.folder).message);
      EXPECT_EQ(job.outputs[0].metadata, before.metadata);
      EXPECT_TRUE(fs::is_empty(folder)) << placed_names(folder).size();
      EXPECT_EQ(log->calls.size(), fault.data ? 1u : 2u);
    }
  }
}

}  // namespace
