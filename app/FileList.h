#pragma once
// The file list of the main window: one line per row of the model
// (FileRows.h), its columns, texts and tooltip. It shows the rows and
// nothing else; what a row holds is the model's to change.
#include <QTreeWidget>

class TFileRows;

// Columns of the file list; the hidden ones keep their places.
enum TFileColumn : int {
  fcCaption,
  fcDuration,
  fcFileSize,
  fcOutputFile,
  fcProgress,
  fcFPS,
  fcCurrentTime,
  fcOutputSize,
  fcPath,
  fcLength,
  fcOutputBytes,
  fcOutputFormat,
  FileColumnCount
};

class TFileList : public QTreeWidget {
  Q_OBJECT
public:
  explicit TFileList(const TFileRows& rows, QWidget* parent = nullptr);

  // The row selected, -1 when none is.
  int SelectedRow() const;
  // Whether the settings copy the streams: every row's tooltip says so.
  void SetCopyStreams(bool copies);

private:
  void RowAdded(int row);
  void RowRemoved(int row);
  // Every cell and the tooltip of the line from its row.
  void ShowRow(int row);

  const TFileRows& FRows;
  bool FCopyStreams = false;
};
