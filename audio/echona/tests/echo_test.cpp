#include <gtest/gtest.h>

#include <cstdio>

#include "aurio/echo_canceller.h"
#include "echo_fixture.h"

namespace echona::testing {
namespace {

EchoResult Cancel(int delay_ms) {
  aurio::EchoCanceller aec;
  EXPECT_TRUE(aec.ok());
  EchoScenario s;
  s.delay_ms = delay_ms;
  return RunEchoScenario(s, [&](const int16_t* far, int16_t* mic) {
    aec.AnalyzeFarEnd(far);
    aec.ProcessNearEnd(mic);
  });
}

TEST(EchoTest, EchoIsReducedAndTheNearTalkerSurvives) {
  for (int delay : {50, 150}) {
    EchoResult r = Cancel(delay);
    std::printf("delay %d ms: echo reduced by %.1f dB, near end kept at %.1f dB\n", delay, r.erle_db,
                r.near_kept_db);
    EXPECT_GE(r.erle_db, 25.0) << delay << " ms";
    EXPECT_GT(r.near_kept_db, -6.0) << delay << " ms";
  }
}

TEST(EchoTest, WithoutCancellationNothingIsReduced) {
  EchoScenario s;
  EchoResult r = RunEchoScenario(s, [](const int16_t*, int16_t*) {});
  EXPECT_NEAR(r.erle_db, 0.0, 0.01);
  EXPECT_NEAR(r.near_kept_db, 0.0, 0.01);
}

}  // namespace
}  // namespace echona::testing
