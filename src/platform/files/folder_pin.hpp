#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/files/open_folder.hpp"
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
// A check only says where the name led at that moment: whoever makes
// something in the folder does it through the descriptor that open gives,
// never by a name under the path, which a move between the check and the
// making would send elsewhere.
//
// Copies share one pin and may be checked from any thread. A default pin
// pins nothing, and its check always passes.
class FolderPin {
 public:
  FolderPin() = default;
  // `refusal` is what every check answers once `folder` no longer leads to
  // the folder `identity` names. `after_pass`, when given, runs each time a
  // check or an open passes, before its caller goes on: nothing else can
  // move the folder in that moment on cue, so tests put a move there; the
  // program never gives one.
  FolderPin(std::filesystem::path folder, FolderIdentity identity, std::string refusal,
            std::function<void()> after_pass = {});

  // Nothing while the path leads to the pinned folder. The refusal when it
  // leads elsewhere or nowhere, and also when it cannot be looked up: what
  // cannot be confirmed is not used.
  Result<Unit, std::string> check() const;

  // The pinned folder, opened through `folder` (its name, which a pin that
  // pins nothing opens as it is) and confirmed on the open descriptor to be
  // the pinned one: the refusal otherwise, the system's text when a pin that
  // pins nothing cannot open it.
  Result<OpenFolder, std::string> open(const std::filesystem::path& folder) const;

  // Whether this pin pins a folder (a default one does not).
  bool pins_a_folder() const { return pinned_ != nullptr; }

 private:
  struct Pinned {
    std::filesystem::path folder;
    FolderIdentity identity;
    std::string refusal;
    std::function<void()> after_pass;
  };
  std::shared_ptr<const Pinned> pinned_;
};

}  // namespace tavik::platform
