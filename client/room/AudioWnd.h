// The audio-only meeting view: a screen-sized dark window that stands in for the video wall in a
// meeting without video. From top to bottom it shows the host's name and the meeting theme, a thin
// white line, "正在讲话:" with a microphone picture, and up to four rows of current speakers, each
// with an avatar and a name.
//
// It holds no meeting logic: the video presenter creates it, feeds it the members and the current
// speakers through the slots below, and shows or hides it. GUI thread only; the presenter's signals
// reach the slots queued, with their own copies of the avatar address and the speaker record.
#pragma once

#include <QMap>
#include <QMutex>
#include <QPixmap>
#include <QString>
#include <memory>

#include "CurSpeakerInfo.h"
#include "QPlainWidget.h"
#include "ScreenScale.h"

class NetPixmapCache;
class QFrame;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

struct AudioMember {
  ushort routeId = 0;
  QString name;
  QString number;
  QPixmap avatar;
};

struct Ui_AudioWnd {
  QVBoxLayout* verticalLayout = nullptr;
  QFrame* frame_6 = nullptr;
  QLabel* label_manage = nullptr;
  QLabel* label_theme = nullptr;
  QLabel* label_time = nullptr;
  QWidget* widget = nullptr;
  QFrame* line = nullptr;
  QFrame* frame = nullptr;
  QLabel* label_mic = nullptr;
  QLabel* label_speaker = nullptr;
  QFrame* frame_2 = nullptr;
  QFrame* frame_4 = nullptr;
  QFrame* frame_3 = nullptr;
  QFrame* frame_5 = nullptr;
  QLabel* label_header1 = nullptr;
  QLabel* label_header2 = nullptr;
  QLabel* label_header3 = nullptr;
  QLabel* label_header4 = nullptr;
  QLabel* label_name1 = nullptr;
  QLabel* label_name2 = nullptr;
  QLabel* label_name3 = nullptr;
  QLabel* label_name4 = nullptr;
  QHBoxLayout* layout_top = nullptr;
  QHBoxLayout* layout_line = nullptr;
  void setupUi(QWidget* wnd);
};

class AudioWnd : public QPlainWidget {
  Q_OBJECT
 public:
  // screen: the first screen's size (taken from the desktop when empty).
  explicit AudioWnd(QWidget* parent = nullptr, QSize screen = QSize());
  ~AudioWnd() override;

  Ui_AudioWnd GetUi() const { return ui; }
  // For tests: what the view knows.
  QMap<ushort, AudioMember> Members() const { return m_mapMembers; }
  QMap<ushort, AudioMember> Speakers() const { return m_mapSpeakers; }

 public slots:
  // avatar: the member's avatar address (UTF-8), read only when m_bDefaultPhoto is false;
  // bIsAdmin marks the meeting host; bCanDrop is not used here.
  void AddMember(bool m_bDefaultPhoto, QByteArray avatar, QString strNumber, QString strName,
                 ushort usRouteID, bool bIsAdmin, bool bCanDrop);
  void DelMember(QString strNumber);
  void updateSpeakerIcon(CurSpeakerIdInfo_S speakerInfo);
  void onSaveTheme(QString strTheme);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  QLabel* Header(int row) const;
  QLabel* Name(int row) const;

  Ui_AudioWnd ui;
  int m_nScreenWidth = 1920;
  int m_nScreenHeight = 1080;
  corvane::ui::ScreenScale m_scale;  // kLarger
  QMap<ushort, AudioMember> m_mapMembers;
  QMap<ushort, AudioMember> m_mapSpeakers;
  std::unique_ptr<NetPixmapCache> m_pImageCache;
  CurSpeakerIdInfo_S m_speakerInfo;
  QMutex m_speakerMutex;
};
