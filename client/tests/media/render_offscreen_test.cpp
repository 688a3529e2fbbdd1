// The renderer without an X server: the widget exists without a renderer, and pictures handed
// to it are dropped with a log line while the state still moves on.
#include <gtest/gtest.h>

#include <vector>

#include "SDLRenderWnd.h"

TEST(RenderOffscreen, WidgetWorksWithoutARenderer) {
  SDLRenderWnd wnd(false, nullptr);
  EXPECT_FALSE(wnd.HasRenderer());
  EXPECT_TRUE(wnd.IsIdle());
  std::vector<uint8_t> pic(64 * 36 * 3 / 2, 128);
  wnd.PresentFrame(pic.data(), 64, 36);
  EXPECT_FALSE(wnd.IsIdle());
  EXPECT_FALSE(wnd.updatesEnabled());
  EXPECT_EQ(wnd.TextureCount(), 0);
  wnd.Clear();
  EXPECT_TRUE(wnd.IsIdle());
  EXPECT_TRUE(wnd.updatesEnabled());
}
