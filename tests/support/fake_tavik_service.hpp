#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::testing {

// One scripted answer. The fields combine: `delay` runs first, then
// `hang` or `close_without_answer` win over sending anything.
struct FakeResponse {
  int status = 200;
  std::string body;                               // sent as is
  std::string content_type = "application/json";  // empty: no Content-Type header
  // Extra headers, sent as given. One named like a header the service writes
  // itself (Content-Type, Content-Length, Transfer-Encoding, Connection)
  // replaces it, so a test can announce a wrong length on purpose.
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};       // wait before sending anything
  std::chrono::milliseconds body_delay{0};  // wait between the head and the body (head flushed first)
  bool hang = false;                        // read the request, then never answer (until the server stops)
  bool close_without_answer = false;        // read the request, then close the connection
  bool chunked = false;                     // Transfer-Encoding: chunked (in a few chunks)
  // Announce the full length, then close after this many bytes of what
  // follows the head (for a chunked answer: of the chunked encoding).
  std::optional<std::size_t> truncate_after;
  // A body of this many bytes made on the fly (fake_generated_bytes), sent
  // in pieces instead of `body`, so a test can serve hundreds of megabytes
  // without holding them. Not chunked; `truncate_after` still applies.
  std::optional<std::uint64_t> generated_body_bytes;
  // A body read from this file as it is sent, in pieces, instead of `body`:
  // the service then costs what a plain file server costs, so a download
  // benchmark measures the client. Not chunked; `truncate_after` still
  // applies. A file that cannot be read when the answer is sent closes the
  // connection without an answer.
  std::string body_file;
  // Named gates (release_gate): `gate` holds the whole answer before
  // anything is sent; `body_gate` sends the head and holds the body. A gate
  // stays open once released, until reset().
  std::string gate;
  std::string body_gate;
};

// Bytes [offset, offset + count) of a generated body.
std::string fake_generated_bytes(std::uint64_t offset, std::size_t count);

// A scripted answer with nothing but a status and a body.
FakeResponse answer(int status, std::string body, std::string content_type = "application/json");

struct RecordedRequest {
  std::string method;
  std::string target;                          // path with query, as sent
  std::map<std::string, std::string> headers;  // names lower-cased; repeats joined with ", "
  std::string body;                            // a chunked body decoded
  std::uint64_t connection = 0;                // 1 for the first accepted connection, and so on
  std::chrono::steady_clock::time_point received_at{};
};

struct FakeServiceOptions {
  std::uint16_t port = 0;  // 0 picks a free port
  // Lets a process outside the tests (a browser test) script the service:
  //
  //   POST /__control/script    {"method": "GET", "path": "/v1/videos/t1", "responses": [R, ...]}
  //        R: {"status": 200, "body": text or any JSON value, "bodyBase64": text,
  //            "contentType": text or null, "headers": {name: value} or [[name, value], ...],
  //            "delayMs": n, "bodyDelayMs": n, "hang": b, "closeWithoutAnswer": b,
  //            "chunked": b, "truncateAfter": n or null}
  //        every key optional (defaults as in FakeResponse), unknown keys refused;
  //        an empty "responses" removes the script
  //   GET  /__control/requests  [{"method", "target", "headers", "body", "connection",
  //                               "receivedAtMs"}, ...]
  //        ("bodyBase64" as well when the body is not UTF-8; receivedAtMs counts
  //        milliseconds on the monotonic clock from the service's start)
  //   POST /__control/reset     forgets every script, recorded request and open gate
  //   POST /__control/release   {"gate": name}: opens the gate, releasing every answer held by it
  //
  // More keys of R: "generatedBytes": n (a generated body of n bytes instead
  // of "body"), "bodyFile": path (the body read from that file), "gate": name,
  // "bodyGate": name (see FakeResponse).
  //
  // Refused scripts get 400 {"error":{"message": why}}. Control requests are
  // not recorded.
  bool control_endpoints = false;
  // The bytes of a real WebM clip, served as GET /files/clip.webm (video/webm).
  // When set, a video task's default address points at the clip instead of
  // the stub, so a player has something it can decode.
  std::string video_clip;
};

// A port on 127.0.0.1 that refuses every connection for as long as this
// object lives: the socket is bound but never listens, so no other test can
// take the port over in the meantime.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string origin() const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The body of one state of a video task, as GET /v1/videos/<id> answers it:
// {"object":"video","status":S[,"progress":P][,"video_url":U]}. Scripted
// in sequence (script_video_task) they play a task that moves on with every
// status read, e.g. running 10, running 55.5, completed with a video URL.
std::string fake_video_task_state(std::string_view status, std::optional<double> progress = std::nullopt,
                                  std::optional<std::string> video_url = std::nullopt);

// Where a creation answer (POST /v1/videos) keeps its task id.
enum class TaskIdShape {
  Flat,     // {"id": ID, "status": S}
  Nested,   // {"data": {"status": S, "task_id": ID}}
  Numeric,  // {"id": 42, "status": S}: a number, which is no task id
};
std::string fake_created_task_body(TaskIdShape shape, std::string_view id, std::string_view status);

// The bytes of the small PNG and video file that the default routes serve.
const std::string& fake_png_bytes();
const std::string& fake_mp4_bytes();

// A scriptable stand-in for the Tavik API: an HTTP/1.1 server on 127.0.0.1
// with persistent connections, run on a thread of its own. Unscripted routes
// answer like a healthy service:
//
//   GET  /v1/models               the list of two models
//   POST /v1/images/generations   one image URL: <origin>/files/default.png
//   POST /v1/videos               task "task_default", queued
//   GET  /v1/videos/<id>          task <id>, completed, video URL <origin>/files/default.mp4
//                                 (<origin>/files/clip.webm with a video clip)
//   GET  /files/default.png       fake_png_bytes(), GET /files/default.mp4 fake_mp4_bytes()
//   GET  /files/clip.webm         the video clip of the options, when there is one
//   anything else                 404 {"error":{"message":"not found"}}
//
// HEAD is answered like GET, without the body. Requests that cannot be parsed
// get 400 (413, 431, 501 or 505 where they fit) and the connection is closed;
// they are not recorded.
class FakeTavikService {
 public:
  // Throws std::system_error when the port cannot be bound.
  FakeTavikService();
  explicit FakeTavikService(FakeServiceOptions options);
  // Stops first.
  ~FakeTavikService();

  FakeTavikService(const FakeTavikService&) = delete;
  FakeTavikService& operator=(const FakeTavikService&) = delete;

  std::uint16_t port() const;
  std::string origin() const;                    // "http://127.0.0.1:<port>"
  std::string base_url() const;                  // origin() + "/v1"
  std::string url(std::string_view path) const;  // origin() + path

  // A route is a method and a path without its query ("/v1/videos/task_1"),
  // compared byte for byte as sent. Scripts win over the default routes, and
  // a new script of a route replaces the old one and starts it afresh.
  void script(std::string method, std::string path, FakeResponse response);
  // One answer per call, in order; the last one repeats. An empty list
  // removes the script, so the route answers its default again.
  void script_sequence(std::string method, std::string path, std::vector<FakeResponse> responses);
  // The successive states of a video task: GET /v1/videos/<id>.
  void script_video_task(std::string id, std::vector<FakeResponse> states);
  // GET path answers 200 with these bytes.
  void serve_file(std::string path, std::string bytes, std::string content_type);

  // Each request is recorded once it has been read whole, before it is
  // answered, so hanging and closed requests are there too. Requests to the
  // control endpoints are not recorded.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const;
  void clear_requests();
  // Waits until at least `count` requests have been recorded; false when
  // the time runs out first.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until at least `count` answers (to requests that are recorded)
  // have been written whole; false when the time runs out first.
  bool wait_for_answers(std::size_t count, std::chrono::milliseconds timeout) const;
  // Forgets every script, every recorded request and answer, and every open gate.
  void reset();
  // Opens the named gate: answers held by it go on, and later ones pass.
  void release_gate(std::string_view name);

  // Closes the listener and every connection (answers under way, delays and
  // hanging requests included) and joins the thread. Idempotent; must not be
  // called from the service's own thread.
  void stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavik::testing
