// The composition of a given set of pictures into the grid that a video
// creation uploads: its time, and the size of the PNG behind the data URL
// (counter png_bytes). TAVIK_BENCH_COMPOSE lists the 1 to 4 files, separated
// by ':'; TAVIK_BENCH_COMPOSED_PNG, when set, names a file that receives the
// PNG, so that another encoder can be given the same canvas.
// bench/composed_png_size.sh runs it for builds side by side.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/text/base64.hpp"
#include "services/reference_image_composition.hpp"

using namespace tavik;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> pictures() {
  std::vector<Bytes> files;
  const char* list = std::getenv("TAVIK_BENCH_COMPOSE");
  std::string paths = list ? list : "";
  for (std::size_t start = 0; start < paths.size();) {
    std::size_t end = paths.find(':', start);
    if (end == std::string::npos) end = paths.size();
    std::ifstream in(paths.substr(start, end - start), std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    start = end + 1;
  }
  return files;
}

void BM_ComposeSet(benchmark::State& state) {
  const std::vector<Bytes> files = pictures();
  if (files.empty()) {
    state.SkipWithError("TAVIK_BENCH_COMPOSE names no files");
    return;
  }
  std::string url;
  for (auto _ : state) {
    auto composed = services::compose_reference_images(files);
    if (!composed) {
      state.SkipWithError(composed.error().message.c_str());
      return;
    }
    url = std::move(composed).value();
  }
  auto png = platform::base64_decode(std::string_view(url).substr(url.find(',') + 1));
  if (!png) std::abort();
  state.counters["png_bytes"] = static_cast<double>(png->size());
  if (const char* out = std::getenv("TAVIK_BENCH_COMPOSED_PNG")) {
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  }
}

}  // namespace

BENCHMARK(BM_ComposeSet)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
