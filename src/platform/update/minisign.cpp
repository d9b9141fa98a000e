/*
 * Parses minisign public key and signature files, each given as base64 of the whole file, and
 * verifies data or a file against them with OpenSSL. Decoding splits the file into lines,
 * base64-decodes the binary lines and copies fixed byte ranges into the result structs.
 * Verification first compares key ids. It then checks the Ed25519 signature over either the raw
 * data (legacy "Ed") or its BLAKE2b-512 digest (prehashed "ED"). Last, it checks the global
 * signature over the signature followed by the trusted comment.
 */
#include "platform/update/minisign.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "platform/text/base64.hpp"

namespace tavik::platform::update {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Read size for streaming a package through the digest; only the prehashed path avoids holding the
// whole file in memory.
constexpr std::size_t kFileChunkBytes = 64 * 1024;

struct EvpPkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct EvpMdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct EvpMdFree {
  void operator()(EVP_MD* p) const { EVP_MD_free(p); }
};

// The text's lines without their line ends; "\r\n" counts as one, and a last
// empty line (after the final line end) is left out.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Example: "a\r\nb\n" yields "a" and "b". The loop stops once `start` passes the end, so no
    // empty line follows the final newline.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Ed25519 over message; false when the signature does not verify or the
// key cannot be used.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* signature, const std::uint8_t* message,
                    std::size_t message_size) {
  std::unique_ptr<EVP_PKEY, EvpPkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  // The digest is null because Ed25519 in OpenSSL works on the message itself and only through the
  // one-shot EVP_DigestVerify. That is why legacy verification needs the whole message at once.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // `signature` must point to 64 bytes, the fixed Ed25519 signature length.
  return EVP_DigestVerify(ctx.get(), signature, 64, message, message_size) == 1;
}

// Feeds the digest from a source that calls `feed` with successive pieces.
class Blake2b512 {
 public:
  Blake2b512() : md_(EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr)), ctx_(EVP_MD_CTX_new()) {
    // ok_ records whether setup succeeded, and update keeps it false after any failure. An error
    // at any step therefore surfaces once, in finish.
    ok_ = md_ && ctx_ && EVP_DigestInit_ex(ctx_.get(), md_.get(), nullptr) == 1;
  }
  void update(const void* data, std::size_t size) {
    if (ok_ && size > 0) ok_ = EVP_DigestUpdate(ctx_.get(), data, size) == 1;
  }
  Result<std::array<std::uint8_t, 64>, std::string> finish() {
    std::array<std::uint8_t, 64> digest{};
    unsigned int size = 0;
    // `size` must equal 64, the length of the BLAKE2b-512 digest that was signed.
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest.data(), &size) != 1 || size != digest.size()) {
      return make_err(std::string("BLAKE2b-512 is not available from OpenSSL"));
    }
    return digest;
  }

 private:
  std::unique_ptr<EVP_MD, EvpMdFree> md_;
  std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree> ctx_;
  bool ok_ = false;
};

Result<Unit, std::string> check_key_id(const MinisignPublicKey& key, const MinisignSignature& signature) {
  // Compared before any hashing, so a package signed with another key is reported as such rather
  // than as a bad signature.
  if (key.key_id != signature.key_id) {
    return make_err("the update package was signed with another key (key id " + key_id_text(signature.key_id) +
                    ", expected " + key_id_text(key.key_id) + ")");
  }
  return Unit{};
}

Result<Unit, std::string> check_signatures(const MinisignPublicKey& key, const MinisignSignature& signature,
                                           const std::uint8_t* signed_data, std::size_t signed_size) {
  if (!ed25519_verify(key.key, signature.signature.data(), signed_data, signed_size)) {
    return make_err(std::string("signature verification failed: the update package does not match its signature"));
  }
  // The global signature covers the 64 signature bytes directly followed by the trusted comment
  // text without its prefix. The comment therefore cannot be changed on its own.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key.key, signature.global_signature.data(), global.data(), global.size())) {
    return make_err(std::string("signature verification failed: the trusted comment does not match its signature"));
  }
  return Unit{};
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  // minisign stores the id little-endian and prints it as one number.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Example: id bytes 01 02 03 04 05 06 07 08 print as "0807060504030201", most significant byte
  // first.
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    text += kHex[*it >> 4];
    text += kHex[*it & 0xF];
  }
  return text;
}

Result<MinisignPublicKey, std::string> decode_public_key(std::string_view base64_of_file) {
  const auto invalid = [](std::string_view why) { return make_err("invalid updater pubkey: " + std::string(why)); };
  Result<std::vector<std::uint8_t>, std::string> file = base64_decode(base64_of_file);
  if (!file) return invalid("not base64");
  const std::string text = as_text(*file);
  const std::vector<std::string_view> lines = text_lines(text);
  // Two lines: an untrusted comment, then the key line. A final newline is allowed because
  // text_lines drops the empty last line.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return invalid("not a minisign public key file");
  }
  Result<std::vector<std::uint8_t>, std::string> raw = base64_decode(lines[1]);
  // 42 bytes: two algorithm bytes, an 8-byte key id and a 32-byte Ed25519 key.
  if (!raw || raw->size() != 42) return invalid("the key line is not 42 bytes of base64");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return invalid("not an Ed25519 key");
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Result<MinisignSignature, std::string> decode_signature(std::string_view base64_of_file) {
  const auto invalid = [](std::string_view why) { return make_err("invalid update signature: " + std::string(why)); };
  Result<std::vector<std::uint8_t>, std::string> file = base64_decode(base64_of_file);
  if (!file) return invalid("not base64");
  const std::string text = as_text(*file);
  const std::vector<std::string_view> lines = text_lines(text);
  // Four lines: untrusted comment, signature, trusted comment and global signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return invalid("not a minisign signature file");
  }
  Result<std::vector<std::uint8_t>, std::string> sig = base64_decode(lines[1]);
  // 74 bytes: two algorithm bytes, an 8-byte key id and a 64-byte signature.
  if (!sig || sig->size() != 74) return invalid("the signature line is not 74 bytes of base64");
  MinisignSignature out;
  // "ED" means the data was hashed with BLAKE2b-512 before signing; "Ed" means the raw data was
  // signed.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    out.algorithm = MinisignAlgorithm::Prehashed;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    out.algorithm = MinisignAlgorithm::Legacy;
  } else {
    return invalid("unknown signature algorithm");
  }
  std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, out.signature.begin());
  // The stored comment leaves out the "trusted comment: " prefix, and this stored text is what the
  // global signature is checked over.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  Result<std::vector<std::uint8_t>, std::string> global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return invalid("the global signature is not 64 bytes of base64");
  std::copy_n(global->begin(), 64, out.global_signature.begin());
  return out;
}

Result<Unit, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                          std::string_view data) {
  if (auto r = check_key_id(key, signature); !r) return r;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  // Legacy signatures cover the data itself; otherwise the 64-byte digest is what was signed.
  if (signature.algorithm == MinisignAlgorithm::Legacy) return check_signatures(key, signature, bytes, data.size());
  Blake2b512 digest;
  digest.update(bytes, data.size());
  Result<std::array<std::uint8_t, 64>, std::string> hashed = digest.finish();
  if (!hashed) return make_err(std::move(hashed).error());
  return check_signatures(key, signature, hashed->data(), hashed->size());
}

Result<Unit, std::string> verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                                               const std::filesystem::path& file) {
  if (auto r = check_key_id(key, signature); !r) return r;
  // Binary mode, so the bytes reach the digest unchanged.
  std::ifstream in(file, std::ios::binary);
  if (!in) return make_err(std::string("cannot read the downloaded update package"));
  std::vector<char> buffer(kFileChunkBytes);
  if (signature.algorithm == MinisignAlgorithm::Legacy) {
    std::string whole;
    // read fails on the last, short piece, but gcount still holds its size, so the condition lets
    // that piece through. The loop ends on the read that gets nothing.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
      whole.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    // End of file also sets failbit, so only badbit marks a real read error.
    if (in.bad()) return make_err(std::string("cannot read the downloaded update package"));
    // The legacy form needs the whole package in memory, because the one-shot Ed25519 check takes
    // a single buffer.
    return check_signatures(key, signature, reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size());
  }
  Blake2b512 digest;
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    digest.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return make_err(std::string("cannot read the downloaded update package"));
  Result<std::array<std::uint8_t, 64>, std::string> hashed = digest.finish();
  if (!hashed) return make_err(std::move(hashed).error());
  // The file is fed to the hash piece by piece in order. For the same bytes this gives the same
  // digest as verify_minisign does on data held in memory.
  return check_signatures(key, signature, hashed->data(), hashed->size());
}

}  // namespace tavik::platform::update
