/*
 * Provides the fixtures of the application's test programs: temporary program and user folders
 * with their Config.ini paths, guards that take away a privileged process's file-permission
 * override or a folder's write permission for one scope and give it back in their destructors, a
 * settings record with no field at its default, and the start-up steps of window and player test
 * programs. TProgramFolders owns one QTemporaryDir, so every folder and file it names is removed
 * with it. For a privileged process, TReadOnlyFolder only has an effect while a
 * TWithoutPermissionOverride on the same thread has dropped the override.
 */
#include "AppTestSupport.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include "FFLoad.h"
#include "QtSyncCall.h"

// Both subfolders are made at once, so Program() and User() name real, empty folders from the
// start.
TProgramFolders::TProgramFolders() {
  QDir root(FRoot.path());
  root.mkdir("program");
  root.mkdir("user");
}

// The trailing slash lets ProgramCopyPath append the file name directly; User() has none, so
// UserCopyPath adds its own.
QString TProgramFolders::Program() const { return FRoot.filePath("program") + '/'; }
QString TProgramFolders::User() const { return FRoot.filePath("user"); }
QString TProgramFolders::ProgramCopyPath() const { return Program() + "Config.ini"; }
QString TProgramFolders::UserCopyPath() const { return User() + "/Config.ini"; }

QByteArray TProgramFolders::ReadFile(const QString& path) {
  QFile file(path);
  // A missing or unreadable file gives an empty array, the same as an empty file, so callers
  // cannot tell these cases apart.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TAppContext TProgramFolders::Context(TPlatformServices& services) const {
  TAppContext context;
  // Only the address is stored: the services object must outlive every window that is given this
  // context.
  context.Services = &services;
  context.ProgramFolder = Program();
  context.UserConfigFolder = User();
  return context;
}

QByteArray TProgramFolders::ProgramCopy() const { return ReadFile(ProgramCopyPath()); }

void TProgramFolders::WriteProgramCopy(const QByteArray& bytes) const {
  QFile file(ProgramCopyPath());
  // QFAIL records the failure and returns from this helper only; the calling slot goes on. A short
  // write counts as a failure too.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
    QFAIL(qPrintable("cannot write " + ProgramCopyPath()));
}

namespace {

// The capabilities that let a privileged process ignore file modes.
constexpr unsigned OverrideCapabilities =
    (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

// Asks about the calling thread (pid 0). Version 3 fills two 32-bit words, and data[0] holds
// capabilities 0 to 31.
bool GetCapabilities(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capget, &header, data) == 0;
}

// Changes the calling thread's sets only, which is why the header speaks of this thread.
bool SetCapabilities(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

TWithoutPermissionOverride::TWithoutPermissionOverride() {
  __user_cap_data_struct data[2] = {};
  // If the capabilities cannot be read, nothing is saved and FDropped stays false, so the
  // destructor restores nothing.
  if (!GetCapabilities(data)) return;
  // Both effective words are saved so that the destructor can put back exactly what was there
  // before.
  FEffective[0] = data[0].effective;
  FEffective[1] = data[1].effective;
  // Only the effective set changes; the permitted set keeps them, so they
  // can be taken back.
  data[0].effective &= ~OverrideCapabilities;
  // FDropped is true only when the kernel accepted the change, so a failed drop is never undone
  // later.
  FDropped = SetCapabilities(data);
}

TWithoutPermissionOverride::~TWithoutPermissionOverride() {
  if (!FDropped) return;
  __user_cap_data_struct data[2] = {};
  // The sets are read again, so the permitted set written back is the current one, and only the
  // effective words are replaced.
  if (!GetCapabilities(data)) return;
  data[0].effective = FEffective[0];
  data[1].effective = FEffective[1];
  SetCapabilities(data);
}

// Owner read and search, no write: entries inside cannot be created, removed or renamed. Group and
// other bits are cleared.
TReadOnlyFolder::TReadOnlyFolder(QString folder) : FFolder(std::move(folder)) {
  QFile::setPermissions(FFolder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
}

TReadOnlyFolder::~TReadOnlyFolder() {
  // Write is given back so that QTemporaryDir can remove what is inside when TProgramFolders ends.
  QFile::setPermissions(FFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TPanelSettings PanelSettingsWithEveryField() {
  TPanelSettings record;
  TOutputSettings& output = record.Output;
  output.Format = ofWEBM;
  output.FrameSize = 3;
  output.AudioChannels = 2;
  output.FrameRate = 4;
  output.VideoBitRate = "1500";
  output.AudioBitRate = "96";
  output.TVNorm = 2;
  output.OutputFolder = "/tmp/settings out/";
  output.Brightness = 10;
  output.Contrast = -5;
  output.Saturation = 20;
  output.ProcessorCount = 4;
  output.VideoRateMode = vrmQuality;
  output.VideoQuality = 45;
  output.Speed = esBest;
  output.TargetSizeMB = 9.5;
  output.Deinterlace = dmOff;
  output.AutoCrop = true;
  record.VideoBitRateOn = true;
  record.AudioBitRateOn = true;
  record.OpenFolderAfterBatch = true;
  record.PowerOffAfterBatch = true;
  output.VideoCodec = vcAV1;
  output.Turn = {3, miVertical};
  record.QualityNumbers = {{vcH264, 30}};
  record.TabCodecs = {{ofMKV, vcH264}, {ofMP4, vcH265}, {ofWEBM, vcAV1}};
  return record;
}

// The environment must be set before anything in this process opens a sound device, or SDL would
// pick another driver.
QString PreparePlayerWindowTests() {
  // Before this process starts any sound.
  qputenv("SDL_AUDIODRIVER", "disk");
  qputenv("SDL_DISKAUDIOFILE", "/dev/null");
  InstallQtSyncCall(*QCoreApplication::instance());
  TFFLoader& loader = FFLoader();
  // With an empty path, the libraries are loaded from the system.
  loader.SetLibraryPath(std::string());
  // Empty on success; otherwise the loader's last error, for the caller to report.
  return loader.LoadLibs(AllLibraries) ? QString() : QString::fromStdString(loader.LastError());
}

TAppContext BuildTreeContext(TPlatformServices& services) {
  TAppContext context;
  context.Services = &services;
  // The build tree's app folder, where the build puts the pictures beside the program.
  context.ProgramFolder = QString(PROJECT_BINARY_DIR) + "/app/";
  return context;
}

bool PrepareWindowTests() {
  RuntimeInit();
  InstallQtSyncCall(*QCoreApplication::instance());
  // mkpath also returns true when the scratch folder already exists, so a second run still
  // succeeds.
  return QDir().mkpath(QStringLiteral(TEST_BINARY_DIR "/scratch"));
}
