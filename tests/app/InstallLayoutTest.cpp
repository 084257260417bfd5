// Where the program's own files are read from: beside it in a build tree,
// from the data folder once installed, whose Config.ini only gives the
// defaults and is never written (even by root, who could).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "AppSettings.h"
#include "AppTestSupport.h"
#include "InstallLayout.h"

namespace {

// Written as the shipped Config.ini and later compared byte for byte, so any write into the data
// folder would show up as a difference.
const QByteArray ShippedSettings = "[Config]\nappname=vconv 视频转换器\nappver=1.0\n";

void WriteSettings(const QString& folder) {
  QVERIFY(QDir().mkpath(folder));
  QFile file(QDir(folder).filePath(QStringLiteral("Config.ini")));
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(ShippedSettings), ShippedSettings.size());
}

}  // namespace

class InstallLayoutTest : public QObject {
  Q_OBJECT
private slots:
  void findsTheShippedFiles_data() {
    QTest::addColumn<bool>("besideProgram");
    QTest::addColumn<bool>("inDataFolder");
    QTest::addColumn<QString>("expected");
    QTest::newRow("build tree") << true << false << "prefix/bin/";
    QTest::newRow("both: the program's own wins") << true << true << "prefix/bin/";
    QTest::newRow("installed") << false << true << "prefix/share/vconv/";
    QTest::newRow("neither") << false << false << "prefix/bin/";
  }
  // Example: in the "installed" row only prefix/share/vconv holds Config.ini, so the data folder
  // is chosen and its path contains "share". In the "neither" row, the program's own folder is the
  // fallback.
  void findsTheShippedFiles() {
    QFETCH(bool, besideProgram);
    QFETCH(bool, inDataFolder);
    QFETCH(QString, expected);
    QTemporaryDir root;
    const QString program = root.filePath(QStringLiteral("prefix/bin"));
    QVERIFY(QDir().mkpath(program));
    if (besideProgram) WriteSettings(program);
    if (inDataFolder) WriteSettings(root.filePath(QStringLiteral("prefix/share/vconv")));
    // The expected values end in a slash, so the folder returned must end in one too.
    QCOMPARE(ShippedFilesFolder(program), root.filePath(expected));
    QCOMPARE(IsInstalledDataFolder(ShippedFilesFolder(program), program), expected.contains(u"share"));
  }

  // The running program's installed data folder: its settings are read, and
  // every write goes to the user's folder.
  void theInstalledCopyIsNeverWritten() {
    const QString data = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/vconv"));
    // A folder left from an earlier run would be read as shipped settings and then deleted by the
    // guard below, so the test refuses to start.
    QVERIFY2(!QFileInfo::exists(data), qPrintable(data + " is left from an earlier run"));
    WriteSettings(data);
    // Removes share, the parent of the data folder, even when a later check fails.
    const auto cleanUp = qScopeGuard([&data] { QDir(QFileInfo(data).path()).removeRecursively(); });
    QTemporaryDir user;
    TAppSettings settings(data, user.path());
    QCOMPARE(settings.ApplicationCaption(), QStringLiteral("vconv 视频转换器 1.0"));
    QVERIFY(settings.SetLastOpenFolder(QStringLiteral("/videos/")));
    QVERIFY(settings.WriteString(QStringLiteral("Config"), QStringLiteral("appver"), QStringLiteral("2.0")));
    // Both writes above report success, yet the shipped file is unchanged, so they went to the
    // user's folder.
    QCOMPARE(TProgramFolders::ReadFile(QDir(data).filePath(QStringLiteral("Config.ini"))), ShippedSettings);
    const TAppSettings again(data, user.path());
    QCOMPARE(again.LastOpenFolder(), QStringLiteral("/videos/"));
    // The user's appver 2.0 now overrides the shipped 1.0 when the caption is built.
    QCOMPARE(again.ApplicationCaption(), QStringLiteral("vconv 视频转换器 2.0"));
  }
};

QTEST_MAIN(InstallLayoutTest)
#include "InstallLayoutTest.moc"
