#!/usr/bin/python3
"""A loopback RTSP server with one H.264 test stream, for the Streamlet tests.

Usage: rtsp_test_server.py PORT WIDTH HEIGHT [--bright] [--tls PEM]   (PORT 0 picks a free port)
  --bright   a black ball moving on a white ground (mean brightness near the top), so that a
             reader can tell this picture from the client's own test camera
  --tls PEM  serve rtsps:// with the certificate and private key in PEM
Prints "PORT <n>" on standard output once it listens, then serves until killed or until its
standard input closes.
"""
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
gi.require_version("GstRtsp", "1.0")
from gi.repository import Gio, GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def main():
    port, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rest = sys.argv[4:]
    bright = "--bright" in rest
    pem = rest[rest.index("--tls") + 1] if "--tls" in rest else None
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(port)
    factory = GstRtspServer.RTSPMediaFactory()
    colours = " background-color=0xffffffff foreground-color=0xff000000" if bright else ""
    factory.set_launch(
        f"( videotestsrc is-live=true pattern=ball{colours} ! "
        f"video/x-raw,width={width},height={height},framerate=15/1 ! "
        "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 ! "
        "rtph264pay name=pay0 pt=96 config-interval=1 )")
    factory.set_shared(True)
    factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
    if pem:
        # Anyone may play the stream; only the transport is TLS.
        auth = GstRtspServer.RTSPAuth()
        auth.set_tls_certificate(Gio.TlsCertificate.new_from_file(pem))
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "anonymous")
        auth.set_default_token(token)
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_permission_for_role("anonymous", "media.factory.access", True)
        permissions.add_permission_for_role("anonymous", "media.factory.construct", True)
        factory.set_permissions(permissions)
        server.set_auth(auth)
    server.get_mount_points().add_factory("/cam", factory)
    if server.attach(None) == 0:
        print("FAILED", flush=True)
        return 1
    print(f"PORT {server.get_bound_port()}", flush=True)
    loop = GLib.MainLoop()
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.HUP | GLib.IOCondition.IN, lambda *a: loop.quit())
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
