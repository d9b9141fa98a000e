#pragma once

#include <filesystem>
#include <string>

#include "models/settings_file.hpp"
#include "platform/files/open_folder.hpp"
#include "platform/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace tavik::services {

// The settings file: settings.json in the application's folder. Every
// operation fails with a plain message text.

// Resolves the folder, creates it (owner-only) and joins "settings.json".
Result<std::filesystem::path, std::string> settings_file_path(platform::AppHandle& app);

// The application's folder, resolved, created (owner-only) when missing
// unless it is pinned, then opened and confirmed on its descriptor to be the
// folder the program holds. The functions below that take it read and
// write only through it: whatever its name leads to meanwhile, nothing is
// read or made anywhere else.
Result<platform::OpenFolder, std::string> open_settings_folder(platform::AppHandle& app);

// Writes the whole record, pretty-printed, replacing the file atomically with
// an owner-only file.
Result<Unit, std::string> write_settings_file(platform::AppHandle& app, const models::SettingsFile& settings);
Result<Unit, std::string> write_settings_file(const platform::OpenFolder& folder, const models::SettingsFile& settings);

// Reads the settings afresh: writes the defaults when there is no file (and
// only then: a file that appears meanwhile is read, never replaced), upgrades
// files older than the current schema.
Result<models::SettingsFile, std::string> load_settings(platform::AppHandle& app);
Result<models::SettingsFile, std::string> load_settings(const platform::OpenFolder& folder);

// Moves an existing settings file out of the way under a new name in the same
// folder, so that a file that could not be read is kept rather than
// overwritten. Succeeds when there is no file (or no folder).
Result<Unit, std::string> set_aside_settings_file(platform::AppHandle& app);
Result<Unit, std::string> set_aside_settings_file(const platform::OpenFolder& folder);

// Text to record, with the reader's message on failure.
Result<models::SettingsFile, json::Error> parse_settings_text(std::string_view text);
std::string settings_to_text(const models::SettingsFile& settings);

}  // namespace tavik::services
