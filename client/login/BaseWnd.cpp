#include "BaseWnd.h"

#include <QIcon>
#include <QPixmap>
#include <QPushButton>

#include "ScreenScale.h"

BaseWnd::BaseWnd(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  const QSize screen = corvane::ui::PrimaryScreenSize();
  m_nScreenWidth = screen.width();
  m_nScreenHeight = screen.height();
  m_fScaleX = static_cast<float>(m_nScreenWidth) / 1920.0f;
  m_fScaleY = static_cast<float>(m_nScreenHeight) / 1080.0f;
  const float larger = m_fScaleX > m_fScaleY ? m_fScaleX : m_fScaleY;
  m_fScaleX = m_fScaleY = m_fScale = larger;
  setStyleSheet("QWidget{ background-color:#ffffff;border-radius:0px}");
}

BaseWnd::~BaseWnd() = default;

void BaseWnd::SetButtonIcon(QPushButton* button, QString iconPath, int width, int height, int iconWidth,
                            int iconHeight) {
  QPixmap picture(iconPath);
  if (!picture.isNull())
    picture = picture.scaled(iconWidth, iconHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  button->setIcon(QIcon(picture));
  button->setText(QString());
  button->setFixedSize(width, height);
  button->setIconSize(QSize(iconWidth, iconHeight));
}
