#pragma once
// The conversion log window: the logger's lines and the main window's own
// notes as they arrive, errors and warnings marked, to be read, copied or
// saved when a file does not convert as expected.
#include <QString>
#include <QWidget>

#include "FFLog.h"

class QPlainTextEdit;
class QPushButton;
class TPlatformServices;

class TFrm_LogView : public QWidget {
  Q_OBJECT
public:
  TFrm_LogView(TPlatformServices& services, QWidget* parent = nullptr);

  // Appends one line, stamped with the time and, for errors and warnings,
  // marked in words and colour. Main thread only.
  void AddLine(TLogLevel level, const QString& text);
  // Every line as shown, one per text line: what "保存..." writes.
  QString Text() const;
  // Writes Text() into the file as UTF-8; false with the system's reason.
  bool SaveTo(const QString& path, QString& error) const;
  // The marker a line of that level carries; empty for the plain ones.
  static QString LevelMark(TLogLevel level);

public slots:
  // The selected lines, or every line when none is selected, to the clipboard.
  void CopyLines();
  // Asks for a file and saves every line into it.
  void SaveLines();
  void ClearLines();

private:
  TPlatformServices& FServices;
  QPlainTextEdit* memLog = nullptr;
  QPushButton* btnCopy = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnClear = nullptr;
  QPushButton* btnClose = nullptr;
};
