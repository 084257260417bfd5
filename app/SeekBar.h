#pragma once
// The seek bar of the players' windows: a slider without ticks whose
// selection shows how far playback got, whose thumb is hidden while it is
// disabled, and which asks for a seek once per user move: at once for keys
// and the wheel, on release for a click, a drag or a held button, never when
// the window itself moves it. A click on the groove goes to that point.
#include <QSlider>
#include <cstdint>

class TSeekBar : public QSlider {
  Q_OBJECT
public:
  explicit TSeekBar(QWidget* parent = nullptr);

  // Disabled, at 0, with an empty selection.
  void Reset();
  // A new maximum from probing (ignored unless positive, capped at the bar's
  // limit); the position keeps its relative place, steps follow the size.
  void ApplySeekMaximum(int seekMax);
  // Playback reached pts of a file of the duration (microseconds): the
  // selection grows to it and, unless the user holds the thumb, the thumb
  // follows without asking for a seek.
  void ShowPlayed(int64_t pts, int64_t durationUS);
  // Where the user asked to go in a file of the duration.
  int64_t SeekTarget(int64_t durationUS) const;

  int SelStart() const { return FSelStart; }
  int SelEnd() const { return FSelEnd; }
  void SetSelection(int start, int end);

signals:
  void seekRequested(int value);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  // Where the thumb's centre can be: from the left end, across span pixels.
  struct TTrack {
    int Left;
    int Span;
  };
  TTrack Track() const;
  int ValueAt(int x) const;
  bool OnHandle(const QPoint& point) const;
  void ValueChanged(int value);
  // Moves the thumb without asking for a seek.
  void SetValueQuietly(int value);

  int FSelStart = 0;
  int FSelEnd = 0;
  bool FSeekUpdating = false;
  bool FButtonDown = false;
  bool FSeekPending = false;
};
