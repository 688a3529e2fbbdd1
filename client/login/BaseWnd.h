// Small base of the frameless windows of the account area (the about box, the face sign-in
// window): a translucent, frameless top-level window that measures the primary screen once and
// keeps the factor by which the derived window scales its sizes and fonts. It takes no mouse
// events of its own, so it cannot be dragged.
#pragma once

#include <QString>
#include <QWidget>

class QPushButton;

class BaseWnd : public QWidget {
  Q_OBJECT
 public:
  explicit BaseWnd(QWidget* parent = nullptr);
  ~BaseWnd() override;

  // Loads `iconPath`, scales it to iconWidth x iconHeight (aspect ratio ignored), makes it the
  // button's icon, empties the button's text and fixes the button to width x height.
  void SetButtonIcon(QPushButton* button, QString iconPath, int width, int height, int iconWidth,
                     int iconHeight);

  float ScaleX() const { return m_fScaleX; }
  float ScaleY() const { return m_fScaleY; }
  float Scale() const { return m_fScale; }
  int ScreenWidth() const { return m_nScreenWidth; }
  int ScreenHeight() const { return m_nScreenHeight; }

 protected:
  // A design length times the scale, truncated toward zero.
  int S(double design) const { return static_cast<int>(static_cast<float>(design) * m_fScale); }

  float m_fScaleX = 1.0f;
  float m_fScaleY = 1.0f;
  float m_fScale = 1.0f;
  int m_nScreenWidth = 1920;
  int m_nScreenHeight = 1080;
};
