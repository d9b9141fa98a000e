#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/async/runtime.hpp"
#include "platform/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/asset_store.hpp"
#include "platform/shell/command_router.hpp"

namespace tavik::loopback {

// Requests larger than these are refused (413 and 431) before they are read.
inline constexpr std::size_t kMaxBodyBytes = 64u * 1024u * 1024u;
inline constexpr std::size_t kMaxHeadBytes = 64u * 1024u;

// A token must travel in a header and be compared byte for byte, so it is
// limited to visible ASCII (no blanks, which header parsing would trim).
bool is_valid_token(std::string_view token);

// The <script> element that installs window.__TAVIK_SHELL__ on the page,
// talking to this server with `token`.
std::string shell_shim(std::string_view token);

// `html` with shell_shim(token) placed right after the opening <head> tag,
// so it runs before every script of the page; after <html> or at the very
// start when the page has no such tag.
std::string inject_shell_shim(std::string_view html, std::string_view token);

// A browser-facing stand-in for the desktop window, for tests only: it serves
// the embedded interface over HTTP/1.1 on 127.0.0.1 and carries the page's
// command calls and the application's events over plain HTTP.
//
//   POST /invoke/<command>  body = argument object (JSON), X-Shell-Token: T
//        200 application/json | application/octet-stream, 400 rejection JSON
//   GET  /events            X-Shell-Token: T; Server-Sent Events
//   GET|POST /__test/<name> X-Shell-Token: T; a control route a test added
//   GET  anything else      the interface (the start page gets the shim)
//
// Every request whose Host is not exactly 127.0.0.1:<port> is refused with
// 403, and so are calls and event streams without the right token.
class LoopbackServer {
 public:
  // The server owns the application handle it gives to commands; its event
  // sink sends every event to the clients of /events. `app_data_pin` is the
  // folder held under `app_data_dir`, as the desktop shell is given it.
  // Throws std::invalid_argument when the token is not valid.
  LoopbackServer(platform::Runtime& runtime, Result<std::filesystem::path, std::string> app_data_dir, std::string token,
                 platform::CommandHandler handler, const platform::AssetStore& assets = platform::embedded_assets(),
                 platform::FolderPin app_data_pin = {});
  // Stops the server.
  ~LoopbackServer();

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Commands and their background tasks may keep references to it, so
  // tasks still running must finish (or the runtime be destroyed) before the
  // server goes.
  platform::AppHandle& app();
  // Add plug-in commands before start().
  platform::PluginCommands& plugins();

  // A test's control route "/__test/<name>": the handler gets the method and
  // the body and answers with a status and a JSON text. Add before start().
  using ControlHandler = std::function<std::pair<int, std::string>(std::string_view method, const std::string& body)>;
  void add_control(std::string name, ControlHandler handler);

  // Listens on 127.0.0.1:port (0 picks a free port) and returns the port.
  // Throws std::system_error when the port cannot be bound, and
  // std::logic_error when called twice.
  std::uint16_t start(std::uint16_t port = 0);
  // 0 before start().
  std::uint16_t port() const;

  // Closes the listener and every connection, wakes calls still waiting for
  // their answer, and returns once all of the server's coroutines are done.
  // Answers that arrive afterwards go nowhere. Idempotent. Must be called
  // while the runtime still runs, and never from one of its workers.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavik::loopback
