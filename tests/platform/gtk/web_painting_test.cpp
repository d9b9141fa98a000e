// The choice between WebKit's OpenGL painting and its processor painting,
// made from the graphics devices that a folder standing in for /dev holds.

#include "platform/gtk/web_painting.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

namespace {

namespace fs = std::filesystem;
using tavik::platform::gtk::has_usable_gpu_device;
using tavik::platform::gtk::prefer_processor_painting_without_gpu;

constexpr const char* kVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// A fresh folder with these (empty) device files in it.
class DeviceFolder {
 public:
  explicit DeviceFolder(std::initializer_list<const char*> devices) {
    root_ =
        fs::temp_directory_path() / ("tavik-devices-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(root_);
    for (const char* device : devices) {
      fs::create_directories((root_ / device).parent_path());
      std::ofstream(root_ / device).put('\0');
    }
  }
  ~DeviceFolder() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }

 private:
  static inline int counter_ = 0;
  fs::path root_;
};

struct DeviceCase {
  const char* name;
  std::initializer_list<const char*> devices;
  bool usable;
};

TEST(WebPainting, AGraphicsDeviceIsARenderNodeOrNvidiasPair) {
  const DeviceCase cases[] = {
      {"nothing", {}, false},
      {"a display card without a render node", {"dri/card0"}, false},
      {"a render node", {"dri/card0", "dri/renderD128"}, true},
      {"NVIDIA's control and card devices", {"nvidiactl", "nvidia0"}, true},
      {"NVIDIA's card device alone", {"nvidia0"}, false},
  };
  for (const DeviceCase& c : cases) {
    const DeviceFolder folder(c.devices);
    EXPECT_EQ(has_usable_gpu_device(folder.root()), c.usable) << c.name;
  }
  EXPECT_FALSE(has_usable_gpu_device("/nonexistent-device-folder")) << "a missing folder";
}

TEST(WebPainting, WithoutADeviceWebKitIsToldToPaintWithTheProcessor) {
  ::unsetenv(kVariable);
  const DeviceFolder none({});
  prefer_processor_painting_without_gpu(none.root());
  ASSERT_NE(::getenv(kVariable), nullptr);
  EXPECT_STREQ(::getenv(kVariable), "1");
  ::unsetenv(kVariable);
}

TEST(WebPainting, WithADeviceNothingIsSet) {
  ::unsetenv(kVariable);
  const DeviceFolder gpu({"dri/renderD128"});
  prefer_processor_painting_without_gpu(gpu.root());
  EXPECT_EQ(::getenv(kVariable), nullptr);
}

TEST(WebPainting, AChoiceAlreadyInTheEnvironmentIsKept) {
  ::setenv(kVariable, "0", 1);
  const DeviceFolder none({});
  prefer_processor_painting_without_gpu(none.root());
  EXPECT_STREQ(::getenv(kVariable), "0");
  ::unsetenv(kVariable);
}

}  // namespace
