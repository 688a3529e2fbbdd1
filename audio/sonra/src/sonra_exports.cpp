// The Sonra exports over one voice object, made on first use and kept for the life of the
// process (the engine's render thread may pull audio until the engine library unloads).
#include <new>

#include "echona.h"
#include "sonra.h"
#include "voice_context.h"

namespace {

sonra::VoiceContext* Voice() {
  static sonra::VoiceContext* voice = [] {
    const sonra::EngineApi api{
        &Kp_Aec_Init,           &Kp_Aec_GetUpComCallBackPtr, &Kp_Aec_SetDownComCallBackPtr,
        &Kp_Aec_SetAecMode,     &Kp_Aec_SetMicroCapture,     &Kp_Aec_SetSysCapture,
        &KP_Aec_SetOnlineCapSys};
    return new (std::nothrow) sonra::VoiceContext(api);
  }();
  return voice;
}

}  // namespace

extern "C" {

bool Sonra_Init(Sonra_CapturedCallback captured, Sonra_RequestCallback request) {
  sonra::VoiceContext* v = Voice();
  return v && v->Init(captured, request);
}

bool Sonra_DeInit(void) {
  return true;
}

bool Sonra_Play(uint16_t channel, const char* pcm, int32_t len) {
  sonra::VoiceContext* v = Voice();
  return v && v->Play(channel, pcm, len);
}

bool Sonra_SetMicroCapture(bool on) {
  sonra::VoiceContext* v = Voice();
  return v && v->SetMicroCapture(on);
}

bool Sonra_SetSysCapture(bool on) {
  sonra::VoiceContext* v = Voice();
  return v && v->SetSysCapture(on);
}

bool Sonra_SetOnlineCapSys(bool on) {
  sonra::VoiceContext* v = Voice();
  return v && v->SetOnlineCapSys(on);
}

bool Sonra_SetAecMode(bool on) {
  sonra::VoiceContext* v = Voice();
  return v && v->SetAecMode(on);
}

}  // extern "C"
