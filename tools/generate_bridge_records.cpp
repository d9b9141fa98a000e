// Build step: writes the TypeScript types of the records that cross the bridge
// between the back end and the interface, from the same Record<T> and
// EnumTexts<E> descriptions that read and write them, so that the two sides
// cannot drift apart.
//
//   generate_bridge_records <output.ts>          writes the file
//   generate_bridge_records --check <file.ts>    fails unless the file is current
//
// The build's `update_bridge_records` target rewrites ui/src/records.ts; the
// test `bridge_records_current` runs the check.

#include <cctype>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <vector>

#include "models/app_error.hpp"
#include "models/app_info.hpp"
#include "models/batch_delete_result.hpp"
#include "models/delete_job_result.hpp"
#include "models/gallery_page.hpp"
#include "models/generation_error.hpp"
#include "models/generation_input.hpp"
#include "models/generation_job.hpp"
#include "models/generation_output.hpp"
#include "models/image_generation_input.hpp"
#include "models/input_asset.hpp"
#include "models/job_enumerations.hpp"
#include "models/job_stats.hpp"
#include "models/jobs_page.hpp"
#include "models/network_health.hpp"
#include "models/network_status.hpp"
#include "models/poll_video_task_input.hpp"
#include "models/public_settings.hpp"
#include "models/save_settings_input.hpp"
#include "models/stop_polling_result.hpp"
#include "models/test_connection_input.hpp"
#include "models/test_connection_result.hpp"
#include "models/video_generation_input.hpp"
#include "models/video_task_status_input.hpp"

namespace {

using namespace tavik;
using json::IsEnum;
using json::IsRecord;
using json::Presence;

// Which way a record travels decides its keys' shape in TypeScript. The back
// end writes every key of a record, absent values as null; when it reads one,
// a key that may be missing may also be left out by the page.
enum class Direction { ToPage, FromPage };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class M>
std::string ts_type() {
  if constexpr (std::is_same_v<M, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<M, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<M>) {
    return "number";
  } else if constexpr (std::is_same_v<M, json::Value>) {
    return "unknown";
  } else if constexpr (IsOptional<M>::value) {
    using Inner = typename M::value_type;
    // Null is already one of the values of `unknown`.
    if constexpr (std::is_same_v<Inner, json::Value>)
      return "unknown";
    else
      return ts_type<Inner>() + " | null";
  } else if constexpr (IsVector<M>::value) {
    const std::string element = ts_type<typename M::value_type>();
    return element.find('|') == std::string::npos ? element + "[]" : "(" + element + ")[]";
  } else if constexpr (IsRecord<M>) {
    return std::string(json::Record<M>::name);
  } else if constexpr (IsEnum<M>) {
    return std::string(json::EnumTexts<M>::name);
  } else {
    static_assert(sizeof(M) == 0, "a record field of a type the generator does not know");
  }
}

// "GenerationStatus" -> "GENERATION_STATUSES": the constant listing an
// enumeration's texts in their declared order.
std::string list_constant_name(std::string_view type_name) {
  std::string out;
  for (std::size_t i = 0; i < type_name.size(); ++i) {
    const char c = type_name[i];
    if (i > 0 && std::isupper(static_cast<unsigned char>(c))) out.push_back('_');
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  out += out.back() == 'S' ? "ES" : "S";
  return out;
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('\'');
  for (const char c : text) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
}

template <IsEnum E>
void emit_enum(std::string& out) {
  const std::string_view name = json::EnumTexts<E>::name;
  const auto& texts = json::EnumTexts<E>::texts;
  out += "export type ";
  out += name;
  out += " =";
  for (const std::string_view text : texts) {
    out += "\n  | ";
    append_quoted(out, text);
  }
  out += ";\n\nexport const ";
  out += list_constant_name(name);
  out += ": readonly ";
  out += name;
  out += "[] = [";
  for (const std::string_view text : texts) {
    out += "\n  ";
    append_quoted(out, text);
    out += ",";
  }
  out += "\n];\n\n";
}

template <IsRecord T>
void emit_record(std::string& out, Direction direction) {
  out += "export interface ";
  out += json::Record<T>::name;
  out += " {\n";
  std::apply(
      [&](const auto&... fields) {
        const auto emit_field = [&](const auto& field) {
          using Member = std::remove_cvref_t<decltype(std::declval<T&>().*(field.member))>;
          const bool may_be_left_out = direction == Direction::FromPage && field.presence != Presence::Required;
          out += "  ";
          out += field.key;
          out += may_be_left_out ? "?: " : ": ";
          out += ts_type<Member>();
          out += ";\n";
        };
        (emit_field(fields), ...);
      },
      json::Record<T>::fields);
  out += "}\n\n";
}

std::string generate() {
  std::string out =
      "// The JSON records that travel between the back end and the interface.\n"
      "// Generated by tools/generate_bridge_records.cpp from the back end's record\n"
      "// descriptions; do not edit. Regenerate with\n"
      "//   cmake --build <build folder> --target update_bridge_records\n\n";
  emit_enum<models::GenerationMode>(out);
  emit_enum<models::GenerationStatus>(out);
  emit_enum<models::VideoSyncStatus>(out);
  emit_enum<models::GenerationOutputType>(out);
  emit_enum<models::NetworkStatus>(out);

  using enum Direction;
  emit_record<models::AppError>(out, ToPage);
  emit_record<models::GenerationInput>(out, ToPage);
  emit_record<models::GenerationOutput>(out, ToPage);
  emit_record<models::GenerationError>(out, ToPage);
  emit_record<models::GenerationJob>(out, ToPage);
  emit_record<models::ImageGenerationInput>(out, FromPage);
  emit_record<models::VideoGenerationInput>(out, FromPage);
  emit_record<models::PollVideoTaskInput>(out, FromPage);
  emit_record<models::VideoTaskStatusInput>(out, FromPage);
  emit_record<models::InputAsset>(out, ToPage);
  emit_record<models::JobsPage>(out, ToPage);
  emit_record<models::JobStats>(out, ToPage);
  emit_record<models::DeleteJobResult>(out, ToPage);
  emit_record<models::BatchDeleteResult>(out, ToPage);
  emit_record<models::StopPollingResult>(out, ToPage);
  emit_record<models::GalleryItem>(out, ToPage);
  emit_record<models::GalleryPage>(out, ToPage);
  emit_record<models::AppInfo>(out, ToPage);
  emit_record<models::PublicSettings>(out, ToPage);
  emit_record<models::SaveSettingsInput>(out, FromPage);
  emit_record<models::TestConnectionInput>(out, FromPage);
  emit_record<models::TestConnectionResult>(out, ToPage);
  emit_record<models::NetworkSample>(out, ToPage);
  emit_record<models::EndpointCheck>(out, ToPage);
  emit_record<models::NetworkHealth>(out, ToPage);
  out.pop_back();  // one newline at the end of the file
  return out;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Written beside the target and renamed over it, so that a failed write never
// leaves half a file in the interface's sources.
bool write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

std::size_t first_differing_line(std::string_view a, std::string_view b) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) {
    if (a[i] == '\n') ++line;
  }
  return line;
}

int usage() {
  std::cerr << "usage: generate_bridge_records <output.ts>\n"
               "       generate_bridge_records --check <file.ts>\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const std::string generated = generate();
  if (args.size() == 2 && args[0] == "--check") {
    const std::filesystem::path path(args[1]);
    const std::optional<std::string> current = read_file(path);
    if (!current) {
      std::cerr << "generate_bridge_records: cannot read " << path.string() << '\n';
      return 1;
    }
    if (*current != generated) {
      std::cerr << "generate_bridge_records: " << path.string() << " differs from the back end's record descriptions"
                << " from line " << first_differing_line(*current, generated) << " on.\n"
                << "Regenerate it with `cmake --build <build folder> --target update_bridge_records`.\n";
      return 1;
    }
    return 0;
  }
  if (args.size() != 1 || args[0].starts_with("-")) return usage();
  if (!write_file(std::filesystem::path(args[0]), generated)) {
    std::cerr << "generate_bridge_records: cannot write " << args[0] << '\n';
    return 1;
  }
  return 0;
}
