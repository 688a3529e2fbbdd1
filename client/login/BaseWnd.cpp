/*
 * Gives derived windows their frameless look and scale, plus helpers that produce button icons and
 * style sheet texts from sizes the caller has already scaled.
 */
#include "BaseWnd.h"

#include <QIcon>
#include <QPixmap>
#include <QPushButton>

using corvane::ui::Css;
using corvane::ui::ScreenScale;


BaseWnd::BaseWnd(QWidget* parent)
    : QWidget(parent), m_scale(corvane::ui::ScreenScale::Primary(corvane::ui::ScreenScale::kLarger)) {
  setAttribute(Qt::WA_TranslucentBackground);
  // Qt::Window keeps this a top-level window even when it has a parent, which still owns it.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  // The rule reaches child widgets too, which is why PlainLabelStyle sets a transparent
  // background.
  setStyleSheet("QWidget{ background-color:#ffffff;border-radius:0px}");
}

BaseWnd::~BaseWnd() = default;

void BaseWnd::SetButtonIcon(QPushButton* button, QString iconPath, int width, int height, int iconWidth,
                            int iconHeight) {
  QPixmap picture(iconPath);
  // A picture that fails to load leaves the button blank but still sized.
  if (!picture.isNull())
    picture = picture.scaled(iconWidth, iconHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  button->setIcon(QIcon(picture));
  button->setText(QString());
  button->setFixedSize(width, height);
  button->setIconSize(QSize(iconWidth, iconHeight));
}

QString BaseWnd::PlainLabelStyle(int px, const QString& colour) {
  return Css("QLabel").Add("border:0px;background-color: transparent;").Font(px).Add("font-weight:400;").Color(colour);
}

QString BaseWnd::TitleLineStyle() const {
  return Css("QFrame").Add("border-bottom:" + ScreenScale::Num(m_scale.Xf(1)) + "px solid #DCDFE4;");
}
