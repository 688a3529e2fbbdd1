// The local-camera popups:
//  - CameraWnd: a rounded, stay-on-top tool window titled "摄像头设置" whose list shows the camera
//    the camera pipeline has selected (a ListCameraItemWnd row in a SortCameraListWidgetItem).
//  - CameraDeviceTipWnd: a modal choice among camera names; GetCurrentRow() after exec().
//
// Wiring: the tool bar's presenter creates one CameraWnd, hands it the camera presenter with
// SetVideoPresenter and tells it how to read the selected camera index with
// SetSelectedIndexSource([p] { return p->GetSelectIndex(); }).
#pragma once

#include <QDialog>
#include <QListWidgetItem>
#include <QPixmap>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

#include "QPlainWidget.h"
#include "ScreenScale.h"

class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QFrame;
class VideoPresenter;

class ListCameraItemWnd : public QWidget {
  Q_OBJECT
 public:
  ListCameraItemWnd(const QString& strNumber, const QString& strName, const QPixmap& picture,
                    QWidget* parent = nullptr);
  QLabel* NameLabel() const { return label_name; }
  QRadioButton* Radio() const { return radioButton; }

 private:
  QFrame* frame = nullptr;
  QLabel* label_name = nullptr;
  QRadioButton* radioButton = nullptr;
};

class SortCameraListWidgetItem : public QListWidgetItem {
 public:
  explicit SortCameraListWidgetItem(QListWidget* list = nullptr, int type = QListWidgetItem::Type)
      : QListWidgetItem(list, type) {}
  bool operator<(const QListWidgetItem& other) const override;
  // Sum of 2^(259 - r) over the user roles r = 256 .. 259 whose data is true.
  static int Weight(const QListWidgetItem& item);
};

class CameraWnd : public QPlainWidget {
  Q_OBJECT
 public:
  explicit CameraWnd(QWidget* parent = nullptr);
  ~CameraWnd() override;

  void SetVideoPresenter(std::shared_ptr<VideoPresenter> presenter) { m_presenter = std::move(presenter); }
  std::shared_ptr<VideoPresenter> GetVideoPresenter() const { return m_presenter; }
  // How the selected camera index (-1: none) is read from the camera presenter.
  void SetSelectedIndexSource(std::function<int()> source) { m_selectedIndex = std::move(source); }

  void RefreshCameraList();

  const QStringList& Names() const { return m_names; }
  QListWidget* List() const { return listWidget; }

 private:
  std::shared_ptr<VideoPresenter> m_presenter;
  std::function<int()> m_selectedIndex;
  // The primary screen, both factors the larger of width / 1920 and height / 1080.
  corvane::ui::ScreenScale m_scale;
  QStringList m_names;
  QWidget* widget = nullptr;
  QLabel* label_title = nullptr;
  QListWidget* listWidget = nullptr;
};

class CameraDeviceTipWnd : public QDialog {
  Q_OBJECT
 public:
  explicit CameraDeviceTipWnd(const QStringList& names, QWidget* parent = nullptr);
  int GetCurrentRow() const;
  QListWidget* List() const { return listWidget; }
  QPushButton* ConfirmButton() const { return pushButton_confirm; }

 public slots:
  void onListItemDoubleClicked(QListWidgetItem* item);

 private:
  QLabel* label_info = nullptr;
  QListWidget* listWidget = nullptr;
  QPushButton* pushButton_confirm = nullptr;
};
