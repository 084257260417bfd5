// What the main window remembers goes into Config.ini under its keys and
// comes back whole; what it does not remember stays the caller's.
#include <QTest>

#include "AppSettings.h"
#include "AppTestSupport.h"
#include "RememberedSettings.h"

namespace {

const QByteArray ShippedSettings = "[Config]\nappname=vconv\nappver=1.0\n";

TRememberedSettings EveryFieldSet() {
  TRememberedSettings remembered;
  remembered.Panel = PanelSettingsWithEveryField();
  // Blanks around it are no part of it, and a folder gets its separator.
  remembered.Panel.Output.OutputFolder = " /tmp/out ";
  // Stored as it is; the panel decides where it applies.
  remembered.Panel.Output.CopyStreams = true;
  remembered.WindowGeometry = QByteArray("geometry\0bytes", 14);
  remembered.Split = {100, 200};
  return remembered;
}

}  // namespace

class RememberedSettingsTest : public QObject {
  Q_OBJECT
private slots:
  void storedUnderTheirKeysAndReadBack() {
    TProgramFolders folders;
    folders.WriteProgramCopy(ShippedSettings);
    TAppSettings settings(folders.Program(), folders.User());
    const TRememberedSettings written = EveryFieldSet();
    QVERIFY(WriteRememberedSettings(settings, written));
    QCOMPARE(folders.ProgramCopy(), ShippedSettings +
                                        "Dir=/tmp/out\nCheck_OpenSaveDir=1\nFormatTab=WEBM\nFrameSize=3\n"
                                        "AudioChannels=2\nFrameRate=4\nTVNorm=2\nVideoBitRate=1500\n"
                                        "Check_VideoBitRate=1\nVideoRateMode=1\nVideoQuality=45\nVideoQuality_MKV=30\n"
                                        "VideoCodec_MKV=H.264\nVideoCodec_MP4=H.265\nVideoCodec_WEBM=AV1\n"
                                        "AudioBitRate=96\n"
                                        "Check_AudioBitRate=1\nEncodeSpeed=2\nTargetSizeMB=9.5\nDeinterlace=2\nAutoCrop=1\n"
                                        "CopyStreams=1\nWindowGeometry=" +
                                        written.WindowGeometry.toBase64() + "\nListSplit=100,200\n");

    // The colour adjustment, the turn, the power-off switch and the
    // processors are the caller's: each start begins without the first
    // three.
    const TRememberedSettings defaults;
    TRememberedSettings expected = written;
    expected.Panel.Output.OutputFolder = "/tmp/out/";
    expected.Panel.Output.Brightness = expected.Panel.Output.Contrast = expected.Panel.Output.Saturation = 0;
    expected.Panel.Output.ProcessorCount = defaults.Panel.Output.ProcessorCount;
    expected.Panel.Output.Turn = defaults.Panel.Output.Turn;
    expected.Panel.PowerOffAfterBatch = false;
    const TRememberedSettings read = ReadRememberedSettings(TAppSettings(folders.Program(), folders.User()), defaults);
    QVERIFY(read.Panel == expected.Panel);
    QCOMPARE(read.WindowGeometry, expected.WindowGeometry);
    QCOMPARE(read.Split, expected.Split);
  }
};

QTEST_MAIN(RememberedSettingsTest)
#include "RememberedSettingsTest.moc"
