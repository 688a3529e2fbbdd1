// The recent-meetings popup under the meeting-code field of the log-in and home windows: the
// meetings of the recent-meetings store, greatest code first, each a row with its title and
// code, and "清空" which empties the store. Choosing a row emits selectZovavir with its code.
#pragma once

#include <QString>
#include <QWidget>

#include "ScreenScale.h"

class QFrame;
class QLabel;
class QListWidget;
class QPushButton;

class HistoryRecodeItemWnd : public QWidget {
  Q_OBJECT
 public:
  HistoryRecodeItemWnd(QString title, QString code, QWidget* parent = nullptr);
  QString GetZovavirCode() const { return m_strZovavirCode; }

 private:
  QLabel* m_pTitle = nullptr;
  QLabel* m_pCode = nullptr;
  QString m_strZovavirCode;
};

class QtLineHistoricalRecodeClass : public QWidget {
  Q_OBJECT
 public:
  explicit QtLineHistoricalRecodeClass(QWidget* parent = nullptr);
  QListWidget* List() const { return m_pList; }
  QFrame* Panel() const { return m_pFrame; }

 signals:
  void selectZovavir(QString strZovavirCode);

 public slots:
  void initHistorialList(int iWidth);
  void onCleanClicked();
  void listWidgetSelected(int currentRow);

 private:
  QFrame* m_pFrame = nullptr;
  QFrame* m_pHeader = nullptr;
  QLabel* m_pLabel = nullptr;
  QPushButton* m_pClean = nullptr;
  QListWidget* m_pList = nullptr;
  // The primary screen, both factors the larger of width / 1920 and height / 1080.
  corvane::ui::ScreenScale m_scale;
};
