// inline_output_bench download URL FOLDER
// inline_output_bench inline BASE_URL FOLDER [PICTURES]
//
// One picture's way to a file, once, and one line of figures. "download"
// fetches URL through the download path (download_outputs) into FOLDER.
// "inline" posts an image request to BASE_URL asking for PICTURES pictures
// (1 unless told), whose answer holds them as base64, and takes it as a
// generation does: the answer read and parsed, its outputs made, every
// picture written into FOLDER (download_job_outputs), then the job bounded
// and written as the text of its event. Prints the bytes of the files
// written, the wall and processor seconds of that work alone (not the
// process's start) and how far the peak resident memory rose above its level
// before it. bench/inline_vs_download.sh runs both sides against the same
// picture.

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/async/runtime.hpp"
#include "platform/json/json_record.hpp"
#include "process_status.hpp"
#include "services/generation_context.hpp"
#include "services/generation_service.hpp"
#include "services/job_construction.hpp"
#include "services/job_text_bound.hpp"
#include "services/output_downloads.hpp"

namespace {

double processor_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

tavik::platform::HttpClient download_client() {
  auto client = tavik::services::build_download_client(tavik::services::kDownloadTimeout);
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().message.c_str());
    std::exit(1);
  }
  return std::move(client).value();
}

}  // namespace

int main(int argc, char** argv) {
  const bool usage_ok = (argc == 4 && std::strcmp(argv[1], "download") == 0) ||
                        ((argc == 4 || argc == 5) && std::strcmp(argv[1], "inline") == 0);
  if (!usage_ok) {
    std::fprintf(stderr, "usage: inline_output_bench download URL FOLDER | inline BASE_URL FOLDER [PICTURES]\n");
    return 2;
  }
  using namespace tavik;
  const bool inline_side = std::strcmp(argv[1], "inline") == 0;
  const auto pictures = static_cast<std::uint32_t>(argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 1);
  platform::Runtime runtime{2};
  services::DownloadContext download{argv[3], download_client()};
  models::GenerationJob job = services::new_image_job({.model = "m", .prompt = "p"});
  std::optional<services::GenerationContext> context;
  if (inline_side) {
    auto api = services::TavikApiClient::create(argv[2], "sk-bench", 0);
    if (!api) {
      std::fprintf(stderr, "no client\n");
      return 1;
    }
    context.emplace(services::GenerationContext{std::move(api).value(), argv[3], "", std::move(download), nullptr});
  } else {
    job.outputs.push_back(
        services::output_from_candidate(job.id, models::GenerationOutputType::Image, {.url = argv[2]}, job.createdAt));
  }

  // Start the peak over from the present level.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const long before_kb = tavik::bench::process_status_kb("VmRSS");
  const double cpu_before = processor_seconds();
  const auto start = std::chrono::steady_clock::now();
  std::size_t event_bytes = 0;
  if (inline_side) {
    // Built apart: a braced temporary among a coroutine call's arguments is
    // not safe with every compiler.
    models::ImageGenerationInput input;
    input.model = "m";
    input.prompt = "p";
    if (argc == 5) input.n = pictures;
    auto work = [&]() -> asio::awaitable<bool> {
      auto requested = co_await services::request_images(runtime.blocking(), *context, job, std::move(input));
      if (!requested) {
        std::fprintf(stderr, "request failed: %s\n", requested.error().message.c_str());
        co_return false;
      }
      job = std::move(requested).value();
      co_await services::download_job_outputs(runtime.blocking(), *context, job);
      services::bound_job_texts(job);
      event_bytes = json::to_text(job).size();
      co_return true;
    };
    if (!runtime.block_on(work())) return 1;
  } else {
    runtime.block_on(services::download_outputs(runtime.blocking(), download, job));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = processor_seconds() - cpu_before;
  const long peak_kb = tavik::bench::process_status_kb("VmHWM");

  const std::size_t expected = inline_side ? pictures : 1;
  if (job.error || job.outputs.size() != expected) {
    std::fprintf(stderr, "not every file: %s\n", job.error ? job.error->message.c_str() : "outputs missing");
    return 1;
  }
  double bytes = 0;
  for (const models::GenerationOutput& output : job.outputs) {
    if (!output.localPath) {
      std::fprintf(stderr, "an output has no file\n");
      return 1;
    }
    std::ifstream stored(*output.localPath, std::ios::binary | std::ios::ate);
    bytes += static_cast<double>(stored.tellg());
  }
  std::printf("bytes=%.0f seconds=%.4f cpu_seconds=%.4f peak_growth_kb=%ld event_bytes=%zu path=%s\n", bytes, seconds,
              cpu, peak_kb - before_kb, event_bytes, job.outputs[0].localPath->c_str());
  return 0;
}
