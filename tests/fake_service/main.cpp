// tavik-fake-service --port P [--video-clip FILE]
//
// Runs the fake Tavik service on 127.0.0.1:P (0 picks a free port) with its
// control endpoints until SIGTERM or SIGINT. With --video-clip, finished video
// tasks point at FILE (a WebM clip), served as /files/clip.webm. The first line on standard
// output is "listening on http://127.0.0.1:<port>/", so that a test that
// starts the program can wait for it and learn the port.

#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/fake_tavik_service.hpp"
#include "support/test_program.hpp"

namespace {

int usage(std::string_view problem) {
  std::cerr << "tavik-fake-service: " << problem
            << "\nusage: tavik-fake-service --port P [--video-clip FILE]   (port 0 picks a free port)\n";
  return 2;
}

std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::uint16_t> port;
  tavik::testing::FakeServiceOptions options;
  options.control_endpoints = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--video-clip" && i + 1 < argc) {
      const std::string file = argv[++i];
      auto clip = read_whole_file(file);
      if (!clip || clip->empty()) return usage("cannot read a video clip from " + file);
      options.video_clip = std::move(*clip);
      continue;
    }
    std::optional<std::string_view> value;
    if (arg == "--port" && i + 1 < argc) {
      value = argv[++i];
    } else if (arg.starts_with("--port=")) {
      value = arg.substr(7);
    } else {
      return usage("unexpected argument " + std::string(arg));
    }
    port = tavik::testing::parse_port_argument(*value);
    if (!port) return usage("invalid port " + std::string(*value));
  }
  if (!port) return usage("--port is required");
  options.port = *port;

  const tavik::testing::StopSignals stop_signals;
  try {
    tavik::testing::FakeTavikService service(std::move(options));
    tavik::testing::announce_listening(service.port());
    stop_signals.wait();
    service.stop();
  } catch (const std::exception& e) {
    std::cerr << "tavik-fake-service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
