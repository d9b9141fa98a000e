// Deletes asked for together while another program holds the database's
// write lock for longer than the busy timeout: when each one answers.
//
//   locked_store_writes [writes=4] [rounds=5]
//
// The lock holder is a child process with its own connection, which takes
// the write lock (BEGIN IMMEDIATE) and keeps it until the deletes have all
// answered. Each round prints every delete's time from the common start and
// its answer; the end prints the median of each place in the order of
// answering, and the load average beside it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/async/runtime.hpp"
#include "services/job_service.hpp"
#include "storage/database_file.hpp"
#include "support/job_store_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace tavik;
using Clock = std::chrono::steady_clock;

namespace {

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// A child that holds the write lock until it is killed; answers its pid once
// the lock is taken.
pid_t hold_write_lock(const std::string& path) {
  int ready[2];
  if (::pipe(ready) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) ::_exit(1);
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) ::_exit(1);
    const char byte = 1;
    (void)::write(ready[1], &byte, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  if (::read(ready[0], &byte, 1) != 1) std::abort();
  ::close(ready[0]);
  return child;
}

struct Answer {
  double seconds;
  std::string outcome;
};

asio::awaitable<void> delete_one(services::JobService jobs, platform::BlockingPool& pool, std::string id,
                                 Clock::time_point start, std::mutex& mutex, std::vector<Answer>& answers) {
  auto deleted = co_await jobs.delete_job(pool, std::move(id));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::lock_guard lock(mutex);
  answers.push_back({seconds, deleted ? "deleted" : deleted.error().message});
}

}  // namespace

int main(int argc, char** argv) {
  const int writes = argc > 1 ? std::atoi(argv[1]) : 4;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<std::vector<double>> by_place(static_cast<std::size_t>(writes));
  for (int round = 0; round < rounds; ++round) {
    testing::TempDir temp;
    const auto db = temp.path() / "tavik.db";
    if (!storage::init_database(storage::DatabaseFile(db))) return 1;
    platform::Runtime runtime{2};
    platform::BlockingPool& pool = runtime.blocking();
    const services::JobService jobs{storage::DatabaseFile(db)};
    for (int i = 0; i < writes; ++i) {
      const auto job = testing::sample_job("job-" + std::to_string(i), models::GenerationStatus::Succeeded);
      if (!runtime.block_on(jobs.save_job(pool, job))) return 1;
    }
    const pid_t holder = hold_write_lock(db.string());
    std::mutex mutex;
    std::vector<Answer> answers;
    const auto start = Clock::now();
    for (int i = 0; i < writes; ++i) {
      runtime.spawn(delete_one(jobs, pool, "job-" + std::to_string(i), start, mutex, answers));
    }
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (answers.size() == static_cast<std::size_t>(writes)) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    std::sort(answers.begin(), answers.end(), [](const Answer& a, const Answer& b) { return a.seconds < b.seconds; });
    std::printf("round %d (load %s):", round + 1, load_average().c_str());
    for (std::size_t i = 0; i < answers.size(); ++i) {
      std::printf(" %.2f s", answers[i].seconds);
      by_place[i].push_back(answers[i].seconds);
    }
    std::printf("  [%s]\n", answers.back().outcome.c_str());
  }
  std::printf("median by order of answering (load %s):", load_average().c_str());
  for (auto& times : by_place) {
    std::sort(times.begin(), times.end());
    std::printf(" %.2f s", times[times.size() / 2]);
  }
  std::printf("\n");
  return 0;
}
