#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tavik::platform::update {

// A minisign public key: the Ed25519 key and the 8-byte id that signatures
// name it by.
struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// How the signature covers the file: "ED" signs the BLAKE2b-512 digest of the
// file (the form minisign makes by default), "Ed" the file itself (legacy).
enum class MinisignAlgorithm { Prehashed, Legacy };

struct MinisignSignature {
  MinisignAlgorithm algorithm = MinisignAlgorithm::Prehashed;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Upper-case hexadecimal, as minisign prints key ids.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

// The public key as configured: the base64 of a whole minisign public-key file
// ("untrusted comment: ..." line, then the key line).
Result<MinisignPublicKey, std::string> decode_public_key(std::string_view base64_of_file);

// A signature as a manifest carries it: the base64 of a whole .minisig file.
Result<MinisignSignature, std::string> decode_signature(std::string_view base64_of_file);

// Checks, as minisign does: the key ids match, the signature covers the data
// (or its digest), and the global signature covers the signature followed by
// the trusted comment, so the comment cannot be edited either.
Result<Unit, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                          std::string_view data);

// The same over a file's bytes as they are on disk; a prehashed signature is
// checked by streaming the file, a legacy one needs it whole in memory.
Result<Unit, std::string> verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                                               const std::filesystem::path& file);

}  // namespace tavik::platform::update
