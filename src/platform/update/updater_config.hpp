#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_value.hpp"

namespace tavik::platform::update {

// Where the released program looks for updates. The host is a reserved name
// until the update service exists, so a check fails plainly rather than
// reaching someone else's server.
inline constexpr std::string_view kUpdateEndpoint =
    "https://updates.tavik-oculo.example/tavik-oculo-client/linux/latest.json";

// The base64 of the minisign public-key file whose secret half signs the
// update packages. The secret half is kept off the repository.
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMkY1MDM0MDhEMTU4NTE2QwpSV1JzVVZqUkNEUlFMeXpuVzZCT0NaTVNDbExv"
    "UWlublFPeFIyWjhFVnhIUHNUMENXV0h0U2UrKwo=";

// The key under which a manifest's "platforms" lists this build's package.
#if defined(__x86_64__)
inline constexpr std::string_view kUpdateTarget = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kUpdateTarget = "linux-aarch64";
#else
#error "No update platform key is defined for this processor"
#endif

// No release of the program comes near this; a larger download is refused
// before it can fill the disk.
inline constexpr std::uint64_t kMaxUpdatePackageBytes = 512ull * 1024 * 1024;

// What the updater needs to know. The released program uses
// compiled_updater_config(); tests point it at their own server, key and
// certificate authority.
struct UpdaterConfig {
  std::vector<std::string> endpoints;
  // The base64 of a minisign public-key file.
  std::string pubkey;
  // The running program's version, compared with the manifest's.
  std::string current_version;
  std::string target = std::string(kUpdateTarget);
  // The installed program that an update replaces; its folder also receives
  // the download, so that the final rename never crosses file systems.
  std::filesystem::path executable;
  std::uint64_t max_package_bytes = kMaxUpdatePackageBytes;
  // Certificate authorities to trust in place of the system's (tests only).
  std::optional<std::filesystem::path> ca_file;
};

UpdaterConfig compiled_updater_config(std::string current_version, std::filesystem::path executable);

// The updater's entry of the application configuration's plug-in settings:
// {"endpoints": [<address>], "pubkey": <key>}.
json::Value updater_plugin_settings();

}  // namespace tavik::platform::update
