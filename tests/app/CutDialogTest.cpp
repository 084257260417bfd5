// The cut window on the 4-s numbered video: the ranges it refuses and why,
// the buttons that take the playing position, "清除", and the piece handed
// back only on "确定".
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <cstdlib>

#include "AppTestSupport.h"
#include "CutDialog.h"
#include "FFDecode.h"
#include "MakeFixtures.h"
#include "TestSupport.h"

namespace {

constexpr int Generous = 30000;

TCutSource NumberedSource(TCutRange range = {}, const char* fixture = FixtureNumberedMp4) {
  TCutSource source;
  TFFDecoder decoder;
  if (!decoder.LoadFile(FixturePath(fixture))) qFatal("the numbered fixture does not load");
  source.Probe = ProbeFile(decoder);
  source.Range = range;
  return source;
}

void Type(TfrmCutRange& window, const char* field, const QString& text) {
  ChildNamed<QLineEdit>(window, field).setText(text);
}

}  // namespace

class CutDialogTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() {
    const QString error = PreparePlayerWindowTests();
    QVERIFY2(error.isEmpty(), qPrintable(error));
  }

  // The fields start with the row's piece, or the whole file.
  void fieldsShowTheRowsPiece() {
    TRecordingServices services;
    TfrmCutRange whole(BuildTreeContext(services), NumberedSource());
    QCOMPARE(whole.windowTitle(), QStringLiteral("截取片段"));
    QCOMPARE(ChildNamed<QLineEdit>(whole, "edtStart").text(), QStringLiteral("00:00:00.000"));
    QCOMPARE(ChildNamed<QLineEdit>(whole, "edtEnd").text(), QStringLiteral("00:00:04.000"));
    QCOMPARE(whole.FieldRange(), std::optional<TCutRange>(TCutRange{}));
    TfrmCutRange piece(BuildTreeContext(services), NumberedSource({1500000, 2250000}));
    QCOMPARE(ChildNamed<QLineEdit>(piece, "edtStart").text(), QStringLiteral("00:00:01.500"));
    QCOMPARE(ChildNamed<QLineEdit>(piece, "edtEnd").text(), QStringLiteral("00:00:02.250"));
    QVERIFY(ChildNamed<QPushButton>(piece, "btnOK").isEnabled());
  }

  void wrongRangesKeepOkOffWithTheReason() {
    TRecordingServices services;
    TfrmCutRange window(BuildTreeContext(services), NumberedSource());
    QPushButton& ok = ChildNamed<QPushButton>(window, "btnOK");
    QLabel& problem = ChildNamed<QLabel>(window, "lblProblem");
    struct TCase {
      const char* Start;
      const char* End;
      const char* Reason;  // the start of the message; empty when it fits
    } const cases[] = {
        {"1", "3", ""},
        {"2", "1", "结束时间必须在开始时间之后"},
        {"4", "4.000", "开始时间在文件结束"},
        {"00:00:05", "6", "开始时间在文件结束"},
        {"1", "1.02", "片段短于一帧"},
        {"1", "00:00:05.000", "结束时间在文件结束"},
        {"1:xx", "3", "开始时间不是时间"},
        {"1", "", "结束时间不是时间"},
        {"0:00:01.000", "3.5", ""},
    };
    for (const TCase& c : cases) {
      Type(window, "edtStart", c.Start);
      Type(window, "edtEnd", c.End);
      const QString what = QString("%1 .. %2: %3").arg(c.Start, c.End, problem.text());
      QVERIFY2(ok.isEnabled() == (*c.Reason == 0), qPrintable(what));
      QVERIFY2(*c.Reason == 0 ? problem.text().isEmpty() : problem.text().startsWith(QString::fromUtf8(c.Reason)),
               qPrintable(what));
    }
  }

  // The buttons take the position the player shows; "清除" gives back the
  // whole file, and only "确定" hands a piece back.
  void buttonsTakeThePlayingPosition() {
    TRecordingServices services;
    TfrmCutRange window(BuildTreeContext(services), NumberedSource());
    window.show();
    // Played as a user would: the buttons are pressed while it plays.
    QVERIFY(QTest::qWaitFor([&] { return window.Player().CurrentPTS() >= 0; }, Generous));
    ChildNamed<QToolButton>(window, "btnPlay").click();
    QCOMPARE(ChildNamed<QToolButton>(window, "btnPlay").text(), QStringLiteral("暂停"));
    QVERIFY(QTest::qWaitFor([&] { return window.Position() >= 1000000; }, Generous));
    const int64_t start = window.Position();
    ChildNamed<QPushButton>(window, "btnSetStart").click();
    QVERIFY(QTest::qWaitFor([&] { return window.Position() >= start + 500000; }, Generous));
    const int64_t end = window.Position();
    ChildNamed<QPushButton>(window, "btnSetEnd").click();
    const std::optional<TCutRange> taken = window.FieldRange();
    QVERIFY(taken);
    // The fields hold milliseconds.
    QVERIFY(std::llabs(taken->StartUs - start) <= 500 && std::llabs(taken->EndUs - end) <= 500);

    ChildNamed<QPushButton>(window, "btnClear").click();
    QCOMPARE(window.FieldRange(), std::optional<TCutRange>(TCutRange{}));
    Type(window, "edtStart", "1.5");
    ChildNamed<QPushButton>(window, "btnCancel").click();
    QVERIFY(!window.ConfirmedRange());

    window.show();
    ChildNamed<QPushButton>(window, "btnOK").click();
    const std::optional<TCutRange> confirmed = window.ConfirmedRange();
    QVERIFY(confirmed);
    QCOMPARE(confirmed->StartUs, int64_t{1500000});
    QCOMPARE(confirmed->EndUs, int64_t{-1});
    // With it, where a copy of the piece would begin: a key picture at or
    // before the start, read from the file the window has open.
    QVERIFY(confirmed->CopyStartUs >= 0 && confirmed->CopyStartUs <= confirmed->StartUs);
  }

  // Key pictures 10 s apart: a seek and the keys land on the picture at
  // the asked time, not on the key picture before it, and a start set
  // there is that time.
  void cutPointsLandOnThePictureAtTheirTime() {
    TRecordingServices services;
    TfrmCutRange window(BuildTreeContext(services), NumberedSource({}, FixtureSparseKeysMp4));
    window.show();
    QVERIFY(QTest::qWaitFor([&] { return window.Player().CurrentPTS() >= 0; }, Generous));
    // The arrows move the picture unless a time is being typed.
    ChildNamed<QToolButton>(window, "btnPlay").setFocus();
    constexpr int64_t Picture = 1000000 / FixtureSparseKeysFrameRate;
    const auto shows = [&](int64_t us) {
      return QTest::qWaitFor([&] { return std::llabs(window.Player().CurrentPTS() - us) < 1000; }, Generous);
    };
    window.SeekTo(6000000);
    QVERIFY2(shows(6000000), qPrintable(QString::number(window.Player().CurrentPTS())));
    ChildNamed<QPushButton>(window, "btnSetStart").click();
    QCOMPARE(window.FieldRange()->StartUs, int64_t{6000000});
    const struct {
      Qt::Key Key;
      Qt::KeyboardModifiers Modifiers;
      int64_t Shown;
    } steps[] = {
        {Qt::Key_Right, Qt::NoModifier, 6000000 + Picture},
        {Qt::Key_Right, Qt::ShiftModifier, 7000000 + Picture},
        {Qt::Key_Left, Qt::NoModifier, 7000000},
        {Qt::Key_Left, Qt::ShiftModifier, 6000000},
        // The last picture, 10 s after the last key picture.
        {Qt::Key_End, Qt::NoModifier, FixtureSparseKeysSeconds * int64_t{1000000} - Picture},
        {Qt::Key_Home, Qt::NoModifier, 0},
    };
    for (const auto& step : steps) {
      QTest::keyClick(&window, step.Key, step.Modifiers);
      QVERIFY2(shows(step.Shown), qPrintable(QString("%1 -> %2").arg(step.Shown).arg(window.Player().CurrentPTS())));
    }
    window.SeekTo(13400000);
    QVERIFY(shows(13400000));
    ChildNamed<QPushButton>(window, "btnSetEnd").click();
    QCOMPARE(window.FieldRange(), std::optional<TCutRange>(TCutRange{6000000, 13400000}));
  }
};

QTEST_MAIN(CutDialogTest)
#include "CutDialogTest.moc"
