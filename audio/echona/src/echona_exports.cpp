// The library object: the one engine of the process, made when the library is loaded and
// deleted when it is unloaded, and the C exports over it.
#include <cstdio>
#include <new>

#include "echona.h"
#include "kp_aec_impl.h"

using echona::Kp_AEC_Impl;

namespace {

// Null when the allocation at load failed and again after unloading, which is why the exports test
// it before use.
Kp_AEC_Impl* g_app_engine = nullptr;

// The engine exists once the library is loaded, but its threads start later, in Init. The nothrow
// form turns a failed allocation into a null pointer, which the exports answer with -1.
__attribute__((constructor)) void EchonaLoad() {
  g_app_engine = new (std::nothrow) Kp_AEC_Impl;
  if (g_app_engine) std::printf("-------CEchonaApp::InitInstance---------\n");
}

// Deleting the engine runs DeInit through its destructor, so its threads are joined even if the
// host did not call Kp_Aec_DeInit.
__attribute__((destructor)) void EchonaUnload() {
  delete g_app_engine;
  g_app_engine = nullptr;
}

// Turns the plain C call back into a method call. ctx must be the pointer handed out by
// Kp_Aec_GetUpComCallBackPtr, because the cast cannot check it, and it is valid until the library
// is unloaded.
int32_t UpComPutRecordData(void* ctx, const void* samples, int32_t nSamples, uint8_t nBytesPerSample,
                           uint8_t nChannels, int32_t samplesPerSec, int32_t totalDelayMs, int32_t clockDrift,
                           int32_t currentMicLevel, uint8_t keyPressed, int32_t* newMicLevel) {
  if (!ctx) return -1;
  return static_cast<Kp_AEC_Impl*>(ctx)->PutRecordData(samples, nSamples, nBytesPerSample, nChannels,
                                                       samplesPerSec, totalDelayMs, clockDrift,
                                                       currentMicLevel, keyPressed, newMicLevel);
}

int32_t UpComGetPlayData(void* ctx, int32_t nSamples, uint8_t nBytesPerSample, uint8_t nChannels,
                         int32_t samplesPerSec, void* samples, int32_t* nSamplesOut) {
  if (!ctx) return -1;
  return static_cast<Kp_AEC_Impl*>(ctx)->GetPlayData(nSamples, nBytesPerSample, nChannels, samplesPerSec,
                                                     samples, nSamplesOut);
}

}  // namespace

extern "C" {

int32_t Kp_Aec_Init(void) {
  std::printf("-------Kp_Aec_Init begin---------\n");
  if (!g_app_engine) {
    std::printf("------------Aec is NULL----------\n");
    return -1;
  }
  return g_app_engine->Init();
}

int32_t Kp_Aec_DeInit(void) {
  return g_app_engine ? g_app_engine->DeInit() : -1;
}

// Both contexts are the engine itself. A null out pointer is skipped, so a caller can ask for one
// half of the pair.
int32_t Kp_Aec_GetUpComCallBackPtr(UpComPutFunc* put, void** put_ctx, UpComGetFunc* get, void** get_ctx) {
  if (!g_app_engine) return -1;
  if (put) *put = &UpComPutRecordData;
  if (put_ctx) *put_ctx = g_app_engine;
  if (get) *get = &UpComGetPlayData;
  if (get_ctx) *get_ctx = g_app_engine;
  return 0;
}

int32_t Kp_Aec_SetDownComCallBackPtr(DownComCapturedFunc captured, void* captured_ctx,
                                     DownComRequestPlayFunc request_play, void* request_ctx) {
  return g_app_engine ? g_app_engine->SetDownComCallBack(captured, captured_ctx, request_play, request_ctx)
                      : -1;
}

int32_t Kp_Aec_SetAecMode(uint8_t value) {
  return g_app_engine ? g_app_engine->SetAecMode(value) : -1;
}

int32_t Kp_Aec_SetMicroCapture(uint8_t value) {
  return g_app_engine ? g_app_engine->SetMicroCapture(value) : -1;
}

// While the engine runs, this opens or closes the system sound capture on the calling thread.
int32_t Kp_Aec_SetSysCapture(uint8_t value) {
  return g_app_engine ? g_app_engine->SetSysCapture(value) : -1;
}

int32_t KP_Aec_SetOnlineCapSys(uint8_t value) {
  return g_app_engine ? g_app_engine->SetOnlineSysCapture(value) : -1;
}

}  // extern "C"
