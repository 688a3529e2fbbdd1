/*
 * Pins down how the settings models load and store Settings.ini: the values used without a file,
 * the copy made from a template, the keys and sections on disk, and what a second model sees of a
 * first one's changes. SettingsModel and MainModel work on the same file, so the cases write
 * through one object and read back through another, or through a bare QSettings. The file's path
 * is shared by all cases, which is why the fixture deletes it before each of its tests. The first
 * test stands outside the fixture because it needs the template folder left at its default.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "MainModel.h"
#include "SettingsModel.h"
#include "corvane/datadir.h"

namespace {

QString SettingsPath() {
  return QString::fromStdString(corvane::DataPath("Settings.ini"));
}
QString TemplatePath() {
  return corvane::SettingsTemplateFolder() + "/Settings.ini";
}

// Each test starts without a settings file, with an empty template folder of its own.
class SettingsStore : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so no case runs against an unusable
  // template folder. The old file has to go before a model is constructed, or its values would
  // hide the defaults and keep the template from being copied.
  void SetUp() override {
    ASSERT_TRUE(templates_.isValid());
    corvane::SetSettingsTemplateFolder(templates_.path());
    corvane::DataDir();
    QFile::remove(SettingsPath());
  }
  // Undoes the folder override while templates_ still exists; the fixture's members are destroyed
  // after TearDown, and the temporary folder is deleted with them.
  void TearDown() override { corvane::SetSettingsTemplateFolder(QString()); }

  QTemporaryDir templates_;
};

TEST(SettingsTemplate, InstalledBesideTheProgram) {
  // The build puts the template into the program folder; the test programs live one folder over.
  QSettings installed(QString(CORVANE_BIN_DIR) + "/Settings.ini", QSettings::IniFormat);
  // The installed template agrees here with the values SettingsModel uses when it finds no file,
  // width 4 and colour index 1.
  EXPECT_EQ(installed.value("DrawPenWidth").toInt(), 4);
  EXPECT_EQ(installed.value("DrawPenColorIndex").toInt(), 1);
  EXPECT_FALSE(installed.value("ZovavirArrange").toString().isEmpty());
  EXPECT_TRUE(installed.contains("Soft/Renfal"));
  EXPECT_EQ(corvane::SettingsTemplateFolder(), QString::fromStdString(corvane::ProgramDir()));
}

TEST_F(SettingsStore, DefaultsWithoutFileOrTemplate) {
  SettingsModel m;
  EXPECT_EQ(m.GetDrawPenWidth(), 4);
  EXPECT_EQ(m.GetDrawEraserWidth(), 6);
  EXPECT_EQ(m.GetDrawPenColorIndex(), 1);
  EXPECT_EQ(m.GetPenColor(), "#00ff00");
  EXPECT_FALSE(m.GetCaptureMode());
  EXPECT_FALSE(m.GetAudioCapture());
  EXPECT_FALSE(m.GetDrawMidClearActive());
  EXPECT_FALSE(m.GetDrawClearConfirmActive());
  EXPECT_FALSE(m.GetTeacherAutoConnect());
  EXPECT_FALSE(m.GetTeacherLockWhiteBoard());
  EXPECT_FALSE(m.GetStudentAutoConnect());
  EXPECT_FALSE(m.GetStudentAutoCamera());
  EXPECT_TRUE(m.GetZovavirArrange().isEmpty());
  EXPECT_TRUE(m.GetUserPhoto().isEmpty());
  EXPECT_EQ(m.GetCameraCount(), 0);
  // An item is stored as address, "|", name, so a missing one reads as two empty halves and can
  // still be split.
  EXPECT_EQ(m.GetCameraItem(0), "|");
  EXPECT_EQ(m.GetPenColors(), (QStringList{"#ff0000", "#00ff00", "#0000ff", "#ffffff", "#000000"}));
  EXPECT_EQ(SettingsModel::PenColorPalette(), m.GetPenColors());
  MainModel main;
  EXPECT_FALSE(main.GetAutoLanch());
  EXPECT_FALSE(main.GetAutoLogin());
  EXPECT_FALSE(main.GetRenfal());
}

TEST_F(SettingsStore, TemplateIsCopiedWhenTheFileIsMissing) {
  {
    // The inner scope matters: QSettings writes its changes out when it is destroyed, and the
    // template must be on disk before the model below looks for it.
    QSettings templ(TemplatePath(), QSettings::IniFormat);
    templ.setValue("ZovavirArrange", "http://127.0.0.1:1/arrange");
    templ.setValue("DrawPenWidth", 9);
    templ.setValue("Soft/AutoLogin", true);
  }
  SettingsModel m;
  EXPECT_TRUE(QFile::exists(SettingsPath()));
  EXPECT_EQ(m.GetZovavirArrange(), "http://127.0.0.1:1/arrange");
  EXPECT_EQ(m.GetDrawPenWidth(), 9);
  EXPECT_TRUE(MainModel().GetAutoLogin());
  // The copy must not be readable or writable by other users, whatever the template's own
  // permissions are.
  EXPECT_EQ(QFile::permissions(SettingsPath()) & (QFile::ReadOther | QFile::WriteOther), 0);

  // An existing file is never replaced by the template.
  m.SetDrawPenWidth(3);
  // The temporary QSettings is destroyed at the end of the statement, so the changed template is
  // on disk before the next model is constructed.
  QSettings(TemplatePath(), QSettings::IniFormat).setValue("DrawPenWidth", 11);
  EXPECT_EQ(SettingsModel().GetDrawPenWidth(), 3);
}

TEST_F(SettingsStore, ValuesPersistInTheFileWithTheirKeysAndSections) {
  {
    SettingsModel m;
    m.SetDrawPenWidth(7);
    m.SetDrawEraserWidth(12);
    m.SetDrawPenColorIndex(2);
    m.SetCaptureMode(true);
    m.SetAudioCapture(true);
    m.SetDrawMidClearActive(true);
    m.SetDrawClearConfirmActive(true);
    m.SetTeacherAutoConnect(true);
    m.SetTeacherLockWhiteBoard(true);
    m.SetStudentAutoConnect(true);
    m.SetStudentAutoCamera(true);
    m.SetCameraCount(1);
    m.SetCameraItem(0, "rtsp://127.0.0.1/a|Door");
    MainModel main;
    main.SetAutoLanch(true);
    main.SetRenfal(true);
  }
  // Read back as a plain INI file: what the next run sees.
  QSettings raw(SettingsPath(), QSettings::IniFormat);
  EXPECT_EQ(raw.value("DrawPenWidth").toInt(), 7);
  EXPECT_EQ(raw.value("Camera/count").toInt(), 1);
  EXPECT_EQ(raw.value("Camera/CameraItem0").toString(), "rtsp://127.0.0.1/a|Door");
  EXPECT_TRUE(raw.value("Soft/AutoLanch").toBool());
  EXPECT_FALSE(raw.contains("Soft/AutoLogin"));  // never set, never written
  EXPECT_TRUE(raw.value("Soft/Renfal").toBool());
  // QSettings objects on one file share their data within a process, so the checks above could
  // pass on unsaved values. Reading the bytes proves that the values reached the disk.
  QFile file(SettingsPath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  EXPECT_TRUE(text.contains("[Soft]"));
  EXPECT_TRUE(text.contains("StudentAutoCamera=true"));

  SettingsModel again;
  EXPECT_EQ(again.GetDrawEraserWidth(), 12);
  EXPECT_EQ(again.GetPenColor(), "#0000ff");
  EXPECT_TRUE(again.GetTeacherLockWhiteBoard());
  EXPECT_TRUE(again.GetStudentAutoCamera());
  EXPECT_EQ(again.GetCameraCount(), 1);
  EXPECT_EQ(again.GetCameraItem(0), "rtsp://127.0.0.1/a|Door");
  EXPECT_EQ(again.GetCameraItem(1), "|");
}

// Capture mode and pen width are looked up on each call, so b sees a's change. The mid-clear and
// student auto-connect flags keep what b loaded at construction, and a model made later picks up
// the new value.
TEST_F(SettingsStore, ReadingGettersSeeOtherModelsCachedGettersDoNot) {
  SettingsModel a;
  SettingsModel b;
  a.SetCaptureMode(true);
  a.SetDrawPenWidth(10);
  a.SetDrawMidClearActive(true);
  a.SetStudentAutoConnect(true);
  EXPECT_TRUE(b.GetCaptureMode());
  EXPECT_EQ(b.GetDrawPenWidth(), 10);
  EXPECT_FALSE(b.GetDrawMidClearActive());
  EXPECT_FALSE(b.GetStudentAutoConnect());
  EXPECT_TRUE(SettingsModel().GetDrawMidClearActive());
}

// The index is stored unchecked and comes back as 7; the fallback is applied only when the colour
// is looked up. Index 4 is the last valid one, and its black shows that it does not take the
// fallback.
TEST_F(SettingsStore, ColourIndexOutsideThePaletteGivesWhite) {
  SettingsModel m;
  m.SetDrawPenColorIndex(7);
  EXPECT_EQ(m.GetPenColor(), "#ffffff");
  EXPECT_EQ(m.GetDrawPenColorIndex(), 7);
  m.SetDrawPenColorIndex(-1);
  EXPECT_EQ(m.GetPenColor(), "#ffffff");
  m.SetDrawPenColorIndex(4);
  EXPECT_EQ(m.GetPenColor(), "#000000");
}

// Lowering the count deletes nothing, so a reader has to stop at GetCameraCount() or it picks up
// stale items.
TEST_F(SettingsStore, ShorterCameraListLeavesOldItemsUnread) {
  SettingsModel m;
  m.SetCameraCount(3);
  for (int i = 0; i < 3; ++i)
    m.SetCameraItem(i, QString("rtsp://h/%1|c%1").arg(i));
  m.SetCameraCount(2);
  m.SetCameraItem(0, "rtsp://h/x|x");
  m.SetCameraItem(1, "rtsp://h/y|y");
  SettingsModel reader;
  EXPECT_EQ(reader.GetCameraCount(), 2);
  EXPECT_EQ(reader.GetCameraItem(1), "rtsp://h/y|y");
  EXPECT_EQ(reader.GetCameraItem(2), "rtsp://h/2|c2");  // still in the file
}

// The defaults 4 and 6 stand in for missing keys only. A key that is present but empty or not a
// number converts to 0.
TEST_F(SettingsStore, UnreadableNumbersReadAsZero) {
  corvane::DataDir();
  {
    QFile f(SettingsPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[General]\nDrawPenWidth=abc\nDrawEraserWidth=\n");
  }
  SettingsModel m;
  EXPECT_EQ(m.GetDrawPenWidth(), 0);
  EXPECT_EQ(m.GetDrawEraserWidth(), 0);
}

}  // namespace
