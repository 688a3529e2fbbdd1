// The SDK's small HTTP/1.1 client: private-room downloads, the server address lookup with its
// fallback file "mydns.conf", and the looping audio file source.
//
// Every length from the wire is checked: the response header must end within 4095 bytes, the
// body must announce a length of at most 10 MiB, and a download is written to a temporary
// file that replaces the old one only when complete.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "sdk_internal.h"

namespace {

// Limits each single wait on a socket, not a whole transfer: every successful read starts a new
// period.
constexpr int kHttpTimeoutMs = 8000;
constexpr size_t kHeaderMax = 4095;
constexpr long long kBodyMax = 10485760;

// Takes the path, then the host. As the connection is kept alive, its closing does not mark the
// end of the body, which is why SDK_Http_Download insists on a Content-Length.
const char kRequest[] =
    "GET %s HTTP/1.1\r\nAccept: "
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537(KHTML, like Gecko) "
    "Chrome/47.0.2526Safari/537.36\r\nHost: %s\r\nConnection: keep-alive\r\n\r\n";

// Polls in 10 ms slices until the deadline, carrying on after a signal. True can also mean an
// error or hang-up on the socket, so callers must check the outcome of the operation that follows.
bool WaitFd(int fd, short events, int ms) {
  uint32_t start = SDK_Tick();
  while (SDK_TickDiff(start, SDK_Tick()) < static_cast<uint32_t>(ms)) {
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, 10);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
  return false;
}

// Returns a connected blocking socket, or 0 on failure; callers and SDK_Http_Close treat 0 as no
// socket. The address must be numeric IPv4, so names go through SDK_Dns_ResolveHost first.
int SDK_Http_Connect(const char* ip, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  printf("sck: %d\n", fd);
  // Non-blocking for the connect alone, so that WaitFd can bound it to 8 seconds instead of the
  // system's own timeout.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, ip, &a.sin_addr) != 1) {
    close(fd);
    return 0;
  }
  printf("on connect http server: %s---%d\n", ip, port);
  int r = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (r != 0 && errno != EINPROGRESS) {
    printf("Connect server Error:code: %d, desc: %s\n\a", errno, strerror(errno));
    close(fd);
    return 0;
  }
  if (r != 0 && !WaitFd(fd, POLLOUT, kHttpTimeoutMs)) {
    printf("connect error , : %s \n", "timeout");
    close(fd);
    return 0;
  }
  int err = 0;
  socklen_t el = sizeof err;
  // A failed connect also makes the socket writable, so the real result has to be read from
  // SO_ERROR.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0 || err != 0) {
    printf("Maybe connect is error \n");
    close(fd);
    return 0;
  }
  printf("connect success really \n");
  // SendAll expects blocking sends: on a non-blocking socket a full send buffer would look like a
  // failure.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
  return fd;
}

// Returns the bytes read, which may be fewer than asked, or -1. A timeout, an error and an orderly
// close by the server all give -1, so callers have to know from the length when they are finished.
int SDK_Http_Recv(int fd, void* buf, size_t size) {
  if (!WaitFd(fd, POLLIN, kHttpTimeoutMs)) {
    printf("read select time out !!!!\n");
    return -1;
  }
  ssize_t r = recv(fd, buf, size, 0);
  return r > 0 ? static_cast<int>(r) : -1;
}

void SDK_Http_Close(int fd) {
  if (fd <= 0) return;
  shutdown(fd, SHUT_RDWR);
  close(fd);
  printf("http close socket : %d\n", fd);
}

// Takes the first result. The hints restrict the answer to IPv4, which makes the cast to
// sockaddr_in valid. On failure *ip is left unchanged.
bool SDK_Dns_ResolveHost(const std::string& host, std::string* ip) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) {
    printf("can't get ip address .....: %s\n", host.c_str());
    return false;
  }
  char text[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(res);
  printf("HostName :%s\n", host.c_str());
  printf("IP Address :%s\n", text);
  *ip = text;
  return true;
}

bool SendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    // send may take part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed by
    // the peer into an error return instead of a SIGPIPE, which by default ends the process.
    ssize_t w = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (w <= 0) return false;
    off += static_cast<size_t>(w);
  }
  return true;
}

std::string BuildRequest(const char* path, const std::string& host) {
  // sizeof counts the terminator and both %s markers, so the text fits. The resize afterwards cuts
  // the spare zero bytes, which would otherwise be sent to the server.
  std::string out(sizeof kRequest + strlen(path) + host.size() + 8, '\0');
  int n = snprintf(&out[0], out.size(), kRequest, path, host.c_str());
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// Zero for a missing file as well as an empty one. SDK_Http_Download can take it so, because it
// refuses a zero Content-Length before comparing sizes.
long long FileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_size;
}

// The audio file source.
struct AudioFile {
  // Guards the fields below. cursor is the offset of the next frame in data, and broken stays set
  // until the next SDK_AudioFile_Open.
  CSysTools lock;
  std::vector<uint8_t> data;
  size_t cursor = 0;
  bool broken = false;
};
AudioFile& Audio() {
  // Created on first use and deliberately not destroyed, so a thread still reading during process
  // exit does not meet a destructed object.
  static AudioFile* a = new AudioFile;
  return *a;
}

}  // namespace

bool SDK_Http_ParseUrl(const std::string& address, SDK_HttpUrl* out) {
  std::string s = address;
  out->port = 80;
  if (s.compare(0, 7, "http://") == 0)
    s = s.substr(7);
  else if (s.compare(0, 8, "https://") == 0)
    s = s.substr(8);
  size_t slash = s.find('/');
  out->host = s.substr(0, slash);
  size_t colon = out->host.find(':');
  if (colon != std::string::npos) {
    int p = atoi(out->host.c_str() + colon + 1);
    if (p <= 0 || p > 65535) return false;
    out->port = p;
    // Cut only after the port has been read from the same string.
    out->host.resize(colon);
  }
  size_t last = address.rfind('/');
  out->name = last == std::string::npos ? s : address.substr(last + 1);
  return !out->host.empty();
}

// Picks out three fields by text search; one that is absent or unreadable keeps the default of
// SDK_HttpHeader. For "HTTP/1.1 200 OK" the number after the first space gives status 200.
SDK_HttpHeader SDK_Http_ParseHeader(const std::string& text) {
  SDK_HttpHeader h;
  size_t p = text.find("HTTP/");
  if (p != std::string::npos) {
    size_t sp = text.find(' ', p);
    if (sp != std::string::npos) h.status = atoi(text.c_str() + sp + 1);
  }
  p = text.find("Content-Type:");
  if (p != std::string::npos) {
    p += 13;
    while (p < text.size() && text[p] == ' ')
      ++p;
    size_t e = text.find_first_of("\r\n ;", p);
    // If no delimiter follows, e is npos and the difference is huge; the cap of 127 characters
    // then applies, and substr stops at the end of the text.
    h.content_type = text.substr(p, std::min<size_t>(e - p, 127));
  }
  p = text.find("Content-Length:");
  if (p != std::string::npos) {
    const char* s = text.c_str() + p + 15;
    while (*s == ' ')
      ++s;
    // Requiring a digit rejects signs, which strtoll would accept. errno is cleared first because
    // strtoll reports overflow through it, and an overflowing length is ignored.
    if (*s >= '0' && *s <= '9') {
      errno = 0;
      long long v = strtoll(s, nullptr, 10);
      if (errno == 0) h.content_length = v;
    }
  }
  return h;
}

// Returns 1 if save_path holds the file afterwards, either newly written or judged unchanged, and
// 0 otherwise. address supplies the host and port, path is what the request asks for. Once the
// socket is stored in rec, every exit passes through done.
int SDK_Http_Download(stHttpDownload* rec, const char* address, const char* path, const char* save_path) {
  int result = 0;
  {
    std::lock_guard<CSysTools> g(rec->lock);
    if (rec->stop) {
      printf("has stop http download .... \n");
      return 0;
    }
  }
  long long existing = FileSize(save_path);
  if (existing) printf("file has exsit: len = %lld\n", existing);
  printf("1: on prase address:: %s\n", address);
  SDK_HttpUrl url;
  std::string ip;
  if (!SDK_Http_ParseUrl(address, &url) || !SDK_Dns_ResolveHost(url.host, &ip)) {
    printf("can't get server's ip \n");
    return 0;
  }
  printf("\t url: %s\n\t host: %s\n\t ip_addr: %s\n\t port: %d\n\t file_name : %s\n\n", address,
         url.host.c_str(), ip.c_str(), url.port, url.name.c_str());
  std::string req = BuildRequest(path, url.host);
  printf("4: on connecting server...\n");
  int fd = SDK_Http_Connect(ip.c_str(), url.port);
  if (!fd) {
    printf("failed to create socket %s\n", ip.c_str());
    return 0;
  }
  {
    std::lock_guard<CSysTools> g(rec->lock);
    // Publishing the socket lets http_stop_download interrupt a wait from another thread.
    rec->sock = fd;
  }
  // Declared ahead of the first goto, since C++ forbids jumping over their initialisation into the
  // scope of done.
  std::string header;
  std::vector<uint8_t> body;
  printf("5: send download request:: \n%s\n", req.c_str());
  if (!SendAll(fd, req)) {
    printf("failed to write get request ...:%s\n", strerror(errno));
    goto done;
  }
  printf("6: on parse the header of response......\n");
  for (;;) {
    char c;
    // One byte at a time, so that reading stops exactly at the end of the header and the first
    // body byte is still in the socket.
    if (SDK_Http_Recv(fd, &c, 1) != 1) {
      printf("failed to read head .........\n");
      goto done;
    }
    header.push_back(c);
    size_t n = header.size();
    // The header ends when its last four characters are each CR or LF, as in the blank line's CR
    // LF CR LF.
    if (n >= 4 && strchr("\r\n", header[n - 1]) && strchr("\r\n", header[n - 2]) &&
        strchr("\r\n", header[n - 3]) && strchr("\r\n", header[n - 4]))
      break;
    if (n >= kHeaderMax) {
      printf("failed to read head .........\n");
      goto done;
    }
  }
  {
    printf("rsp header:\n %s\n", header.c_str());
    SDK_HttpHeader h = SDK_Http_ParseHeader(header);
    printf("\tHTTP rsp status code: %d\n", h.status);
    if (h.status != 200) {
      printf("host server return err status: %d\n", h.status);
      goto done;
    }
    printf("\tHTTP file-type: %s\n", h.content_type.c_str());
    printf("\tHTTP file-len: %lld Bytes\n\n", h.content_length);
    if (h.content_length <= 0 || h.content_length > kBodyMax) {
      // No length, an empty body or one above the limit is a failure, whatever is on disk.
      printf("\n failed to download file .............\n\n");
      goto done;
    }
    // Size is the sole comparison: a file of equal length counts as already downloaded and is left
    // as it is.
    if (h.content_length == existing) {
      printf("len of file is the same, exit \n");
      result = 1;
      goto done;
    }
    printf("7: On downloading......\n");
    // The length has passed the 10 MiB limit by now, so the server cannot force a larger
    // allocation.
    body.resize(static_cast<size_t>(h.content_length));
    size_t got = 0;
    while (got < body.size()) {
      int r = SDK_Http_Recv(fd, body.data() + got, body.size() - got);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    printf("8: close socket !\n");
    if (got != body.size()) {
      printf("\n failed to download file .............\n\n");
      goto done;
    }
    printf("\n success to download file: %s ^_^\n\n", save_path);
    // Written beside the target so that rename stays on one filesystem and replaces the old file
    // in one step. Readers see either the old file or the complete new one.
    std::string tmp = std::string(save_path) + ".part";
    FILE* f = fopen(tmp.c_str(), "wb");
    if (!f) {
      printf("***failed to open file: %s\n", save_path);
      goto done;
    }
    bool written = fwrite(body.data(), 1, body.size(), f) == body.size();
    // fclose stands first so that it runs even after a short write. It can also fail itself, when
    // buffered data does not reach the disk.
    written = fclose(f) == 0 && written;
    if (written && rename(tmp.c_str(), save_path) == 0) {
      result = 1;
    } else {
      unlink(tmp.c_str());
      printf("***failed to open file: %s\n", save_path);
    }
  }
done : {
  // Closing and clearing happen under the lock, so http_stop_download cannot shut down a
  // descriptor number that has since been reused for something else.
  std::lock_guard<CSysTools> g(rec->lock);
  if (rec->sock) SDK_Http_Close(rec->sock);
  rec->sock = 0;
}
  return result;
}

// Shuts the socket down but leaves closing it to SDK_Http_Download, which owns it. The pending
// read there ends, returns -1, and the download finishes as failed.
void http_stop_download(stHttpDownload* rec) {
  printf("enter  http_stop_download \n");
  std::lock_guard<CSysTools> g(rec->lock);
  if (rec->sock) shutdown(rec->sock, SHUT_RDWR);
}

// Expects a body of the form name:IP:port after the header and the four skipped characters. *ip
// and *port are written only when both values are valid.
bool SDK_Dns_ParseAnswer(const std::string& answer, std::string* ip, int* port) {
  // The last run of four CR/LF characters ends the header; four more characters follow it.
  size_t start = std::string::npos;
  for (size_t i = answer.size(); i >= 4; --i) {
    // strchr also finds the terminating zero of its string, so the extra tests keep zero bytes in
    // the answer from counting as line ends.
    if (strchr("\r\n", answer[i - 1]) && strchr("\r\n", answer[i - 2]) && strchr("\r\n", answer[i - 3]) &&
        strchr("\r\n", answer[i - 4]) && answer[i - 1] && answer[i - 2] && answer[i - 3] && answer[i - 4]) {
      start = i;
      break;
    }
  }
  if (start == std::string::npos || start + 4 > answer.size()) {
    printf("can't find content of ip&port \n");
    return false;
  }
  std::string body = answer.substr(start + 4);
  printf("have found content: %s\n", body.c_str());
  size_t c1 = body.find(':');
  size_t c2 = c1 == std::string::npos ? c1 : body.find(':', c1 + 1);
  if (c2 == std::string::npos) {
    printf("can't find content of ip&port \n");
    return false;
  }
  std::string ip_text = body.substr(c1 + 1, c2 - c1 - 1);
  std::string port_text = body.substr(c2 + 1);
  in_addr a;
  int p = atoi(port_text.c_str());
  // 15 characters is the longest dotted IPv4 text. atoi stops at the first non-digit, so a line
  // end after the port does no harm, and text without a number gives 0 and is refused.
  if (ip_text.size() > 15 || inet_pton(AF_INET, ip_text.c_str(), &a) != 1 || p <= 0 || p > 65535) {
    printf("can't find content of ip&port \n");
    return false;
  }
  printf("addr: %s\nip: %s\nport: %s\n", body.substr(0, c1).c_str(), ip_text.c_str(), port_text.c_str());
  *ip = ip_text;
  *port = p;
  return true;
}

// Asks the server first; if a step fails, it falls back to the address saved by an earlier
// success. Returns 0 with both outputs set, or -1 with them untouched.
int SDK_Dns_GetLoginServer(const char* host, const char* path, int port, std::string* ip_out, int* port_out,
                           const char* conf_path) {
  bool ok = false;
  std::string ip;
  int got_port = 0;
  std::string server_ip;
  if (!SDK_Dns_ResolveHost(host, &server_ip)) {
    printf("failed to get server ip !!!\n");
  } else {
    int fd = SDK_Http_Connect(server_ip.c_str(), port);
    if (!fd) {
      printf("failed to connect server ...........\n");
    } else {
      std::string req = BuildRequest(path, server_ip);
      printf("%s", req.c_str());
      if (SendAll(fd, req)) {
        printf("send-ret = %d\n", static_cast<int>(req.size()));
        char buf[1025] = {0};
        int r = SDK_Http_Recv(fd, buf, 1024);
        printf("recv-ret = %d\n", r);
        if (r > 0) ok = SDK_Dns_ParseAnswer(std::string(buf, r), &ip, &got_port);
      }
      SDK_Http_Close(fd);
    }
  }
  if (ok) {
    printf("save info \n");
    // Two lines, IP then port, which is the layout the fallback branch reads back. The file is
    // rewritten after each successful lookup.
    std::ofstream out(conf_path, std::ios::trunc);
    out << ip << "\n" << got_port << "\n";
  } else {
    printf("try to get login server from file \n");
    std::ifstream in(conf_path);
    std::string l1, l2;
    if (std::getline(in, l1) && std::getline(in, l2)) {
      l1 = l1.substr(0, 15);
      int p = atoi(l2.c_str());
      in_addr a;
      // The saved values pass the same checks as a live answer, so a damaged file leads to -1 and
      // not to a bad address.
      if (inet_pton(AF_INET, l1.c_str(), &a) == 1 && p > 0 && p <= 65535) {
        printf("ip: %s\nport: %s\n", l1.c_str(), l2.c_str());
        ip = l1;
        got_port = p;
        ok = true;
      }
    }
  }
  if (!ok) return -1;
  *ip_out = ip;
  *port_out = got_port;
  return 0;
}

// Loads the whole file into memory and rewinds. The old state is cleared first, so after a failed
// open SDK_AudioFile_Next returns 0. Pointers handed out earlier become invalid. An empty file
// counts as a failure.
bool SDK_AudioFile_Open(const char* path) {
  AudioFile& a = Audio();
  std::lock_guard<CSysTools> g(a.lock);
  a.cursor = 0;
  a.data.clear();
  a.broken = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    printf("failed to open file ...: %s\n", path);
    return false;
  }
  a.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  printf("[_http]: name=%s======file_len=%d\n", path, static_cast<int>(a.data.size()));
  return !a.data.empty();
}

// Returns the next frame, header included, and its size. *out points into the loaded data without
// a copy, so it must not be used after another SDK_AudioFile_Open.
int SDK_AudioFile_Next(const uint8_t** out) {
  AudioFile& a = Audio();
  std::lock_guard<CSysTools> g(a.lock);
  if (a.data.empty() || a.broken) {
    printf("[_http]: audio len is invalid: %d\n", static_cast<int>(a.data.size()));
    return 0;
  }
  // Starts again at the first frame once the last has been handed out, which makes the source
  // loop.
  if (a.cursor >= a.data.size()) a.cursor = 0;
  size_t rest = a.data.size() - a.cursor;
  uint64_t l = 0;
  if (rest >= 4) {
    const uint8_t* p = a.data.data() + a.cursor;
    // The first four bytes are the big-endian payload length, followed by four more header bytes.
    // A length of 300 returns 308 and moves the cursor by 308. The 64-bit type keeps l + 8 from
    // wrapping for the largest 32-bit length.
    l = uint64_t(p[0]) << 24 | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | p[3];
  }
  if (rest < 8 || l + 8 > rest) {
    // A broken packet stops the source instead of being retried forever.
    printf("[_http]: get audio data err: %d---%d---%d\n", static_cast<int>(a.cursor), static_cast<int>(l),
           static_cast<int>(rest));
    a.broken = true;
    return 0;
  }
  *out = a.data.data() + a.cursor;
  a.cursor += static_cast<size_t>(l + 8);
  return static_cast<int>(l + 8);
}
