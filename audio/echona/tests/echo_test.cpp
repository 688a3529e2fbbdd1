#include <gtest/gtest.h>

#include <cstdio>

#include "aurio/echo_canceller.h"
#include "echo_fixture.h"

namespace echona::testing {
namespace {

EchoResult Cancel(int delay_ms, int reported_ms = 0) {
  aurio::EchoCanceller aec;
  EXPECT_TRUE(aec.ok());
  aec.SetDelayMs(reported_ms);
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

// A long echo path (a wireless speaker, a far room) is cancelled once the devices report
// their delay, also when the report falls short of the real path.
TEST(EchoTest, LongEchoIsReducedWithTheReportedDeviceDelay) {
  for (int reported : {300, 220}) {
    EchoResult r = Cancel(300, reported);
    std::printf("delay 300 ms, %d ms reported: echo reduced by %.1f dB, near end kept at %.1f dB\n", reported,
                r.erle_db, r.near_kept_db);
    EXPECT_GE(r.erle_db, 25.0) << reported << " ms reported";
    EXPECT_GT(r.near_kept_db, -6.0) << reported << " ms reported";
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
