// Screen codec and capture benchmark.
//
//   screen_codec_bench [--frames N] [--tile-frames N] [--no-baseline] [--no-capture] [--capture-only]
//
// For each synthetic sequence (static text, typing, scrolling, video in a window) at 1536x864 and
// 1920x1080: encode and decode milliseconds per frame on one core, kbit/s and mean luma PSNR of
// the H.264 mode (a frame every 55 ms) and the tile mode (a frame every 200 ms), and the ffmpeg
// command-line x264 encoder (-tune zerolatency, same preset, rate factor and frames) as the
// baseline. Then, when an X display is available, the milliseconds per grab of the stretch-copy
// capturer at the screen size beside FFmpeg's x11grab device in the same run, and of both capturers.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "desk_bpg_decoder.h"
#include "desk_bpg_encoder.h"
#include "desk_common.h"
#include "desk_x264_decoder.h"
#include "desk_x264_encoder.h"
#include "test_frames.h"
#include "vistrel/vistrel.h"
extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
}
// After the codec headers: X11 defines macros that clash with C++ names.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;
using framlo_test::ScreenKind;
using framlo_test::SyntheticScreen;

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Sink {
  std::vector<std::vector<uint8_t>> records;
  size_t bytes = 0;
  static void Send(unsigned char* d, unsigned int n, bool frame, bool, bool, bool, void* user) {
    auto* s = static_cast<Sink*>(user);
    s->bytes += n;
    if (frame) s->records.emplace_back(d, d + n);
  }
};

struct Picture {
  std::vector<uint8_t> i420;
  int w = 0, h = 0;
  static void Show(unsigned char* p, int, int, int w, int h, uint32_t, void* user) {
    auto* pic = static_cast<Picture*>(user);
    pic->i420.assign(p, p + framlo::I420Size(w, h));
    pic->w = w;
    pic->h = h;
  }
};

struct Result {
  double encMs = 0, decMs = 0, kbps = 0, steadyKbps = 0, psnr = 0;
};

const char* Name(ScreenKind k) {
  switch (k) {
    case ScreenKind::kStaticText:
      return "static text";
    case ScreenKind::kTyping:
      return "typing";
    case ScreenKind::kScrolling:
      return "scrolling";
    case ScreenKind::kMovingWindow:
      return "moving window";
    case ScreenKind::kVideoInWindow:
      return "video in window";
  }
  return "?";
}

// Encodes `frames` frames of `kind` with `enc`, one every `periodMs`, and decodes them with `dec`.
// `drain` plays out what the decoder queued (the H.264 decoder paces its pictures).
template <typename Drain>
Result RunCodec(DeskEncoder& enc, DeskDecoder& dec, Drain drain, ScreenKind kind, int w, int h, int frames,
                int periodMs, std::vector<std::vector<uint8_t>>* refs) {
  SyntheticScreen screen(kind, w, h);
  enc.Init(0, w, h);
  Sink sink;
  enc.SetSendCallback(Sink::Send, &sink);
  dec.Init(1920, 1080);
  Picture pic;
  dec.SetShowImageCallback(Picture::Show, &pic);
  Result r;
  size_t first = 0;
  std::vector<uint8_t> ref(framlo::I420Size(w, h));
  for (int i = 0; i < frames; ++i) {
    const auto& f = screen.Frame(i);
    sink.records.clear();
    auto t0 = Clock::now();
    enc.Encode(const_cast<uint8_t*>(f.data()), 0, 0, w, h, 1000 + periodMs * i);
    auto t1 = Clock::now();
    for (auto& rec : sink.records)
      dec.Decode(rec.data(), static_cast<int>(rec.size()));
    auto t2 = Clock::now();
    drain();
    r.encMs += Ms(t0, t1);
    r.decMs += Ms(t1, t2);
    if (i == 0) first = sink.bytes;
    framlo::ConvertDeskFrameToI420(f.data(), w * 3, ref.data(), w, h);
    if (refs) refs->push_back(ref);
    if (pic.w == w && pic.h == h) r.psnr += framlo_test::LumaPsnr(ref.data(), pic.i420.data(), w, h);
  }
  const double seconds = periodMs / 1000.0;
  r.encMs /= frames;
  r.decMs /= frames;
  r.psnr /= frames;
  r.kbps = sink.bytes * 8.0 / (frames * seconds) / 1000.0;
  r.steadyKbps = frames > 1 ? (sink.bytes - first) * 8.0 / ((frames - 1) * seconds) / 1000.0 : 0;
  return r;
}

Result RunH264(ScreenKind kind, int w, int h, int frames, std::vector<std::vector<uint8_t>>* refs) {
  framlo::DeskX264Encoder enc;
  framlo::DeskX264Decoder dec(false);
  dec.Queue().SetWaitForTest([](uint32_t) {});
  return RunCodec(
      enc, dec, [&] { dec.Queue().DrainOnce(); }, kind, w, h, frames, 55, refs);
}

Result RunTile(ScreenKind kind, int w, int h, int frames) {
  framlo::DeskBpgEncoder enc;
  framlo::DeskBpgDecoder dec;
  return RunCodec(
      enc, dec, [] {}, kind, w, h, frames, 200, nullptr);
}

// ffmpeg's x264 on the same I420 frames: user CPU time per frame, kbit/s and mean luma PSNR.
bool RunBaseline(const std::vector<std::vector<uint8_t>>& refs, int w, int h, Result* out) {
  // The encoder's starting step of its quality ladder.
  const int vbv = w >= 1600 ? 4700 : 3600;
  const std::string q = w >= 1600 ? "30" : "28";
  char dir[] = "/tmp/screen-bench-XXXXXX";
  if (!mkdtemp(dir)) return false;
  const std::string in = std::string(dir) + "/in.yuv", coded = std::string(dir) + "/out.264",
                    back = std::string(dir) + "/back.yuv", log = std::string(dir) + "/log.txt";
  {
    std::ofstream f(in, std::ios::binary);
    for (const auto& r : refs)
      f.write(reinterpret_cast<const char*>(r.data()), r.size());
  }
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string enc =
      "ffmpeg -nostdin -y -loglevel error -f rawvideo -pix_fmt yuv420p -s " + size +
      " -framerate 18.1818 -i " + in +
      " -c:v libx264 -preset veryfast -tune zerolatency -profile:v baseline -crf " + q +
      " -x264-params keyint=60:min-keyint=60:scenecut=0:vbv-maxrate=" + std::to_string(vbv) +
      ":vbv-bufsize=" + std::to_string(vbv) + ":qpmin=" + q +
      ":qpmax=51:deblock=6,0"
      " -threads 1 -f h264 " +
      coded + " > " + log + " 2>&1";
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  bool ok = std::system(enc.c_str()) == 0;
  getrusage(RUSAGE_CHILDREN, &after);
  // CPU time of the encoding ffmpeg process (start-up and file reading included).
  const double utime = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) +
                       (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6;
  if (ok) {
    const std::string dec =
        "ffmpeg -nostdin -y -loglevel error -i " + coded + " -f rawvideo -pix_fmt yuv420p " + back;
    ok = std::system(dec.c_str()) == 0;
  }
  if (ok) {
    std::ifstream c(coded, std::ios::binary | std::ios::ate);
    const double bytes = static_cast<double>(c.tellg());
    std::ifstream b(back, std::ios::binary);
    std::vector<uint8_t> frame(framlo::I420Size(w, h));
    double psnr = 0;
    for (const auto& r : refs) {
      b.read(reinterpret_cast<char*>(frame.data()), frame.size());
      psnr += framlo_test::LumaPsnr(r.data(), frame.data(), w, h);
    }
    out->encMs = utime * 1000.0 / refs.size();
    out->kbps = bytes * 8.0 / (refs.size() * 0.055) / 1000.0;
    out->psnr = psnr / refs.size();
  }
  std::system((std::string("rm -rf ") + dir).c_str());
  return ok;
}

// FFmpeg's X11 grabber (libavdevice "x11grab", shared memory, cursor drawn) reading the whole
// screen as fast as it can; the frame rate is set far above what it reaches so it never waits.
struct X11GrabBaseline {
  AVFormatContext* ctx = nullptr;
  AVPacket* packet = nullptr;
  bool Open(int w, int h) {
    avdevice_register_all();
    const AVInputFormat* fmt = av_find_input_format("x11grab");
    if (!fmt) return false;
    AVDictionary* opts = nullptr;
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    av_dict_set(&opts, "video_size", size.c_str(), 0);
    av_dict_set(&opts, "framerate", "100000", 0);
    av_dict_set(&opts, "draw_mouse", "1", 0);
    const int r = avformat_open_input(&ctx, std::getenv("DISPLAY"), fmt, &opts);
    av_dict_free(&opts);
    packet = av_packet_alloc();
    return r == 0 && packet;
  }
  bool Read() {
    const bool ok = av_read_frame(ctx, packet) == 0;
    av_packet_unref(packet);
    return ok;
  }
  ~X11GrabBaseline() {
    av_packet_free(&packet);
    if (ctx) avformat_close_input(&ctx);
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BenchCapture(int frames) {
  if (!std::getenv("DISPLAY")) {
    std::printf("\ncapture: no DISPLAY, skipped (run under xvfb-run -s \"-screen 0 1920x1080x24\")\n");
    return;
  }
  // A desktop of three windows for the composition capturer.
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  const int sw = DisplayWidth(display, 0), sh = DisplayHeight(display, 0);
  const int rects[3][4] = {{0, 0, sw, sh}, {100, 80, sw / 2, sh / 2}, {sw / 3, sh / 3, sw / 2, sh / 2}};
  for (int i = 0; i < 3; ++i) {
    Window win = XCreateSimpleWindow(display, DefaultRootWindow(display), rects[i][0], rects[i][1],
                                     rects[i][2], rects[i][3], 0, 0, 0x204080u * (i + 1));
    XMapRaised(display, win);
  }
  XSync(display, False);

  // The stretch-copy capturer at the screen size beside FFmpeg's grabber: rounds of `frames`
  // grabs taken in turn, so that both see the same machine load; medians of the rounds.
  constexpr int kRounds = 7;
  {
    X11GrabBaseline ff;
    auto cap = CreateCaptureObject(VistrelInterface::GDI_CAPTURE);
    cap->StartCapture(sw, sh, 60);
    HBITMAP b = nullptr;
    int tick;
    if (ff.Open(sw, sh) && ff.Read() && cap->Capture(&b, &tick)) {
      VistrelDeleteBitmap(b);
      std::vector<double> ours, theirs, ratios;
      for (int round = 0; round < kRounds; ++round) {
        auto t0 = Clock::now();
        for (int i = 0; i < frames; ++i) {
          cap->Capture(&b, &tick);
          VistrelDeleteBitmap(b);
        }
        auto t1 = Clock::now();
        for (int i = 0; i < frames; ++i)
          ff.Read();
        auto t2 = Clock::now();
        ours.push_back(Ms(t0, t1) / frames);
        theirs.push_back(Ms(t1, t2) / frames);
        ratios.push_back(ours.back() / theirs.back());
      }
      std::printf(
          "\n| %dx%d, cursor drawn, %d rounds of %d grabs | ms per grab (median) | range |\n|---|---|---|\n",
          sw, sh, kRounds, frames);
      std::printf("| stretch-copy capturer | %.2f | %.2f-%.2f |\n", Median(ours),
                  *std::min_element(ours.begin(), ours.end()), *std::max_element(ours.begin(), ours.end()));
      std::printf("| FFmpeg x11grab baseline | %.2f | %.2f-%.2f |\n", Median(theirs),
                  *std::min_element(theirs.begin(), theirs.end()),
                  *std::max_element(theirs.begin(), theirs.end()));
      std::printf("| ratio (capturer / baseline) | %.2f | %.2f-%.2f |\n", Median(ratios),
                  *std::min_element(ratios.begin(), ratios.end()),
                  *std::max_element(ratios.begin(), ratios.end()));
    } else {
      std::printf("\ncapture: the x11grab baseline could not read the display\n");
    }
    cap->StopCapture();
  }

  std::printf("\n| capturer | size | ms per grab |\n|---|---|---|\n");
  for (int mode = 0; mode < 2; ++mode) {
    for (auto size : {std::pair<int, int>{1920, 1080}, {1536, 864}}) {
      auto cap = CreateCaptureObject(static_cast<VistrelInterface::CAPTURE_MODE>(mode));
      cap->StartCapture(size.first, size.second, 60);
      HBITMAP b = nullptr;
      int tick;
      if (!cap->Capture(&b, &tick)) {
        std::printf("| %s | %dx%d | no picture (no windows to compose?) |\n",
                    mode ? "composition" : "stretch-copy", size.first, size.second);
        continue;
      }
      VistrelDeleteBitmap(b);
      auto t0 = Clock::now();
      for (int i = 0; i < frames; ++i) {
        cap->Capture(&b, &tick);
        VistrelDeleteBitmap(b);
      }
      std::printf("| %s | %dx%d | %.2f |\n", mode ? "composition" : "stretch-copy", size.first, size.second,
                  Ms(t0, Clock::now()) / frames);
      cap->StopCapture();
    }
  }
  XCloseDisplay(display);
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 120, tileFrames = 15;
  bool baseline = true, capture = true, codecs = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--frames" && i + 1 < argc) frames = std::atoi(argv[++i]);
    if (a == "--tile-frames" && i + 1 < argc) tileFrames = std::atoi(argv[++i]);
    if (a == "--no-baseline") baseline = false;
    if (a == "--no-capture") capture = false;
    if (a == "--capture-only") codecs = false;
  }
  // One core for everything (the HEVC tile encoder would otherwise spread over all of them).
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(sched_getcpu(), &set);
  sched_setaffinity(0, sizeof(set), &set);

  if (!codecs) {
    BenchCapture(300);
    return 0;
  }
  std::printf(
      "| sequence | size | mode | encode ms/frame | decode ms/frame | kbit/s | kbit/s after frame 1 | PSNR "
      "dB |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  const ScreenKind kinds[] = {ScreenKind::kStaticText, ScreenKind::kTyping, ScreenKind::kScrolling,
                              ScreenKind::kVideoInWindow};
  for (auto size : {std::pair<int, int>{1536, 864}, {1920, 1080}}) {
    const int w = size.first, h = size.second;
    for (ScreenKind k : kinds) {
      std::vector<std::vector<uint8_t>> refs;
      const Result x = RunH264(k, w, h, frames, &refs);
      std::printf("| %s | %dx%d | H.264 (55 ms) | %.2f | %.2f | %.0f | %.0f | %.2f |\n", Name(k), w, h,
                  x.encMs, x.decMs, x.kbps, x.steadyKbps, x.psnr);
      Result b;
      if (baseline && RunBaseline(refs, w, h, &b)) {
        std::printf("| %s | %dx%d | ffmpeg x264 baseline | %.2f | - | %.0f | - | %.2f |\n", Name(k), w, h,
                    b.encMs, b.kbps, b.psnr);
      }
      const Result t = RunTile(k, w, h, tileFrames);
      std::printf("| %s | %dx%d | tiles (200 ms) | %.2f | %.2f | %.0f | %.0f | %.2f |\n", Name(k), w, h,
                  t.encMs, t.decMs, t.kbps, t.steadyKbps, t.psnr);
      std::fflush(stdout);
    }
  }
  if (capture) BenchCapture(100);
  return 0;
}
