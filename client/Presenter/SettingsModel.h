// The settings that outlive a run: "Settings.ini" in the data folder.
//
// Every holder makes its own model on the one file. Setters store the member, write the key and
// flush the file. The getters marked "reads the file" see what any other model of the process
// wrote; the others answer from this object's members (read at construction or set here).
// When the file is missing it is first copied from the template "Settings.ini" in the program's
// folder.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

class QSettings;

namespace corvane {
// Path of "Settings.ini" in the data folder, after copying the installed template there when the
// file is missing. Shared by the two models.
QString SettingsFilePath();

// The folder holding the template "Settings.ini": the program's folder unless set (tests).
QString SettingsTemplateFolder();
void SetSettingsTemplateFolder(const QString& folder);
}  // namespace corvane

class SettingsModel {
 public:
  SettingsModel();
  ~SettingsModel();
  SettingsModel(const SettingsModel&) = delete;
  SettingsModel& operator=(const SettingsModel&) = delete;

  void SetDrawPenWidth(int nWidth);
  void SetDrawEraserWidth(int nWidth);
  void SetDrawPenColorIndex(int nIndex);
  int GetDrawPenWidth();       // reads the file, default 4
  int GetDrawEraserWidth();    // reads the file, default 6
  int GetDrawPenColorIndex();  // reads the file, default 1

  const QStringList& GetPenColors() const { return m_PenColors; }
  // The pen palette in index order: "#ff0000", "#00ff00", "#0000ff", "#ffffff", "#000000".
  static const QStringList& PenColorPalette();
  // Palette entry at this object's colour index; "#ffffff" outside the palette.
  QString GetPenColor() const;

  void SetCaptureMode(bool bMode);
  void SetAudioCapture(bool bActive);
  bool GetCaptureMode();   // reads the file
  bool GetAudioCapture();  // reads the file

  void SetDrawMidClearActive(bool bActive);
  void SetDrawClearConfirmActive(bool bActive);
  void SetTeacherAutoConnect(bool bActive);
  void SetTeacherLockWhiteBoard(bool bActive);
  void SetStudentAutoConnect(bool bActive);
  void SetStudentAutoCamera(bool bActive);
  bool GetDrawMidClearActive() const { return m_bDrawMidClearActive; }
  bool GetDrawClearConfirmActive() const { return m_bDrawClearConfirmActive; }
  bool GetTeacherAutoConnect() const { return m_bTeacherAutoConnect; }
  bool GetTeacherLockWhiteBoard() const { return m_bTeacherLockWhiteBoard; }
  bool GetStudentAutoConnect() const { return m_bStudentAutoConnect; }
  bool GetStudentAutoCamera() const { return m_bStudentAutoCamera; }

  QString GetZovavirArrange() const { return m_strZovavirArrange; }
  QString GetUserPhoto() const { return m_strUserPhoto; }

  void SetCameraCount(int nCount);
  int GetCameraCount() const { return m_nCameraCount; }
  // "address|name" of network camera `index`.
  void SetCameraItem(int index, const QString& strItem);
  QString GetCameraItem(int index);  // reads the file, default "|"

 private:
  void Write(const QString& key, const QVariant& value);

  int m_nDrawPenWidth = 4;
  int m_nDrawEraserWidth = 6;
  int m_nDrawPenColorIndex = 1;
  bool m_bCaptureMode = false;
  bool m_bAudioCapture = false;
  bool m_bDrawMidClearActive = false;
  bool m_bDrawClearConfirmActive = false;
  QStringList m_PenColors;
  bool m_bTeacherAutoConnect = false;
  bool m_bTeacherLockWhiteBoard = false;
  bool m_bStudentAutoConnect = false;
  bool m_bStudentAutoCamera = false;
  std::unique_ptr<QSettings> m_pSettings;
  QString m_strZovavirArrange;
  QString m_strUserPhoto;
  int m_nCameraCount = 0;
};
