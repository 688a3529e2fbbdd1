// zovavir-server as a child process for tests and benchmarks that speak to it from outside: the
// demo data, ephemeral ports, a folder of its own (removed at the end), its output kept for the
// failure message. Plain POSIX, no Qt.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace corvane_testing {

// The constructor blocks until the child has printed its ports and meeting code, has exited, or 30
// seconds have passed. It doesn't throw on failure, so callers check ready() first. Meanwhile
// reader_ appends the child's output to log_ under mutex_, and the constructor polls copies of it
// through Log().
class ServerProcess {
 public:
  // `binary`: the server program; `extra`: arguments after the standard ones (ports 0, the
  // folder's database and key, --demo with `demo_password`).
  ServerProcess(const std::string& binary, const std::string& demo_password,
                const std::vector<std::string>& extra = {}) {
    char dir[] = "/tmp/zovavir-test-XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    int out[2];
    // Close-on-exec drops both pipe ends in the child at execv; the dup2 copies on 1 and 2 don't
    // inherit the flag, so its output still arrives.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {binary,
                                     "--http-port",
                                     "0",
                                     "--ws-port",
                                     "0",
                                     "--signal-port",
                                     "0",
                                     "--db",
                                     dir_ + "/z.db",
                                     "--admin-key-file",
                                     dir_ + "/admin.key",
                                     "--demo",
                                     "--demo-password",
                                     demo_password};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      setenv("ZOVAVIR_DATA_DIR", dir_.c_str(), 1);
      std::vector<char*> argv;
      for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit skips the atexit handlers and the stdio buffers
      // copied from the parent, which would otherwise run or be written twice.
      _exit(127);
    }
    // The parent must give up its write end, or read() would never return 0 and the join in the
    // destructor would hang.
    close(out[1]);
    out_ = out[0];
    reader_ = std::thread([this] {
      char buf[4096];
      ssize_t r;
      while ((r = read(out_, buf, sizeof buf)) > 0) {
        std::lock_guard<std::mutex> g(mutex_);
        log_.append(buf, static_cast<size_t>(r));
      }
    });
    const std::regex http("listening on http://[^:]+:(\\d+), websocket on port (\\d+)"),
        signal("signalling: listening on [^:]+:(\\d+)"), demo("demo meeting (\\d{8}) ");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      std::smatch h, s, d;
      const std::string text = Log();
      if (std::regex_search(text, h, http) && std::regex_search(text, s, signal) &&
          std::regex_search(text, d, demo)) {
        http_port_ = std::stoi(h[1]);
        ws_port_ = std::stoi(h[2]);
        signal_port_ = std::stoi(s[1]);
        // Eight captured digits become eleven: 12345678 gives 00012345678.
        meeting_ = "000" + d[1].str();
        return;
      }
      // An early exit is noticed here instead of after the full wait. The child is now reaped, so
      // pid_ goes back to -1 to keep the destructor from signalling a number the system may have
      // reused.
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    // The order matters: the child's end closes its side of the pipe, which lets the reader's loop
    // finish, and only then may out_ be closed under it.
    if (reader_.joinable()) reader_.join();
    if (out_ >= 0) close(out_);
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::string Log() {
    std::lock_guard<std::mutex> g(mutex_);
    return log_;
  }
  // The ports are set together once all three patterns match, so they stay 0 after any early
  // return or timeout.
  bool ready() const { return http_port_ > 0 && signal_port_ > 0; }
  int http_port() const { return http_port_; }
  int signal_port() const { return signal_port_; }
  int ws_port() const { return ws_port_; }
  // The running demo meeting's code, 11 digits.
  const std::string& meeting() const { return meeting_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string log_;
  int http_port_ = 0, signal_port_ = 0, ws_port_ = 0;
  std::string meeting_;
};

}  // namespace corvane_testing
