/*
 * Builds the audio-only view and keeps its speaker rows in step with two maps keyed by route id.
 * AddMember and DelMember maintain the known members; updateSpeakerIcon copies the current
 * speakers from there into m_mapSpeakers and fills the rows from the copies. Avatars load in the
 * background, so a picture that arrives late is written to the member, to the speaker copy if
 * there is one, and to the label on screen. A member therefore has to be added before a speaker
 * report can give it a row.
 */
#include "AudioWnd.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "DataBaseInterface.h"
#include "GuiThread.h"
#include "NetPixmapCache.h"
#include "PlainText.h"
#include "ScreenScale.h"

using corvane::ui::Css;
using corvane::ui::ScreenScale;

namespace {

const char kHeadPicture[] = ":/main/UI/UIImages/main/head_portrait.png";

// The parent widget owns the label. Text goes through SetPlainText, as names and themes do later.
QLabel* NewLabel(QWidget* parent, const char* name, const QString& text = QString()) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  corvane::SetPlainText(label, text);
  return label;
}

QFrame* NewFrame(QWidget* parent, const char* name) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QString::fromLatin1(name));
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Raised);
  return frame;
}

// A row that centres its picture and label between two expanding spacers.
QHBoxLayout* CentreRow(QFrame* frame, QLabel* picture, QLabel* label) {
  auto* row = new QHBoxLayout(frame);
  row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  row->addWidget(picture);
  row->addWidget(label);
  row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  return row;
}

}  // namespace

void Ui_AudioWnd::setupUi(QWidget* wnd) {
  wnd->setObjectName(QStringLiteral("AudioWnd"));
  wnd->setWindowTitle(QStringLiteral("AudioWnd"));
  wnd->resize(1920, 1080);
  verticalLayout = new QVBoxLayout(wnd);
  verticalLayout->setContentsMargins(11, 7, 11, 11);

  frame_6 = NewFrame(wnd, "frame_6");
  layout_top = new QHBoxLayout(frame_6);
  layout_top->setContentsMargins(12, 12, 12, 12);
  label_manage = NewLabel(frame_6, "label_manage", QString::fromUtf8("主持人"));
  label_theme = NewLabel(frame_6, "label_theme", QString::fromUtf8("主题"));
  label_time = NewLabel(frame_6, "label_time");
  layout_top->addWidget(label_manage, 0, Qt::AlignBottom);
  layout_top->addWidget(label_theme, 0, Qt::AlignBottom);
  layout_top->addWidget(label_time, 0, Qt::AlignBottom);
  verticalLayout->addWidget(frame_6);

  widget = new QWidget(wnd);
  widget->setObjectName(QStringLiteral("widget"));
  layout_line = new QHBoxLayout(widget);
  layout_line->setContentsMargins(1, 1, 1, 1);
  line = new QFrame(widget);
  line->setObjectName(QStringLiteral("line"));
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout_line->addItem(new QSpacerItem(40, 2, QSizePolicy::Expanding, QSizePolicy::Minimum));
  layout_line->addWidget(line);
  layout_line->addItem(new QSpacerItem(40, 2, QSizePolicy::Expanding, QSizePolicy::Minimum));
  verticalLayout->addWidget(widget);

  frame = NewFrame(wnd, "frame");
  label_mic = NewLabel(frame, "label_mic");
  label_speaker = NewLabel(frame, "label_speaker", QString::fromUtf8("正在讲话:"));
  CentreRow(frame, label_mic, label_speaker);
  verticalLayout->addWidget(frame);

  // The rows from top to bottom are frame_2, frame_4, frame_3 and frame_5. The label numbers
  // follow that screen order, not the frame numbers: label_header2 sits in frame_4 and
  // label_header3 in frame_3.
  frame_2 = NewFrame(wnd, "frame_2");
  frame_4 = NewFrame(wnd, "frame_4");
  frame_3 = NewFrame(wnd, "frame_3");
  frame_5 = NewFrame(wnd, "frame_5");
  label_header1 = NewLabel(frame_2, "label_header1");
  label_name1 = NewLabel(frame_2, "label_name1");
  label_header2 = NewLabel(frame_4, "label_header2");
  label_name2 = NewLabel(frame_4, "label_name2");
  label_header3 = NewLabel(frame_3, "label_header3");
  label_name3 = NewLabel(frame_3, "label_name3");
  label_header4 = NewLabel(frame_5, "label_header4");
  label_name4 = NewLabel(frame_5, "label_name4");
  CentreRow(frame_2, label_header1, label_name1);
  CentreRow(frame_4, label_header2, label_name2);
  CentreRow(frame_3, label_header3, label_name3);
  CentreRow(frame_5, label_header4, label_name4);
  verticalLayout->addWidget(frame_2);
  verticalLayout->addWidget(frame_4);
  verticalLayout->addWidget(frame_3);
  verticalLayout->addWidget(frame_5);
  // Takes up the spare height, so the rows stay together below the microphone line instead of
  // spreading over the window.
  verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

AudioWnd::AudioWnd(QWidget* parent, QSize screen)
    : QPlainWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                               Qt::WindowMinimizeButtonHint) {
  ui.setupUi(this);
  // An empty size means the first screen is measured; with no screen at all, 1920 x 1080 stands
  // in.
  if (screen.isEmpty()) {
    const auto screens = QGuiApplication::screens();
    screen = screens.isEmpty() ? QSize(1920, 1080) : screens.first()->geometry().size();
  }
  m_nScreenWidth = screen.width();
  m_nScreenHeight = screen.height();
  m_scale = ScreenScale(screen, ScreenScale::kLarger);
  // Heights go through the horizontal scale as well, so one factor applies to all the sizes set
  // with S.
  const auto S = [this](double v) { return m_scale.X(v); };

  resize(m_nScreenWidth, m_nScreenHeight);
  // A style sheet without a selector also reaches the child widgets, which gives frames and labels
  // the same dark background; the white line overrides it with its own sheet.
  setStyleSheet(QStringLiteral("background-color:#3B3B3B;"));
  const auto white = [](const QString& px) {
    return Css("QLabel").Font(px).Color("#FFFFFF").Add("text-align:bottom;");
  };
  const QString big = white(m_scale.FontX(36));
  const QString small = white(QString::number(S(32)));
  for (QLabel* label : {ui.label_manage, ui.label_theme, ui.label_time}) {
    label->setStyleSheet(big);
    label->setFixedHeight(S(50));
    label->setAlignment(Qt::AlignCenter | Qt::AlignBottom);
  }
  ui.frame_6->setFixedHeight(S(200));
  ui.widget->setFixedHeight(S(8));
  ui.line->setFixedSize(S(1500), S(2));
  ui.line->setStyleSheet(QStringLiteral("QFrame{background-color:#FFFFFF;}"));
  ui.frame->setFixedHeight(S(120));
  ui.label_mic->setFixedSize(S(48), S(48));
  ui.label_mic->setScaledContents(true);
  ui.label_mic->setPixmap(QPixmap(QStringLiteral(":/main/UI/UIImages/main/audioer.png"))
                              .scaled(S(48), S(48), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  ui.label_speaker->setFixedHeight(S(42));
  ui.label_speaker->setStyleSheet(small);
  ui.label_speaker->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  for (QFrame* row : {ui.frame_2, ui.frame_4, ui.frame_3, ui.frame_5})
    row->setFixedHeight(S(100));
  // Scaled once and shared by the four rows as their initial picture.
  const QPixmap head = QPixmap(QString::fromLatin1(kHeadPicture))
                           .scaled(S(40), S(40), Qt::KeepAspectRatio, Qt::SmoothTransformation);
  for (int k = 1; k <= 4; ++k) {
    Header(k)->setFixedSize(S(40), S(40));
    // Member pictures are set later in whatever size they come, so the label has to scale them to
    // its fixed square.
    Header(k)->setScaledContents(true);
    Header(k)->setPixmap(head);
    Name(k)->setFixedHeight(S(42));
    Name(k)->setStyleSheet(small);
    Name(k)->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }

  ui.label_time->hide();
  // The rows start hidden and appear when updateSpeakerIcon finds a known member for them.
  for (int k = 1; k <= 4; ++k) {
    Header(k)->hide();
    Name(k)->hide();
  }
  hide();
  ui.verticalLayout->setSpacing(0);

  m_pImageCache = std::make_unique<NetPixmapCache>(NetPixmapCache::DefaultFolder());
  // The origin is passed as a function, which leaves looking up the server's base address to the
  // cache.
  m_pImageCache->SetOrigin([] { return QUrl(DataBaseInterface::Instance().BaseUrl()); });
}

// Defined here, where NetPixmapCache is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
AudioWnd::~AudioWnd() = default;

// Maps a row number, counted from 1, to its picture label. Anything outside 1 to 3 yields the
// fourth row, so callers must keep to 1 to 4.
QLabel* AudioWnd::Header(int row) const {
  switch (row) {
    case 1:
      return ui.label_header1;
    case 2:
      return ui.label_header2;
    case 3:
      return ui.label_header3;
    default:
      return ui.label_header4;
  }
}

QLabel* AudioWnd::Name(int row) const {
  switch (row) {
    case 1:
      return ui.label_name1;
    case 2:
      return ui.label_name2;
    case 3:
      return ui.label_name3;
    default:
      return ui.label_name4;
  }
}

void AudioWnd::AddMember(bool m_bDefaultPhoto, QByteArray avatar, QString strNumber, QString strName,
                         ushort usRouteID, bool bIsAdmin, bool) {
  CORVANE_GUI_ONLY();
  // The first entry for a route id wins; a repeated call changes neither the name, the avatar nor
  // the host label.
  if (m_mapMembers.contains(usRouteID)) return;
  AudioMember member;
  member.routeId = usRouteID;
  member.name = strName;
  member.number = strNumber;
  member.avatar = QPixmap(QString::fromLatin1(kHeadPicture));
  // Inserted before the fetch starts, because the callback looks the member up in this map.
  m_mapMembers.insert(usRouteID, member);
  if (bIsAdmin) corvane::SetPlainText(ui.label_manage, QString::fromUtf8("主持人:") + strName);
  // A member that sent no address at all keeps the default picture.
  const QString url = QString::fromUtf8(avatar.constData());
  if (m_bDefaultPhoto || url.isEmpty()) return;
  // The avatar arrives later (only from the meeting server itself, never waited for here), so
  // that a slow server never holds up the members and speakers queued behind it; it replaces the
  // default picture if the member is still known by then (an address that cannot be loaded
  // leaves the member without a picture).
  AudioWnd* self = this;
  m_pImageCache->Fetch(url, this, [self, usRouteID, strNumber](const QPixmap& picture) {
    auto it = self->m_mapMembers.find(usRouteID);
    // A route id can pass to another participant while the picture loads. Comparing the number as
    // well keeps the old member's avatar off the new one.
    if (it == self->m_mapMembers.end() || it->number != strNumber) return;
    it->avatar = picture;
    auto spoken = self->m_mapSpeakers.find(usRouteID);
    if (spoken == self->m_mapSpeakers.end()) return;
    // m_mapSpeakers holds copies, so changing the member alone would leave the current speaker's
    // entry with the default picture.
    spoken->avatar = picture;
    const CurSpeakerIdInfo_S& info = self->m_speakerInfo;
    for (int k = 1; k <= std::min<int>(info.count, 4); ++k)
      if (info.routeIds[k - 1] == usRouteID) self->Header(k)->setPixmap(picture);
  });
}

// Removes the first member with this number. The speaker copies are left alone, so a row already
// on screen stays until updateSpeakerIcon next rebuilds the rows.
void AudioWnd::DelMember(QString strNumber) {
  CORVANE_GUI_ONLY();
  for (auto it = m_mapMembers.begin(); it != m_mapMembers.end(); ++it) {
    if (it->number == strNumber) {
      m_mapMembers.erase(it);
      // The erased iterator is no longer valid, so the loop must not go on with it.
      return;
    }
  }
}

void AudioWnd::updateSpeakerIcon(CurSpeakerIdInfo_S speakerInfo) {
  CORVANE_GUI_ONLY();
  // A report that finds the lock taken is dropped, not waited for. The lock is released by hand,
  // so each return below this line needs its own unlock.
  if (!m_speakerMutex.tryLock()) return;
  m_speakerInfo = speakerInfo;
  // Only four rows exist: ids beyond the fourth are never read.
  const int n = std::min<int>(m_speakerInfo.count, 4);
  // Skips the rebuild when the same speakers are reported again, in any order. If ids 3 and 9 are
  // reported but only 3 is a known member, the map holds one entry against n = 2, so the rows are
  // rebuilt on each report and 9 gets its row once it has been added. With n = 0 the test fails
  // too, which lets the code below clear the rows.
  bool same = n != 0 && m_mapSpeakers.size() == n;
  for (int i = 0; same && i < n; ++i)
    same = m_mapSpeakers.contains(m_speakerInfo.routeIds[i]);
  if (same) {
    m_speakerMutex.unlock();
    return;
  }
  // Filled anew from the members, so the copies pick up avatars that have arrived since the last
  // rebuild.
  m_mapSpeakers.clear();
  for (int i = 0; i < n; ++i) {
    const auto it = m_mapMembers.constFind(m_speakerInfo.routeIds[i]);
    if (it != m_mapMembers.constEnd()) m_mapSpeakers.insert(it.key(), it.value());
  }
  // Row k belongs to the id at k - 1. With two speakers, rows 3 and 4 take the end iterator
  // without reading an id and are hidden. An unknown speaker leaves its own row hidden; later
  // speakers do not move up.
  for (int k = 1; k <= 4; ++k) {
    const auto it =
        k <= n ? m_mapSpeakers.constFind(m_speakerInfo.routeIds[k - 1]) : m_mapSpeakers.constEnd();
    // A speaker the view has no member for (reported before its arrival or after its departure)
    // gets no row.
    if (it == m_mapSpeakers.constEnd()) {
      Header(k)->hide();
      Name(k)->hide();
      continue;
    }
    Header(k)->setPixmap(it->avatar);
    corvane::SetPlainText(Name(k), it->name);
    Header(k)->show();
    Name(k)->show();
  }
  m_speakerMutex.unlock();
}

void AudioWnd::onSaveTheme(QString strTheme) {
  corvane::SetPlainText(ui.label_theme, QString::fromUtf8("主题:") + strTheme);
}

// Adds no filtering of its own; the base class decides.
bool AudioWnd::eventFilter(QObject* watched, QEvent* event) {
  return QPlainWidget::eventFilter(watched, event);
}

// Key events arrive accepted, and the empty handler never ignores them, so key presses end here
// instead of passing on to the parent widget.
void AudioWnd::keyPressEvent(QKeyEvent*) {}

// Releases are swallowed the same way, so the parent does not see half of a key stroke.
void AudioWnd::keyReleaseEvent(QKeyEvent*) {}
