// Runs one ostrel-cli process for the loopback tests: commands go to its standard input, its
// event lines ("MSG ...", "CMD ...") are read from its standard output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

class CliProcess {
 public:
  CliProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const std::string& log) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int lf = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (lf >= 0) dup2(lf, 2);
      for (const auto& e : env)
        putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(OSTREL_CLI_PATH));
      for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(OSTREL_CLI_PATH, argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~CliProcess() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  void Send(const std::string& line) {
    std::string l = line + "\n";
    ssize_t w = write(in_, l.data(), l.size());
    (void)w;
  }
  void CloseInput() {
    close(in_);
    in_ = -1;
  }

  // Waits for a line containing `text` after the last line found; returns its index or -1.
  int WaitFor(const std::string& text, int timeout_ms = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      for (size_t i = next_; i < lines_.size(); ++i) {
        if (lines_[i].find(text) != std::string::npos) {
          next_ = i + 1;
          return static_cast<int>(i);
        }
      }
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count());
      if (left <= 0 || !ReadSome(left)) return -1;
    }
  }
  // Index of the first line containing `text` (any position), or -1.
  int Find(const std::string& text) const {
    for (size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
  }
  // A line containing `text` stands anywhere already, or comes: for lines whose order against
  // the one last waited for is not fixed.
  bool Seen(const std::string& text, int timeout_ms = 20000) { return Find(text) >= 0 || WaitFor(text, timeout_ms) >= 0; }
  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& l : lines_)
      n += l.find(text) != std::string::npos;
    return n;
  }

  // Waits for the process to end; its exit code, or -1 on time-out or a signal.
  int WaitExit(int timeout_ms = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      ReadSome(10);
      int st = 0;
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        while (ReadSome(0)) {
        }
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
    }
    return -1;
  }
  const std::vector<std::string>& lines() const { return lines_; }
  // Hands over the lines read so far and forgets them, so that a long run keeps none
  // (WaitFor and Find then see only what arrives afterwards).
  std::vector<std::string> TakeLines() {
    std::vector<std::string> out;
    out.swap(lines_);
    next_ = 0;
    return out;
  }
  std::string Dump() const {
    std::string all;
    for (const auto& l : lines_)
      all += l + "\n";
    return all;
  }

 private:
  bool ReadSome(int timeout_ms) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    ssize_t r = read(out_, buf, sizeof buf);
    if (r <= 0) return false;
    partial_.append(buf, r);
    size_t nl;
    while ((nl = partial_.find('\n')) != std::string::npos) {
      lines_.push_back(partial_.substr(0, nl));
      partial_.erase(0, nl + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  bool exited_ = false;
  std::vector<std::string> lines_;
  std::string partial_;
  size_t next_ = 0;
};
