/*
 * Claims the data folder in three steps, and the first one that fails ends the claim: the folder's
 * path must be known, the folder must exist or be made owner-only, and the lock must be taken
 * within the wait.
 */
#include "data_folder_lock.hpp"

#include <utility>

#include "platform/files/private_folder.hpp"
#include "storage/database_file.hpp"

namespace tavik {

DataFolderClaim claim_data_folder(const Result<std::filesystem::path, std::string>& folder,
                                  std::chrono::milliseconds wait) {
  DataFolderClaim claim;
  // An unknown path or a folder that cannot be made sets both the reason and the folder fault; a
  // failed lock attempt sets only the reason.
  if (!folder) {
    claim.unlocked_reason = folder.error();
    claim.folder_fault = std::string(storage::kUnknownFolderPrefix) + folder.error();
    return claim;
  }
  if (auto made = platform::create_private_folder(folder.value()); !made) {
    claim.unlocked_reason = std::move(made).error();
    claim.folder_fault = std::string(storage::kFolderNotMadePrefix) + claim.unlocked_reason;
    return claim;
  }
  auto taken = platform::FolderLock::take_waiting(folder.value(), kDataFolderLockName,
                                                  platform::FolderLock::Wait{.limit = wait});
  if (!taken) {
    claim.unlocked_reason = std::move(taken).error();
    return claim;
  }
  claim.lock = std::move(taken).value();
  // A take that succeeds but brings no lock means another program held the folder for the whole
  // wait; the pin is built only when the lock is held.
  claim.taken_by_another = !claim.lock.has_value();
  if (claim.lock) {
    claim.pin = platform::FolderPin(folder.value(), claim.lock->identity(), std::string(kDataFolderMovedText));
  }
  return claim;
}

}  // namespace tavik
