// The participant panel of a meeting: a small frameless window above the video wall that lists
// every participant as a row (the local user first, then the host, then members holding a video
// link, then raised hands). For the host it is also where requests to speak arrive, where video
// links are granted and taken back, where every microphone is muted at once and where a member is
// removed (through the member popup).
//
// GUI thread only. The list presenter and the hub reach it from other threads only by queued
// invocations of its slots. Its commands leave through the hub's ListInterface and as signals.
#pragma once

#include <QListWidgetItem>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

#include "QPlainWidget.h"
#include "ScreenScale.h"

class ListInterface;
class TvpAdapter;
class ListItemWnd;
class ListModel;
class LoginPresenter;
class MoreWnd;
class NetPixmapCache;
class QFrame;
class QLabel;
class QListWidget;
class QPushButton;
class QToolButton;
class ToolsWnd;
class SharesWnd;

struct Ui_MainWnd {
  QListWidget* listWidget = nullptr;
  QWidget* widget = nullptr;
  QPushButton* pushButton_handup = nullptr;
  QPushButton* pushButton_desktop = nullptr;
  QLabel* label_name = nullptr;
  QLabel* label_p = nullptr;
  QLabel* label_point = nullptr;
  QPushButton* pushButton_mic = nullptr;
  QToolButton* pushButton_maintip = nullptr;
  QPushButton* pushButton_expand = nullptr;
  QPushButton* pushButton_stopMic = nullptr;
  QFrame* line = nullptr;
  QPushButton* pushButton_close = nullptr;
  void setupUi(QWidget* panel);
  void retranslateUi(QWidget* panel);
};

class MainWnd : public QPlainWidget {
  Q_OBJECT
 public:
  explicit MainWnd(QWidget* parent = nullptr);
  ~MainWnd() override;

  // Wiring, in this order: the popup before the log-in presenter.
  void SetListInterface(ListInterface* hub) { m_pHub = hub; }
  void SetMoreWnd(MoreWnd* moreWnd);
  void SetLoginPresenter(std::shared_ptr<LoginPresenter> presenter);
  void SetListModel(std::shared_ptr<ListModel> model) { m_pListModel = std::move(model); }
  // The SDK gateway, kept for the meeting windows that reach it through the panel.
  void SetTvpAdapter(std::shared_ptr<TvpAdapter> adapter) { m_pTvpAdapter = std::move(adapter); }
  std::shared_ptr<TvpAdapter> GetTvpAdapter() { return m_pTvpAdapter; }
  std::shared_ptr<LoginPresenter> GetLoginPresenter() { return m_pLoginPresenter; }
  // Where the panel learns the own member number and whether the local user hosts the meeting
  // (SetLoginPresenter sets both from the presenter).
  void SetSelfSource(std::function<QString()> number, std::function<bool()> compere);
  // Whether the local user owns the desktop-share right (none: never).
  void SetDeskOwnerSource(std::function<bool()> owner) { m_isDeskOwner = std::move(owner); }
  Ui_MainWnd GetUi() const { return ui; }
  // The meeting tool bar: its request badge follows the panel's request lists, its participants
  // button the panel's close button, and request notices go to it.
  void SetToolsWnd(ToolsWnd* tools);
  // The share panel, whose pen button follows the share (the hub connects its tool signals).
  void SetSharesWnd(SharesWnd* shares) { m_pSharesWnd = shares; }
  ToolsWnd* GetToolsWnd() const;
  void SetToolsDesktopEnabled(bool enabled);
  bool IsAdmin() const { return m_bAdmin; }

  void EmitHandupActive(bool active) { emit handupActive(active); }
  void SetHandupChecked(bool checked);
  void HideMoreWnd();
  void SetMoreWndUserId(QString id);
  bool GetConnectStatus() const { return m_bConnect; }
  void UpdateSpeakRequests(const QString& number, bool raised);
  void DropSpeakRequest(const QString& number, bool keep);
  void UpdateDeskRequests(const QString& number, bool raised);
  QStringList SpeakRequests() const { return m_lstHandupNums; }
  QStringList DeskRequests() const { return m_lstDeskHandupNums; }
  void UpdateDeviceButtons(bool bConnect);
  void SetMicCapture(bool on);
  bool IsMyMicChecked();
  void InitRoomStatus(bool) {}
  void SetSelfAccess(bool) {}
  // The row widget of an item (null for a null item or an item without row).
  ListItemWnd* RowOf(QListWidgetItem* item) const;
  ListItemWnd* SelfRow() const { return m_pSelfItemWnd; }

 signals:
  void menuTriggered(int);
  void miniWindow();
  void closeWindow();
  void videoVisible(bool);
  void handupActive(bool);
  void desktopActive(bool);
  void SpeeddesktopActive(bool);
  void SpeeddesktopActive_CleanWB(bool);
  void drawActive(int);
  void drawClear();
  void drawClearAll();
  void revokeDesktop();
  void revokeExpandVedio();
  void assginAccess(QString number, bool access, int kind);
  void expandAccess(QString number, bool open);
  void micAccess(QString number, bool on);
  void MicMainWnd();
  // The size of whichever request list changed last (the tool bar's badge follows it).
  void requestCountChanged(int count);
  // The request notice: a request (or its withdrawal) reported by a row, and a request the panel
  // took off its list (kNoticeHandRaised to speak, kNoticeDeskRequested to share the screen).
  void updateApplyInfo(QString strNumber, int type, bool show);

 public slots:
  // avatar: the member's avatar address (UTF-8); the panel shows the default picture until the
  // address has loaded.
  // The meeting server's address: member avatars are fetched only from there (by default the
  // configured server).
  void SetAvatarOrigin(const QUrl& server);
  QListWidgetItem* AddMember(bool bDefaultHead, QByteArray avatar, QString number, QString name, bool bHost,
                             bool canDrop);
  void DelMember(QListWidgetItem* item);
  void ClearMember();
  void UpdateMemberHandup(QListWidgetItem* item, bool raised);
  void UpdateMemberMic(QListWidgetItem* item, bool on);
  void RespondAccess(QListWidgetItem* item, bool bAssign, bool bSuccess);
  void RespondAccess(QListWidgetItem* item, bool bAssign);
  void RespondExpandAccess(QListWidgetItem* item, bool);
  void DeskMemberHandup(QListWidgetItem* item, bool raised);
  void KeepAccessStatus(QListWidgetItem* item, bool connected);
  void SetItemWndVideoAccessCheck(QListWidgetItem* item, bool checked);
  void SetItemAccessChecked(QListWidgetItem* item, bool checked);
  bool GetItemWndVideoAccessCheck(QListWidgetItem* item);
  void SetEnabledHandup(bool enabled);
  void InitStatus(bool bIsAdmin);
  void UpdateAdminUI();
  void SetHandupEnabled() {}
  void SetHandupDisEnabled() {}
  void UpdateConnectStatus(bool connected) { m_bConnect = connected; }
  void UpdateConnectStatusTeacher(bool bConnect, unsigned short usRouteID);
  void SetDesktopActive(bool active) { m_bDesktopActive = active; }
  // Desktop share and drawing tools (the tool bar and share panel join these when they exist).
  void onDesktopClicked(bool checked);
  void SetDesktopEnabled();
  void emitSpeeddesktopActive();
  void emitSpeeddesktopActive_CleanWB() { emit SpeeddesktopActive_CleanWB(true); }
  Q_INVOKABLE void SetDesktopChecked(bool checked);
  Q_INVOKABLE void SetDrawChecked(bool checked);
  // Shows or hides the desktop button (the local user got or lost the desktop-share right).
  Q_INVOKABLE void UpdateDesktopsVisible(bool visible);
  void onMouseClicked(int tool) { emit drawActive(tool); }
  void onDrawClicked(int tool) { emit drawActive(tool); }
  void onDrawClearClicked(int tool) { emit drawActive(tool); }
  void onDrawClearAllClicked() { emit drawClearAll(); }

  void onAssginAccess(QString number, bool checked, int type);
  void onMicAccess(QString number, bool checked);
  void onExpandAccess(QString number, bool checked);
  void onMoreClick(QString number, QString name, const QPixmap* head, QPoint pos);
  void onShowApplyInfo(QString number, QString name, const QPixmap* head, int type);
  void onRemoveUserRoom(QString number);
  void onHandupClicked(bool checked);
  void onStopAllMic(bool checked);
  void onCloseClicked(bool);
  void onMicClicked();

 private:
  void UpdateTitle();
  QString OwnNumber() const { return m_ownNumber ? m_ownNumber() : QString(); }
  bool OwnCompere() const { return m_isCompere ? m_isCompere() : false; }
  bool DeskOwner() const { return m_isDeskOwner ? m_isDeskOwner() : false; }

  std::shared_ptr<LoginPresenter> m_pLoginPresenter;
  ListInterface* m_pHub = nullptr;
  std::shared_ptr<ListModel> m_pListModel;
  std::shared_ptr<TvpAdapter> m_pTvpAdapter;
  MoreWnd* m_pMoreWnd = nullptr;
  corvane::ui::ScreenScale m_scale;  // kLarger
  QStringList m_lstHandupNums;
  QStringList m_lstDeskHandupNums;
  std::unique_ptr<NetPixmapCache> m_pPixmapCache;
  Ui_MainWnd ui;
  bool m_bConnect = false;
  bool m_bAdmin = false;
  bool m_bDesktopActive = false;
  ListItemWnd* m_pSelfItemWnd = nullptr;
  ToolsWnd* m_pToolsWnd = nullptr;
  SharesWnd* m_pSharesWnd = nullptr;
  std::function<QString()> m_ownNumber;
  std::function<bool()> m_isCompere;
  std::function<bool()> m_isDeskOwner;
};
