// Streamlet against a real RTSP server on loopback (GStreamer's RTSP server, driven by a small
// Python script), plus the address checks that need no server.
#include "Streamlet.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One run of the test server; killed when the object goes.
class TestServer {
 public:
  // extra: further arguments of the server script ("--bright", "--tls", "<pem>").
  bool Start(int port, int width, int height, const std::vector<std::string>& extra = {}) {
    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in_pipe[0], 0);
      dup2(out_pipe[1], 1);
      close(in_pipe[1]);
      close(out_pipe[0]);
      std::string p = std::to_string(port), w = std::to_string(width), h = std::to_string(height);
      std::vector<const char*> argv = {"python3", STREAMLET_TEST_SERVER, p.c_str(), w.c_str(), h.c_str()};
      for (const auto& e : extra)
        argv.push_back(e.c_str());
      argv.push_back(nullptr);
      execv("/usr/bin/python3", const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    close(in_pipe[0]);
    // The parent must drop its copy of the write end: if the script dies before printing, fgets
    // then meets end of file and Start returns false instead of blocking.
    close(out_pipe[1]);
    // While this end stays open the child sees no end of input on its stdin; Stop closes it.
    stdin_fd_ = in_pipe[1];
    FILE* out = fdopen(out_pipe[0], "r");
    char line[128] = {};
    // Blocks until the script prints its first line. The port comes from that line, so a caller
    // can pass 0 and learn the real port from port().
    bool ok = out && fgets(line, sizeof line, out) && sscanf(line, "PORT %d", &port_) == 1;
    if (out) fclose(out);
    return ok;
  }
  void Stop() {
    // Reaping the child after the kill means it has exited, and its sockets are closed, before
    // Stop returns; a restart on the same port relies on this. Resetting pid_ lets the destructor
    // follow an explicit Stop without signalling a process id that may since belong to another
    // process.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      close(stdin_fd_);
      pid_ = -1;
    }
  }
  ~TestServer() { Stop(); }
  int port() const { return port_; }
  std::string Url(const char* scheme = "rtsp") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/cam";
  }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

// Runs the imports in a separate interpreter and judges by its exit status, so a missing Python,
// binding or GStreamer library leads to a skip rather than a failure.
bool ServerToolsPresent() {
  return system(
             "/usr/bin/python3 -c 'import gi; gi.require_version(\"GstRtspServer\", \"1.0\"); "
             "from gi.repository import GstRtspServer' >/dev/null 2>&1") == 0;
}

// What the callback saw; shared with the library's thread.
struct Sink {
  // Guards the plain fields below. The two atomics stand apart because OnFrame touches them before
  // it takes the lock.
  std::mutex mu;
  std::condition_variable cv;
  int frames = 0;
  int bad_frames = 0;
  int last_channel = -1;
  long last_user = 0;
  int width = 0, height = 0;
  bool varied_luma = false;
  std::atomic<bool> closed{false};
  std::atomic<int> after_close{0};

  // Waits until the total since the Sink was made reaches n, so frames that came before the call
  // count too. To wait for new ones, pass Frames() plus the number wanted. False when the limit
  // passes first.
  bool WaitFrames(int n, std::chrono::seconds limit = 20s) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, limit, [&] { return frames >= n; });
  }
  int Frames() {
    std::lock_guard<std::mutex> lock(mu);
    return frames;
  }
};

// Runs on the library's thread. The Sink travels as a long, which works because long is as wide as
// a pointer on 64-bit Linux; the Sink must outlive the channel.
void OnFrame(int channel, char* data, int len, int width, int height, long user) {
  Sink* sink = reinterpret_cast<Sink*>(user);
  if (sink->closed.load()) sink->after_close.fetch_add(1);
  std::lock_guard<std::mutex> lock(sink->mu);
  // I420 holds a full-size Y plane and two quarter-size chroma planes: 320x240 gives 76800 + 2 *
  // 19200 = 115200 bytes.
  if (len != width * height * 3 / 2) sink->bad_frames++;
  sink->last_channel = channel;
  sink->last_user = user;
  sink->width = width;
  sink->height = height;
  // Compares a sparse sample of the Y plane with its first byte, to tell a real picture from a
  // flat one. As 97 does not divide the width 320, the samples fall in changing columns: index 98
  // is column 98 of row 0, index 389 is column 69 of row 1.
  for (int i = 1; i < width * height && !sink->varied_luma; i += 97)
    if (data[i] != data[0]) sink->varied_luma = true;
  sink->frames++;
  sink->cv.notify_all();
}

// Gives each test a fresh server and Sink. A skip or a failed assertion in SetUp keeps the test
// body from running.
class StreamletServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ServerToolsPresent()) GTEST_SKIP() << "GStreamer RTSP server not installed";
    rtsp_api_setTimeouts(8000, 2000, 100, 400);
    ASSERT_TRUE(server_.Start(0, 320, 240));
  }
  TestServer server_;
  Sink sink_;
};

TEST(StreamletTest, RefusesAddressesOtherThanRtsp) {
  Sink sink;
  const char* bad[] = {"",
                       "http://127.0.0.1/x",
                       "file:///etc/passwd",
                       "rtspx://a",
                       "rtp://127.0.0.1:5004",
                       "/dev/video0",
                       " rtsp://127.0.0.1/x"};
  for (const char* url : bad) {
    // Arbitrary non-zero values, so the checks below can tell that a refused call left both
    // outputs untouched.
    int w = 7, h = 9;
    EXPECT_EQ(rtsp_api_connectServer(url, 1, OnFrame, w, h, reinterpret_cast<long>(&sink)),
              kStreamletBadAddress)
        << url;
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 9);
  }
  int w = 0, h = 0;
  EXPECT_EQ(rtsp_api_connectServer(nullptr, 1, OnFrame, w, h, 0), kStreamletBadAddress);
  // The scheme is valid and the text is 5017 characters long, so its length is what gets it
  // refused.
  std::string huge = "rtsp://127.0.0.1/" + std::string(5000, 'a');
  EXPECT_EQ(rtsp_api_connectServer(huge.c_str(), 1, OnFrame, w, h, 0), kStreamletBadAddress);
  // With a well-formed address the other arguments decide the result, which has its own error
  // code.
  EXPECT_EQ(rtsp_api_connectServer("rtsp://127.0.0.1/x", -1, OnFrame, w, h, 0), kStreamletBadArgs);
  EXPECT_EQ(rtsp_api_connectServer("rtsp://127.0.0.1/x", 1, nullptr, w, h, 0), kStreamletBadArgs);
  // Channels that are not open, -1 included, are accepted and ignored.
  rtsp_api_disConnect(-1);
  rtsp_api_disConnect(5);
}

TEST(StreamletTest, ClosedPortAndSilentServerFailWithinTheOpenTimeout) {
  // A listening socket that never answers: the open time-out must end the attempt.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the kernel picks a free one; getsockname reads it back for the URL.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes TCP connections for a listening socket even though nobody calls accept.
  // The client therefore connects and then waits for an RTSP reply that never comes.
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);

  rtsp_api_setTimeouts(700, 700, 100, 400);
  int w = 0, h = 0;
  auto start = std::chrono::steady_clock::now();
  std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/cam";
  EXPECT_EQ(rtsp_api_connectServer(url.c_str(), 2, OnFrame, w, h, 0), kStreamletOpenFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  close(fd);
  // Nothing listens any more: refused at once.
  EXPECT_EQ(rtsp_api_connectServer(url.c_str(), 2, OnFrame, w, h, 0), kStreamletOpenFailed);
  rtsp_api_disConnect(2);
}

TEST_F(StreamletServerTest, DeliversI420PicturesOfTheStreamSize) {
  int w = 0, h = 0;
  // The size is already known when connect returns 0, so w and h can be checked before any frame
  // is awaited.
  ASSERT_EQ(rtsp_api_connectServer(server_.Url().c_str(), 3, OnFrame, w, h, reinterpret_cast<long>(&sink_)),
            0);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  ASSERT_TRUE(sink_.WaitFrames(10));
  {
    // The channel is still open here and its thread may be inside OnFrame, so the fields are read
    // under the lock.
    std::lock_guard<std::mutex> lock(sink_.mu);
    EXPECT_EQ(sink_.bad_frames, 0);
    EXPECT_EQ(sink_.last_channel, 3);
    EXPECT_EQ(sink_.last_user, reinterpret_cast<long>(&sink_));
    EXPECT_EQ(sink_.width, 320);
    EXPECT_EQ(sink_.height, 240);
    EXPECT_TRUE(sink_.varied_luma);
  }
  sink_.closed = true;
  rtsp_api_disConnect(3);
  // Once disconnect returns no callback may come; a second disconnect is a no-op.
  int seen = sink_.Frames();
  rtsp_api_disConnect(3);
  rtsp_api_disConnect(-1);
  std::this_thread::sleep_for(300ms);  // looking for the absence of callbacks
  EXPECT_EQ(sink_.after_close.load(), 0);
  EXPECT_EQ(sink_.Frames(), seen);
}

TEST_F(StreamletServerTest, ReconnectsAfterTheServerRestarts) {
  int w = 0, h = 0;
  ASSERT_EQ(rtsp_api_connectServer(server_.Url().c_str(), 0, OnFrame, w, h, reinterpret_cast<long>(&sink_)),
            0);
  ASSERT_TRUE(sink_.WaitFrames(5));
  int port = server_.port();
  server_.Stop();
  // The stream breaks; the channel keeps trying until the camera is back on the same port.
  TestServer again;
  // Uses the old port instead of 0, because the channel still holds the URL it was opened with.
  ASSERT_TRUE(again.Start(port, 320, 240));
  // The new target is relative to the frames already counted: with 12 so far, the wait below ends
  // at 17.
  int before = sink_.Frames();
  ASSERT_TRUE(sink_.WaitFrames(before + 5, 30s));
  EXPECT_GE(rtsp_api_reconnectCount(0), 1);
  {
    std::lock_guard<std::mutex> lock(sink_.mu);
    EXPECT_EQ(sink_.bad_frames, 0);
  }
  sink_.closed = true;
  rtsp_api_disConnect(0);
  // Closing the channel also clears its count.
  EXPECT_EQ(rtsp_api_reconnectCount(0), 0);
}

TEST_F(StreamletServerTest, DisconnectWhileTheServerIsGoneEndsPromptly) {
  int w = 0, h = 0;
  ASSERT_EQ(rtsp_api_connectServer(server_.Url().c_str(), 6, OnFrame, w, h, reinterpret_cast<long>(&sink_)),
            0);
  ASSERT_TRUE(sink_.WaitFrames(2));
  server_.Stop();
  auto start = std::chrono::steady_clock::now();
  rtsp_api_disConnect(6);
  // The bound lies below the 8000 ms given first in SetUp, so a disconnect that sat out an
  // interval that long would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// rtsps://: the same stream over TLS, with a throwaway self-signed certificate made here.
TEST(StreamletTlsTest, DeliversPicturesOverRtsps) {
  if (!ServerToolsPresent()) GTEST_SKIP() << "GStreamer RTSP server not installed";
  // mkdtemp writes the final name into this buffer, so it must be a writable array.
  char dir[] = "/tmp/streamlet-tls-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string pem = std::string(dir) + "/server.pem";
  const std::string make =
      std::string("cd ") + dir +
      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem"
      " -days 1 -subj /CN=127.0.0.1 >/dev/null 2>&1 && cat cert.pem key.pem > server.pem";
  ASSERT_EQ(system(make.c_str()), 0);
  TestServer server;
  ASSERT_TRUE(server.Start(0, 320, 240, {"--bright", "--tls", pem}));
  rtsp_api_setTimeouts(8000, 2000, 100, 400);
  Sink sink;
  int w = 0, h = 0;
  // The plain scheme against the TLS port fails; rtsps:// opens.
  EXPECT_NE(rtsp_api_connectServer(server.Url("rtsp").c_str(), 8, OnFrame, w, h, 0), 0);
  ASSERT_EQ(
      rtsp_api_connectServer(server.Url("rtsps").c_str(), 8, OnFrame, w, h, reinterpret_cast<long>(&sink)),
      0);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_TRUE(sink.WaitFrames(5));
  sink.closed = true;
  rtsp_api_disConnect(8);
  {
    std::lock_guard<std::mutex> lock(sink.mu);
    EXPECT_EQ(sink.bad_frames, 0);
  }
  server.Stop();
  system((std::string("rm -rf ") + dir).c_str());
}

// fetch_add returns the earlier value, so the first call alone disconnects, while later calls
// would still show up in the count.
void DisconnectSelf(int channel, char*, int, int, int, long user) {
  auto* done = reinterpret_cast<std::atomic<int>*>(user);
  if (done->fetch_add(1) == 0) rtsp_api_disConnect(channel);
}

TEST_F(StreamletServerTest, DisconnectFromInsideTheCallbackIsSafe) {
  std::atomic<int> calls{0};
  int w = 0, h = 0;
  ASSERT_EQ(
      rtsp_api_connectServer(server_.Url().c_str(), 7, DisconnectSelf, w, h, reinterpret_cast<long>(&calls)),
      0);
  // Re-using the channel number afterwards works.
  for (int i = 0; i < 200 && calls.load() == 0; ++i)
    std::this_thread::sleep_for(50ms);
  // The loop above allows up to 200 * 50 ms = 10 s for the first picture. A count of 2 would mean
  // that a callback ran after the disconnect made inside the first one.
  EXPECT_EQ(calls.load(), 1);
  ASSERT_EQ(rtsp_api_connectServer(server_.Url().c_str(), 7, OnFrame, w, h, reinterpret_cast<long>(&sink_)),
            0);
  ASSERT_TRUE(sink_.WaitFrames(2));
  sink_.closed = true;
  rtsp_api_disConnect(7);
  // Checked again after the channel was reused, to show that the old callback did not come back
  // with it.
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
