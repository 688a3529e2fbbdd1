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

  // The design screen itself: every factor 1.
  ScreenScale() = default;
  ScreenScale(const QSize& screen, Rule rule);
  // The scale for the primary screen.
  static ScreenScale Primary(Rule rule);
  // A scale given by its two factors (a window handed them by its owner).
  static ScreenScale FromFactors(float fx, float fy);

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
  QSize screen_{1920, 1080};
  float fx_ = 1.0f;
  float fy_ = 1.0f;
};

// One style-sheet rule, built from the parts the windows use again and again:
//   Css("QLabel").Font(s.FontX(16)).Color("#1e476a")
//     -> "QLabel{font-family:'Microsoft YaHei';font-size:16px;color:#1e476a;}"
// Declarations come out in the order they were added.
class Css {
 public:
  explicit Css(const QString& selector) : selector_(selector) {}
  // The windows' face at `px` pixels ("12.8062" or 16).
  Css& Font(const QString& px);
  Css& Font(double px) { return Font(ScreenScale::Num(static_cast<float>(px))); }
  // Only the size, the face left to the widget.
  Css& FontSize(const QString& px);
  Css& FontSize(double px) { return FontSize(ScreenScale::Num(static_cast<float>(px))); }
  Css& Color(const QString& color) { return Add("color:" + color + ";"); }
  Css& Background(const QString& color) { return Add("background:" + color + ";"); }
  // Any further declarations, written as they go into the sheet ("border:none;").
  Css& Add(const QString& declarations) {
    body_ += declarations;
    return *this;
  }
  QString Str() const { return selector_ + "{" + body_ + "}"; }
  operator QString() const { return Str(); }

 private:
  QString selector_;
  QString body_;
};

// Maps the Windows font names used by the style sheets onto the installed CJK UI font.
void InstallFontSubstitutes();

}  // namespace corvane::ui
