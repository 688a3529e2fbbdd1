// The older builds of the library refuse the message types that came later.
#include <gtest/gtest.h>

#include "ostrel/tvp_api.h"

namespace {

void OnMessage(int, void*, int, void*) {}

TEST(OlderBuild, LaterMessageTypesAreNotCommands) {
  ASSERT_EQ(TVP_SYS_Init(2, OnMessage, nullptr), 0);
  uint8_t rec[24] = {0};
  for (int type : {64, 65, 67, 69})
    EXPECT_EQ(static_cast<unsigned>(TVP_SEND_Msg(type, rec, sizeof rec)), TVP_ERR_NOT_COMMAND) << type;
}

}  // namespace
