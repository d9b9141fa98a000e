/*
 * Implements the updater commands. check fetches a manifest from the configured endpoints and,
 * when it offers a newer version, stores it in pending_ under a fresh handle. download and
 * download_and_install share fetch_update: it looks that handle up, streams the package into a
 * file beside the program through fetch_package, and has verify_package check it on the blocking
 * pool. install takes a package that download left in downloaded_ and verifies it again before
 * installing it. pending_, downloaded_ and next_rid_ are shared between calls under mutex_, and
 * installing_ lets only one download or install run at a time.
 */
#include "platform/update/updater.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "platform/http/http_client.hpp"
#include "platform/text/ascii_text.hpp"
#include "platform/update/minisign.hpp"
#include "platform/update/package_file.hpp"
#include "platform/update/program_header.hpp"
#include "platform/update/release_comment.hpp"

namespace tavik::platform::update {

namespace {

// Manifests are a few hundred bytes; anything near this is not one.
constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
// For callers that name no time limit of their own.
constexpr std::chrono::milliseconds kDefaultTimeout{60'000};
// Given to every client that build_client makes, for manifest and package requests alike.
constexpr unsigned kMaxRedirects = 5;

// Same test as the manifest reader's: a scheme compared without case, with something after it.
// Here it is applied to endpoints and package addresses.
bool is_https_package_address(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  return url.size() > kScheme.size() && ascii_lower(url.substr(0, kScheme.size())) == kScheme;
}

// Accepts unsigned JSON integers and non-negative signed ones; negatives, fractions, texts and
// other types give none.
std::optional<std::uint64_t> whole_number(const json::Value& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

// The argument "timeout" in milliseconds, or the default when it is absent.
// The text avoids the word "timeout", which the update dialog would read as
// a slow server.
Result<std::chrono::milliseconds, std::string> time_limit(const json::Value& args) {
  if (!args.is_object()) return kDefaultTimeout;
  const auto it = args.find("timeout");
  if (it == args.end() || it->is_null()) return kDefaultTimeout;
  const std::optional<std::uint64_t> millis = whole_number(*it);
  // 86,400,000 milliseconds is one day; zero passes this check.
  if (!millis || *millis > 86'400'000) {
    return make_err(std::string("the time limit argument must be a whole number of milliseconds"));
  }
  return std::chrono::milliseconds(*millis);
}

std::string transfer_failure_text(const HttpFailure& failure) {
  std::string detail;
  // Causes are joined with ": ", so ["connect failed", "refused"] gives "connect failed: refused";
  // the failure's own text is used only when there are no causes.
  for (const std::string& cause : failure.causes) detail += (detail.empty() ? "" : ": ") + cause;
  if (detail.empty()) detail = failure.text;
  // A timeout is reported first, whatever its kind, so the dialog sees "timed out".
  if (failure.is_timeout) return "the update server timed out (" + detail + ")";
  if (failure.kind == HttpFailureKind::Builder) return "the update address cannot be used: " + detail;
  return "network error while contacting the update server: " + detail;
}

// A new client is made for each call so that call's time limit applies; every client is HTTPS-only
// and uses the configured CA file.
Result<HttpClient, std::string> build_client(const UpdaterConfig& config, std::chrono::milliseconds timeout) {
  HttpClientOptions options;
  options.timeout = timeout;
  options.max_redirects = kMaxRedirects;
  options.https_only = true;
  options.ca_file = config.ca_file;
  Result<HttpClient, HttpFailure> client = HttpClient::build(std::move(options));
  if (!client) return make_err(transfer_failure_text(client.error()));
  return std::move(client).value();
}

bool is_success(std::uint16_t status) { return status >= 200 && status < 300; }

// A Content-Length made of digits only, or none.
std::optional<std::uint64_t> content_length(const HttpResponse& response) {
  const std::optional<std::string> header = response.header("Content-Length");
  // At most 19 digits, so the sum below cannot overflow: 9,999,999,999,999,999,999 is below 2^64,
  // about 1.8e19. A header with a sign, spaces or other characters gives none, as if it were
  // absent.
  if (!header || header->empty() || header->size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : *header) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Absent optional texts become JSON null, so the answer always carries the key.
json::Value optional_text_value(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// Fetches the manifest at one endpoint: its text, none when the server says
// there is no update (204), or the failure.
asio::awaitable<Result<std::optional<std::string>, std::string>> fetch_manifest(const HttpClient& client,
                                                                                const std::string& endpoint) {
  HttpRequest request;
  request.url = endpoint;
  request.headers.push_back({"Accept", "application/json"});
  HttpSendResult sent = co_await client.send(std::move(request));
  if (!sent) co_return make_err(transfer_failure_text(sent.error()));
  HttpResponse& response = *sent;
  // 204 is tested before the 2xx range, which also contains it, because it carries no manifest.
  if (response.status() == 204) co_return std::optional<std::string>();
  if (!is_success(response.status())) {
    co_return make_err("the update server answered with status " + std::to_string(response.status()));
  }
  std::string text;
  while (true) {
    HttpChunkResult chunk = co_await response.chunk();
    if (!chunk) co_return make_err(transfer_failure_text(chunk.error()));
    // An empty optional chunk marks the end of the body.
    if (!*chunk) break;
    // Tested before appending, so text never exceeds kMaxManifestBytes; a body of exactly 1 MiB is
    // accepted.
    if (text.size() + (*chunk)->size() > kMaxManifestBytes) {
      co_return make_err(std::string("the update manifest is larger than 1 MiB"));
    }
    text += **chunk;
  }
  co_return std::optional<std::string>(std::move(text));
}

// contentLength is null when the response announced no usable length.
json::Value started_event(std::optional<std::uint64_t> length) {
  json::Value data = json::Value::object();
  data["contentLength"] = length ? json::Value(*length) : json::Value(nullptr);
  return json::Value{{"event", "Started"}, {"data", std::move(data)}};
}

json::Value progress_event(std::size_t chunk_length) {
  return json::Value{{"event", "Progress"}, {"data", json::Value{{"chunkLength", chunk_length}}}};
}

json::Value finished_event() { return json::Value{{"event", "Finished"}}; }

// Scoped claim on installing_: exchange sets the flag and returns its old value, so only the
// caller that found it false holds it. The destructor clears it only for that holder, so a refused
// second caller leaves the running one's claim in place.
class InstallingFlag {
 public:
  explicit InstallingFlag(std::atomic<bool>& flag) : flag_(flag), held_(!flag.exchange(true)) {}
  ~InstallingFlag() {
    if (held_) flag_.store(false);
  }
  InstallingFlag(const InstallingFlag&) = delete;
  InstallingFlag& operator=(const InstallingFlag&) = delete;
  bool held() const { return held_; }

 private:
  std::atomic<bool>& flag_;
  bool held_;
};

}  // namespace

Updater::Updater(UpdaterConfig config, BlockingPool& blocking) : config_(std::move(config)), blocking_(blocking) {}

// Arguments and configuration are checked on every call before any network traffic: the time
// limit, at least one endpoint, all of them HTTPS, a decodable public key and a readable own
// version.
asio::awaitable<Result<json::Value, std::string>> Updater::check(json::Value args) {
  Result<std::chrono::milliseconds, std::string> timeout = time_limit(args);
  if (!timeout) co_return make_err(std::move(timeout).error());
  if (config_.endpoints.empty()) co_return make_err(std::string("no updater endpoint is configured"));
  for (const std::string& endpoint : config_.endpoints) {
    if (!is_https_package_address(endpoint)) co_return make_err("the updater endpoint must use HTTPS: " + endpoint);
  }
  // The decoded key is not used here; decoding it makes a bad pubkey fail the check instead of a
  // later download.
  if (Result<MinisignPublicKey, std::string> key = decode_public_key(config_.pubkey); !key) {
    co_return make_err(std::move(key).error());
  }
  Result<SemanticVersion, std::string> current = parse_semantic_version(config_.current_version);
  if (!current) co_return make_err("the updater configuration's own version is not valid: " + current.error());
  Result<HttpClient, std::string> client = build_client(config_, *timeout);
  if (!client) co_return make_err(std::move(client).error());

  // Endpoints are tried in turn; the first that answers decides.
  std::string last_failure;
  // Only transfer failures and non-2xx statuses move on to the next endpoint. A 204, a bad
  // manifest or a version that is not newer ends the loop at once. When every endpoint fails, the
  // last one's failure is returned.
  for (const std::string& endpoint : config_.endpoints) {
    Result<std::optional<std::string>, std::string> fetched = co_await fetch_manifest(*client, endpoint);
    if (!fetched) {
      last_failure = std::move(fetched).error();
      continue;
    }
    if (!*fetched) co_return json::Value(nullptr);
    Result<UpdateManifest, std::string> manifest = read_update_manifest(**fetched, config_.target);
    if (!manifest) co_return make_err(std::move(manifest).error());
    if (!is_newer_release(manifest->version, *current)) co_return json::Value(nullptr);

    json::Value answer = json::Value::object();
    answer["currentVersion"] = config_.current_version;
    answer["version"] = manifest->version_text;
    answer["date"] = optional_text_value(manifest->pub_date);
    answer["body"] = optional_text_value(manifest->notes);
    answer["rawJson"] = manifest->raw;
    {
      // The handle is taken and the manifest stored under one lock, so concurrent checks get
      // distinct handles. Each check that finds an update adds a new entry, even for a version
      // already stored.
      std::lock_guard lock(mutex_);
      const std::uint64_t rid = next_rid_++;
      answer["rid"] = rid;
      pending_.emplace(rid, std::move(manifest).value());
    }
    co_return answer;
  }
  co_return make_err(std::move(last_failure));
}

// A non-object argument, a missing "rid" and a value that whole_number refuses all give the same
// error.
Result<std::uint64_t, std::string> Updater::handle_of(const json::Value& args) {
  const auto rid_value = args.is_object() ? args.find("rid") : args.end();
  const std::optional<std::uint64_t> rid = rid_value == args.end() ? std::nullopt : whole_number(*rid_value);
  if (!rid) return make_err(std::string("the argument \"rid\" must be the handle of a checked update"));
  return *rid;
}

// Returns a copy, so the entry may be forgotten while the caller still uses the manifest.
Result<UpdateManifest, std::string> Updater::pending_update(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  if (const auto it = pending_.find(rid); it != pending_.end()) return it->second;
  return make_err(std::string("no checked update has this handle; check for updates again"));
}

asio::awaitable<Result<PackageFile, std::string>> Updater::fetch_package(const UpdateManifest& manifest,
                                                                         std::chrono::milliseconds timeout,
                                                                         const DownloadEventSink& on_event) {
  // Refused before anything is downloaded: a signature that cannot even be
  // read, a package without TLS.
  if (Result<MinisignPublicKey, std::string> key = decode_public_key(config_.pubkey); !key) {
    co_return make_err(std::move(key).error());
  }
  // Decoded only to refuse a malformed signature before downloading; verify_package decodes it
  // again.
  if (Result<MinisignSignature, std::string> signature = decode_signature(manifest.signature); !signature) {
    co_return make_err(std::move(signature).error());
  }
  if (!is_https_package_address(manifest.url))
    co_return make_err(std::string("the update package must be served over HTTPS"));

  // Made before anything is downloaded, so a folder we may not write to is
  // reported at once.
  Result<PackageFile, std::string> created = PackageFile::create_beside(config_.executable);
  if (!created) co_return make_err(std::move(created).error());
  PackageFile package = std::move(created).value();

  Result<HttpClient, std::string> client = build_client(config_, timeout);
  if (!client) co_return make_err(std::move(client).error());
  HttpRequest request;
  request.url = manifest.url;
  request.headers.push_back({"Accept", "application/octet-stream"});
  HttpSendResult sent = co_await client->send(std::move(request));
  if (!sent) co_return make_err(transfer_failure_text(sent.error()));
  HttpResponse& response = *sent;
  if (!is_success(response.status())) {
    co_return make_err("the update server answered the package download with status " +
                       std::to_string(response.status()));
  }
  const std::uint64_t limit = config_.max_package_bytes;
  const std::optional<std::uint64_t> announced = content_length(response);
  // An announced size above the limit is refused before any byte is read.
  if (announced && *announced > limit) {
    co_return make_err("the update package is too large: " + std::to_string(*announced) + " bytes announced, at most " +
                       std::to_string(limit) + " allowed");
  }
  if (on_event) on_event(started_event(announced));
  std::uint64_t received = 0;
  while (true) {
    HttpChunkResult chunk = co_await response.chunk();
    if (!chunk) co_return make_err(transfer_failure_text(chunk.error()));
    if (!*chunk) break;
    const std::string& bytes = **chunk;
    // received never exceeds limit, so limit - received cannot wrap: with limit 100, received 90
    // and an 11-byte chunk, 11 > 10 refuses the package.
    if (bytes.size() > limit - received) {
      co_return make_err("the update package is too large: more than " + std::to_string(limit) + " bytes");
    }
    if (Result<Unit, std::string> appended = package.append(bytes); !appended) {
      co_return make_err(std::move(appended).error());
    }
    received += bytes.size();
    if (on_event) on_event(progress_event(bytes.size()));
  }
  // With a Content-Length, the received total must match it exactly; without one, any total up to
  // the limit is accepted.
  if (announced && received != *announced) {
    co_return make_err("the update package download broke off after " + std::to_string(received) + " of " +
                       std::to_string(*announced) + " bytes");
  }
  // Finished is sent after the size check but before verification, so it does not mean the package
  // is valid.
  if (on_event) on_event(finished_event());
  co_return std::move(package);
}

asio::awaitable<Result<Unit, std::string>> Updater::verify_package(PackageFile& package, const UpdateManifest& manifest,
                                                                   bool install) {
  // Decoded again because install reaches this method without passing through fetch_package.
  Result<MinisignPublicKey, std::string> key = decode_public_key(config_.pubkey);
  if (!key) co_return make_err(std::move(key).error());
  Result<MinisignSignature, std::string> signature = decode_signature(manifest.signature);
  if (!signature) co_return make_err(std::move(signature).error());
  // Checked over the bytes as they are on disk, which are the bytes that the
  // rename puts in place. The package stays owned by the caller's frame, so
  // a failure has removed it by the time the caller's caller hears of it; the
  // frame outlives the pool's work, which the runtime waits for before it goes.
  auto work = [package = &package, key = std::move(key).value(), signature = std::move(signature).value(),
               version = manifest.version_text, executable = config_.executable,
               install]() -> Result<Unit, std::string> {
    // The signature, the trusted comment and the program check run in this order on the pool; the
    // first failure is returned, and install_over is reached only after all three pass.
    if (Result<Unit, std::string> verified = verify_minisign_file(key, signature, package->path()); !verified) {
      return verified;
    }
    // The comment is covered by the global signature just verified. Without
    // this, any file ever signed with the key (an older release, a wrong
    // upload) would pass for whatever version a manifest offers.
    if (release_in_trusted_comment(signature.trusted_comment) != std::optional<std::string_view>(version)) {
      // The comparison is with version_text exactly as the manifest wrote it, so any build
      // identifiers must match too.
      return make_err("signature verification failed: the trusted comment does not name version " + version);
    }
    if (Result<Unit, std::string> runnable = check_program_file(package->path()); !runnable) return runnable;
    return install ? package->install_over(executable) : Result<Unit, std::string>(Unit{});
  };
  // Suspends until the pool has run the work. done fails only when the task itself did not
  // complete, by cancellation or by throwing; otherwise it holds the work's own result.
  BlockingResult<decltype(work)> done = co_await blocking_.run(std::move(work));
  if (!done) {
    // The task's number and what it threw mean nothing to the user: they go
    // to standard error, and the page hears only that the check failed.
    if (done.error().is_cancelled())
      co_return make_err(std::string("the update could not be checked: the program is ending"));
    const std::string line = "update check: " + done.error().describe() + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    co_return make_err(std::string("the update could not be checked: an unexpected failure"));
  }
  co_return std::move(done).value();
}

// Drops both the manifest and any kept package for the handle; unknown handles are ignored.
void Updater::forget(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  pending_.erase(rid);
  downloaded_.erase(rid);
}

asio::awaitable<Result<json::Value, std::string>> Updater::download_and_install(json::Value args,
                                                                                DownloadEventSink on_event) {
  return fetch_update(std::move(args), std::move(on_event), true);
}

asio::awaitable<Result<json::Value, std::string>> Updater::download(json::Value args, DownloadEventSink on_event) {
  return fetch_update(std::move(args), std::move(on_event), false);
}

asio::awaitable<Result<json::Value, std::string>> Updater::fetch_update(json::Value args, DownloadEventSink on_event,
                                                                        bool install) {
  // Argument and handle errors are reported before the installing flag is taken, so they never
  // contend with a running installation.
  Result<std::chrono::milliseconds, std::string> timeout = time_limit(args);
  if (!timeout) co_return make_err(std::move(timeout).error());
  Result<std::uint64_t, std::string> rid = handle_of(args);
  if (!rid) co_return make_err(std::move(rid).error());
  Result<UpdateManifest, std::string> manifest = pending_update(*rid);
  if (!manifest) co_return make_err(std::move(manifest).error());
  // The flag is held until this coroutine returns, across download and verification, so a
  // concurrent download, download_and_install or install is refused rather than queued.
  InstallingFlag installing(installing_);
  if (!installing.held()) co_return make_err(std::string("another update is being installed"));

  Result<PackageFile, std::string> package = co_await fetch_package(*manifest, *timeout, on_event);
  if (!package) co_return make_err(std::move(package).error());
  if (Result<Unit, std::string> verified = co_await verify_package(*package, *manifest, install); !verified) {
    co_return make_err(std::move(verified).error());
  }
  // After installation the handle is dropped, so a further download or install with it fails as
  // unknown.
  if (install) {
    forget(*rid);
  } else {
    // Kept as a shared_ptr so install can take it out of the map under the lock and use it after
    // unlocking; a second download for the same handle replaces the earlier entry.
    auto kept = std::make_shared<PackageFile>(std::move(package).value());
    std::lock_guard lock(mutex_);
    downloaded_[*rid] = std::move(kept);
  }
  co_return json::Value(nullptr);
}

asio::awaitable<Result<json::Value, std::string>> Updater::install(json::Value args) {
  Result<std::uint64_t, std::string> rid = handle_of(args);
  if (!rid) co_return make_err(std::move(rid).error());
  Result<UpdateManifest, std::string> manifest = pending_update(*rid);
  if (!manifest) co_return make_err(std::move(manifest).error());
  InstallingFlag installing(installing_);
  if (!installing.held()) co_return make_err(std::string("another update is being installed"));
  std::shared_ptr<PackageFile> package;
  {
    std::lock_guard lock(mutex_);
    // The package is taken out of the map before verification, so a failed verification also drops
    // it and the update must be downloaded again.
    if (const auto it = downloaded_.find(*rid); it != downloaded_.end()) {
      package = std::move(it->second);
      downloaded_.erase(it);
    }
  }
  if (!package) co_return make_err(std::string("this update has not been downloaded yet"));
  // Checked again: the file waited on disk since its download.
  if (Result<Unit, std::string> installed = co_await verify_package(*package, *manifest, true); !installed) {
    co_return make_err(std::move(installed).error());
  }
  // Also drops the manifest, so the same handle cannot be installed twice.
  forget(*rid);
  co_return json::Value(nullptr);
}

}  // namespace tavik::platform::update
