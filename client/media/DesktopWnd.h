// The remote-desktop viewer: a frameless full-screen scroll area whose only child is an SDL
// renderer showing the decoded I420 pictures of another member's shared desktop. In tile mode the
// pictures carry no cursor, so the viewer paints the sharer's cursor into each picture from the
// cursor messages. Every slot runs on the GUI thread; the desk receive thread and the H.264
// decoder's playout thread reach them with (blocking) queued calls.
#pragma once

#include <QRect>
#include <QScrollArea>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class MainWnd;
class SDLRenderWnd;
class TvpAdapter;

class DesktopWnd : public QScrollArea {
  Q_OBJECT
 public:
  explicit DesktopWnd(QWidget* parent);
  ~DesktopWnd() override;

  // Stores the wish and shows or hides the window on the GUI thread (safe from any thread).
  void SetVisibleQueued(bool visible);
  bool WantedVisible() const { return m_bWantVisible; }
  void SetOverlayCursor(bool overlay) { m_bOverlayCursor = overlay; }
  bool IsOverlayCursor() const { return m_bOverlayCursor; }
  void SetMainWnd(MainWnd* wnd) { m_pMainWnd = wnd; }
  void SetTvpAdapter(std::shared_ptr<TvpAdapter> adapter) { m_pTvpAdapter = std::move(adapter); }
  int GetImageWidth() const { return m_nImageWidth; }
  int GetImageHeight() const { return m_nImageHeight; }
  int GetScreenWidth() const { return m_nScreenWidth; }
  int GetScreenHeight() const { return m_nScreenHeight; }
  SDLRenderWnd* GetRenderer() const { return m_pRender; }
  // For tests: the cursor position and a copy of the picture last presented.
  QPoint CursorPos();
  std::vector<uint8_t> LastPresented(int* width, int* height);
  // Pictures presented so far (the black picture of an empty viewer not counted).
  int PresentedCount() const { return m_nPresented; }
  // No picture came since construction or the last Clear.
  bool IsEmpty() const { return m_bEmpty; }

  // The cursor arrow, 32 x 32 cells row after row: 0 black, 1 white, 2 leaves the picture.
  static uint8_t CursorMaskCell(int row, int column);

 public slots:
  void ApplyVisible(bool visible);
  // The user switched the remote desktop off or on (the on-off panel). Off, the viewer is
  // transparent and out of the way until switched on again, whatever the share does meanwhile.
  void SetViewerOn(bool on);
  void ShowDesktop(unsigned char* pYUV, int nWidth, int nHeight);
  void OverlayMouse(int mouseX, int mouseY, int desk_bg_w, int desk_bg_h, unsigned char* desk_buf);
  void UpdateCursorPos(int nPosX, int nPosY);
  // Empties the viewer: a black picture until the next share's first one (a cursor before it is
  // only stored), so that nothing of an earlier share shows.
  void Clear();
  void Resize(QRect rc);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  void Present(const unsigned char* data, int width, int height);
  // Presents the black picture of an empty viewer (under the lock).
  void PresentEmpty();

  SDLRenderWnd* m_pRender = nullptr;
  bool m_bWantVisible = false;
  bool m_bViewerOn = true;
  bool m_bUserSized = false;
  MainWnd* m_pMainWnd = nullptr;
  std::shared_ptr<TvpAdapter> m_pTvpAdapter;
  int m_nScreenWidth = 0;
  int m_nScreenHeight = 0;
  std::atomic<int> m_nImageWidth{0};
  std::atomic<int> m_nImageHeight{0};
  std::vector<uint8_t> m_cursorPicture;
  std::vector<uint8_t> m_cleanPicture;
  int m_nBufWidth = 0;
  int m_nBufHeight = 0;
  std::mutex m_lock;
  int m_nCursorX = 0;
  int m_nCursorY = 0;
  std::atomic<bool> m_bOverlayCursor{false};
  // The last picture handed to the renderer (kept for tests and screenshots).
  std::vector<uint8_t> m_lastPresented;
  int m_nLastW = 0, m_nLastH = 0;
  std::atomic<int> m_nPresented{0};
  std::atomic<bool> m_bEmpty{true};
};
