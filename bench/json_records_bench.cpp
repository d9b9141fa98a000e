// Our record reader and writer against nlohmann::json's own parse and dump, on
// the same texts: one realistic video job, and a page of 20 jobs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "models/generation_job.hpp"
#include "platform/json/json_record.hpp"

using namespace tavik;

namespace {

models::GenerationJob make_job(int n) {
  models::GenerationJob job;
  job.id = "4f0c9d1e-8a57-4c1b-9f3e-0a1b2c3d4e" + std::to_string(10 + n % 90);
  job.mode = models::GenerationMode::ImageToVideo;
  job.provider = "tavik-ai";
  job.model = "tavik-video-pro-2";
  job.input.prompt = "一只橘猫在雨后的屋顶上慢慢走过，霓虹灯倒映在水洼里，镜头缓缓推近，电影感，35mm 胶片质感";
  job.input.negativePrompt = "blurry, low quality, watermark, text";
  job.input.localImagePaths = {"/home/user/.local/share/app.tavik.oculo/input/images/3b2f.png",
                               "/home/user/.local/share/app.tavik.oculo/input/images/9ac1.webp"};
  job.input.width = 1280;
  job.input.height = 720;
  job.input.numFrames = 121;
  job.input.frameRate = 24;
  job.input.seed = -1;
  job.tavikTaskId = "task_01JF8ZK3Q9N6X2V7B4M5C8D1E" + std::to_string(n % 10);
  job.status = models::GenerationStatus::Succeeded;
  job.syncStatus = models::VideoSyncStatus::Paused;
  job.syncStartedAt = "2026-12-13T07:26:24.123+00:00";
  job.lastSyncedAt = "2026-12-13T07:29:51.456789+00:00";
  job.syncMessage = "同步已完成";
  job.progress = 100.0;
  for (int i = 0; i < 1 + n % 4; ++i) {
    models::GenerationOutput out;
    out.id = "0d6a3b7e-1c2f-4e5a-8b9c-7d6e5f4a3b2" + std::to_string(i);
    out.jobId = job.id;
    out.outputType = models::GenerationOutputType::Video;
    out.remoteUrl = "https://cdn.tavik.example/outputs/2026/12/13/" + out.id + ".mp4?sig=a1b2c3d4e5f6";
    out.localPath = "/home/user/.local/share/app.tavik.oculo/output/videos/" + out.id + ".mp4";
    out.createdAt = "2026-12-13T07:29:51.460+00:00";
    job.outputs.push_back(out);
  }
  auto raw = json::parse_text(
      R"({"id":"task_01JF8ZK3Q9N6X2V7B4M5C8D1E","object":"video","status":"completed","progress":100,)"
      R"("created_at":1765610784,"completed_at":1765610991,"model":"tavik-video-pro-2","seconds":"5",)"
      R"("size":"1280x720","output":{"urls":["https://cdn.tavik.example/outputs/a.mp4"],"duration":5.04},)"
      R"("usage":{"credits":12.5}})");
  job.rawResponse = raw.value();
  job.createdAt = "2026-12-13T07:26:20.001+00:00";
  job.updatedAt = "2026-12-13T07:29:51.461+00:00";
  return job;
}

const std::string& job_text() {
  static const std::string text = json::to_text(make_job(3));
  return text;
}

const std::string& page_text() {
  static const std::string text = [] {
    std::vector<models::GenerationJob> jobs;
    for (int i = 0; i < 20; ++i) jobs.push_back(make_job(i));
    return json::to_text(jobs);
  }();
  return text;
}

template <class T>
void read_ours(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto r = json::read_from_text<T>(text);
    if (!r.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void parse_nlohmann(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <class T>
void write_ours(benchmark::State& state, const std::string& text) {
  const T value = json::read_from_text<T>(text).value();
  for (auto _ : state) {
    auto out = json::to_text(value);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void dump_nlohmann(benchmark::State& state, const std::string& text) {
  const auto value = nlohmann::json::parse(text);
  for (auto _ : state) {
    auto out = value.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Job_Read_Ours(benchmark::State& s) { read_ours<models::GenerationJob>(s, job_text()); }
void BM_Job_Parse_Nlohmann(benchmark::State& s) { parse_nlohmann(s, job_text()); }
void BM_Job_Write_Ours(benchmark::State& s) { write_ours<models::GenerationJob>(s, job_text()); }
void BM_Job_Dump_Nlohmann(benchmark::State& s) { dump_nlohmann(s, job_text()); }
void BM_Page20_Read_Ours(benchmark::State& s) { read_ours<std::vector<models::GenerationJob>>(s, page_text()); }
void BM_Page20_Parse_Nlohmann(benchmark::State& s) { parse_nlohmann(s, page_text()); }
void BM_Page20_Write_Ours(benchmark::State& s) { write_ours<std::vector<models::GenerationJob>>(s, page_text()); }
void BM_Page20_Dump_Nlohmann(benchmark::State& s) { dump_nlohmann(s, page_text()); }

BENCHMARK(BM_Job_Read_Ours);
BENCHMARK(BM_Job_Parse_Nlohmann);
BENCHMARK(BM_Job_Write_Ours);
BENCHMARK(BM_Job_Dump_Nlohmann);
BENCHMARK(BM_Page20_Read_Ours);
BENCHMARK(BM_Page20_Parse_Nlohmann);
BENCHMARK(BM_Page20_Write_Ours);
BENCHMARK(BM_Page20_Dump_Nlohmann);

}  // namespace

BENCHMARK_MAIN();
