// Plain HTTP/1.1 over a loopback socket for tests and benchmarks that play a hostile client:
// the request is written whole before the constructor returns, the answer read with a bound.
// Also the encodings of the face sign-in form.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane_testing {

// One HTTP request on its own connection, written whole before this returns; `Answer` then reads
// the reply, waiting at most `seconds`.
class RawHttp {
 public:
  RawHttp(int port, const std::string& method, const std::string& path, const std::string& type,
          const std::string& body) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    const std::string request =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    size_t sent = 0;
    while (sent < request.size()) {
      const ssize_t n = send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }
  ~RawHttp() {
    if (fd_ >= 0) close(fd_);
  }
  // The reply's body, or nothing when no whole reply came in time.
  std::optional<std::string> Answer(int seconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    std::string answer;
    char buf[65536];
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd pf{fd_, POLLIN, 0};
      if (left <= 0 || poll(&pf, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      const ssize_t r = recv(fd_, buf, sizeof buf, 0);
      if (r < 0) return std::nullopt;
      if (r == 0) break;
      answer.append(buf, static_cast<size_t>(r));
    }
    const auto start = answer.find("\r\n\r\n");
    if (start == std::string::npos) return std::nullopt;
    return answer.substr(start + 4);
  }

 private:
  int fd_ = -1;
};

inline std::string Base64(const std::string& bin) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bin.size(); i += 3) {
    const unsigned v = (uint8_t(bin[i]) << 16) | (uint8_t(bin[i + 1]) << 8) | uint8_t(bin[i + 2]);
    for (int s = 18; s >= 0; s -= 6)
      out += k[(v >> s) & 63];
  }
  if (i < bin.size()) {
    const unsigned v = (uint8_t(bin[i]) << 16) | (i + 1 < bin.size() ? uint8_t(bin[i + 1]) << 8 : 0);
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += i + 1 < bin.size() ? k[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The face sign-in form: the picture as Base64, percent-encoded.
inline std::string FaceSignInForm(const std::string& jpeg) {
  std::string field;
  for (char c : Base64(jpeg)) {
    if (c == '+')
      field += "%2B";
    else if (c == '/')
      field += "%2F";
    else if (c == '=')
      field += "%3D";
    else
      field += c;
  }
  return "deviceNo=736482594358&faceImgBase=" + field + "&fileEncryType=00";
}

}  // namespace corvane_testing
