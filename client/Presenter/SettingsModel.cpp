/*
 * Keeps the user's settings in an INI file and mirrors them in members. The constructor first
 * makes sure the file is there, copying the template if need be, then loads the members; setters
 * change the member and pass the value to Write, which flushes it. Some getters go back to the
 * settings store and others answer from the member, so two models on the same file can differ in
 * the mirrored values until one is made anew.
 */
#include "SettingsModel.h"

#include <QFile>
#include <QSettings>
#include <cstdio>

#include "corvane/datadir.h"

namespace corvane {

namespace {
// Empty stands for the program's own folder. It has to be set before the first SettingsFilePath
// call that finds no file, since the template is not looked at once the file exists.
QString g_templateFolder;
}

QString SettingsTemplateFolder() {
  return g_templateFolder.isEmpty() ? QString::fromStdString(ProgramDir()) : g_templateFolder;
}

void SetSettingsTemplateFolder(const QString& folder) {
  g_templateFolder = folder;
}

QString SettingsFilePath() {
  const QString path = QString::fromStdString(DataPath("Settings.ini"));
  if (!QFile::exists(path)) {
    // The template is taken from the program's own folder only, never from wherever the
    // program happens to be started.
    const QString templ = SettingsTemplateFolder() + "/Settings.ini";
    // QFile::copy does not overwrite, and it can carry over the template's permissions. A
    // read-only template would leave settings that cannot be saved, so the copy is made readable
    // and writable for its owner. If the copy fails, the path is returned all the same and the
    // reads fall back to their defaults.
    if (QFile::exists(templ) && QFile::copy(templ, path)) {
      QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }
  }
  return path;
}

}  // namespace corvane

// The path is worked out before QSettings opens it, so a freshly copied template is already in
// place for the reads below. The defaults given here are repeated in the getters that read the
// store; change both together.
SettingsModel::SettingsModel()
    : m_pSettings(std::make_unique<QSettings>(corvane::SettingsFilePath(), QSettings::IniFormat)) {
  QSettings& s = *m_pSettings;
  m_bCaptureMode = s.value("CaptureMode", false).toBool();
  m_bAudioCapture = s.value("AudioCapture", false).toBool();
  m_nDrawPenWidth = s.value("DrawPenWidth", 4).toInt();
  m_nDrawEraserWidth = s.value("DrawEraserWidth", 6).toInt();
  m_nDrawPenColorIndex = s.value("DrawPenColorIndex", 1).toInt();
  m_bDrawMidClearActive = s.value("DrawMidClearActive", false).toBool();
  m_bDrawClearConfirmActive = s.value("DrawClearConfirmActive", false).toBool();
  m_bTeacherAutoConnect = s.value("TeacherAutoConnect", false).toBool();
  m_bTeacherLockWhiteBoard = s.value("TeacherLockWhiteBoard", false).toBool();
  m_bStudentAutoConnect = s.value("StudentAutoConnect", false).toBool();
  m_bStudentAutoCamera = s.value("StudentAutoCamera", false).toBool();
  m_strZovavirArrange = s.value("ZovavirArrange", QString()).toString();
  m_strUserPhoto = s.value("UserPhoto", QString()).toString();
  // The slash puts the key into the INI section "Camera"; keys without one go to "General".
  m_nCameraCount = s.value("Camera/count", 0).toInt();
  m_PenColors = PenColorPalette();
}

// Defined here, where QSettings is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
SettingsModel::~SettingsModel() = default;

const QStringList& SettingsModel::PenColorPalette() {
  static const QStringList palette{"#ff0000", "#00ff00", "#0000ff", "#ffffff", "#000000"};
  return palette;
}

void SettingsModel::Write(const QString& key, const QVariant& value) {
  m_pSettings->setValue(key, value);
  // Flushed at once: a change made just before the program ends must not be lost.
  m_pSettings->sync();
  // A failed write is only printed. The member set by the caller keeps the new value, so this
  // object goes on with it although the file may not have it.
  if (m_pSettings->status() != QSettings::NoError) {
    std::printf("SettingsModel.cpp Write: cannot write %s\n", qPrintable(m_pSettings->fileName()));
  }
}

void SettingsModel::SetDrawPenWidth(int nWidth) {
  m_nDrawPenWidth = nWidth;
  Write("DrawPenWidth", nWidth);
}

void SettingsModel::SetDrawEraserWidth(int nWidth) {
  m_nDrawEraserWidth = nWidth;
  Write("DrawEraserWidth", nWidth);
}

void SettingsModel::SetDrawPenColorIndex(int nIndex) {
  m_nDrawPenColorIndex = nIndex;
  Write("DrawPenColorIndex", nIndex);
}

// This getter and the two after it leave the members as they are. GetPenColor uses the member, so
// after another model has changed the index it still gives the old colour here.
int SettingsModel::GetDrawPenWidth() {
  return m_pSettings->value("DrawPenWidth", 4).toInt();
}
int SettingsModel::GetDrawEraserWidth() {
  return m_pSettings->value("DrawEraserWidth", 6).toInt();
}
int SettingsModel::GetDrawPenColorIndex() {
  return m_pSettings->value("DrawPenColorIndex", 1).toInt();
}

// Index 1 gives "#00ff00". The check matters because the index comes unchecked from the file or
// the setter, and at() requires a valid one.
QString SettingsModel::GetPenColor() const {
  if (m_nDrawPenColorIndex < 0 || m_nDrawPenColorIndex >= m_PenColors.size()) return "#ffffff";
  return m_PenColors.at(m_nDrawPenColorIndex);
}

void SettingsModel::SetCaptureMode(bool bMode) {
  m_bCaptureMode = bMode;
  Write("CaptureMode", bMode);
}

void SettingsModel::SetAudioCapture(bool bActive) {
  m_bAudioCapture = bActive;
  Write("AudioCapture", bActive);
}

// Unlike the pen getters, this one and GetAudioCapture also bring the member up to date.
bool SettingsModel::GetCaptureMode() {
  m_bCaptureMode = m_pSettings->value("CaptureMode", false).toBool();
  return m_bCaptureMode;
}

bool SettingsModel::GetAudioCapture() {
  m_bAudioCapture = m_pSettings->value("AudioCapture", false).toBool();
  return m_bAudioCapture;
}

void SettingsModel::SetDrawMidClearActive(bool bActive) {
  m_bDrawMidClearActive = bActive;
  Write("DrawMidClearActive", bActive);
}

void SettingsModel::SetDrawClearConfirmActive(bool bActive) {
  m_bDrawClearConfirmActive = bActive;
  Write("DrawClearConfirmActive", bActive);
}

void SettingsModel::SetTeacherAutoConnect(bool bActive) {
  m_bTeacherAutoConnect = bActive;
  Write("TeacherAutoConnect", bActive);
}

void SettingsModel::SetTeacherLockWhiteBoard(bool bActive) {
  m_bTeacherLockWhiteBoard = bActive;
  Write("TeacherLockWhiteBoard", bActive);
}

void SettingsModel::SetStudentAutoConnect(bool bActive) {
  m_bStudentAutoConnect = bActive;
  Write("StudentAutoConnect", bActive);
}

void SettingsModel::SetStudentAutoCamera(bool bActive) {
  m_bStudentAutoCamera = bActive;
  Write("StudentAutoCamera", bActive);
}

void SettingsModel::SetCameraCount(int nCount) {
  m_nCameraCount = nCount;
  Write("Camera/count", nCount);
}

// Index 0 is stored as "Camera/CameraItem0". The count is a separate key: neither checked nor
// changed here, so the caller keeps both in step through SetCameraCount.
void SettingsModel::SetCameraItem(int index, const QString& strItem) {
  Write(QString("Camera/CameraItem%1").arg(index), strItem);
}

// The default "|" has the stored form with both parts empty, so a caller that splits at the bar
// still gets two parts.
QString SettingsModel::GetCameraItem(int index) {
  return m_pSettings->value(QString("Camera/CameraItem%1").arg(index), QString("|")).toString();
}
