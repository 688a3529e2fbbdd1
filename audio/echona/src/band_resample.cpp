/*
 * Converts frames of 16-bit mono PCM between sample rates with a table-driven filter in
 * fixed-point arithmetic. Init checks the rates and sets up a zeroed history; Process places each
 * new frame behind the samples kept from before, hands the joined run to UpLoop or DownLoop, then
 * keeps its tail for the next call. Both loops step a time register through the input and add two
 * filter wings around each output position.
 */
#include "band_resample.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "band_resample_table.inc"

namespace echona {
namespace {

constexpr int Np = 15;  // bits of the time fraction
constexpr int32_t Pmask = (1 << Np) - 1;
constexpr int Na = 7;  // bits of the coefficient interpolation
constexpr int32_t Amask = (1 << Na) - 1;
constexpr int Npc = kResampleNpc;
constexpr int Nhxn = 14;
constexpr int Nhg = 2;
constexpr int NLpScl = 13;

inline int16_t Clip(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// Rounds the product to nearest before dropping 14 bits: 8191 gives 0, while 8192 has bit 13 set,
// grows to 16384 and gives 1.
inline int32_t Tap(int32_t coeff, int16_t x) {
  int32_t t = coeff * x;
  if (t & (1 << (Nhxn - 1))) t += 1 << (Nhxn - 1);
  return t >> Nhxn;
}

// One wing of the filter at full table resolution (upsampling).
int32_t WingUp(const int16_t* Xp, int32_t Ph, int Inc) {
  const int16_t* Hp = kResampleImp + (Ph >> Na);
  const int16_t* Hdp = kResampleImpD + (Ph >> Na);
  const int16_t* End = kResampleImp + kResampleNwing;
  int32_t a = Ph & Amask;
  if (Inc == 1) {
    End--;
    // At phase 0 the left wing has already used the centre coefficient for the sample at this
    // position, so the right wing starts one whole sample out; otherwise the centre would count
    // twice.
    if (Ph == 0) {
      Hp += Npc;
      Hdp += Npc;
    }
  }
  int32_t v = 0;
  while (Hp < End) {
    int32_t t = *Hp + ((*Hdp * a) >> Na);
    v += Tap(t, *Xp);
    Hp += Npc;
    Hdp += Npc;
    Xp += Inc;
  }
  return v;
}

// One wing with the filter stretched by dhb / (Npc << Na) (downsampling).
int32_t WingDown(const int16_t* Xp, int32_t Ph, int Inc, int32_t dhb) {
  int32_t Ho = static_cast<int32_t>((static_cast<int64_t>(Ph) * dhb) >> Np);
  int32_t end = kResampleNwing;
  if (Inc == 1) {
    end--;
    if (Ph == 0) Ho += dhb;
  }
  int32_t v = 0;
  while ((Ho >> Na) < end) {
    int32_t i = Ho >> Na;
    int32_t t = kResampleImp[i] + ((kResampleImpD[i] * (Ho & Amask)) >> Na);
    v += Tap(t, *Xp);
    Ho += dhb;
    Xp += Inc;
  }
  return v;
}

}  // namespace

int32_t CBandResample::Init(int32_t inRate, int32_t outRate, int32_t frameLen) {
  Release();
  if (inRate < 1000 || inRate > 192000 || outRate < 1000 || outRate > 192000 || frameLen <= 0 ||
      frameLen > 192000)
    return -1;
  double f = static_cast<double>(outRate) / inRate;
  if (f > 8.0 || f < 1.0 / 8.0) return -1;
  inRate_ = inRate;
  outRate_ = outRate;
  frameLen_ = frameLen;
  factor_ = f;
  Xoff_ = static_cast<int32_t>(std::max(1.0, 1.0 / factor_) * 7);
  history_ = static_cast<int16_t*>(std::calloc(static_cast<size_t>(frameLen + 2 * Xoff_), sizeof(int16_t)));
  if (!history_) return -1;
  // Rounded up, and also the limit on n in both loops: 480 samples from 48000 to 44100 Hz give
  // 441.
  maxOut_ = static_cast<int32_t>((static_cast<int64_t>(frameLen) * outRate + inRate - 1) / inRate);
  return 0;
}

void CBandResample::Release() {
  std::free(history_);
  history_ = nullptr;
}

int32_t CBandResample::UpLoop(const int16_t* X, int16_t* out) const {
  // The step is rounded, so the output count depends on it: 16000 to 48000 Hz gives 10923, and 320
  // samples (10485760) take 960 steps, the count audio_mix insists on.
  const int32_t dtb = static_cast<int32_t>(1.0 / factor_ * (1 << Np) + 0.5);
  const int64_t endTime = static_cast<int64_t>(frameLen_) << Np;
  int32_t n = 0;
  for (int64_t Time = 0; Time < endTime && n < maxOut_; Time += dtb) {
    const int16_t* Xp = X + (Time >> Np);
    int32_t ph = static_cast<int32_t>(Time & Pmask);
    int32_t v = WingUp(Xp, ph, -1) + WingUp(Xp + 1, static_cast<int32_t>((-Time) & Pmask), 1);
    v >>= Nhg;
    int64_t s = static_cast<int64_t>(v) * kResampleLpScl;
    out[n++] = Clip((s + (1 << (NLpScl - 1))) >> NLpScl);
  }
  return n;
}

int32_t CBandResample::DownLoop(const int16_t* X, int16_t* out, int32_t lpScl) const {
  const int32_t dtb = static_cast<int32_t>(1.0 / factor_ * (1 << Np) + 0.5);
  const int32_t dhb = static_cast<int32_t>(std::min<double>(Npc, factor_ * Npc) * (1 << Na) + 0.5);
  const int64_t endTime = static_cast<int64_t>(frameLen_) << Np;
  int32_t n = 0;
  for (int64_t Time = 0; Time < endTime && n < maxOut_; Time += dtb) {
    const int16_t* Xp = X + (Time >> Np);
    int32_t ph = static_cast<int32_t>(Time & Pmask);
    int32_t v = WingDown(Xp, ph, -1, dhb) + WingDown(Xp + 1, static_cast<int32_t>((-Time) & Pmask), 1, dhb);
    v >>= Nhg;
    int64_t s = static_cast<int64_t>(v) * lpScl;
    out[n++] = Clip((s + (1 << (NLpScl - 1))) >> NLpScl);
  }
  return n;
}

int32_t CBandResample::Process(const int16_t* in, int16_t* out, int32_t* outCount) {
  if (!history_ || !in || !out) {
    if (outCount) *outCount = 0;
    return -1;
  }
  std::memcpy(history_ + 2 * Xoff_, in, static_cast<size_t>(frameLen_) * sizeof(int16_t));
  const int16_t* X = history_ + Xoff_;
  int32_t count;
  if (factor_ >= 1.0) {
    count = UpLoop(X, out);
  } else {
    // Stretching the filter makes more taps overlap each output, so the gain shrinks by the same
    // factor: to a third for 48000 to 16000 Hz.
    int32_t lpScl = static_cast<uint16_t>(factor_ * kResampleLpScl + 0.5);
    count = DownLoop(X, out, lpScl);
  }
  if (outCount) *outCount = count;
  // Source and target overlap when the frame is shorter than 2 * Xoff_, hence memmove.
  std::memmove(history_, history_ + frameLen_, static_cast<size_t>(2 * Xoff_) * sizeof(int16_t));
  return 0;
}

}  // namespace echona
