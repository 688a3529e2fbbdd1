// The two X11 capturers behind VistrelInterface.
#pragma once

#include <X11/Xlib.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vistrel/vistrel.h"
#include "x11_screen.h"

namespace vistrel {

// Copies the whole screen and scales it to the requested size in one pass.
class GdiVistrel : public VistrelInterface {
 public:
  GdiVistrel() = default;
  ~GdiVistrel() override;
  void StartCapture(int width, int height, int interval) override;
  void StopCapture() override {}
  bool Capture(HBITMAP* bitmap, int* tick) override;
  void SetDrawCursor(bool draw) override;
  void SetFilter(std::list<HWND>) override {}

 private:
  bool EnsureDisplay();
  std::mutex lock_;
  Display* display_ = nullptr;
  ScreenSize screen_;
  ShmGrabber grabber_;
  BitmapPool pool_;
  std::vector<uint8_t> scratch_;
};

// What the composition capturer knows of a top-level window.
struct TopWindow {
  HWND id = 0;
  int x = 0, y = 0, width = 0, height = 0;  // outer rectangle, border included
  int depth = 0;
  bool viewable = false;
  bool ownProcess = false;
  std::string title;
};

// The windows to draw, bottom first: viewable windows in stacking order without the left-out
// ones (the filter list when it is not empty, else the capturing process's own windows), then
// the window titled "WhiteBoard" on top when the cursor is drawn.
std::vector<TopWindow> SelectCandidates(const std::vector<TopWindow>& stacking, const std::list<HWND>& filter,
                                        bool drawCursor);

// A rectangle [left, right) x [top, bottom) of the picture.
struct ScreenRect {
  int left, top, right, bottom;
};
// The parts of `r` that none of the rectangles [coverFirst, coverLast) covers, as disjoint rectangles.
std::vector<ScreenRect> Uncovered(const ScreenRect& r, std::vector<ScreenRect>::const_iterator coverFirst,
                                  std::vector<ScreenRect>::const_iterator coverLast);

// Composes the visible top-level windows from their off-screen contents.
class ThumbVistrel : public VistrelInterface {
 public:
  ThumbVistrel() = default;
  ~ThumbVistrel() override;
  void StartCapture(int width, int height, int interval) override;
  void StopCapture() override;
  bool Capture(HBITMAP* bitmap, int* tick) override;
  void SetDrawCursor(bool draw) override;
  void SetFilter(std::list<HWND> windows) override;

 private:
  bool ListWindows(std::vector<TopWindow>& out);
  // Reads the structure notices of the root window; true when any arrived.
  bool StackingChanged();
  void StopLocked();

  std::mutex lock_;
  Display* display_ = nullptr;
  ScreenSize screen_;
  ShmGrabber grabber_;
  BitmapPool pool_;
  std::vector<uint8_t> scratch_;
  bool m_bIsRunning = false;
  bool redirected_ = false;
  int width_ = 0, height_ = 0;
  std::list<HWND> filter_;
  Atom pidAtom_ = 0;
  struct Described {
    bool ownProcess;
    std::string title;
    uint32_t readAt;
  };
  std::map<HWND, Described> described_;
  std::vector<TopWindow> stacking_;  // last listing, bottom first; empty: list on the next grab
  uint32_t listedAt_ = 0;
};

}  // namespace vistrel
