// Config.ini: case-insensitive names, defaults, lines kept byte for byte on
// writes, legacy encoding, and the user's copy when the program folder
// cannot be written.
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include "AppSettings.h"
#include "AppTestSupport.h"
#include "IniFile.h"

namespace {

// A settings file shaped like the shipped one, with the things a hand edit
// leaves behind: comments, another section, odd spacing, quotes, CR LF.
const QByteArray HandEditedFile =
    "; settings of the converter\r\n"
    "[Other]\r\n"
    "Dir=/not/this/one\r\n"
    "\r\n"
    "[CONFIG]\r\n"
    "APPNAME=X\r\n"
    "AppVer=1\r\n"
    "  dir  =  \"  /tmp/with blanks/  \"  \r\n"
    "; a comment inside the section\r\n"
    "Check_OpenSaveDir=2\r\n"
    "quoted='single'\r\n"
    "\r\n"
    "; leads into the last section\r\n"
    "[Last]\r\n"
    "key=value";

// One write of an instance that finds the program's folder read-only.
bool WriteBesideReadOnlyProgram(const TProgramFolders& folders, const QString& userFolder, const QString& key,
                                const QString& value) {
  // Without this, a process that holds the override capabilities (a test run as root) could still
  // write into the folder, and the fallback to the user copy would never be used.
  TWithoutPermissionOverride noOverride;
  // Made after the override is dropped, so it is destroyed first: the folder is writable again
  // before the capabilities return, and the caller finds it writable.
  TReadOnlyFolder readOnly(folders.Program());
  // A new instance for each call, as in a separate program run; only the write's result leaves the
  // function.
  return TAppSettings(folders.Program(), userFolder).WriteString("Config", key, value);
}

}  // namespace

// Each slot makes its own TProgramFolders, so every row starts from fresh, empty folders and
// nothing written in one row is seen by another.
class AppSettingsTest : public QObject {
  Q_OBJECT
private slots:
  // Rows expecting "<default>" are lookups that must fail. Section and key match regardless of
  // case, blanks around the key are dropped, and one pair of double or single quotes is stripped
  // while the blanks inside it are kept.
  void readsValuesWithoutRegardToCase_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("upper-case section and key") << "Config" << "appname" << "X";
    QTest::newRow("mixed case") << "config" << "APPVER" << "1";
    QTest::newRow("blanks around the key and quotes") << "Config" << "Dir" << "  /tmp/with blanks/  ";
    QTest::newRow("single quotes") << "Config" << "quoted" << "single";
    // "Dir" is in both [Other] and [CONFIG], so only the section decides which value is returned.
    QTest::newRow("same key in another section") << "other" << "dir" << "/not/this/one";
    QTest::newRow("last line without a line end") << "last" << "KEY" << "value";
    QTest::newRow("missing key") << "Config" << "watermark" << "<default>";
    QTest::newRow("missing section") << "Nowhere" << "appname" << "<default>";
    // A comment line is never a key, even when asked for by its full text.
    QTest::newRow("a comment is no key") << "Config" << "; a comment inside the section" << "<default>";
  }
  void readsValuesWithoutRegardToCase() {
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    TProgramFolders folders;
    folders.WriteProgramCopy(HandEditedFile);
    const TAppSettings settings(folders.Program(), folders.User());
    QCOMPARE(settings.ReadString(section, key, "<default>"), expected);
  }

  void theCaptionJoinsNameAndVersion_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("caption");
    QTest::newRow("both") << HandEditedFile << "X 1";
    QTest::newRow("neither") << QByteArray("[Config]\nDir=/tmp/\n") << " ";
    // Empty bytes mean no file at all (see the skipped write below); the caption is then an empty
    // name and an empty version joined by one blank.
    QTest::newRow("no file") << QByteArray() << " ";
  }
  void theCaptionJoinsNameAndVersion() {
    QFETCH(QByteArray, file);
    QFETCH(QString, caption);
    TProgramFolders folders;
    // Writing empty bytes would create an empty file; skipping the write leaves the file missing,
    // which is the case that row tests.
    if (!file.isEmpty()) folders.WriteProgramCopy(file);
    QCOMPARE(TAppSettings(folders.Program(), folders.User()).ApplicationCaption(), caption);
  }

  void aMissingFileGivesTheDefaults() {
    TProgramFolders folders;
    const TAppSettings settings(folders.Program(), folders.User());
    QCOMPARE(settings.ReadString("Config", "appname", QString()), QString());
    QCOMPARE(settings.ReadInteger("Config", "Check_OpenSaveDir", -1), -1);
  }

  // Only whole decimal numbers within int count. 4294967297 is 2^32 + 1, which cut to 32 bits
  // would read as 1, so it must give the default -1. Quotes are stripped first, so "\"1\"" gives
  // 1.
  void integersMustBeWholeNumbers_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("expected");
    QTest::newRow("one") << QByteArray("1") << 1;
    QTest::newRow("two") << QByteArray("2") << 2;
    QTest::newRow("negative") << QByteArray("-3") << -3;
    QTest::newRow("quoted") << QByteArray("\"1\"") << 1;
    QTest::newRow("trailing letters") << QByteArray("1abc") << -1;
    QTest::newRow("fraction") << QByteArray("1.5") << -1;
    QTest::newRow("hexadecimal") << QByteArray("0x1") << -1;
    QTest::newRow("empty") << QByteArray("") << -1;
    QTest::newRow("beyond int") << QByteArray("4294967297") << -1;
  }
  void integersMustBeWholeNumbers() {
    QFETCH(QByteArray, stored);
    QFETCH(int, expected);
    TProgramFolders folders;
    // The stored bytes sit raw between "watermark=" and a line end, so each row's bytes are
    // exactly what the file holds.
    folders.WriteProgramCopy("[Config]\nwatermark=" + stored + "\n");
    const TAppSettings settings(folders.Program(), folders.User());
    QCOMPARE(settings.ReadInteger("config", "watermark", -1), expected);
  }

  // Each write changes its own line or adds one; every other byte stays.
  void writesKeepEveryOtherLine_data() {
    // Expected files are HandEditedFile with a single change. A rewritten line takes the caller's
    // key spelling, loses the old blanks and quotes, and keeps CR LF.
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("expected");
    QByteArray replaced = HandEditedFile;
    replaced.replace("  dir  =  \"  /tmp/with blanks/  \"  \r\n", "Dir=/tmp/out/\r\n");
    QTest::newRow("existing key, other case") << "Config" << "Dir" << "/tmp/out/" << replaced;
    QByteArray zero = HandEditedFile;
    zero.replace("Check_OpenSaveDir=2", "Check_OpenSaveDir=0");
    QTest::newRow("integer written back") << "Config" << "Check_OpenSaveDir" << "0" << zero;
    QByteArray appended = HandEditedFile;
    appended.replace("quoted='single'\r\n", "quoted='single'\r\nwatermark=1\r\n");
    // The new key goes right after "quoted='single'", the section's last key line; the blank line
    // and comment after it stay in front of [Last].
    QTest::newRow("new key after the section's last key") << "config" << "watermark" << "1" << appended;
    QTest::newRow("missing section at the end")
        << "New" << "k" << "v" << QByteArray(HandEditedFile + "\r\n[New]\r\nk=v\r\n");
    QTest::newRow("new key in the last section")
        << "Last" << "k" << "v" << QByteArray(HandEditedFile + "\r\nk=v\r\n");
    QByteArray blanks = HandEditedFile;
    blanks.replace("  dir  =  \"  /tmp/with blanks/  \"  \r\n", "Dir=\"  kept  \"\r\n");
    // A value with its own leading or trailing blanks is written in quotes, so the read, which
    // strips quotes, gives the blanks back.
    QTest::newRow("a value's own blanks are quoted") << "Config" << "Dir" << "  kept  " << blanks;
  }
  void writesKeepEveryOtherLine() {
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, expected);
    TProgramFolders folders;
    folders.WriteProgramCopy(HandEditedFile);
    TAppSettings settings(folders.Program(), folders.User());
    QVERIFY(settings.WriteString(section, key, value));
    // The whole file is compared byte for byte, so any change outside the one line fails this row.
    QCOMPARE(folders.ProgramCopy(), expected);
    QCOMPARE(settings.ReadString(section, key, QString()), value);
    // When the program folder is writable, no user copy is made.
    QVERIFY(!QFile::exists(folders.UserCopyPath()));
  }

  void aMissingFileIsCreated() {
    TProgramFolders folders;
    TAppSettings settings(folders.Program(), folders.User());
    QVERIFY(settings.WriteString("Config", "Dir", "/tmp/out/"));
    QVERIFY(settings.WriteInteger("Config", "Check_OpenSaveDir", 1));
    // A new file uses LF line ends and the caller's section spelling, with keys in the order they
    // were written.
    QCOMPARE(folders.ProgramCopy(), QByteArray("[Config]\nDir=/tmp/out/\nCheck_OpenSaveDir=1\n"));
  }

  // A value that would break the file into two lines is refused and the
  // file stays as it was.
  void aLineBreakInAValueIsRefused() {
    TProgramFolders folders;
    folders.WriteProgramCopy(HandEditedFile);
    TAppSettings settings(folders.Program(), folders.User());
    // Written raw, this value would add an [Evil] section with key x, so WriteString returns false
    // instead.
    QVERIFY(!settings.WriteString("Config", "Dir", "/tmp/a\n[Evil]\nx=1"));
    QCOMPARE(folders.ProgramCopy(), HandEditedFile);
    // The refused write makes no user copy either.
    QVERIFY(!QFile::exists(folders.UserCopyPath()));
  }

  // Older copies of the file were written in the Chinese legacy code page.
  void aLegacyFileIsDecodedAndRewrittenInUtf8() {
    QStringEncoder legacy("GB18030");
    // Without a GB18030 encoder in this Qt build, the legacy bytes could not be made.
    QVERIFY(legacy.isValid());
    // These bytes are in the legacy encoding, not UTF-8, so reading them back proves the file was
    // decoded.
    const QByteArray legacyText = legacy(QStringLiteral("[Config]\r\nappname=视频转换\r\n; 注释\r\n"));
    TProgramFolders folders;
    folders.WriteProgramCopy(legacyText);
    TAppSettings settings(folders.Program(), folders.User());
    QCOMPARE(settings.ReadString("Config", "appname", QString()), QStringLiteral("视频转换"));
    // One write rewrites the whole file in UTF-8, including the untouched comment. The new key
    // follows appname, the last key line, in front of the comment.
    QVERIFY(settings.WriteInteger("Config", "watermark", 1));
    QCOMPARE(folders.ProgramCopy(),
             QStringLiteral("[Config]\r\nappname=视频转换\r\nwatermark=1\r\n; 注释\r\n").toUtf8());
  }

  void aByteOrderMarkIsRead() {
    TProgramFolders folders;
    // A UTF-8 byte order mark comes before the section header; it must be skipped, or "[Config]"
    // would not be found.
    folders.WriteProgramCopy("\xEF\xBB\xBF[Config]\nappname=名称\n");
    const TAppSettings settings(folders.Program(), folders.User());
    QCOMPARE(settings.ReadString("Config", "appname", QString()), QStringLiteral("名称"));
  }

  // The program folder cannot be written (an installed program): what is
  // written goes to the user's copy, the next instance finds it there, and
  // what only the program's copy holds is still read from it.
  void aReadOnlyProgramFolderFallsBackToTheUserCopy() {
    TProgramFolders folders;
    folders.WriteProgramCopy(HandEditedFile);
    QVERIFY(WriteBesideReadOnlyProgram(folders, folders.User(), "Dir", "/tmp/out/"));
    // A second instance writes as well, so the user copy must keep the first instance's Dir beside
    // the new key.
    QVERIFY(WriteBesideReadOnlyProgram(folders, folders.User(), "Check_OpenSaveDir", "1"));
    QCOMPARE(folders.ProgramCopy(), HandEditedFile);
    const TAppSettings next(folders.Program(), folders.User());
    QCOMPARE(next.ReadString("Config", "Dir", QString()), QStringLiteral("/tmp/out/"));
    QCOMPARE(next.ReadInteger("Config", "Check_OpenSaveDir", -1), 1);
    // Dir comes from the user copy over the program copy's value, while appname, held only by the
    // program copy, is still found: reads combine both copies.
    QCOMPARE(next.ReadString("Config", "appname", QString()), QStringLiteral("X"));
  }

  // Once the program folder can be written again, a write there must not be
  // hidden by the older value in the user's copy.
  void theUserCopyFollowsLaterWritesBesideTheProgram() {
    TProgramFolders folders;
    folders.WriteProgramCopy(HandEditedFile);
    // The user copy now holds Dir=/tmp/first/.
    QVERIFY(WriteBesideReadOnlyProgram(folders, folders.User(), "Dir", "/tmp/first/"));
    TAppSettings settings(folders.Program(), folders.User());
    // With the program folder writable again, this write goes to the program copy.
    QVERIFY(settings.WriteString("Config", "Dir", "/tmp/second/"));
    // A fresh instance must not let the user copy's older value hide the newer one.
    QCOMPARE(TAppSettings(folders.Program(), folders.User()).ReadString("Config", "Dir", QString()),
             QStringLiteral("/tmp/second/"));
    // The program copy's existing Dir line was replaced, and its CR LF kept.
    QVERIFY(folders.ProgramCopy().contains("Dir=/tmp/second/\r\n"));
  }

  // A file that exists but cannot be read is never replaced by the few keys
  // written now.
  void anUnreadableFileIsNotOverwritten() {
    TProgramFolders folders;
    folders.WriteProgramCopy(HandEditedFile);
    const QString path = folders.ProgramCopyPath();
    // Without this, root could read the file despite its mode, and the unreadable case would not
    // happen.
    TWithoutPermissionOverride noOverride;
    // The owner may write but not read: the file exists but its contents cannot be known.
    QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    {
      // The block ends this instance before read permission is given back, so all it did happened
      // while the file was unreadable.
      TAppSettings settings(folders.Program(), folders.User());
      QVERIFY(settings.WriteString("Config", "Dir", "/tmp/out/"));
    }
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // The file still holds every original line; it was not replaced by the one key.
    QCOMPARE(folders.ProgramCopy(), HandEditedFile);
    // The written value is still found while the program copy is unchanged, so it was kept outside
    // the program copy.
    QCOMPARE(TAppSettings(folders.Program(), folders.User()).ReadString("Config", "Dir", QString()),
             QStringLiteral("/tmp/out/"));
  }

  void nothingWritableFails() {
    TProgramFolders folders;
    TWithoutPermissionOverride noOverride;
    TReadOnlyFolder readOnlyProgram(folders.Program());
    TReadOnlyFolder readOnlyUser(folders.User());
    // The user folder is a subfolder not yet made, inside a read-only folder, so it cannot be
    // created; with no writable place, the write must fail.
    TAppSettings settings(folders.Program(), QDir(folders.User()).filePath("vconv"));
    QVERIFY(!settings.WriteString("Config", "Dir", "/tmp/out/"));
  }

  // Without a user configuration folder there is no second copy, and no
  // file of the working directory is taken for one.
  void noUserFolderMeansNoUserCopy() {
    TProgramFolders folders;
    folders.WriteProgramCopy(HandEditedFile);
    const QString workingFolder = QDir::currentPath();
    // With the current directory set here, a relative "Config.ini" would find the stray file made
    // next.
    QVERIFY(QDir::setCurrent(folders.User()));
    QFile stray("Config.ini");
    QVERIFY(stray.open(QIODevice::WriteOnly) && stray.write("[Config]\nappname=stray\n") > 0);
    stray.close();
    // An empty user folder: the read must give the program copy's "X", not the stray "stray".
    const QString name = TAppSettings(folders.Program(), QString()).ReadString("Config", "appname", QString());
    // The program folder is read-only and there is no user folder, so nothing may be written, not
    // even into the stray file.
    const bool written = WriteBesideReadOnlyProgram(folders, QString(), "appname", "written");
    const QByteArray strayAfter = folders.ReadFile(folders.User() + "/Config.ini");
    // The working directory is restored before any check: a failing QCOMPARE leaves the slot at
    // once and would leave the process in a folder that is about to be removed.
    QDir::setCurrent(workingFolder);
    QCOMPARE(name, QStringLiteral("X"));
    QVERIFY(!written);
    QCOMPARE(strayAfter, QByteArray("[Config]\nappname=stray\n"));
  }
};

QTEST_MAIN(AppSettingsTest)
#include "AppSettingsTest.moc"
