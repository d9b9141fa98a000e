// One image step, done once by a whole process, as ImageMagick's convert or
// vips does it from the command line: read the picture's file, do the step,
// write the result, end. bench/image_vs_imagemagick.sh times it beside them.
//
//   image_step STEP PHOTO [OUT]
//
// STEP is one of:
//   start            nothing: what starting the process costs
//   decode           decode the picture
//   resize           decode it resized to a 1024 x 1024 cell (RGBA), as the
//                    composition draws a cell
//   png              decode it and write it to OUT as PNG, row by row, in its
//                    own channels (RGB for a photo)
//   resize-png       the cell of `resize` written to OUT as PNG (RGBA, as the
//                    composition of one picture sends it)
//   data-url         the picture's PNG data URL, written to standard output
//   compose          the picture read from its file four times, the four
//                    composed on a 2048 x 2048 canvas (RGBA), the data URL
//                    written to standard output
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image/image_decoder.hpp"
#include "platform/image/png_encoder.hpp"
#include "platform/image/resized_decode.hpp"
#include "png_bytes_sink.hpp"
#include "services/png_data_url.hpp"
#include "services/reference_image_composition.hpp"

using namespace tavik;

namespace {

using Bytes = std::vector<std::uint8_t>;

int step_failed(const std::string& why) {
  std::fprintf(stderr, "image_step: %s\n", why.c_str());
  return 1;
}

bool read_photo(const char* path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return in.good() || in.eof();
}

bool write_png_file(const char* path, const std::uint8_t* bytes, std::size_t count) {
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes, 1, count, file) == count;
  return std::fclose(file) == 0 && written;
}

bool write_stdout(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

Result<platform::ImageBuffer, std::string> resized_cell(const Bytes& photo) {
  platform::ImageBuffer cell = platform::make_rgba8_image(1024, 1024, 0);
  auto resized = platform::decode_resized(photo, 1024, 1024, [&cell](std::uint32_t y, const std::uint8_t* rgba) {
    std::memcpy(cell.row(y), rgba, cell.row_bytes());
  });
  if (!resized) return make_err(std::move(resized).error());
  return cell;
}

int run(std::string_view step, const char* photo_path, const char* out) {
  if (step == "start") return 0;
  Bytes photo;
  if (!read_photo(photo_path, photo) || photo.empty()) return step_failed(std::string("cannot read ") + photo_path);
  if (step == "decode") {
    auto decoded = platform::decode_image(photo);
    return decoded ? 0 : step_failed(decoded.error());
  }
  if (step == "resize") {
    auto cell = resized_cell(photo);
    return cell ? 0 : step_failed(cell.error());
  }
  if (step == "png" || step == "resize-png") {
    if (!out) return step_failed("this step writes to OUT");
    Bytes png;
    if (step == "png") {
      bench::PngBytesSink file;
      if (auto decoded = platform::decode_image_rows(photo, file); !decoded) return step_failed(decoded.error());
      if (!file.finish()) return step_failed("cannot encode the PNG");
      png = file.bytes();
    } else {
      auto cell = resized_cell(photo);
      if (!cell) return step_failed(cell.error());
      auto encoded = platform::encode_png(cell.value());
      if (!encoded) return step_failed(encoded.error());
      png = std::move(encoded).value();
    }
    return write_png_file(out, png.data(), png.size()) ? 0 : step_failed(std::string("cannot write ") + out);
  }
  if (step == "data-url") {
    auto url = services::encode_png_data_url(photo);
    if (!url) return step_failed(url.error().message);
    return write_stdout(url.value()) ? 0 : step_failed("cannot write the data URL");
  }
  if (step == "compose") {
    // Four files, as four reference pictures are: each read on its own.
    std::vector<Bytes> pictures(4);
    pictures[0] = std::move(photo);
    for (std::size_t i = 1; i < pictures.size(); ++i) {
      if (!read_photo(photo_path, pictures[i])) return step_failed(std::string("cannot read ") + photo_path);
    }
    auto url = services::compose_reference_images(pictures);
    if (!url) return step_failed(url.error().message);
    return write_stdout(url.value()) ? 0 : step_failed("cannot write the data URL");
  }
  return step_failed("unknown step " + std::string(step));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return step_failed("usage: image_step STEP PHOTO [OUT]");
  return run(argv[1], argv[2], argc > 3 ? argv[3] : nullptr);
}
