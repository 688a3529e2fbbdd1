// The small modal dialog in which the user names a meeting they are about to start. The home
// window fills in "<display name>的会议" through onInitWnd and runs it with exec(); OK with a
// non-empty title emits SendTheme and closes. Escape and the close button send nothing.
#pragma once

#include <QDialog>
#include <QString>

#include "ScreenScale.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

class ZovavirTheme : public QDialog {
  Q_OBJECT
 public:
  explicit ZovavirTheme(QWidget* parent = nullptr);
  ~ZovavirTheme() override;

  QLineEdit* ThemeEdit() const { return m_pLineEdit; }
  QPushButton* OkButton() const { return m_pOk; }
  float Scale() const { return m_scale.fx(); }

 signals:
  void SendTheme(QString strTheme);

 public slots:
  void onCloseClicked(bool bChecked);
  void onOkClicked(bool bChecked);
  void onInitWnd(QString strTheme);
  void onLineTextThemeExchanged(QString text);

 private:
  QFrame* m_pFrameShadow = nullptr;
  QFrame* m_pFrame = nullptr;
  QLabel* m_pTitle = nullptr;
  QPushButton* m_pClose = nullptr;
  QLineEdit* m_pLineEdit = nullptr;
  QPushButton* m_pOk = nullptr;
  // The primary screen, both factors the larger of width / 1920 and height / 1080.
  corvane::ui::ScreenScale m_scale;
  QString m_strTheme;
};
