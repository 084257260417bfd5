// The real desktop behind TPlatformServices: Qt's dialogs, the freedesktop
// file manager and login services over D-Bus, the default handlers.
#include <QAbstractButton>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QProcess>
#include <QStorageInfo>

#include "FilesAtOnce.h"
#include "PlatformServices.h"
#include "PowerOffCountdown.h"
#include "UsableProcessors.h"

namespace {

// Long enough for a file manager to start on demand, short enough that a
// desktop without one does not seem to hang.
constexpr int DBusTimeoutMs = 5000;

class TDesktopServices final : public TPlatformServices {
public:
  QStringList ChooseFiles(QWidget* parent, const QString& filter, const QString& startFolder) override {
    // Qt's own dialog matches the patterns without regard to letter case,
    // so "*.MKV" also lists "clip.mkv"; native dialogs may not.
    return QFileDialog::getOpenFileNames(parent, QString(), startFolder, filter, nullptr,
                                         QFileDialog::DontUseNativeDialog);
  }

  QString ChooseFolder(QWidget* parent, const QString& title, const QString& startFolder) override {
    return QFileDialog::getExistingDirectory(parent, title, startFolder, QFileDialog::ShowDirsOnly);
  }

  void ShowMessage(QWidget* parent, const QString& text, const QString& title, QMessageBox::Icon icon) override {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
  }

  bool Confirm(QWidget* parent, const QString& text, const QString& title) override {
    // No is the default: a stray Enter must not end work in progress.
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    // The answers in the interface's language; Qt's own are English here.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("是(&Y)"));
    box.button(QMessageBox::No)->setText(QStringLiteral("否(&N)"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  }

  QString ChooseSaveFile(QWidget* parent, const QString& title, const QString& suggestedPath,
                         const QString& filter) override {
    return QFileDialog::getSaveFileName(parent, title, suggestedPath, filter, nullptr,
                                        QFileDialog::DontUseNativeDialog);
  }

  bool IsOpticalDrive(const QString& folder) override {
    const QStorageInfo storage(folder);
    if (!storage.isValid())
      return false;
    const QByteArray type = storage.fileSystemType();
    return type == "iso9660" || type == "udf" || storage.device().startsWith("/dev/sr");
  }

  bool ShowFolder(const QString& folder) override {
    // The file manager opens the parent with the folder selected.
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{QUrl::fromLocalFile(folder).toString()} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, DBusTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
  }

  bool OpenUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }

  bool CountDownToPowerOff(QWidget* parent, const QString& text, int seconds) override {
    return RunPowerOffCountdown(parent, text, seconds);
  }

  bool PowerOff(QString& error) override {
    // Not interactive and not forced: the login manager and its policy
    // decide, and programs that are still open may object.
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "PowerOff");
    call << false;
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, DBusTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
      return true;
    const QString busError = reply.errorMessage().isEmpty() ? QDBusConnection::systemBus().lastError().message()
                                                            : reply.errorMessage();
    if (QProcess::execute("systemctl", {"poweroff"}) == 0)
      return true;
    error = busError;
    return false;
  }

  // The processors the program may use, as vconv counts them: a CPU set
  // or a CPU quota makes them fewer than the machine's.
  int ProcessorCount() override { return UsableProcessorCount(); }
  double LoadAverage() override { return OneMinuteLoadAverage(); }
};

}  // namespace

std::unique_ptr<TPlatformServices> CreateDesktopServices() { return std::make_unique<TDesktopServices>(); }
