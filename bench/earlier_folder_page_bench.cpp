// What a gallery page of 50 results costs the back end when it loads their
// files with load_output_asset, at 100,000 stored outputs:
//   current   50 results in the output folder in use
//   earlier   50 results left in a folder the user chose before (looked up
//             in the outputs table by their path)
//   refused   50 regular files outside every output folder that no output
//             records (the same lookup, answering nothing)
// each measured on the database without the outputs' path index (as the
// previous program left it) and with it. Rounds interleave the two databases
// and rotate the order of the cases; every figure is the process's processor
// time for the 50 loads, printed with the load average beside it, and the
// summary gives the medians and each case against the current folder's page.
// Run it pinned: bench/earlier_folder_pages.sh.
//
//   earlier_folder_page_bench [ROUNDS] [FILE_BYTES]
//
// FILE_BYTES is the size of each result's file (1024 unless given): the
// lookup's cost stands out most beside small files.

#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app_setup.hpp"
#include "invoke_handler.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json_record.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/command_router.hpp"
#include "platform/text/uuid.hpp"
#include "services/job_recovery_service.hpp"
#include "services/output_downloads.hpp"

using namespace tavik;
namespace fs = std::filesystem;

namespace {

constexpr int kOutputs = 100'000;
constexpr int kPage = 50;

void check_sql(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

std::size_t g_file_bytes = 1024;

void write_bytes(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << std::string(g_file_bytes, 'x');
}

struct Paths {
  std::vector<std::string> current, earlier, refused;
};

// 50,000 succeeded jobs with two outputs each. One output of each of 100
// jobs names a real file under the name its job's download gives: 50 in the
// output folder in use, 50 in an earlier one.
Paths fill_database(const fs::path& db_path, const fs::path& output_root, const fs::path& earlier_root,
                    const fs::path& elsewhere) {
  sqlite3* db = nullptr;
  check_sql(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
  check_sql(sqlite3_exec(db, "PRAGMA foreign_keys = ON; BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* job = nullptr;
  sqlite3_stmt* output = nullptr;
  check_sql(sqlite3_prepare_v2(db,
                               "INSERT INTO generation_jobs (id, mode, provider, model, input_json, status, "
                               "progress, created_at, updated_at) VALUES (?1, 'text-to-image', 'tavik-ai', "
                               "'tavik-image-2.1-flash', '{\"prompt\":\"a lamp\"}', 'succeeded', 100, ?2, ?2)",
                               -1, &job, nullptr),
            db, "prepare jobs");
  check_sql(sqlite3_prepare_v2(db,
                               "INSERT INTO generation_outputs (id, job_id, output_type, remote_url, local_path, "
                               "created_at) VALUES (?1, ?2, 'image', ?3, ?4, ?5)",
                               -1, &output, nullptr),
            db, "prepare outputs");
  auto bind = [](sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  };
  Paths paths;
  for (int n = 0; n < kOutputs / 2; ++n) {
    const std::string id = platform::new_uuid_v4();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "2024-%02d-%02dT%02d:%02d:%02d+00:00", 1 + n % 12, 1 + n % 28, n % 24, n % 60,
                  (n / 60) % 60);
    sqlite3_reset(job);
    bind(job, 1, id);
    bind(job, 2, stamp);
    check_sql(sqlite3_step(job), db, "insert job");
    const std::string stem = services::output_file_stem(models::GenerationMode::TextToImage, services::short_id(id, 6));
    for (int k = 0; k < 2; ++k) {
      fs::path file = output_root / "images" / (stem + (k == 0 ? "" : "-2") + ".png");
      if (k == 0 && n < kPage) {
        write_bytes(file);
        paths.current.push_back(file.string());
      } else if (k == 0 && n < 2 * kPage) {
        file = earlier_root / "images" / (stem + ".png");
        write_bytes(file);
        paths.earlier.push_back(file.string());
      }
      sqlite3_reset(output);
      bind(output, 1, platform::new_uuid_v4());
      bind(output, 2, id);
      bind(output, 3, "https://files.example/" + stem + ".png");
      bind(output, 4, file.string());
      bind(output, 5, stamp);
      check_sql(sqlite3_step(output), db, "insert output");
    }
  }
  for (int n = 0; n < kPage; ++n) {
    const fs::path file = elsewhere / ("picture-" + std::to_string(n) + ".png");
    write_bytes(file);
    paths.refused.push_back(file.string());
  }
  sqlite3_finalize(job);
  sqlite3_finalize(output);
  check_sql(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
  return paths;
}

void set_path_index(const fs::path& db_path, bool present) {
  sqlite3* db = nullptr;
  check_sql(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
  const char* sql = present ? "CREATE INDEX IF NOT EXISTS idx_generation_outputs_local_path "
                              "ON generation_outputs(local_path)"
                            : "DROP INDEX IF EXISTS idx_generation_outputs_local_path";
  check_sql(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, "index");
  sqlite3_close(db);
}

double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Host {
  platform::Runtime runtime;
  platform::AppHandle app;
  platform::PluginCommands plugins;
  explicit Host(const fs::path& dir) : app{dir, runtime, nullptr} {
    auto setup = setup_app(app);
    if (!setup) throw std::runtime_error(setup.error());
    auto recovery = app.state().try_get<services::StartupRecovery>();
    while (recovery && !recovery->finished()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // True when the command answered with the file, false when it refused.
  bool load(const std::string& path) {
    std::promise<platform::Answer> promise;
    auto answer = promise.get_future();
    json::Value args = json::Value::object();
    args["localPath"] = path;
    platform::route_invocation(
        app, plugins, &invoke_handler,
        platform::Invocation{"load_output_asset", args,
                             platform::Responder([&promise](platform::Answer a) { promise.set_value(std::move(a)); })});
    return answer.get().kind != platform::Answer::Kind::Rejected;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 7;
  if (argc > 2) g_file_bytes = static_cast<std::size_t>(std::max(1L, std::atol(argv[2])));
  const fs::path temp = fs::temp_directory_path() / ("tavik-earlier-pages-" + platform::new_uuid_v4());
  const fs::path data = temp / "data";
  fs::create_directories(data);
  int status = 0;
  try {
    Host host(data);
    const Paths paths = fill_database(data / "tavik.db", data / "output", temp / "earlier", temp / "elsewhere");
    const std::array<std::pair<const char*, const std::vector<std::string>*>, 3> cases = {
        {{"current", &paths.current}, {"earlier", &paths.earlier}, {"refused", &paths.refused}}};
    const std::array<const char*, 2> variants = {"without-index", "with-index"};
    std::map<std::string, std::vector<double>> figures;
    for (int round = 0; round < rounds; ++round) {
      for (int v = 0; v < 2; ++v) {
        const int variant = (v + round) % 2;
        set_path_index(data / "tavik.db", variant == 1);
        for (int c = 0; c < 3; ++c) {
          const auto& [name, files] = cases[static_cast<std::size_t>((c + round) % 3)];
          const bool expected = std::string(name) != "refused";
          const double started = process_cpu_ms();
          for (const std::string& file : *files) {
            if (host.load(file) != expected) throw std::runtime_error(std::string("unexpected answer: ") + file);
          }
          const double spent = process_cpu_ms() - started;
          const std::string key = std::string(variants[static_cast<std::size_t>(variant)]) + " " + name;
          figures[key].push_back(spent);
          std::printf("round %d  %-22s %9.2f ms processor   load %s\n", round + 1, key.c_str(), spent,
                      load_average().c_str());
        }
      }
    }
    std::printf(
        "\nmedians of %d rounds (processor time of 50 loads of %zu bytes), against the current folder's page:\n",
        rounds, g_file_bytes);
    for (const char* variant : variants) {
      const double current = median(figures[std::string(variant) + " current"]);
      for (const auto& [name, files] : cases) {
        const double m = median(figures[std::string(variant) + " " + name]);
        std::printf("  %-14s %-8s %9.2f ms  %6.2fx\n", variant, name, m, m / current);
      }
    }
    std::printf("load average at the end: %s\n", load_average().c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    status = 1;
  }
  std::error_code ignored;
  fs::remove_all(temp, ignored);
  return status;
}
