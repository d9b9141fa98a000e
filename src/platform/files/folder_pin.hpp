#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/result.hpp"

namespace tavik::platform {

// What a folder is, whatever name leads to it.
struct FolderIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};

// The identity of what an open descriptor refers to; the system's text when
// it cannot be had.
Result<FolderIdentity, std::string> identity_of_open(int descriptor);

// A folder's path tied to the folder it led to when it was pinned. A name
// outlives its folder: once the folder is renamed or removed, and maybe
// another one made under the name, whatever is opened or made by that name
// lands in the other folder, or makes a new one. So whoever opens or makes
// anything under the path checks the pin first. The check looks the path up
// once, following links as an open does, so a folder moved elsewhere and
// linked back under its name is still the pinned one.
//
// Copies share one pin and may be checked from any thread. A default pin
// pins nothing, and its check always passes.
class FolderPin {
 public:
  FolderPin() = default;
  // `refusal` is what every check answers once `folder` no longer leads to
  // the folder `identity` names.
  FolderPin(std::filesystem::path folder, FolderIdentity identity, std::string refusal);

  // Nothing while the path leads to the pinned folder. The refusal when it
  // leads elsewhere or nowhere, and also when it cannot be looked up: what
  // cannot be confirmed is not used.
  Result<Unit, std::string> check() const;

 private:
  struct Pinned {
    std::filesystem::path folder;
    FolderIdentity identity;
    std::string refusal;
  };
  std::shared_ptr<const Pinned> pinned_;
};

}  // namespace tavik::platform
