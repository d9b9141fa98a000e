#pragma once

#include <filesystem>
#include <string>

namespace tavik::testing {

// A key pair made with the minisign program (unencrypted secret key).
struct MinisignKeys {
  std::filesystem::path public_key_file;
  std::filesystem::path secret_key_file;
  // The base64 of the whole public-key file, as the updater is configured.
  std::string pubkey_base64;
};

// Throws std::runtime_error when minisign fails.
MinisignKeys make_minisign_keys(const std::filesystem::path& folder, const std::string& name);

enum class MinisignForm { Prehashed, Legacy };

// Signs file with minisign and returns the base64 of the .minisig file, as an
// update manifest carries it.
std::string minisign_signature(const MinisignKeys& keys, const std::filesystem::path& file,
                               MinisignForm form = MinisignForm::Prehashed,
                               const std::string& trusted_comment = "timestamp:1765584000\tfile:package");

}  // namespace tavik::testing
