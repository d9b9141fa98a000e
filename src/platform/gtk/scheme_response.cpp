#include "platform/gtk/scheme_response.hpp"

#include <libsoup/soup.h>

#include "platform/json/json_writer.hpp"

namespace tavik::platform::gtk {

void finish_request(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  // The headers replace everything the response had, the content type
  // included, so it goes in with them.
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_request_text(WebKitURISchemeRequest* request, int status, std::string_view message) {
  std::string body;
  json::append_escaped_string(body, message);
  finish_request(request, status, "application/json", std::move(body));
}

std::optional<std::string> read_request_body(WebKitURISchemeRequest* request, std::size_t limit) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  std::string body;
  if (stream == nullptr) return body;
  char chunk[64 * 1024];
  for (;;) {
    gsize read = 0;
    if (!g_input_stream_read_all(stream, chunk, sizeof chunk, &read, nullptr, nullptr)) {
      g_object_unref(stream);
      return std::nullopt;
    }
    body.append(chunk, read);
    if (read < sizeof chunk || body.size() > limit) break;
  }
  g_object_unref(stream);
  if (body.size() > limit) return std::nullopt;
  return body;
}

}  // namespace tavik::platform::gtk
