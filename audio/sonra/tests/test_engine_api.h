// The voice object's engine entry points bound to one engine object of the test (or
// benchmark) program instead of the library's own.
#pragma once

#include "kp_aec_impl.h"
#include "voice_context.h"

namespace sonra::testing {

inline echona::Kp_AEC_Impl*& TestEngine() {
  static echona::Kp_AEC_Impl* engine = nullptr;
  return engine;
}

inline EngineApi TestEngineApi() {
  return EngineApi{[] { return TestEngine()->Init(); },
                   [](UpComPutFunc*, void**, UpComGetFunc*, void**) { return 0; },
                   [](DownComCapturedFunc c, void* cc, DownComRequestPlayFunc p, void* pc) {
                     return TestEngine()->SetDownComCallBack(c, cc, p, pc);
                   },
                   [](uint8_t v) { return TestEngine()->SetAecMode(v); },
                   [](uint8_t v) { return TestEngine()->SetMicroCapture(v); },
                   [](uint8_t v) { return TestEngine()->SetSysCapture(v); },
                   [](uint8_t v) { return TestEngine()->SetOnlineSysCapture(v); }};
}

}  // namespace sonra::testing
