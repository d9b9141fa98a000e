#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/folder_lock.hpp"
#include "platform/result.hpp"

namespace tavik {

// The file in the application data folder whose lock marks the one program
// that works on the folder.
inline constexpr std::string_view kDataFolderLockName = "tavik.lock";

// What a start that finds the folder taken writes on the standard error
// stream when it cannot bring the running program's window forward.
inline constexpr std::string_view kAlreadyRunningText = "Tavik Oculo 已在运行";

// How long a restarted program waits for the program that restarted it,
// which ends at once, to let go of the folder.
inline constexpr std::chrono::milliseconds kRestartFolderWait{10'000};

struct DataFolderClaim {
  // Held until the process ends.
  std::optional<platform::FolderLock> lock;
  // Another program holds the folder: this start must touch nothing in it.
  bool taken_by_another = false;
  // Why the folder could not be locked, when it could not; the program then
  // goes on without the lock, and set-up meets the folder's fault itself.
  std::string unlocked_reason;
};

// Claims the application data folder for this program, before anything reads
// or writes inside it (database, clean-up, recovery): makes the folder when it
// is missing, owner-only, and takes the lock on kDataFolderLockName, trying
// again for up to `wait` while another program holds it.
DataFolderClaim claim_data_folder(const Result<std::filesystem::path, std::string>& folder,
                                  std::chrono::milliseconds wait);

}  // namespace tavik
