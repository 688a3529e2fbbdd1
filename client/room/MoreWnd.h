// The member popup: the host removes one member from the meeting. A title row with the member's
// avatar, name and a close button, and below it the action "从会议中移除该用户". The participant
// panel fills, shows and places it; the remove action leaves it as RemoveUserRoom. GUI thread.
#pragma once

#include <QPixmap>
#include <QString>
#include <memory>

#include "QPlainWidget.h"
#include "ScreenScale.h"

class LoginPresenter;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

struct Ui_Form {
  QVBoxLayout* verticalLayout_2 = nullptr;
  QWidget* widget_title = nullptr;
  QHBoxLayout* horizontalLayout_3 = nullptr;
  QLabel* label_p = nullptr;
  QLabel* label_name = nullptr;
  QPushButton* pushButton_close = nullptr;
  QWidget* widget_3 = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QWidget* widget_2 = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QLabel* label_header = nullptr;
  QPushButton* pushButton_remove = nullptr;
  void setupUi(QWidget* form);
};

class MoreWnd : public QPlainWidget {
  Q_OBJECT
 public:
  explicit MoreWnd(QWidget* parent = nullptr);
  ~MoreWnd() override;

  QString GetUserId() const { return m_strNumber; }
  void SetUserId(QString id) { m_strUserId = std::move(id); }
  void SetLoginPresenter(std::shared_ptr<LoginPresenter> presenter) {
    m_pLoginPresenter = std::move(presenter);
  }
  Ui_Form* GetUi() { return &ui; }

 signals:
  void RemoveUserRoom(QString strNumber);

 public slots:
  void onInitWnd(QString strNumber, QString strName, QPixmap headPixmap);
  void onCloseClicked(bool bChecked);
  void onRemoveClicked(bool bChecked);

 private:
  Ui_Form ui;
  corvane::ui::ScreenScale m_scale;  // kLarger
  QString m_strNumber;
  QString m_strUserId;
  std::shared_ptr<LoginPresenter> m_pLoginPresenter;
};
