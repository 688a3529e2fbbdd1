// ostrel-cli: a headless host of Ostrel.
//
// Brings the SDK up in the client's order (system, audio, video, desk, run, network), enters
// the room with the logon and room-settings records, then reads commands from standard input
// and prints every host message as one line on standard output:
//
//   MSG <type> <name> [details]
//   CMD <command> ret=<result>
//
// The SDK's own log goes to standard error (or to --log FILE), so standard output carries
// only these lines. Commands (one per line):
//   grant <number> video|desk     revoke <number>        kick <number>
//   hand <number> <command byte>  status <text>          msg <number> <text>
//   size <number> <width> <height> rename <name>         relogin
//   leave                         close
//   desk <type> <text>            sends a desk message
//   swap <place> <place>          swaps two places of the room's mosaic (host)
//   voice 0|1                     stops or starts the synthetic voice (see --voice)
// End of input closes the SDK (TVP_Close), which ends the process with code 0.
//
// With --camera 1 and --voice 1 it sends a synthetic camera and voice (see
// synthetic_media.h) and reports what it receives (--camera 2: a busy camera picture that
// codes above 1 Mbit/s, for the loss benchmarks):
//   VIDEO <w>x<h> count=<n> zones=<node>@<x>,<y>,<w>x<h>;...   (when the tile list changes)
//   (the camera picture carries the member's --name, as a client's carries its user's)
//   TILE node=<n> tag=<t> counter=<c> age=<ms>                  (once a second per tile)
//   PICTURE node=<n> mean=<luma> hash=<hex>                     (once a second per other tile)
//   TONE pipe=<p> hz=<f> delay=<ms>                             (at each tone onset heard)
//   DESK <type> <text>
// --report-all prints a TILE line for every picture (benchmarks).
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/tvp_api.h"
#include "ostrel/zone_list.h"
#include "synthetic_media.h"

namespace {

FILE* g_events = nullptr;
std::mutex g_events_lock;
std::string g_number;

void Emit(const char* fmt, ...) {
  std::lock_guard<std::mutex> g(g_events_lock);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(g_events, fmt, ap);
  va_end(ap);
  fputc('\n', g_events);
  fflush(g_events);
}

std::string Num(const void* p, size_t max) {
  const char* s = static_cast<const char*>(p);
  return std::string(s, strnlen(s, max));
}

int32_t I32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::string Details(int type, const uint8_t* d, int len) {
  std::ostringstream o;
  switch (type) {
    case emMsgType_LogonSuccess:
      if (d && len > 0) o << Num(d, len);
      break;
    case emMsgType_LogonFail:
    case emMsgType_ApplyResult:
    case emMsgType_OnLineUserCnt:
    case emMsgType_RunLog:
    case emMsgType_IsVideoOn:
      if (d && len >= 4) o << I32(d);
      break;
    case emMsgType_GiveUpCall:
    case emMsgType_HangUp:
    case emMsgType_CalledBusy:
    case emMsgType_CallTimeOut:
    case emMsgType_RejectAnswer:
    case emMsgType_CalledAnswer:
    case emMsgType_PeerDisconnect:
    case emMsgType_CallRequestArrived:
      if (d && len == sizeof(stCallNum)) {
        const stCallNum* n = reinterpret_cast<const stCallNum*>(d);
        o << std::string(n->num, n->len);
      }
      break;
    case emMsgType_MemberOnLine: {
      if (!d || len < 1) break;
      int n = d[0];
      size_t entry = n > 0 ? (len - 1) / n : 0;
      o << n;
      for (int i = 0; i < n && entry >= 31; ++i) {
        const uint8_t* e = d + 1 + i * entry;
        o << " " << Num(e, 11) << ":" << ((e[27] << 8) | e[28]) << ":role" << int(e[30]) << ":dev"
          << int(e[29]) << ":" << Num(e + 11, 16);
      }
      break;
    }
    case emMsgType_MemberOffline:
      if (d && len >= 16) o << Num(d, 11) << " host=" << I32(d + 12);
      break;
    case emMsgType_MemberAuthorize:
      if (d && len >= 16) o << Num(d, 11) << " " << (d[11] == 1 ? "desk" : "video") << " " << I32(d + 12);
      break;
    case emMsgType_MemberDeauthorize:
      if (d && len >= 11) o << Num(d, 11);
      break;
    case emMsgType_MemberRaiseHands:
      for (int i = 0; d && (i + 1) * 52 <= len; ++i)
        o << (i ? " " : "") << Num(d + 52 * i + 1, 11) << ":" << int(d[52 * i + 32]);
      break;
    case emMsgType_MemberRoomStatus:
    case emMsgType_Live_PrivateMsg:
      if (d && len > 0) o << std::string(reinterpret_cast<const char*>(d), len);
      break;
    case emMsgType_Result:
      if (d && len >= 6) o << "op=" << int(d[0]) << " node=" << (d[2] | d[3] << 8) << " ack=" << int(d[4]);
      break;
    case emMsgType_SetVideoSize:
      if (d && len >= 24) o << Num(d, 11) << " " << I32(d + 12) << "x" << I32(d + 16);
      break;
    case emMsgType_CurSpeakerIdInfo:
      if (d && len >= 10) {
        o << int(d[0]);
        for (int i = 0; i < d[0] && i < 4; ++i) {
          uint16_t id;
          std::memcpy(&id, d + 2 + 2 * i, 2);
          o << (i ? "," : " ") << id;
        }
      }
      break;
    case emMsgType_DeskEncCtrl:
      if (d && len >= 4) o << I32(d);
      break;
    case emMsgType_DeskQualityAdjust:
      if (d && len >= 1) o << int(d[0]);
      break;
    case emMsgType_KickOffUser:
    case emMsgType_NumHasBeenChanged:

      if (d && len >= 11) o << Num(d, 11);
      break;
    default:
      break;
  }
  return o.str();
}

void OnMessage(int type, void* data, int len, void* user) {
  const char* name = TVP_MsgTypeName(type);
  std::string det = Details(type, static_cast<const uint8_t*>(data), len);
  Emit("MSG %d %s%s%s", type, name ? name : "?", det.empty() ? "" : " ", det.c_str());
  if (type == emMsgType_KickOffUser && data && len >= 11 && Num(data, 11) == g_number) {
    // Removed from the room: leave the call and end, as the client does.
    Emit("REMOVED");
    TVP_Close();
  }
}

bool g_report_all = false;
std::mutex g_media_lock;
std::vector<ostrel::ZoneTile> g_tiles;       // of the last zone list received
std::map<int, uint64_t> g_tile_reported;     // node -> last report (wall ms)
std::map<int, uint64_t> g_picture_reported;  // node -> last PICTURE report (wall ms)
int g_loud[4] = {0, 0, 0, 0};                // loud blocks in a row per pipe
int g_onset_delay[4] = {0, 0, 0, 0};

uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return uint64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void OnAudio(unsigned char* pcm, int len, int pipe, void*) {
  if (!pcm || len != 3840 || pipe < 0 || pipe >= 4) return;
  double hz = 0, rms = 0;
  ostrel_cli::Analyse(reinterpret_cast<const int16_t*>(pcm), 960, &hz, &rms);
  const bool loud = rms > 2000;
  std::lock_guard<std::mutex> g(g_media_lock);
  // The tones start on each wall-clock second: the delay is the time from that second to the
  // end of the first loud block's playback hand-over. The pitch is read from the next block,
  // which the tone fills.
  if (loud && g_loud[pipe] == 0) g_onset_delay[pipe] = static_cast<int>(NowMs() % 1000);
  if (loud && g_loud[pipe] == 1) Emit("TONE pipe=%d hz=%.0f delay=%d", pipe, hz, g_onset_delay[pipe]);
  g_loud[pipe] = loud ? g_loud[pipe] + 1 : 0;
}

void OnVideo(void* i420, int len, int w, int h, int count, unsigned char, void*, void* zones) {
  if (!i420 || w <= 0 || h <= 0 || len < w * h) return;
  std::lock_guard<std::mutex> g(g_media_lock);
  if (zones) {
    g_tiles = ostrel::ZoneTiles(zones);
    std::ostringstream o;
    for (const auto& t : g_tiles)
      o << t.node << "@" << t.x << "," << t.y << "," << t.width << "x" << t.height << ";";
    Emit("VIDEO %dx%d count=%d zones=%s", w, h, count, o.str().c_str());
  }
  const uint64_t now = NowMs();
  for (const auto& t : g_tiles) {
    const uint16_t v[5] = {t.node, t.width, t.height, t.x, t.y};
    ostrel_cli::PatternInfo info;
    if (!ostrel_cli::ReadPattern(static_cast<const uint8_t*>(i420), w, h, v[3], v[4], v[1], v[2], &info)) {
      // A tile of another sender (a client's camera or placeholder): its mean brightness and a
      // hash of sampled pixels, so that a reader sees whether it is lit and whether it moves.
      if (v[3] + v[1] > w || v[4] + v[2] > h || v[1] < 8 || v[2] < 8) continue;
      uint64_t& lastPicture = g_picture_reported[v[0]];
      if (now - lastPicture < 1000) continue;
      lastPicture = now;
      const uint8_t* luma = static_cast<const uint8_t*>(i420);
      uint64_t sum = 0, n = 0;
      uint32_t hash = 2166136261u;
      for (int yy = v[4]; yy < v[4] + v[2]; yy += 4)
        for (int xx = v[3]; xx < v[3] + v[1]; xx += 4) {
          const uint8_t p = luma[yy * w + xx];
          sum += p;
          ++n;
          hash = (hash ^ p) * 16777619u;
        }
      Emit("PICTURE node=%d mean=%d hash=%08x", v[0], n ? static_cast<int>(sum / n) : 0, hash);
      continue;
    }
    uint64_t& last = g_tile_reported[v[0]];
    if (!g_report_all && now - last < 1000) continue;
    last = now;
    Emit("TILE node=%d tag=%d counter=%d age=%d", v[0], info.tag, info.counter,
         ostrel_cli::AgeMs(info.time24, ostrel_cli::WallMs24()));
  }
}
int OnVideoState(int*, void*) {
  return 20;
}
void OnDesk(int type, void* data, int len, void*) {
  Emit("DESK %d %s", type, data && len > 0 ? std::string(static_cast<char*>(data), len).c_str() : "");
}

std::atomic<int> g_run{1};
std::atomic<int> g_tag{0};
std::atomic<bool> g_voice{false};
// The name drawn into the camera picture (overlay bytes), set at start and by "rename".
std::mutex g_name_lock;
std::string g_name_bytes;

void SetDrawnName(const std::string& utf8) {
  std::lock_guard<std::mutex> g(g_name_lock);
  g_name_bytes = ostrel_cli::NameOverlayBytes(utf8);
}
std::atomic<bool> g_busy{false};

// 25 camera pictures a second of 1280x720 with the member's pattern.
void CameraProc() {
  const int w = 1280, h = 720;
  std::vector<uint8_t> pic(w * h * 3 / 2);
  auto next = std::chrono::steady_clock::now();
  int counter = 0;
  bool line_set = false;
  while (g_run.load()) {
    ostrel_cli::DrawPattern(pic.data(), w, h, g_tag.load(), counter, ostrel_cli::WallMs24());
    if (g_busy.load()) ostrel_cli::DrawBusy(pic.data(), w, h, counter);
    counter++;
    {
      // Each sender writes its own name into its picture, as the client does.
      std::lock_guard<std::mutex> g(g_name_lock);
      ostrel_cli::DrawName(pic.data(), w, h, g_name_bytes);
    }
    int r = TVP_SEND_AvData(0, pic.data(), static_cast<int>(pic.size()), 0, 0);
    TVP_UpdateCameraPreViewFrame(pic.data(), static_cast<int>(pic.size()));
    if (r > 0 && !line_set) {
      uint8_t on = 1;
      line_set = TVP_SEND_Msg(emMsgType_SetLineStatus, &on, 1) == 0;
    }
    next += std::chrono::milliseconds(40);
    std::this_thread::sleep_until(next);
  }
}

// The voice: one 20 ms block every 20 ms; the playback pull at the same pace.
void VoiceProc() {
  std::vector<int16_t> block(1920);
  auto next = std::chrono::steady_clock::now();
  uint64_t ms = NowMs();
  while (g_run.load()) {
    if (g_voice.load()) {
      ostrel_cli::ToneBlock(block.data(), g_tag.load(), ms);
      TVP_SEND_AvData(1, block.data(), 3840, 0, 0);
    }
    TVP_RequestAudioData(0);
    ms += 20;
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
  }
}
int OnReserved(void*) {
  return 20;
}

struct Args {
  std::string server = "127.0.0.1";
  int port = 0;
  std::string number, name = "member", room, password = "000000", log, url;
  bool host = false;
  int client_type = 0;
  int auto_connect = 1;
  int camera = 0, voice = 0, tag = -1;
};

bool ParseArgs(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    auto val = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (k == "--server")
      a->server = val();
    else if (k == "--port")
      a->port = atoi(val().c_str());
    else if (k == "--number")
      a->number = val();
    else if (k == "--name")
      a->name = val();
    else if (k == "--room")
      a->room = val();
    else if (k == "--password" || k == "--logon-key")  // the meeting entry's "logonKey" goes here
      a->password = val();
    else if (k == "--log")
      a->log = val();
    else if (k == "--url")
      a->url = val();
    else if (k == "--host")
      a->host = true;
    else if (k == "--client-type")
      a->client_type = atoi(val().c_str());
    else if (k == "--auto-connect")
      a->auto_connect = atoi(val().c_str());
    else if (k == "--camera")
      a->camera = atoi(val().c_str());
    else if (k == "--voice")
      a->voice = atoi(val().c_str());
    else if (k == "--tag")
      a->tag = atoi(val().c_str());
    else if (k == "--report-all")
      g_report_all = true;
    else
      return false;
  }
  return a->port > 0 && a->port < 65536 && a->number.size() == 11 && !a->room.empty() &&
         a->room.size() <= 11 && a->password.size() <= 6;
}

std::string RoomId(const std::string& code) {
  return std::string(11 - code.size(), '0') + code;
}

int RunCommand(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd.empty()) return 0;
  int ret = -1;
  if (cmd == "grant") {
    std::string num, kind;
    in >> num >> kind;
    uint8_t rec[16] = {0};
    std::memcpy(rec, num.data(), std::min<size_t>(num.size(), 11));
    rec[11] = kind == "desk" ? 1 : 0;
    int32_t status = 1;
    std::memcpy(rec + 12, &status, 4);
    ret = TVP_SEND_Msg(emMsgType_MemberAuthorize, rec, 16);
  } else if (cmd == "revoke") {
    std::string num;
    in >> num;
    char rec[11] = {0};
    std::memcpy(rec, num.data(), std::min<size_t>(num.size(), 11));
    ret = TVP_SEND_Msg(emMsgType_MemberDeauthorize, rec, 11);
  } else if (cmd == "kick") {
    std::string num;
    in >> num;
    char rec[12] = {0};
    std::memcpy(rec, num.data(), std::min<size_t>(num.size(), 11));
    ret = TVP_SEND_Msg(emMsgType_KickOffUser, rec, 12);
  } else if (cmd == "hand") {
    std::string num;
    int c = 0;
    in >> num >> c;
    uint8_t rec[52] = {0};
    std::memcpy(rec + 1, num.data(), std::min<size_t>(num.size(), 11));
    rec[32] = static_cast<uint8_t>(c);
    ret = TVP_SEND_Msg(emMsgType_MemberRaiseHands, rec, 52);
  } else if (cmd == "status") {
    std::string text;
    std::getline(in >> std::ws, text);
    ret = TVP_SEND_Msg(emMsgType_MemberRoomStatus, text.data(), static_cast<int>(text.size()));
  } else if (cmd == "msg") {
    std::string num, text;
    in >> num;
    std::getline(in >> std::ws, text);
    std::string rec(11, '\0');
    std::memcpy(&rec[0], num.data(), std::min<size_t>(num.size(), 11));
    rec += text;
    ret = TVP_SEND_Msg(emMsgType_Live_PrivateMsg, &rec[0], static_cast<int>(rec.size()));
  } else if (cmd == "size") {
    std::string num;
    int32_t w = 0, h = 0;
    in >> num >> w >> h;
    uint8_t rec[24] = {0};
    std::memcpy(rec, num.data(), std::min<size_t>(num.size(), 11));
    std::memcpy(rec + 12, &w, 4);
    std::memcpy(rec + 16, &h, 4);
    ret = TVP_SEND_Msg(emMsgType_SetVideoSize, rec, 24);
  } else if (cmd == "swap") {
    int32_t ab[2] = {0, 0};
    in >> ab[0] >> ab[1];
    ret = TVP_SEND_Msg(emMsgType_SwtichVideoPos, ab, 8);
  } else if (cmd == "rename") {
    std::string name;
    std::getline(in >> std::ws, name);
    ret = TVP_SEND_Msg(emMsgType_ReName, &name[0], static_cast<int>(name.size()));
    SetDrawnName(name);
  } else if (cmd == "relogin") {
    ret = TVP_SEND_Msg(emMsgType_ReLogin, nullptr, 0);
  } else if (cmd == "desk") {
    int type = 0;
    std::string text;
    in >> type;
    std::getline(in >> std::ws, text);
    ret = TVP_SEND_DeskData(type, text.data(), static_cast<int>(text.size()));
  } else if (cmd == "voice") {
    int on = 0;
    in >> on;
    g_voice = on != 0;
    ret = 0;
  } else if (cmd == "leave") {
    TVP_ExitRoom();
    ret = 0;
  } else if (cmd == "close") {
    Emit("CMD close ret=0");
    TVP_Close();
  } else {
    Emit("CMD %s unknown", cmd.c_str());
    return 0;
  }
  Emit("CMD %s ret=%d", cmd.c_str(), ret);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  if (!ParseArgs(argc, argv, &a)) {
    fprintf(
        stderr,
        "usage: ostrel-cli --port N --number <11 digits> --room <code> [--server IP] [--name NAME] [--host]\n"
        "                  [--logon-key <the entry's logonKey> | --password <up to 6>] [--client-type N]\n"
        "                  [--auto-connect 0|1] [--url TEXT]\n"
        "                  [--log FILE] [--camera 0|1|2] [--voice 0|1] [--tag N] [--report-all]\n");
    return 2;
  }
  g_number = a.number;
  // Events keep the original standard output; the SDK's log goes to standard error or a file.
  int events_fd = dup(1);
  g_events = fdopen(events_fd, "w");
  int log_fd = a.log.empty() ? dup(2) : open(a.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (!g_events || log_fd < 0) return 1;
  dup2(log_fd, 1);
  close(log_fd);
  setvbuf(stdout, nullptr, _IOLBF, 0);

  if (TVP_SYS_Init(2, OnMessage, nullptr) != 0) return 1;
  stAudioMdl audio{OnAudio, nullptr, 48000, 2};
  TVP_AUDIO_Init(&audio);
  stVideoMdl video{OnVideo, nullptr, OnVideoState, nullptr, OnReserved, nullptr, 1280, 720, 1};
  TVP_VIDEO_Init(&video);
  stDeskMdl desk{OnDesk, nullptr};
  TVP_DESK_Init(&desk);
  TVP_SYS_Run();
  stNetWorkMdl net{0, a.server.c_str(), static_cast<uint16_t>(a.port)};
  int nr = TVP_NETWORK_Init(&net, a.url.empty() ? nullptr : a.url.c_str(), static_cast<int>(a.url.size()));
  Emit("NET %d", nr);

  stSoftClientLogOn logon{};
  logon.tel_num = a.number.c_str();
  logon.tel_num_len = static_cast<uint8_t>(a.number.size());
  logon.password = a.password.c_str();
  logon.password_len = static_cast<uint8_t>(a.password.size());
  logon.name = a.name.c_str();
  logon.name_len = static_cast<uint8_t>(std::min<size_t>(a.name.size(), 255));
  logon.client_type = a.client_type;
  logon.room_type = 1;
  logon.role_type = a.host ? 1 : 2;
  const std::string room = RoomId(a.room);
  const std::string head = "{\"header\":\"\"}";
  stMsgCreateCommunNode node{};
  node.logon = &logon;
  node.room_id = room.c_str();
  node.room_id_len = static_cast<int32_t>(room.size());
  node.settings.is_auto_connect = static_cast<uint8_t>(a.auto_connect);
  node.settings.max_video_w = 1024;
  node.settings.max_video_h = 768;
  node.settings.room_type = '1';
  node.headpic_len = static_cast<uint16_t>(head.size());
  node.headpic = head.c_str();
  Emit("ENTER %d", TVP_EnterRoom(node));
  g_tag = a.tag >= 0 ? a.tag % 256 : atoi(a.number.substr(9).c_str());
  // Both run until the process ends through TVP_Close.
  SetDrawnName(a.name);
  g_busy = a.camera == 2;
  if (a.camera) std::thread(CameraProc).detach();
  g_voice = a.voice != 0;
  std::thread(VoiceProc).detach();

  std::string line;
  while (std::getline(std::cin, line))
    RunCommand(line);
  Emit("EOF");
  TVP_Close();
  return 0;
}
