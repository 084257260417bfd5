#pragma once
// What the application asks of the desktop: dialogs, message boxes, the file
// manager, links, power-off, the processor count. Windows reach the desktop
// only through this interface, so tests substitute their own and never open
// a real dialog or power the machine off.
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

class QWidget;

class TPlatformServices {
public:
  virtual ~TPlatformServices() = default;

  // The file dialog: existing files, several at once, in the order chosen;
  // empty when cancelled. The filter is in Qt's form ("desc (*.A *.B);;...");
  // the dialog opens in the start folder.
  virtual QStringList ChooseFiles(QWidget* parent, const QString& filter, const QString& startFolder) = 0;
  // The folder browser; empty when cancelled.
  virtual QString ChooseFolder(QWidget* parent, const QString& title, const QString& startFolder) = 0;
  // A modal message box with one button.
  virtual void ShowMessage(QWidget* parent, const QString& text, const QString& title,
                           QMessageBox::Icon icon) = 0;
  // A modal question answered with yes or no; true for yes.
  virtual bool Confirm(QWidget* parent, const QString& text, const QString& title) = 0;
  // The save dialog, starting at the suggested path; empty when cancelled.
  // The filter is in Qt's form.
  virtual QString ChooseSaveFile(QWidget* parent, const QString& title, const QString& suggestedPath,
                                 const QString& filter) = 0;
  // Whether the folder lies on an optical disc.
  virtual bool IsOpticalDrive(const QString& folder) = 0;
  // Shows the folder in the file manager, selected in its parent when the
  // file manager can do that. False when nothing could show it.
  virtual bool ShowFolder(const QString& folder) = 0;
  // Opens a folder, a web page or a mail with the desktop's default program.
  // False when the desktop has no program for it.
  virtual bool OpenUrl(const QUrl& url) = 0;
  // The box before a power-off nobody may be there to confirm: the text,
  // then the seconds counting down; it closes by itself at zero. True when
  // the time ran out, false when someone cancelled the power-off.
  virtual bool CountDownToPowerOff(QWidget* parent, const QString& text, int seconds) = 0;
  // Asks the system to power off without forcing other programs to close.
  // False with the reason in `error` when the request was refused.
  virtual bool PowerOff(QString& error) = 0;
  // Processors available to this process, at least 1.
  virtual int ProcessorCount() = 0;
  // The system's load over the last minute, or -1 when unknown.
  virtual double LoadAverage() = 0;
};

// The real desktop.
std::unique_ptr<TPlatformServices> CreateDesktopServices();
