// zovavir-open: opens a waiting meeting on a running zovavir-server, so that every client
// waiting for it on the meeting websocket is let in.
//
//   zovavir-open <meeting code> [--host 127.0.0.1] [--http-port 8080] [--admin-key-file F]
//                [--tls] [--tls-ca F]
//
// --tls speaks HTTPS to a server started with a certificate, verified against the system's
// CAs (and the one of --tls-ca, which implies --tls) and the host name.
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdio>
#include <string>

#include "admin_key.h"
#include "corvane/datadir.h"

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;

namespace {

const char kUsage[] =
    "usage: zovavir-open <code> [--host H] [--http-port P] [--admin-key-file F] [--tls] [--tls-ca F]\n";

// Runs the one request over an already connected stream, plain or TLS, and turns the answer into
// the exit code: 0 for HTTP 200, 1 for every other status. Failed writes and reads throw and end
// in main's catch.
template <class Stream>
int Post(Stream& stream, const std::string& host, const std::string& key, const std::string& code) {
  bhttp::request<bhttp::string_body> req(bhttp::verb::post, "/admin/open", 11);
  req.set(bhttp::field::host, host);
  req.set(bhttp::field::content_type, "application/json");
  req.set("X-Zovavir-Admin", key);
  // The code goes into the JSON unescaped; this relies on main letting only 1 to 11 decimal digits
  // through.
  req.body() = "{\"zovavirCode\":\"" + code + "\"}";
  // Derives Content-Length from the body, so it has to come after the body is set.
  req.prepare_payload();
  bhttp::write(stream, req);
  beast::flat_buffer buffer;
  bhttp::response<bhttp::string_body> res;
  bhttp::read(stream, buffer, res);
  // Printed whatever the status, so a refusal shows the server's own answer too.
  std::printf("%s\n", res.body().c_str());
  return res.result() == bhttp::status::ok ? 0 : 1;
}

}  // namespace

// Exit codes: 2 for a bad command line, 1 for a missing key, a failed connection or a refusal, 0
// once the server answers 200.
int main(int argc, char** argv) {
  std::string code, host = "127.0.0.1", port = "8080", key_file = corvane::DataPath("zovavir-admin.key");
  std::string ca_file;
  bool tls = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option given last, without its value, fails the i + 1 test and, as it starts with '-',
    // falls through to the usage text.
    if ((a == "--host" || a == "--http-port" || a == "--admin-key-file" || a == "--tls-ca") && i + 1 < argc) {
      (a == "--host" ? host : a == "--http-port" ? port : a == "--tls-ca" ? ca_file : key_file) = argv[++i];
      if (a == "--tls-ca") tls = true;
    } else if (a == "--tls") {
      tls = true;
    } else if (code.empty() && !a.empty() && a[0] != '-') {
      // Only the first bare word is taken; a second one ends in the usage text.
      code = a;
    } else {
      std::fprintf(stderr, "%s", kUsage);
      return 2;
    }
  }
  if (code.empty() || code.size() > 11 || code.find_first_not_of("0123456789") != std::string::npos) {
    std::fprintf(stderr, "zovavir-open: the meeting code is up to 11 digits\n");
    return 2;
  }
  const std::string key = zovavir::http::LoadAdminKey(key_file, false);
  if (key.empty()) {
    std::fprintf(stderr, "zovavir-open: no usable admin key in %s\n", key_file.c_str());
    return 1;
  }
  try {
    net::io_context ioc;
    net::ip::tcp::resolver resolver(ioc);
    if (!tls) {
      beast::tcp_stream stream(ioc);
      stream.expires_after(std::chrono::seconds(10));
      stream.connect(resolver.resolve(host, port));
      return Post(stream, host, key, code);
    }
    ssl::context ctx(ssl::context::tls_client);
    ctx.set_default_verify_paths();
    // Adds to the system's CAs loaded above rather than replacing them.
    if (!ca_file.empty()) ctx.load_verify_file(ca_file);
    ctx.set_verify_mode(ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
    // The name travels in the first handshake message, so it must be set before handshake().
    if (!SSL_set_tlsext_host_name(stream.native_handle(), host.c_str()))
      throw std::runtime_error("cannot set the server name");
    // Chain verification alone would accept a valid certificate issued for another host; this also
    // ties it to the name given.
    stream.set_verify_callback(ssl::host_name_verification(host));
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
    beast::get_lowest_layer(stream).connect(resolver.resolve(host, port));
    stream.handshake(ssl::stream_base::client);
    return Post(stream, host, key, code);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zovavir-open: %s\n", e.what());
    return 1;
  }
}
