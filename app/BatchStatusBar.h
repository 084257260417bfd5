#pragma once
// The main window's status-bar part for a batch: files done out of the
// total, the overall percentage, elapsed and remaining time and the speed
// against real time. It keeps the batch's figures and its own clock, and
// redraws once a second so that the times move between progress notices.
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "BatchStatus.h"

class QLabel;
class QProgressBar;

class TBatchStatusBar : public QWidget {
  Q_OBJECT
public:
  explicit TBatchStatusBar(QWidget* parent = nullptr);

  // The batch's notices, by file (the list's row).
  void StartBatch(const std::vector<TBatchFile>& files);
  void FileProgress(int file, int64_t outputTimeUs, int64_t totalTimeUs);
  void FileEnded(int file, TJobOutcome end);
  void BatchEnded();
  // The batch's clock stops while it is paused, and the bar says so.
  void SetPaused(bool paused);
  // Nothing to show: the list was cleared.
  void Clear();

  // The file's remaining time while it converts, -1 otherwise.
  int64_t FileRemainingMs(int file) const;
  TBatchFigures Figures() const;

signals:
  // The figures were drawn again (on a notice or by the clock).
  void Refreshed();

private:
  int64_t NowMs() const;
  void Refresh();

  TBatchStatus FStatus;
  QElapsedTimer FClock;
  QTimer FTicker;
  QLabel* lblFiles = nullptr;
  QProgressBar* pbOverall = nullptr;
  QLabel* lblElapsed = nullptr;
  QLabel* lblRemaining = nullptr;
  QLabel* lblSpeed = nullptr;
};
