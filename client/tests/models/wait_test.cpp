// The tests' wait reports a state that held even when the state passes right after (a moving
// picture seen lit once): asking again after the state held once turned such successes into
// failures.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "test_support.h"

TEST(WaitFor, AnswersFromTheLookThatSawTheState) {
  struct Row {
    const char* what;
    int trueOnCall;  // the call (1-based) on which the state holds; it holds on that call only
    int ms;
    bool want;
    int calls;  // how many times the state is asked
  };
  const Row rows[] = {
      {"holds at once, passes right after", 1, 1000, true, 1},
      {"holds on the third look, passes right after", 3, 5000, true, 3},
      {"never holds", 0, 100, false, -1},
  };
  for (const Row& r : rows) {
    int calls = 0;
    QElapsedTimer t;
    t.start();
    const bool got = WaitFor([&] { return ++calls == r.trueOnCall; }, r.ms);
    EXPECT_EQ(got, r.want) << r.what;
    if (r.calls > 0) EXPECT_EQ(calls, r.calls) << r.what;
    if (!r.want) EXPECT_GE(t.elapsed(), r.ms) << r.what;
  }
}
