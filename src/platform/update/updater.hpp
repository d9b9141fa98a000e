#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <asio/awaitable.hpp>

#include "platform/async/blocking_pool.hpp"
#include "platform/json/json_value.hpp"
#include "platform/result.hpp"
#include "platform/update/package_file.hpp"
#include "platform/update/update_manifest.hpp"
#include "platform/update/updater_config.hpp"

namespace tavik::platform::update {

// Receives the progress events of one download as JSON values:
//   {"event": "Started", "data": {"contentLength": <bytes or null>}}
//   {"event": "Progress", "data": {"chunkLength": <bytes>}}
//   {"event": "Finished"}
// Called on a runtime worker, in order, never at the same time.
using DownloadEventSink = std::function<void(const json::Value& event)>;

// The updater plug-in's work: checking the update manifest, then downloading,
// verifying and installing the package it offers. The methods take the
// command's argument object and answer with its JSON value, or fail with a
// text for the interface (English, with words that the update dialog
// recognises: a configuration fault names the "endpoint" or "pubkey", a slow
// server says "timed out", an unreachable one "network"). Shared by all calls
// of a run; safe to use from several workers.
class Updater {
 public:
  Updater(UpdaterConfig config, BlockingPool& blocking);

  const UpdaterConfig& config() const { return config_; }

  // "plugin:updater|check", arguments {"timeout": <milliseconds>} (optional).
  // Answers null when the program is current, else the update's description
  // {"rid", "currentVersion", "version", "date", "body", "rawJson"}, whose
  // "rid" is the handle that download_and_install takes.
  asio::awaitable<Result<json::Value, std::string>> check(json::Value args);

  // "plugin:updater|download_and_install", arguments {"rid": <handle>,
  // "timeout": <milliseconds>} (timeout optional). Sends Started, one
  // Progress per received piece and Finished once the download is complete,
  // then verifies the package on disk and installs it over the program.
  // Answers null; on any failure the installed program is untouched.
  asio::awaitable<Result<json::Value, std::string>> download_and_install(json::Value args, DownloadEventSink on_event);

  // "plugin:updater|download" and "plugin:updater|install": the same in two
  // steps. The verified package waits beside the program, and is checked
  // again before it is installed. Both answer null.
  asio::awaitable<Result<json::Value, std::string>> download(json::Value args, DownloadEventSink on_event);
  asio::awaitable<Result<json::Value, std::string>> install(json::Value args);

 private:
  static Result<std::uint64_t, std::string> handle_of(const json::Value& args);
  Result<UpdateManifest, std::string> pending_update(std::uint64_t rid);
  asio::awaitable<Result<PackageFile, std::string>> fetch_package(const UpdateManifest& manifest,
                                                                  std::chrono::milliseconds timeout,
                                                                  const DownloadEventSink& on_event);
  // Verifies the package on disk (its signature, that the signature names the
  // manifest's version, and that it is a program for this computer) and,
  // when `install` is set, installs it.
  asio::awaitable<Result<Unit, std::string>> verify_package(PackageFile& package, const UpdateManifest& manifest,
                                                            bool install);
  void forget(std::uint64_t rid);
  // download (install unset) and download_and_install: the package fetched
  // and verified under the installing flag, then kept for install or
  // installed at once.
  asio::awaitable<Result<json::Value, std::string>> fetch_update(json::Value args, DownloadEventSink on_event,
                                                                 bool install);

  UpdaterConfig config_;
  BlockingPool& blocking_;
  std::mutex mutex_;
  std::map<std::uint64_t, UpdateManifest> pending_;                   // guarded by mutex_
  std::map<std::uint64_t, std::shared_ptr<PackageFile>> downloaded_;  // guarded by mutex_
  std::uint64_t next_rid_ = 1;                                        // guarded by mutex_
  // Two installations at once would race for the same file.
  std::atomic<bool> installing_{false};
};

}  // namespace tavik::platform::update
