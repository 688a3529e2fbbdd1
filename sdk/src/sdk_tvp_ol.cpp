// Compositor: hands the host every composite picture while another member is on line (with
// its tile list when that changed), or pumps the local preview at 25 pictures a second, scaled
// to 1920x1080, while nobody else is on line. Keeps the on-line member map of the room.
#include <libyuv.h>

#include <cstring>
#include <map>

#include "sdk_media.h"

namespace {

constexpr int kOutW = 1920, kOutH = 1080;
constexpr size_t kPreviewMax = 3110400;

struct OnlineMember {
  std::string name;
  int node = 0;
  int status = 0;
};

struct OLModule {
  CSysTools lock;
  std::atomic<int> running{0};
  int is_line = 0;
  std::vector<uint8_t> preview;
  int pw = 0, ph = 0;
  int has_camera = 0;
  int ew = 0, eh = 0;
  TVP_VideoCallback cb = nullptr;
  void* user = nullptr;
  std::thread thread;
  std::map<std::string, OnlineMember> members;
  int syncing = 0, mine_before = 0, mine = 0;
  std::vector<uint8_t> last_zones;
  int others = -1;
  int pushing = 0;
  int last_count = -1;
  int line_cnt = 0;                          // pictures (tiles) in the last output given to the host
  int pos[4] = {0, 1, 2, 3};                 // position order of the tiles
  int pumped_line = -1, pumped_camera = -1;  // line status and preview of the last pumped cycle
  std::mutex pump_m;  // one pump at a time owns the copy and scale buffers; one caller of `cb`
  std::vector<uint8_t> scaled, copy;
};

OLModule g_ol;

int CalcLineCount() {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  const int own = dev ? dev->node_id : -1;
  int cnt = 0;
  g_ol.mine = 0;
  for (const auto& kv : g_ol.members) {
    if (kv.second.status == 0) continue;
    if (kv.second.node != own)
      cnt++;
    else
      g_ol.mine = 1;
  }
  return cnt;
}

void Recount(int tag) {
  if (g_ol.syncing) return;
  const int before = g_ol.others;
  g_ol.others = CalcLineCount();
  if ((before > 0) != (g_ol.others > 0))
    printf("OL::-online, [%d]change is_need_ov_other_video from %d---->%d\n", tag, before > 0,
           g_ol.others > 0);
}

void Proc() {
  SDK_ThreadBanner("sdk_tvp_ol", "SDK_OL_Proc", __LINE__);
  const uint32_t start = SDK_Tick();
  uint64_t n = 0;
  while (g_ol.running.load()) {
    SDK_OL_PumpOnce();
    ++n;
    const uint32_t due = start + static_cast<uint32_t>(n * 40);
    const int32_t wait = static_cast<int32_t>(due - SDK_Tick());
    if (wait > 0) SDK_SleepMs(wait, &g_ol.running);
  }
  printf("OL:: -------exit g_SDK_OL_Proc thread!!!! \n");
}

}  // namespace

int SDK_OL_Init(TVP_VideoCallback cb, void* user, int width, int height) {
  std::lock_guard<CSysTools> g(g_ol.lock);
  if (g_ol.running.load()) {
    printf("!!! has been run status, ignore SDK_OL_Init function \n");
    return 0;
  }
  if (width <= 0 || height <= 0 || width > kOutW || height > kOutH) return -1;
  g_ol.cb = cb;
  g_ol.user = user;
  g_ol.ew = width;
  g_ol.eh = height;
  g_ol.preview.assign(kPreviewMax, 0);
  g_ol.running = 1;
  g_ol.thread = std::thread(Proc);
  return 0;
}

void SDK_OL_UnInit() {
  printf("OL:: -------SDK_OL_UnInit[0] \n");
  {
    std::lock_guard<CSysTools> g(g_ol.lock);
    if (!g_ol.running.exchange(0)) {
      printf("OL:: [UnInit] isn't run \n");
      return;
    }
  }
  if (g_ol.thread.joinable()) g_ol.thread.join();
  std::lock_guard<CSysTools> g(g_ol.lock);
  g_ol.members.clear();
  g_ol.last_zones.clear();
  printf("OL:: -------SDK_OL_UnInit[4]------end \n");
}

void SDK_OL_UpdateRecvVideo(VideoEntry& e) {
  const int count = e.zones.size() >= 4 ? e.zones[2] : 0;
  {
    std::lock_guard<CSysTools> g(g_ol.lock);
    if (!g_ol.running.load()) {
      printf("OL:: [UpdateRecvVideo] isn't run \n");
      return;
    }
    if (g_ol.others == 0 && count != 0) {
      printf("OL:: [push_video][UpdateRecvVideo] drop video, because only  myself....\n");
      return;
    }
    g_ol.pushing = 1;
  }
  if (count == 0 && !(e.width == 2 && e.height == 2)) {
    printf("OL:: !!!! video_cnt is 0,  but recvied a video-frame, so ignore it....\n");
  } else {
    void* zones = nullptr;
    if (e.zones != g_ol.last_zones) {
      g_ol.last_zones = e.zones;
      printf("idinfo:: is_vinfo_same:%d\n", 0);
      zones = e.zones.data();
    }
    if (count != g_ol.last_count)
      printf("OL:: ++++++++push_cnt changed: from:%d to:%d \n", g_ol.last_count, count);
    g_ol.last_count = count;
    {
      std::lock_guard<CSysTools> g(g_ol.lock);
      g_ol.line_cnt = count;
    }
    // The preview pump may have looked at `pushing` just before it was set and be inside the
    // callback now: the host's callback runs on one thread at a time.
    std::lock_guard<std::mutex> pump(g_ol.pump_m);
    if (g_ol.cb)
      g_ol.cb(e.picture.data(), static_cast<int>(e.picture.size()), e.width, e.height, count,
              static_cast<unsigned char>(g_ol.is_line), g_ol.user, zones);
  }
  std::lock_guard<CSysTools> g(g_ol.lock);
  g_ol.pushing = 0;
}

int SDK_OL_UpdatePreView(const void* frame, int len) {
  std::lock_guard<CSysTools> g(g_ol.lock);
  if (!g_ol.running.load()) {
    printf("OL:: [UpdatePreView] isn't run \n");
    return -1;
  }
  if (!frame || len != g_ol.ew * g_ol.eh * 3 / 2 || static_cast<size_t>(len) > g_ol.preview.size()) {
    printf("OL:: [UpdatePreView] size isn't the same: %d---%d \n", len, g_ol.ew * g_ol.eh * 3 / 2);
    return -1;
  }
  std::memcpy(g_ol.preview.data(), frame, static_cast<size_t>(len));
  g_ol.has_camera = 1;
  g_ol.pw = g_ol.ew;
  g_ol.ph = g_ol.eh;
  return 0;
}

void SDK_OL_SetIsLine(int v) {
  std::lock_guard<CSysTools> g(g_ol.lock);
  if (!g_ol.running.load()) {
    printf("OL:: [SetIsLine] isn't run \n");
    return;
  }
  g_ol.is_line = v;
  if (!v) g_ol.has_camera = 0;
  g_ol.others = CalcLineCount();
  printf("OL:: -------->set line status to: %d, is has camera-data=%d\n", v, g_ol.has_camera);
}

void SDK_OL_ReSetPreviewSize(int w, int h) {
  std::lock_guard<CSysTools> g(g_ol.lock);
  if (!g_ol.running.load()) {
    printf("OL:: [ReSetPreviewSize] isn't run \n");
    return;
  }
  printf("OL:: ret-set camera preview size:from: %dX%d===> %dX%d\n", g_ol.ew, g_ol.eh, w, h);
  if (w <= 0 || h <= 0 || w > kOutW || h > kOutH) return;
  g_ol.ew = w;
  g_ol.eh = h;
}

bool SDK_OL_SwitchPos(int a, int b) {
  std::lock_guard<CSysTools> g(g_ol.lock);
  if (!g_ol.running.load()) {
    printf("OL:: [SwitchPos] isn't run \n");
    return false;
  }
  printf("OL:: [SwitchPos] ready to switch pos: %d<--->%d\n", a, b);
  if (a < 0 || b < 0 || a >= g_ol.line_cnt || b >= g_ol.line_cnt) {
    printf("OL:: [SwitchPos] pos[%d,%d] >= line_cnt=%d !!!ignore\n", a, b, g_ol.line_cnt);
    return false;
  }
  int* p = g_ol.pos;
  printf("OL::  [SwitchPos] current pos index: %d-%d-%d-%d\n", p[0], p[1], p[2], p[3]);
  if (a < 4 && b < 4) std::swap(p[a], p[b]);
  printf("OL::  [SwitchPos] new pos index: %d-%d-%d-%d\n", p[0], p[1], p[2], p[3]);
  return true;
}

void SDK_OL_OnLineInfo(const std::string& number, const std::string& name, int node, bool online) {
  std::lock_guard<CSysTools> g(g_ol.lock);
  if (!g_ol.running.load()) {
    printf("OL:: [OnLineInfo] isn't run \n");
    return;
  }
  const std::string key = number.substr(0, 11);
  g_ol.members.erase(key);
  if (online) g_ol.members[key] = OnlineMember{name, node, 0};
  Recount(0);
}

void SDK_OL_UpdateLineInfo(const std::string* number, int node, int status) {
  std::lock_guard<CSysTools> g(g_ol.lock);
  if (!g_ol.running.load()) {
    printf("OL:: [UpdateLineInfo] isn't run \n");
    return;
  }
  OnlineMember* m = nullptr;
  if (number) {
    auto it = g_ol.members.find(number->substr(0, 11));
    if (it != g_ol.members.end()) m = &it->second;
  } else if (node >= 0) {
    for (auto& kv : g_ol.members)
      if (kv.second.node == node) {
        m = &kv.second;
        break;
      }
  }
  if (!m) {
    printf("OL::-online, !!!!! can't find num=%s to update info\n", number ? number->c_str() : "");
    return;
  }
  m->status = status;
  Recount(1);
}

void SDK_OL_SyncUserInfo(bool begin) {
  std::lock_guard<CSysTools> g(g_ol.lock);
  if (!g_ol.running.load()) {
    printf("OL:: [SynUserInfo] isn't run \n");
    return;
  }
  if (begin) {
    g_ol.syncing = 1;
    CalcLineCount();
    g_ol.mine_before = g_ol.mine;
    g_ol.members.clear();
    return;
  }
  g_ol.syncing = 0;
  g_ol.others = CalcLineCount();
  printf("OL:: [SynUserInfo] myself auth status: old=%d, new=%d \n", g_ol.mine_before, g_ol.mine);
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (g_ol.mine_before && !g_ol.mine && dev) {
    printf("OL:: [SynUserInfo] myself has become unauth status, so send deauth to ui \n");
    SDK_MsgRouter_Push(emMsgType_MemberDeauthorize, nullptr, 0, 0, dev->tel_num, 11);
  }
}

int SDK_OL_OthersOnLine() {
  std::lock_guard<CSysTools> g(g_ol.lock);
  return g_ol.others;
}

void SDK_OL_PumpOnce() {
  std::lock_guard<std::mutex> pump(g_ol.pump_m);
  int pw, ph, is_line;
  {
    std::lock_guard<CSysTools> g(g_ol.lock);
    if (g_ol.pumped_line != g_ol.is_line || g_ol.pumped_camera != g_ol.has_camera) {
      for (int i = 0; i < 4; ++i)
        g_ol.pos[i] = i;
      g_ol.pumped_line = g_ol.is_line;
      g_ol.pumped_camera = g_ol.has_camera;
      printf("OL::  [SwitchPos] line status has changed, so to reset position array....\n");
    }
    // The preview stands in for the composite only while nobody else is on line.
    if (!g_ol.is_line || !g_ol.has_camera || g_ol.others != 0 || g_ol.pushing) return;
    g_ol.line_cnt = 1;
    pw = g_ol.pw;
    ph = g_ol.ph;
    is_line = g_ol.is_line;
    g_ol.copy.assign(g_ol.preview.begin(), g_ol.preview.begin() + pw * ph * 3 / 2);
  }
  stTVPhoneDev* dev = g_pTVPhoneDev;
  const uint16_t own = dev ? dev->node_id : 0;
  uint8_t zones[4 + 28] = {0};
  std::memcpy(zones, &own, 2);
  zones[2] = 1;
  VideoZone z{};
  z.node = own;
  z.width = kOutW;
  z.height = kOutH;
  std::memcpy(zones + 4, &z, 28);
  const uint8_t* pic = g_ol.copy.data();
  if (pw != kOutW || ph != kOutH) {
    g_ol.scaled.resize(kPreviewMax);
    uint8_t* d = g_ol.scaled.data();
    const uint8_t* s = g_ol.copy.data();
    libyuv::I420Scale(s, pw, s + pw * ph, pw / 2, s + pw * ph + pw * ph / 4, pw / 2, pw, ph, d, kOutW,
                      d + kOutW * kOutH, kOutW / 2, d + kOutW * kOutH * 5 / 4, kOutW / 2, kOutW, kOutH,
                      libyuv::kFilterBox);
    pic = d;
  }
  if (g_ol.cb)
    g_ol.cb(const_cast<uint8_t*>(pic), static_cast<int>(kPreviewMax), kOutW, kOutH, 1,
            static_cast<unsigned char>(is_line), g_ol.user, zones);
}
