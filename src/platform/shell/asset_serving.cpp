#include "platform/shell/asset_serving.hpp"

#include <array>

#include "platform/text/ascii_text.hpp"
#include "platform/text/percent_decode.hpp"
#include "platform/text/utf8.hpp"

namespace tavik::platform {

namespace {

// A "%" that does not start a two-digit escape is kept as it is, like the
// URL parsers of the webviews do, instead of rejecting the request.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit_value(text[i + 1]);
      const int low = hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The key of a path: "/" before every part, with empty and "." parts left
// out, so "a//b/./c" and "a/b/c" name the same file. A backslash separates
// parts too, as it does in the paths of the Windows shell.
std::string key_of(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key.push_back('/');
      key.append(part);
    }
    start = end + 1;
  }
  if (key.empty()) key = "/";
  return key;
}

// Steps 1 to 3 of serving: the path relative to the interface folder.
std::string relative_path(std::string_view request_path) {
  if (!request_path.empty() && request_path.back() == '/') {
    request_path.remove_suffix(1);
  }
  // Bytes that are not UTF-8 are decoded the way the webviews decode them, so
  // that a key printed by the page and one looked up here agree.
  std::string path = decode_utf8_lossy(percent_decode(request_path));
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && iequals_ascii(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

std::string asset_key_for_path(std::string_view request_path) { return key_of(relative_path(request_path)); }

std::string_view content_type_for(std::string_view key) {
  struct Kind {
    std::string_view extension;
    std::string_view content_type;
  };
  static constexpr std::array<Kind, 4> kinds{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
  }};
  for (const Kind& kind : kinds) {
    if (ends_with_ignoring_case(key, kind.extension)) return kind.content_type;
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetStore& store, std::string_view request_path) {
  const std::string path = relative_path(request_path);
  const std::array<std::string, 4> candidates{
      key_of(path),
      key_of(path + ".html"),
      key_of(path + "/index.html"),
      std::string("/index.html"),
  };
  for (const std::string& key : candidates) {
    if (!store.contains(key)) continue;
    auto body = store.get(key);
    if (!body) return std::nullopt;
    return ServedAsset{std::move(*body), std::string(content_type_for(key)), key};
  }
  return std::nullopt;
}

}  // namespace tavik::platform
