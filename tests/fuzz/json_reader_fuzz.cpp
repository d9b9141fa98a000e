// Feeds arbitrary bytes to the JSON text reader and the record readers. Beyond
// "no crash", it checks that whatever the reader accepts is written in a form
// that reads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "models/app_error.hpp"
#include "models/generation_error.hpp"
#include "models/job_enumerations.hpp"
#include "platform/json/json_record.hpp"
#include "platform/json/json_writer.hpp"

using namespace tavik;

namespace {

template <class T>
void read_both_ways(std::string_view text, const Result<json::Value, json::Error>* value) {
  auto from_text = json::read_from_text<T>(text);
  if (from_text.ok()) {
    auto again = json::read_from_text<T>(json::to_text(from_text.value()));
    if (!again.ok() || json::to_text(again.value()) != json::to_text(from_text.value())) std::abort();
  }
  if (value && value->ok()) {
    auto from_value = json::read_from_value<T>(value->value());
    if (from_value.ok()) (void)json::to_text(from_value.value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = json::parse_text(text);
  if (parsed.ok()) {
    const std::string compact = json::to_compact_text(parsed.value());
    if (json::compact_text_size(parsed.value()) != compact.size()) std::abort();
    auto reparsed = json::parse_text(compact);
    if (!reparsed.ok() || json::to_compact_text(reparsed.value()) != compact) std::abort();
    auto pretty = json::parse_text(json::to_pretty_text(parsed.value()));
    if (!pretty.ok() || json::to_compact_text(pretty.value()) != compact) std::abort();
  } else if (parsed.error().line == 0) {
    std::abort();  // a text error always has a position
  }
  read_both_ways<models::GenerationError>(text, &parsed);
  read_both_ways<models::AppError>(text, &parsed);
  read_both_ways<models::GenerationStatus>(text, &parsed);
  read_both_ways<std::optional<models::VideoSyncStatus>>(text, &parsed);
  read_both_ways<std::vector<models::GenerationError>>(text, &parsed);
  return 0;
}
