// GTK's OpenGL turned off for its own start, and only where WebKit draws the
// page with the processor, chosen from a folder standing in for /dev.

#include "platform/gtk/toolkit_start_without_opengl.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tavik::platform::gtk::ToolkitStartWithoutOpenGl;

constexpr const char* kToolkitGl = "GDK_GL";
constexpr const char* kWebKitCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";

std::optional<std::string> gl_variable(const char* name) {
  const char* value = ::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void set_or_unset(const char* name, const char* value) {
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

struct StartCase {
  const char* name;
  bool render_node;
  const char* compositing;  // nullptr: not set
  const char* users_gl;     // nullptr: not set
  std::optional<std::string> gl_during;
  std::optional<std::string> gl_after;
};

TEST(ToolkitStartWithoutOpenGl, OffOnlyForTheStartAndOnlyWhereWebKitPaintsWithTheProcessor) {
  const StartCase cases[] = {
      {"no device, compositing off", false, "1", nullptr, "disable", ""},
      {"a render node", true, "1", nullptr, std::nullopt, std::nullopt},
      {"compositing left on", false, nullptr, nullptr, std::nullopt, std::nullopt},
      {"compositing turned on by the user", false, "0", nullptr, std::nullopt, std::nullopt},
      {"the user's own GDK_GL", false, "1", "always", "always", "always"},
  };
  for (const StartCase& c : cases) {
    const tavik::testing::TempDir devices;
    if (c.render_node) {
      fs::create_directories(devices.path() / "dri");
      tavik::testing::write_file(devices.path() / "dri" / "renderD128", "");
    }
    set_or_unset(kWebKitCompositing, c.compositing);
    set_or_unset(kToolkitGl, c.users_gl);
    {
      const ToolkitStartWithoutOpenGl start(devices.path());
      EXPECT_EQ(start.active(), c.gl_during == "disable") << c.name;
      EXPECT_EQ(gl_variable(kToolkitGl), c.gl_during) << c.name;
    }
    EXPECT_EQ(gl_variable(kToolkitGl), c.gl_after) << c.name;
  }
  ::unsetenv(kToolkitGl);
  ::unsetenv(kWebKitCompositing);
}

}  // namespace
