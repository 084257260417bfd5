#pragma once
// Helpers of the application's Qt Test programs.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <vector>

#include "AppContext.h"
#include "PlatformServices.h"
#include "PanelSettings.h"

// The start of a program that drives whole windows: the components'
// run-time set-up, the scratch folder under the build tree that their
// program and output folders go into, and Qt's loop serving the components'
// main-thread calls. False when the scratch folder cannot be made.
bool PrepareWindowTests();

// The start of a program whose windows play files in players of their own:
// every media library loaded from the system, Qt's loop serving the
// players' main-thread calls, and SDL's disk sound driver writing into
// nothing (the dummy driver opens one device per process; the disk driver
// paces each player's device in real time). Empty, or the loader's error.
QString PreparePlayerWindowTests();

// What a window is given to find the pictures the build drew beside the
// program, with the services.
TAppContext BuildTreeContext(TPlatformServices& services);

// A program folder and a user configuration folder, fresh and empty, removed
// at the end.
class TProgramFolders {
public:
  TProgramFolders();
  QString Program() const;  // ends with '/', as the program's folder does
  QString User() const;
  QString ProgramCopyPath() const;
  QString UserCopyPath() const;
  // Config.ini beside the program, byte for byte; empty when it is missing.
  QByteArray ProgramCopy() const;
  void WriteProgramCopy(const QByteArray& bytes) const;
  // A file's bytes; empty when it is missing.
  static QByteArray ReadFile(const QString& path);
  // What the windows are given: these folders and the services.
  TAppContext Context(TPlatformServices& services) const;

private:
  QTemporaryDir FRoot;
};

// Takes away the file permission override of a privileged process on this
// thread (test machines often run as root), so that file modes apply to the
// test as to any user; given back at the end.
class TWithoutPermissionOverride {
public:
  TWithoutPermissionOverride();
  ~TWithoutPermissionOverride();
  TWithoutPermissionOverride(const TWithoutPermissionOverride&) = delete;
  TWithoutPermissionOverride& operator=(const TWithoutPermissionOverride&) = delete;

private:
  bool FDropped = false;
  unsigned FEffective[2] = {0, 0};
};

// Sets environment variables for its lifetime.
class TEnvironment {
public:
  void Set(const char* name, const QByteArray& value) {
    FSaved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
    qputenv(name, value);
  }
  ~TEnvironment() {
    for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) {
      if (it->WasSet)
        qputenv(it->Name, it->Value);
      else
        qunsetenv(it->Name);
    }
  }

private:
  struct TSaved {
    const char* Name;
    QByteArray Value;
    bool WasSet;
  };
  QList<TSaved> FSaved;
};

// A folder whose content cannot be changed while this lives.
class TReadOnlyFolder {
public:
  explicit TReadOnlyFolder(QString folder);
  ~TReadOnlyFolder();
  TReadOnlyFolder(const TReadOnlyFolder&) = delete;
  TReadOnlyFolder& operator=(const TReadOnlyFolder&) = delete;

private:
  QString FFolder;
};

// Desktop services that only record what they were asked; dialogs return
// what the test put in, nothing real is opened or powered off. Every window
// test uses these.
class TRecordingServices final : public TPlatformServices {
public:
  struct TMessage {
    QString Text;
    QString Title;
    QMessageBox::Icon Icon;
  };

  QStringList ChosenFiles;
  QString ChosenFolder;
  QString ChosenSaveFile;
  bool ConfirmAnswer = false;
  bool OpticalDrive = false;
  bool PowerOffSucceeds = true;
  // Whether the power-off countdown ran out (true) or was cancelled.
  bool CountdownRunsOut = true;
  // Whether a file manager, a browser or a mail program takes what it is given.
  bool ShowFolderSucceeds = true;
  bool OpenUrlSucceeds = true;
  int Processors = 2;
  // An idle machine, whatever the test machine's own load.
  double Load = 0;

  // What was asked, in order, by the names of the calls: "ChooseFiles",
  // "ChooseFolder", "ShowMessage", "Confirm", "ChooseSaveFile", "ShowFolder",
  // "OpenUrl", "CountDownToPowerOff", "PowerOff".
  QStringList Calls;
  std::vector<TMessage> Messages;
  std::vector<TMessage> Questions;
  std::vector<QUrl> OpenedUrls;
  QStringList ShownFolders;
  int PowerOffRequests = 0;
  QString CountdownText;  // what the power-off countdown said
  int CountdownSeconds = 0;
  QString FileDialogFilter;  // the filter the file dialog was given
  QString FileDialogStart;   // the folder the file dialog was opened in
  QString FolderTitle;       // the title the folder browser was given
  QString FolderStart;       // the folder the folder browser was opened in

  QStringList ChooseFiles(QWidget*, const QString& filter, const QString& startFolder) override {
    Calls << "ChooseFiles";
    FileDialogFilter = filter;
    FileDialogStart = startFolder;
    return ChosenFiles;
  }
  QString ChooseFolder(QWidget*, const QString& title, const QString& startFolder) override {
    Calls << "ChooseFolder";
    FolderTitle = title;
    FolderStart = startFolder;
    return ChosenFolder;
  }
  void ShowMessage(QWidget*, const QString& text, const QString& title, QMessageBox::Icon icon) override {
    Calls << "ShowMessage";
    Messages.push_back({text, title, icon});
  }
  bool Confirm(QWidget*, const QString& text, const QString& title) override {
    Calls << "Confirm";
    Questions.push_back({text, title, QMessageBox::Question});
    return ConfirmAnswer;
  }
  QString ChooseSaveFile(QWidget*, const QString&, const QString&, const QString&) override {
    Calls << "ChooseSaveFile";
    return ChosenSaveFile;
  }
  bool IsOpticalDrive(const QString&) override { return OpticalDrive; }
  bool ShowFolder(const QString& folder) override {
    Calls << "ShowFolder";
    ShownFolders.push_back(folder);
    return ShowFolderSucceeds;
  }
  bool OpenUrl(const QUrl& url) override {
    Calls << "OpenUrl";
    OpenedUrls.push_back(url);
    return OpenUrlSucceeds;
  }
  bool CountDownToPowerOff(QWidget*, const QString& text, int seconds) override {
    Calls << "CountDownToPowerOff";
    CountdownText = text;
    CountdownSeconds = seconds;
    return CountdownRunsOut;
  }
  bool PowerOff(QString& error) override {
    Calls << "PowerOff";
    ++PowerOffRequests;
    if (!PowerOffSucceeds) error = "Access denied";
    return PowerOffSucceeds;
  }
  int ProcessorCount() override { return Processors; }
  double LoadAverage() override { return Load; }

  // The boxes shown so far with that text.
  int MessagesWithText(const QString& text) const {
    int count = 0;
    for (const TMessage& message : Messages) count += message.Text == text ? 1 : 0;
    return count;
  }
};

// A settings panel's record with no field at its default, so that a field
// lost on its way through a control or the settings file comes back
// different.
TPanelSettings PanelSettingsWithEveryField();

// The window's child of that name; ends the test program when it is missing,
// since every later step would fail on it.
template <class TWidget>
TWidget& ChildNamed(QObject& parent, const char* name) {
  TWidget* child = parent.findChild<TWidget*>(name);
  if (!child) qFatal("no child named %s", name);
  return *child;
}
