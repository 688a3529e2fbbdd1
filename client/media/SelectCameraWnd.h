// The camera switch popup: one row per camera (local and network), a check mark on the camera in
// use. Clicking an unmarked row moves the mark there, emits cameraClicked and hides the popup.
#pragma once

#include <QSize>
#include <QWidget>

#include "ScreenScale.h"

class QFrame;
class QLabel;
class QListWidget;
class QPushButton;

class SelectCameraItemWnd : public QWidget {
  Q_OBJECT
 public:
  SelectCameraItemWnd(const QString& text, const QString& key, int index, bool isNet, bool marked,
                      QWidget* parent = nullptr, QSize screen = QSize());
  void SetChecked(bool marked);
  bool IsChecked() const { return m_bMarked; }
  QString GetName() const { return m_strKey; }
  int Index() const { return m_nIndex; }
  bool IsNet() const { return m_bIsNet; }

 signals:
  void listItemClicked(SelectCameraItemWnd* row, int index, bool isNet);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QString m_strKey;
  int m_nIndex;
  bool m_bIsNet;
  bool m_bMarked;
  QLabel* m_pName = nullptr;
  QLabel* m_pCheck = nullptr;
};

class SelectCameraWnd : public QWidget {
  Q_OBJECT
 public:
  explicit SelectCameraWnd(QWidget* parent = nullptr, QSize screen = QSize());
  void AddCameraItem(const QString& text, const QString& key, int index, bool isNet, bool marked);
  void ClearCameraItems();
  void SetItemChecked(int row, bool marked);
  QString GetCurrentName() const;
  QListWidget* List() const { return m_pList; }
  SelectCameraItemWnd* Row(int row) const;
  // The design scale of `screen` (the primary screen when empty): both factors
  // max(screen width / 1920, screen height / 1080).
  static corvane::ui::ScreenScale ScaleFor(QSize screen);

 signals:
  void cameraClicked(int index, bool isNet);

 public slots:
  void onCloseClicked(bool checked = false);
  void onCameraListClicked(SelectCameraItemWnd* row, int index, bool isNet);

 private:
  corvane::ui::ScreenScale m_scale;
  QSize m_screen;
  QListWidget* m_pList = nullptr;
  QPushButton* m_pClose = nullptr;
  QLabel* m_pTitle = nullptr;
  SelectCameraItemWnd* m_pCurrent = nullptr;
};
