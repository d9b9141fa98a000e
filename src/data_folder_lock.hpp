#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/folder_lock.hpp"
#include "platform/result.hpp"

namespace tavik {

// The lock file in the application data folder. The folder itself is what
// is locked; the file is locked as well because earlier builds of this
// program lock only the file, and a start of one of them beside this one
// must still find the folder taken (and an update's restart from one of them
// must still wait for it).
inline constexpr std::string_view kDataFolderLockName = "tavik.lock";

// What a start that finds the folder taken writes on the standard error
// stream when it cannot bring the running program's window forward.
inline constexpr std::string_view kAlreadyRunningText = "Tavik Oculo 已在运行";

// What every use of the data folder answers once its name no longer leads
// to the folder this program holds: renamed or removed under the running
// program, and maybe made anew by another start. Nothing is read or made
// under the name then, since it would be another program's or nobody's.
inline constexpr std::string_view kDataFolderMovedText = "应用数据目录已被移动或删除，请重新启动 Tavik Oculo";

// How long a restarted program waits for the program that restarted it,
// which ends at once, to let go of the folder.
inline constexpr std::chrono::milliseconds kRestartFolderWait{10'000};

struct DataFolderClaim {
  // Held until the process ends.
  std::optional<platform::FolderLock> lock;
  // The folder held, under its name, answering kDataFolderMovedText once the
  // name leads elsewhere; pins nothing when there is no lock.
  platform::FolderPin pin;
  // Another program holds the folder: this start must touch nothing in it.
  bool taken_by_another = false;
  // Why there is no lock, when there is none and the folder is not taken:
  // the system's text. The program never runs without the lock.
  std::string unlocked_reason;
  // Set when the folder itself could not be determined or made: the text
  // with which set-up reports that fault, which such a start ends with
  // instead of running set-up. Otherwise the folder is there and could not
  // be locked, and the start is refused.
  std::optional<std::string> folder_fault;
};

// Claims the application data folder for this program, before anything reads
// or writes inside it (database, clean-up, recovery): makes the folder when it
// is missing, owner-only, and locks it (see platform::FolderLock), trying
// again for up to `wait` while another program holds it.
DataFolderClaim claim_data_folder(const Result<std::filesystem::path, std::string>& folder,
                                  std::chrono::milliseconds wait);

}  // namespace tavik
