// The home window: the window a signed-in user sees before a meeting. It joins a meeting by its
// code, starts an own video or audio meeting, shows a clock and the user's current planned
// meeting with an enter button, and opens the settings dialog. It holds no meeting logic: it
// emits signals that the home presenter (ChoosePresenter) connects, and the presenter writes its
// messages into the form's label_tip.
//
// Windows of the planning and account work (meeting-title dialog, arrangement window,
// recent-meetings popup, user centre, face window) are reached only through their pointers below,
// which stay null until that work provides them; every use checks them.
#pragma once

#include <QList>
#include <QString>
#include <functional>

#include "ChooseWndForm.h"
#include "PlanZovavir.h"
#include "ScreenScale.h"
#include "UserDialog.h"

class ListPlanItemWnd;
class LoginPresenter;
class MeettingPlan;
class QtLineHistoricalRecodeClass;
class ZovavirTheme;
class NewSettingWnd2;
class QMyEdit;
class QTimer;
class QToolButton;

class ChooseWnd : public UserDialog {
  Q_OBJECT
 public:
  explicit ChooseWnd(QWidget* parent = nullptr);
  ~ChooseWnd() override;

  void SetSettingWnd(NewSettingWnd2* pSettingWnd) { m_pSettingWnd = pSettingWnd; }
  // Keeps the log-in presenter (not owned), requests the planned meetings at once and starts the
  // five-minute refresh.
  void SetLoginPresenter(LoginPresenter* pLoginPresenter);
  LoginPresenter* GetLoginPresenter() const { return m_loginPresenter; }
  Ui_ChooseWnd GetUi() const { return ui; }
  void SetZovavirArrangeUrl(const QString& url);
  void SetUserPhotoUrl(const QString& url);
  QString GetZovavirArrangeUrl() const { return m_strArrangeUrl; }
  QString GetUserPhotoUrl() const { return m_strUserPhotoUrl; }
  int GetScreenWidth() const { return m_scale.screenWidth(); }
  int GetScreenHeight() const { return m_scale.screenHeight(); }

  // Applies the create permission of the signed-in user, then runs the dialog. The run ends
  // whenever the window hides itself.
  int exec() override;
  // Runs the window (exec) for as long as it is on screen: again when it is back after a run
  // ended (a log-in after a log-out, the arrangement window closed); while it is hidden for the
  // arrangement window, until that window is left. Returns once the window is off screen for
  // anything else: a meeting entered (also from the arrangement window), a wait for a meeting.
  int Run();

  // The planned meetings of the last refresh, the current row (null before the first meeting)
  // and the refresh timer (tests).
  const QList<PlanZovavir>& PlanList() const { return m_planList; }
  ListPlanItemWnd* PlanItem() const { return m_pPlanItem; }
  QTimer* PlanTimer() const { return m_pPlanTimer; }
  QMyEdit* CodeEdit() const { return m_pCodeEdit; }
  // The windows of the planning work this window makes and keeps.
  MeettingPlan* ZovavirPlanWnd() const { return m_pPlanWnd; }
  ZovavirTheme* ZovavirThemeWnd() const { return m_pThemeWnd; }
  QtLineHistoricalRecodeClass* HistoryWnd() const { return m_pHistoryPopup; }
  // The browser dialog the hub makes (not owned); titled "选择房间".
  void SetHtmlWnd(QWidget* pHtmlWnd);
  QWidget* HtmlWnd() const { return m_pHtmlWnd; }

  // Ends the program after the exit question is accepted; tests replace it.
  void SetExitHandler(std::function<void(int)> handler) { m_exit = std::move(handler); }

  // The hint text of the code field.
  static QString CodeHint();

 signals:
  // Declared for the presenter's exit handler; the window itself asks on its close button.
  void closeWindow();
  void joinZovavir(QString code);
  void videoOpen();
  void audioOpen();
  void shareOpen();
  void onSaveTheme(QString theme);

 public slots:
  void myEditClicked();
  void timerUpdate();
  void onCloseWinClicked();
  void onJoinZovavirClicked();
  void onOpenVideoClicked();
  void onOpenAudioClicked();
  void onOpenShareClicked();
  void onSettingClicked();
  void Set_login_zovavir_Enabled();
  void Set_OpenVideo_Enabled();
  void Set_OpenAudio_Enabled();
  void Set_OpenShare_Enabled();
  void Set_Setting_Enabled();
  void Set_Arrange_Enabled();
  void Set_User_Enabled();
  void onOpenArrangeClicked();
  void onOpenUserClicked();
  void onHistoryRecodeClicked();
  void onSelectZovavir(QString code);
  void onZovavirPlanClose();
  void onMinClicked();
  void onShowShemeWnd(QString name);
  void onLoginOut();

  void onRequestPlan();
  void onTimerFun();
  void onShowPlan();
  void onEnterZovavir(QString code, int needFace);
  void onEnroomFaceChackResult(bool ok, QString, QString, int);
  void onFaceCheckClicked();
  void onFaceChackResult(bool ok, QString, QString, int);
  void onFaceCheckClosed();

 private:
  void PlaceWidgets();
  void StartPlanTimer();
  void StopPlanTimer();

  Ui_ChooseWnd ui;
  NewSettingWnd2* m_pSettingWnd = nullptr;
  LoginPresenter* m_loginPresenter = nullptr;
  QMyEdit* m_pCodeEdit = nullptr;
  // The primary screen, both factors the larger of width / 1920 and height / 1080.
  corvane::ui::ScreenScale m_scale;
  QString m_strArrangeUrl;
  QString m_strUserPhotoUrl;
  QWidget* m_pZovavirTheme = nullptr;  // meeting-title dialog (planning work)
  QWidget* m_pZovavirPlan = nullptr;   // arrangement window (planning work)
  QWidget* m_pHistoryWnd = nullptr;    // recent-meetings popup (planning work)
  QWidget* m_pUserCentor = nullptr;    // user centre (account work)
  ListPlanItemWnd* m_pPlanItem = nullptr;
  QList<PlanZovavir> m_planList;
  QWidget* m_pFaceCheckWnd = nullptr;       // face window of the face-check button (face work)
  QWidget* m_pEnterFaceCheckWnd = nullptr;  // face window before a planned meeting (face work)
  QString m_strPendingCode;
  QTimer* m_pPlanTimer = nullptr;
  QToolButton* m_pHistoryButton = nullptr;
  MeettingPlan* m_pPlanWnd = nullptr;
  ZovavirTheme* m_pThemeWnd = nullptr;
  QtLineHistoricalRecodeClass* m_pHistoryPopup = nullptr;
  QWidget* m_pHtmlWnd = nullptr;
  std::function<void(int)> m_exit;
};
