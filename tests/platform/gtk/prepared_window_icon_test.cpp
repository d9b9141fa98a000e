// The icon list scaled on a thread of its own while the toolkit starts on the
// main thread. Runs in a process of its own: the check needs a process in
// which nothing has used a picture yet.

#include <gtest/gtest.h>

#include "platform/gtk/window_icon.hpp"
#include "platform/shell/asset_store.hpp"

namespace {

using namespace tavik::platform;

// GLib makes a class on first use, under a lock that the toolkit's own class
// making also takes; a picture class first made on the scaling thread while
// the main thread makes a widget class deadlocks the start. The class must
// therefore exist before the thread can run.
TEST(PreparedWindowIcon, ThePictureClassIsMadeBeforeTheScalingThreadRuns) {
  ASSERT_EQ(g_type_class_peek(GDK_TYPE_PIXBUF), nullptr) << "a picture was used before the test";
  const auto image = embedded_assets().window_icon_png();
  gtk::PreparedWindowIcon prepared(image);
  EXPECT_NE(g_type_class_peek(GDK_TYPE_PIXBUF), nullptr);

  auto list = prepared.take(image);
  ASSERT_TRUE(list.has_value());
  ASSERT_TRUE(list->ok()) << list->error();
}

}  // namespace
