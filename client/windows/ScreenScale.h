// Screen scaling shared by every window of the client.
//
// Windows are laid out for a 1920 x 1080 screen. A window reads the primary screen's full
// geometry (task bar included) once, when it is constructed, and scales its design lengths by
// single-precision factors:
//   kLarger     both factors become max(width / 1920, height / 1080): proportions are kept;
//   kPerAxis    x and widths use width / 1920, y and heights use height / 1080;
//   kHorizontal every length uses width / 1920.
// A scaled length is the design length times its factor, truncated toward zero. Font sizes that
// go into "%1px" style-sheet templates are written with up to six significant digits.
#pragma once

#include <QSize>
#include <QString>

namespace corvane::ui {

// The primary screen's full size, or the size set by SetScreenSizeOverride.
QSize PrimaryScreenSize();

// Makes PrimaryScreenSize answer `size` (tests; the offscreen platform's screen is 800 x 600).
// An empty size restores the real screen.
void SetScreenSizeOverride(const QSize& size);

class ScreenScale {
 public:
  enum Rule { kLarger, kPerAxis, kHorizontal };

  ScreenScale(const QSize& screen, Rule rule);
  // The scale for the primary screen.
  static ScreenScale Primary(Rule rule);

  int screenWidth() const { return screen_.width(); }
  int screenHeight() const { return screen_.height(); }
  float fx() const { return fx_; }
  float fy() const { return fy_; }

  // Scaled lengths, truncated toward zero.
  int X(double design) const { return static_cast<int>(static_cast<float>(design) * fx_); }
  int Y(double design) const { return static_cast<int>(static_cast<float>(design) * fy_); }
  // Scaled value without truncation (font sizes, radii).
  float Xf(double design) const { return static_cast<float>(design) * fx_; }

  // A font size scaled horizontally, formatted for a "%1px" template ("12.8062").
  QString FontX(double design) const { return Num(Xf(design)); }

  // Position that centres a box of the design size (w, h) on the screen:
  // (screen / 2) - design * factor / 2, truncated.
  int CentreX(double designWidth) const;
  int CentreY(double designHeight) const;

  // Shortest form with six significant digits, as the style-sheet templates take numbers.
  static QString Num(float value);

 private:
  QSize screen_;
  float fx_ = 1.0f;
  float fy_ = 1.0f;
};

// Maps the Windows font names used by the style sheets onto the installed CJK UI font.
void InstallFontSubstitutes();

}  // namespace corvane::ui
