// Build step: compiles the interface build output into a C++ source file that
// defines tavik::platform::embedded_asset_table() (see
// src/platform/shell/asset_store.hpp).
//
//   embed_assets <interface-build-folder> <output.cpp> [--quality 0..11]
//
// Every file under the folder is stored Brotli-compressed under its path
// relative to the folder ("/" + parts joined by "/"). The application icon,
// the one file named "app-icon-*" directly under assets/, is stored a second
// time uncompressed for the window icon.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct File {
  std::string key;
  std::vector<std::uint8_t> bytes;
};

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "embed_assets: " << message << '\n';
  std::exit(1);
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open " + path.string());
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail("cannot read " + path.string());
  return bytes;
}

std::vector<File> collect(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    fail(root.string() + " is not a folder; did the interface build run?");
  }
  std::vector<File> files;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string relative = it->path().lexically_relative(root).generic_string();
    files.push_back(File{"/" + relative, read_file(it->path())});
  }
  if (ec) fail("cannot list " + root.string() + ": " + ec.message());
  // Byte order of the keys makes the generated file independent of the order
  // in which the file system lists the folder, so rebuilds are reproducible.
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  return files;
}

bool is_text_key(std::string_view key) {
  for (std::string_view ext : {".html", ".js", ".css", ".json", ".svg"}) {
    if (key.ends_with(ext)) return true;
  }
  return false;
}

std::vector<std::uint8_t> compress(const File& file, int quality) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(file.bytes.size()));
  std::size_t size = out.size();
  const BrotliEncoderMode mode = is_text_key(file.key) ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC;
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, mode, file.bytes.size(), file.bytes.data(), &size,
                             out.data())) {
    fail("Brotli compression failed for " + file.key);
  }
  out.resize(size);
  return out;
}

// "'sha256-" + standard base64 of the SHA-256 digest + "'", the form a
// content security policy lists a script under.
std::string csp_hash(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    fail("SHA-256 failed");
  }
  unsigned char encoded[45];
  if (EVP_EncodeBlock(encoded, digest, static_cast<int>(length)) != 44) fail("base64 encoding failed");
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), 44) + "'";
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The hashes of every script file, in the order of their file names
// compared without regard to case.
std::vector<std::string> script_hashes(const std::vector<File>& files) {
  std::vector<const File*> scripts;
  for (const File& file : files) {
    if (file.key.ends_with(".js")) scripts.push_back(&file);
  }
  const auto name_of = [](const File* file) {
    return lower(std::string_view(file->key).substr(file->key.rfind('/') + 1));
  };
  std::stable_sort(scripts.begin(), scripts.end(),
                   [&](const File* a, const File* b) { return name_of(a) < name_of(b); });
  std::vector<std::string> hashes;
  for (const File* file : scripts) hashes.push_back(csp_hash(file->bytes));
  return hashes;
}

// Writes bytes as a sequence of adjacent string literals. Octal escapes are
// always three digits, so a following digit can never be taken into the
// escape; "?" is escaped so that no trigraph warning can fire.
void write_literal(std::ostream& out, std::string_view indent, const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kLineWidth = 96;
  static const char* const kDigits = "01234567";
  std::string line;
  out << indent << '"';
  std::size_t width = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\' && b != '?') {
      out << static_cast<char>(b);
      width += 1;
    } else {
      out << '\\' << kDigits[(b >> 6) & 7] << kDigits[(b >> 3) & 7] << kDigits[b & 7];
      width += 4;
    }
    if (width >= kLineWidth && i + 1 < size) {
      out << "\"\n" << indent << '"';
      width = 0;
    }
  }
  out << '"';
}

void write_key_literal(std::ostream& out, std::string_view key) {
  write_literal(out, "", reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
}

// A file name in a line comment: a backslash at its end would continue the
// comment onto the next line, and control characters have no place there.
std::string comment_text(std::string_view key) {
  std::string out;
  for (char c : key) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(b < 0x20 || b == 0x7F || c == '\\' ? '_' : c);
  }
  return out;
}

std::string generate(const std::vector<File>& files, int quality, const File& icon) {
  std::ostringstream out;
  out << "// Generated by tools/embed_assets.cpp from the interface build; "
         "do not edit.\n"
         "#include \"platform/shell/asset_store.hpp\"\n\n"
         "namespace tavik::platform {\n"
         "namespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::vector<std::uint8_t> packed = compress(files[i], quality);
    out << "// " << comment_text(files[i].key) << ": " << files[i].bytes.size() << " -> " << packed.size() << " bytes\n"
        << "constexpr unsigned char kAsset" << i << "[] =\n";
    write_literal(out, "    ", packed.data(), packed.size());
    out << ";\n\n";
  }
  out << "// " << comment_text(icon.key) << ", uncompressed\n"
      << "constexpr unsigned char kWindowIcon[] =\n";
  write_literal(out, "    ", icon.bytes.data(), icon.bytes.size());
  out << ";\n\n";

  out << "constexpr AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The literals end in a terminating NUL that is not part of the data.
    out << "    {";
    write_key_literal(out, files[i].key);
    out << ", {kAsset" << i << ", sizeof kAsset" << i << " - 1}},\n";
  }
  out << "};\n\n";

  const std::vector<std::string> hashes = script_hashes(files);
  out << "constexpr std::string_view kScriptHashes[] = {\n";
  for (const std::string& hash : hashes) {
    out << "    ";
    write_key_literal(out, hash);
    out << ",\n";
  }
  if (hashes.empty()) out << "    {},\n";
  out << "};\n\n"
         "}  // namespace\n\n"
         "AssetTable embedded_asset_table() noexcept {\n"
         "  return AssetTable{kEntries, {kWindowIcon, sizeof kWindowIcon - 1}, "
      << (hashes.empty() ? "{}" : "kScriptHashes")
      << "};\n"
         "}\n\n"
         "}  // namespace tavik::platform\n";
  return out.str();
}

const File& find_icon(const std::vector<File>& files) {
  const File* found = nullptr;
  for (const File& file : files) {
    const std::string_view key = file.key;
    if (!key.starts_with("/assets/app-icon-")) continue;
    if (key.find('/', 8) != std::string_view::npos) continue;
    if (found) fail("more than one application icon: " + found->key + ", " + file.key);
    found = &file;
  }
  if (!found) fail("no /assets/app-icon-* file in the interface build");
  return *found;
}

void write_atomically(const fs::path& path, const std::string& text) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) fail("cannot write " + temporary.string());
  }
  // A build interrupted half-way must not leave a truncated source behind.
  fs::rename(temporary, path, ec);
  if (ec) fail("cannot move " + temporary.string() + " into place: " + ec.message());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  int quality = BROTLI_MAX_QUALITY;
  std::vector<std::string_view> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--quality" && i + 1 < args.size()) {
      quality = std::atoi(std::string(args[++i]).c_str());
      if (quality < BROTLI_MIN_QUALITY || quality > BROTLI_MAX_QUALITY) {
        fail("quality must be 0 to 11");
      }
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2) {
    std::cerr << "usage: embed_assets <interface-build-folder> <output.cpp> "
                 "[--quality 0..11]\n";
    return 2;
  }
  const std::vector<File> files = collect(fs::path(positional[0]));
  if (files.empty()) fail("the interface build folder is empty");
  const File& icon = find_icon(files);
  write_atomically(fs::path(positional[1]), generate(files, quality, icon));
  return 0;
}
