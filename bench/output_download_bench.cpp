// output_download_bench URL FOLDER
//
// Downloads URL once through the program's own download path (the download
// client and download_outputs, as automatic download runs it) into FOLDER and
// prints one line of figures: bytes, seconds, MB/s and how far the process's
// peak resident memory rose above its level before the download.
// bench/download_vs_curl.sh runs it beside `curl -o` of the same URL.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/async/runtime.hpp"
#include "process_status.hpp"
#include "services/generation_context.hpp"
#include "services/job_construction.hpp"
#include "services/output_downloads.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: output_download_bench URL FOLDER\n");
    return 2;
  }
  using namespace tavik;
  platform::Runtime runtime{2};
  auto client = services::build_download_client(services::kDownloadTimeout);
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().message.c_str());
    return 1;
  }
  const services::DownloadContext context{argv[2], std::move(client).value()};
  models::GenerationJob job = services::new_image_job({.model = "m", .prompt = "p"});
  job.outputs.push_back(
      services::output_from_candidate(job.id, models::GenerationOutputType::Image, {.url = argv[1]}, job.createdAt));

  // Start the peak over from the present level.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const long before_kb = tavik::bench::process_status_kb("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  runtime.block_on(services::download_outputs(runtime.blocking(), context, job));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak_kb = tavik::bench::process_status_kb("VmHWM");

  if (job.error || !job.outputs[0].localPath) {
    std::fprintf(stderr, "download failed: %s\n", job.error ? job.error->message.c_str() : "no file");
    return 1;
  }
  std::ifstream stored(*job.outputs[0].localPath, std::ios::binary | std::ios::ate);
  const auto bytes = static_cast<double>(stored.tellg());
  std::printf("bytes=%.0f seconds=%.3f mb_per_s=%.1f peak_growth_kb=%ld path=%s\n", bytes, seconds,
              bytes / seconds / 1e6, peak_kb - before_kb, job.outputs[0].localPath->c_str());
  return 0;
}
