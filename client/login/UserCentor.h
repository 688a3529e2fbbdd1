// The user centre: the home window's small account panel with the avatar, display name and login
// account, a block about the meeting time, and the menu (account settings in the browser, the
// binding page, the version box, the about box, log-out).
//
// The home window makes one as its child, hands it the login presenter, and on each click of its
// user button invokes "onInitUserCentor", moves the panel and toggles its visibility.
#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

#include "ScreenScale.h"

class AboutWnd;
class BindNumberWnd;
class LoginPresenter;
class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;
class SettingsModel;

struct Ui_UserCentor {
  QFrame* frame_4 = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QFrame* frame = nullptr;
  QLabel* label_name = nullptr;
  QLabel* label_userNumber = nullptr;
  QLabel* label_header = nullptr;
  QFrame* frame_2 = nullptr;
  QPushButton* pushButton = nullptr;
  QLabel* label_timeLen = nullptr;
  QLabel* label_timeTo = nullptr;
  QFrame* frame_3 = nullptr;
  QPushButton* pushButton_quit = nullptr;
  QPushButton* pushButton_set = nullptr;
  QPushButton* pushButton_bind = nullptr;
  QPushButton* pushButton_about = nullptr;
  QPushButton* pushButton_update = nullptr;

  void setupUi(QWidget* UserCentor);
};

class UserCentor : public QWidget {
  Q_OBJECT
 public:
  explicit UserCentor(QWidget* parent = nullptr);
  ~UserCentor() override;

  void SetLoginPresenter(std::shared_ptr<LoginPresenter> presenter);

  Ui_UserCentor& Form() { return ui; }
  AboutWnd* About() const { return m_pAboutWnd; }
  BindNumberWnd* BindWnd() const { return m_pBindWnd; }
  // Where the account page is opened (the system browser unless replaced, for tests). Only http
  // and https addresses are handed on.
  void SetUrlOpener(std::function<bool(const QUrl&)> opener) { m_openUrl = std::move(opener); }
  // The version box (tests replace it to avoid a modal run).
  void SetVersionBox(std::function<void(const QString&)> box) { m_versionBox = std::move(box); }

 signals:
  void loginOut();

 public slots:
  void onInitUserCentor();
  void onSetClicked();
  void onBindClicked();
  void onUpdateClicked();
  void onAboutClicked();
  void onLoginOutClicked();

 private:
  Ui_UserCentor ui;
  // The primary screen, both factors the larger of width / 1920 and height / 1080.
  corvane::ui::ScreenScale m_scale;
  std::shared_ptr<SettingsModel> m_settingsModel;
  std::shared_ptr<LoginPresenter> m_loginPresenter;
  BindNumberWnd* m_pBindWnd = nullptr;
  AboutWnd* m_pAboutWnd = nullptr;
  std::function<bool(const QUrl&)> m_openUrl;
  std::function<void(const QString&)> m_versionBox;
};
