// WebKit's rendering settings for a machine without a graphics device, chosen
// from the devices that a folder standing in for /dev holds.

#include "platform/gtk/web_rendering_without_gpu.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tavik::platform::gtk::adapt_web_rendering_without_gpu;
using tavik::platform::gtk::has_usable_gpu_device;

constexpr const char* kPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr const char* kCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";
constexpr const char* kScrollbars = "GTK_OVERLAY_SCROLLING";
constexpr const char* kAllocator = "GLIBC_TUNABLES";

void forget_settings() {
  for (const char* name : {kPainting, kCompositing, kScrollbars, kAllocator}) ::unsetenv(name);
}

// A fresh folder with these (empty) device files in it.
class DeviceFolder {
 public:
  explicit DeviceFolder(std::initializer_list<const char*> devices) {
    for (const char* device : devices) {
      fs::create_directories((root() / device).parent_path());
      tavik::testing::write_file(root() / device, "");
    }
  }
  const fs::path& root() const { return folder_.path(); }

 private:
  tavik::testing::TempDir folder_;
};

struct DeviceCase {
  const char* name;
  std::initializer_list<const char*> devices;
  bool usable;
};

TEST(WebRenderingWithoutGpu, AGraphicsDeviceIsARenderNodeOrNvidiasPair) {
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

TEST(WebRenderingWithoutGpu, WithoutADeviceWebKitDrawsWithTheProcessorAndScrollbarsAreClassic) {
  forget_settings();
  const DeviceFolder none({});
  EXPECT_EQ(adapt_web_rendering_without_gpu(none.root()),
            (std::vector<std::string>{kPainting, kCompositing, kScrollbars, kAllocator}));
  EXPECT_STREQ(::getenv(kPainting), "1");
  EXPECT_STREQ(::getenv(kCompositing), "1");
  EXPECT_STREQ(::getenv(kScrollbars), "0");
  ASSERT_NE(::getenv(kAllocator), nullptr);
  EXPECT_NE(std::string(::getenv(kAllocator)).find("glibc.malloc.trim_threshold="), std::string::npos);
  forget_settings();
}

TEST(WebRenderingWithoutGpu, WithADeviceNothingIsSet) {
  forget_settings();
  const DeviceFolder gpu({"dri/renderD128"});
  EXPECT_TRUE(adapt_web_rendering_without_gpu(gpu.root()).empty());
  for (const char* name : {kPainting, kCompositing, kScrollbars, kAllocator}) {
    EXPECT_EQ(::getenv(name), nullptr) << name;
  }
}

TEST(WebRenderingWithoutGpu, AVariableAlreadyInTheEnvironmentIsKeptAndNotReported) {
  forget_settings();
  ::setenv(kScrollbars, "1", 1);
  // The user's own allocator settings are theirs: never merged with ours.
  ::setenv(kAllocator, "glibc.malloc.arena_max=2", 1);
  const DeviceFolder none({});
  EXPECT_EQ(adapt_web_rendering_without_gpu(none.root()), (std::vector<std::string>{kPainting, kCompositing}));
  EXPECT_STREQ(::getenv(kScrollbars), "1");
  EXPECT_STREQ(::getenv(kAllocator), "glibc.malloc.arena_max=2");
  forget_settings();
}

}  // namespace
