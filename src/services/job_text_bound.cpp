#include "services/job_text_bound.hpp"

#include <utility>

#include "platform/json/json_writer.hpp"
#include "services/inline_output_data.hpp"

namespace tavik::services {

namespace {

// Every string written as JSON has its two quotes.
constexpr std::size_t kQuoteBytes = 2;

// Keeps the start of `text` that is written in at most `budget` bytes
// together with the mark, and appends the mark.
void cut_and_mark(std::string& text, std::size_t original_bytes, std::size_t budget) {
  const std::string mark = cut_text_mark(original_bytes);
  text.resize(json::escaped_prefix_length(text, budget - mark.size()));
  text += mark;
  text.shrink_to_fit();
}

}  // namespace

std::string cut_text_mark(std::size_t original_bytes) {
  return "…（已截断，原文 " + std::to_string(original_bytes) + " 字节）";
}

void bound_job_text(std::string& text) {
  if (json::escaped_prefix_length(text, kMaxJobTextBytes) == text.size()) return;
  cut_and_mark(text, text.size(), kMaxJobTextBytes);
}

void bound_job_value(json::Value& value) {
  if (json::compact_text_size(value, kMaxJobTextBytes) <= kMaxJobTextBytes) return;
  const std::size_t whole_bytes = json::compact_text_size(value);
  // Only the start that can be kept is written.
  std::string text = json::to_compact_text_start(value, kMaxJobTextBytes);
  value = json::Value();
  cut_and_mark(text, whole_bytes, kMaxJobTextBytes - kQuoteBytes);
  value = json::Value(std::move(text));
}

void bound_output_metadata(models::GenerationOutput& output) {
  if (!output.metadata) return;
  // A picture sent inline has no other copy until its file is written; beside
  // a remote address or a file it is a second copy, bounded as any text.
  const bool only_copy = inline_output_data(output) != nullptr;
  json::Value& metadata = *output.metadata;
  if (!metadata.is_object()) {
    bound_job_value(metadata);
    return;
  }
  for (auto member = metadata.begin(); member != metadata.end(); ++member) {
    if (only_copy && member.key() == kInlineDataKey) continue;
    bound_job_value(*member);
  }
}

void bound_error_texts(models::AppError& error) {
  bound_job_text(error.message);
  if (error.detail) bound_job_value(*error.detail);
}

void bound_job_texts(models::GenerationJob& job) {
  if (job.error) {
    bound_job_text(job.error->message);
    if (job.error->detail) bound_job_value(*job.error->detail);
  }
  if (job.syncMessage) bound_job_text(*job.syncMessage);
  if (job.rawResponse) bound_job_value(*job.rawResponse);
  for (models::GenerationOutput& output : job.outputs) {
    bound_output_metadata(output);
  }
}

}  // namespace tavik::services
