/*
 * Builds the participant panel and keeps one row widget per meeting member in a sorted list. Row
 * clicks come in as signals: those on the local user's own row run the panel's own handlers, while
 * access and microphone clicks on other rows leave as signals for others to carry out. Answers
 * come back through the update slots, which find the row behind a list item and change it. Pending
 * requests to speak and to share are kept as two lists of member numbers, whose sizes feed the
 * tool bar's badge. The tool bar, hub, popup and share panel are optional and are tested before
 * use.
 */
#include "MainWnd.h"

#include "SharesWnd.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <cstdio>

#include "DataBaseInterface.h"
#include "GuiThread.h"
#include "ListItemWnd.h"
#include "ListModel.h"
#include "LoginPresenter.h"
#include "MeetingCodes.h"
#include "MessageTipWnd.h"
#include "MoreWnd.h"
#include "NetPixmapCache.h"
#include "PresenterInterfaces.h"
#include "ScreenScale.h"
#include "ToolsWnd.h"
#include "TvpAdapter.h"

using corvane::meeting::kAllMembers;
using corvane::meeting::kVideoMeeting;
using corvane::meeting::kNoticeDeskRequested;
using corvane::meeting::kNoticeHandRaised;
using corvane::ui::Css;
using corvane::ui::ScreenScale;

namespace {
// Serves both as the panel's own head picture and as the first picture of each new row.
const char* kDefaultHead = ":/main/UI/UIImages/main/head_portrait.png";
}  // namespace

// Creates the widgets and their parent links and leaves sizes and positions to the constructor,
// which scales them. It has to run before anything else touches ui, because the pointers are null
// until then. Ownership goes to the parents, so nothing here is deleted by hand.
void Ui_MainWnd::setupUi(QWidget* panel) {
  if (panel->objectName().isEmpty()) panel->setObjectName(QStringLiteral("MainWnd"));
  panel->resize(550, 400);
  listWidget = new QListWidget(panel);
  listWidget->setObjectName(QStringLiteral("listWidget"));
  widget = new QWidget(panel);
  widget->setObjectName(QStringLiteral("widget"));
  pushButton_handup = new QPushButton(widget);
  pushButton_handup->setObjectName(QStringLiteral("pushButton_handup"));
  pushButton_handup->setCheckable(true);
  pushButton_desktop = new QPushButton(widget);
  pushButton_desktop->setObjectName(QStringLiteral("pushButton_desktop"));
  pushButton_desktop->setCheckable(true);
  label_name = new QLabel(widget);
  label_name->setObjectName(QStringLiteral("label_name"));
  label_p = new QLabel(widget);
  label_p->setObjectName(QStringLiteral("label_p"));
  label_point = new QLabel(widget);
  label_point->setObjectName(QStringLiteral("label_point"));
  pushButton_mic = new QPushButton(widget);
  pushButton_mic->setObjectName(QStringLiteral("pushButton_mic"));
  pushButton_mic->setCheckable(true);
  pushButton_maintip = new QToolButton(widget);
  pushButton_maintip->setObjectName(QStringLiteral("pushButton_maintip"));
  pushButton_maintip->setCheckable(true);
  pushButton_expand = new QPushButton(widget);
  pushButton_expand->setObjectName(QStringLiteral("pushButton_expand"));
  pushButton_stopMic = new QPushButton(widget);
  pushButton_stopMic->setObjectName(QStringLiteral("pushButton_stopMic"));
  // Checkable, so each click alternates the state passed to onStopAllMic: the first click mutes
  // everyone and the next one lifts the mute.
  pushButton_stopMic->setCheckable(true);
  line = new QFrame(widget);
  line->setObjectName(QStringLiteral("line"));
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  pushButton_close = new QPushButton(widget);
  pushButton_close->setObjectName(QStringLiteral("pushButton_close"));
  retranslateUi(panel);
}

void Ui_MainWnd::retranslateUi(QWidget* panel) {
  panel->setWindowTitle(QString::fromUtf8("Brisa云会议系统"));
  // Both button texts are placeholders that the constructor overwrites after setupUi returns.
  pushButton_stopMic->setText(QStringLiteral("PushButton"));
  pushButton_close->setText(QStringLiteral("PushButton"));
}

MainWnd::MainWnd(QWidget* parent) : QPlainWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  ui.setupUi(this);
  setAttribute(Qt::WA_TranslucentBackground);
  // Replaces the whole flag set given to the base class, so the frameless flag has to be repeated
  // here. As a tool window that stays on top, the panel floats above the meeting windows.
  setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint);
  m_scale = ScreenScale::Primary(ScreenScale::kLarger);

  // The 550 x 400 design, scaled.
  resize(m_scale.X(550), m_scale.Y(400));
  ui.listWidget->setGeometry(m_scale.X(0), m_scale.Y(50), m_scale.X(550), m_scale.Y(350));
  ui.listWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  ui.listWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ui.widget->setGeometry(m_scale.X(0), m_scale.Y(0), m_scale.X(550), m_scale.Y(50));
  // Fits a picture into a square without distorting it: a 64 x 32 source with side 32 becomes 32 x
  // 16.
  auto picture = [](const char* path, int side) {
    return QPixmap(QString::fromLatin1(path))
        .scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  };
  ui.pushButton_handup->setGeometry(m_scale.X(490), m_scale.Y(5), m_scale.X(40), m_scale.Y(40));
  ui.pushButton_handup->setIcon(QIcon(picture(":/main/UI/UIImages/main/handup_ing.png", m_scale.X(32))));
  ui.pushButton_handup->setIconSize(QSize(m_scale.X(32), m_scale.X(32)));
  ui.pushButton_handup->hide();
  ui.pushButton_desktop->setGeometry(m_scale.X(240), m_scale.Y(10), m_scale.X(30), m_scale.Y(30));
  ui.pushButton_desktop->setToolTip(QString::fromUtf8("桌面转移"));
  ui.pushButton_desktop->setIcon(
      QIcon(picture(":/main/UI/UIImages/VideoMenu/icon_share.png", m_scale.X(30))));
  ui.pushButton_desktop->setIconSize(QSize(m_scale.X(30), m_scale.X(30)));
  ui.pushButton_desktop->setChecked(false);
  ui.pushButton_desktop->hide();
  ui.label_name->setGeometry(m_scale.X(20), m_scale.Y(9), m_scale.X(135), m_scale.Y(31));
  ui.label_p->setGeometry(m_scale.X(10), m_scale.Y(10), m_scale.X(30), m_scale.Y(30));
  ui.label_p->setPixmap(picture(kDefaultHead, m_scale.X(30)));
  ui.label_p->setScaledContents(true);
  ui.label_p->hide();
  ui.label_point->setGeometry(m_scale.X(36), m_scale.Y(10), m_scale.X(9), m_scale.Y(9));
  ui.label_point->setPixmap(picture(":/main/UI/UIImages/main/dot_red.png", m_scale.X(9)));
  ui.label_point->setScaledContents(true);
  ui.label_point->setAttribute(Qt::WA_TranslucentBackground);
  ui.label_point->hide();
  ui.pushButton_mic->setGeometry(m_scale.X(190), m_scale.Y(10), m_scale.X(30), m_scale.Y(30));
  QIcon micIcon;
  // One icon carries both pictures, and Qt picks between them from the button's checked state, so
  // later code needs to change only that state.
  micIcon.addFile(":/main/UI/UIImages/VideoMenu/icon_mic_off.png", QSize(), QIcon::Normal, QIcon::Off);
  micIcon.addFile(":/main/UI/UIImages/VideoMenu/icon_mic_on_select.png", QSize(), QIcon::Normal, QIcon::On);
  ui.pushButton_mic->setIcon(micIcon);
  ui.pushButton_mic->setIconSize(QSize(m_scale.X(30), m_scale.X(30)));
  ui.pushButton_mic->setChecked(true);
  ui.pushButton_mic->hide();
  ui.pushButton_maintip->hide();
  ui.pushButton_expand->setGeometry(m_scale.X(340), m_scale.Y(5), m_scale.X(40), m_scale.Y(40));
  ui.pushButton_expand->setIcon(QIcon(picture(":/main/UI/UIImages/VideoMenu/add.png", m_scale.X(32))));
  ui.pushButton_expand->setIconSize(QSize(m_scale.X(32), m_scale.X(32)));
  ui.pushButton_expand->hide();
  ui.pushButton_stopMic->setGeometry(m_scale.X(370), m_scale.Y(9), m_scale.X(100), m_scale.Y(31));
  ui.pushButton_stopMic->setText(QString::fromUtf8("全体静音"));
  ui.pushButton_stopMic->hide();
  ui.line->setGeometry(m_scale.X(485), m_scale.Y(7), m_scale.X(1), m_scale.Y(35));
  ui.line->hide();
  ui.pushButton_close->setGeometry(m_scale.X(500), m_scale.Y(11), m_scale.X(24), m_scale.Y(24));
  ui.pushButton_close->setText(QString());

  setStyleSheet(QString("QWidget{ background-color:#ffffff;  border-radius:%1px}").arg(0));
  ui.widget->setStyleSheet(
      QString("QWidget{ background-color:#ffffff;  border-top-left-radius "
              ":%1px;border-top-right-radius:%2px;border-bottom-left-radius:0px;border-bottom-"
              "right-radius:0px}")
          .arg(0)
          .arg(0));
  // One arg call fills every %1 in a sheet, so this single scaled width serves the top, left and
  // right borders of the items as well as the scroll bar.
  const QString border = ScreenScale::Num(m_scale.Xf(10));
  ui.listWidget->setStyleSheet(
      QString(
          "QListWidget { background:#EEEFF3; } QListWidget::item { background:#EEEFF3; } QListWidget::item { "
          "border-top: %1px solid transparent;} QListWidget::item { border-left: %1px solid transparent;} "
          "QListWidget::item { border-right: %1px solid transparent;}")
          .arg(border));
  ui.listWidget->verticalScrollBar()->setStyleSheet(QString("QScrollBar{width:%1px;}").arg(border));
  // The scroll bar takes ownership of the effect when it is set, so no pointer to it is kept.
  auto* effect = new QGraphicsOpacityEffect(ui.listWidget->verticalScrollBar());
  effect->setOpacity(0.5);
  ui.listWidget->verticalScrollBar()->setGraphicsEffect(effect);
  // kLarger: one factor for both axes, so the stop button's font (designed vertically) scales by X.
  ui.label_name->setStyleSheet(Css("QLabel")
                                   .Add("background-color: transparent;")
                                   .Font(QString::number(m_scale.X(20)))
                                   .Add("font-weight:500;")
                                   .Color("rgba(8,20,30,1)"));
  ui.pushButton_stopMic->setStyleSheet(Css("QPushButton")
                                           .Add("background-color: transparent;")
                                           .Font(m_scale.FontX(16))
                                           .Add("font-weight:400;")
                                           .Color("#1e476a"));
  ui.line->setStyleSheet(QStringLiteral("QFrame{border:1px solid grey;background-color:#C8C8C8;}"));
  ui.pushButton_close->setStyleSheet(
      QStringLiteral("QPushButton {border-image: url(:/main/UI/UIImages/VideoMenu/close.png);}"));

  connect(ui.pushButton_handup, &QPushButton::clicked, this, &MainWnd::onHandupClicked);
  connect(ui.pushButton_mic, &QPushButton::clicked, this, &MainWnd::onMicClicked);
  connect(ui.pushButton_close, &QPushButton::clicked, this, &MainWnd::onCloseClicked);
  connect(ui.pushButton_stopMic, &QPushButton::clicked, this, &MainWnd::onStopAllMic);

  setWindowOpacity(0.99);
  // With sorting on, QListWidget places new items in order and moves an item when its data
  // changes. The setData calls for Self, Host, HandUp and AccessGranted can therefore change a
  // row's position, so code must hold on to the item and not to its index. The sortItems call
  // fixes the direction used for those later placements too.
  ui.listWidget->setSortingEnabled(true);
  ui.listWidget->sortItems(Qt::DescendingOrder);

  m_pPixmapCache = std::make_unique<NetPixmapCache>(NetPixmapCache::DefaultFolder());
  m_pPixmapCache->SetOrigin([] { return QUrl(DataBaseInterface::Instance().BaseUrl()); });
}

void MainWnd::SetAvatarOrigin(const QUrl& server) {
  m_pPixmapCache->SetOrigin(server);
}

// Defined here and not in the header because destroying the unique_ptr needs the full
// NetPixmapCache type, which the header only forward-declares.
MainWnd::~MainWnd() = default;

// Meant to be called once per popup: every call adds a connection, and a doubled connection would
// send the hub two remove commands for one click.
void MainWnd::SetMoreWnd(MoreWnd* moreWnd) {
  m_pMoreWnd = moreWnd;
  if (m_pMoreWnd) connect(m_pMoreWnd, &MoreWnd::RemoveUserRoom, this, &MainWnd::onRemoveUserRoom);
}

void MainWnd::SetLoginPresenter(std::shared_ptr<LoginPresenter> presenter) {
  m_pLoginPresenter = presenter;
  // The presenter is passed on only to a popup that is already set; this is why SetMoreWnd has to
  // come first.
  if (m_pMoreWnd) m_pMoreWnd->SetLoginPresenter(presenter);
  if (presenter) {
    // The two functions hold a plain pointer and do not keep the presenter alive themselves; the
    // shared pointer stored in m_pLoginPresenter does.
    LoginPresenter* raw = presenter.get();
    SetSelfSource([raw] { return raw->GetNumber(); }, [raw] { return raw->IsCompere(); });
  }
}

// The number and the host role are stored as functions and asked for at each use, so a change of
// host during the meeting takes effect without wiring the panel again.
void MainWnd::SetSelfSource(std::function<QString()> number, std::function<bool()> compere) {
  m_ownNumber = std::move(number);
  m_isCompere = std::move(compere);
}

// The common way from a list item to its widget. The update slots rely on the null result to skip
// items that have no row.
ListItemWnd* MainWnd::RowOf(QListWidgetItem* item) const {
  if (item == nullptr) return nullptr;
  return qobject_cast<ListItemWnd*>(ui.listWidget->itemWidget(item));
}

void MainWnd::UpdateTitle() {
  // Counts all rows, the local user's included: three rows give 参与人(3). Call it after the list has
  // changed, since it reads the current count.
  ui.label_name->setText(QString::fromUtf8("参与人(%1)").arg(ui.listWidget->count()));
}

// ---- Members ------------------------------------------------------------------------------

QListWidgetItem* MainWnd::AddMember(bool bDefaultHead, QByteArray avatar, QString number, QString name,
                                    bool bHost, bool) {
  CORVANE_GUI_ONLY();
  // The item goes into the list before its row exists, because setItemWidget further down works
  // only on an item the list already holds.
  auto* item = new SortListWidgetItem();
  item->setSizeHint(QSize(m_scale.X(358), m_scale.Y(68)));
  ui.listWidget->addItem(item);
  UpdateTitle();

  const QPixmap head(QString::fromLatin1(kDefaultHead));
  auto* row = new ListItemWnd(number, name, head, nullptr);
  row->setFixedHeight(m_scale.Y(68));
  const bool self = number == OwnNumber();
  row->SetSelf(self);
  // The row is remembered here so that the microphone and connection code can reach it without
  // searching the list. DelMember and ClearMember have to reset the pointer when the row goes.
  if (self) {
    m_pSelfItemWnd = row;
    item->setData(Self, true);
  }
  // With the name A, the local host reads A(主持人,我) and a local member A(我). A remote host is
  // marked by the row itself through SetHostName, and any other member keeps the plain name given
  // to the constructor.
  if (bHost && self)
    row->SetDisplayName(name + QString::fromUtf8("(主持人,我)"));
  else if (bHost)
    row->SetHostName();
  else if (self)
    row->SetDisplayName(name + QString::fromUtf8("(我)"));
  if (!bHost) row->GetUi()->pushButton_speaker->hide();
  row->setAcceptDrops(true);

  // The rows do not act on their own. Their clicks pass through the slots of this panel, which
  // compare the member number with the local one and decide where the click goes.
  connect(row, &ListItemWnd::connectClicked, this,
          [this](QString n, bool c, int t) { onAssginAccess(n, c, t); });
  connect(row, &ListItemWnd::expandClicked, this, [this](QString n, bool c) { onExpandAccess(n, c); });
  connect(row, &ListItemWnd::micClicked, this, [this](QString n, bool c) { onMicAccess(n, c); });
  connect(row, &ListItemWnd::moreClicked, this,
          [this](QString n, QString nm, const QPixmap* h, QPoint p) { onMoreClick(n, nm, h, p); });
  connect(row, &ListItemWnd::showApplyInfo, this,
          [this](QString n, QString nm, const QPixmap* h, int t) { onShowApplyInfo(n, nm, h, t); });

  // The list takes ownership of the row here; until this point it has no parent.
  ui.listWidget->setItemWidget(item, row);
  if (bHost) item->setData(Host, true);

  // The host role is read again for every added row and overwrites what InitStatus stored.
  // KeepAccessStatus later uses this value to enable or disable the access buttons.
  m_bAdmin = OwnCompere();
  row->SetCompere(m_bAdmin);
  row->SetHost(bHost);
  Ui_ListItemWnd* r = row->GetUi();
  // A host gets the access button on every row, but the more button only on other members' rows,
  // so the popup that removes a member is not offered for the host's own row. For everyone else
  // all three controls are hidden, on their own row too.
  if (m_bAdmin) {
    if (!self) r->pushButton_more->show();
    r->pushButton_video_access->setChecked(false);
    r->pushButton_video_access->show();
  } else {
    r->pushButton_video_access->hide();
    r->pushButton_desktop_access->hide();
    r->pushButton_more->hide();
  }

  r->label_header->setPixmap(
      head.scaled(row->GetUi()->label_header->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  // An empty address counts as having no avatar, even when bDefaultHead is false.
  const QString url = QString::fromUtf8(avatar);
  if (!bDefaultHead && !url.isEmpty()) {
    // The avatar arrives later (only from the meeting server itself, never waited for here);
    // the default picture stays when the address gives nothing or the row is gone by then.
    m_pPixmapCache->Fetch(url, row, [row](const QPixmap& picture) {
      if (!picture.isNull()) row->GetUi()->label_header->setPixmap(picture);
    });
  }
  return item;
}

void MainWnd::DelMember(QListWidgetItem* item) {
  CORVANE_GUI_ONLY();
  if (item == nullptr) return;
  ListItemWnd* row = RowOf(item);
  // The popup acts on the member it was opened for, so it closes when that member leaves and stays
  // open when it shows somebody else.
  if (m_pMoreWnd && row && m_pMoreWnd->GetUserId() == row->GetNum()) m_pMoreWnd->hide();
  if (row == nullptr) return;
  // Dropped before the row is released; IsMyMicChecked and UpdateConnectStatusTeacher would
  // otherwise follow a dangling pointer.
  if (row == m_pSelfItemWnd) m_pSelfItemWnd = nullptr;
  // Removing the widget schedules the row for deletion. takeItem then gives the item back to the
  // caller, which has to delete it.
  ui.listWidget->removeItemWidget(item);
  delete ui.listWidget->takeItem(ui.listWidget->row(item));
  UpdateTitle();
}

void MainWnd::ClearMember() {
  CORVANE_GUI_ONLY();
  // Reset first, since clearing the list destroys the row it points to.
  m_pSelfItemWnd = nullptr;
  ui.listWidget->clear();
}

void MainWnd::UpdateMemberHandup(QListWidgetItem* item, bool raised) {
  CORVANE_GUI_ONLY();
  ListItemWnd* row = RowOf(item);
  if (!row) return;
  row->UpdateHandup(raised);
  // Stored on the item as well as shown in the row, because the sorting sees only the item's data.
  // The request list is kept up to date only on the host's side.
  item->setData(HandUp, raised);
  if (OwnCompere()) UpdateSpeakRequests(row->GetNum(), raised);
}

void MainWnd::UpdateMemberMic(QListWidgetItem* item, bool on) {
  CORVANE_GUI_ONLY();
  if (ListItemWnd* row = RowOf(item)) row->UpdateMic(on);
}

void MainWnd::RespondAccess(QListWidgetItem* item, bool bAssign, bool bSuccess) {
  CORVANE_GUI_ONLY();
  ListItemWnd* row = RowOf(item);
  if (row) {
    row->RespondAccess(bAssign, bSuccess);
    // A failed attempt leaves the stored state, and with it the sort position, as it was. A
    // successful grant also settles the member's request to speak, so the host's list and the
    // notice are cleared; a successful withdrawal only stores false.
    if (bSuccess) {
      item->setData(AccessGranted, bAssign);
      if (OwnCompere() && bAssign) DropSpeakRequest(row->GetNum(), false);
    }
    if (!bAssign) item->setSizeHint(QSize(m_scale.X(358), m_scale.Y(68)));
  }
  // Runs even when the item has no row, so the access buttons of the remaining rows are set again
  // after every answer: usable for a host, locked for a member.
  if (OwnCompere()) {
    if (!DeskOwner() && row) row->RespondDeskAccess(false);
    SetEnabledHandup(true);
  } else {
    SetEnabledHandup(false);
  }
}

// The answer to a request to share the desktop, as opposed to the three-argument form for
// speaking. Granting brings the row back from the height of 120 that DeskMemberHandup gave it to
// the normal 68. On the host's side either answer takes the request off the list.
void MainWnd::RespondAccess(QListWidgetItem* item, bool bAssign) {
  CORVANE_GUI_ONLY();
  if (item == nullptr) return;
  if (bAssign) item->setSizeHint(QSize(m_scale.X(358), m_scale.Y(68)));
  if (ListItemWnd* row = RowOf(item)) {
    row->RespondDeskAccess(bAssign);
    if (OwnCompere()) UpdateDeskRequests(row->GetNum(), false);
  }
}

void MainWnd::RespondExpandAccess(QListWidgetItem* item, bool granted) {
  CORVANE_GUI_ONLY();
  if (ListItemWnd* row = RowOf(item)) row->RespondExpandAccess(granted);
}

void MainWnd::DeskMemberHandup(QListWidgetItem* item, bool raised) {
  CORVANE_GUI_ONLY();
  ListItemWnd* row = RowOf(item);
  if (!row) return;
  // Design heights before scaling: 120 while the request is open and 68 once it is withdrawn. The
  // item's size hint sets the space the list gives the row, so it must change together with the
  // row's content.
  item->setSizeHint(QSize(m_scale.X(358), raised ? m_scale.Y(120) : m_scale.Y(68)));
  row->DeskMemberHandup(raised);
  UpdateDeskRequests(row->GetNum(), raised);
}

void MainWnd::KeepAccessStatus(QListWidgetItem* item, bool connected) {
  CORVANE_GUI_ONLY();
  if (ListItemWnd* row = RowOf(item)) row->KeepAccessStatus(connected);
  // Applied to all rows, whether or not this item had one.
  SetEnabledHandup(m_bAdmin);
}

void MainWnd::SetItemWndVideoAccessCheck(QListWidgetItem* item, bool checked) {
  CORVANE_GUI_ONLY();
  if (ListItemWnd* row = RowOf(item)) row->SetAccessChecked(checked);
}

void MainWnd::SetItemAccessChecked(QListWidgetItem* item, bool checked) {
  CORVANE_GUI_ONLY();
  SetItemWndVideoAccessCheck(item, checked);
}

// An item without a row counts as unchecked.
bool MainWnd::GetItemWndVideoAccessCheck(QListWidgetItem* item) {
  ListItemWnd* row = RowOf(item);
  return row && row->GetUi()->pushButton_video_access->isChecked();
}

// Works on the access controls of the rows, not on the hand button. The local user's own row is
// skipped and keeps its state.
void MainWnd::SetEnabledHandup(bool enabled) {
  CORVANE_GUI_ONLY();
  for (int i = 0; i < ui.listWidget->count(); ++i) {
    ListItemWnd* row = RowOf(ui.listWidget->item(i));
    if (row && !row->IsSelf()) row->SetAccessEnabled(enabled);
  }
}

void MainWnd::InitStatus(bool bIsAdmin) {
  CORVANE_GUI_ONLY();
  m_bAdmin = bIsAdmin;
  if (bIsAdmin) ui.widget->setAcceptDrops(true);
}

void MainWnd::UpdateAdminUI() {
  CORVANE_GUI_ONLY();
  // The constructor hides both controls, so they appear only after this call.
  ui.pushButton_stopMic->show();
  ui.line->show();
}

// ---- Request lists ------------------------------------------------------------------------

void MainWnd::UpdateSpeakRequests(const QString& number, bool raised) {
  CORVANE_GUI_ONLY();
  // A number is held at most once. With A and B waiting, a second raise from A leaves the count at
  // 2, and lowering A makes it 1. Lowering a number that is not listed changes nothing, yet the
  // count is still sent.
  if (raised && !m_lstHandupNums.contains(number)) m_lstHandupNums << number;
  if (!raised) m_lstHandupNums.removeAll(number);
  emit requestCountChanged(m_lstHandupNums.size());
}

// Besides shortening the list, as a lowered hand does in UpdateSpeakRequests, this also announces
// that the request's notice can go. With keep set, nothing happens at all.
void MainWnd::DropSpeakRequest(const QString& number, bool keep) {
  if (keep) return;
  m_lstHandupNums.removeAll(number);
  emit requestCountChanged(m_lstHandupNums.size());
  emit updateApplyInfo(number, kNoticeHandRaised, false);
}

void MainWnd::UpdateDeskRequests(const QString& number, bool raised) {
  CORVANE_GUI_ONLY();
  if (raised && !m_lstDeskHandupNums.contains(number)) m_lstDeskHandupNums << number;
  if (!raised) m_lstDeskHandupNums.removeAll(number);
  // Shares its signal with the speak list and carries the size of this list alone: with three
  // members waiting to speak and one asking to share, the value sent is 1.
  emit requestCountChanged(m_lstDeskHandupNums.size());
  if (!raised) emit updateApplyInfo(number, kNoticeDeskRequested, false);
}

// ---- Row clicks ---------------------------------------------------------------------------

void MainWnd::onAssginAccess(QString number, bool checked, int type) {
  // The access button on the local user's own row acts as the raise-hand button, and the type is
  // not passed on in that case.
  if (number == OwnNumber())
    onHandupClicked(checked);
  else
    emit assginAccess(number, checked, type);
}

void MainWnd::onMicAccess(QString number, bool checked) {
  if (number == OwnNumber())
    onMicClicked();
  else
    emit micAccess(number, checked);
}

void MainWnd::onExpandAccess(QString number, bool) {
  // Clicks on other members' rows end here without effect, as do clicks by a local user who owns
  // the share right.
  if (number == OwnNumber() && !DeskOwner()) {
    ui.pushButton_desktop->setEnabled(true);
    emit revokeDesktop();
  }
}

void MainWnd::onMoreClick(QString number, QString name, const QPixmap* head, QPoint pos) {
  if (!m_pMoreWnd) return;
  // Works as a toggle: while the popup is visible, a click on any row's more button only closes
  // it, and the next click opens it for the row clicked.
  if (m_pMoreWnd->isVisible()) {
    m_pMoreWnd->hide();
    return;
  }
  m_pMoreWnd->onInitWnd(number, name, head ? *head : QPixmap());
  m_pMoreWnd->show();
  // QRect::right() is left + width - 1. A panel at x 100 that is 550 wide gives 649, so the popup
  // starts at 651, one free pixel beyond the panel's edge.
  m_pMoreWnd->move(geometry().right() + 2, geometry().top() + pos.y() + 50);
}

void MainWnd::onShowApplyInfo(QString number, QString name, const QPixmap* head, int type) {
  std::printf("MainWnd.cpp apply info %s %s type %d\n", number.toUtf8().constData(),
              name.toUtf8().constData(), type);
  if (m_pToolsWnd) m_pToolsWnd->ShowApplyNotice(number, name, head ? *head : QPixmap(), type);
}

void MainWnd::SetToolsWnd(ToolsWnd* tools) {
  m_pToolsWnd = tools;
  if (!tools) return;
  connect(this, &MainWnd::requestCountChanged, tools, &ToolsWnd::SetRequestCount);
  connect(this, &MainWnd::updateApplyInfo, tools, &ToolsWnd::UpdateApplyNotice);
  // The tool bar's desktop button starts and stops the share as the panel's own does.
  connect(tools, &ToolsWnd::Desktop, this, &MainWnd::onDesktopClicked);
  // Clears the pointer when the tool bar is destroyed before the panel, so the null checks
  // elsewhere keep working. The bar is already being torn down at that moment and must not be
  // called from here.
  connect(tools, &QObject::destroyed, this, [this]() { m_pToolsWnd = nullptr; });
}

ToolsWnd* MainWnd::GetToolsWnd() const {
  return m_pToolsWnd;
}

void MainWnd::SetToolsDesktopEnabled(bool enabled) {
  if (m_pToolsWnd) m_pToolsWnd->SetDesktopEnabled(enabled);
}

void MainWnd::onRemoveUserRoom(QString number) {
  if (m_pHub) m_pHub->SendRemoveUser(number.toStdString());
}

void MainWnd::onHandupClicked(bool checked) {
  // Only a host who asks for a link while all links are in use is turned away, before any signal
  // is sent or the microphone is touched. Withdrawing passes even when the links are full, and so
  // does every click while no list model is set.
  if (OwnCompere() && checked && m_pListModel && m_pListModel->LinksFull()) {
    MessageTipWnd box(this);
    box.ShowMessage(QString::fromUtf8("视频连线已达最大上限，请先回收一路再与该成员连线"), QString(),
                    QString::fromUtf8("确认"), QString::fromUtf8("取消"), false, 0, false);
    ui.pushButton_handup->setChecked(true);
    return;
  }
  // A member's tool bar mirrors the hand; the bar's microphone button rests with this one for
  // two seconds.
  if (m_pToolsWnd) {
    if (!OwnCompere()) m_pToolsWnd->SetHandupState(checked);
    m_pToolsWnd->SetMicEnabled(false);
  }
  emit handupActive(checked);
  // The microphone follows the request: on while asking for the floor, off when withdrawing.
  if (m_pHub) {
    // Two separate steps: the first switches the local capture, the second sends the microphone
    // command under the local user's number.
    m_pHub->SetMicroCapture(checked);
    m_pHub->SendMicCmd(OwnNumber().toStdString(), checked);
  }
  QTimer::singleShot(2000, this, &MainWnd::SetHandupEnabled);
  // The tool bar is the timer's context object, so the call is dropped if the bar is destroyed
  // within the two seconds.
  if (m_pToolsWnd) QTimer::singleShot(2000, m_pToolsWnd, &ToolsWnd::SetMicButtonEnabled);
}

void MainWnd::onStopAllMic(bool checked) {
  ui.pushButton_stopMic->setText(checked ? QString::fromUtf8("取消全体静音") : QString::fromUtf8("全体静音"));
  // The button's state means muted while the command's flag means microphone on, hence the
  // negation: checked sends false to all members.
  if (m_pHub) m_pHub->SendMicCmd(kAllMembers, !checked);
}

void MainWnd::onCloseClicked(bool) {
  hide();
  HideMoreWnd();
  // The tool bar's participants button opens the panel again.
  if (m_pToolsWnd) m_pToolsWnd->GetUi().pushBotton_Participant->setChecked(false);
}

void MainWnd::SetHandupChecked(bool checked) {
  // setChecked does not emit clicked, so this only shows the state and does not send a request
  // through onHandupClicked.
  ui.pushButton_handup->setChecked(checked);
}

void MainWnd::HideMoreWnd() {
  if (m_pMoreWnd) m_pMoreWnd->hide();
}

void MainWnd::SetMoreWndUserId(QString id) {
  if (m_pMoreWnd) m_pMoreWnd->SetUserId(id);
}

// ---- Desktop share --------------------------------------------------------------------------

void MainWnd::onDesktopClicked(bool checked) {
  // The tool bar's desktop button rests for 2 s after each desktop click, from either button.
  if (m_pToolsWnd) {
    m_pToolsWnd->SetDesktopEnabled(false);
    m_pToolsWnd->SetDesktopSwitching(true);
  }
  // A share starts and ends with the mouse tool; the sync-mode labels show the mode it runs in.
  if (m_pSharesWnd) {
    m_pSharesWnd->GetUi().pushButton_mouse->setChecked(true);
    m_pSharesWnd->UpdateSyncModeLabels();
  }
  // Lifts the lock set at the top of this method, provided the link is up when the timer fires.
  QTimer::singleShot(2000, this, &MainWnd::SetDesktopEnabled);
  // Both desktop buttons show the share, whichever started or stopped it.
  ui.pushButton_desktop->setChecked(checked);
  if (m_pToolsWnd && m_pToolsWnd->IsDesktopChecked() != checked) m_pToolsWnd->SetDesktopChecked(checked);
  emit desktopActive(checked);
}

void MainWnd::SetDesktopEnabled() {
  // With the link down the button stays locked, since a share could not start.
  if (!m_bConnect || !m_pToolsWnd) return;
  m_pToolsWnd->SetDesktopEnabled(true);
  m_pToolsWnd->SetDesktopSwitching(false);
}

void MainWnd::emitSpeeddesktopActive() {
  QTimer::singleShot(3000, this, &MainWnd::SetDesktopEnabled);
  emit SpeeddesktopActive(true);
}

void MainWnd::SetDesktopChecked(bool checked) {
  CORVANE_GUI_ONLY();
  // Called by name with the default connection type, which is a direct call on the button's own
  // thread, so the state is set before the tool bar is updated. No click is emitted, so no share
  // starts or stops.
  QMetaObject::invokeMethod(ui.pushButton_desktop, "setChecked", Q_ARG(bool, checked));
  // The tool bar's desktop button follows, with the icon of its state.
  if (m_pToolsWnd) m_pToolsWnd->SetDesktopChecked(checked);
}

void MainWnd::SetDrawChecked(bool checked) {
  // Passing false matters only while the pen is the active tool; any other selected tool stays
  // selected.
  if (m_pSharesWnd == nullptr) return;
  // The tools are one exclusive group: taking the pen away means going back to the mouse.
  if (checked)
    m_pSharesWnd->GetUi().pushButton_draw->setChecked(true);
  else if (m_pSharesWnd->GetUi().pushButton_draw->isChecked())
    m_pSharesWnd->GetUi().pushButton_mouse->setChecked(true);
}

void MainWnd::UpdateDesktopsVisible(bool visible) {
  CORVANE_GUI_ONLY();
  if (m_pToolsWnd) m_pToolsWnd->SetDesktopEnabled(visible);
  // The panel's own desktop button comes and goes with the share right. It is unchecked on the way
  // out; on the way in it keeps its state: checked without a running share, its first click would
  // stop a share that never started.
  if (!visible) ui.pushButton_desktop->setChecked(false);
  ui.pushButton_desktop->setVisible(visible);
  if (!m_pToolsWnd) return;
  // Comes after the SetDesktopEnabled call above so that the link decides the button's final
  // state: even with the share right it stays disabled until the connection is up.
  m_pToolsWnd->GetUi().pushButton_desktop->setEnabled(m_bConnect);
  if (!visible) {
    const QRect bar = m_pToolsWnd->geometry();
    // Puts the panel just above the tool bar, left edges aligned. With the bar's top at 900 and a
    // panel height of 400, the panel starts at 498 and ends at 897, leaving two free pixel rows.
    move(bar.left(), bar.top() - height() - 2);
  }
}

// ---- Own microphone and connection --------------------------------------------------------

bool MainWnd::IsMyMicChecked() {
  // Reads the button in the local user's row, not the panel's own microphone button that
  // SetMicCapture sets. Without an own row the answer is false.
  return m_pSelfItemWnd != nullptr && m_pSelfItemWnd->GetUi()->pushButton_mic->isChecked();
}

void MainWnd::SetMicCapture(bool on) {
  if (m_pHub) m_pHub->SetMicroCapture(on);
  // Setting the state emits no click, so MicMainWnd is not sent from here.
  ui.pushButton_mic->setChecked(on);
}

void MainWnd::onMicClicked() {
  emit MicMainWnd();
}

void MainWnd::UpdateDeviceButtons(bool bConnect) {
  CORVANE_GUI_ONLY();
  // Without the link nothing is captured; the bar's looks follow from the access answer.
  if (!bConnect) {
    SetMicCapture(false);
    return;
  }
  // With the link: the bar's camera and microphone buttons from the devices present (a video
  // meeting opens the camera), and the microphone captures when there is one.
  bool microphone = true;
  // Without a tool bar there is no device count to ask, and a microphone is assumed to be present.
  if (m_pToolsWnd) {
    m_pToolsWnd->ApplyConnectedDevices(m_pToolsWnd->GetMediaType() == kVideoMeeting);
    microphone = m_pToolsWnd->GetAudioInCount() > 0;
  }
  SetMicCapture(microphone);
  if (m_pSelfItemWnd) m_pSelfItemWnd->SetMicEnabled(microphone);
}

void MainWnd::UpdateConnectStatusTeacher(bool bConnect, unsigned short usRouteID) {
  CORVANE_GUI_ONLY();
  std::printf("MainWnd.cpp UpdateConnectStatusTeacher() bConnect=%d,usRouteID=%d\n", bConnect ? 1 : 0,
              usRouteID);
  // Stored before the share is handled, because SetDesktopEnabled tests it when its timer fires.
  m_bConnect = bConnect;
  // The host's own running share follows its link: it stops when the link drops and starts again
  // when it returns (not when the link came back with a re-sent member list).
  if (DeskOwner() && m_pToolsWnd) {
    m_pToolsWnd->SetDesktopEnabled(bConnect);
    // One inversion covers both directions: a button that is checked when the link drops becomes
    // unchecked, and one that is unchecked when it returns becomes checked. The member-list flag
    // is cleared when it is met, so it holds back a single inversion.
    if (m_bDesktopActive) {
      if (m_pTvpAdapter && m_pTvpAdapter->IsMemberListReset())
        m_pTvpAdapter->SetMemberListReset(false);
      else
        m_pToolsWnd->SetDesktopCheckedAndClick(!m_pToolsWnd->IsDesktopChecked());
    }
  }
  if (bConnect) {
    if (m_pSelfItemWnd) {
      Ui_ListItemWnd* r = m_pSelfItemWnd->GetUi();
      r->pushButton_video_access->setText(QString::fromUtf8("设为旁听"));
      const int side = m_scale.X(24);
      r->pushButton_desktop_access->setIcon(
          QIcon(QPixmap(":/main/UI/UIImages/main/desk_on.png")
                    .scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
      r->pushButton_desktop_access->show();
      r->pushButton_mic->show();
    }
    // The route number is needed only when the link drops, so the connected case ends here.
    return;
  }
  if (m_pSelfItemWnd) {
    Ui_ListItemWnd* r = m_pSelfItemWnd->GetUi();
    r->pushButton_video_access->setText(QString::fromUtf8("允许发言"));
    r->pushButton_video_access->setStyleSheet(
        ListItemWnd::FloorButtonStyle(QStringLiteral("#08141E"), m_scale));
    // Must come before setChecked, which Qt ignores on a button that is not checkable.
    r->pushButton_video_access->setCheckable(true);
    r->pushButton_video_access->setChecked(false);
    r->pushButton_desktop_access->hide();
    r->pushButton_mic->hide();
  }
  // The video item is looked up by the route of the dropped link and taken out of the model's
  // current videos.
  if (m_pListModel) m_pListModel->DelCurVideoItem(m_pListModel->GetItemById(usRouteID));
}
