// Tessal: the UDP socket under the peer route.
//
// One CP2PNetwork owns one IPv4 UDP socket and a receive thread. Every datagram that arrives is
// handed to the upper layer's callback with event kTessalEventData (3); the bytes are valid only
// during the call. SendUData may be called from any number of threads at once.
//
// For tests and benchmarks every socket carries an impairment hook on its sending side: seeded
// loss, fixed delay, jitter, reordering and a rate cap. It is set by code (SetImpairment, or
// Tessal_SetDefaultImpairment for sockets made later) or by the environment variable
// TESSAL_IMPAIR, e.g. "loss=5,burst=10,delay=20,jitter=2,reorder=1,rate=4000,seed=7" (loss and
// reorder in per cent, burst in datagrams, delay and jitter in milliseconds, rate in kbit/s).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>

// Events handed to the upper layer.
enum TessalEvent { kTessalEventData = 3 };

// fn(event, ctx, data, length, sender): data valid only during the call.
typedef void (*TessalUpperLayerFunc)(int event, void* ctx, const char* data, int length, sockaddr_in* sender);

struct TessalImpairment {
  double loss_percent = 0;     // each datagram is dropped with this probability
  double burst_len = 0;        // above 1: losses come in bursts of this mean length (datagrams),
                               // the overall loss staying loss_percent (two-state model)
  uint32_t delay_ms = 0;       // fixed one-way delay
  uint32_t jitter_ms = 0;      // uniform extra delay 0..jitter
  double reorder_percent = 0;  // a datagram is held back behind the next one with this probability
  uint32_t rate_kbps = 0;      // serialisation rate cap, 0 = none
  uint32_t queue_ms = 300;     // with a rate cap: datagrams that would wait longer are dropped
  uint64_t seed = 1;

  bool Active() const {
    return loss_percent > 0 || delay_ms > 0 || jitter_ms > 0 || reorder_percent > 0 || rate_kbps > 0;
  }
};

// Parses "loss=5,delay=20,...". False (and *out unchanged) on a malformed text.
bool Tessal_ParseImpairment(const std::string& text, TessalImpairment* out);
// The impairment given to sockets created from now on (the environment's TESSAL_IMPAIR, when
// set, is read once and used until this is called).
void Tessal_SetDefaultImpairment(const TessalImpairment& imp);
// The local IPv4 address that sockets started from now on bind to ("0.0.0.0", every address, until
// this is called; a server listening on one address only sets it). False (and nothing changes)
// when `ip` is not a dotted IPv4 address.
bool Tessal_SetDefaultBindAddress(const std::string& ip);

struct TessalStats {
  uint64_t sent = 0;            // datagrams handed to sendto
  uint64_t dropped_impair = 0;  // dropped by the impairment hook
  uint64_t send_errors = 0;
  uint64_t received = 0;
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
};

class CP2PNetwork {
 public:
  CP2PNetwork();
  ~CP2PNetwork();
  CP2PNetwork(const CP2PNetwork&) = delete;
  CP2PNetwork& operator=(const CP2PNetwork&) = delete;

  void SetCallbackForUpperLayer(TessalUpperLayerFunc fn, void* ctx);
  // Binds the default bind address (Tessal_SetDefaultBindAddress) at `port` (0 = any free port)
  // and starts the receive thread. False on failure.
  bool StartUdpSocket(const unsigned short& port);
  unsigned short FetchUdpLocalPort();
  // Sends one datagram (subject to the impairment hook). False when the socket is not open or
  // the datagram was refused by the system.
  bool SendUData(sockaddr* to, char* buffer, const unsigned int& length);
  // Stops the receive thread and closes the socket; waits for a running callback to return.
  void ReleaseUdpSocket();

  void SetImpairment(const TessalImpairment& imp);
  TessalStats GetStats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
