// A push button that, when pressed inside its press area, asks its owner for menu entries and pops
// up a menu of them above an anchor rectangle; choosing an entry reports its index, text and
// checked state. GUI thread only (the menu runs a nested event loop while it is open).
#pragma once

#include <QIcon>
#include <QList>
#include <QPushButton>
#include <QRect>

#include "ScreenScale.h"

class QAction;

class NPushButtonExtend : public QPushButton {
  Q_OBJECT
 public:
  explicit NPushButtonExtend(QWidget* parent = nullptr);
  ~NPushButtonExtend() override;

  int AddMenuItem(const QIcon& icon, const QString& text, bool checked, bool checkable);
  int AddMenuItem(const QString& text, bool checked, bool checkable);
  void AddSeparator() { m_listActions.append(nullptr); }
  void SetItemText(int index, const QString& text);
  QAction* GetAction(int index) const;
  QAction* FindAction(const QString& text) const;
  void ClearMenu();
  void SetClearOnShow(bool clear) { m_bClearOnShow = clear; }
  void SetPressArea(int x, int y, int w, int h) { m_rectPress = QRect(x, y, w, h); }
  void SetMenuAnchor(int x, int y, int w, int h) { m_rectMenuAnchor = QRect(x, y, w, h); }
  void SetScale(float sx, float sy) { m_scale = corvane::ui::ScreenScale::FromFactors(sx, sy); }
  int Count() const { return m_listActions.size(); }
  // Where the menu opens for `entries` entries (global coordinates).
  QPoint MenuPosition(int entries) const;

 signals:
  void signalRequestMenu();
  void signalMenuClicked(int index, QString text, bool checked);

 protected slots:
  void OnShowMenu();
  void OnMenuClicked(bool checked);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  corvane::ui::ScreenScale m_scale;
  QList<QAction*> m_listActions;
  QRect m_rectPress;
  QRect m_rectMenuAnchor;
  bool m_bClearOnShow = false;
};
