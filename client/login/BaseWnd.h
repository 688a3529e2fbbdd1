// Small base of the frameless windows of the account area (the about box, the face sign-in
// window): a translucent, frameless top-level window that measures the primary screen once and
// keeps the factor by which the derived window scales its sizes and fonts. It takes no mouse
// events of its own, so it cannot be dragged.
#pragma once

#include <QString>
#include <QWidget>

#include "ScreenScale.h"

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

  float ScaleX() const { return m_scale.fx(); }
  float ScaleY() const { return m_scale.fy(); }
  float Scale() const { return m_scale.fx(); }
  int ScreenWidth() const { return m_scale.screenWidth(); }
  int ScreenHeight() const { return m_scale.screenHeight(); }

  // A transparent, borderless label in the windows' face at `px` pixels (also the user centre's).
  static QString PlainLabelStyle(int px, const QString& colour);

 protected:
  // The title bar's bottom line, one design pixel wide.
  QString TitleLineStyle() const;

  // The primary screen, both factors the larger of width / 1920 and height / 1080.
  const corvane::ui::ScreenScale m_scale;
};
