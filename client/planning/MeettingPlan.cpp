/*
 * Shows the user's planned meetings as a list with details and starts, edits, deletes or shares
 * the selected one. A refresh runs from onRequestPlan, which fills m_plans from the server's
 * reply, through updateTreeList to a rebuild of the tree, and from there through SelectRow to
 * ShowDetails. m_pSelected is the row the buttons act on, while m_strShownCode remembers the
 * meeting on display across rebuilds. Avatar loading can let other events in, so busy flags,
 * copies and repeated checks guard the steps around it. onInitZovavirPlan has to run to load the
 * list and start the periodic refresh.
 */
#include "MeettingPlan.h"

#include <QDateTime>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <climits>
#include <cstdio>

#include "DataBaseInterface.h"
#include "GuiThread.h"
#include "InviteWnd.h"
#include "ListPlanItemWnd.h"
#include "LoginModel.h"
#include "LoginPresenter.h"
#include "NetPixmapCache.h"
#include "PlainText.h"
#include "ScreenScale.h"
#include "TInteractObj.h"

using corvane::ui::Css;
using corvane::ui::ScreenScale;

namespace {

// 300000 ms is five minutes between background refreshes.
constexpr int kRefreshMs = 300000;

// One factory shared by all windows and built on first use. While it is empty, EnsurePage falls
// back to MakeWebArrangePage.
ArrangePageFactory& PageFactory() {
  static ArrangePageFactory factory;
  return factory;
}

// Milliseconds of a JSON number (or numeric text).
qint64 Millis(const QJsonValue& v) {
  // Millisecond times of about 1.7e12 lie far below 2^53, so the double holds them exactly. Text
  // that is not a number gives 0, as do other types, which later reads as the start of the epoch.
  if (v.isDouble()) return static_cast<qint64>(v.toDouble());
  if (v.isString()) return v.toString().toLongLong();
  return 0;
}

// Lets the server send codes and names as text or as numbers. A number goes through an integer,
// because formatting the double directly could give 1.23457e+08 for 123456789. Other types, and a
// missing value, become an empty string.
QString Text(const QJsonValue& v) {
  if (v.isString()) return v.toString();
  if (v.isDouble()) return QString::number(static_cast<qint64>(v.toDouble()));
  return QString();
}

// Takes the common request body from LoginModel and adds one object under key, replacing a field
// of that name. If the text from LoginModel did not parse as an object, the body would hold only
// this key.
QString Envelope(const QString& token, const char* key, const QJsonObject& value) {
  QJsonObject body = QJsonDocument::fromJson(LoginModel::Envelope(token).toUtf8()).object();
  body[key] = value;
  return QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// A signed 32-bit difference of seconds, clamped instead of wrapping.
qint64 Clamp32(qint64 v) {
  // For example, 3000000000 becomes 2147483647, while ordinary differences pass unchanged.
  return std::max<qint64>(INT_MIN, std::min<qint64>(INT_MAX, v));
}

}  // namespace

// Defined in ArrangeWebPage.cpp and only declared here, so that this file needs no web engine
// headers.
std::unique_ptr<ArrangePage> MakeWebArrangePage(QWidget* parent, TInteractObj* bridge);

// Affects only pages made afterwards: a window that already holds a page keeps it, because
// EnsurePage asks the factory just once it finds m_page empty.
void MeettingPlan::SetPageFactory(ArrangePageFactory factory) {
  PageFactory() = std::move(factory);
}

// BuildForm comes first because the rest of the setup and the slots rely on its widgets.
// updateTreeList and RequestPlan are connected back to this object, so when a slot here emits them
// on the window's own thread, the work is finished before emit returns. The timer is only
// prepared; onInitZovavirPlan starts it.
MeettingPlan::MeettingPlan(QWidget* parent) : UserDialog(parent) {
  BuildForm();
  m_pBridge = new TInteractObj(this);
  connect(m_pBridge, &TInteractObj::SigReceivedMessFromJS, this, &MeettingPlan::js_OnBack);
  m_pInvite = new InviteWnd(this);
  m_pTimer = new QTimer(this);
  m_pTimer->setInterval(kRefreshMs);
  connect(m_pTimer, &QTimer::timeout, this, &MeettingPlan::onTimerFun);
  connect(this, &MeettingPlan::updateTreeList, this, &MeettingPlan::onUpdateTreeList);
  connect(this, &MeettingPlan::RequestPlan, this, &MeettingPlan::onRequestPlan);
  // Read once: a host written to the settings later reaches only windows built after that. With an
  // empty host ShowDetails requests no avatars.
  QSettings info(DataBaseInterface::UserInfoPath(), QSettings::IniFormat);
  m_strAvatarHost = info.value("DataBase/ip").toString();
  m_pCache = std::make_unique<NetPixmapCache>(QDir::homePath() + "/ZovavirKavo/Data");
  // The pictures of a plan are paths on the meeting host (see the address made below).
  m_pCache->SetOrigin(QUrl("http://" + m_strAvatarHost + "/"));
}

MeettingPlan::~MeettingPlan() {
  // Drops the page wrapper while the bridge and the parent frame still exist. The web view itself
  // belongs to m_pCreate and goes with the child widgets.
  m_page.reset();
}

// Creates the widgets once and wires the buttons. The stack's first page holds the list on the
// left and three panels on the right: m_pInfo, m_pInfoBg and m_pPelto. They share one layout, so
// the handlers have to hide two whenever they show the third, or the panels would sit side by
// side.
void MeettingPlan::BuildForm() {
  setObjectName("MeettingPlan");
  setWindowTitle("MeettingPlan");
  setAttribute(Qt::WA_TranslucentBackground, true);
  setWindowFlags(Qt::FramelessWindowHint | Qt::CustomizeWindowHint);
  setModal(false);
  m_scale = ScreenScale::Primary(ScreenScale::kLarger);
  const ScreenScale& scale = m_scale;
  auto n = [&scale](double v) { return scale.X(v); };
  auto geo = [&n](QWidget* w, int x, int y, int wd, int ht) { w->setGeometry(n(x), n(y), n(wd), n(ht)); };
  auto frame = [](QWidget* parent, const char* name) {
    auto* f = new QFrame(parent);
    f->setObjectName(name);
    f->setFrameShape(QFrame::StyledPanel);
    f->setFrameShadow(QFrame::Raised);
    return f;
  };
  auto label = [&n](QWidget* parent, const char* name, const QString& text, int px, const char* colour) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setStyleSheet(Css("QLabel").Add("border:0px;").Font(n(px)).Color(colour));
    return l;
  };
  auto iconButton = [&n](QPushButton* b, const char* image, int w, int h, int icon) {
    b->setIcon(QIcon(QPixmap(image).scaled(n(icon), n(icon), Qt::IgnoreAspectRatio)));
    b->setFixedSize(n(w), n(h));
    b->setIconSize(QSize(n(icon), n(icon)));
  };
  auto toolButton = [&n](QToolButton* b, const char* image, const QString& text, bool dark) {
    b->setIcon(QIcon(QPixmap(image).scaled(n(36), n(36), Qt::IgnoreAspectRatio)));
    b->setText(text);
    b->setFixedSize(n(98), n(98));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setStyleSheet(dark ? "QToolButton{border: none; background: rgb(30,71,106); color: rgb(255, 255, "
                            "255);padding-top:10px;padding-bottom:20px;}"
                          : "QToolButton{border: none; background: rgb(211,218,223); color: "
                            "rgb(30,71,106);padding-top:10px;padding-bottom:20px;}");
    b->setIconSize(QSize(n(36), n(36)));
  };
  auto picture = [&n](QLabel* l, const char* image) {
    l->setPixmap(QPixmap(image).scaled(n(82), n(82), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    l->setScaledContents(true);
    l->setStyleSheet("QLabel{border:0px;}");
  };
  const QString border1 = QString::number(n(1));

  setStyleSheet("background-color:#ffffff;");
  resize(n(860), n(720));
  m_pFrameMain = frame(this, "frame_main");
  geo(m_pFrameMain, 0, 0, 860, 720);
  auto* mainLayout = new QVBoxLayout(m_pFrameMain);
  mainLayout->setObjectName("verticalLayout_2");
  mainLayout->setSpacing(0);
  mainLayout->setContentsMargins(0, 0, 0, 0);

  // Title bar.
  QFrame* titleBar = frame(m_pFrameMain, "frame_2");
  titleBar->setFixedHeight(n(48));
  titleBar->setStyleSheet(QString("QFrame#frame_2{border-bottom: %1px solid #DCDFE4;}").arg(border1));
  auto* titleLayout = new QHBoxLayout(titleBar);
  titleLayout->setObjectName("horizontalLayout");
  titleLayout->setSpacing(0);
  titleLayout->setContentsMargins(n(20), 0, 0, 0);
  titleLayout->addWidget(label(titleBar, "label_title", "Halvane2020", 16, "#000000"));
  titleLayout->addStretch(1);
  auto* minButton = new QPushButton(titleBar);
  minButton->setObjectName("pushButton_min");
  iconButton(minButton, ":/main/UI/UIImages/VideoMenu/min.png", 48, 47, 16);
  minButton->setStyleSheet("QPushButton{border:0px;background:transparent;}");
  auto* closeButton = new QPushButton(titleBar);
  closeButton->setObjectName("pushButton_close");
  iconButton(closeButton, ":/main/UI/UIImages/VideoMenu/close.png", 48, 47, 16);
  closeButton->setStyleSheet("QPushButton{border:0px;background:transparent;}");
  titleLayout->addWidget(minButton);
  titleLayout->addWidget(closeButton);
  mainLayout->addWidget(titleBar);

  // Page 0: the list and the details.
  QFrame* page0 = frame(nullptr, "frame");
  page0->setStyleSheet("QFrame#frame{border: 0px;}");
  auto* pageLayout = new QHBoxLayout(page0);
  pageLayout->setObjectName("horizontalLayout_3");
  pageLayout->setSpacing(0);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  QFrame* left = frame(page0, "frame_3");
  left->setFixedWidth(n(366));
  left->setStyleSheet(QString("QFrame#frame_3{border: 0px; border-right: %1px solid #D4D4D4;}").arg(border1));
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setObjectName("verticalLayout");
  leftLayout->setSpacing(0);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  QFrame* listHeader = frame(left, "frame_4");
  listHeader->setFixedHeight(n(68));
  listHeader->setStyleSheet(
      QString("QFrame#frame_4{border: 0px; border-bottom: %1px solid #DCDFE4;}").arg(border1));
  auto* back = new QPushButton(listHeader);
  back->setObjectName("pushButton_left");
  iconButton(back, ":/main/UI/UIImages/VideoMenu/left.png", 66, 66, 24);
  back->setStyleSheet("QPushButton{border:0px;}");
  back->move(0, 0);
  QLabel* planLabel = label(listHeader, "label_plan", QString::fromUtf8("会议安排"), 24, "#000000");
  // n(34) / 2 centres the 34-high label in the 68-high header: (68 - 34) / 2 = 17. The button
  // below uses n(26) / 2 in the same way, as (68 - 42) / 2 = 13.
  planLabel->setGeometry(n(80), n(34) / 2, n(100), n(34));
  auto* create = new QPushButton(listHeader);
  create->setObjectName("pushButton_create");
  iconButton(create, ":/main/UI/UIImages/VideoMenu/addPlan.png", 100, 42, 24);
  create->setText(QString::fromUtf8("新建"));
  create->setStyleSheet(
      Css("QPushButton").Add("border:" + border1 + "px solid #D4D4D4;").Font(n(16)).Color("#000000"));
  create->move(n(246), n(26) / 2);
  leftLayout->addWidget(listHeader);
  m_pFrame5 = frame(left, "frame_5");
  m_pFrame5->setMinimumSize(100, 100);
  m_pFrame5->setStyleSheet("QFrame#frame_5{border:0px;}");
  auto* listLayout = new QVBoxLayout(m_pFrame5);
  listLayout->setObjectName("verticalLayout_4");
  listLayout->setSpacing(0);
  listLayout->setContentsMargins(0, 0, 0, 0);
  m_pTree = new QTreeWidget(m_pFrame5);
  m_pTree->setObjectName("treeWidget");
  m_pTree->setColumnCount(1);
  m_pTree->header()->hide();
  m_pTree->setRootIsDecorated(false);
  m_pTree->setItemsExpandable(false);
  m_pTree->setStyleSheet(
      " QTreeView{border:0px;outline: 0px} QTreeView::item:hover{background-color:rgb(255,255,255)}"
      " QTreeView::item:selected{background-color:rgb(255,255,255,100)} "
      "QTreeView::item:selected{color: #000000;}"
      " QTreeView::branch{background:#ffffff;}");
  listLayout->addWidget(m_pTree, 0);
  m_pPlanBg = frame(m_pFrame5, "frame_planbg");
  m_pPlanBg->setStyleSheet("QFrame#frame_planbg{border: 0px solid #D4D4D4;}");
  auto* noPlan = new QLabel(m_pPlanBg);
  noPlan->setObjectName("label_plan_pix");
  geo(noPlan, 150, 160, 82, 82);
  picture(noPlan, ":/main/UI/UIImages/VideoMenu/noPlan.png");
  geo(label(m_pPlanBg, "label_plan_tip", QString::fromUtf8("暂无会议"), 24, "#BFBFBF"), 140, 260, 130, 34);
  listLayout->addWidget(m_pPlanBg, 1);
  leftLayout->addWidget(m_pFrame5);
  pageLayout->addWidget(left, 1);

  // Details of an own meeting.
  m_pInfo = frame(page0, "frame_6");
  m_pInfo->setMinimumWidth(400);
  m_pInfo->setStyleSheet("QFrame#frame_6{border:0px;}");
  m_pInfoTitle = label(m_pInfo, "label_info_title", QString(), 24, "#000000");
  geo(m_pInfoTitle, 20, 20, 450, 34);
  m_pInfoDay = label(m_pInfo, "label_info_day", QString(), 16, "#000000");
  geo(m_pInfoDay, 20, 70, 450, 24);
  m_pInfoId = label(m_pInfo, "label_info_id", QString(), 16, "#000000");
  geo(m_pInfoId, 20, 110, 450, 24);
  // These texts carry values from the server. Without the plain format a label could detect markup
  // in them and render it.
  for (QLabel* l : {m_pInfoTitle, m_pInfoDay, m_pInfoId})
    l->setTextFormat(Qt::PlainText);
  QFrame* actions = frame(m_pInfo, "frame_7");
  actions->setStyleSheet("QFrame#frame_7{border:0px;}");
  geo(actions, 20, 140, 450, 120);
  auto* actionLayout = new QHBoxLayout(actions);
  actionLayout->setObjectName("horizontalLayout_2");
  actionLayout->setSpacing(6);
  actionLayout->setContentsMargins(11, 11, 11, 11);
  auto makeTool = [](QWidget* parent, const char* name) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    return b;
  };
  m_pInter = makeTool(actions, "toolButton_inter");
  m_pEdit = makeTool(actions, "toolButton_edit");
  m_pApply = makeTool(actions, "toolButton_apply");
  m_pDel = makeTool(actions, "toolButton_del");
  toolButton(m_pInter, ":/main/UI/UIImages/VideoMenu/right.png", QString::fromUtf8("开始会议"), true);
  toolButton(m_pEdit, ":/main/UI/UIImages/VideoMenu/edit.png", QString::fromUtf8("编辑"), false);
  toolButton(m_pApply, ":/main/UI/UIImages/VideoMenu/apply.png", QString::fromUtf8("邀请"), false);
  toolButton(m_pDel, ":/main/UI/UIImages/VideoMenu/delete.png", QString::fromUtf8("删除"), false);
  for (QToolButton* b : {m_pInter, m_pEdit, m_pApply, m_pDel})
    actionLayout->addWidget(b);
  actionLayout->addStretch(1);
  geo(label(m_pInfo, "label_maneger", QString::fromUtf8("主持人:"), 16, "#000000"), 20, 275, 70, 24);
  m_pHeader = new QLabel(m_pInfo);
  m_pHeader->setObjectName("label_header");
  geo(m_pHeader, 100, 275, 24, 24);
  m_pManagerName = label(m_pInfo, "label_maneger_name", QString(), 14, "#000000");
  m_pManagerName->setTextFormat(Qt::PlainText);
  geo(m_pManagerName, 140, 275, 200, 24);
  geo(label(m_pInfo, "label_man", QString::fromUtf8("参会人员:"), 16, "#000000"), 20, 310, 80, 24);
  m_pCount = new QLabel(m_pInfo);
  m_pCount->setObjectName("label_count");
  geo(m_pCount, 100, 310, 80, 24);
  m_pTable = new QTableWidget(m_pInfo);
  m_pTable->setObjectName("tableWidget_members");
  geo(m_pTable, 20, 345, 474, 300);
  // Five columns match the limit of five members in ShowDetails, which fills row 0 only. Five
  // times 94 is 470, just inside the unscaled width of 474.
  m_pTable->setColumnCount(5);
  m_pTable->setRowCount(10);
  m_pTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  m_pTable->horizontalHeader()->setDefaultSectionSize(94);
  m_pTable->horizontalHeader()->hide();
  m_pTable->verticalHeader()->setDefaultSectionSize(30);
  m_pTable->verticalHeader()->hide();
  m_pTable->setIconSize(QSize(24, 24));
  m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_pTable->setSelectionMode(QAbstractItemView::NoSelection);
  m_pTable->setFocusPolicy(Qt::NoFocus);
  m_pTable->setFrameShape(QFrame::NoFrame);
  m_pTable->setShowGrid(false);
  pageLayout->addWidget(m_pInfo, 1);

  // No meeting chosen.
  m_pInfoBg = frame(page0, "frame_Infobg");
  m_pInfoBg->setStyleSheet("QFrame#frame_Infobg{border:0px;}");
  auto* choose = new QLabel(m_pInfoBg);
  choose->setObjectName("label_pix");
  geo(choose, 210, 220, 82, 82);
  picture(choose, ":/main/UI/UIImages/VideoMenu/selectZovavir.png");
  geo(label(m_pInfoBg, "label_info", QString::fromUtf8("请选择会议"), 24, "#BFBFBF"), 190, 310, 130, 34);
  pageLayout->addWidget(m_pInfoBg, 1);
  m_pInfoBg->hide();

  // A meeting booked from the chat product.
  m_pPelto = frame(page0, "frame_pelto");
  m_pPelto->setStyleSheet("QFrame#frame_pelto{border:0px;}");
  QFrame* from = frame(m_pPelto, "frame_title");
  from->setStyleSheet("QFrame#frame_title{border:0px;background-color:#EBF3F9;}");
  geo(from, 20, 10, 450, 42);
  auto* fromLayout = new QHBoxLayout(from);
  fromLayout->setObjectName("horizontalLayout_5");
  fromLayout->setSpacing(n(6));
  fromLayout->setContentsMargins(n(20), n(6), n(20), n(6));
  QLabel* fromLabel = new QLabel(QString::fromUtf8("此预约来自"), from);
  fromLabel->setObjectName("label_from");
  fromLabel->setStyleSheet(
      Css("QLabel").Add("border:0px;").Font(n(16)).Color("rgba(0,0,0,0.5)").Add("background:transparent;"));
  fromLayout->addWidget(fromLabel);
  fromLayout->addStretch(1);
  auto* logo = new QLabel(from);
  logo->setObjectName("label_from_logo");
  logo->setFixedWidth(n(30));
  logo->setPixmap(
      QPixmap(":/main/UI/UIImages/VideoMenu/pelto.png").scaled(n(30), n(30), Qt::KeepAspectRatio));
  logo->setScaledContents(true);
  logo->setStyleSheet("background:transparent");
  fromLayout->addWidget(logo);
  fromLayout->addWidget(label(from, "label_fromname", "Pelto", 16, "#000000"));
  m_pPeltoTitle = label(m_pPelto, "label_peltoTitle", QString(), 24, "rgba(0,0,0,1.0)");
  geo(m_pPeltoTitle, 20, 80, 450, 35);
  m_pPeltoDay = label(m_pPelto, "label_peltoDay", QString(), 16, "rgba(13,29,42,1.0)");
  geo(m_pPeltoDay, 20, 130, 450, 25);
  m_pPeltoCode = label(m_pPelto, "label_peltoZovavirCode", QString(), 16, "rgba(13,29,42,1.0)");
  geo(m_pPeltoCode, 20, 170, 450, 25);
  for (QLabel* l : {m_pPeltoTitle, m_pPeltoDay, m_pPeltoCode})
    l->setTextFormat(Qt::PlainText);
  QFrame* peltoActions = frame(m_pPelto, "frame_8");
  peltoActions->setStyleSheet("QFrame#frame_8{border:0px;}");
  geo(peltoActions, 20, 210, 450, 100);
  auto* peltoLayout = new QHBoxLayout(peltoActions);
  peltoLayout->setObjectName("horizontalLayout_4");
  peltoLayout->setSpacing(n(20));
  peltoLayout->setContentsMargins(0, 0, 0, 0);
  m_pPeltoInter = makeTool(peltoActions, "toolButton_peltoInter");
  m_pPeltoApply = makeTool(peltoActions, "toolButton_peltoApply");
  m_pPeltoDelete = makeTool(peltoActions, "toolButton_peltoDelete");
  toolButton(m_pPeltoInter, ":/main/UI/UIImages/VideoMenu/right.png", QString::fromUtf8("开始会议"), true);
  toolButton(m_pPeltoApply, ":/main/UI/UIImages/VideoMenu/apply.png", QString::fromUtf8("邀请"), false);
  toolButton(m_pPeltoDelete, ":/main/UI/UIImages/VideoMenu/delete.png", QString::fromUtf8("删除"), false);
  for (QToolButton* b : {m_pPeltoInter, m_pPeltoApply, m_pPeltoDelete})
    peltoLayout->addWidget(b);
  peltoLayout->addStretch(1);
  pageLayout->addWidget(m_pPelto, 1);

  // Page 1: the create/edit page; the web view is added when first needed.
  m_pCreate = frame(nullptr, "frame_create");
  m_pCreate->setFixedSize(n(858), n(640));
  m_pCreate->setStyleSheet("QFrame#frame_create{border:0px;}");
  m_pCreateLayout = new QVBoxLayout(m_pCreate);
  m_pCreateLayout->setObjectName("verticalLayout_3");
  m_pCreateLayout->setSpacing(0);
  m_pCreateLayout->setContentsMargins(0, 0, 0, 0);
  QFrame* createHeader = frame(m_pCreate, "frame_createtitle");
  createHeader->setFixedHeight(n(68));
  createHeader->setStyleSheet(
      QString("QFrame#frame_createtitle{border: 0px; border-bottom: %1px solid #DCDFE4;}").arg(border1));
  auto* pageBack = new QPushButton(createHeader);
  pageBack->setObjectName("pushButton_back");
  iconButton(pageBack, ":/main/UI/UIImages/VideoMenu/left.png", 66, 66, 24);
  pageBack->setStyleSheet("QPushButton{border: 0px;}");
  m_pCreateTitle = label(createHeader, "label_createtitle", QString::fromUtf8("新建会议安排"), 24, "#000000");
  m_pCreateTitle->setAlignment(Qt::AlignCenter);
  geo(m_pCreateTitle, 320, 14, 220, 40);
  m_pCreateLayout->addWidget(createHeader);
  // Has to stay at index 1, right after the header, because EnsurePage removes the item at that
  // index to make room for the page.
  m_pCreateLayout->addStretch(1);

  m_pStack = new QStackedWidget(m_pFrameMain);
  // The order fixes the indexes used by the handlers: 0 is the list with its details, 1 the create
  // and edit page.
  m_pStack->addWidget(page0);
  m_pStack->addWidget(m_pCreate);
  mainLayout->addWidget(m_pStack);
  m_pStack->setCurrentIndex(0);

  connect(m_pTree, &QTreeWidget::itemClicked, this, &MeettingPlan::treeItemClicked);
  connect(back, &QPushButton::clicked, this, &MeettingPlan::onCloseClicked);
  connect(closeButton, &QPushButton::clicked, this, &MeettingPlan::onCloseClicked);
  connect(create, &QPushButton::clicked, this, &MeettingPlan::onCreateClicked);
  connect(pageBack, &QPushButton::clicked, this, &MeettingPlan::onBackClicked);
  // Both panels share these slots. The slots take the meeting from m_pSelected and not from the
  // button, so it does not matter which panel was clicked.
  connect(m_pPeltoInter, &QToolButton::clicked, this, &MeettingPlan::onJoinZovavirClicked);
  connect(m_pInter, &QToolButton::clicked, this, &MeettingPlan::onJoinZovavirClicked);
  connect(m_pEdit, &QToolButton::clicked, this, &MeettingPlan::onEditPlanClicked);
  connect(m_pDel, &QToolButton::clicked, this, &MeettingPlan::onDeletePlanClicked);
  connect(m_pPeltoDelete, &QToolButton::clicked, this, &MeettingPlan::onDeletePlanClicked);
  connect(m_pApply, &QToolButton::clicked, this, &MeettingPlan::onInviteClicked);
  connect(m_pPeltoApply, &QToolButton::clicked, this, &MeettingPlan::onInviteClicked);
  connect(minButton, &QPushButton::clicked, this, &MeettingPlan::onMinClicked);
}

// Builds the page at the first create or edit, so that no web view is started for a user who only
// reads the list. Later calls return at once. If the factory gives nothing, m_page stays empty and
// the next call tries again, which is why the callers test m_page before loading.
void MeettingPlan::EnsurePage() {
  if (m_page) return;
  m_page = PageFactory() ? PageFactory()(m_pCreate, m_pBridge) : MakeWebArrangePage(m_pCreate, m_pBridge);
  if (!m_page) return;
  m_page->Widget()->setObjectName("webEngineView");
  // Replaces the stretch below the header.
  delete m_pCreateLayout->takeAt(1);
  m_pCreateLayout->addWidget(m_page->Widget(), 1);
}

// Keeps the query already in arrangeUrl and adds to it: with "a=1" present, token "x+y" gives
// a=1&token=x%2By. An empty code leaves out "mc", and that is what tells creating from editing in
// the address.
QUrl MeettingPlan::PageUrl(const QString& arrangeUrl, const QString& token, const QString& code) {
  QUrl url(arrangeUrl);
  QUrlQuery query(url);
  query.addQueryItem("token", QString::fromUtf8(QUrl::toPercentEncoding(token)));
  if (!code.isEmpty()) query.addQueryItem("mc", QString::fromUtf8(QUrl::toPercentEncoding(code)));
  url.setQuery(query);
  return url;
}

// Absent or mistyped fields turn into 0 or empty text, so one incomplete entry does not stop the
// list. The caller passes today in, so that all entries of a reply are measured against the same
// date.
PlanZovavir MeettingPlan::ReadPlan(const QJsonObject& item, const QString& today) {
  PlanZovavir plan;
  const qint64 startMs = Millis(item.value("startTime"));
  // Whole seconds are enough for the button rules: 1700000000999 ms becomes 1700000000.
  plan.startSeconds = startMs / 1000;
  const QDateTime start = QDateTime::fromMSecsSinceEpoch(startMs);
  const QDateTime end = QDateTime::fromMSecsSinceEpoch(Millis(item.value("endTime")));
  // A meeting on 5 March reads "03月05", without a year. The tree rebuild compares this text to
  // decide where a new day heading starts.
  plan.day = start.toString("yyyy-MM-dd") == today ? QString::fromUtf8("今天") : start.toString("MM月dd");
  plan.loginManner = item.value("loginManner").toInt(0);
  plan.state = item.value("state").toInt(0);
  plan.start = start.toString("hh:mm");
  plan.end = end.toString("hh:mm");
  plan.zovavirCode = Text(item.value("zovavirCode"));
  plan.title = Text(item.value("title"));
  const QJsonObject compere = item.value("compereInfo").toObject();
  plan.compereName = Text(compere.value("name"));
  plan.compereHeader = Text(compere.value("header"));
  plan.source = compere.value("source").toInt(0);
  for (const QJsonValue& v : item.value("associationInfo").toArray()) {
    const QJsonObject a = v.toObject();
    PlanAssociation member;
    member.id = Text(a.value("id"));
    member.name = Text(a.value("name"));
    member.type = a.value("type").toInt(0);
    member.header = Text(a.value("header"));
    plan.associations.append(member);
  }
  return plan;
}

// d is the number of seconds until the start and turns negative after it. With state 0, d = 3600
// allows editing and deleting, d = 300 starting and deleting, and d = -60 deleting only. With
// state 1 and d = -60 only the start button remains. State 2 never allows starting or editing but
// always allows deleting.
MeettingPlan::Buttons MeettingPlan::ButtonsFor(qint64 d, int state) {
  Buttons b;
  b.start = (d > 0 && d <= 600 && state != 2) || (d < 0 && state == 1);
  b.edit = d > 600 && state == 0;
  b.del = (d > 600 && state == 0) || (d < 600 && state != 1) || state == 2;
  return b;
}

void MeettingPlan::onRequestPlan(QString strToken, bool bFirst) {
  // A request that arrives while one is in progress is dropped, not queued. The flag stays set
  // through the tree rebuild below as well, so each path past this point must clear it, or no
  // refresh would ever run again.
  if (m_bBusy) return;
  m_bBusy = true;
  QJsonObject reply;
  const bool answered = DataBaseInterface::Instance().Request(
      "duz/zovavir/ms", reply, Envelope(strToken, "pageInfo", QJsonObject{{"count", 10000}, {"page", 1}}));
  if (!answered) {
    // No usable answer: keep the list and the details as they are; the next refresh tries again.
    m_bBusy = false;
    return;
  }
  const QJsonValue header = reply.value("ntspheader");
  // A reply without this header counts as accepted, while a header without a code reads as 0 and
  // is refused. A refusal hides the tree but leaves m_plans as it was.
  if (header.isObject() && header.toObject().value("code").toInt() != 200) {
    m_pTree->hide();
    m_bBusy = false;
    return;
  }
  m_plans.clear();
  const QString today = QDate::currentDate().toString("yyyy-MM-dd");
  const QJsonValue data = reply.value("data");
  if (data.isObject() && data.toObject().value("ms").isArray()) {
    const QJsonArray ms = data.toObject().value("ms").toArray();
    for (const QJsonValue& v : ms)
      m_plans.append(ReadPlan(v.toObject(), today));
    // An empty list swaps the tree for the "no meetings" picture and the details for the prompt. A
    // filled list leaves the right-hand side to the rebuild, which knows whether a row got
    // selected.
    if (ms.isEmpty()) {
      m_pTree->hide();
      m_pInfo->hide();
      m_pPelto->hide();
      m_pPlanBg->show();
      m_pInfoBg->show();
    } else {
      m_pPlanBg->hide();
      m_pTree->show();
      // Runs onUpdateTreeList before going on, so m_plans must be complete by now.
      emit updateTreeList(bFirst);
    }
  }
  m_bBusy = false;
}

// Rebuilds the tree from m_plans in one pass, collecting three candidates on the way: the first
// plan in state 1, the one nearest in time and the one shown before. Scrolling and selection
// follow once all rows exist. With bFirst the most relevant plan is selected, otherwise the user's
// earlier choice is restored.
void MeettingPlan::onUpdateTreeList(bool bFirst) {
  CORVANE_GUI_ONLY();
  if (m_bTreeBusy) {
    // A click or a rebuild is waiting for an avatar: rebuild once it is done.
    m_bRebuildPending = true;
    // Several waiting requests merge into one rebuild, and one of them with bFirst set is enough
    // to make that rebuild a first one.
    m_bPendingFirst = m_bPendingFirst || bFirst;
    return;
  }
  m_bTreeBusy = true;
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  QFont groupFont(QString::fromUtf8("微软雅黑"));
  groupFont.setPixelSize(18);
  groupFont.setBold(true);
  // Dropped before clear(), because the selected row is one of the widgets that go with the items.
  m_pSelected = nullptr;
  m_pTree->clear();  // deletes the items and their row widgets

  QString groupLabel;
  QTreeWidgetItem* group = nullptr;
  QTreeWidgetItem* running = nullptr;
  QTreeWidgetItem* nearest = nullptr;
  QTreeWidgetItem* previous = nullptr;
  qint64 smallestAge = INT_MAX;
  bool futureTaken = false;
  for (const PlanZovavir& plan : m_plans) {
    auto* row = new ListPlanItemWnd(plan.title, plan.day, plan.start + "-" + plan.end, plan.zovavirCode,
                                    plan.source == 1, plan.loginManner == 2, plan.state, 326, false, nullptr);
    row->setFixedSize(m_scale.X(326), m_scale.X(90));
    // A heading is added whenever the day text differs from the previous plan's. Plans of one day
    // therefore share a heading only if they are adjacent in the reply: days A, A, B give two
    // headings, A, B, A three.
    if (!group || plan.day != groupLabel) {
      group = new QTreeWidgetItem(m_pTree);
      group->setText(0, "  " + plan.day);
      group->setFont(0, groupFont);
      group->setSizeHint(0, QSize(m_scale.X(326), m_scale.X(40)));
      // Enabled but not selectable, so a heading cannot take the highlight of a meeting row.
      group->setFlags(Qt::ItemIsEnabled);
      groupLabel = plan.day;
    }
    auto* item = new QTreeWidgetItem(group);
    // Marks the item as a meeting. Headings hold text that converts to 0, and treeItemClicked
    // tells the two apart by this value.
    item->setData(0, Qt::DisplayRole, 1);
    item->setSizeHint(0, QSize(m_scale.X(326), m_scale.X(100)));
    // The tree takes ownership of the row, which was created without a parent.
    m_pTree->setItemWidget(item, 0, row);
    if (plan.state == 1) {
      if (!running) running = item;
    } else {
      // Positive for a plan whose start has passed, negative for a coming one. With ages 7200,
      // 600, -1800 and -5400 in list order, nearest moves to the first, the second and then the
      // third plan; the fourth is ignored because futureTaken is set. For a list in start order
      // this picks the next coming meeting, or the latest past one if nothing is ahead.
      const qint64 age = Clamp32(now - plan.startSeconds);
      if (age >= 0 && age < smallestAge) {
        smallestAge = age;
        nearest = item;
      } else if (age < 0 && !futureTaken) {
        futureTaken = true;
        nearest = item;
      }
    }
    if (!m_strShownCode.isEmpty() && plan.zovavirCode == m_strShownCode) previous = item;
  }
  m_pTree->expandAll();
  QTreeWidgetItem* target = running ? running : nearest;
  if (target) m_pTree->scrollToItem(target, QAbstractItemView::PositionAtCenter);
  // On a periodic refresh only the meeting shown before is selected again. If it is no longer in
  // the list, select is null and the prompt panel appears below.
  QTreeWidgetItem* select = bFirst ? target : previous;
  if (select) SelectRow(qobject_cast<ListPlanItemWnd*>(m_pTree->itemWidget(select, 0)));
  m_bTreeBusy = false;
  if (!m_pSelected) {
    m_pInfo->hide();
    m_pPelto->hide();
    m_pInfoBg->show();
  }
  m_pTree->update();
  if (m_bRebuildPending) {
    // The wish is copied and the flags are reset before the new rebuild is posted, so a request
    // that comes in later is recorded afresh. Posting lets this call finish first instead of
    // nesting a rebuild inside it.
    const bool first = m_bPendingFirst;
    m_bRebuildPending = m_bPendingFirst = false;
    corvane::gui::PostToGui(this, [this, first]() { onUpdateTreeList(first); });
  }
}

// Accepts null, which the cast gives when an item carries no row widget. m_pSelected is set before
// ShowDetails, because the buttons may be used while an avatar is still loading.
void MeettingPlan::SelectRow(ListPlanItemWnd* row) {
  if (!row) return;
  row->SetSelected(true);
  m_pSelected = row;
  ShowDetails(row->GetZovavirCode());
}

void MeettingPlan::treeItemClicked(QTreeWidgetItem* item, int) {
  // Unlike a rebuild, a click in this state is not remembered and the user has to click again.
  if (!item || m_bTreeBusy) return;  // a rebuild or another click is still running
  if (item->data(0, Qt::DisplayRole).toInt() != 1) return;
  auto* row = qobject_cast<ListPlanItemWnd*>(m_pTree->itemWidget(item, 0));
  if (!row || row == m_pSelected) return;
  // Keeps a rebuild from deleting the rows while ShowDetails waits for avatars. onUpdateTreeList
  // then only notes its request, which is posted at the end of this method.
  m_bTreeBusy = true;
  QPointer<ListPlanItemWnd> old = m_pSelected;
  if (old) old->SetSelected(false);
  row->SetSelected(true);
  m_pSelected = row;
  ShowDetails(row->GetZovavirCode());
  m_bTreeBusy = false;
  if (m_bRebuildPending) {
    const bool first = m_bPendingFirst;
    m_bRebuildPending = m_bPendingFirst = false;
    corvane::gui::PostToGui(this, [this, first]() { onUpdateTreeList(first); });
  }
}

// Fills the panel that fits the plan's source: text and buttons first, so that they are visible at
// once, then the avatars one by one. An unknown code leaves the panels as they are.
void MeettingPlan::ShowDetails(const QString& code) {
  // A refresh that selects the same meeting again thus costs no avatar loading. To force a full
  // redraw, clear m_strShownCode first, as onInitZovavirPlan and onDeleteZovavir do.
  if (code == m_strShownCode) return;
  m_pInvite->SetZovavirInfo(code);
  const PlanZovavir* plan = nullptr;
  for (const PlanZovavir& p : m_plans)
    if (p.zovavirCode == code) {
      plan = &p;
      break;
    }
  if (!plan) return;
  const PlanZovavir shown = *plan;  // the list may be replaced while an avatar downloads
  m_strShownCode = code;
  m_pTable->clearContents();
  m_pInfoBg->hide();
  // The sign is opposite to the age in onUpdateTreeList: a meeting 20 minutes ahead gives d = 1200
  // here and an age of -1200 there.
  const qint64 d = Clamp32(shown.startSeconds - QDateTime::currentSecsSinceEpoch());
  const Buttons b = ButtonsFor(d, shown.state);
  const QString dayText = shown.day + " " + shown.start;
  // Leaves out the first three characters for display only: "123456789" is shown as "456789".
  // Requests and signals keep using the full code.
  const QString idText = QString::fromUtf8("会议Id:  ") + shown.zovavirCode.mid(3);
  // Plans of source 1 have a panel without an edit button, host or members, so the work ends here
  // and no avatar is loaded.
  if (shown.source == 1) {
    corvane::SetPlainText(m_pPeltoTitle, shown.title);
    m_pPeltoDay->setText(dayText);
    m_pPeltoCode->setText(idText);
    m_pPeltoInter->setVisible(b.start);
    m_pPeltoDelete->setVisible(b.del);
    m_pInfo->hide();
    m_pPelto->show();
    return;
  }
  corvane::SetPlainText(m_pInfoTitle, shown.title);
  m_pInfoDay->setText(dayText);
  m_pInfoId->setText(idText);
  m_pInter->setVisible(b.start);
  m_pEdit->setVisible(b.edit);
  m_pDel->setVisible(b.del);
  corvane::SetPlainText(m_pManagerName, shown.compereName);
  m_pCount->setText(QString::number(shown.associations.size()) + QString::fromUtf8(" 人"));
  m_pPelto->hide();
  m_pInfo->show();
  QPointer<MeettingPlan> self(this);
  auto avatar = [this](const QString& header) {
    // Only a path on the meeting host: no other host or scheme can be named by the server.
    if (header.isEmpty() || !header.startsWith('/') || header.startsWith("//") || m_strAvatarHost.isEmpty())
      return QPixmap();
    return m_pCache->Load("http://" + m_strAvatarHost + header);
  };
  const QPixmap host = avatar(shown.compereHeader);
  // Has to be repeated after each load: meanwhile the window may have been deleted or another
  // meeting chosen. self is tested first, because the member may not be read once the window is
  // gone. Without the second test, this meeting's pictures would land in another one's details.
  if (!self || m_strShownCode != code) return;
  if (!host.isNull()) {
    m_pHeader->setPixmap(host.scaled(m_pHeader->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_pHeader->setScaledContents(true);
  } else {
    m_pHeader->clear();
  }
  m_pHeader->show();
  // At most five members get a cell, one per table column, while the count above covers all: eight
  // members show "8 人" and five names.
  for (int j = 0; j < shown.associations.size() && j < 5; ++j) {
    const PlanAssociation& a = shown.associations.at(j);
    const QPixmap picture = avatar(a.header);
    if (!self || m_strShownCode != code) return;
    auto* cell = new QTableWidgetItem(a.name);
    // A member without a picture still gets a cell with the name.
    if (!picture.isNull()) cell->setIcon(QIcon(picture.scaled(24, 24, Qt::KeepAspectRatio)));
    m_pTable->setItem(0, j, cell);
  }
}

// Resets the window for a new visit and then loads. Clearing m_strShownCode makes ShowDetails fill
// the panel even if the same meeting is selected again. The token given here serves this one
// request; later refreshes read m_strToken.
void MeettingPlan::onInitZovavirPlan(QString strToken) {
  m_plans.clear();
  m_pSelected = nullptr;
  m_pInfo->hide();
  m_pPelto->hide();
  m_pInfoBg->show();
  m_pPlanBg->show();
  m_strShownCode.clear();
  onRequestPlan(strToken, true);
  // A timer that is already running keeps its rhythm and is not started over.
  if (!m_pTimer->isActive()) m_pTimer->start(kRefreshMs);
  m_pTree->update();
  m_pFrame5->update();
  m_pStack->setCurrentIndex(0);
}

void MeettingPlan::onTimerFun() {
  // false keeps the user's selection instead of jumping to the nearest meeting.
  onRequestPlan(m_strToken, false);
}

// The common way out into a meeting, used directly and after a passed face check. The refresh
// stops first; then `closed` goes out before joinZovavir, so listeners have dealt with the closing
// when the join arrives.
void MeettingPlan::Leave() {
  // The code is taken first: whoever handles `closed` may refresh or delete the rows.
  const QString code = m_pSelected ? m_pSelected->GetZovavirCode() : QString();
  m_pTimer->stop();
  emit closed();
  if (!code.isEmpty()) emit joinZovavir(code);
  hide();
}

void MeettingPlan::onJoinZovavirClicked() {
  if (!m_pSelected) return;
  // Without a login presenter the check counts as expired, so a meeting that needs it is never
  // joined unchecked for lack of one. Meetings that do not need it go straight to Leave.
  if (m_pSelected->GetNeedFace() && (!m_pLoginPresenter || m_pLoginPresenter->IsFaceCheckExpired())) {
    // The face window is made at first need and reused, so its result signal is connected only
    // once. That connection matches signatures as text at run time: a changed parameter type on
    // either side would still compile but no longer connect.
    if (!m_pFaceWnd && m_faceFactory) {
      m_pFaceWnd = m_faceFactory(this);
      if (m_pFaceWnd)
        connect(m_pFaceWnd, SIGNAL(FaceCheckResult(bool, QString, QString, int)), this,
                SLOT(onEnroomFaceChackResult(bool, QString, QString, int)));
    }
    if (!m_pFaceWnd) {
      std::printf("MeettingPlan.cpp onJoinZovavirClicked: this meeting needs a face sign-in\n");
      return;
    }
    m_pFaceWnd->show();
    // Called by name, since the window is known here only through a general type. The direct
    // connection runs it before this method returns, after the window has been shown.
    QMetaObject::invokeMethod(m_pFaceWnd, "onInitCamera", Qt::DirectConnection);
    return;
  }
  Leave();
}

void MeettingPlan::onEnroomFaceChackResult(bool bResult, QString, QString, int) {
  // The selection is tested again, because a refresh may have removed the row while the check was
  // running. A failed check changes nothing, and the user can try again.
  if (!bResult || !m_pSelected) return;
  Leave();
}

void MeettingPlan::onEditPlanClicked() {
  if (!m_pSelected) return;
  EnsurePage();
  m_pStack->setCurrentIndex(1);
  // The selected meeting's code in the address makes the page open that meeting, whereas
  // onCreateClicked passes an empty one.
  if (m_page) m_page->Load(PageUrl(m_strArrangeUrl, m_strToken, m_pSelected->GetZovavirCode()));
  m_pCreateTitle->setText(QString::fromUtf8("修改会议安排"));
}

void MeettingPlan::onCreateClicked(bool) {
  EnsurePage();
  m_pStack->setCurrentIndex(1);
  m_pCreateTitle->setText(QString::fromUtf8("新建会议安排"));
  if (m_page) m_page->Load(PageUrl(m_strArrangeUrl, m_strToken, QString()));
}

void MeettingPlan::onBackClicked(bool) {
  m_pStack->setCurrentIndex(0);
  // Reloads regardless, as this button does not know whether the page saved anything. js_OnBack is
  // told by the page through bFresh and reloads only then.
  emit RequestPlan(m_strToken, true);
}

void MeettingPlan::js_OnBack(bool bFresh) {
  m_pStack->setCurrentIndex(0);
  if (bFresh) emit RequestPlan(m_strToken, true);
}

void MeettingPlan::onDeletePlanClicked() {
  // The meeting is the one chosen at the click: a reload before the request is sent must not
  // turn the delete onto another meeting.
  if (!m_pSelected) return;
  m_strDeleteCode = m_pSelected->GetZovavirCode();
  m_nDeleteState = m_pSelected->GetZovavirState();
  // Both delete buttons are locked because one pending code is kept, in m_strDeleteCode.
  // onDeleteZovavir unlocks them on each of its ways out; the ten-second timer is a second means
  // of release. The 100 ms delay lets the disabled state be painted before the request starts.
  m_pDel->setEnabled(false);
  m_pPeltoDelete->setEnabled(false);
  QTimer::singleShot(100, this, &MeettingPlan::onDeleteZovavir);
  QTimer::singleShot(10000, this, &MeettingPlan::onDeleteBtnEnable);
}

void MeettingPlan::onDeleteZovavir() {
  if (m_strDeleteCode.isEmpty()) {
    onDeleteBtnEnable();
    return;
  }
  const QString code = m_strDeleteCode;
  // Emptied before the request, so a second call finds nothing to delete and only unlocks the
  // buttons.
  m_strDeleteCode.clear();
  QJsonObject reply;
  const bool answered = DataBaseInterface::Instance().Request(
      "duz/zovavir/delete", reply,
      Envelope(m_strToken, "zovavir", QJsonObject{{"zovavirCode", code}, {"state", m_nDeleteState}}));
  const QJsonValue header = reply.value("ntspheader");
  // As in onRequestPlan, a reply without the header counts as success if an answer came at all.
  if (!answered || (header.isObject() && header.toObject().value("code").toInt() != 200)) {
    // Not deleted (no answer, or refused): the meeting stays listed.
    std::printf("MeettingPlan.cpp onDeleteZovavir: the meeting was not deleted\n");
    onDeleteBtnEnable();
    return;
  }
  // Selection and shown code are both forgotten before the reload, so the deleted meeting is not
  // picked again and the next one selected is drawn in full.
  m_pSelected = nullptr;
  m_strShownCode.clear();
  emit RequestPlan(m_strToken, true);
  onDeleteBtnEnable();
}

void MeettingPlan::onDeleteBtnEnable() {
  m_pDel->setEnabled(true);
  m_pPeltoDelete->setEnabled(true);
}

void MeettingPlan::onInviteClicked() {
  // Centres the window on the primary screen: at 1920 x 1080 the 550 x 385 window goes to (685,
  // 347). Its content was set when ShowDetails last passed on a code.
  m_pInvite->move((m_scale.screenWidth() - m_pInvite->width()) / 2,
                  (m_scale.screenHeight() - m_pInvite->height()) / 2);
  m_pInvite->show();
}

void MeettingPlan::onCloseClicked(bool) {
  // Background refreshes stay off until onInitZovavirPlan runs again. Hiding waits 100 ms, so
  // whoever handles `closed` can bring up another window first.
  m_pTimer->stop();
  emit closed();
  QTimer::singleShot(100, this, &QWidget::hide);
}

void MeettingPlan::onMinClicked() {
  showMinimized();
}
