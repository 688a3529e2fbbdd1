// The arrangement window: the signed-in user's planned meetings grouped by day, the details of
// the chosen one (start, edit, invite, delete), and a create/edit page that shows the meeting
// server's arrangement page in a web view. The page talks back through the bridge object
// "interactObj": sendMessage(true) returns to the list and reloads it, false only returns.
//
// The web view is made the first time the create/edit page is needed, through a factory that
// tests without a web engine replace.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "PlanZovavir.h"
#include "ScreenScale.h"
#include "UserDialog.h"

class InviteWnd;
class ListPlanItemWnd;
class LoginPresenter;
class NetPixmapCache;
class QFrame;
class QJsonObject;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class TInteractObj;

// The page area of the create/edit page.
class ArrangePage {
 public:
  virtual ~ArrangePage() = default;
  virtual QWidget* Widget() = 0;
  virtual void Load(const QUrl& url) = 0;
};
// Makes the page area inside `parent`, publishing `bridge` to its pages as "interactObj".
using ArrangePageFactory = std::function<std::unique_ptr<ArrangePage>(QWidget* parent, TInteractObj* bridge)>;

class MeettingPlan : public UserDialog {
  Q_OBJECT
 public:
  explicit MeettingPlan(QWidget* parent = nullptr);
  ~MeettingPlan() override;

  void SetArrangeUrl(QString url) { m_strArrangeUrl = url.trimmed(); }
  void SetToken(QString token) { m_strToken = token; }
  void SetLoginPresenter(LoginPresenter* presenter) { m_pLoginPresenter = presenter; }

  // The page factory of windows made from now on (null: the web engine view).
  static void SetPageFactory(ArrangePageFactory factory);
  // The face sign-in window made on the first join that needs one (null: such meetings cannot
  // be joined from here). The window has the slot "onInitCamera" and the signal
  // FaceCheckResult(bool, QString, QString, int).
  void SetFaceWndFactory(std::function<QWidget*(QWidget* parent)> factory) {
    m_faceFactory = std::move(factory);
  }

  // Reads one element of the "ms" list; `today` is the local date as "yyyy-MM-dd".
  static PlanZovavir ReadPlan(const QJsonObject& item, const QString& today);
  // Visibility of the start, edit and delete buttons for a plan starting in `d` seconds.
  struct Buttons {
    bool start, edit, del;
  };
  static Buttons ButtonsFor(qint64 d, int state);
  // Addresses of the create page (empty code) and the edit page.
  static QUrl PageUrl(const QString& arrangeUrl, const QString& token, const QString& code);

  // For tests and the owner.
  const QList<PlanZovavir>& Plans() const { return m_plans; }
  ListPlanItemWnd* SelectedRow() const { return m_pSelected; }
  QTreeWidget* Tree() const { return m_pTree; }
  QStackedWidget* Pages() const { return m_pStack; }
  ArrangePage* Page() const { return m_page.get(); }
  InviteWnd* Invite() const { return m_pInvite; }
  QString ShownCode() const { return m_strShownCode; }
  QTimer* RefreshTimer() const { return m_pTimer; }
  TInteractObj* Bridge() const { return m_pBridge; }

 signals:
  void updateTreeList(bool bFirst);
  void closed();
  void joinZovavir(QString zovavirCode);
  void RequestPlan(QString strToken, bool bFirst);

 public slots:
  void onCloseClicked(bool bChecked);
  void onCreateClicked(bool bChecked);
  void onBackClicked(bool bChecked);
  void onRequestPlan(QString strToken, bool bFirst);
  void onUpdateTreeList(bool bFirst);
  void onInitZovavirPlan(QString strToken);
  void onTimerFun();
  void onJoinZovavirClicked();
  void onEditPlanClicked();
  void onDeletePlanClicked();
  void onInviteClicked();
  void treeItemClicked(QTreeWidgetItem* item, int column);
  void onMinClicked();
  void js_OnBack(bool bFresh);
  void onDeleteZovavir();
  void onDeleteBtnEnable();
  void onEnroomFaceChackResult(bool bResult, QString uId, QString token, int type);

 private:
  void BuildForm();
  void EnsurePage();
  void SelectRow(ListPlanItemWnd* row);
  void ShowDetails(const QString& code);
  void Leave();

  // The primary screen, both factors the larger of width / 1920 and height / 1080.
  corvane::ui::ScreenScale m_scale;

  QFrame* m_pFrameMain = nullptr;
  QStackedWidget* m_pStack = nullptr;
  QTreeWidget* m_pTree = nullptr;
  QFrame* m_pPlanBg = nullptr;
  QFrame* m_pFrame5 = nullptr;
  QFrame* m_pInfo = nullptr;    // frame_6
  QFrame* m_pInfoBg = nullptr;  // frame_Infobg
  QFrame* m_pPelto = nullptr;   // frame_pelto
  QFrame* m_pCreate = nullptr;  // frame_create
  QVBoxLayout* m_pCreateLayout = nullptr;
  QLabel* m_pCreateTitle = nullptr;
  QLabel* m_pInfoTitle = nullptr;
  QLabel* m_pInfoDay = nullptr;
  QLabel* m_pInfoId = nullptr;
  QLabel* m_pHeader = nullptr;
  QLabel* m_pManagerName = nullptr;
  QLabel* m_pCount = nullptr;
  QLabel* m_pPeltoTitle = nullptr;
  QLabel* m_pPeltoDay = nullptr;
  QLabel* m_pPeltoCode = nullptr;
  QToolButton* m_pInter = nullptr;
  QToolButton* m_pEdit = nullptr;
  QToolButton* m_pApply = nullptr;
  QToolButton* m_pDel = nullptr;
  QToolButton* m_pPeltoInter = nullptr;
  QToolButton* m_pPeltoApply = nullptr;
  QToolButton* m_pPeltoDelete = nullptr;
  QTableWidget* m_pTable = nullptr;

  ListPlanItemWnd* m_pSelected = nullptr;
  QList<PlanZovavir> m_plans;
  QString m_strArrangeUrl;
  QString m_strToken;
  QTimer* m_pTimer = nullptr;
  InviteWnd* m_pInvite = nullptr;
  LoginPresenter* m_pLoginPresenter = nullptr;
  QString m_strAvatarHost;
  QString m_strShownCode;
  std::unique_ptr<NetPixmapCache> m_pCache;
  TInteractObj* m_pBridge = nullptr;
  std::unique_ptr<ArrangePage> m_page;
  bool m_bBusy = false;
  // Tree work in progress (a rebuild or a click may wait for an avatar in a nested loop).
  bool m_bTreeBusy = false;
  bool m_bRebuildPending = false;
  bool m_bPendingFirst = false;
  // The meeting a delete click chose, kept until its request is sent.
  QString m_strDeleteCode;
  int m_nDeleteState = 0;
  QWidget* m_pFaceWnd = nullptr;
  std::function<QWidget*(QWidget*)> m_faceFactory;
};
