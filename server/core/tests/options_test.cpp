/*
 * Checks that options come back from the command line as typed values, and that malformed
 * arguments and numbers are reported.
 */
#include "zovavir/options.h"

#include <gtest/gtest.h>

TEST(OptionsTest, ParsesForms) {
  const char* argv[] = {"zovavir-server", "--http-port",   "18080", "--bind=127.0.0.2",
                        "--demo",         "--signal-port", "0"};
  zovavir::Options o;
  std::string error;
  ASSERT_TRUE(o.Parse(7, argv, &error)) << error;
  EXPECT_EQ(o.GetInt("http-port", 80, 0, 65535), 18080);
  EXPECT_EQ(o.Get("bind", "127.0.0.1"), "127.0.0.2");
  EXPECT_TRUE(o.GetBool("demo", false));
  EXPECT_EQ(o.GetInt("signal-port", 9000, 0, 65535), 0);
  EXPECT_EQ(o.GetInt("missing", 42, 0, 100), 42);
}

TEST(OptionsTest, RejectsBadInput) {
  const char* bad[] = {"zovavir-server", "plain"};
  zovavir::Options o;
  std::string error;
  EXPECT_FALSE(o.Parse(2, bad, &error));
  EXPECT_NE(error.find("plain"), std::string::npos);

  const char* argv[] = {"zovavir-server", "--port", "70000", "--count", "12x"};
  zovavir::Options p;
  // Parse accepts both values because it only stores text. The errors show when GetInt reads them:
  // 70000 is above the bound of 65535, and 12x stops at the x.
  ASSERT_TRUE(p.Parse(5, argv, &error));
  bool ok = true;
  EXPECT_EQ(p.GetInt("port", 8080, 0, 65535, &ok), 8080);
  EXPECT_FALSE(ok);
  EXPECT_EQ(p.GetInt("count", 3, 0, 100, &ok), 3);
  EXPECT_FALSE(ok);
}
