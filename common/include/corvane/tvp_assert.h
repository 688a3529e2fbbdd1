// Assertion stop shared by the libraries.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// When `cond` is false: writes "\n\n####: tvp_assert fail: file=<file>; line=<line>\n\n" to
// standard error and ends the process at once (exit code 3), without running any further
// library code. Standard output is flushed first so that the log before the stop is kept.
void tvp_assert(int cond, const char* file, int line);

#ifdef __cplusplus
}
#endif

// Exit code of an assertion stop.
#define TVP_ASSERT_EXIT_CODE 3
