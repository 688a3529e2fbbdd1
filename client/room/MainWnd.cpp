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

#include "ListItemWnd.h"
#include "ListModel.h"
#include "LoginPresenter.h"
#include "MessageTipWnd.h"
#include "MoreWnd.h"
#include "NetPixmapCache.h"
#include "PresenterInterfaces.h"
#include "ScreenScale.h"
#include "ToolsWnd.h"
#include "TvpAdapter.h"

using corvane::ui::ScreenScale;

namespace {
const char* kDefaultHead = ":/main/UI/UIImages/main/head_portrait.png";
const char* kAllMembers = "00000000000";
}  // namespace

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
  pushButton_stopMic->setText(QStringLiteral("PushButton"));
  pushButton_close->setText(QStringLiteral("PushButton"));
}

MainWnd::MainWnd(QWidget* parent) : QPlainWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  ui.setupUi(this);
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint);
  const ScreenScale scale = ScreenScale::Primary(ScreenScale::kLarger);
  m_fScaleX = scale.fx();
  m_fScaleY = scale.fy();
  m_nScreenWidth = scale.screenWidth();
  m_nScreenHeight = scale.screenHeight();

  // The 550 x 400 design, scaled.
  resize(SX(550), SY(400));
  ui.listWidget->setGeometry(SX(0), SY(50), SX(550), SY(350));
  ui.listWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  ui.listWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ui.widget->setGeometry(SX(0), SY(0), SX(550), SY(50));
  auto picture = [](const char* path, int side) {
    return QPixmap(QString::fromLatin1(path))
        .scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  };
  ui.pushButton_handup->setGeometry(SX(490), SY(5), SX(40), SY(40));
  ui.pushButton_handup->setIcon(QIcon(picture(":/main/UI/UIImages/main/handup_ing.png", SX(32))));
  ui.pushButton_handup->setIconSize(QSize(SX(32), SX(32)));
  ui.pushButton_handup->hide();
  ui.pushButton_desktop->setGeometry(SX(240), SY(10), SX(30), SY(30));
  ui.pushButton_desktop->setToolTip(QString::fromUtf8("桌面转移"));
  ui.pushButton_desktop->setIcon(QIcon(picture(":/main/UI/UIImages/VideoMenu/icon_share.png", SX(30))));
  ui.pushButton_desktop->setIconSize(QSize(SX(30), SX(30)));
  ui.pushButton_desktop->setChecked(false);
  ui.pushButton_desktop->hide();
  ui.label_name->setGeometry(SX(20), SY(9), SX(135), SY(31));
  ui.label_p->setGeometry(SX(10), SY(10), SX(30), SY(30));
  ui.label_p->setPixmap(picture(kDefaultHead, SX(30)));
  ui.label_p->setScaledContents(true);
  ui.label_p->hide();
  ui.label_point->setGeometry(SX(36), SY(10), SX(9), SY(9));
  ui.label_point->setPixmap(picture(":/main/UI/UIImages/main/dot_red.png", SX(9)));
  ui.label_point->setScaledContents(true);
  ui.label_point->setAttribute(Qt::WA_TranslucentBackground);
  ui.label_point->hide();
  ui.pushButton_mic->setGeometry(SX(190), SY(10), SX(30), SY(30));
  QIcon micIcon;
  micIcon.addFile(":/main/UI/UIImages/VideoMenu/icon_mic_off.png", QSize(), QIcon::Normal, QIcon::Off);
  micIcon.addFile(":/main/UI/UIImages/VideoMenu/icon_mic_on_select.png", QSize(), QIcon::Normal, QIcon::On);
  ui.pushButton_mic->setIcon(micIcon);
  ui.pushButton_mic->setIconSize(QSize(SX(30), SX(30)));
  ui.pushButton_mic->setChecked(true);
  ui.pushButton_mic->hide();
  ui.pushButton_maintip->hide();
  ui.pushButton_expand->setGeometry(SX(340), SY(5), SX(40), SY(40));
  ui.pushButton_expand->setIcon(QIcon(picture(":/main/UI/UIImages/VideoMenu/add.png", SX(32))));
  ui.pushButton_expand->setIconSize(QSize(SX(32), SX(32)));
  ui.pushButton_expand->hide();
  ui.pushButton_stopMic->setGeometry(SX(370), SY(9), SX(100), SY(31));
  ui.pushButton_stopMic->setText(QString::fromUtf8("全体静音"));
  ui.pushButton_stopMic->hide();
  ui.line->setGeometry(SX(485), SY(7), SX(1), SY(35));
  ui.line->hide();
  ui.pushButton_close->setGeometry(SX(500), SY(11), SX(24), SY(24));
  ui.pushButton_close->setText(QString());

  setStyleSheet(QString("QWidget{ background-color:#ffffff;  border-radius:%1px}").arg(0));
  ui.widget->setStyleSheet(
      QString("QWidget{ background-color:#ffffff;  border-top-left-radius "
              ":%1px;border-top-right-radius:%2px;border-bottom-left-radius:0px;border-bottom-"
              "right-radius:0px}")
          .arg(0)
          .arg(0));
  const QString border = ScreenScale::Num(10 * m_fScaleX);
  ui.listWidget->setStyleSheet(
      QString(
          "QListWidget { background:#EEEFF3; } QListWidget::item { background:#EEEFF3; } QListWidget::item { "
          "border-top: %1px solid transparent;} QListWidget::item { border-left: %1px solid transparent;} "
          "QListWidget::item { border-right: %1px solid transparent;}")
          .arg(border));
  ui.listWidget->verticalScrollBar()->setStyleSheet(QString("QScrollBar{width:%1px;}").arg(border));
  auto* effect = new QGraphicsOpacityEffect(ui.listWidget->verticalScrollBar());
  effect->setOpacity(0.5);
  ui.listWidget->verticalScrollBar()->setGraphicsEffect(effect);
  ui.label_name->setStyleSheet(QString("QLabel{background-color: transparent;font-family:'Microsoft "
                                       "YaHei';font-size:%1px;font-weight:500;color: rgba(8,20,30,1);}")
                                   .arg(SX(20)));
  ui.pushButton_stopMic->setStyleSheet(
      QString("QPushButton{background-color: transparent;font-family:'Microsoft "
              "YaHei';font-size:%1px;font-weight:400;color: #1e476a;}")
          .arg(ScreenScale::Num(16 * m_fScaleY)));
  ui.line->setStyleSheet(QStringLiteral("QFrame{border:1px solid grey;background-color:#C8C8C8;}"));
  ui.pushButton_close->setStyleSheet(
      QStringLiteral("QPushButton {border-image: url(:/main/UI/UIImages/VideoMenu/close.png);}"));

  connect(ui.pushButton_handup, &QPushButton::clicked, this, &MainWnd::onHandupClicked);
  connect(ui.pushButton_mic, &QPushButton::clicked, this, &MainWnd::onMicClicked);
  connect(ui.pushButton_close, &QPushButton::clicked, this, &MainWnd::onCloseClicked);
  connect(ui.pushButton_stopMic, &QPushButton::clicked, this, &MainWnd::onStopAllMic);

  setWindowOpacity(0.99);
  ui.listWidget->setSortingEnabled(true);
  ui.listWidget->sortItems(Qt::DescendingOrder);

  m_pPixmapCache = std::make_unique<NetPixmapCache>(NetPixmapCache::DefaultFolder());
}

MainWnd::~MainWnd() = default;

void MainWnd::SetMoreWnd(MoreWnd* moreWnd) {
  m_pMoreWnd = moreWnd;
  if (m_pMoreWnd) connect(m_pMoreWnd, &MoreWnd::RemoveUserRoom, this, &MainWnd::onRemoveUserRoom);
}

void MainWnd::SetLoginPresenter(std::shared_ptr<LoginPresenter> presenter) {
  m_pLoginPresenter = presenter;
  if (m_pMoreWnd) m_pMoreWnd->SetLoginPresenter(presenter);
  if (presenter) {
    LoginPresenter* raw = presenter.get();
    SetSelfSource([raw] { return raw->GetNumber(); }, [raw] { return raw->IsCompere(); });
  }
}

void MainWnd::SetSelfSource(std::function<QString()> number, std::function<bool()> compere) {
  m_ownNumber = std::move(number);
  m_isCompere = std::move(compere);
}

ListItemWnd* MainWnd::RowOf(QListWidgetItem* item) const {
  if (item == nullptr) return nullptr;
  return qobject_cast<ListItemWnd*>(ui.listWidget->itemWidget(item));
}

void MainWnd::UpdateTitle() {
  ui.label_name->setText(QString::fromUtf8("参与人(%1)").arg(ui.listWidget->count()));
}

// ---- Members ------------------------------------------------------------------------------

QListWidgetItem* MainWnd::AddMember(bool bDefaultHead, QByteArray avatar, QString number, QString name,
                                    bool bHost, bool) {
  auto* item = new SortListWidgetItem();
  item->setSizeHint(QSize(SX(358), SY(68)));
  ui.listWidget->addItem(item);
  UpdateTitle();

  const QPixmap head(QString::fromLatin1(kDefaultHead));
  auto* row = new ListItemWnd(number, name, head, nullptr);
  row->setFixedHeight(SY(68));
  const bool self = number == OwnNumber();
  row->SetSelf(self);
  if (self) {
    m_pSelfItemWnd = row;
    item->setData(Self, true);
  }
  if (bHost && self)
    row->SetDisplayName(name + QString::fromUtf8("(主持人,我)"));
  else if (bHost)
    row->SetHostName();
  else if (self)
    row->SetDisplayName(name + QString::fromUtf8("(我)"));
  if (!bHost) row->GetUi()->pushButton_speaker->hide();
  row->setAcceptDrops(true);

  connect(row, &ListItemWnd::connectClicked, this,
          [this](QString n, bool c, int t) { onAssginAccess(n, c, t); });
  connect(row, &ListItemWnd::expandClicked, this, [this](QString n, bool c) { onExpandAccess(n, c); });
  connect(row, &ListItemWnd::micClicked, this, [this](QString n, bool c) { onMicAccess(n, c); });
  connect(row, &ListItemWnd::moreClicked, this,
          [this](QString n, QString nm, const QPixmap* h, QPoint p) { onMoreClick(n, nm, h, p); });
  connect(row, &ListItemWnd::showApplyInfo, this,
          [this](QString n, QString nm, const QPixmap* h, int t) { onShowApplyInfo(n, nm, h, t); });

  ui.listWidget->setItemWidget(item, row);
  if (bHost) item->setData(Host, true);

  m_bAdmin = OwnCompere();
  row->SetCompere(m_bAdmin);
  row->SetHost(bHost);
  Ui_ListItemWnd* r = row->GetUi();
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
  const QString url = QString::fromUtf8(avatar);
  if (!bDefaultHead && !url.isEmpty()) {
    // The avatar loads after the row is in place (and recorded by the caller); the default
    // picture stays when the address gives nothing or the row is gone by then.
    QPointer<ListItemWnd> guard(row);
    QTimer::singleShot(0, row, [this, guard, url] {
      const QPixmap picture = m_pPixmapCache->Load(url);
      if (guard && !picture.isNull()) guard->GetUi()->label_header->setPixmap(picture);
    });
  }
  return item;
}

void MainWnd::DelMember(QListWidgetItem* item) {
  if (item == nullptr) return;
  ListItemWnd* row = RowOf(item);
  if (m_pMoreWnd && row && m_pMoreWnd->GetUserId() == row->GetNum()) m_pMoreWnd->hide();
  if (row == nullptr) return;
  if (row == m_pSelfItemWnd) m_pSelfItemWnd = nullptr;
  ui.listWidget->removeItemWidget(item);
  delete ui.listWidget->takeItem(ui.listWidget->row(item));
  UpdateTitle();
}

void MainWnd::ClearMember() {
  m_pSelfItemWnd = nullptr;
  ui.listWidget->clear();
}

void MainWnd::UpdateMemberHandup(QListWidgetItem* item, bool raised) {
  ListItemWnd* row = RowOf(item);
  if (!row) return;
  row->UpdateHandup(raised);
  item->setData(HandUp, raised);
  if (OwnCompere()) UpdateSpeakRequests(row->GetNum(), raised);
}

void MainWnd::UpdateMemberMic(QListWidgetItem* item, bool on) {
  if (ListItemWnd* row = RowOf(item)) row->UpdateMic(on);
}

void MainWnd::RespondAccess(QListWidgetItem* item, bool bAssign, bool bSuccess) {
  ListItemWnd* row = RowOf(item);
  if (row) {
    row->RespondAccess(bAssign, bSuccess);
    if (bSuccess) {
      item->setData(AccessGranted, bAssign);
      if (OwnCompere() && bAssign) DropSpeakRequest(row->GetNum(), false);
    }
    if (!bAssign) item->setSizeHint(QSize(SX(358), SY(68)));
  }
  if (OwnCompere()) {
    if (!DeskOwner() && row) row->RespondDeskAccess(false);
    SetEnabledHandup(true);
  } else {
    SetEnabledHandup(false);
  }
}

void MainWnd::RespondAccess(QListWidgetItem* item, bool bAssign) {
  if (item == nullptr) return;
  if (bAssign) item->setSizeHint(QSize(SX(358), SY(68)));
  if (ListItemWnd* row = RowOf(item)) {
    row->RespondDeskAccess(bAssign);
    if (OwnCompere()) UpdateDeskRequests(row->GetNum(), false);
  }
}

void MainWnd::RespondExpandAccess(QListWidgetItem* item, bool granted) {
  if (ListItemWnd* row = RowOf(item)) row->RespondExpandAccess(granted);
}

void MainWnd::DeskMemberHandup(QListWidgetItem* item, bool raised) {
  ListItemWnd* row = RowOf(item);
  if (!row) return;
  item->setSizeHint(QSize(SX(358), raised ? SY(120) : SY(68)));
  row->DeskMemberHandup(raised);
  UpdateDeskRequests(row->GetNum(), raised);
}

void MainWnd::KeepAccessStatus(QListWidgetItem* item, bool connected) {
  if (ListItemWnd* row = RowOf(item)) row->KeepAccessStatus(connected);
  SetEnabledHandup(m_bAdmin);
}

void MainWnd::SetItemWndVideoAccessCheck(QListWidgetItem* item, bool checked) {
  if (ListItemWnd* row = RowOf(item)) row->SetAccessChecked(checked);
}

void MainWnd::SetItemAccessChecked(QListWidgetItem* item, bool checked) {
  SetItemWndVideoAccessCheck(item, checked);
}

bool MainWnd::GetItemWndVideoAccessCheck(QListWidgetItem* item) {
  ListItemWnd* row = RowOf(item);
  return row && row->GetUi()->pushButton_video_access->isChecked();
}

void MainWnd::SetEnabledHandup(bool enabled) {
  for (int i = 0; i < ui.listWidget->count(); ++i) {
    ListItemWnd* row = RowOf(ui.listWidget->item(i));
    if (row && !row->IsSelf()) row->SetAccessEnabled(enabled);
  }
}

void MainWnd::InitStatus(bool bIsAdmin) {
  m_bAdmin = bIsAdmin;
  if (bIsAdmin) ui.widget->setAcceptDrops(true);
}

void MainWnd::UpdateAdminUI() {
  ui.pushButton_stopMic->show();
  ui.line->show();
}

// ---- Request lists ------------------------------------------------------------------------

void MainWnd::UpdateSpeakRequests(const QString& number, bool raised) {
  if (raised && !m_lstHandupNums.contains(number)) m_lstHandupNums << number;
  if (!raised) m_lstHandupNums.removeAll(number);
  emit requestCountChanged(m_lstHandupNums.size());
}

void MainWnd::DropSpeakRequest(const QString& number, bool keep) {
  if (keep) return;
  m_lstHandupNums.removeAll(number);
  emit requestCountChanged(m_lstHandupNums.size());
  emit updateApplyInfo(number, 1, false);
}

void MainWnd::UpdateDeskRequests(const QString& number, bool raised) {
  if (raised && !m_lstDeskHandupNums.contains(number)) m_lstDeskHandupNums << number;
  if (!raised) m_lstDeskHandupNums.removeAll(number);
  emit requestCountChanged(m_lstDeskHandupNums.size());
  if (!raised) emit updateApplyInfo(number, 3, false);
}

// ---- Row clicks ---------------------------------------------------------------------------

void MainWnd::onAssginAccess(QString number, bool checked, int type) {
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
  if (number == OwnNumber() && !DeskOwner()) {
    ui.pushButton_desktop->setEnabled(true);
    emit revokeDesktop();
  }
}

void MainWnd::onMoreClick(QString number, QString name, const QPixmap* head, QPoint pos) {
  if (!m_pMoreWnd) return;
  if (m_pMoreWnd->isVisible()) {
    m_pMoreWnd->hide();
    return;
  }
  m_pMoreWnd->onInitWnd(number, name, head ? *head : QPixmap());
  m_pMoreWnd->show();
  m_pMoreWnd->move(geometry().right() + 2, geometry().top() + pos.y() + 50);
}

void MainWnd::onShowApplyInfo(QString number, QString name, const QPixmap* head, int type) {
  std::printf("MainWnd.cpp apply info %s %s type %d\n", number.toUtf8().constData(),
              name.toUtf8().constData(), type);
  if (m_pToolsWnd) m_pToolsWnd->ShowApplyNotice(number, name, head ? *head : QPixmap(), type);
  emit showApplyInfo(number, name, head ? *head : QPixmap(), type);
}

void MainWnd::SetToolsWnd(ToolsWnd* tools) {
  m_pToolsWnd = tools;
  if (!tools) return;
  connect(this, &MainWnd::requestCountChanged, tools, &ToolsWnd::SetRequestCount);
  connect(this, &MainWnd::updateApplyInfo, tools, &ToolsWnd::UpdateApplyNotice);
  // The tool bar's desktop button starts and stops the share as the panel's own does.
  connect(tools, &ToolsWnd::Desktop, this, &MainWnd::onDesktopClicked);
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
  if (OwnCompere() && checked && m_pListModel &&
      m_pListModel->CurVideoItemCount() >= ListModel::kMaxVideoLinks) {
    MessageTipWnd box(this);
    box.ShowMessage(QString::fromUtf8("视频连线已达最大上限，请先回收一路再与该成员连线"), QString(),
                    QString::fromUtf8("确认"), QString::fromUtf8("取消"), false, 0, false);
    ui.pushButton_handup->setChecked(true);
    return;
  }
  emit handupActive(checked);
  // The microphone follows the request: on while asking for the floor, off when withdrawing.
  if (m_pHub) {
    m_pHub->SetMicroCapture(checked);
    m_pHub->SendMicCmd(OwnNumber().toStdString(), checked);
  }
  QTimer::singleShot(2000, this, &MainWnd::SetHandupEnabled);
}

void MainWnd::onStopAllMic(bool checked) {
  ui.pushButton_stopMic->setText(checked ? QString::fromUtf8("取消全体静音") : QString::fromUtf8("全体静音"));
  if (m_pHub) m_pHub->SendMicCmd(kAllMembers, !checked);
}

void MainWnd::onCloseClicked(bool) {
  hide();
  HideMoreWnd();
  // The tool bar's participants button opens the panel again.
  if (m_pToolsWnd) m_pToolsWnd->GetUi().pushBotton_Participant->setChecked(false);
}

void MainWnd::SetHandupChecked(bool checked) {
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
  QTimer::singleShot(2000, this, &MainWnd::SetDesktopEnabled);
  // Both desktop buttons show the share, whichever started or stopped it.
  ui.pushButton_desktop->setChecked(checked);
  if (m_pToolsWnd && m_pToolsWnd->IsDesktopChecked() != checked) m_pToolsWnd->SetDesktopChecked(checked);
  emit desktopActive(checked);
}

void MainWnd::SetDesktopEnabled() {
  if (!m_bConnect || !m_pToolsWnd) return;
  m_pToolsWnd->SetDesktopEnabled(true);
  m_pToolsWnd->SetDesktopSwitching(false);
}

void MainWnd::emitSpeeddesktopActive() {
  QTimer::singleShot(3000, this, &MainWnd::SetDesktopEnabled);
  emit SpeeddesktopActive(true);
}

void MainWnd::SetDesktopChecked(bool checked) {
  QMetaObject::invokeMethod(ui.pushButton_desktop, "setChecked", Q_ARG(bool, checked));
}

void MainWnd::SetDrawChecked(bool checked) {
  if (m_pSharesWnd == nullptr) return;
  // The tools are one exclusive group: taking the pen away means going back to the mouse.
  if (checked)
    m_pSharesWnd->GetUi().pushButton_draw->setChecked(true);
  else if (m_pSharesWnd->GetUi().pushButton_draw->isChecked())
    m_pSharesWnd->GetUi().pushButton_mouse->setChecked(true);
}

void MainWnd::UpdateDesktopsVisible(bool visible) {
  if (m_pToolsWnd) m_pToolsWnd->SetDesktopEnabled(visible);
  // The panel's own desktop button comes and goes with the share right. It is unchecked on the way
  // out; on the way in it keeps its state: checked without a running share, its first click would
  // stop a share that never started.
  if (!visible) ui.pushButton_desktop->setChecked(false);
  ui.pushButton_desktop->setVisible(visible);
  if (!m_pToolsWnd) return;
  m_pToolsWnd->GetUi().pushButton_desktop->setEnabled(m_bConnect);
  if (!visible) {
    const QRect bar = m_pToolsWnd->geometry();
    move(bar.left(), bar.top() - height() - 2);
  }
}

// ---- Own microphone and connection --------------------------------------------------------

bool MainWnd::IsMyMicChecked() {
  return m_pSelfItemWnd != nullptr && m_pSelfItemWnd->GetUi()->pushButton_mic->isChecked();
}

void MainWnd::SetMicCapture(bool on) {
  if (m_pHub) m_pHub->SetMicroCapture(on);
  ui.pushButton_mic->setChecked(on);
}

void MainWnd::onMicClicked() {
  emit MicMainWnd();
}

void MainWnd::UpdateDeviceButtons(bool bConnect) {
  if (!bConnect)
    SetMicCapture(false);
  else if (m_pSelfItemWnd)
    m_pSelfItemWnd->SetMicEnabled(true);
}

void MainWnd::UpdateConnectStatusTeacher(bool bConnect, unsigned short usRouteID) {
  std::printf("go Presenter.cpp AssignAccessFeedback() bConnect=%d,usRouteID=%d\n", bConnect ? 1 : 0,
              usRouteID);
  m_bConnect = bConnect;
  // The host's own running share follows its link: it stops when the link drops and starts again
  // when it returns (not when the link came back with a re-sent member list).
  if (DeskOwner() && m_pToolsWnd) {
    m_pToolsWnd->SetDesktopEnabled(bConnect);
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
      const int side = static_cast<int>(24 * m_fScaleX);
      r->pushButton_desktop_access->setIcon(
          QIcon(QPixmap(":/main/UI/UIImages/main/desk_on.png")
                    .scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
      r->pushButton_desktop_access->show();
      r->pushButton_mic->show();
    }
    return;
  }
  if (m_pSelfItemWnd) {
    Ui_ListItemWnd* r = m_pSelfItemWnd->GetUi();
    r->pushButton_video_access->setText(QString::fromUtf8("允许发言"));
    r->pushButton_video_access->setStyleSheet(
        QString("QPushButton{color:#08141E;font-family:'Microsoft YaHei';font-size:%1px; border:%2px solid "
                "grey;border-color:#08141E;border-radius:%3px;}")
            .arg(ScreenScale::Num(16 * m_fScaleX))
            .arg(ScreenScale::Num(1 * m_fScaleX))
            .arg(0));
    r->pushButton_video_access->setCheckable(true);
    r->pushButton_video_access->setChecked(false);
    r->pushButton_desktop_access->hide();
    r->pushButton_mic->hide();
  }
  if (m_pListModel) m_pListModel->DelCurVideoItem(m_pListModel->GetItemById(usRouteID));
}
