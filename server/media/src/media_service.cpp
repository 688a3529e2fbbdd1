// Registers the media side with zovavir-server and hands it the room membership of the
// signalling side.
//
// Options: "mosaic-width", "mosaic-height" (default 1280x720), "mosaic-fps" (25) and
// "media-impair" (impairment of the media peers' outgoing datagrams, e.g. "loss=5"; tests). The
// media sockets listen on the signalling service's "bind" address.
#include <cstdio>

#include "CP2PNetwork.h"
#include "zovavir/media.h"
#include "zovavir/service.h"

namespace zovavir {
namespace {

class MediaService : public Service {
 public:
  bool Start(Options& options) override {
    MediaConfig c;
    bool ok = true, all = true;
    c.mosaic_width = static_cast<int>(options.GetInt("mosaic-width", 1280, 64, 1920, &ok));
    all &= ok;
    c.mosaic_height = static_cast<int>(options.GetInt("mosaic-height", 720, 64, 1080, &ok));
    all &= ok;
    c.fps = static_cast<int>(options.GetInt("mosaic-fps", 25, 1, 60, &ok));
    all &= ok;
    c.impair = options.Get("media-impair", "");
    // The members' media sockets listen where every other service does.
    const std::string bind = options.Get("bind", "127.0.0.1");
    if (!Tessal_SetDefaultBindAddress(bind)) {
      std::fprintf(stderr, "media: cannot listen on \"%s\": not an IPv4 address\n", bind.c_str());
      return false;
    }
    std::string error;
    if (!all || !server_.Start(c, &error)) {
      std::fprintf(stderr, "media: %s\n", all ? error.c_str() : "an option is not a number in range");
      return false;
    }
    MediaRosterSlot().store(&server_);
    return true;
  }
  void Stop() override {
    MediaRosterSlot().store(nullptr);
    server_.Stop();
  }

 private:
  MediaServer server_;
};

}  // namespace

ZOVAVIR_REGISTER_SERVICE(media,
                         ServiceInfo{"media",
                                     6,
                                     {{"mosaic-width", "1280", "width of each room's mosaic"},
                                      {"mosaic-height", "720", "height of each room's mosaic"},
                                      {"mosaic-fps", "25", "mosaic pictures per second"},
                                      {"media-impair", "", "impairment of outgoing media (loss=5,...)"}},
                                     [] { return std::make_unique<MediaService>(); }});

}  // namespace zovavir
