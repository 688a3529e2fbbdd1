/*
 * Links four settings windows to the stored settings and the hub. A change in a window arrives as
 * a signal, the presenter's slot writes it to the model first and then, for drawing and audio
 * settings, passes it to the hub. InitWindow runs the other way and fills the window from the
 * model. The window and hub pointers are borrowed and may be null, so they are tested before use;
 * a non-null one must outlive the presenter's use of it. The meeting settings are only stored,
 * without a hub call.
 */
#include "DrawingSettingsPresenters.h"

#include "GuiThread.h"
#include "MainWnd.h"
#include "NewSettingWnd2.h"
#include "PropertysWnd.h"
#include "SettingsModel.h"
#include "SettingsWnd.h"
#include "SharesWnd.h"

std::string PenColorOfIndex(int index) {
  const QStringList& palette = SettingsModel::PenColorPalette();
  // An index equal to the palette size is already outside: with n colours the valid range is 0 to
  // n - 1. The test has to come first, because at() does not accept an index out of range.
  if (index < 0 || index >= palette.size()) return "#ffffff";
  return palette.at(index).toStdString();
}

// ---- Meeting settings --------------------------------------------------------------------

NewSettingsPresenter::NewSettingsPresenter(NewSettingWnd2* wnd, SettingsInterface* hub, QObject* parent)
    : QObject(parent), m_pModel(std::make_shared<SettingsModel>()), m_pHub(hub), m_pWnd(wnd) {
  // Without a window nothing is connected, but the model already exists, so the getters and slots
  // still work when called directly.
  if (wnd == nullptr) return;
  connect(wnd, &NewSettingWnd2::TeacherAutoConnectChanged, this,
          &NewSettingsPresenter::onTeacherAutoConnectChange);
  connect(wnd, &NewSettingWnd2::TeacherLockWhiteBoardChanged, this,
          &NewSettingsPresenter::onTeacherLockWhiteBoardChanged);
  connect(wnd, &NewSettingWnd2::StudentAutoConnectChanged, this,
          &NewSettingsPresenter::onStudentAutoConnectChange);
  connect(wnd, &NewSettingWnd2::StudentrAutoCameraChanged, this,
          &NewSettingsPresenter::onStudentrAutoCameraChanged);
}

NewSettingsPresenter::~NewSettingsPresenter() = default;

void NewSettingsPresenter::InitWindow() {
  if (m_pWnd == nullptr) return;
  m_pWnd->SetTeacherAutoConnect(m_pModel->GetTeacherAutoConnect());
  m_pWnd->SetTeacherLockWhiteBoard(m_pModel->GetTeacherLockWhiteBoard());
  m_pWnd->SetStudentAutoConnect(m_pModel->GetStudentAutoConnect());
  m_pWnd->SetStudentAutoCamera(m_pModel->GetStudentAutoCamera());
}

// The four getters ask the model and not the window, so they answer even when no window was given.
bool NewSettingsPresenter::GetTeacherAutoConnect() {
  return m_pModel->GetTeacherAutoConnect();
}
bool NewSettingsPresenter::GetTeacherLockWhiteBoard() {
  return m_pModel->GetTeacherLockWhiteBoard();
}
bool NewSettingsPresenter::GetStudentAutoConnect() {
  return m_pModel->GetStudentAutoConnect();
}
bool NewSettingsPresenter::GetStudentAutoCamera() {
  return m_pModel->GetStudentAutoCamera();
}
// The four meeting slots end at the model. Code that needs a new value has to ask for it through
// the getters.
void NewSettingsPresenter::onTeacherAutoConnectChange(bool on) {
  m_pModel->SetTeacherAutoConnect(on);
}
void NewSettingsPresenter::onTeacherLockWhiteBoardChanged(bool on) {
  m_pModel->SetTeacherLockWhiteBoard(on);
}
void NewSettingsPresenter::onStudentAutoConnectChange(bool on) {
  m_pModel->SetStudentAutoConnect(on);
}
void NewSettingsPresenter::onStudentrAutoCameraChanged(bool on) {
  m_pModel->SetStudentAutoCamera(on);
}

// ---- Pen properties ----------------------------------------------------------------------

PropertysPresenter::PropertysPresenter(PropertysWnd* wnd, SettingsInterface* hub, QObject* parent)
    : QObject(parent), m_pModel(std::make_shared<SettingsModel>()), m_pHub(hub), m_pWnd(wnd) {
  if (wnd == nullptr) return;
  connect(wnd, &PropertysWnd::drawPenWidthChanged, this, &PropertysPresenter::onDrawPenWidthChanged);
  connect(wnd, &PropertysWnd::drawEraserWidthChanged, this, &PropertysPresenter::onDrawEraserWidthChanged);
  connect(wnd, &PropertysWnd::drawPenColorChanged, this, &PropertysPresenter::onDrawPenColorChanged);
}

PropertysPresenter::~PropertysPresenter() = default;

// The width is stored even when there is no hub; only the live update is left out then. The value
// is passed on as it came, with no range check here.
void PropertysPresenter::onDrawPenWidthChanged(int width) {
  m_pModel->SetDrawPenWidth(width);
  if (m_pHub) m_pHub->SetPenWidth(width);
}

void PropertysPresenter::onDrawEraserWidthChanged(int width) {
  m_pModel->SetDrawEraserWidth(width);
  if (m_pHub) m_pHub->SetEraserWidth(width);
}

// The model keeps the palette index while the hub receives the colour text, so the palette's order
// gives the stored number its meaning.
void PropertysPresenter::onDrawPenColorChanged(int index) {
  m_pModel->SetDrawPenColorIndex(index);
  if (m_pHub) m_pHub->SetPenColor(PenColorOfIndex(index));
}

// Only the window is filled here; the hub hears nothing from this method.
void PropertysPresenter::InitWindow() {
  if (m_pWnd == nullptr) return;
  m_pWnd->SetPenWidth(m_pModel->GetDrawPenWidth());
  m_pWnd->SetEraserWidth(m_pModel->GetDrawEraserWidth());
  // The palette goes in before the chosen index, since the index is a position in that list.
  m_pWnd->InitColorButtons(SettingsModel::PenColorPalette());
  m_pWnd->SetPenColor(m_pModel->GetDrawPenColorIndex());
}

// Only shows the width: it is neither stored nor sent to the hub, so the user's own stored width
// stays as it was.
void PropertysPresenter::ShowPenWidth(int width) {
  CORVANE_GUI_ONLY();
  if (m_pWnd) m_pWnd->SetPenWidth(width);
}

// Goes further than ShowPenWidth and ShowEraserWidth: the colour is shown, stored and handed to
// the hub, as if the user had picked it in the strip.
void PropertysPresenter::ApplyPenColor(int index) {
  CORVANE_GUI_ONLY();
  // A peer's index outside the palette names no colour: neither shown nor stored.
  if (index < 0 || index >= SettingsModel::PenColorPalette().size()) return;
  if (m_pWnd) m_pWnd->SetPenColor(index);
  m_pModel->SetDrawPenColorIndex(index);
  // The range check above means the lookup gives a real palette colour here, not the white
  // fallback.
  if (m_pHub) m_pHub->SetPenColor(PenColorOfIndex(index));
}

// Display only, like ShowPenWidth: the stored eraser width does not change.
void PropertysPresenter::ShowEraserWidth(int width) {
  CORVANE_GUI_ONLY();
  if (m_pWnd) m_pWnd->SetEraserWidth(width);
}

// ---- Share and whiteboard settings panel -------------------------------------------------

SettingsPresenter::SettingsPresenter(SettingsWnd* wnd, SettingsInterface* hub, QObject* parent)
    : QObject(parent), m_pModel(std::make_shared<SettingsModel>()), m_pHub(hub), m_pWnd(wnd) {
  if (wnd == nullptr) return;
  connect(wnd, &SettingsWnd::drawPenWidthChanged, this, &SettingsPresenter::onDrawPenWidthChanged);
  connect(wnd, &SettingsWnd::drawEraserWidthChanged, this, &SettingsPresenter::onDrawEraserWidthChanged);
  connect(wnd, &SettingsWnd::drawPenColorChanged, this, &SettingsPresenter::onDrawPenColorChanged);
  connect(wnd, &SettingsWnd::desktopAudioCaptureChecked, this,
          &SettingsPresenter::onDesktopAudioCaptureActive);
  connect(wnd, &SettingsWnd::drawMidClearChecked, this, &SettingsPresenter::onDrawMidClearActive);
  connect(wnd, &SettingsWnd::drawClearConfirmChecked, this, &SettingsPresenter::onDrawClearConfirmActive);
}

SettingsPresenter::~SettingsPresenter() = default;

// Stores the same pen width setting as the pen strip's slot, through this presenter's own model. A
// change to how pen settings are handled has to be made in both classes.
void SettingsPresenter::onDrawPenWidthChanged(int width) {
  m_pModel->SetDrawPenWidth(width);
  if (m_pHub) m_pHub->SetPenWidth(width);
}

void SettingsPresenter::onDrawEraserWidthChanged(int width) {
  m_pModel->SetDrawEraserWidth(width);
  if (m_pHub) m_pHub->SetEraserWidth(width);
}

void SettingsPresenter::onDrawPenColorChanged(int index) {
  m_pModel->SetDrawPenColorIndex(index);
  if (m_pHub) m_pHub->SetPenColor(PenColorOfIndex(index));
}

void SettingsPresenter::onDesktopAudioCaptureActive(bool on) {
  m_pModel->SetAudioCapture(on);
  if (m_pHub) m_pHub->SetDesktopAudioCapture(on);
}

// The hub is told at once here, and again by InitWindow, which passes it the stored value.
void SettingsPresenter::onDrawMidClearActive(bool on) {
  m_pModel->SetDrawMidClearActive(on);
  if (m_pHub) m_pHub->SetDrawMidClear(on);
}

// Stored without a hub call; GetDrawClearConfirmActive gives the value to whoever needs it.
void SettingsPresenter::onDrawClearConfirmActive(bool on) {
  m_pModel->SetDrawClearConfirmActive(on);
}

// Has no early return for a missing window, because the hub must get the stored pen colour and the
// mid-clear setting even then. The stored widths are not sent from here; the getters below hand
// them out.
void SettingsPresenter::InitWindow() {
  if (m_pHub) m_pHub->SetPenColor(PenColorOfIndex(m_pModel->GetDrawPenColorIndex()));
  if (m_pWnd) m_pWnd->SetDesktopAudioCapture(m_pModel->GetAudioCapture());
  // Read once, so that the window and the hub get the same value.
  const bool midClear = m_pModel->GetDrawMidClearActive();
  if (m_pWnd) m_pWnd->SetDrawMidClear(midClear);
  if (m_pHub) m_pHub->SetDrawMidClear(midClear);
  if (m_pWnd) m_pWnd->SetDrawClearConfirm(m_pModel->GetDrawClearConfirmActive());
}

int SettingsPresenter::GetDrawPenWidth() {
  return m_pModel->GetDrawPenWidth();
}
int SettingsPresenter::GetDrawEraserWidth() {
  return m_pModel->GetDrawEraserWidth();
}
int SettingsPresenter::GetDrawPenColorIndex() {
  return m_pModel->GetDrawPenColorIndex();
}
// This panel only reads the capture mode; SharesPresenter stores it when the user switches the
// mode in the share panel.
bool SettingsPresenter::GetCaptureMode() {
  return m_pModel->GetCaptureMode();
}
bool SettingsPresenter::GetDrawClearConfirmActive() {
  return m_pModel->GetDrawClearConfirmActive();
}

// ---- Share panel -------------------------------------------------------------------------

SharesPresenter::SharesPresenter(SharesWnd* wnd, SettingsInterface* hub, QObject* parent)
    : QObject(parent), m_pHub(hub), m_pWnd(wnd), m_pModel(std::make_shared<SettingsModel>()) {
  if (wnd == nullptr) return;
  connect(wnd, &SharesWnd::desktopSyncModeChanged, this, &SharesPresenter::onDesktopSyncModeChanged);
  connect(wnd, &SharesWnd::desktopSyncModeChanged_CleanWB, this,
          &SharesPresenter::onDesktopSyncModeChanged_CleanWB);
  connect(wnd, &SharesWnd::desktopAudioCaptureChecked, this, &SharesPresenter::onDesktopAudioCaptureChecked);
  connect(wnd, &SharesWnd::Propertys, this, &SharesPresenter::onPropertys);
}

SharesPresenter::~SharesPresenter() = default;

void SharesPresenter::InitWindow() {
  if (m_pWnd == nullptr) return;
  m_pWnd->SetDesktopSyncMode(m_pModel->GetCaptureMode());
  // The box starts unchecked whatever audio setting is stored, since the model is not asked for it
  // here.
  m_pWnd->SetAudioCaptureChecked(false);
}

// The order matters: the new mode is stored first, then the running capture is stopped, and only
// then is the share restarted, so that the restart finds the new mode in place.
void SharesPresenter::onDesktopSyncModeChanged(bool smooth) {
  m_pModel->SetCaptureMode(smooth);
  if (m_stopDesktopSync) m_stopDesktopSync();
  if (m_pWnd) m_pWnd->RestartDesktopShare();
}

// Does not store the mode. The cast gives null both for an unset main window and for a widget of
// another class; the callback then takes over, and with no callback either nothing happens.
void SharesPresenter::onDesktopSyncModeChanged_CleanWB(bool) {
  if (auto* main = qobject_cast<MainWnd*>(m_pMainWnd))
    main->emitSpeeddesktopActive_CleanWB();
  else if (m_cleanWhiteBoard)
    m_cleanWhiteBoard();
}

// Writes the same setting and makes the same hub call as the audio slot of SettingsPresenter.
void SharesPresenter::onDesktopAudioCaptureChecked(bool on) {
  m_pModel->SetAudioCapture(on);
  if (m_pHub) m_pHub->SetDesktopAudioCapture(on);
}
