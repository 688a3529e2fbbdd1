// Streamlet: pictures from network (RTSP) cameras.
//
//   int w = 0, h = 0;
//   if (rtsp_api_connectServer("rtsp://host:554/stream", 3, OnFrame, w, h, user) == 0) {
//     ... OnFrame(3, i420, w * h * 3 / 2, w, h, user) arrives on the channel's own thread ...
//     rtsp_api_disConnect(3);   // after it returns no further OnFrame for channel 3 comes
//   }
//
// Only rtsp:// and rtsps:// addresses are accepted; the media always travels over the RTSP TCP
// connection (interleaved). rtsps:// encrypts that connection, but the camera's certificate is
// not checked: FFmpeg's RTSP reader passes no TLS options to its TLS layer, whose default is not
// to verify. The connect call blocks until the first picture size is known or the
// open time-out passes. Each open channel has one thread that reads, decodes and converts every
// picture to I420 of the size reported at connect time (a stream that changes its size later is
// scaled to it). When the stream breaks after a successful connect (camera restarted, network
// gone, no data within the read time-out) the channel thread reconnects by itself, waiting a
// little longer after each failed try, until the channel is disconnected.
#pragma once

// Frame callback: channel, I420 bytes, byte length (width * height * 3 / 2), width, height, and the
// user value given at connect time.
typedef void (*RtspFrameCallback)(int nChannel, char* pData, int nLen, int nWidth, int nHeight, long lUser);

// Results of rtsp_api_connectServer besides 0 (open).
enum StreamletError {
  kStreamletOk = 0,
  kStreamletBadAddress = -1,  // null, not rtsp:// or rtsps://, or too long
  kStreamletOpenFailed = -2,  // connection, RTSP set-up or time-out
  kStreamletNoVideo = -3,     // the stream carries no video the library can decode
  kStreamletBadArgs = -4,     // negative channel or no callback
};

int rtsp_api_connectServer(const char* pszUrl, int nChannel, RtspFrameCallback pCallback, int& nWidth,
                           int& nHeight, long lUser);
void rtsp_api_disConnect(int nChannel);

// Time limits in milliseconds (defaults: open 8000, read 5000, first retry 500, longest retry 4000).
// Values <= 0 keep the current one. Applies to connections made afterwards.
void rtsp_api_setTimeouts(int nOpenMs, int nReadMs, int nRetryMs, int nMaxRetryMs);

// Number of successful reconnections of a channel since its connect (0 when not open).
int rtsp_api_reconnectCount(int nChannel);
