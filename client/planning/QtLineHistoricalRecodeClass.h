// The recent-meetings popup under the meeting-code field of the log-in and home windows: the
// meetings of the recent-meetings store, greatest code first, each a row with its title and
// code, and "清空" which empties the store. Choosing a row emits selectZovavir with its code.
#pragma once

#include <QString>
#include <QWidget>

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
  float m_fScaleX = 1.0f;
  float m_fScaleY = 1.0f;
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
  float m_fScaleX = 1.0f;
  float m_fScaleY = 1.0f;
  float m_fScale = 1.0f;
  int m_nScreenWidth = 0;
  int m_nScreenHeight = 0;
};
