/*
 * Turns a screen size into two factors and offers the centring, number, style-sheet and font
 * helpers that go with them. Primary takes its size from PrimaryScreenSize when called, so an
 * override affects only the scales built after it.
 */
#include "ScreenScale.h"

#include <QFont>
#include <QGuiApplication>
#include <QScreen>

namespace corvane::ui {

namespace {
QSize g_override;
}

QSize PrimaryScreenSize() {
  if (!g_override.isEmpty()) return g_override;
  if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->geometry().size();
  // With no screen at all the design size is used, which makes the factors 1.
  return QSize(1920, 1080);
}

void SetScreenSizeOverride(const QSize& size) {
  g_override = size;
}

ScreenScale::ScreenScale(const QSize& screen, Rule rule) : screen_(screen) {
  fx_ = static_cast<float>(screen.width()) / 1920.0f;
  fy_ = static_cast<float>(screen.height()) / 1080.0f;
  switch (rule) {
    case kLarger:
      // A 2560 x 1080 screen has factors 1.333 and 1; both become 1.333.
      fx_ = fy_ = (fx_ > fy_ ? fx_ : fy_);
      break;
    case kPerAxis:
      break;
    case kHorizontal:
      fy_ = fx_;
      break;
  }
}

ScreenScale ScreenScale::Primary(Rule rule) {
  return ScreenScale(PrimaryScreenSize(), rule);
}

ScreenScale ScreenScale::FromFactors(float fx, float fy) {
  ScreenScale scale;
  scale.fx_ = fx;
  scale.fy_ = fy;
  // The screen size is worked out backwards so that centring still works: factors of 0.5 give 960
  // x 540.
  scale.screen_ = QSize(static_cast<int>(1920 * fx), static_cast<int>(1080 * fy));
  return scale;
}

int ScreenScale::CentreX(double designWidth) const {
  // The half screen is an integer division: a width of 1367 gives 683 before half the scaled box
  // is taken off.
  return static_cast<int>(screen_.width() / 2 - static_cast<float>(designWidth) * fx_ / 2.0f);
}

int ScreenScale::CentreY(double designHeight) const {
  return static_cast<int>(screen_.height() / 2 - static_cast<float>(designHeight) * fy_ / 2.0f);
}

QString ScreenScale::Num(float value) {
  return QString::number(static_cast<double>(value), 'g', 6);
}

Css& Css::Font(const QString& px) {
  return Add("font-family:'Microsoft YaHei';font-size:" + px + "px;");
}

Css& Css::FontSize(const QString& px) {
  return Add("font-size:" + px + "px;");
}

void InstallFontSubstitutes() {
  const QStringList cjk = {"WenQuanYi Micro Hei", "WenQuanYi Zen Hei", "Noto Sans CJK SC"};
  for (const char* name : {"Microsoft YaHei", "微软雅黑", "SimHei", "黑体", "Noto Sans CJK SC Regular",
                           "SimSun", "宋体", "FangSong", "仿宋"}) {
    QFont::insertSubstitutions(QString::fromUtf8(name), cjk);
  }
  QFont::insertSubstitutions("Agency FB", {"DejaVu Sans Condensed", "DejaVu Sans"});
}

}  // namespace corvane::ui
