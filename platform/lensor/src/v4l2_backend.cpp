// V4L2 cameras: enumeration through udev (sysfs when udev is not there), format negotiation and
// mmap streaming on a capture thread of our own.
#include <errno.h>
#include <fcntl.h>
#include <libudev.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "backend.h"
#include "v4l2_util.h"

namespace {

// A signal that arrives during the call can make ioctl fail with EINTR, so the call is repeated;
// other errors go back to the caller with errno intact.
int Xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = ioctl(fd, request, arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

// Opens the node just long enough to ask for its capabilities. A node that cannot be opened, for
// instance for lack of permission, counts as unable to capture.
bool CanCapture(const std::string& devnode) {
  int fd = open(devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  v4l2_capability cap{};
  bool ok = false;
  if (Xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
    // capabilities covers the whole physical device, which may have several nodes; device_caps
    // describes this node alone and is valid only when the flag is set. Without this choice a
    // metadata node could pass for a capture node.
    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    ok = (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
  }
  close(fd);
  return ok;
}

// udevWorked tells whether the scan itself succeeded, not whether it found anything: true with an
// empty list means no cameras, and the caller then does not turn to sysfs.
std::vector<lensor_v4l2::NodeRecord> UdevNodes(bool* udevWorked) {
  std::vector<lensor_v4l2::NodeRecord> out;
  *udevWorked = false;
  udev* u = udev_new();
  if (!u) return out;
  udev_enumerate* en = udev_enumerate_new(u);
  if (en && udev_enumerate_add_match_subsystem(en, "video4linux") == 0 &&
      udev_enumerate_scan_devices(en) == 0) {
    *udevWorked = true;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en)) {
      udev_device* dev = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
      if (!dev) continue;
      lensor_v4l2::NodeRecord rec;
      const char* node = udev_device_get_devnode(dev);
      const char* sysname = udev_device_get_sysname(dev);
      const char* name = udev_device_get_sysattr_value(dev, "name");
      const char* index = udev_device_get_sysattr_value(dev, "index");
      // These strings belong to dev, so they are copied into rec before the unref below. A missing
      // attribute is null and leaves the default in place.
      if (node) rec.devnode = node;
      if (sysname) rec.sysname = sysname;
      if (name) rec.name = name;
      while (!rec.name.empty() && (rec.name.back() == '\n' || rec.name.back() == ' '))
        rec.name.pop_back();
      rec.index = index ? std::atoi(index) : 0;
      const char* vid = udev_device_get_property_value(dev, "ID_VENDOR_ID");
      const char* pid = udev_device_get_property_value(dev, "ID_MODEL_ID");
      if (!vid || !pid) {
        // The parent belongs to dev and must not get an unref of its own.
        udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device");
        if (usb) {
          vid = udev_device_get_sysattr_value(usb, "idVendor");
          pid = udev_device_get_sysattr_value(usb, "idProduct");
        }
      }
      if (vid && pid) {
        int v = lensor_v4l2::ParseHexId(vid), p = lensor_v4l2::ParseHexId(pid);
        // Both ids are stored or neither, so a record never holds a vendor without its product.
        if (v >= 0 && p >= 0) {
          rec.vendor = v;
          rec.product = p;
        }
      }
      out.push_back(rec);
      udev_device_unref(dev);
    }
  }
  if (en) udev_enumerate_unref(en);
  udev_unref(u);
  return out;
}

// One camera from negotiation to the end of its stream. Once Start has launched the thread, Run
// alone works on fd_ and buffers_ until it sets done_; the atomics carry the signals between the
// threads. started_ and stop_ are never cleared, so an instance streams at most once.
class V4l2Backend : public LensorBackend {
 public:
  explicit V4l2Backend(const CameraInfo& info) : path_(info.devicePath()) {}

  // The order matters: the thread must be gone before its buffers are unmapped and its descriptor
  // closed. With no callback running, the join waits for about one poll timeout at most.
  ~V4l2Backend() override {
    RequestStop();
    if (thread_.joinable()) thread_.join();
    ReleaseBuffers();
    if (fd_ >= 0) close(fd_);
  }

  int SetResolution(int width, int height, bool mjpeg) override {
    // The capture thread reads the size, stride and fourcc without a lock, so they must not change
    // once it runs.
    if (started_) return kLensorDeviceError;
    if (width <= 0 || height <= 0 || (width & 1) || (height & 1)) return kLensorRefused;
    if (!OpenDevice()) return kLensorDeviceError;
    lensor_v4l2::FormatChoice choice = lensor_v4l2::ChooseFormat(Offered(), width, height, mjpeg);
    if (choice.result != kLensorMjpeg && choice.result != kLensorUncompressed) return choice.result;
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = width;
    fmt.fmt.pix.height = height;
    fmt.fmt.pix.pixelformat = choice.fourcc;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    if (Xioctl(fd_, VIDIOC_S_FMT, &fmt) != 0) {
      std::printf("lensor: VIDIOC_S_FMT %dx%d on %s failed: %s\n", width, height, path_.c_str(),
                  std::strerror(errno));
      return kLensorDeviceError;
    }
    // VIDIOC_S_FMT may succeed with a size or format the driver prefers. Asked for 1280x720 and
    // given 640x480, this refuses, and since the device no longer holds the earlier format, Start
    // is barred until a new negotiation succeeds.
    if (static_cast<int>(fmt.fmt.pix.width) != width || static_cast<int>(fmt.fmt.pix.height) != height ||
        fmt.fmt.pix.pixelformat != choice.fourcc) {
      configured_ = false;
      return kLensorRefused;
    }
    width_ = width;
    height_ = height;
    fourcc_ = choice.fourcc;
    // The driver may pad its rows, so its own row length is kept for Run to compare with width x
    // 2.
    stride_ = static_cast<int>(fmt.fmt.pix.bytesperline);
    configured_ = true;
    return choice.result;
  }

  bool Start(Lensor::FrameFn fn) override {
    if (started_ || !configured_ || fd_ < 0) return false;
    v4l2_requestbuffers req{};
    req.count = 4;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // The driver may grant another count than the one asked for, so the loop below goes by
    // req.count. With a single buffer the driver would have nothing to fill while the callback
    // holds it.
    if (Xioctl(fd_, VIDIOC_REQBUFS, &req) != 0 || req.count < 2) {
      std::printf("lensor: VIDIOC_REQBUFS on %s failed\n", path_.c_str());
      return false;
    }
    for (uint32_t i = 0; i < req.count; ++i) {
      v4l2_buffer buf{};
      buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buf.memory = V4L2_MEMORY_MMAP;
      buf.index = i;
      if (Xioctl(fd_, VIDIOC_QUERYBUF, &buf) != 0) return FailStart();
      void* p = mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buf.m.offset);
      if (p == MAP_FAILED) return FailStart();
      buffers_.push_back({p, buf.length});
      // Each buffer is queued before streaming starts, so the driver has somewhere to put the
      // first picture.
      if (Xioctl(fd_, VIDIOC_QBUF, &buf) != 0) return FailStart();
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(fd_, VIDIOC_STREAMON, &type) != 0) return FailStart();
    // fn_ must be in place before the thread exists, because Run reads it without a lock.
    fn_ = std::move(fn);
    started_ = true;
    done_ = false;
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "lensor-v4l2");
      Run();
    });
    return true;
  }

  void RequestStop() override { stop_ = true; }

  // Never blocks for long: the join comes only after done_, which is the last thing Run sets. Once
  // this has returned true for a started camera, no further callback can come.
  bool Stopped() override {
    if (!started_) return true;
    if (!done_) return false;
    if (thread_.joinable()) thread_.join();
    return true;
  }

  // The file check also notices an unplugged camera when no capture thread is running to set
  // lost_.
  bool Lost() override { return lost_ || access(path_.c_str(), F_OK) != 0; }

 private:
  struct Mapped {
    void* start;
    size_t length;
  };

  bool OpenDevice() {
    if (fd_ >= 0) return true;
    fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      std::printf("lensor: cannot open %s: %s\n", path_.c_str(), std::strerror(errno));
      if (errno == ENOENT || errno == ENODEV) lost_ = true;
      return false;
    }
    return true;
  }

  std::vector<lensor_v4l2::OfferedSize> Offered() {
    std::vector<lensor_v4l2::OfferedSize> out;
    // The driver ends each enumeration with an error; the fixed limits here and on the sizes stop
    // the loops if it never does.
    for (uint32_t f = 0; f < 64; ++f) {
      v4l2_fmtdesc desc{};
      desc.index = f;
      desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      if (Xioctl(fd_, VIDIOC_ENUM_FMT, &desc) != 0) break;
      for (uint32_t s = 0; s < 256; ++s) {
        v4l2_frmsizeenum size{};
        size.index = s;
        size.pixel_format = desc.pixelformat;
        if (Xioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
          out.push_back({desc.pixelformat, static_cast<int>(size.discrete.width),
                         static_cast<int>(size.discrete.height)});
        } else {
          // Stepwise or continuous: offer the sizes of our ladder that fall inside.
          static const int kSizes[][2] = {{1920, 1080}, {1280, 720}, {800, 600}, {640, 480}, {320, 240}};
          const auto& sw = size.stepwise;
          for (const auto& s2 : kSizes) {
            uint32_t w = s2[0], h = s2[1];
            if (w < sw.min_width || w > sw.max_width || h < sw.min_height || h > sw.max_height) continue;
            // Steps count from the minimum, not from zero. With a minimum height of 144 and a step
            // of 16, 720 fits (576 = 36 x 16) but 1080 does not (936 is no multiple of 16).
            if (sw.step_width > 1 && (w - sw.min_width) % sw.step_width) continue;
            if (sw.step_height > 1 && (h - sw.min_height) % sw.step_height) continue;
            out.push_back({desc.pixelformat, s2[0], s2[1]});
          }
          break;
        }
      }
    }
    return out;
  }

  bool FailStart() {
    ReleaseBuffers();
    return false;
  }

  // Unmaps first, then asks for zero buffers, which makes the driver free its own. Clearing the
  // list makes a second call harmless, as when the destructor follows Run.
  void ReleaseBuffers() {
    for (const Mapped& m : buffers_)
      munmap(m.start, m.length);
    if (!buffers_.empty() && fd_ >= 0) {
      v4l2_requestbuffers req{};
      req.count = 0;
      req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      req.memory = V4L2_MEMORY_MMAP;
      Xioctl(fd_, VIDIOC_REQBUFS, &req);
    }
    buffers_.clear();
  }

  // Waits for a filled buffer, hands it to fn_ on this thread and queues it again. The data
  // pointer is therefore good only during the callback, and a slow callback holds up the stream.
  void Run() {
    const size_t packed = static_cast<size_t>(width_) * height_ * 2;
    std::vector<uint8_t> scratch;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The timeout of 100 ms bounds how long a stop request goes unnoticed when the camera
      // delivers nothing.
      int r = poll(&p, 1, 100);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        lost_ = true;
        break;
      }
      if (r == 0) continue;
      v4l2_buffer buf{};
      buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buf.memory = V4L2_MEMORY_MMAP;
      if (Xioctl(fd_, VIDIOC_DQBUF, &buf) != 0) {
        // No buffer was taken, so there is none to give back and the loop simply polls again.
        if (errno == EAGAIN) continue;
        std::printf("lensor: VIDIOC_DQBUF on %s failed: %s\n", path_.c_str(), std::strerror(errno));
        lost_ = true;
        break;
      }
      // A picture flagged as damaged is dropped, but its buffer still goes back to the driver
      // below.
      if (buf.index < buffers_.size() && !(buf.flags & V4L2_BUF_FLAG_ERROR)) {
        uint8_t* data = static_cast<uint8_t*>(buffers_[buf.index].start);
        // Never trusts bytesused beyond the mapping, so the callback cannot read past its end.
        size_t used = std::min<size_t>(buf.bytesused, buffers_[buf.index].length);
        if (fourcc_ == V4L2_PIX_FMT_MJPEG) {
          if (used > 0 && fn_) fn_(data, static_cast<int>(used), kLensorFourccMjpeg);
        } else if (static_cast<size_t>(stride_) == static_cast<size_t>(width_) * 2 && used >= packed) {
          if (fn_) fn_(data, static_cast<int>(packed), kLensorFourccYuyv);
        } else {
          // Padded rows are packed first: at 640x480 with a stride of 1344, the receiver still
          // gets 640 x 480 x 2 = 614400 bytes. A picture too short for its size is dropped.
          scratch.resize(packed);
          if (lensor_v4l2::PackYuyv(data, used, width_, height_, stride_, scratch.data()) && fn_)
            fn_(scratch.data(), static_cast<int>(packed), kLensorFourccYuyv);
        }
      }
      if (Xioctl(fd_, VIDIOC_QBUF, &buf) != 0) {
        lost_ = true;
        break;
      }
    }
    // Streaming has to end before the buffers are released, since a driver refuses to free them
    // while it streams. done_ comes last because it tells the other thread that the device is no
    // longer in use here.
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    Xioctl(fd_, VIDIOC_STREAMOFF, &type);
    ReleaseBuffers();
    done_ = true;
  }

  std::string path_;
  int fd_ = -1;
  bool configured_ = false;
  bool started_ = false;
  int width_ = 0, height_ = 0, stride_ = 0;
  uint32_t fourcc_ = 0;
  std::vector<Mapped> buffers_;
  Lensor::FrameFn fn_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<bool> lost_{false};
};

}  // namespace

std::unique_ptr<LensorBackend> MakeV4l2Backend(const CameraInfo& info) {
  return std::make_unique<V4l2Backend>(info);
}

namespace lensor_internal {

// Both sources leave capture at its default of true, so each node is opened and asked before
// SelectCameras filters on it.
std::vector<CameraInfo> V4l2Cameras() {
  bool udevWorked = false;
  std::vector<lensor_v4l2::NodeRecord> nodes = UdevNodes(&udevWorked);
  if (!udevWorked) nodes = lensor_v4l2::ScanSysfs("/sys", "/dev");
  for (auto& n : nodes)
    n.capture = CanCapture(n.devnode);
  return lensor_v4l2::SelectCameras(std::move(nodes));
}

}  // namespace lensor_internal
