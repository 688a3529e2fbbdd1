/*
 * Reports a failed condition on stderr, then ends the process at once without running atexit
 * handlers or destructors.
 */
#include "corvane/tvp_assert.h"

#include <cstdio>
#include <cstdlib>

extern "C" void tvp_assert(int cond, const char* file, int line) {
  if (cond) return;
  std::fflush(stdout);
  std::fprintf(stderr, "\n\n####: tvp_assert fail: file=%s; line=%d\n\n", file ? file : "", line);
  std::fflush(stderr);
  std::_Exit(TVP_ASSERT_EXIT_CODE);
}
