// The main window's workflow on the real encoder with the desktop replaced:
// adding files, converting the list, stopping, the end of the batch, closing.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrlQuery>
#include <atomic>
#include <memory>
#include <thread>

#include "AppTestSupport.h"
#include "BatchStatusBar.h"
#include "CutDialog.h"
#include "FFDecode.h"
#include "FFLoad.h"
#include "MakeFixtures.h"
#include "MyUtils.h"
#include "PlatformServices.h"
#include "QtSyncCall.h"
#include "Jobs/SoundTrackChoice.h"
#include "TestSupport.h"
#include "U_LogView.h"
#include "U_Main.h"
#include "U_VideoEdit.h"
#include "SettingsPanel.h"
#include "UserReasons.h"

namespace {

constexpr int BatchTimeoutMs = 120000;
const QString EndOfBatchText = QStringLiteral("转换完成，如果您还想继续转换其它视频文件，点击清除按钮再添加视频文件!");
const QString AddedLine = QStringLiteral("***File has been added to convert list.");
// The end box of a batch in which not every file completed starts so.
const QString EndSummaryStart = QStringLiteral("转换结束：");
const QString NotAddedStart = QStringLiteral("下列文件无法读取，没有添加到转换列表:\n\n");
const QString CloseQuestion = QStringLiteral("正在转换，确定要停止转换并退出吗？");

// The ends of batches so far: the end box, whether every file completed or
// not, or the power-off countdown that takes its place.
int EndBoxes(const TRecordingServices& services) {
  int count = static_cast<int>(services.Calls.count("CountDownToPowerOff"));
  for (const TRecordingServices::TMessage& message : services.Messages)
    count += message.Text == EndOfBatchText || message.Text.startsWith(EndSummaryStart) ? 1 : 0;
  return count;
}

// The reason a row or a box shows for a text the engine gave: a Chinese
// sentence, then the text.
QString ForUser(const QString& original) {
  return QString::fromStdString(ReasonForUser(original.toStdString()));
}

// The original text after the prefix in the window's log line.
QString LoggedAfter(const TFrm_Main& window, const QString& prefix) {
  const QStringList lines = window.ActivityLog().filter(prefix);
  return lines.isEmpty() ? QString() : lines.first().mid(lines.first().indexOf(prefix) + prefix.size());
}

QString Fixture(const char* name) { return QString::fromStdString(FixturePath(name)); }

void WriteText(const QString& path, const QByteArray& text) {
  QFile file(path);
  QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
  file.write(text);
}

QByteArray ReadText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A window with its own program folder, Config.ini and output folder.
struct TRig {
  QTemporaryDir ProgramFolder{QStringLiteral(TEST_BINARY_DIR "/scratch/MainWindowTest-XXXXXX")};
  QTemporaryDir OutputFolder{QStringLiteral(TEST_BINARY_DIR "/scratch/MainWindowOut-XXXXXX")};
  TRecordingServices Services;
  std::unique_ptr<TFrm_Main> Window;

  // Config.ini's "Dir" line; the output folder when none is given.
  explicit TRig(const QByteArray& dirLine = QByteArray(), bool writeConfig = true) {
    if (writeConfig) {
      const QByteArray dir = dirLine.isNull() ? "Dir=" + OutputFolder.path().toUtf8() + "/\n" : dirLine;
      WriteText(ProgramPath("Config.ini"), "[Config]\nappname=vconv\nappver=1.0\n" + dir + "Check_OpenSaveDir=0\n");
    }
    TAppContext context;
    context.Services = &Services;
    context.ProgramFolder = ProgramFolder.path() + '/';
    context.UserConfigFolder = ProgramFolder.path() + "/user";
    Window = std::make_unique<TFrm_Main>(context);
  }

  QString ProgramPath(const QString& name) const { return ProgramFolder.path() + '/' + name; }
  // "同时转换的文件数" as the options dialog stores it; the window reads it
  // when a batch starts.
  void SetFilesAtOnce(int count) {
    WriteText(ProgramPath("Config.ini"), ReadText(ProgramPath("Config.ini")) + "ConcurrentFiles=" +
                                             QByteArray::number(count) + "\n");
  }
  QString OutputPath(const QString& name) const { return OutputFolder.path() + '/' + name; }

  template <typename T = QAction>
  T* Find(const char* name) const {
    T* child = Window->findChild<T*>(name);
    if (!child) qFatal("no %s in the window", name);
    return child;
  }
  QTreeWidget* List() const { return Find<QTreeWidget>("lvFiles"); }
  QString Cell(int row, int column) const {
    QTreeWidgetItem* item = List()->topLevelItem(row);
    return item ? item->text(column) : QStringLiteral("<no row>");
  }

  // AddFile, DelFile, ClearFile, Convert, btnVideoEdit, Convert_Stop as 1/0.
  QString ActionStates() const {
    QString states;
    for (const char* name : {"AddFile", "DelFile", "ClearFile", "Convert"})
      states += Find(name)->isEnabled() ? '1' : '0';
    states += Find<QToolButton>("btnVideoEdit")->isEnabled() ? '1' : '0';
    states += Find("Convert_Stop")->isEnabled() ? '1' : '0';
    return states;
  }

  void AddFiles(const QStringList& files) {
    Services.ChosenFiles = files;
    Find("AddFile")->trigger();
  }

  // Drops the files on the list; whether the list took them.
  bool DropFiles(const QStringList& files) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& file : files) urls << QUrl::fromLocalFile(file);
    data.setUrls(urls);
    QWidget* viewport = List()->viewport();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    // The files are added once the drop has been answered.
    QCoreApplication::processEvents();
    return enter.isAccepted() && drop.isAccepted();
  }

  bool WaitForBatchEnd(int endsSoFar = 0) {
    return WaitFor([&] { return EndBoxes(Services) > endsSoFar; }, std::chrono::milliseconds(BatchTimeoutMs));
  }

  QString ToolTip(int row, int column = fcProgress) const {
    QTreeWidgetItem* item = List()->topLevelItem(row);
    return item ? item->toolTip(column) : QStringLiteral("<no row>");
  }
  // The reason a row did not complete: its tooltip's part after the file's
  // facts and a blank line.
  QString Reason(int row, int column = fcProgress) const {
    const QString tip = ToolTip(row, column);
    const qsizetype blank = tip.indexOf("\n\n");
    return blank < 0 ? QString() : tip.mid(blank + 2);
  }
};

// The rows of the state table.
const QString StartUpStates = "100000";
const QString RowsPresentStates = "111110";
const QString BatchRunningStates = "000001";
// After a batch the list can grow and be converted again.
const QString BatchEndedStates = "111110";

// The first video stream's codec of a written file; empty when it does not load.
QString VideoCodecOf(TCustomDecoder& decoder, const QString& path) {
  if (!decoder.LoadFile(path.toStdString())) return QString();
  TVideoStreamInfo info;
  const QString codec = decoder.GetVideoStreamInfo(info) ? QString::fromStdString(info.CodecName) : QString();
  decoder.CloseFile();
  return codec;
}

// The pictures and the sound frames decoded from the whole file; -1 each
// when it does not load or a stream of either kind has no decoder.
struct TDecodedFrames {
  int Pictures = -1;
  int Sounds = -1;
};
TDecodedFrames DecodeWhole(const QString& path) {
  TFFDecoder decoder;
  if (!decoder.LoadFile(path.toStdString())) return {};
  AVFormatContext* ic = decoder.FormatContext();
  std::vector<AVCodecContextPtr> decoders(ic->nb_streams);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVCodecParameters* par = ic->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const AVCodec* codec = lav::avcodec_find_decoder(par->codec_id);
    decoders[i].reset(codec ? lav::avcodec_alloc_context3(codec) : nullptr);
    if (!decoders[i] || lav::avcodec_parameters_to_context(decoders[i].get(), par) < 0 ||
        lav::avcodec_open2(decoders[i].get(), codec, nullptr) < 0)
      return {};
  }
  TDecodedFrames counts{0, 0};
  AVPacketPtr packet(lav::av_packet_alloc());
  AVFramePtr frame(lav::av_frame_alloc());
  const auto receive = [&](unsigned i) {
    int& count = decoders[i]->codec_type == AVMEDIA_TYPE_VIDEO ? counts.Pictures : counts.Sounds;
    while (lav::avcodec_receive_frame(decoders[i].get(), frame.get()) >= 0) {
      ++count;
      lav::av_frame_unref(frame.get());
    }
  };
  while (lav::av_read_frame(ic, packet.get()) >= 0) {
    const auto i = static_cast<unsigned>(packet->stream_index);
    if (i < decoders.size() && decoders[i] && lav::avcodec_send_packet(decoders[i].get(), packet.get()) >= 0)
      receive(i);
    lav::av_packet_unref(packet.get());
  }
  for (unsigned i = 0; i < decoders.size(); ++i)
    if (decoders[i] && lav::avcodec_send_packet(decoders[i].get(), nullptr) >= 0) receive(i);
  return counts;
}

// A WAV whose sound is in a format no decoder knows: it opens and its task
// is set up, but the conversion fails once it runs.
void WriteUndecodableWav(const QString& path) {
  QByteArray wav = ReadText(Fixture(FixtureMonoWav));
  QVERIFY(wav.size() > 44 && wav.mid(20, 2) == QByteArray("\x01\x00", 2));
  wav[20] = 0x5a;
  wav[21] = 0x5a;
  WriteText(path, wav);
}

// Files that do not load, made on demand: "garbage", "empty", "truncated"
// (the head of a good file) or "missing".
void WriteUnreadable(const QString& kind, const QString& path) {
  if (kind == "garbage")
    WriteText(path, QByteArray("not a video file\n").repeated(400));
  else if (kind == "empty")
    WriteText(path, QByteArray());
  else if (kind == "truncated")
    WriteText(path, ReadText(Fixture(FixtureMp4)).left(3000));
}

// The class of the modal window the action opens, and whether one of its
// labels reads the text; the window is closed again at once. Empty when
// the action opened none.
QString ModalWindowOpenedBy(QAction* action, const QString& labelText, bool& labelFound) {
  QString opened;
  labelFound = false;
  QTimer::singleShot(0, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    opened = modal->metaObject()->className();
    for (const QLabel* label : modal->findChildren<QLabel*>()) labelFound = labelFound || label->text() == labelText;
    modal->close();
  });
  action->trigger();
  // A timer that found nothing to close must not outlive the locals.
  QCoreApplication::processEvents();
  return opened;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() {
    QVERIFY(PrepareWindowTests());
    QGuiApplication::setApplicationDisplayName(QStringLiteral("转换器测试"));
  }

  void startUpShowsTheSettingsAndAnEmptyList() {
    TRig rig("Dir=" + QByteArray(TEST_BINARY_DIR) + "/scratch\n");
    QCOMPARE(rig.Window->windowTitle(), QStringLiteral("vconv 1.0"));
    QCOMPARE(rig.ActionStates(), StartUpStates);
    QCOMPARE(rig.Window->ActivityLog(), QStringList{"mmolog"});
    QCOMPARE(rig.Window->ListHint(), -1);
    // A stored folder without its separator gets one, or the outputs would
    // land beside it under glued names.
    QCOMPARE(rig.Find<QLineEdit>("edtOutPath")->text(), QStringLiteral(TEST_BINARY_DIR "/scratch/"));
    QVERIFY(rig.Services.Messages.empty());

    QTreeWidget* list = rig.List();
    QCOMPARE(list->columnCount(), 12);
    QCOMPARE(list->headerItem()->text(fcProgress), QStringLiteral("转换进度"));
    QCOMPARE(list->headerItem()->text(fcPath), QStringLiteral("Path"));
    for (int column = 0; column < 12; ++column) {
      const bool shown = column == fcCaption || column == fcDuration || column == fcFileSize || column == fcProgress;
      QCOMPARE(list->isColumnHidden(column), !shown);
    }
    QTabWidget* tabs = rig.Find<QTabWidget>("PageControl1");
    QStringList captions;
    for (int tab = 0; tab < tabs->count(); ++tab) captions << tabs->tabText(tab);
    QCOMPARE(captions.join(' '), QStringLiteral("MKV AVI VCD DVD SVCD WMV MP4 WEBM MP3"));
    QCOMPARE(tabs->currentIndex(), 0);
  }

  void startUpCreatesOnlyAbsoluteFolders_data() {
    QTest::addColumn<QByteArray>("dirLine");
    QTest::addColumn<QString>("shownFolder");  // empty: created, no message
    QTest::addColumn<QString>("neverCreated");
    const QByteArray missing = QByteArray(TEST_BINARY_DIR) + "/scratch/created-by-start-up/sub/";
    QTest::newRow("missing absolute folder") << "Dir=" + missing + "\n" << QString() << QString();
    QTest::newRow("relative name") << QByteArray("Dir=vconv-relative-out\n") << "vconv-relative-out"
                                   << "vconv-relative-out";
    QTest::newRow("same as input") << QByteArray("Dir=<same as input>\n") << "与源文件相同" << "<same as input>";
    QTest::newRow("other system's path") << QByteArray("Dir=D:\\out\\\n") << "D:\\out\\" << "D:\\out\\";
  }
  void startUpCreatesOnlyAbsoluteFolders() {
    QFETCH(QByteArray, dirLine);
    QFETCH(QString, shownFolder);
    QFETCH(QString, neverCreated);
    QDir(QStringLiteral(TEST_BINARY_DIR "/scratch/created-by-start-up")).removeRecursively();
    TRig rig(dirLine);
    const QString folder = rig.Find<QLineEdit>("edtOutPath")->text();
    if (QByteArray(QTest::currentDataTag()) == "missing absolute folder") {
      QVERIFY(rig.Services.Messages.empty());
      QVERIFY(QFileInfo(folder).isDir());
      return;
    }
    // No folder to make: the box says where in words.
    if (QByteArray(QTest::currentDataTag()) == "same as input") {
      QCOMPARE(folder, shownFolder);
      QVERIFY(rig.Services.Messages.empty());
      QVERIFY(rig.Find<QCheckBox>("chkSameAsInput")->isChecked());
      QVERIFY(!QFileInfo::exists(neverCreated));
      return;
    }
    QCOMPARE(folder, shownFolder);
    QCOMPARE(rig.Services.Messages.size(), size_t(1));
    QCOMPARE(rig.Services.Messages[0].Text, "[ " + shownFolder + " ] 文件夹创建失败，请您重新选择一个文件夹!");
    QCOMPARE(rig.Services.Messages[0].Title, QStringLiteral("vconv 1.0"));
    if (!neverCreated.isEmpty()) QVERIFY(!QFileInfo::exists(neverCreated));
  }

  // The row's output name follows the tab in use and the files already
  // there. Beside their inputs, the box says so in words while the stored
  // marker stays; each output lands in its input's folder, and the folder
  // chosen before comes back when the box is unchecked.
  void outputsFollowTheTabAndCanGoBesideTheirInputs() {
    TRig rig;
    const QString folder = rig.ProgramPath("beside");
    QVERIFY(QDir().mkpath(folder));
    const QString input = folder + "/mono.wav";
    QVERIFY(QFile::copy(Fixture(FixtureMonoWav), input));
    rig.AddFiles({input});
    auto& panel = ChildNamed<TSettingsPanel>(*rig.Window, "SettingsPanel");
    auto* tabs = rig.Find<QTabWidget>("PageControl1");
    const auto toolTip = [&rig] { return rig.List()->topLevelItem(0)->toolTip(fcCaption); };
    QCOMPARE(rig.Cell(0, fcOutputFile), QStringLiteral("mono_(new).mkv"));
    tabs->setCurrentIndex(ofMP3);
    QCOMPARE(rig.Cell(0, fcOutputFile), QStringLiteral("mono_(new).mp3"));
    QVERIFY2(toolTip().contains(QStringLiteral("\n输出文件：mono_(new).mp3")), qPrintable(toolTip()));

    auto* same = rig.Find<QCheckBox>("chkSameAsInput");
    auto* shown = rig.Find<QLineEdit>("edtOutPath");
    const QString chosen = shown->text();
    same->setChecked(true);
    QCOMPARE(shown->text(), QStringLiteral("与源文件相同"));
    QCOMPARE(panel.Settings().OutputFolder, std::string(SameAsInputFolder));
    QCOMPARE(panel.Record().Output.OutputFolder, std::string(SameAsInputFolder));
    rig.Find("Convert")->trigger();
    QVERIFY(rig.WaitForBatchEnd());
    QCOMPARE(rig.Cell(0, fcProgress), QStringLiteral("100%"));
    QVERIFY(QFileInfo::exists(folder + "/mono_(new).mp3"));
    // The next conversion on this tab takes the next free name.
    tabs->setCurrentIndex(ofMKV);
    tabs->setCurrentIndex(ofMP3);
    QCOMPARE(rig.Cell(0, fcOutputFile), QStringLiteral("mono_(new_1).mp3"));
    QVERIFY2(toolTip().contains(QStringLiteral("\n输出文件：mono_(new_1).mp3")), qPrintable(toolTip()));

    same->setChecked(false);
    QCOMPARE(shown->text(), chosen);
    QCOMPARE(panel.Settings().OutputFolder, chosen.toStdString());
    QCOMPARE(rig.Cell(0, fcOutputFile), QStringLiteral("mono_(new).mp3"));
  }

  // Without a stored folder the outputs go to "vconv" in the user's videos
  // folder, made when missing; a box only when it cannot be made.
  void firstStartUsesTheVideosFolder_data() {
    QTest::addColumn<QByteArray>("dirLine");
    QTest::addColumn<QByteArray>("userDirs");  // the desktop's folder list; empty: none
    QTest::addColumn<QString>("videos");       // under HOME
    QTest::addColumn<bool>("homeWritable");
    QTest::newRow("no folder stored") << QByteArray("") << QByteArray() << "Videos" << true;
    QTest::newRow("blanks stored") << QByteArray("Dir=   \n") << QByteArray() << "Videos" << true;
    QTest::newRow("the desktop's videos folder")
        << QByteArray("") << QByteArray("XDG_VIDEOS_DIR=\"$HOME/我的视频\"\n") << "我的视频" << true;
    QTest::newRow("cannot be made") << QByteArray("") << QByteArray() << "Videos" << false;
  }
  void firstStartUsesTheVideosFolder() {
    QFETCH(QByteArray, dirLine);
    QFETCH(QByteArray, userDirs);
    QFETCH(QString, videos);
    QFETCH(bool, homeWritable);
    QTemporaryDir home(QStringLiteral(TEST_BINARY_DIR "/scratch/MainWindowHome-XXXXXX"));
    TEnvironment environment;
    environment.Set("HOME", home.path().toUtf8());
    environment.Set("XDG_CONFIG_HOME", home.filePath(".config").toUtf8());
    if (!userDirs.isEmpty()) {
      QVERIFY(QDir(home.path()).mkpath(".config"));
      WriteText(home.filePath(".config/user-dirs.dirs"), userDirs);
    }
    const QString expected = home.path() + '/' + videos + "/vconv/";
    TWithoutPermissionOverride asAnyUser;
    std::unique_ptr<TReadOnlyFolder> readOnly;
    if (!homeWritable) readOnly = std::make_unique<TReadOnlyFolder>(home.path());

    TRig rig(dirLine);
    QCOMPARE(rig.Find<QLineEdit>("edtOutPath")->text(), expected);
    if (homeWritable) {
      QVERIFY(QFileInfo(expected).isDir());
      QVERIFY(rig.Services.Messages.empty());
    } else {
      QCOMPARE(rig.Services.Messages.size(), size_t(1));
      QCOMPARE(rig.Services.Messages[0].Text, "[ " + expected + " ] 文件夹创建失败，请您重新选择一个文件夹!");
    }
    // The folder is what gets stored.
    rig.Window->close();
    QVERIFY(ReadText(rig.ProgramPath("Config.ini")).contains("\nDir=" + expected.toUtf8() + "\n"));
  }

  // Check 1 of the workflow: video, sound and picture fill three rows.
  void addingFilesFillsRows() {
    TRig rig;
    const QStringList files{Fixture(FixtureMp4), Fixture(FixtureMonoWav), Fixture(FixturePng)};
    rig.AddFiles(files);

    QTreeWidget* list = rig.List();
    QCOMPARE(list->topLevelItemCount(), 3);
    const QStringList durations{"2", "1", "N/A"};
    for (int row = 0; row < 3; ++row) {
      QCOMPARE(rig.Cell(row, fcCaption), QFileInfo(files[row]).fileName());
      QCOMPARE(rig.Cell(row, fcDuration), durations[row]);
      QCOMPARE(rig.Cell(row, fcFileSize), QString::fromStdString(SizeToText(QFileInfo(files[row]).size())));
      QCOMPARE(rig.Cell(row, fcPath), files[row]);
      QCOMPARE(rig.Cell(row, fcProgress), QString());
    }
    QCOMPARE(rig.Cell(0, fcOutputFile), QStringLiteral("testsrc_(new).mkv"));
    QCOMPARE(rig.ActionStates(), RowsPresentStates);
    QCOMPARE(rig.Window->ActivityLog().count(AddedLine), 3);
    QVERIFY(rig.Services.Messages.empty());
    QCOMPARE(list->currentItem(), list->topLevelItem(0));
    QCOMPARE(rig.Window->ListHint(), 0);

    // The dialog gets Qt's filter form, upper-case patterns kept (the
    // dialog matches them without regard to case) and "*.*" as "*", after
    // the entry of today's common types.
    const QStringList filters = rig.Services.FileDialogFilter.split(";;");
    QCOMPARE(filters.size(), 6);
    QVERIFY(filters[1].startsWith("Video/Audio/Picture Files (*.3GP *.ASF *.AVI"));
    QVERIFY(filters[1].endsWith("*.JPEG *.JPG *.PNG)"));
    QCOMPARE(filters[4], QStringLiteral("Picture Files (*.BMP *.GIF *.JPEG *.JPG *.PNG)"));
    QCOMPARE(filters[5], QStringLiteral("All Files (*)"));

    // Adding while rows exist selects the last row.
    rig.AddFiles({Fixture(FixtureWav)});
    QCOMPARE(list->topLevelItemCount(), 4);
    QCOMPARE(list->currentItem(), list->topLevelItem(3));
    QCOMPARE(rig.Window->ListHint(), 3);

    rig.Find("DelFile")->trigger();
    QCOMPARE(list->topLevelItemCount(), 3);
    QCOMPARE(rig.ActionStates(), RowsPresentStates);
  }

  // A file that does not load costs only itself: the rest of the selection
  // is added, and one box lists what was not, each with its reason.
  void addingSkipsFilesThatDoNotLoad_data() {
    QTest::addColumn<QStringList>("files");  // "good" is a fixture; the others are made
    QTest::addColumn<QString>("way");  // the dialog, a drop, or the program's command line
    QTest::newRow("garbage between good files") << QStringList{"good", "garbage", "good"} << "dialog";
    QTest::newRow("empty file first") << QStringList{"empty", "good"} << "dialog";
    QTest::newRow("truncated file dropped") << QStringList{"good", "truncated", "good"} << "drop";
    QTest::newRow("two in one selection") << QStringList{"garbage", "good", "missing"} << "dialog";
    QTest::newRow("started with files") << QStringList{"good", "missing"} << "start";
    QTest::newRow("all good") << QStringList{"good", "good"} << "dialog";
  }
  void addingSkipsFilesThatDoNotLoad() {
    QFETCH(QStringList, files);
    QFETCH(QString, way);
    TRig rig;
    QStringList paths, good, bad;
    for (int i = 0; i < files.size(); ++i) {
      const QString path = files[i] == "good" ? Fixture(i % 2 ? FixtureMonoWav : FixtureMp4)
                                              : rig.ProgramPath(QString("%1-%2.mkv").arg(files[i]).arg(i));
      WriteUnreadable(files[i], path);
      paths << path;
      (files[i] == "good" ? good : bad) << path;
    }
    if (way == "drop")
      QVERIFY(rig.DropFiles(paths));
    else if (way == "start")
      rig.Window->AddGivenFiles(paths);
    else
      rig.AddFiles(paths);

    QCOMPARE(rig.List()->topLevelItemCount(), good.size());
    for (int row = 0; row < good.size(); ++row) QCOMPARE(rig.Cell(row, fcPath), good[row]);
    QCOMPARE(rig.Window->ActivityLog().filter("***File load error: ").size(), bad.size());
    QCOMPARE(rig.Window->LogView().Text().count("[错误] ***File load error: "), bad.size());
    if (bad.isEmpty()) {
      QVERIFY(rig.Services.Messages.empty());
      return;
    }
    QCOMPARE(rig.Services.Messages.size(), size_t(1));
    const TRecordingServices::TMessage& box = rig.Services.Messages[0];
    QCOMPARE(box.Icon, QMessageBox::Warning);
    QCOMPARE(box.Title, QStringLiteral("vconv 1.0"));
    QVERIFY2(box.Text.startsWith(NotAddedStart), qPrintable(box.Text));
    const QStringList lines = box.Text.mid(NotAddedStart.size()).split('\n');
    QCOMPARE(lines.size(), bad.size());
    for (int i = 0; i < bad.size(); ++i) {
      // The reason follows the name, in the user's words first and the
      // library's after them, and does not name the file a second time.
      const QString name = "[ " + bad[i] + " ] ";
      QVERIFY2(lines[i].startsWith(name) && lines[i].count(bad[i]) == 1, qPrintable(lines[i]));
      const QString reason = lines[i].mid(name.size());
      const QString original = reason.section(QStringLiteral("（"), 1).chopped(1);
      QVERIFY2(!original.isEmpty() && reason.endsWith(QStringLiteral("）")), qPrintable(lines[i]));
      QCOMPARE(reason, QString::fromStdString(ChineseReason(original.toStdString())) + "（" + original + "）");
      QVERIFY2(reason.front().unicode() >= 0x4e00, qPrintable(lines[i]));
    }
    for (const QString& path : good) QVERIFY(!box.Text.contains(path));
  }

  // The list's pop-up offers the file information only with rows, and acts
  // on the row selected last.
  void listPopUpFollowsTheRows() {
    TRig rig;
    QAction* information = rig.Find("M_FileInformation");
    QCOMPARE(information->text(), QStringLiteral("视频信息"));
    emit rig.List()->customContextMenuRequested(QPoint(5, 5));
    QVERIFY(!information->isEnabled());

    rig.AddFiles({Fixture(FixtureMp4), Fixture(FixtureMonoWav)});
    rig.List()->setCurrentItem(rig.List()->topLevelItem(1));
    QCOMPARE(rig.Window->ListHint(), 1);
    rig.List()->clearSelection();
    emit rig.List()->customContextMenuRequested(QPoint(5, 5));
    QVERIFY(information->isEnabled());
    QCOMPARE(rig.List()->currentItem(), rig.List()->topLevelItem(1));
    QVERIFY(rig.List()->currentItem()->isSelected());
    for (QMenu* menu : rig.Window->findChildren<QMenu*>()) menu->hide();
  }

  // Files dropped on the list go the dialog's way.
  void droppedFilesAreAddedLikeChosenOnes() {
    TRig rig;
    QVERIFY(rig.DropFiles({Fixture(FixtureMp4), Fixture(FixturePng)}));

    QCOMPARE(rig.List()->topLevelItemCount(), 2);
    QCOMPARE(rig.Cell(1, fcCaption), QStringLiteral("picture.png"));
    QCOMPARE(rig.Cell(1, fcDuration), QStringLiteral("N/A"));
    QCOMPARE(rig.Window->ActivityLog().count(AddedLine), 2);
    QVERIFY(!rig.Services.Calls.contains("ChooseFiles"));
    QCOMPARE(rig.ActionStates(), RowsPresentStates);
  }

  // Check 3: the whole list into the output folder on the MKV tab.
  void convertingTheListOnTheMkvTab() {
    TRig rig;
    rig.Window->show();
    rig.AddFiles({Fixture(FixtureMp4), Fixture(FixtureMonoWav), Fixture(FixturePng)});
    rig.Window->Encoder().SetProgressInterval(100);
    QStringList progressSeen;
    connect(rig.List(), &QTreeWidget::itemChanged, this, [&](QTreeWidgetItem* item, int column) {
      if (column == fcProgress) progressSeen << QString::number(rig.List()->indexOfTopLevelItem(item)) + ":" + item->text(column);
    });

    rig.Find("Convert")->trigger();
    QCOMPARE(rig.ActionStates(), BatchRunningStates);
    // Pictures of the main window with a conversion under way, for people to look at.
    const QString picture = QStringLiteral(TEST_BINARY_DIR "/MainWindow.png");
    bool pictureSaved = false;
    bool pictureShowsABarUnderWay = false;
    connect(rig.List(), &QTreeWidget::itemChanged, this, [&](QTreeWidgetItem* item, int column) {
      if (column != fcProgress || pictureShowsABarUnderWay) return;
      pictureSaved = rig.Window->grab().save(picture);
      pictureShowsABarUnderWay = item->text(column) != "100%";
    });
    QVERIFY(rig.WaitForBatchEnd());
    QVERIFY(pictureSaved);
    qInfo("main window picture: %s", qPrintable(picture));

    QCOMPARE(rig.Services.MessagesWithText(EndOfBatchText), 1);
    const TRecordingServices::TMessage& end = rig.Services.Messages.back();
    QCOMPARE(end.Title, QStringLiteral("提示"));
    QCOMPARE(end.Icon, QMessageBox::Information);
    QCOMPARE(rig.Services.Messages.size(), size_t(1));
    for (int row = 0; row < 3; ++row) {
      QCOMPARE(rig.Cell(row, fcProgress), QStringLiteral("100%"));
      // The row's own reports, ending at the completed task's "100%".
      const QStringList rowReports = progressSeen.filter(QRegularExpression(QString("^%1:\\d+%$").arg(row)));
      QVERIFY2(!rowReports.isEmpty() && rowReports.last() == QString("%1:100%").arg(row),
               qPrintable(progressSeen.join(' ')));
    }
    QCOMPARE(rig.ActionStates(), BatchEndedStates);
    QVERIFY(!rig.Services.Calls.contains("ShowFolder"));
    QVERIFY(!rig.Services.Calls.contains("PowerOff"));

    TFFDecoder decoder;
    const QString codec = VideoCodecOf(decoder, rig.OutputPath("testsrc_(new).mkv"));
    QVERIFY2(codec.startsWith("h264"), qPrintable(codec));
    QVERIFY(decoder.LoadFile(rig.OutputPath("mono_(new).mkv").toStdString()));
    QCOMPARE(decoder.AudioStreamCount(), 1);
    decoder.CloseFile();

    // After the batch, files can be added again once the list is cleared.
    rig.Find("ClearFile")->trigger();
    QCOMPARE(rig.ActionStates(), StartUpStates);
    QCOMPARE(rig.List()->topLevelItemCount(), 0);
  }

  // Each of the newer tabs turns a clip into its own kind of file, which
  // decodes whole: pictures and sound, or the sound alone.
  void convertingOnTheNewerTabs() {
    TRig rig;
    const struct {
      TOutputFormat Format;
      const char* Output;
      QString VideoCodec;  // empty: no picture
    } tabs[] = {
        {ofMP4, "testsrc_(new).mp4", "h264"},
        {ofWEBM, "testsrc_(new).webm", "vp9"},
        {ofMP3, "testsrc_(new).mp3", QString()},
    };
    int batches = 0;
    for (const auto& tab : tabs) {
      rig.Find<QTabWidget>("PageControl1")->setCurrentIndex(tab.Format);
      rig.AddFiles({Fixture(FixtureMp4)});
      QCOMPARE(rig.Cell(0, fcOutputFile), QString::fromUtf8(tab.Output));
      rig.Find("Convert")->trigger();
      QVERIFY(rig.WaitForBatchEnd(batches++));
      QCOMPARE(rig.Cell(0, fcProgress), QStringLiteral("100%"));
      const QString output = rig.OutputPath(tab.Output);
      TFFDecoder decoder;
      // The codec's short name, before its long one in brackets.
      QCOMPARE(VideoCodecOf(decoder, output).section('(', 0, 0), tab.VideoCodec);
      const TDecodedFrames decoded = DecodeWhole(output);
      QVERIFY2(decoded.Sounds > 0, tab.Output);
      QVERIFY2(tab.VideoCodec.isEmpty() ? decoded.Pictures == 0 : decoded.Pictures > 0, tab.Output);
      rig.Find("ClearFile")->trigger();
    }
    QCOMPARE(rig.Services.MessagesWithText(EndOfBatchText), int(std::size(tabs)));
  }

  // The settings panel goes with each of these tabs. The rate mode's choice
  // and number reach the option text on the tabs whose encoder takes a
  // quality; each encoder's scale keeps its own number (45 on the WEBM
  // scale is not 45 on the other), the box says its range and which way is
  // better, and the picture's controls rest where they do not apply.
  void qualityModeFollowsTheTab() {
    TRig rig;
    auto* tabs = rig.Find<QTabWidget>("PageControl1");
    auto* mode = rig.Find<QComboBox>("cboVideoRateMode");
    auto* number = rig.Find<QSpinBox>("spnVideoQuality");
    QCOMPARE(mode->currentText(), QStringLiteral("码率"));
    QVERIFY(!number->isEnabled());
    mode->setCurrentIndex(vrmQuality);
    QCOMPARE(mode->currentText(), QStringLiteral("质量"));
    const auto enabled = [&] {
      QString states;
      for (const char* name : {"grpFrameSize", "chkVideoBitRate", "cboVideoRateMode", "spnVideoQuality",
                               "grpFrameRate", "chkAudioBitRate"})
        states += rig.Find<QWidget>(name)->isEnabled() ? '1' : '0';
      return states;
    };
    const struct {
      TOutputFormat Format;
      int Set;  // -1: the number as it is
      QString Number;  // "min..max value"
      QString States;  // as enabled() lists them
      QStringList Fragments;  // in the option text; none: no "-crf" in it
    } steps[] = {
        {ofMKV, -1, "0..51 23", "101111", {" -crf 23"}},
        // The other encoder's scale: the default follows it.
        {ofWEBM, -1, "0..63 31", "101111", {" -crf 31", " -b:v 0"}},
        {ofWEBM, 45, "0..63 45", "101111", {" -crf 45", " -b:v 0"}},
        {ofMP4, -1, "0..51 23", "101111", {" -crf 23"}},
        {ofMP4, 18, "0..51 18", "101111", {" -crf 18"}},
        {ofWEBM, -1, "0..63 45", "101111", {" -crf 45", " -b:v 0"}},
        {ofMKV, -1, "0..51 18", "101111", {" -crf 18"}},
        // The mode stays for "大小", which AVI offers.
        {ofAVI, -1, "0..51 18", "111011", {}},
        {ofMP3, -1, "0..51 18", "000001", {}},
    };
    for (const auto& step : steps) {
      tabs->setCurrentIndex(step.Format);
      if (step.Set >= 0) number->setValue(step.Set);
      const QString where = QString::fromUtf8(OutputFormatNames[step.Format]);
      QCOMPARE(QStringLiteral("%1 %2..%3 %4").arg(where).arg(number->minimum()).arg(number->maximum()).arg(number->value()),
               where + ' ' + step.Number);
      QCOMPARE(where + ' ' + enabled(), where + ' ' + step.States);
      if (step.Format == ofWEBM) QCOMPARE(number->toolTip(), QStringLiteral("0–63，数值越小，画质越好"));
      if (step.Format == ofMP4) QCOMPARE(number->toolTip(), QStringLiteral("0–51，数值越小，画质越好"));
      // In quality mode the rule is in sight too.
      QCOMPARE(rig.Find<QLabel>("lblQualityRule")->text(),
               number->isEnabled() ? QStringLiteral("质量：") + number->toolTip() : QString());
      QCOMPARE(rig.Find<QWidget>("pnlSettings")->parentWidget(), tabs->currentWidget());
      const QString options = QString::fromStdString(BuildOptionText(rig.Window->CurrentOutputSettings(), 0));
      for (const QString& fragment : step.Fragments) QVERIFY2(options.contains(fragment), qPrintable(where + options));
      if (step.Fragments.isEmpty()) QVERIFY2(!options.contains("-crf"), qPrintable(where + options));
      else QVERIFY2(!options.contains(QRegularExpression(" -b:v [1-9]")), qPrintable(where + options));
    }
  }

  // The status bar and the row tooltips while two files convert: the
  // remaining time falls as the batch goes on, a converting row tells its
  // own, and the end shows the whole batch done.
  void statusBarFollowsABatch() {
    TRig rig;
    rig.Window->show();
    const QString clip = Fixture(FixtureMp4);
    rig.AddFiles({clip, clip});
    const QString facts = rig.ToolTip(0, fcCaption);
    QVERIFY2(QRegularExpression("^时长：00:00:0[1-3]\n大小：" +
                                QRegularExpression::escape(QString::fromStdString(SizeToText(QFileInfo(clip).size()))) +
                                "\n输出文件：" + QRegularExpression::escape(rig.Cell(0, fcOutputFile)) + "$")
                 .match(facts)
                 .hasMatch(),
             qPrintable(facts));
    QCOMPARE(rig.ToolTip(0, fcProgress), facts);
    auto& status = ChildNamed<TBatchStatusBar>(*rig.Window, "BatchStatusBar");
    QVERIFY(!status.isVisible());

    rig.Window->Encoder().SetProgressInterval(100);
    std::vector<int64_t> remaining;  // the batch's, while it runs
    bool fell = false;
    const QString picture = QStringLiteral(TEST_BINARY_DIR "/MainWindowBatch.png");
    bool pictureSaved = false;
    connect(&status, &TBatchStatusBar::Refreshed, this, [&] {
      const TBatchFigures figures = status.Figures();
      if (figures.FilesDone >= figures.FilesTotal || figures.RemainingMs < 0) return;
      for (const int64_t before : remaining) fell = fell || figures.RemainingMs < before;
      remaining.push_back(figures.RemainingMs);
      // A picture for people to look at, with the batch under way.
      if (!pictureSaved && figures.Percent > 0) pictureSaved = rig.Window->grab().save(picture);
    });
    QStringList rowsRemaining;
    connect(rig.List(), &QTreeWidget::itemChanged, this, [&](QTreeWidgetItem* item, int column) {
      // The first row's own: the two files convert at once, in either order.
      if (column == fcCaption && rig.List()->indexOfTopLevelItem(item) == 0 &&
          item->toolTip(column).contains("\n剩余时间："))
        rowsRemaining << item->toolTip(column);
    });
    rig.Find("Convert")->trigger();
    QVERIFY(status.isVisible());
    QVERIFY(rig.WaitForBatchEnd());

    QVERIFY2(fell, qPrintable(QString("remaining times seen: %1").arg(remaining.size())));
    QVERIFY(pictureSaved);
    qInfo("batch picture: %s", qPrintable(picture));
    QVERIFY(!rowsRemaining.isEmpty());
    QVERIFY2(rowsRemaining[0].startsWith(facts + "\n剩余时间："), qPrintable(rowsRemaining[0]));
    // At the end: the whole batch, and the rows back to their facts.
    // The last figures say what the end box says.
    QCOMPARE(ChildNamed<QLabel>(status, "lblBatchFiles").text(), QStringLiteral("成功 2 个"));
    QCOMPARE(ChildNamed<QProgressBar>(status, "pbBatchOverall").value(), 100);
    QCOMPARE(ChildNamed<QLabel>(status, "lblBatchRemaining").text(), QStringLiteral("剩余时间 00:00:00"));
    QVERIFY(ChildNamed<QLabel>(status, "lblBatchElapsed").text().startsWith(QStringLiteral("已用时间 ")));
    const QString speed = ChildNamed<QLabel>(status, "lblBatchSpeed").text();
    QVERIFY2(QRegularExpression("^速度 \\d+\\.\\d\\d×$").match(speed).hasMatch(), qPrintable(speed));
    QCOMPARE(rig.ToolTip(0, fcCaption), facts);
    QCOMPARE(rig.Cell(0, fcProgress), QStringLiteral("100%"));
    rig.Find("ClearFile")->trigger();
    QVERIFY(!status.isVisible());
  }

  // Three files of one name converted together: each row names the output
  // its own task writes, not the one it was added with. One is damaged
  // after its first fifth: it converts, but its row says "完成（有警告）"
  // with the reason, and the end box counts it apart.
  void rowsNameTheirOwnOutputsAndWarnOfShortOnes() {
    TRig rig;
    QVERIFY(QFile::copy(Fixture(FixtureMp4), rig.ProgramPath("clip.mp4")));
    QVERIFY(QFile::copy(Fixture(FixtureAvi), rig.ProgramPath("clip.avi")));
    const QByteArray webm = ReadText(Fixture(FixtureWebm));
    WriteText(rig.ProgramPath("clip.webm"), webm.left(webm.size() / 5));
    rig.AddFiles({rig.ProgramPath("clip.mp4"), rig.ProgramPath("clip.avi"), rig.ProgramPath("clip.webm")});
    QCOMPARE(rig.List()->topLevelItemCount(), 3);
    for (int row = 0; row < 3; ++row) QCOMPARE(rig.Cell(row, fcOutputFile), QStringLiteral("clip_(new).mkv"));

    rig.Find("Convert")->trigger();
    QVERIFY(rig.WaitForBatchEnd());
    const QStringList names{"clip_(new).mkv", "clip_(new_1).mkv", "clip_(new_2).mkv"};
    for (int row = 0; row < 3; ++row) {
      QCOMPARE(rig.Cell(row, fcOutputFile), names[row]);
      QVERIFY2(rig.ToolTip(row, fcCaption).contains("\n输出文件：" + names[row] + "\n") ||
                   rig.ToolTip(row, fcCaption).endsWith("\n输出文件：" + names[row]),
               qPrintable(rig.ToolTip(row, fcCaption)));
      QVERIFY(QFileInfo::exists(rig.OutputPath(names[row])));
    }
    QCOMPARE((QStringList{rig.Cell(0, fcProgress), rig.Cell(1, fcProgress), rig.Cell(2, fcProgress)}),
             (QStringList{"100%", "100%", "完成（有警告）"}));
    const QString warning = rig.Reason(2);
    QVERIFY2(QRegularExpression("^转换出的文件比原文件短很多，原文件可能已损坏\nOutput file #0 \\(.*clip_\\(new_2\\)\\.mkv\\) is "
                                "shorter than its input: converted 00:00:00\\.\\d\\d of 00:00:02\\.\\d\\d\\.$")
                 .match(warning)
                 .hasMatch(),
             qPrintable(warning));
    QCOMPARE(rig.Services.Messages.size(), size_t(1));
    QCOMPARE(rig.Services.Messages[0].Text, "转换结束：成功 2 个，有警告 1 个。\n\nclip.webm：" + warning);
    auto& status = ChildNamed<TBatchStatusBar>(*rig.Window, "BatchStatusBar");
    QCOMPARE(status.Figures().FilesDone, 3);
    QCOMPARE(ChildNamed<QLabel>(status, "lblBatchFiles").text(), QStringLiteral("成功 2 个，有警告 1 个"));
  }

  // The bit-rate boxes take kbit/s with or without a unit and hand the
  // builder whole kbit/s; a text that is no rate turns its box red with the
  // reason beside it, and stops the batch before any row with that reason.
  void bitRatesAreCheckedWhereTyped() {
    TRig rig;
    rig.AddFiles({Fixture(FixtureMonoWav)});
    auto* video = rig.Find<QLineEdit>("edtVideoBitRate");
    auto* audio = rig.Find<QLineEdit>("edtAudioBitRate");
    auto& panel = ChildNamed<TSettingsPanel>(*rig.Window, "SettingsPanel");
    auto* problem = rig.Find<QLabel>("lblBitRateProblem");
    rig.Find<QCheckBox>("chkVideoBitRate")->setChecked(true);
    const QString rule = QStringLiteral("请输入 1 到 100000 kbit/s 之间的码率，如 1500、1500k 或 1.5M");
    QCOMPARE(video->toolTip(), rule);
    video->clear();
    QTest::keyClicks(video, "1.5M");
    QCOMPARE(video->text(), QStringLiteral("1.5M"));
    QCOMPARE(panel.Settings().VideoBitRate, std::string("1500"));
    QVERIFY(problem->isHidden());
    QVERIFY(video->styleSheet().isEmpty());
    QTest::keyClicks(video, "x");
    const QString notARate = QStringLiteral("视频码率：“1.5Mx”不是码率：") + rule;
    QCOMPARE(problem->text(), notARate);
    QVERIFY(!problem->isHidden());
    QVERIFY(video->styleSheet().contains("red"));
    QCOMPARE(video->toolTip(), notARate);
    video->setText("1500k");
    QVERIFY(problem->isHidden());
    QCOMPARE(video->toolTip(), rule);
    // Out of range or left empty, the batch does not start: the box says
    // what is wanted.
    const std::pair<QString, QString> refused[] = {
        {QStringLiteral("999999"), QStringLiteral("音频码率：999999 超出范围：") + rule},
        {QString(), QStringLiteral("音频码率：请输入码率：") + rule},
    };
    for (const auto& [text, reason] : refused) {
      audio->setText(text);
      QCOMPARE(problem->text(), reason);
      rig.Services.Messages.clear();
      rig.Find("Convert")->trigger();
      QCOMPARE(rig.Services.Messages.size(), size_t(1));
      QCOMPARE(rig.Services.Messages[0].Text, reason);
      QCOMPARE(rig.ActionStates(), RowsPresentStates);
    }
  }

  // A folder's media files, subfolders included, in name order; an
  // unreadable one is named in the one box.
  void addingAFolder() {
    TRig rig;
    const QString folder = rig.ProgramPath("clips");
    QVERIFY(QDir().mkpath(folder + "/more"));
    QVERIFY(QFile::copy(Fixture(FixtureMonoWav), folder + "/b.wav"));
    QVERIFY(QFile::copy(Fixture(FixtureWav), folder + "/more/c.wav"));
    WriteText(folder + "/a.avi", "not a video");
    WriteText(folder + "/notes.txt", "x");
    rig.Services.ChosenFolder = folder;
    rig.Find("AddFolder")->trigger();
    QCOMPARE(rig.List()->topLevelItemCount(), 2);
    QCOMPARE(rig.Cell(0, fcCaption), QStringLiteral("b.wav"));
    QCOMPARE(rig.Cell(1, fcCaption), QStringLiteral("c.wav"));
    QCOMPARE(rig.Services.Messages.size(), size_t(1));
    QVERIFY2(rig.Services.Messages[0].Text.startsWith(NotAddedStart + "[ " + folder + "/a.avi ]"),
             qPrintable(rig.Services.Messages[0].Text));
    QCOMPARE(rig.Find("AddFolder")->isEnabled(), rig.Find("AddFile")->isEnabled());
  }

  // After a batch, files are added and the whole list converted again, to
  // another format: the rows start afresh, the old outcomes gone.
  void theListConvertsAgain() {
    TRig rig;
    rig.AddFiles({Fixture(FixtureMonoWav)});
    rig.Find("Convert")->trigger();
    QVERIFY(rig.WaitForBatchEnd());
    QCOMPARE(rig.ActionStates(), RowsPresentStates);
    rig.AddFiles({Fixture(FixtureWav)});
    QCOMPARE(rig.List()->topLevelItemCount(), 2);
    QCOMPARE(rig.Cell(1, fcProgress), QString());
    rig.Find<QTabWidget>("PageControl1")->setCurrentIndex(ofMP3);
    rig.Find("Convert")->trigger();
    QVERIFY(rig.WaitForBatchEnd(1));
    QCOMPARE(rig.Services.MessagesWithText(EndOfBatchText), 2);
    QCOMPARE(rig.Cell(0, fcProgress), QStringLiteral("100%"));
    QCOMPARE(rig.Cell(1, fcProgress), QStringLiteral("100%"));
    QVERIFY(QFileInfo::exists(rig.OutputPath("mono_(new).mkv")));
    QVERIFY(QFileInfo::exists(rig.OutputPath("mono_(new).mp3")));
    QVERIFY(QFileInfo::exists(rig.OutputPath("tone_(new).mp3")));
  }

  // The workflow from the keyboard: Delete takes the selected row away; F10
  // reaches the tool bar, Tab its next button and Space presses it; F5
  // converts the list.
  void keyboardDrivesTheList() {
    TRig rig;
    rig.Window->show();
    rig.Window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.Window.get()));
    rig.AddFiles({Fixture(FixtureMonoWav), Fixture(FixtureWav), Fixture(FixtureMonoWav)});
    QCOMPARE(rig.List()->topLevelItemCount(), 3);
    rig.List()->setFocus();
    rig.List()->setCurrentItem(rig.List()->topLevelItem(0));
    QTest::keyClick(rig.List(), Qt::Key_Delete);
    QCOMPARE(rig.List()->topLevelItemCount(), 2);
    QCOMPARE(rig.Cell(0, fcCaption), QFileInfo(Fixture(FixtureWav)).fileName());

    rig.List()->setCurrentItem(rig.List()->topLevelItem(1));
    QTest::keyClick(rig.List(), Qt::Key_F10);
    auto* button = qobject_cast<QToolButton*>(QApplication::focusWidget());
    QVERIFY(button);
    QCOMPARE(button->defaultAction(), rig.Find("AddFile"));
    QTest::keyClick(button, Qt::Key_Tab);
    button = qobject_cast<QToolButton*>(QApplication::focusWidget());
    QVERIFY(button);
    QCOMPARE(button->defaultAction(), rig.Find("DelFile"));
    QTest::keyClick(button, Qt::Key_Space);
    QCOMPARE(rig.List()->topLevelItemCount(), 1);
    QCOMPARE(rig.Cell(0, fcCaption), QFileInfo(Fixture(FixtureWav)).fileName());
    QTest::keyClick(rig.List(), Qt::Key_F5);
    QVERIFY(rig.WaitForBatchEnd());
    QCOMPARE(rig.Cell(0, fcProgress), QStringLiteral("100%"));
  }

  // "暂停" holds the running file where it is: the clock and the rows stand
  // still and say so, the button reads "继续". Resumed, the batch runs to
  // its end; stopped while paused, the file keeps what was converted under
  // a name that says it is incomplete, and its row names that file.
  void pausedBatch_data() {
    QTest::addColumn<bool>("stop");
    QTest::newRow("resumed") << false;
    QTest::newRow("stopped while paused") << true;
  }
  void pausedBatch() {
    QFETCH(bool, stop);
    TRig rig;
    rig.SetFilesAtOnce(1);
    QVERIFY(QFile::copy(Fixture(FixtureMp4), rig.ProgramPath("clip.mp4")));
    rig.AddFiles({rig.ProgramPath("clip.mp4"), Fixture(FixtureWav)});
    QAction* pause = rig.Find("Convert_Pause");
    QVERIFY(!pause->isEnabled());
    // Paused while the first task hands over its first picture, in the
    // middle of its conversion: the worker waits for the handler, so the
    // file cannot have ended yet, whatever the machine's load.
    TFFEncoder& encoder = rig.Window->Encoder();
    encoder.SetPreviewBitmap(true);
    bool paused = false;
    encoder.OnPreviewBitmap = [&](TCustomEncoder*, const TPreviewInfo& info) {
      if (paused || info.TaskIndex != 0) return;
      paused = true;
      pause->trigger();
    };
    rig.Find("Convert")->trigger();
    QVERIFY(pause->isEnabled());
    QVERIFY(WaitFor([&] { return encoder.Task(0)->HeldByPause(); },
                    std::chrono::milliseconds(BatchTimeoutMs)));
    QCOMPARE(pause->text(), QStringLiteral("继续(&P)"));
    QCOMPARE(pause->iconText(), QStringLiteral("继续"));
    // The paused row shows how far it got, once it has reported at all.
    QVERIFY2(rig.Cell(0, fcProgress).startsWith(QStringLiteral("已暂停")), qPrintable(rig.Cell(0, fcProgress)));
    QCOMPARE(rig.Cell(1, fcProgress), QStringLiteral("已暂停"));
    auto& status = ChildNamed<TBatchStatusBar>(*rig.Window, "BatchStatusBar");
    QVERIFY2(ChildNamed<QLabel>(status, "lblBatchFiles").text().startsWith(QStringLiteral("已暂停，")),
             qPrintable(ChildNamed<QLabel>(status, "lblBatchFiles").text()));
    const TBatchFigures held = status.Figures();
    QTest::qWait(1200);  // the clock would have moved by a second
    QCOMPARE(status.Figures().ElapsedMs, held.ElapsedMs);
    QCOMPARE(status.Figures().RemainingMs, held.RemainingMs);

    rig.Find(stop ? "Convert_Stop" : "Convert_Pause")->trigger();
    QVERIFY(rig.WaitForBatchEnd());
    encoder.OnPreviewBitmap = nullptr;
    QCOMPARE(pause->text(), QStringLiteral("暂停(&P)"));
    QVERIFY(!pause->isEnabled());
    if (!stop) {
      QCOMPARE(rig.Cell(0, fcProgress), QStringLiteral("100%"));
      QCOMPARE(rig.Cell(1, fcProgress), QStringLiteral("100%"));
      QCOMPARE(rig.Cell(0, fcOutputFile), QStringLiteral("clip_(new).mkv"));
      return;
    }
    QCOMPARE(rig.Cell(0, fcProgress), QStringLiteral("已停止"));
    QCOMPARE(rig.Cell(1, fcProgress), QStringLiteral("未转换"));
    const QString partial = QStringLiteral("clip_(new)_(未完成).mkv");
    QCOMPARE(rig.Cell(0, fcOutputFile), partial);
    QVERIFY2(rig.ToolTip(0, fcCaption).contains("\n输出文件：" + partial), qPrintable(rig.ToolTip(0, fcCaption)));
    QCOMPARE(rig.Reason(0), "转换已停止，已转换的部分保存为 " + partial + "。");
    QVERIFY2(rig.Services.Messages.back().Text.contains("clip.mp4：转换已停止，已转换的部分保存为 " + partial),
             qPrintable(rig.Services.Messages.back().Text));
    QVERIFY(QFileInfo::exists(rig.OutputPath(partial)));
    QVERIFY(!QFileInfo::exists(rig.OutputPath("clip_(new).mkv")));
    QVERIFY(StatesItsLength(rig.OutputPath(partial).toStdString()));
  }

  // A folder that cannot be written is refused when it is chosen, with the
  // reason in the user's words first.
  void outputFolderMustBeWritable() {
    TRig rig;
    const QString file = rig.ProgramPath("not-a-folder");
    WriteText(file, "x");
    rig.Services.ChosenFolder = file;
    const QString before = rig.Find<QLineEdit>("edtOutPath")->text();
    rig.Find<QPushButton>("btnChooseDir")->click();
    QCOMPARE(rig.Find<QLineEdit>("edtOutPath")->text(), before);
    QCOMPARE(rig.Services.Messages.size(), size_t(1));
    QCOMPARE(rig.Services.Messages[0].Text,
             QString::fromStdString(ReasonForUser(file.toStdString() + ": Not a directory")));
  }

  // "同时转换的文件数" chosen in the options dialog reaches the batch: with 2
  // the second row converts while the first is held in the middle of its
  // conversion; with 1 the second waits for the first.
  void filesAtOnceFromTheOptions_data() {
    QTest::addColumn<int>("atOnce");
    QTest::newRow("two") << 2;
    QTest::newRow("one") << 1;
  }
  void filesAtOnceFromTheOptions() {
    QFETCH(int, atOnce);
    TRig rig;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      ChildNamed<QComboBox>(*dialog, "cboConcurrentFiles").setCurrentIndex(atOnce);
      ChildNamed<QPushButton>(*dialog, "btnOK").click();
    });
    rig.Find("M_Options")->trigger();
    QVERIFY(ReadText(rig.ProgramPath("Config.ini")).contains("\nConcurrentFiles=" + QByteArray::number(atOnce) + "\n"));

    const QString clip = Fixture(FixtureMp4);
    rig.AddFiles({clip, clip});
    // Only the first task hands over pictures: its worker is held in the
    // picture's notice, which the second must not wait for.
    TFFEncoder& encoder = rig.Window->Encoder();
    encoder.SetPreviewBitmap(true);
    int opened = 0;
    encoder.OnBeforeFindStreamInfo = [&](TFFmpeg* task, AVFormatContext*) {
      if (opened++ > 0) task->SetDisplayFlags(0);
    };
    bool held = false;
    bool secondConverted = false;
    QString secondWhileHeld;
    encoder.OnPreviewBitmap = [&](TCustomEncoder*, const TPreviewInfo& info) {
      if (info.TaskIndex != 0 || held) return;
      held = true;
      if (atOnce > 1)
        WaitFor([&] { return !rig.Cell(1, fcProgress).isEmpty(); }, std::chrono::milliseconds(BatchTimeoutMs));
      else
        secondConverted = encoder.Task(1)->WorkerThread() != nullptr;
      secondWhileHeld = rig.Cell(1, fcProgress);
    };
    rig.Find("Convert")->trigger();
    QVERIFY(rig.WaitForBatchEnd());
    encoder.OnPreviewBitmap = nullptr;
    encoder.OnBeforeFindStreamInfo = nullptr;

    QVERIFY(held);
    if (atOnce > 1) {
      QVERIFY2(QRegularExpression("^\\d+%$").match(secondWhileHeld).hasMatch(), qPrintable(secondWhileHeld));
    } else {
      QVERIFY(!secondConverted);
      QCOMPARE(secondWhileHeld, QString());
    }
    QCOMPARE(rig.Cell(0, fcProgress), QStringLiteral("100%"));
    QCOMPARE(rig.Cell(1, fcProgress), QStringLiteral("100%"));
  }

  // The switches act before anything waits for a click: the folder opens,
  // and the power-off comes after a countdown that says how the batch
  // ended in place of the end box, unless someone cancels it.
  void switchesAfterTheBatch_data() {
    QTest::addColumn<bool>("openFolder");
    QTest::addColumn<bool>("powerOff");
    QTest::addColumn<bool>("powerOffRefused");
    QTest::addColumn<bool>("countdownCancelled");
    QTest::addColumn<QStringList>("callsAfterConvert");
    QTest::newRow("both checked") << true << true << false << false
                                  << QStringList{"ShowFolder", "CountDownToPowerOff", "PowerOff"};
    QTest::newRow("both unchecked") << false << false << false << false << QStringList{"ShowMessage"};
    QTest::newRow("open folder") << true << false << false << false << QStringList{"ShowFolder", "ShowMessage"};
    QTest::newRow("power-off refused") << false << true << true << false
                                       << QStringList{"CountDownToPowerOff", "PowerOff"};
    QTest::newRow("countdown cancelled") << false << true << false << true << QStringList{"CountDownToPowerOff"};
  }
  void switchesAfterTheBatch() {
    QFETCH(bool, openFolder);
    QFETCH(bool, powerOff);
    QFETCH(bool, powerOffRefused);
    QFETCH(bool, countdownCancelled);
    QFETCH(QStringList, callsAfterConvert);
    TRig rig;
    rig.Services.PowerOffSucceeds = !powerOffRefused;
    rig.Services.CountdownRunsOut = !countdownCancelled;
    rig.AddFiles({Fixture(FixtureMonoWav)});
    rig.Find<QCheckBox>("cb_OpenSaveDir")->setChecked(openFolder);
    rig.Find<QCheckBox>("chShutdown")->setChecked(powerOff);
    rig.Services.Calls.clear();
    rig.Find("Convert")->trigger();
    QVERIFY(rig.WaitForBatchEnd());
    QCOMPARE(rig.Services.Calls, callsAfterConvert);
    if (openFolder) QCOMPARE(rig.Services.ShownFolders, QStringList{rig.OutputFolder.path() + '/'});
    if (powerOff) {
      QCOMPARE(rig.Services.CountdownSeconds, 60);
      QCOMPARE(rig.Services.CountdownText, EndOfBatchText);
    }
    const QStringList refusals = rig.Window->ActivityLog().filter("Access denied");
    QCOMPARE(refusals.size(), powerOffRefused ? 1 : 0);
    QCOMPARE(rig.Window->ActivityLog().filter("***Power off cancelled").size(), countdownCancelled ? 1 : 0);
  }

  // One file completes, one fails while converting, one is stopped while
  // converting and one never starts: each row ends in its own outcome, the
  // end box counts them, and a stopped batch does not power off.
  void everyOutcomeIsShown() {
    TRig rig;
    // One file after another, so that each outcome has its own row.
    rig.SetFilesAtOnce(1);
    const QStringList names{"completes.mp4", "fails.wav", "stopped.mp4", "never.mp4"};
    for (const QString& name : names) {
      if (name == "fails.wav")
        WriteUndecodableWav(rig.ProgramPath(name));
      else
        QVERIFY(QFile::copy(Fixture(FixtureMp4), rig.ProgramPath(name)));
    }
    rig.AddFiles({rig.ProgramPath(names[0]), rig.ProgramPath(names[1]), rig.ProgramPath(names[2]),
                  rig.ProgramPath(names[3])});
    QCOMPARE(rig.List()->topLevelItemCount(), 4);
    rig.Find<QCheckBox>("chShutdown")->setChecked(true);
    // The stop is asked for while the third task is held in the middle of
    // its conversion, handing over a picture.
    TFFEncoder& encoder = rig.Window->Encoder();
    encoder.SetPreviewBitmap(true);
    QString statesWhileStopping;
    encoder.OnPreviewBitmap = [&](TCustomEncoder*, const TPreviewInfo& info) {
      if (info.TaskIndex != 2 || !statesWhileStopping.isEmpty()) return;
      rig.Find("Convert_Stop")->trigger();
      statesWhileStopping = rig.ActionStates();
    };
    rig.Find("Convert")->trigger();
    QVERIFY(rig.WaitForBatchEnd());
    encoder.OnPreviewBitmap = nullptr;

    // Until the tasks have ended nothing can be pressed; the encoder would
    // refuse to clear.
    QCOMPARE(statesWhileStopping, QStringLiteral("000000"));
    QCOMPARE((QStringList{rig.Cell(0, fcProgress), rig.Cell(1, fcProgress), rig.Cell(2, fcProgress),
                          rig.Cell(3, fcProgress)}),
             (QStringList{"100%", "失败", "已停止", "未转换"}));
    // No box during the batch: the end box is the only one.
    QCOMPARE(rig.Services.Messages.size(), size_t(1));
    const QString failure = LoggedAfter(*rig.Window, "***Convert error: ");
    QVERIFY(!failure.isEmpty());
    // The reason stays with its row, wherever the pointer rests on it, in
    // words a user can act on first.
    QCOMPARE(rig.Reason(1), ForUser(failure));
    QCOMPARE(rig.Reason(1, fcCaption), ForUser(failure));
    QVERIFY2(!rig.Reason(1).startsWith(failure), qPrintable(rig.Reason(1)));
    QCOMPARE(rig.Reason(0), QString());
    // The stopped file's part is kept under a name that says it is
    // incomplete, and its row says so.
    const QString stoppedReason = QStringLiteral("转换已停止，已转换的部分保存为 stopped_(new)_(未完成).mkv。");
    QCOMPARE(rig.Reason(2), stoppedReason);
    QCOMPARE(rig.Cell(2, fcOutputFile), QStringLiteral("stopped_(new)_(未完成).mkv"));
    QVERIFY(QFileInfo::exists(rig.OutputPath("stopped_(new)_(未完成).mkv")));
    QCOMPARE(rig.Reason(3), QStringLiteral("转换已停止，这个文件没有开始转换。"));
    const TRecordingServices::TMessage& end = rig.Services.Messages[0];
    QCOMPARE(end.Text, "转换结束：成功 1 个，失败 1 个，已停止 1 个，未转换 1 个。\n\nfails.wav：" + ForUser(failure) +
                           "\n\nstopped.mp4：" + stoppedReason + "\n\nnever.mp4：转换已停止，这个文件没有开始转换。");
    QCOMPARE(end.Icon, QMessageBox::Warning);
    QCOMPARE(end.Title, QStringLiteral("提示"));
    QVERIFY(!rig.Services.Calls.contains("PowerOff"));
    QVERIFY(!rig.Services.Calls.contains("CountDownToPowerOff"));
    // The log keeps the original line.
    QVERIFY(rig.Window->LogView().Text().contains("[错误] ***Convert error: " + failure));
    // The status bar's last figures agree with the rows: one file done of
    // four, the stopped one counted as far as it got, the others not at all.
    auto& status = ChildNamed<TBatchStatusBar>(*rig.Window, "BatchStatusBar");
    const TBatchFigures figures = status.Figures();
    QCOMPARE(figures.FilesDone, 1);
    QCOMPARE(figures.FilesTotal, 4);
    QVERIFY2(figures.Percent >= 25 && figures.Percent < 50, qPrintable(QString::number(figures.Percent)));
    QCOMPARE(ChildNamed<QProgressBar>(status, "pbBatchOverall").value(), figures.Percent);
    QCOMPARE(ChildNamed<QLabel>(status, "lblBatchFiles").text(),
             QStringLiteral("成功 1 个，失败 1 个，已停止 1 个，未转换 1 个"));

    QCOMPARE(rig.ActionStates(), BatchEndedStates);
    QVERIFY(QFileInfo::exists(rig.OutputPath("completes_(new).mkv")));
    QVERIFY(!QFileInfo::exists(rig.OutputPath("never_(new).mkv")));

    // Converted again, the rows that did not complete go by default: the
    // completed one keeps its outcome and its file, and the stopped one's
    // partial file goes once the row completes, which the log tells.
    rig.Find<QCheckBox>("chShutdown")->setChecked(false);
    rig.Services.Calls.clear();
    rig.Services.ConfirmAnswer = false;
    rig.Find("Convert")->trigger();
    QVERIFY(rig.WaitForBatchEnd(1));
    QCOMPARE(rig.Services.Calls.count("Confirm"), 1);
    QCOMPARE(rig.Services.Questions.back().Text,
             QStringLiteral("上次转换后还有 3 个文件没有完成。\n\n要把全部 4 个文件重新转换吗？\n"
                            "选“否”只转换没有完成的 3 个文件。"));
    QCOMPARE((QStringList{rig.Cell(0, fcProgress), rig.Cell(1, fcProgress), rig.Cell(2, fcProgress),
                          rig.Cell(3, fcProgress)}),
             (QStringList{"100%", "失败", "100%", "100%"}));
    QVERIFY(!QFileInfo::exists(rig.OutputPath("completes_(new_1).mkv")));
    QVERIFY(QFileInfo::exists(rig.OutputPath("stopped_(new).mkv")));
    QVERIFY(!QFileInfo::exists(rig.OutputPath("stopped_(new)_(未完成).mkv")));
    QCOMPARE(rig.Window->ActivityLog()
                 .filter("***Incomplete output removed, the file has been converted completely: " +
                         rig.OutputPath("stopped_(new)_(未完成).mkv"))
                 .size(),
             1);
    QCOMPARE(ChildNamed<QLabel>(status, "lblBatchFiles").text(), QStringLiteral("成功 2 个，失败 1 个"));
    QCOMPARE(status.Figures().FilesTotal, 3);
    // Asked for all, every row converts anew.
    rig.Services.ConfirmAnswer = true;
    rig.Find("Convert")->trigger();
    QVERIFY(rig.WaitForBatchEnd(2));
    QVERIFY(QFileInfo::exists(rig.OutputPath("completes_(new_1).mkv")));
    QCOMPARE(status.Figures().FilesTotal, 4);

    // Files can be dropped on the list again, and the list converted again:
    // every row starts afresh.
    QVERIFY(rig.DropFiles({Fixture(FixtureMonoWav)}));
    QCOMPARE(rig.List()->topLevelItemCount(), 5);
    rig.List()->setCurrentItem(rig.List()->topLevelItem(4));
    rig.Find("DelFile")->trigger();
    QCOMPARE(rig.List()->topLevelItemCount(), 4);
    rig.Find("ClearFile")->trigger();
    QCOMPARE(rig.ActionStates(), StartUpStates);
  }

  // "启用水印图片" on: the user's settings folder's WaterMark.png wins over
  // the program's; with none readable every row is left unconverted and
  // says why, and nothing is written.
  void waterMarkSwitchUsesTheUserPictureFirst() {
    for (const bool userPicture : {false, true}) {
      TRig rig;
      WriteText(rig.ProgramPath("Config.ini"), ReadText(rig.ProgramPath("Config.ini")) + "watermark=1\n");
      WriteText(rig.ProgramPath("WaterMark.png"), "not a picture");
      if (userPicture) {
        QVERIFY(QDir().mkpath(rig.ProgramPath("user")));
        QVERIFY(QFile::copy(Fixture(FixturePng), rig.ProgramPath("user/WaterMark.png")));
      }
      rig.AddFiles({Fixture(FixtureMp4)});
      rig.Find("Convert")->trigger();
      QVERIFY(rig.WaitForBatchEnd());
      if (userPicture) {
        QCOMPARE(rig.Cell(0, fcProgress), QStringLiteral("100%"));
        QVERIFY(QFileInfo::exists(rig.OutputPath("testsrc_(new).mkv")));
      } else {
        QCOMPARE(rig.Cell(0, fcProgress), QStringLiteral("未转换"));
        QVERIFY2(rig.Reason(0).startsWith("水印图片 " + rig.ProgramPath("WaterMark.png") + " 无法读取"),
                 qPrintable(rig.Reason(0)));
        QVERIFY(QDir(rig.OutputFolder.path()).isEmpty());
      }
    }
  }

  // A batch left to run to its end counts what did not complete and still
  // powers off, with no box on the way that waits for a click; rows whose
  // file cannot be opened any more are not converted and the others go on.
  // With no row to convert the batch ends at once.
  void theEndBoxCountsWhatDidNotComplete_data() {
    QTest::addColumn<QStringList>("files");  // "good", "fails" or "gone" (deleted after adding)
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<QString>("endText");
    QTest::addColumn<int>("percent");  // of the bar at the end: a refused row is no work left
    QTest::newRow("one fails") << QStringList{"fails", "good"} << QStringList{"失败", "100%"}
                               << QStringLiteral("转换结束：成功 1 个，失败 1 个。") << 50;
    QTest::newRow("one gone") << QStringList{"good", "gone", "good"} << QStringList{"100%", "未转换", "100%"}
                              << QStringLiteral("转换结束：成功 2 个，未转换 1 个。") << 100;
    QTest::newRow("all gone") << QStringList{"gone", "gone"} << QStringList{"未转换", "未转换"}
                              << QStringLiteral("转换结束：没有文件能开始转换（未转换 2 个）。") << 0;
  }
  void theEndBoxCountsWhatDidNotComplete() {
    QFETCH(QStringList, files);
    QFETCH(QStringList, outcomes);
    QFETCH(QString, endText);
    QFETCH(int, percent);
    TRig rig;
    QStringList paths;
    for (int i = 0; i < files.size(); ++i) {
      const QString path = rig.ProgramPath(QString("%1-%2.wav").arg(files[i]).arg(i));
      if (files[i] == "fails")
        WriteUndecodableWav(path);
      else
        QVERIFY(QFile::copy(Fixture(FixtureMonoWav), path));
      paths << path;
    }
    rig.AddFiles(paths);
    QCOMPARE(rig.List()->topLevelItemCount(), files.size());
    for (int i = 0; i < files.size(); ++i)
      if (files[i] == "gone") QVERIFY(QFile::remove(paths[i]));
    rig.Find<QCheckBox>("chShutdown")->setChecked(true);
    rig.Find("Convert")->trigger();
    QVERIFY(rig.WaitForBatchEnd());

    QStringList shown;
    for (int row = 0; row < files.size(); ++row) {
      shown << rig.Cell(row, fcProgress);
      // Whatever did not complete says why.
      QCOMPARE(rig.Reason(row).isEmpty(), outcomes[row] == "100%");
    }
    QCOMPARE(shown, outcomes);
    // The countdown says how the batch ended, each failure with its reason.
    QVERIFY2(rig.Services.CountdownText.startsWith(endText), qPrintable(rig.Services.CountdownText));
    for (int i = 0; i < files.size(); ++i)
      QCOMPARE(rig.Services.CountdownText.contains(QFileInfo(paths[i]).fileName() + QStringLiteral("：")),
               files[i] != "good");
    QCOMPARE(rig.Services.Messages.size(), size_t(0));
    // The bar ends with the box's words, a batch that could not start too.
    auto& status = ChildNamed<TBatchStatusBar>(*rig.Window, "BatchStatusBar");
    QVERIFY(!status.isHidden());
    QCOMPARE("转换结束：" + ChildNamed<QLabel>(status, "lblBatchFiles").text() + "。", endText);
    QCOMPARE(status.Figures().Percent, percent);
    QCOMPARE(rig.Services.Calls.count("PowerOff"), 1);
    QCOMPARE(rig.Services.Calls.indexOf("CountDownToPowerOff"), rig.Services.Calls.indexOf("PowerOff") - 1);
    QCOMPARE(rig.Window->ActivityLog().filter("***File load error: ").size(), files.count("gone"));
    QCOMPARE(rig.ActionStates(), BatchEndedStates);
    rig.Find("ClearFile")->trigger();
    QCOMPARE(rig.ActionStates(), StartUpStates);
  }

  // Check 6: a row whose output cannot be set is skipped; later rows show
  // their own progress.
  void aRowWithoutTaskLeavesLaterRowsTheirProgress() {
    TRig rig;
    // An output folder so deep that only the output of the long input name,
    // cut to the 255 bytes a name may have, makes a path longer than the
    // system takes.
    QString deepFolder = rig.OutputFolder.path();
    while (deepFolder.size() + 201 < 3900) deepFolder += '/' + QString(200, 'd');
    QVERIFY(QDir().mkpath(deepFolder));
    rig.Find<QLineEdit>("edtOutPath")->setText(deepFolder + '/');
    const QString longName = rig.ProgramPath(QString(246, 'x') + ".mp4");
    QVERIFY(QFile::link(Fixture(FixtureMp4), longName));
    rig.AddFiles({Fixture(FixtureMp4), longName, Fixture(FixtureMonoWav)});
    QCOMPARE(rig.List()->topLevelItemCount(), 3);

    rig.Find("Convert")->trigger();
    const QStringList refusals = rig.Window->ActivityLog().filter("***Cannot do convert, error: ");
    QCOMPARE(refusals.size(), 1);
    QCOMPARE(rig.Cell(1, fcProgress), QStringLiteral("未转换"));
    QCOMPARE(rig.Reason(1), ForUser(LoggedAfter(*rig.Window, "***Cannot do convert, error: ")));
    // Nothing of the other tasks lands on it.
    QStringList secondRowTexts;
    connect(rig.List(), &QTreeWidget::itemChanged, this, [&](QTreeWidgetItem* item, int column) {
      if (rig.List()->indexOfTopLevelItem(item) == 1) secondRowTexts << item->text(column);
    });
    QVERIFY(rig.WaitForBatchEnd());
    QCOMPARE(rig.Cell(0, fcProgress), QStringLiteral("100%"));
    QCOMPARE(rig.Cell(2, fcProgress), QStringLiteral("100%"));
    QVERIFY2(QRegularExpression("^\\d+(\\.\\d\\d [KMG]B| Byte)$").match(rig.Cell(2, fcOutputSize)).hasMatch(),
             qPrintable(rig.Cell(2, fcOutputSize)));
    QCOMPARE(rig.Cell(1, fcProgress), QStringLiteral("未转换"));
    QCOMPARE(secondRowTexts, QStringList());
    QVERIFY(rig.Services.Messages.back().Text.startsWith(QStringLiteral("转换结束：成功 2 个，未转换 1 个。\n\n")));
    // The row without a task is one of the batch's files.
    auto& status = ChildNamed<TBatchStatusBar>(*rig.Window, "BatchStatusBar");
    QCOMPARE(status.Figures().FilesTotal, 3);
    QCOMPARE(status.Figures().FilesDone, 2);
    QCOMPARE(ChildNamed<QLabel>(status, "lblBatchFiles").text(), QStringLiteral("成功 2 个，未转换 1 个"));
    QCOMPARE(status.Figures().Percent, 100);
    QVERIFY(QFileInfo::exists(deepFolder + "/mono_(new).mkv"));
    // The figures are by row: a removed row takes them with it.
    rig.List()->setCurrentItem(rig.List()->topLevelItem(1));
    rig.Find("DelFile")->trigger();
    QCOMPARE(rig.List()->topLevelItemCount(), 2);
    QVERIFY(status.isHidden());
    QCOMPARE(status.Figures().FilesTotal, 0);
  }

  // Check 7: closing while a batch runs asks, then stops the worker and saves.
  void closingMidBatch() {
    TRig rig;
    rig.Services.ConfirmAnswer = true;
    rig.Window->show();
    const QString clip = Fixture(FixtureMp4);
    rig.AddFiles({clip, clip, clip});
    rig.Find<QCheckBox>("cb_OpenSaveDir")->setChecked(true);
    rig.Find("Convert")->trigger();
    QVERIFY(WaitFor([&] { return !rig.Cell(0, fcProgress).isEmpty(); }, std::chrono::milliseconds(BatchTimeoutMs)));
    // Blanks around the folder are not stored.
    rig.Find<QLineEdit>("edtOutPath")->setText("  " + rig.OutputFolder.path() + "/  ");

    QVERIFY(rig.Window->close());
    QCOMPARE(rig.Services.Questions.size(), size_t(1));
    QCOMPARE(rig.Services.Questions[0].Text, CloseQuestion);
    QCOMPARE(rig.Services.Questions[0].Title, QStringLiteral("vconv 1.0"));
    TFFEncoder& encoder = rig.Window->Encoder();
    for (int task = 0; task < encoder.TaskCount(); ++task) {
      TConvertThread* worker = encoder.Task(task)->WorkerThread();
      QVERIFY(!worker || worker->Ended());
    }
    const QByteArray config = ReadText(rig.ProgramPath("Config.ini"));
    QVERIFY2(config.contains("\nDir=" + rig.OutputFolder.path().toUtf8() + "/\n"), config.constData());
    QVERIFY2(config.contains("Check_OpenSaveDir=1"), config.constData());
    // The handlers were detached first: no box for the stopped batch.
    QCOMPARE(rig.Services.MessagesWithText(EndOfBatchText), 0);
    rig.Window.reset();
  }

  // Answering no keeps the window and its batch; without a batch closing
  // asks nothing.
  void closingAsksOnlyDuringABatch() {
    TRig rig;
    rig.Window->show();
    rig.AddFiles({Fixture(FixtureMonoWav)});
    rig.Find("Convert")->trigger();
    QVERIFY(!rig.Window->close());
    QVERIFY(rig.Window->isVisible());
    QCOMPARE(rig.Services.Questions.size(), size_t(1));
    QCOMPARE(rig.Services.Questions[0].Text, CloseQuestion);
    QCOMPARE(rig.ActionStates(), BatchRunningStates);
    QVERIFY(rig.WaitForBatchEnd());
    QCOMPARE(rig.Cell(0, fcProgress), QStringLiteral("100%"));

    QVERIFY(rig.Window->close());
    QCOMPARE(rig.Services.Questions.size(), size_t(1));
  }

  // The logger's lines reach the log window from any thread, errors and
  // warnings marked, with those of a conversion; the menu shows the window.
  void theLogWindowShowsTheLoggersLines() {
    TRig rig;
    rig.Window->show();
    TFrm_LogView& view = rig.Window->LogView();
    QAction* show = rig.Find("M_LogView");
    QCOMPARE(show->text(), QStringLiteral("转换日志(&L)"));
    QCOMPARE(show->shortcut(), QKeySequence("Ctrl+L"));
    QVERIFY(!view.isVisible());
    show->trigger();
    QVERIFY(view.isVisible());

    // A worker waits until the main thread has taken its line.
    std::atomic<bool> logged = false;
    std::thread worker([&] {
      GlobalLogger().Log(nullptr, llError, "from a worker");
      logged = true;
    });
    QVERIFY(WaitFor([&] { return logged.load(); }));
    worker.join();
    QVERIFY2(view.Text().contains("[错误] from a worker\n"), qPrintable(view.Text()));
    GlobalLogger().Log(nullptr, llWarning, "from the main thread");
    QVERIFY(view.Text().contains("[警告] from the main thread\n"));

    rig.AddFiles({Fixture(FixtureMonoWav)});
    const qsizetype before = view.Text().count('\n');
    rig.Find("Convert")->trigger();
    QVERIFY(rig.WaitForBatchEnd());
    const QString text = view.Text();
    QVERIFY2(text.count('\n') > before + 1, qPrintable(text));
    QVERIFY(text.contains(AddedLine));
    QVERIFY(text.contains(EndOfBatchText + '\n'));

    rig.Window->close();
    QVERIFY(!view.isVisible());
  }

  // Converting needs an existing folder and rows; the folder browser's
  // answer is taken only when it is no optical disc.
  void convertingNeedsFolderAndRows_data() {
    QTest::addColumn<bool>("removeFolder");
    QTest::addColumn<bool>("opticalDrive");
    QTest::addColumn<QString>("expectedMessage");
    QTest::addColumn<bool>("folderChanged");
    QTest::newRow("empty list") << false << false << QStringLiteral("没有视频文件，不能转换.") << false;
    QTest::newRow("folder gone") << true << false << QStringLiteral(" ]这个文件夹不存在，请您重新选择一个文件夹!")
                                 << true;
    QTest::newRow("folder gone, disc chosen") << true << true << QStringLiteral("CD-ROM. 不能作为输入文件夹") << false;
  }
  void convertingNeedsFolderAndRows() {
    QFETCH(bool, removeFolder);
    QFETCH(bool, opticalDrive);
    QFETCH(QString, expectedMessage);
    QFETCH(bool, folderChanged);
    TRig rig;
    const QString folder = rig.OutputFolder.path() + '/';
    if (removeFolder) QVERIFY(rig.OutputFolder.remove());
    rig.Services.ChosenFolder = rig.ProgramFolder.path();
    rig.Services.OpticalDrive = opticalDrive;
    rig.Find("Convert")->setEnabled(true);
    rig.Find("Convert")->trigger();

    QVERIFY(!rig.Services.Messages.empty());
    QVERIFY2(rig.Services.Messages.back().Text.endsWith(expectedMessage), qPrintable(rig.Services.Messages.back().Text));
    if (!removeFolder) {
      QCOMPARE(rig.Services.Messages.back().Title, QStringLiteral("提示"));
      QCOMPARE(rig.Services.Messages.back().Icon, QMessageBox::Information);
      QVERIFY(!rig.Services.Calls.contains("ChooseFolder"));
      return;
    }
    QCOMPARE(rig.Services.Messages[0].Text, "[ " + folder + " ]这个文件夹不存在，请您重新选择一个文件夹!");
    QCOMPARE(rig.Services.FolderTitle, QStringLiteral("选择输出文件夹"));
    QCOMPARE(rig.Services.FolderStart, folder);
    const QString shown = rig.Find<QLineEdit>("edtOutPath")->text();
    QCOMPARE(shown, folderChanged ? rig.ProgramFolder.path() + '/' : folder);
  }

  // The settings panel and the TV-norm group move to the tab shown.
  void formatTabsCarryTheirControls() {
    TRig rig;
    QTabWidget* tabs = rig.Find<QTabWidget>("PageControl1");
    QWidget* panel = rig.Find<QWidget>("pnlSettings");
    QWidget* norm = rig.Find<QWidget>("grpNorm");
    for (int format = 0; format < tabs->count(); ++format) {
      tabs->setCurrentIndex(format);
      QWidget* page = tabs->widget(format);
      const bool disc = format == ofVCD || format == ofDVD || format == ofSVCD;
      QCOMPARE(disc ? norm->parentWidget() : panel->parentWidget(), page);
      QCOMPARE(static_cast<int>(rig.Window->CurrentOutputSettings().Format), format);
    }
  }

  // Ctrl+Q closes the window, which saves the settings; the help actions
  // open the product's pages.
  void exitAndLinks() {
    TRig rig;
    QAction* exit = rig.Find("M_Exit");
    QCOMPARE(exit->shortcut(), QKeySequence("Ctrl+Q"));
    rig.Find("M_email")->trigger();
    QCOMPARE(rig.Services.OpenedUrls.size(), size_t(1));
    QCOMPARE(rig.Services.OpenedUrls[0].scheme(), QStringLiteral("mailto"));
    QCOMPARE(QUrlQuery(rig.Services.OpenedUrls[0]).queryItemValue("subject", QUrl::FullyDecoded), QStringLiteral("改进意见"));
    rig.Window->show();
    exit->trigger();
    QVERIFY(!rig.Window->isVisible());
    QVERIFY(ReadText(rig.ProgramPath("Config.ini")).contains("Check_OpenSaveDir=0"));
  }

  // The menu's windows and the list's file information.
  void windowsOfTheMenuAndTheList() {
    TRig rig;
    bool labelFound = false;
    QCOMPARE(ModalWindowOpenedBy(rig.Find("M_Aboutus"), "vconv 1.0", labelFound), QStringLiteral("TFrm_about"));
    QVERIFY(labelFound);
    QCOMPARE(ModalWindowOpenedBy(rig.Find("M_Options"), QString(), labelFound), QStringLiteral("TFrm_Options"));

    rig.AddFiles({Fixture(FixtureMp4), Fixture(FixtureMonoWav)});
    rig.List()->setCurrentItem(rig.List()->topLevelItem(1));
    QCOMPARE(ModalWindowOpenedBy(rig.Find("M_FileInformation"), "mono.wav", labelFound),
             QStringLiteral("TfrmFileInformation"));
    QVERIFY(labelFound);
    // Rows but none selected: no file to describe.
    rig.List()->clearSelection();
    QCOMPARE(ModalWindowOpenedBy(rig.Find("M_FileInformation"), QString(), labelFound), QString());
    QVERIFY(rig.Services.Messages.empty());
  }

  // "编辑视频" opens the edit window on the selected row; "确定" carries its
  // values into every later conversion's option text, "取消" leaves them.
  // The window says which adjustment is active and clears it on request.
  void videoEditAdjustsLaterConversions() {
    TRig rig;
    QToolButton* edit = rig.Find<QToolButton>("btnVideoEdit");
    rig.AddFiles({Fixture(FixtureAvi)});
    rig.List()->clearSelection();
    edit->click();
    QCOMPARE(rig.Services.MessagesWithText("请在列表中选择一个文件再进行编辑"), 1);

    rig.List()->setCurrentItem(rig.List()->topLevelItem(0));
    TFFDecoder decoder;
    QVERIFY(decoder.LoadFile(FixturePath(FixtureAvi)));
    const TProbeResult probe = ProbeFile(decoder);
    const struct {
      const char* Button;
      QList<int> Sliders;
      QList<int> Kept;
      QString ColourFilters;
      QString Shown;  // empty: nothing shown
      bool ClearAfterwards = false;
    } steps[] = {
        {"btnOK", {10, 0, -20}, {10, 0, -20}, "nativeeq=10:0,nativeeq=0:0,nativehue=0:-20",
         "色彩调整：亮度 10，对比度 0，饱和度 −20"},
        {"btnCancel", {0, 0, 0}, {10, 0, -20}, "nativeeq=10:0,nativeeq=0:0,nativehue=0:-20",
         "色彩调整：亮度 10，对比度 0，饱和度 −20"},
        {"btnOK", {0, 0, 0}, {0, 0, 0}, QString(), QString()},
        {"btnCancel", {-5, 30, 40}, {0, 0, 0}, QString(), QString()},
        {"btnOK", {-5, 30, 40}, {0, 0, 0}, QString(), QString(), true},
    };
    QWidget* shownRow = rig.Find<QWidget>("pnlColourAdjustment");
    QLabel* shownText = rig.Find<QLabel>("lblColourAdjustment");
    for (const auto& step : steps) {
      QString opened;
      bool playsTheRow = false;
      QTimer::singleShot(0, [&] {
        auto* window = qobject_cast<TfrmVideoEdit*>(QApplication::activeModalWidget());
        if (!window) return;
        opened = window->windowTitle();
        // The row's file, played in the window's own players.
        playsTheRow = QTest::qWaitFor(
            [&] { return window->FFPlayer1().FileName() == FixturePath(FixtureAvi); }, 30000);
        const char* names[] = {"trbBrightness", "trbContrast", "trbSaturation"};
        for (int i = 0; i < 3; ++i) window->findChild<QSlider*>(names[i])->setValue(step.Sliders[i]);
        window->findChild<QPushButton*>(step.Button)->click();
      });
      edit->click();
      QCoreApplication::processEvents();
      QCOMPARE(opened, QStringLiteral("视频编辑"));
      QVERIFY(playsTheRow);
      if (step.ClearAfterwards) {
        QVERIFY(!shownRow->isHidden());
        QCOMPARE(shownText->text(), QStringLiteral("色彩调整：亮度 −5，对比度 30，饱和度 40"));
        rig.Find<QPushButton>("btnClearColour")->click();
      }
      QCOMPARE(!shownRow->isHidden(), !step.Shown.isEmpty());
      if (!step.Shown.isEmpty()) QCOMPARE(shownText->text(), step.Shown);
      const TOutputSettings settings = rig.Window->CurrentOutputSettings();
      QCOMPARE((QList<int>{settings.Brightness, settings.Contrast, settings.Saturation}), step.Kept);
      const QString options = QString::fromStdString(BuildOutputOptions(settings, probe).Options);
      if (step.ColourFilters.isEmpty())
        QVERIFY2(!options.contains("native"), qPrintable(options));
      else
        QVERIFY2(options.contains(step.ColourFilters), qPrintable(options));
    }
    QCOMPARE(rig.Services.Messages.size(), size_t(1));
  }

  // A double click on the duration cell opens the cut window on the row's
  // file; the confirmed piece shows in the row, and the batch converts only
  // that piece.
  void aPieceCutInTheWindowIsWhatConverts() {
    TRig rig;
    rig.Window->show();
    rig.AddFiles({Fixture(FixtureNumberedMp4)});
    QCOMPARE(rig.Cell(0, fcDuration), QStringLiteral("4"));
    QTreeWidgetItem* item = rig.List()->topLevelItem(0);
    QVERIFY(rig.Find("CutRange")->isEnabled());
    const QRect cell = rig.List()->visualItemRect(item);
    const int x = rig.List()->header()->sectionViewportPosition(fcDuration) + 10;
    QTest::mouseClick(rig.List()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, cell.center().y()));
    QString opened;
    QTimer::singleShot(0, [&] {
      auto* window = qobject_cast<TfrmCutRange*>(QApplication::activeModalWidget());
      if (!window) return;
      opened = window->windowTitle();
      window->findChild<QLineEdit*>("edtStart")->setText("1.32");
      window->findChild<QLineEdit*>("edtEnd")->setText("00:00:03.320");
      window->findChild<QPushButton*>("btnOK")->click();
    });
    QTest::mouseDClick(rig.List()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, cell.center().y()));
    QCoreApplication::processEvents();
    QVERIFY(rig.Services.Messages.empty());
    QCOMPARE(opened, QStringLiteral("截取片段"));
    QCOMPARE(rig.Cell(0, fcDuration), QStringLiteral("2"));
    QVERIFY2(item->toolTip(fcCaption).endsWith("截取片段：00:00:01.320 - 00:00:03.320"),
             qPrintable(item->toolTip(fcCaption)));

    rig.Find("Convert")->trigger();
    QVERIFY(rig.WaitForBatchEnd());
    QCOMPARE(rig.Cell(0, fcProgress), QStringLiteral("100%"));
    const TDecodedFrames decoded = DecodeWhole(rig.OutputPath("numbered_(new).mkv"));
    QVERIFY2(std::abs(decoded.Pictures - 50) <= 1, qPrintable(QString::number(decoded.Pictures)));
  }

  // Copying in the window: the rows say so, the cut window shows the key
  // picture the piece really begins at, and the output holds the pictures
  // from there to the end.
  void aCopiedPieceBeginsAtItsKeyPicture() {
    TRig rig;
    rig.Window->show();
    rig.Find<QTabWidget>("PageControl1")->setCurrentIndex(ofMKV);
    rig.AddFiles({Fixture(FixtureNumberedMp4)});
    QVERIFY(!rig.ToolTip(0).contains("直接复制"));
    rig.Find<QCheckBox>("chkCopyStreams")->setChecked(true);
    QVERIFY2(rig.ToolTip(0).endsWith("\n直接复制"), qPrintable(rig.ToolTip(0)));
    QVERIFY(!rig.Find<QWidget>("grpFrameSize")->isEnabled());

    QString copyStart;
    QTimer::singleShot(0, [&] {
      auto* window = qobject_cast<TfrmCutRange*>(QApplication::activeModalWidget());
      if (!window) return;
      window->findChild<QLineEdit*>("edtStart")->setText("1.9");
      window->findChild<QLineEdit*>("edtEnd")->setText("00:00:03.320");
      copyStart = window->findChild<QLabel*>("lblCopyStart")->text();
      window->findChild<QPushButton*>("btnOK")->click();
    });
    rig.List()->setCurrentItem(rig.List()->topLevelItem(0));
    rig.Find("CutRange")->trigger();
    QCoreApplication::processEvents();
    QCOMPARE(copyStart, QStringLiteral("直接复制不重新编码，片段从开始时间处或之前的关键帧开始。实际开始于 00:00:01.000。"));
    // The length a copy writes, from the key picture (2.32 s), not the
    // piece's own (1.42 s); it follows the box.
    QCOMPARE(rig.Cell(0, fcDuration), QStringLiteral("2"));
    rig.Find<QCheckBox>("chkCopyStreams")->setChecked(false);
    QCOMPARE(rig.Cell(0, fcDuration), QStringLiteral("1"));
    rig.Find<QCheckBox>("chkCopyStreams")->setChecked(true);
    QCOMPARE(rig.Cell(0, fcDuration), QStringLiteral("2"));

    rig.Find("Convert")->trigger();
    QVERIFY(rig.WaitForBatchEnd());
    QCOMPARE(rig.Cell(0, fcProgress), QStringLiteral("100%"));
    // Pictures 25 to 82: from the key picture at 1 s to the end.
    const TDecodedFrames decoded = DecodeWhole(rig.OutputPath("numbered_(new).mkv"));
    QVERIFY2(std::abs(decoded.Pictures - 58) <= 1, qPrintable(QString::number(decoded.Pictures)));
  }

  // With the join box checked the rows become one output named after the
  // first: every row shows it and its one outcome, and the output holds
  // every file in list order.
  void joinedRowsBecomeOneOutput() {
    TRig rig;
    rig.AddFiles({Fixture(FixtureMp4), Fixture(FixtureJoinWide), Fixture(FixtureJoinTall)});
    auto* join = rig.Find<QCheckBox>("cbJoinFiles");
    QCOMPARE(join->text(), QStringLiteral("合并成一个文件"));
    join->setChecked(true);
    rig.Find("Convert")->trigger();
    QVERIFY(rig.WaitForBatchEnd());
    // The batch's one output completed: the box that says so, and no other.
    QCOMPARE(rig.Services.Messages.size(), size_t{1});
    QVERIFY(rig.Services.Messages[0].Text.startsWith(QStringLiteral("转换完成")));
    for (int row = 0; row < 3; ++row) {
      QCOMPARE(rig.Cell(row, fcOutputFile), QStringLiteral("testsrc_合并.mkv"));
      QCOMPARE(rig.Cell(row, fcProgress), QStringLiteral("100%"));
    }
    QVERIFY(!QFileInfo::exists(rig.OutputPath("testsrc_(new).mkv")));
    const TDecodedFrames decoded = DecodeWhole(rig.OutputPath("testsrc_合并.mkv"));
    // 2 s, then 1 s and 1 s, all at the first file's 25 a second.
    QVERIFY2(std::abs(decoded.Pictures - 100) <= 2, qPrintable(QString::number(decoded.Pictures)));
  }

  // Joining with copy: the split files of one camera are copied into one
  // output; files of other parameters are re-encoded, and the log, the rows
  // and the end box say why.
  void aJoinWithCopyCopiesOrSaysWhyNot() {
    TRig rig;
    rig.Find<QTabWidget>("PageControl1")->setCurrentIndex(ofMKV);
    rig.Find<QCheckBox>("chkCopyStreams")->setChecked(true);
    rig.Find<QCheckBox>("cbJoinFiles")->setChecked(true);
    rig.AddFiles({Fixture(FixtureNumberedMp4), Fixture(FixtureNumberedMp4)});
    rig.Find("Convert")->trigger();
    QVERIFY(rig.WaitForBatchEnd());
    for (int row = 0; row < 2; ++row) QCOMPARE(rig.Cell(row, fcProgress), QStringLiteral("100%"));
    const TDecodedFrames copied = DecodeWhole(rig.OutputPath("numbered_合并.mkv"));
    QCOMPARE(copied.Pictures, 2 * FixtureNumberedFrameCount);

    rig.Find("ClearFile")->trigger();
    rig.Services.Messages.clear();
    rig.AddFiles({Fixture(FixtureMp4), Fixture(FixtureMp4At30)});
    rig.Find("Convert")->trigger();
    QVERIFY(rig.WaitForBatchEnd());
    const QString note = QStringLiteral("直接复制：testsrc_30.mp4 与 testsrc.mp4 的编码或参数不同，这些文件必须重新编码才能合并。");
    for (int row = 0; row < 2; ++row) {
      QCOMPARE(rig.Cell(row, fcProgress), QStringLiteral("完成（有警告）"));
      QVERIFY2(rig.ToolTip(row).contains(note), qPrintable(rig.ToolTip(row)));
    }
    QCOMPARE(rig.Services.Messages.size(), size_t{1});
    QVERIFY2(rig.Services.Messages[0].Text.contains(note), qPrintable(rig.Services.Messages[0].Text));
    QVERIFY(rig.Window->LogView().Text().contains("***Join: " + note));
    const TDecodedFrames encoded = DecodeWhole(rig.OutputPath("testsrc_合并.mkv"));
    QVERIFY2(std::abs(encoded.Pictures - 100) <= 2, qPrintable(QString::number(encoded.Pictures)));
  }

  // The row menu's "音轨" lists a file's tracks as the file information names
  // its sound, checks the one kept (the file's default first) and offers
  // every track on MKV only; the choice shows in the tooltip and is what
  // converts. A file of one track has nothing to choose.
  void soundTrackOfARowFromItsMenu() {
    TRig rig;
    rig.AddFiles({Fixture(FixtureTwoLanguageMkv), Fixture(FixtureMp4)});
    auto* menu = rig.Find<QMenu>("mnuSoundTrack");
    const auto shown = [&](int row) {
      rig.List()->setCurrentItem(rig.List()->topLevelItem(row));
      emit rig.List()->customContextMenuRequested(QPoint(5, 5));
      QStringList items;
      for (QAction* action : menu->actions())
        items << (action->isChecked() ? "* " : "") + (action->isSeparator() ? "--" : action->text());
      for (QMenu* open : rig.Window->findChildren<QMenu*>()) open->hide();
      return items.join('|') + (menu->menuAction()->isEnabled() ? "" : " (off)");
    };
    QCOMPARE(shown(0), QStringLiteral("1：eng，mp2，双声道|* 2：chi，mp2，单声道（默认）|--|全部音轨"));
    QCOMPARE(shown(1), QStringLiteral("* 1：未知语言，aac，双声道（默认） (off)"));
    QVERIFY(!rig.ToolTip(1).contains("音轨"));

    shown(0);
    menu->actions().at(0)->trigger();
    QVERIFY2(rig.ToolTip(0).endsWith("音轨：1：eng，mp2，双声道"), qPrintable(rig.ToolTip(0)));
    QCOMPARE(shown(0), QStringLiteral("* 1：eng，mp2，双声道|2：chi，mp2，单声道（默认）|--|全部音轨"));
    rig.Find<QTabWidget>("PageControl1")->setCurrentIndex(ofMP4);
    QCOMPARE(shown(0), QStringLiteral("* 1：eng，mp2，双声道|2：chi，mp2，单声道（默认）"));

    rig.Find("Convert")->trigger();
    QVERIFY(rig.WaitForBatchEnd());
    const AVFormatInputPtr output = OpenMedia(rig.OutputPath("two_languages_(new).mp4").toStdString());
    QVERIFY(output);
    const std::vector<TSoundTrack> tracks = SoundTracksOf(output.get());
    QCOMPARE(tracks.size(), size_t{1});
    QCOMPARE(QString::fromStdString(tracks[0].Language), QStringLiteral("eng"));
    QCOMPARE(tracks[0].Channels, 2);
  }

  // "大小" on the rate choice: one progress for both passes, an output of
  // about the size, and a row the size cannot fit says why before anything
  // runs.
  void aTargetSizeConvertsInTwoPasses() {
    TRig rig;
    rig.Window->show();
    rig.AddFiles({Fixture(FixtureNoisyMp4), Fixture(FixtureMinuteAvi)});
    auto* mode = rig.Find<QComboBox>("cboVideoRateMode");
    mode->setCurrentIndex(vrmTargetSize);
    QCOMPARE(mode->currentText(), QStringLiteral("大小"));
    auto* size = rig.Find<QDoubleSpinBox>("spnTargetSize");
    QVERIFY(size->isVisible());
    QVERIFY(!rig.Find<QSpinBox>("spnVideoQuality")->isVisible());
    QVERIFY(!rig.Find<QWidget>("chkVideoBitRate")->isEnabled());
    size->setValue(0.3);
    QCOMPARE(rig.Window->CurrentOutputSettings().TargetSizeMB, 0.3);

    rig.Window->Encoder().SetProgressInterval(100);
    QStringList progressSeen;
    connect(rig.List(), &QTreeWidget::itemChanged, this, [&](QTreeWidgetItem* item, int column) {
      if (column == fcProgress && rig.List()->indexOfTopLevelItem(item) == 0) progressSeen << item->text(column);
    });
    rig.Find("Convert")->trigger();
    QVERIFY(rig.WaitForBatchEnd());
    QCOMPARE(rig.Cell(0, fcProgress), QStringLiteral("100%"));
    // The bar only goes forward, from the first pass to the second.
    int last = 0;
    for (const QString& seen : progressSeen) {
      const int percent = seen.chopped(1).toInt();
      QVERIFY2(!seen.endsWith('%') || percent >= last, qPrintable(progressSeen.join(' ')));
      if (seen.endsWith('%')) last = percent;
    }
    const qint64 written = QFileInfo(rig.OutputPath("noisy_(new).mkv")).size();
    QVERIFY2(std::abs(written - 0.3 * 1048576) <= 0.05 * 0.3 * 1048576, qPrintable(QString::number(written)));
    QCOMPARE(rig.Reason(1),
             QStringLiteral("目标大小 0.3 MB 太小，画面码率会低于 50 kbit/s；这个文件至少需要 0.4 MB"));
    QVERIFY(!QFileInfo::exists(rig.OutputPath("minute_(new).mkv")));
  }

  // A component refusing an operation ends the handler with a box.
  void componentErrorsEndInABox() {
    TRig rig;
    rig.AddFiles({Fixture(FixtureMonoWav)});
    TFFEncoder& encoder = rig.Window->Encoder();
    // A batch started behind the window's back, held on its first samples
    // until the window has tried to convert.
    std::atomic<bool> release = false;
    encoder.OnAudioInputHook = [&](TCustomEncoder*, int32_t, int64_t, uint8_t*, int32_t, int32_t, int32_t,
                                   AVSampleFormat) {
      while (!release) std::this_thread::yield();
    };
    const int task = encoder.AddTask(Fixture(FixtureMonoWav).toStdString());
    QVERIFY(task >= 0);
    TOutputOptions output;
    output.AudioInputHook = true;
    QVERIFY(encoder.SetOutput(task, rig.OutputPath("outside.mkv").toStdString(), &output) >= 0);
    encoder.StartTask(1);
    rig.Find("Convert")->trigger();
    release = true;
    QVERIFY(!rig.Services.Messages.empty());
    QCOMPARE(rig.Services.Messages[0].Text, QStringLiteral("Cannot ClearTasks while working."));
    QCOMPARE(rig.Services.Messages[0].Icon, QMessageBox::Critical);
    QCOMPARE(rig.Services.Messages[0].Title, QStringLiteral("vconv 1.0"));
    QVERIFY(rig.WaitForBatchEnd());
  }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
