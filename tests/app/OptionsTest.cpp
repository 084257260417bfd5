// The options dialog: the watermark switch and the number of files converted
// at once read from and stored in Config.ini, and the program folder opened
// through the desktop services.
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "AppSettings.h"
#include "AppTestSupport.h"
#include "U_Options.h"

namespace {

// Comment lines above and below the keys let the whole-file comparisons show that storing the
// switch rewrites only the watermark line and leaves every other line, comments included, as it
// was.
const QByteArray SettingsWithComments =
    "; kept as it is\n"
    "[Config]\n"
    "appname=X\n"
    "appver=1\n"
    "watermark=%1\n"
    "; trailing comment\n";

// Works on a copy because QByteArray::replace changes the array it is called on; "0" gives the
// line "watermark=0", and an empty value would leave "watermark=", which is why callers skip
// writing for an empty row.
QByteArray SettingsWithWaterMark(const QByteArray& value) {
  QByteArray bytes = SettingsWithComments;
  return bytes.replace("%1", value);
}

}  // namespace

class OptionsTest : public QObject {
  Q_OBJECT
private slots:
  // No Config.ini is written here, so the captions come from the dialog itself and not from stored
  // values.
  void showsItsCaptions() {
    TProgramFolders folders;
    TRecordingServices services;
    TAppSettings settings(folders.Program(), folders.User());
    TFrm_Options options(folders.Context(services), settings);
    QCOMPARE(options.windowTitle(), QStringLiteral("选项"));
    QCOMPARE(ChildNamed<QCheckBox>(options, "chkWaterMark").text(), QStringLiteral("启用水印图片"));
    QCOMPARE(ChildNamed<QLabel>(options, "lblWaterMarkNote").text(),
             QStringLiteral("自定义水印图片，替换掉WaterMark.png这个图片文\n件就行了！"));
    QCOMPARE(ChildNamed<QLabel>(options, "lblConcurrentFiles").text(), QStringLiteral("同时转换的文件数"));
    QCOMPARE(ChildNamed<QPushButton>(options, "btnOpenFolder").text(), QStringLiteral("打开水印图片文件夹"));
    QCOMPARE(ChildNamed<QPushButton>(options, "btnOK").text(), QStringLiteral("确定(&O)"));
    QCOMPARE(ChildNamed<QPushButton>(options, "btnExit").text(), QStringLiteral("退出(&Q)"));
  }

  // Checked exactly when the stored value is 1.
  void showsTheStoredSwitch_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("checked");
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("0") << QByteArray("0") << false;
    // A stored 2 or "yes" must stay unticked, which separates "equal to 1" from "any non-zero
    // value".
    QTest::newRow("2") << QByteArray("2") << false;
    QTest::newRow("not a number") << QByteArray("yes") << false;
    // The empty row is read as "no file": the test then writes no program copy at all, so the
    // unticked default is what shows.
    QTest::newRow("no file") << QByteArray() << false;
  }
  void showsTheStoredSwitch() {
    QFETCH(QByteArray, stored);
    QFETCH(bool, checked);
    TProgramFolders folders;
    if (!stored.isEmpty()) folders.WriteProgramCopy(SettingsWithWaterMark(stored));
    TRecordingServices services;
    TAppSettings settings(folders.Program(), folders.User());
    TFrm_Options options(folders.Context(services), settings);
    // The box and WaterMarkEnabled are compared separately, so both must agree right after
    // construction.
    QCOMPARE(ChildNamed<QCheckBox>(options, "chkWaterMark").isChecked(), checked);
    QCOMPARE(options.WaterMarkEnabled(), checked);
  }

  // "确定(&O)" stores the switch, changing only its line, and the dialog
  // opened next shows it.
  void confirmStoresTheSwitch_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("check");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("switched on") << QByteArray("0") << true << QByteArray("1");
    QTest::newRow("switched off") << QByteArray("1") << false << QByteArray("0");
    // The stored 2 is already shown unticked, so leaving it off changes nothing in the dialog, yet
    // confirming still writes "0": the switch is stored on every confirm, not only on a change.
    QTest::newRow("off from an odd value") << QByteArray("2") << false << QByteArray("0");
  }
  void confirmStoresTheSwitch() {
    QFETCH(QByteArray, stored);
    QFETCH(bool, check);
    QFETCH(QByteArray, written);
    TProgramFolders folders;
    folders.WriteProgramCopy(SettingsWithWaterMark(stored));
    TRecordingServices services;
    TAppSettings settings(folders.Program(), folders.User());
    {
      // The scope destroys this dialog before the file is compared and a second dialog is built on
      // the same settings object.
      TFrm_Options options(folders.Context(services), settings);
      ChildNamed<QCheckBox>(options, "chkWaterMark").setChecked(check);
      ChildNamed<QPushButton>(options, "btnOK").click();
      // Clicking the button must close the dialog as accepted.
      QCOMPARE(options.result(), int(QDialog::Accepted));
      QCOMPARE(options.WaterMarkEnabled(), check);
    }
    // A byte-for-byte comparison, so any change to the comment lines or to the other keys fails
    // here.
    QCOMPARE(folders.ProgramCopy(), SettingsWithWaterMark(written));
    TFrm_Options reopened(folders.Context(services), settings);
    QCOMPARE(ChildNamed<QCheckBox>(reopened, "chkWaterMark").isChecked(), check);
    // A successful write shows no message box.
    QVERIFY(services.Messages.empty());
  }

  // With no watermark key, confirming appends "watermark=1" and a newline after the last line of
  // the [Config] section.
  void confirmCreatesTheKey() {
    TProgramFolders folders;
    folders.WriteProgramCopy("[Config]\nappname=X\n");
    TRecordingServices services;
    TAppSettings settings(folders.Program(), folders.User());
    TFrm_Options options(folders.Context(services), settings);
    ChildNamed<QCheckBox>(options, "chkWaterMark").setChecked(true);
    ChildNamed<QPushButton>(options, "btnOK").click();
    QCOMPARE(folders.ProgramCopy(), QByteArray("[Config]\nappname=X\nwatermark=1\n"));
  }

  // "退出(&Q)" writes nothing, whatever was ticked.
  void exitLeavesTheFileAlone() {
    TProgramFolders folders;
    folders.WriteProgramCopy(SettingsWithWaterMark("1"));
    TRecordingServices services;
    TAppSettings settings(folders.Program(), folders.User());
    TFrm_Options options(folders.Context(services), settings);
    ChildNamed<QCheckBox>(options, "chkWaterMark").setChecked(false);
    ChildNamed<QPushButton>(options, "btnExit").click();
    QCOMPARE(options.result(), int(QDialog::Rejected));
    // The box was unticked, yet the dialog still reports on: after Exit the value comes from what
    // was stored, not from the box.
    QVERIFY(options.WaterMarkEnabled());
    QCOMPARE(folders.ProgramCopy(), SettingsWithWaterMark("1"));
    // Nothing may be written to the user's copy either.
    QVERIFY(!QFile::exists(folders.UserCopyPath()));
  }

  // When neither copy can be written the user is told; the switch still
  // holds for this session.
  void aFailedWriteIsReported() {
    TProgramFolders folders;
    folders.WriteProgramCopy(SettingsWithWaterMark("0"));
    TRecordingServices services;
    TWithoutPermissionOverride noOverride;
    TReadOnlyFolder readOnlyProgram(folders.Program());
    TReadOnlyFolder readOnlyUser(folders.User());
    // The user settings path is a subfolder that does not exist yet, inside a read-only folder, so
    // it cannot be created and written.
    TAppSettings settings(folders.Program(), folders.User() + "/vconv");
    TFrm_Options options(folders.Context(services), settings);
    ChildNamed<QCheckBox>(options, "chkWaterMark").setChecked(true);
    ChildNamed<QPushButton>(options, "btnOK").click();
    // Exactly one message, and it is a warning.
    QCOMPARE(services.Messages.size(), size_t(1));
    QCOMPARE(services.Messages[0].Icon, QMessageBox::Warning);
    QVERIFY(options.WaterMarkEnabled());
    // The program copy keeps its old value.
    QCOMPARE(folders.ProgramCopy(), SettingsWithWaterMark("0"));
  }

  // "自动" and 1 up to the processor count; the stored number picks the
  // item, a number above the count its last one, anything else "自动".
  void showsTheStoredFilesAtOnce_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("shown");
    // With four processors the list is fixed. A missing key, 0, a negative number and text all
    // show "自动", while 9 is clamped to the last item, "4".
    QTest::newRow("missing") << QByteArray() << "自动";
    QTest::newRow("auto") << QByteArray("ConcurrentFiles=0\n") << "自动";
    QTest::newRow("three") << QByteArray("ConcurrentFiles=3\n") << "3";
    QTest::newRow("more than the processors") << QByteArray("ConcurrentFiles=9\n") << "4";
    QTest::newRow("negative") << QByteArray("ConcurrentFiles=-2\n") << "自动";
    QTest::newRow("not a number") << QByteArray("ConcurrentFiles=two\n") << "自动";
  }
  void showsTheStoredFilesAtOnce() {
    QFETCH(QByteArray, stored);
    QFETCH(QString, shown);
    TProgramFolders folders;
    // For the "missing" row, "[Config]\n" plus an empty row gives a section with no
    // ConcurrentFiles key.
    folders.WriteProgramCopy("[Config]\n" + stored);
    TRecordingServices services;
    // Fixing the count at 4 makes the item list the same on every machine.
    services.Processors = 4;
    TAppSettings settings(folders.Program(), folders.User());
    TFrm_Options options(folders.Context(services), settings);
    auto& choice = ChildNamed<QComboBox>(options, "cboConcurrentFiles");
    QStringList items;
    // The item texts are gathered so the whole list can be compared in one go.
    for (int k = 0; k < choice.count(); ++k) items << choice.itemText(k);
    QCOMPARE(items, (QStringList{"自动", "1", "2", "3", "4"}));
    QCOMPARE(choice.currentText(), shown);
  }

  // "确定(&O)" stores a changed choice under its own key; "退出(&Q)" does not.
  void confirmStoresFilesAtOnce() {
    TProgramFolders folders;
    folders.WriteProgramCopy("[Config]\nappname=X\n");
    TRecordingServices services;
    TAppSettings settings(folders.Program(), folders.User());
    {
      TFrm_Options options(folders.Context(services), settings);
      // Index 1 is the item "1"; because Exit follows, the file must stay as it was.
      ChildNamed<QComboBox>(options, "cboConcurrentFiles").setCurrentIndex(1);
      ChildNamed<QPushButton>(options, "btnExit").click();
    }
    QCOMPARE(folders.ProgramCopy(), QByteArray("[Config]\nappname=X\n"));
    {
      TFrm_Options options(folders.Context(services), settings);
      // Index 2 is the item "2".
      ChildNamed<QComboBox>(options, "cboConcurrentFiles").setCurrentIndex(2);
      ChildNamed<QPushButton>(options, "btnOK").click();
    }
    // Confirming writes the switch too, as "watermark=0" because it was never ticked, followed by
    // the new ConcurrentFiles line.
    QCOMPARE(folders.ProgramCopy(), QByteArray("[Config]\nappname=X\nwatermark=0\nConcurrentFiles=2\n"));
    // The shared settings object returns the new number without being reread.
    QCOMPARE(settings.ConcurrentFiles(), 2);
  }

  // With the program folder writable, that folder is the one opened, as a local-file URL that the
  // recording services capture.
  void opensTheProgramFolder() {
    TProgramFolders folders;
    TRecordingServices services;
    TAppSettings settings(folders.Program(), folders.User());
    TFrm_Options options(folders.Context(services), settings);
    ChildNamed<QPushButton>(options, "btnOpenFolder").click();
    QCOMPARE(services.OpenedUrls.size(), size_t(1));
    QCOMPARE(services.OpenedUrls[0], QUrl::fromLocalFile(folders.Program()));
  }

  // Where the program's own folder cannot take the user's picture, the
  // user's settings folder (looked in first) is opened instead, made when
  // missing.
  void opensTheUserFolderWhenTheProgramFolderCannotBeWritten() {
    TProgramFolders folders;
    TRecordingServices services;
    TWithoutPermissionOverride noOverride;
    TReadOnlyFolder readOnlyProgram(folders.Program());
    TAppContext context = folders.Context(services);
    // The user settings folder is a path that does not exist yet; the check at the end shows that
    // opening it created the folder.
    context.UserConfigFolder = folders.User() + "/vconv";
    TAppSettings settings(context.ProgramFolder, context.UserConfigFolder);
    TFrm_Options options(context, settings);
    ChildNamed<QPushButton>(options, "btnOpenFolder").click();
    QCOMPARE(services.OpenedUrls.size(), size_t(1));
    QCOMPARE(services.OpenedUrls[0], QUrl::fromLocalFile(context.UserConfigFolder));
    QVERIFY(QFileInfo(context.UserConfigFolder).isDir());
  }

  void nothingIsOpenedWithoutAnyFolder() {
    TProgramFolders folders;
    TRecordingServices services;
    TAppContext context = folders.Context(services);
    // The program folder does not exist and the user folder is empty, so there is nothing to open
    // and no URL is recorded.
    context.ProgramFolder = folders.Program() + "missing/";
    context.UserConfigFolder.clear();
    TAppSettings settings(context.ProgramFolder, folders.User());
    TFrm_Options options(context, settings);
    ChildNamed<QPushButton>(options, "btnOpenFolder").click();
    QVERIFY(services.OpenedUrls.empty());
  }

};

QTEST_MAIN(OptionsTest)
#include "OptionsTest.moc"
