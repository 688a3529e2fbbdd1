// zovavir-open: opens a waiting meeting on a running zovavir-server, so that every client
// waiting for it on the meeting websocket is let in.
//
//   zovavir-open <meeting code> [--host 127.0.0.1] [--http-port 8080] [--admin-key-file F]
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <string>

#include "admin_key.h"
#include "corvane/datadir.h"

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;

int main(int argc, char** argv) {
  std::string code, host = "127.0.0.1", port = "8080", key_file = corvane::DataPath("zovavir-admin.key");
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--host" || a == "--http-port" || a == "--admin-key-file") && i + 1 < argc) {
      (a == "--host" ? host : a == "--http-port" ? port : key_file) = argv[++i];
    } else if (code.empty() && !a.empty() && a[0] != '-') {
      code = a;
    } else {
      std::fprintf(stderr, "usage: zovavir-open <code> [--host H] [--http-port P] [--admin-key-file F]\n");
      return 2;
    }
  }
  if (code.empty() || code.size() > 11 || code.find_first_not_of("0123456789") != std::string::npos) {
    std::fprintf(stderr, "zovavir-open: the meeting code is up to 11 digits\n");
    return 2;
  }
  const std::string key = zovavir::http::LoadAdminKey(key_file);
  if (key.empty()) {
    std::fprintf(stderr, "zovavir-open: no usable admin key in %s\n", key_file.c_str());
    return 1;
  }
  try {
    net::io_context ioc;
    net::ip::tcp::resolver resolver(ioc);
    beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(10));
    stream.connect(resolver.resolve(host, port));
    bhttp::request<bhttp::string_body> req(bhttp::verb::post, "/admin/open", 11);
    req.set(bhttp::field::host, host);
    req.set(bhttp::field::content_type, "application/json");
    req.set("X-Zovavir-Admin", key);
    req.body() = "{\"zovavirCode\":\"" + code + "\"}";
    req.prepare_payload();
    bhttp::write(stream, req);
    beast::flat_buffer buffer;
    bhttp::response<bhttp::string_body> res;
    bhttp::read(stream, buffer, res);
    std::printf("%s\n", res.body().c_str());
    return res.result() == bhttp::status::ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zovavir-open: %s\n", e.what());
    return 1;
  }
}
