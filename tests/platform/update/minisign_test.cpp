#include <gtest/gtest.h>

#include "platform/text/base64.hpp"
#include "platform/update/minisign.hpp"
#include "platform/update/updater_config.hpp"
#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"

namespace tavik::platform::update {
namespace {

using testing::MinisignForm;
using testing::MinisignKeys;
using testing::TempDir;

std::string decoded(const std::string& base64) {
  const auto bytes = base64_decode(base64).value();
  return std::string(bytes.begin(), bytes.end());
}

// The same .minisig file with its trusted comment replaced.
std::string with_trusted_comment(const std::string& signature_base64, const std::string& comment) {
  std::string file = decoded(signature_base64);
  const std::size_t start = file.find("trusted comment: ", file.find('\n')) + std::string("trusted comment: ").size();
  const std::size_t end = file.find('\n', start);
  file.replace(start, end - start, comment);
  return base64_encode(file);
}

class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    keys_ = new MinisignKeys(testing::make_minisign_keys(dir_->path(), "release"));
    other_keys_ = new MinisignKeys(testing::make_minisign_keys(dir_->path(), "other"));
    testing::write_file(dir_->path() / "package", kPackage);
  }
  static void TearDownTestSuite() {
    delete other_keys_;
    delete keys_;
    delete dir_;
  }

  static std::filesystem::path package() { return dir_->path() / "package"; }
  static MinisignPublicKey key() { return decode_public_key(keys_->pubkey_base64).value(); }

  static constexpr const char* kPackage = "#!/bin/sh\necho new program\n";
  static TempDir* dir_;
  static MinisignKeys* keys_;
  static MinisignKeys* other_keys_;
};

TempDir* Minisign::dir_ = nullptr;
MinisignKeys* Minisign::keys_ = nullptr;
MinisignKeys* Minisign::other_keys_ = nullptr;

TEST_F(Minisign, AcceptsBothFormsOverMemoryAndOverTheFileOnDisk) {
  for (MinisignForm form : {MinisignForm::Prehashed, MinisignForm::Legacy}) {
    const MinisignSignature signature = decode_signature(testing::minisign_signature(*keys_, package(), form)).value();
    EXPECT_EQ(signature.algorithm,
              form == MinisignForm::Prehashed ? MinisignAlgorithm::Prehashed : MinisignAlgorithm::Legacy);
    EXPECT_TRUE(verify_minisign(key(), signature, kPackage).ok());
    const auto on_disk = verify_minisign_file(key(), signature, package());
    EXPECT_TRUE(on_disk.ok()) << on_disk.error();
  }
}

TEST_F(Minisign, RefusesEveryAlteration) {
  for (MinisignForm form : {MinisignForm::Prehashed, MinisignForm::Legacy}) {
    const std::string good = testing::minisign_signature(*keys_, package(), form, "timestamp:1\tfile:package");
    std::string flipped = kPackage;
    flipped[3] ^= 0x01;
    EXPECT_EQ(verify_minisign(key(), decode_signature(good).value(), flipped).error(),
              "signature verification failed: the update package does not match its signature");

    const MinisignSignature edited = decode_signature(with_trusted_comment(good, "timestamp:2\tfile:package")).value();
    EXPECT_EQ(verify_minisign(key(), edited, kPackage).error(),
              "signature verification failed: the trusted comment does not match its signature");

    const MinisignSignature foreign =
        decode_signature(testing::minisign_signature(*other_keys_, package(), form)).value();
    const std::string refused = verify_minisign(key(), foreign, kPackage).error();
    EXPECT_TRUE(refused.starts_with("the update package was signed with another key (key id ")) << refused;
    EXPECT_EQ(refused.find("public key"), std::string::npos);
  }
}

TEST_F(Minisign, RefusesMalformedSignaturesAndKeys) {
  const std::string good = testing::minisign_signature(*keys_, package());
  const std::string file = decoded(good);
  std::string bad_algorithm = file;
  // The signature line's first base64 symbols carry the algorithm: "RU" is "ED",
  // "Rk" makes it "FD".
  bad_algorithm.replace(bad_algorithm.find("\nRU") + 1, 2, "Rk");
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"not base64!", "invalid update signature: not base64"},
      {base64_encode(std::string("hello")), "invalid update signature: not a minisign signature file"},
      {base64_encode(file.substr(0, file.rfind('\n', file.size() - 2) + 1)),
       "invalid update signature: not a minisign signature file"},
      {base64_encode(bad_algorithm), "invalid update signature: unknown signature algorithm"},
      {good.substr(0, 40), "invalid update signature: not a minisign signature file"},
  };
  for (const auto& c : cases) {
    const auto decoded_signature = decode_signature(c.text);
    ASSERT_FALSE(decoded_signature.ok()) << c.text;
    EXPECT_EQ(decoded_signature.error(), c.error) << c.text;
  }
  EXPECT_EQ(decode_public_key("abc").error(), "invalid updater pubkey: not base64");
  EXPECT_EQ(decode_public_key(base64_encode(std::string("untrusted comment: x\nRWQ=\n"))).error(),
            "invalid updater pubkey: the key line is not 42 bytes of base64");
}

TEST(CompiledUpdaterKey, IsAMinisignPublicKeyFileOf152Base64Characters) {
  EXPECT_EQ(kUpdatePublicKey.size(), 152u);
  const auto key = decode_public_key(kUpdatePublicKey);
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(key_id_text(key->key_id), "2F503408D158516C");
  EXPECT_TRUE(kUpdateEndpoint.starts_with("https://"));
  EXPECT_TRUE(kUpdateEndpoint.ends_with("/tavik-oculo-client/linux/latest.json"));
  const json::Value settings = updater_plugin_settings();
  EXPECT_EQ(settings.size(), 2u);
  EXPECT_EQ(settings["endpoints"], json::Value::array({std::string(kUpdateEndpoint)}));
  EXPECT_EQ(settings["pubkey"], std::string(kUpdatePublicKey));
}

}  // namespace
}  // namespace tavik::platform::update
