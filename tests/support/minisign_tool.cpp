/*
 * Runs the minisign program at a fixed path to make key pairs and signatures for tests, and
 * returns the resulting files as base64 strings. Each call goes through run_program with a log
 * file next to its outputs. Any nonzero exit becomes a std::runtime_error that carries the log's
 * text.
 */
#include "support/minisign_tool.hpp"

#include <stdexcept>

#include "platform/text/base64.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace tavik::testing {

namespace {

const std::filesystem::path kMinisign = "/usr/bin/minisign";

void run_minisign(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
  // When the log cannot be read, the message simply ends after the colon. The exit failure is
  // still reported, not a file error.
  if (run_program(kMinisign, arguments, log) != 0) {
    std::string output;
    try {
      output = read_file(log);
    } catch (const std::exception&) {
    }
    throw std::runtime_error("minisign failed: " + output);
  }
}

}  // namespace

MinisignKeys make_minisign_keys(const std::filesystem::path& folder, const std::string& name) {
  MinisignKeys keys{folder / (name + ".pub"), folder / (name + ".key"), {}};
  // -W leaves the secret key unencrypted, so signing later never prompts for a password. -f
  // overwrites keys left by an earlier run with the same name.
  run_minisign({"minisign", "-G", "-W", "-f", "-p", keys.public_key_file.string(), "-s", keys.secret_key_file.string()},
               folder / (name + ".log"));
  keys.pubkey_base64 = platform::base64_encode(read_file(keys.public_key_file));
  return keys;
}

std::string minisign_signature(const MinisignKeys& keys, const std::filesystem::path& file, MinisignForm form,
                               const std::string& trusted_comment) {
  // The signature is written beside the signed file, so signing the same file twice overwrites it.
  // The log likewise goes to the file's path plus .log.
  const std::filesystem::path signature_file = file.string() + ".minisig";
  std::vector<std::string> arguments{"minisign", "-S",           "-s", keys.secret_key_file.string(),
                                     "-m",       file.string(),  "-x", signature_file.string(),
                                     "-t",       trusted_comment};
  // -l asks for the legacy signature format; without it minisign makes its default prehashed one.
  if (form == MinisignForm::Legacy) arguments.push_back("-l");
  run_minisign(arguments, file.string() + ".log");
  return platform::base64_encode(read_file(signature_file));
}

}  // namespace tavik::testing
