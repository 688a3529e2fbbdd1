// One planned-meeting row: title, day, time span and meeting ID, with marks for a meeting that asks
// for face sign-in and for one booked from the chat product, and, where the owner wants it, an
// enter button that disables itself for 2500 ms after a click.
#pragma once

#include <QString>
#include <QWidget>

#include "ScreenScale.h"

class QFrame;
class QLabel;
class QPushButton;

class ListPlanItemWnd : public QWidget {
  Q_OBJECT
 public:
  // `width` is the row's design width (1920 x 1080 units); `showEnter` shows the enter button.
  ListPlanItemWnd(const QString& title, const QString& day, const QString& timeRange, const QString& code,
                  bool chatProduct, bool needFace, int state, int width, bool showEnter,
                  QWidget* parent = nullptr);
  ~ListPlanItemWnd() override;

  QString GetZovavirCode() const { return m_strZovavirCode; }
  int GetZovavirState() const { return m_nState; }
  bool GetNeedFace() const { return m_bNeedFace; }
  // The chosen row of a list: dark background, white text (the row's own look otherwise).
  void SetSelected(bool selected);

  // The ID shown for a meeting code: the code without its first three characters.
  static QString IdText(const QString& code);

 signals:
  // type: 1 when the meeting asks for face sign-in, else 0.
  void enterZovavir(QString zovavirCode, int type);

 public slots:
  void onEnterZovavirClicked();
  void Set_enterZovavir_Enabled();

 private:
  corvane::ui::ScreenScale m_scale;
  QString m_strZovavirCode;
  bool m_bChatProduct = false;
  bool m_bNeedFace = false;
  int m_nState = 0;
  QLabel* m_pTitle = nullptr;
  QLabel* m_pDay = nullptr;
  QLabel* m_pTime = nullptr;
  QLabel* m_pId = nullptr;
  QFrame* m_pTitleRight = nullptr;
  QLabel* m_pFace = nullptr;
  QLabel* m_pLogo = nullptr;
  QPushButton* m_pEnter = nullptr;
};
