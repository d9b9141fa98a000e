// How long the updater takes to check a downloaded package on disk before it
// installs it: the prehashed form streams the file through BLAKE2b-512, the
// legacy form reads it whole and verifies Ed25519 over all of it.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "platform/update/minisign.hpp"

namespace {

using namespace tavik::platform::update;

struct Signer {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                          &EVP_PKEY_free};

  std::array<std::uint8_t, 64> sign(const std::string& message) const {
    std::array<std::uint8_t, 64> signature{};
    std::size_t size = signature.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(ctx, signature.data(), &size, reinterpret_cast<const unsigned char*>(message.data()),
                   message.size());
    EVP_MD_CTX_free(ctx);
    return signature;
  }

  MinisignPublicKey public_key() const {
    MinisignPublicKey out;
    std::size_t size = out.key.size();
    EVP_PKEY_get_raw_public_key(key.get(), out.key.data(), &size);
    return out;
  }
};

std::string blake2b512(const std::string& data) {
  std::string digest(64, '\0');
  unsigned int size = 0;
  EVP_MD* md = EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr);
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &size, md, nullptr);
  EVP_MD_free(md);
  return digest;
}

void verify_package(benchmark::State& state, MinisignAlgorithm algorithm) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
  std::string data(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "tavik-package-bench.bin";
  std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));

  const Signer signer;
  MinisignSignature signature;
  signature.algorithm = algorithm;
  signature.signature = signer.sign(algorithm == MinisignAlgorithm::Prehashed ? blake2b512(data) : data);
  signature.trusted_comment = "timestamp:0";
  std::string global(signature.signature.begin(), signature.signature.end());
  signature.global_signature = signer.sign(global + signature.trusted_comment);
  const MinisignPublicKey key = signer.public_key();

  for (auto _ : state) {
    const auto verified = verify_minisign_file(key, signature, file);
    if (!verified) state.SkipWithError(verified.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
  std::filesystem::remove(file);
}

void BM_VerifyPrehashedPackage(benchmark::State& state) { verify_package(state, MinisignAlgorithm::Prehashed); }
void BM_VerifyLegacyPackage(benchmark::State& state) { verify_package(state, MinisignAlgorithm::Legacy); }

BENCHMARK(BM_VerifyPrehashedPackage)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyLegacyPackage)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
