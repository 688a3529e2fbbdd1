// Shared set-up of the SDK fuzz targets: one live device record (a logged-on member whose
// standard output goes nowhere) and a helper that runs one codec parser.
#pragma once

#include <cstdio>
#include <cstring>

#include "sdk_internal.h"

namespace ostrel_fuzz {

inline void NoHost(int, void*, int, void*) {}

inline void InitOnce(int role_type) {
  static bool done = false;
  if (done) return;
  done = true;
  if (!freopen("/dev/null", "w", stdout)) return;
  TVP_SYS_Init(2, NoHost, nullptr);
  std::strcpy(g_pTVPhoneDev->tel_num, "00000000001");
  g_pTVPhoneDev->tel_num_len = 11;
  g_pTVPhoneDev->logged_on = 1;
  g_pTVPhoneDev->role_type = role_type;
}

template <typename T>
void Try(const uint8_t* d, size_t n) {
  T m;
  ostrel::sig::Parse(d, n, &m);
}

}  // namespace ostrel_fuzz
