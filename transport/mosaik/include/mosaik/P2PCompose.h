// CP2PCompose: cuts frames into data slices for one CP2PTransport and joins the slices that the
// transport delivers back into frames.
//
// Copies share one implementation. Bind the transport (SetP2PTransport) and the application
// callback before data flows. The application callback runs on the composer's submit thread and
// is given the frame, its length and the sender node id of the frame's last slice; the frame is
// valid only during the call. The slice size is process-wide (SetP2PMtu on any object).
#pragma once

#include <cstdint>
#include <memory>

#include "ferrit/AVDSlice.h"
#include "ferrit/P2PTransport.h"

#define MOSAIK_API __attribute__((visibility("default")))

class CComposeImpl;

// Default slice size, and the largest frame one SendRawAVD accepts, in slices.
constexpr unsigned kMosaikDefaultSliceSize = 1200;
constexpr unsigned kMosaikMaxSlicesPerFrame = 65535;

class MOSAIK_API CP2PCompose {
 public:
  CP2PCompose();
  CP2PCompose(const CP2PCompose& other);
  CP2PCompose& operator=(const CP2PCompose& other);
  ~CP2PCompose();

  void SetCallbackForAppLayer(void* context, AppLayerFunc fn);
  void SetP2PTransport(CP2PTransport* transport);
  // Slices and sends one frame. Returns false when nothing was sent: stopped, no transport, an
  // empty frame, a frame needing more than kMosaikMaxSlicesPerFrame slices, or a transport that
  // cannot hold the frame's slices.
  bool SendRawAVD(const char* frame, const unsigned int& length, enTVP_X264_TYPE type, unsigned char flag);
  void Start();
  void Stop();
  // Sets the process-wide slice size (1..1400; other values are refused with a message).
  void SetP2PMtu(const unsigned int& size);

 private:
  std::shared_ptr<CComposeImpl> m_pImpl;
};
