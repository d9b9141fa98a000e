#include "services/output_downloads.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "platform/files/held_file.hpp"
#include "platform/files/no_replace_move.hpp"
#include "platform/files/os_error.hpp"
#include "platform/files/path_containment.hpp"
#include "platform/files/whole_file.hpp"
#include "platform/text/ascii_text.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/uuid.hpp"
#include "platform/url/url.hpp"
#include "services/inline_output_data.hpp"
#include "services/tavik_api_client.hpp"

namespace tavik::services {

namespace {

using models::AppError;
using models::GenerationOutputType;
namespace code = models::error_code;

AppError download_failed(std::string_view message) { return models::new_app_error(code::kDownloadFailed, message); }

// A file operation whose blocking task never ran (the pool shut down) or threw.
AppError pool_file_error(const platform::BlockingTaskError& error) {
  return models::new_app_error_from_string(code::kFileSystemError, "本地文件操作失败: " + error.describe());
}

std::optional<std::string> usable_content_type(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  for (char c : *header) {
    const auto byte = static_cast<unsigned char>(c);
    if (!(byte == '\t' || (byte >= 0x20 && byte <= 0x7e))) return std::nullopt;
  }
  return header;
}

// The type and subtype of a Content-Type value, in lower case, without its
// parameters.
std::string media_type_of(std::string_view value) {
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return platform::ascii_lower(value);
}

std::optional<std::string> extension_from_content_type(std::string_view value, GenerationOutputType type) {
  const std::string lowered = media_type_of(value);
  if (type == GenerationOutputType::Video) {
    if (lowered == "video/mp4") return "mp4";
    if (lowered == "video/webm") return "webm";
    if (lowered == "video/quicktime") return "mov";
  } else {
    if (lowered == "image/png") return "png";
    if (lowered == "image/jpeg") return "jpg";
    if (lowered == "image/webp") return "webp";
    if (lowered == "image/gif") return "gif";
  }
  return std::nullopt;
}

std::optional<std::string> extension_from_path(std::string_view path, GenerationOutputType type) {
  // The last segment that is neither empty nor ".".
  std::string_view segment;
  while (!path.empty()) {
    const std::size_t cut = path.find_last_of("/\\");
    const std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
    path = cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
    if (last.empty() || last == ".") continue;
    segment = last;
    break;
  }
  if (segment.empty() || segment == "..") return std::nullopt;
  const std::size_t dot = segment.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string extension = platform::ascii_lower(segment.substr(dot + 1));
  if (type == GenerationOutputType::Video) {
    if (extension == "mp4" || extension == "mov" || extension == "webm") return extension;
  } else {
    if (extension == "png" || extension == "jpg" || extension == "gif" || extension == "webp") return extension;
    if (extension == "jpeg") return "jpg";
  }
  return std::nullopt;
}

bool name_taken(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The temporary file of one download, held by this writer until it has its
// final name or is gone (so that no start-up sweep of another program on the
// same output folder takes it away). Unless it was handed on, it is removed
// when this goes, whatever ended the download.
class TempFile {
 public:
  explicit TempFile(platform::HeldNewFile file) : file_(std::move(file)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // Removed while still held; the hold goes with file_ afterwards.
  ~TempFile() {
    if (!kept_) (void)::unlink(file_.path().c_str());
  }

  int fd() const { return file_.fd(); }
  const std::filesystem::path& path() const { return file_.path(); }
  // Closes the file for writing; the system's error when closing reports a
  // failure. The hold stays.
  Result<Unit, int> close() { return file_.finish_writing(); }
  void keep() { kept_ = true; }

 private:
  platform::HeldNewFile file_;
  bool kept_ = false;
};

// Where one output is written: its temporary file, open and held, and the
// name it is to take.
struct OutputTarget {
  platform::HeldNewFile file;
  std::string stem;
  std::filesystem::path final_path;
};

// Creates the output folder with every missing parent, chooses the final
// name and creates the temporary file, in that order. One blocking task for
// all three, because the transfer waits (held back once its buffer is full)
// until the file is there: a second trip to the pool and back would only
// lengthen that wait on a busy machine. An output folder inside the
// application folder is made only while that is still the program's own: a
// download begins long after its job did, and the folder may have been
// moved meanwhile.
Result<OutputTarget, AppError> prepare_output_target(const platform::FolderPin& root_pin,
                                                     const std::filesystem::path& folder, models::GenerationMode mode,
                                                     const std::string& job_short_id, const std::string& extension,
                                                     std::string_view opening = {}) {
  if (auto held = root_pin.check(); !held) {
    return make_err(models::new_app_error_from_string(code::kFileSystemError, "本地文件操作失败: " + held.error()));
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return make_err(output_file_error(error.value()));
  std::string stem = output_file_stem(mode, job_short_id);
  std::filesystem::path final_path = free_output_path(folder, stem, extension);
  auto temp_name = [&job_short_id] { return "." + job_short_id + "." + platform::new_uuid_v4() + ".tmp"; };
  auto file = platform::HeldNewFile::create(folder, temp_name, 0644);
  if (!file) return make_err(output_file_error(file.error()));
  if (auto written = platform::write_whole_buffer(file->fd(), opening.data(), opening.size()); !written) {
    (void)::unlink(file->path().c_str());
    return make_err(output_file_error(written.error()));
  }
  return OutputTarget{std::move(file).value(), std::move(stem), std::move(final_path)};
}

// Gives a written temporary file its final name, the first choice or, when
// another download placed a file there meanwhile, the next free one: a
// stored file is never replaced. Blocking; the error is the errno value.
Result<std::filesystem::path, int> place_output_file(TempFile& temp, const std::filesystem::path& folder,
                                                     std::string_view stem, std::string_view extension,
                                                     std::filesystem::path final_path) {
  for (;;) {
    auto moved = platform::move_without_replacing(temp.path(), final_path);
    if (moved) break;
    if (moved.error() != EEXIST) return make_err(moved.error());
    final_path = free_output_path(folder, stem, extension);
  }
  temp.keep();
  return final_path;
}

// Blanks that may open a web page or a JSON text.
bool is_opening_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A type that says the body is a page or a document, never a result.
bool names_a_document(std::string_view media_type) {
  return media_type.starts_with("text/") || media_type == "application/json";
}

bool names_a_picture_or_video(std::string_view media_type) {
  return media_type.starts_with("image/") || media_type.starts_with("video/");
}

// An expired or refused address often answers 200 with a page or an error
// text; stored under a picture's name, it would pass for a result.
AppError document_download_error(std::string_view media_type, std::optional<char> opening) {
  std::string message = "下载远程结果失败: 返回的是网页或文档（";
  message += media_type.empty() ? std::string_view("未注明类型") : media_type;
  if (opening) {
    message += "，内容以 ";
    message += *opening;
    message += " 开头";
  }
  message += "），不是图片或视频";
  return models::new_app_error_from_string(code::kDownloadFailed, std::move(message));
}

// How many leading blanks are read, and held, to find a body's first other
// byte; a body that opens with more is taken for what its name says.
constexpr std::size_t kMaxOpeningBlanks = 64u * 1024u;

// Reads the body's first pieces until one holds a byte that is no blank (or
// the body ends, or kMaxOpeningBlanks blanks came first) and answers that
// byte, none otherwise; what was read stays in `opening` for the file.
asio::awaitable<Result<std::optional<char>, platform::HttpFailure>> read_body_opening(platform::HttpResponse& response,
                                                                                      std::string& opening) {
  while (opening.size() <= kMaxOpeningBlanks) {
    platform::HttpChunkResult piece = co_await response.chunk();
    if (!piece) co_return make_err(std::move(piece).error());
    if (!piece.value()) break;
    const std::size_t from = opening.size();
    opening += *piece.value();
    for (std::size_t i = from; i < opening.size(); ++i) {
      if (!is_opening_blank(opening[i])) co_return std::optional<char>(opening[i]);
    }
  }
  co_return std::optional<char>();
}

// One output to its end: its final path as text, or the error that stopped it.
asio::awaitable<Result<std::string, AppError>> download_output(platform::BlockingPool& pool,
                                                               const DownloadContext& download,
                                                               models::GenerationMode mode,
                                                               std::string_view job_short_id,
                                                               const models::GenerationOutput& output) {
  auto url = parse_remote_output_url(*output.remoteUrl);
  if (!url) co_return make_err(std::move(url).error());

  platform::HttpRequest request;
  request.method = "GET";
  request.url = url->url;
  platform::HttpSendResult sent = co_await download.client.send(std::move(request));
  if (!sent) co_return make_err(download_request_error(sent.error()));
  platform::HttpResponse response = std::move(sent).value();

  const std::uint16_t status = response.status();
  if (status < 200 || status > 299) {
    std::string message = "下载远程结果失败: HTTP " + std::to_string(status) + " ";
    message += status_reason_text(status);
    co_return make_err(models::new_app_error_from_string(code::kDownloadFailed, std::move(message)));
  }

  const std::optional<std::string> content_type = usable_content_type(response.header("Content-Type"));
  const std::string media_type = content_type ? media_type_of(*content_type) : std::string();
  if (names_a_document(media_type)) co_return make_err(document_download_error(media_type, std::nullopt));
  // Without a type that vouches for it, the body's first bytes tell a page
  // or a JSON text from a result; only they are held to look.
  std::string opening;
  if (!names_a_picture_or_video(media_type)) {
    auto first = co_await read_body_opening(response, opening);
    if (!first) co_return make_err(download_request_error(first.error()));
    if (first.value() == '<' || first.value() == '{') {
      co_return make_err(document_download_error(media_type, first.value()));
    }
  }
  const std::string extension = output_file_extension(url.value(), content_type, output.outputType);

  const std::filesystem::path folder = output_folder(download.output_root, output.outputType);
  auto prepare = [pin = download.output_root_pin, folder, mode, job = std::string(job_short_id), extension,
                  opening = std::move(opening)]() {
    return prepare_output_target(pin, folder, mode, job, extension, opening);
  };
  auto prepared = co_await pool.run(std::move(prepare));
  if (!prepared) co_return make_err(pool_file_error(prepared.error()));
  if (!prepared.value()) co_return make_err(std::move(prepared.value()).error());
  OutputTarget target = std::move(prepared.value()).value();
  TempFile temp(std::move(target.file));
  const std::string& stem = target.stem;
  std::filesystem::path final_path = std::move(target.final_path);

  // curl's write callback writes each piece as it arrives: no piece is
  // copied or handed to another thread on its way to the disk.
  platform::HttpBodyFileResult streamed = co_await response.write_body_to(temp.fd());
  if (!streamed) {
    const platform::HttpBodyFileError& error = streamed.error();
    if (error.transfer) co_return make_err(download_request_error(*error.transfer));
    co_return make_err(output_file_error(error.write_error));
  }
  if (auto closed = temp.close(); !closed) co_return make_err(output_file_error(closed.error()));

  auto place = [&temp, &folder, &stem, &extension, &final_path] {
    return place_output_file(temp, folder, stem, extension, final_path);
  };
  auto placed = co_await pool.run(std::move(place));
  if (!placed) co_return make_err(pool_file_error(placed.error()));
  if (!placed.value()) co_return make_err(output_file_error(placed.value().error()));
  co_return platform::decode_utf8_lossy(placed.value().value().string());
}

// The whole of one inline picture, on the blocking pool: decoded, written
// through a held temporary file and placed as a download is.
Result<std::filesystem::path, AppError> write_inline_output_now(const platform::FolderPin& root_pin,
                                                                const std::filesystem::path& folder,
                                                                models::GenerationMode mode,
                                                                const std::string& job_short_id,
                                                                GenerationOutputType type, std::string_view data) {
  auto bytes = decode_inline_output(data);
  if (!bytes) return make_err(std::move(bytes).error());
  auto named = inline_output_extension(bytes.value(), type);
  if (!named) return make_err(std::move(named).error());
  const std::string& extension = named.value();
  auto prepared = prepare_output_target(root_pin, folder, mode, job_short_id, extension);
  if (!prepared) return make_err(std::move(prepared).error());
  OutputTarget target = std::move(prepared).value();
  TempFile temp(std::move(target.file));
  const auto* content = reinterpret_cast<const char*>(bytes.value().data());
  if (auto written = platform::write_whole_buffer(temp.fd(), content, bytes.value().size()); !written) {
    return make_err(output_file_error(written.error()));
  }
  if (auto closed = temp.close(); !closed) return make_err(output_file_error(closed.error()));
  auto placed = place_output_file(temp, folder, target.stem, extension, target.final_path);
  if (!placed) return make_err(output_file_error(placed.error()));
  return std::move(placed).value();
}

asio::awaitable<Result<std::string, AppError>> write_inline_output(
    platform::BlockingPool& pool, const std::filesystem::path& output_root, const platform::FolderPin& root_pin,
    models::GenerationMode mode, const std::string& job_short_id, const models::GenerationOutput& output,
    std::string_view data) {
  // The data stays in the job, which this download holds until it ends.
  auto write = [pin = root_pin, folder = output_folder(output_root, output.outputType), mode, &job_short_id,
                type = output.outputType,
                data] { return write_inline_output_now(pin, folder, mode, job_short_id, type, data); };
  auto written = co_await pool.run(std::move(write));
  if (!written) co_return make_err(pool_file_error(written.error()));
  if (!written.value()) co_return make_err(std::move(written.value()).error());
  co_return platform::decode_utf8_lossy(written.value().value().string());
}

}  // namespace

Result<RemoteOutputUrl, AppError> parse_remote_output_url(std::string_view text) {
  std::optional<platform::Url> url = platform::parse_url(text);
  if (!url) return make_err(download_failed(kInvalidOutputUrlMessage));
  if (url->scheme != "http" && url->scheme != "https") return make_err(download_failed(kOutputUrlSchemeMessage));
  return RemoteOutputUrl{url->href(), url->pathname()};
}

std::string output_file_extension(const RemoteOutputUrl& url, const std::optional<std::string>& content_type,
                                  GenerationOutputType type) {
  if (content_type) {
    if (auto extension = extension_from_content_type(*content_type, type)) return std::move(*extension);
  }
  if (auto extension = extension_from_path(url.path, type)) return std::move(*extension);
  return type == GenerationOutputType::Video ? "mp4" : "png";
}

std::string output_file_stem(models::GenerationMode mode, std::string_view short_id_text) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  std::string stem(json::EnumTexts<models::GenerationMode>::texts[static_cast<std::size_t>(mode)]);
  stem += '-';
  stem.append(stamp, length);
  stem += '-';
  stem += short_id_text;
  return stem;
}

std::string short_id(std::string_view text, std::size_t n) {
  std::string out;
  std::size_t taken = 0;
  std::size_t i = 0;
  while (i < text.size() && taken < n) {
    // One Unicode scalar value: a lead byte and its continuation bytes.
    std::size_t end = i + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    if (text[i] != '-') {
      out.append(text.substr(i, end - i));
      ++taken;
    }
    i = end;
  }
  return out;
}

std::filesystem::path output_folder(const std::filesystem::path& output_root, GenerationOutputType type) {
  return output_root / (type == GenerationOutputType::Video ? "videos" : "images");
}

std::filesystem::path free_output_path(const std::filesystem::path& folder, std::string_view stem,
                                       std::string_view extension) {
  std::filesystem::path candidate = folder / (std::string(stem) + "." + std::string(extension));
  for (std::uint64_t counter = 2; name_taken(candidate); ++counter) {
    candidate = folder / (std::string(stem) + "-" + std::to_string(counter) + "." + std::string(extension));
  }
  return candidate;
}

AppError download_request_error(const platform::HttpFailure& failure) {
  return models::new_app_error_from_string(code::kDownloadFailed, "下载远程结果失败: " + failure.text);
}

AppError output_file_error(int error_number) {
  std::string text =
      error_number == 0 ? std::string("failed to write whole buffer") : platform::os_error_text(error_number);
  return models::new_app_error_from_string(code::kFileSystemError, "本地文件操作失败: " + std::move(text));
}

bool is_in_output_folders(const std::filesystem::path& output_root, const std::filesystem::path& path) {
  return platform::is_within_folder(output_root / "images", path) ||
         platform::is_within_folder(output_root / "videos", path);
}

namespace {

// Every output of the job that is to be written: inline pictures under the
// download's root or, with automatic download off, `inline_root` (none
// leaves them as they are); remote addresses only with a download. What
// became of each is recorded, and the job's error is made from that record.
asio::awaitable<OutputOutcomes> store_job_outputs(platform::BlockingPool& pool, const DownloadContext* download,
                                                  const Result<OutputRoot, AppError>* inline_root,
                                                  models::GenerationJob& job) {
  const std::string job_short_id = short_id(job.id, 6);
  OutputOutcomes outcomes(job.outputs.size());
  for (std::size_t i = 0; i < job.outputs.size(); ++i) {
    models::GenerationOutput& output = job.outputs[i];
    OutputOutcome& outcome = outcomes[i];
    if (const std::string* data = inline_output_data(output)) {
      // Written as a download is, so the picture is shown, listed and opened
      // like any other result and the stored job no longer carries it.
      Result<std::string, AppError> written = std::string();
      if (download) {
        written = co_await write_inline_output(pool, download->output_root, download->output_root_pin, job.mode,
                                               job_short_id, output, *data);
      } else if (!inline_root) {
        outcome.fate = OutputFate::NotTried;
        continue;
      } else if (!*inline_root) {
        written = make_err(inline_root->error());
      } else {
        written = co_await write_inline_output(pool, inline_root->value().path, inline_root->value().pin, job.mode,
                                               job_short_id, output, *data);
      }
      if (written) {
        output.localPath = std::move(written).value();
        drop_inline_output_data(output);
        outcome.fate = OutputFate::Written;
      } else {
        outcome.fate = OutputFate::Failed;
        outcome.failure = std::move(written).error().message;
      }
      continue;
    }
    if (!output.remoteUrl || output.localPath) continue;
    if (!download) {
      outcome.fate = OutputFate::NotTried;
      continue;
    }
    auto stored = co_await download_output(pool, *download, job.mode, job_short_id, output);
    if (stored) {
      output.localPath = std::move(stored).value();
      outcome.fate = OutputFate::Written;
    } else {
      outcome.fate = OutputFate::Failed;
      outcome.failure = std::move(stored).error().message;
    }
  }
  if (auto failed = output_outcomes_error(outcomes, std::nullopt)) job.error = std::move(failed);
  co_return outcomes;
}

}  // namespace

std::optional<models::GenerationError> output_outcomes_error(const OutputOutcomes& outcomes,
                                                             std::optional<std::string_view> not_tried) {
  std::string message;
  bool any = false;
  for (const OutputOutcome& outcome : outcomes) {
    std::string_view why;
    if (outcome.fate == OutputFate::Failed) {
      why = outcome.failure;
    } else if (outcome.fate == OutputFate::NotTried && not_tried) {
      why = *not_tried;
    } else {
      continue;
    }
    if (any) message += "; ";
    message += why;
    any = true;
  }
  if (!any) return std::nullopt;
  return models::GenerationError{std::string(code::kDownloadFailed), std::move(message), std::nullopt};
}

asio::awaitable<OutputOutcomes> download_outputs(platform::BlockingPool& pool, const DownloadContext& download,
                                                 models::GenerationJob& job) {
  co_return co_await store_job_outputs(pool, &download, nullptr, job);
}

asio::awaitable<OutputOutcomes> download_job_outputs(platform::BlockingPool& pool, const GenerationContext& context,
                                                     models::GenerationJob& job) {
  if (context.download) co_return co_await store_job_outputs(pool, &*context.download, nullptr, job);
  if (context.inline_root) co_return co_await store_job_outputs(pool, nullptr, &*context.inline_root, job);
  co_return co_await store_job_outputs(pool, nullptr, nullptr, job);
}

}  // namespace tavik::services
