// The conversion log window: lines marked by level, copying and saving.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include "AppTestSupport.h"
#include "U_LogView.h"

namespace {

// The view keeps its lines in the child edit named "memLog"; the helpers below read that edit's
// document.
QPlainTextEdit& LinesOf(TFrm_LogView& view) { return ChildNamed<QPlainTextEdit>(view, "memLog"); }

// Returns the character format of the given line's last character, which is where the view's level
// marking shows.
QTextCharFormat FormatOfLine(TFrm_LogView& view, int line) {
  const QTextBlock block = LinesOf(view).document()->findBlockByNumber(line);
  QTextCursor cursor(block);
  // At the block's start the cursor reports the format before the line's first character; at its
  // end it reports the format of the line's own last character.
  cursor.movePosition(QTextCursor::EndOfBlock);
  return cursor.charFormat();
}

// "hh:mm:ss " in front of every line.
QString WithoutTime(const QString& line) { return line.mid(9); }

}  // namespace

// Each slot builds a fresh log view on recording services and drives it through AddLine or its
// buttons, then checks the text, the formats, the clipboard, written files or recorded boxes.
class LogViewTest : public QObject {
  Q_OBJECT
private slots:
  // The three error levels share one prefix, red and bold; warning has its own prefix in amber
  // without bold; info and debug lines carry no prefix and keep the palette's colour.
  void linesAreMarkedByLevel_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("colour");  // empty: the palette's
    QTest::addColumn<bool>("bold");
    const QString line = QStringLiteral("could not open");
    QTest::newRow("panic") << int(llPanic) << "[错误] " + line << "#c00000" << true;
    QTest::newRow("fatal") << int(llFatal) << "[错误] " + line << "#c00000" << true;
    QTest::newRow("error") << int(llError) << "[错误] " + line << "#c00000" << true;
    QTest::newRow("warning") << int(llWarning) << "[警告] " + line << "#a06000" << false;
    QTest::newRow("info") << int(llInfo) << line << QString() << false;
    QTest::newRow("debug") << int(llDebug) << line << QString() << false;
  }
  void linesAreMarkedByLevel() {
    QFETCH(int, level);
    QFETCH(QString, shown);
    QFETCH(QString, colour);
    QFETCH(bool, bold);
    TRecordingServices services;
    TFrm_LogView view(services);
    QCOMPARE(view.windowTitle(), QStringLiteral("转换日志"));
    view.AddLine(llInfo, QStringLiteral("before"));
    view.AddLine(static_cast<TLogLevel>(level), QStringLiteral("could not open"));
    view.AddLine(llInfo, QStringLiteral("after"));

    // SkipEmptyParts drops the empty piece after the final newline, so three added lines give
    // exactly three entries.
    const QStringList lines = view.Text().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), qsizetype(3));
    // Every line must begin with the time stamp; WithoutTime then cuts those 9 characters, eight
    // for "hh:mm:ss" and one space.
    QVERIFY2(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d ").match(lines[1]).hasMatch(), qPrintable(lines[1]));
    QCOMPARE(WithoutTime(lines[1]), shown);
    const QBrush brush = FormatOfLine(view, 1).foreground();
    // A brush of style NoBrush means the palette's colour and is compared as an empty string; any
    // other brush is compared by its "#rrggbb" name, for example "#c00000".
    QCOMPARE(brush.style() == Qt::NoBrush ? QString() : brush.color().name(), colour);
    QCOMPARE(FormatOfLine(view, 1).fontWeight() == QFont::Bold, bold);
    // The marking stays with its line: the next plain line has none.
    QCOMPARE(FormatOfLine(view, 2).foreground().style(), Qt::NoBrush);
    QVERIFY(FormatOfLine(view, 2).fontWeight() != QFont::Bold);
    QCOMPARE(WithoutTime(lines[2]), QStringLiteral("after"));
  }

  // Copy takes the selection, or every line when nothing is selected.
  void copiesTheSelectionOrEverything() {
    TRecordingServices services;
    TFrm_LogView view(services);
    view.AddLine(llError, QStringLiteral("first"));
    view.AddLine(llInfo, QStringLiteral("second"));
    QPushButton& copy = ChildNamed<QPushButton>(view, "btnCopy");

    // Clearing first ensures the compared text comes from this click and not from an earlier one.
    QApplication::clipboard()->clear();
    copy.click();
    QCOMPARE(QApplication::clipboard()->text(), view.Text());
    QVERIFY(view.Text().contains("[错误] first\n"));

    QPlainTextEdit& lines = LinesOf(view);
    // BlockUnderCursor can take the separator before the second line into the selection, so only
    // the copied text's end is checked, and the absence of "first".
    QTextCursor cursor(lines.document()->findBlockByNumber(1));
    cursor.select(QTextCursor::BlockUnderCursor);
    lines.setTextCursor(cursor);
    copy.click();
    QVERIFY2(QApplication::clipboard()->text().endsWith("second"), qPrintable(QApplication::clipboard()->text()));
    QVERIFY(!QApplication::clipboard()->text().contains("first"));
  }

  // Save writes every line to the chosen file; a cancelled dialog writes
  // nothing; a file that cannot be written is named in a box.
  void savesToTheChosenFile_data() {
    QTest::addColumn<QString>("chosen");  // relative to a scratch folder; empty: cancelled
    QTest::addColumn<bool>("written");
    QTest::newRow("chosen file") << QStringLiteral("log.txt") << true;
    QTest::newRow("cancelled") << QString() << false;
    QTest::newRow("folder missing") << QStringLiteral("missing/log.txt") << false;
  }
  void savesToTheChosenFile() {
    QFETCH(QString, chosen);
    QFETCH(bool, written);
    // Each data row gets its own scratch folder, removed with it, so counting its files shows
    // whether the log file was written.
    QTemporaryDir scratch;
    TRecordingServices services;
    const QString path = chosen.isEmpty() ? QString() : scratch.filePath(chosen);
    services.ChosenSaveFile = path;
    TFrm_LogView view(services);
    // A non-ASCII line with quotes checks that the file holds the view's text unchanged as UTF-8
    // bytes.
    view.AddLine(llWarning, QStringLiteral("渐变 \"quoted\""));
    view.AddLine(llInfo, QStringLiteral("plain"));
    ChildNamed<QPushButton>(view, "btnSave").click();

    QCOMPARE(TProgramFolders::ReadFile(path), written ? view.Text().toUtf8() : QByteArray());
    // A box is expected only when a path was chosen and writing failed; a cancelled dialog shows
    // none.
    const bool failed = !chosen.isEmpty() && !written;
    QCOMPARE(services.Messages.size(), failed ? size_t(1) : size_t(0));
    if (failed) {
      // The failure box names the path in brackets before its text and uses the warning icon.
      QVERIFY2(services.Messages[0].Text.startsWith("[ " + path + " ] 日志保存失败"),
               qPrintable(services.Messages[0].Text));
      QCOMPARE(services.Messages[0].Icon, QMessageBox::Warning);
    }
    QCOMPARE(QDir(scratch.path()).entryList(QDir::Files).size(), written ? qsizetype(1) : qsizetype(0));
  }

  void clearEmptiesTheWindow() {
    TRecordingServices services;
    TFrm_LogView view(services);
    view.AddLine(llError, QStringLiteral("gone"));
    ChildNamed<QPushButton>(view, "btnClear").click();
    // Clear leaves no text at all, and one new line afterwards gives exactly one newline, so
    // nothing of the cleared lines remains.
    QCOMPARE(view.Text(), QString());
    view.AddLine(llInfo, QStringLiteral("again"));
    QCOMPARE(view.Text().count('\n'), 1);
  }
};

// QTEST_MAIN creates the application object the widgets need and runs every private slot, each
// data row in turn.
QTEST_MAIN(LogViewTest)
#include "LogViewTest.moc"
