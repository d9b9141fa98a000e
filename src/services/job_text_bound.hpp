#pragma once

#include <cstddef>
#include <string>

#include "models/app_error.hpp"
#include "models/generation_job.hpp"
#include "platform/json/json_value.hpp"

namespace tavik::services {

// The most bytes one text that came from the service takes in a stored job,
// counted as it is written there (a JSON string with its escapes). Real
// messages are a few hundred bytes; an answer may hold megabytes, and every
// job is read back with each page of the list, so a job keeps a readable
// start of such a text and the mark that it was cut. The four texts a job
// keeps (error message and detail, synchronisation message, raw answer) stay
// well within a row of 256 KiB together.
inline constexpr std::size_t kMaxJobTextBytes = 48u * 1024u;

// The mark that ends a cut text: "…（已截断，原文 N 字节）".
std::string cut_text_mark(std::size_t original_bytes);

// Cuts `text` before the first character that would take it beyond
// kMaxJobTextBytes once written, leaving room for the mark: "…" and the
// original size ("（已截断，原文 N 字节）"). A text within the bound stays as
// it is, so cutting twice changes nothing.
void bound_job_text(std::string& text);

// A value whose compact JSON text is longer than kMaxJobTextBytes becomes a
// string: that text, cut and marked as bound_job_text does. Whatever reads a
// stored job back still reads valid JSON, and nothing reads these values for
// more than showing them.
void bound_job_value(json::Value& value);

// An output's metadata, bounded member by member, except the base64 text of
// a picture sent inline while it is the picture's only copy (no remote
// address, no file: inline_output_data), so it is kept whole: dropping it
// would lose the picture. The answer's bound, set by the pictures asked,
// limits it. Once the file is written the text is dropped (a null).
void bound_output_metadata(models::GenerationOutput& output);

// The message and detail of an error of the service, bounded as above.
void bound_error_texts(models::AppError& error);

// Bounds every text of the job that may come from the service: the error's
// message and detail, the synchronisation message, the raw answer and each
// output's metadata (bound_output_metadata). Every other field stays as it
// is.
void bound_job_texts(models::GenerationJob& job);

}  // namespace tavik::services
