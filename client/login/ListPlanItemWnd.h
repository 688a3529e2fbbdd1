// One planned-meeting row: title, day, time range and meeting code, with marks for a meeting of
// the chat product and for one that asks for face sign-in, and an enter button. The button
// disables itself for 2500 ms after a click.
#pragma once

#include <QString>
#include <QWidget>

#include "ScreenScale.h"

class QLabel;
class QPushButton;

class ListPlanItemWnd : public QWidget {
  Q_OBJECT
 public:
  ListPlanItemWnd(const QString& title, const QString& day, const QString& timeRange, const QString& code,
                  bool chatProduct, bool needFace, int state, int width, bool plainBorder,
                  QWidget* parent = nullptr);
  ~ListPlanItemWnd() override;

  QString GetZovavirCode() const { return m_strZovavirCode; }

 signals:
  // needFace: 1 when the meeting asks for face sign-in, else 0.
  void enterZovavir(QString code, int needFace);

 public slots:
  void onEnterClicked();
  void Set_Enter_Enabled();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  corvane::ui::ScreenScale m_scale;
  QString m_strZovavirCode;
  bool m_bNeedFace = false;
  QLabel* m_pTitle = nullptr;
  QLabel* m_pDay = nullptr;
  QLabel* m_pTime = nullptr;
  QLabel* m_pCode = nullptr;
  QLabel* m_pState = nullptr;
  QLabel* m_pChatMark = nullptr;
  QLabel* m_pFaceMark = nullptr;
  QPushButton* m_pEnter = nullptr;
};
