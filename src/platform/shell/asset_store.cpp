#include "platform/shell/asset_store.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace tavik::platform {

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  // Text shrinks to roughly a quarter; PNG data hardly at all. Starting at
  // four times the input covers the common case in one or two growth steps.
  out.resize(std::max<std::size_t>(compressed.size() * 4, 256));
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::size_t produced = 0;

  for (;;) {
    std::size_t available_out = out.size() - produced;
    std::uint8_t* next_out = out.data() + produced;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    produced = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Trailing bytes after the end of the stream mean the entry is not
        // what the build wrote.
        if (available_in != 0) return std::nullopt;
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The whole entry was given, so the stream is truncated.
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

}  // namespace

AssetStore::AssetStore(AssetTable table) : table_(table) {
  index_.reserve(table_.entries.size());
  for (std::size_t i = 0; i < table_.entries.size(); ++i) {
    index_.emplace(table_.entries[i].key, i);
  }
}

bool AssetStore::contains(std::string_view key) const { return index_.contains(key); }

std::optional<std::vector<std::uint8_t>> AssetStore::get(std::string_view key) const {
  const auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  return brotli_decompress(table_.entries[it->second].brotli);
}

std::vector<std::string> AssetStore::keys() const {
  std::vector<std::string> out;
  out.reserve(index_.size());
  for (const auto& [key, position] : index_) out.emplace_back(key);
  std::sort(out.begin(), out.end());
  return out;
}

std::span<const std::uint8_t> AssetStore::window_icon_png() const { return table_.window_icon_png; }

std::span<const std::string_view> AssetStore::csp_script_hashes() const { return table_.script_hashes; }

const AssetStore& embedded_assets() {
  static const AssetStore store(embedded_asset_table());
  return store;
}

}  // namespace tavik::platform
