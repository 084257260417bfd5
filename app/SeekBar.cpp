/*
 * Turns a slider into a seek bar over a 0..maximum scale of the media's duration. A highlighted
 * band from FSelStart to FSelEnd shows how far playback has reached. Changes made by the code go
 * through SetValueQuietly, whose flag stops ValueChanged from emitting seekRequested. Changes made
 * by the user emit seekRequested at once, or only once on release while the button or thumb is
 * held. Track maps pixels to values, both for placing the thumb on a click and for drawing the
 * band.
 */
#include "SeekBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cmath>

#include "MediaProbe.h"

TSeekBar::TSeekBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setTickPosition(QSlider::NoTicks);
  setTracking(true);
  connect(this, &QSlider::valueChanged, this, &TSeekBar::ValueChanged);
}

// Goes through the quiet setter, so a reset asks for no seek.
void TSeekBar::Reset() {
  setEnabled(false);
  SetValueQuietly(0);
  SetSelection(0, 0);
}

// Keeps the thumb at the same fraction of the bar: value 50 of 100 with a new maximum of 400
// becomes 200. A seekMax of 0 or less keeps the old maximum. Ticks are a tenth of the range (10
// gives 1, 300 gives 30). The page step is 2 up to 9, 5 from 10 to 99, and a twentieth from 100
// (400 gives 20).
void TSeekBar::ApplySeekMaximum(int seekMax) {
  const bool wasEnabled = isEnabled();
  const double relative = maximum() > 0 ? double(value()) / maximum() : 0.0;
  setEnabled(false);
  if (seekMax > 0) setMaximum(std::min(seekMax, int(SeekMaximumLimit)));
  const int top = maximum();
  setTickInterval(top <= 10 ? 1 : top / 10);
  setPageStep(top <= 9 ? 2 : top >= 100 ? top / 20 : 5);
  SetValueQuietly(static_cast<int>(std::lround(relative * top)));
  setEnabled(wasEnabled);
}

void TSeekBar::ShowPlayed(int64_t pts, int64_t durationUS) {
  if (pts < 0 || durationUS <= 0) return;
  // Scaled in 64 bits, then capped at the maximum. For example, maximum 1000, pts 30 s and
  // duration 120 s give 250.
  const int reached = static_cast<int>(std::min<int64_t>(int64_t(maximum()) * pts / durationUS, maximum()));
  SetSelection(FSelStart, reached);
  // The thumb follows playback only while the user is not holding it.
  if (!FSeekUpdating && !FButtonDown && !isSliderDown()) SetValueQuietly(reached);
}

// The inverse of ShowPlayed's scaling, truncated: value 250 of 1000 over 120 s gives 30 s.
int64_t TSeekBar::SeekTarget(int64_t durationUS) const {
  // The bar may never have been given a maximum.
  return maximum() > 0 ? durationUS * value() / maximum() : 0;
}

void TSeekBar::SetSelection(int start, int end) {
  // ShowPlayed calls this for every position, so an unchanged band causes no repaint.
  if (start == FSelStart && end == FSelEnd) return;
  FSelStart = start;
  FSelEnd = end;
  update();
}

void TSeekBar::SetValueQuietly(int value) {
  FSeekUpdating = true;
  setValue(value);
  // valueChanged reaches ValueChanged on this same object during setValue, so the flag is still
  // set when it is checked.
  FSeekUpdating = false;
}

void TSeekBar::ValueChanged(int value) {
  if (FSeekUpdating) return;
  // A drag or a held button moves the value many times: one seek, on release.
  if (FButtonDown || isSliderDown()) {
    FSeekPending = true;
    return;
  }
  emit seekRequested(value);
}

TSeekBar::TTrack TSeekBar::Track() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  // Left is where the thumb's centre sits at the minimum, and Span is how far that centre can
  // travel. Span is never negative.
  return {groove.left() + handle.width() / 2, std::max(0, groove.width() - handle.width())};
}

int TSeekBar::ValueAt(int x) const {
  const TTrack track = Track();
  // Clamping makes a press past either end give the minimum or the maximum.
  return QStyle::sliderValueFromPosition(minimum(), maximum(), std::clamp(x - track.Left, 0, track.Span), track.Span);
}

bool TSeekBar::OnHandle(const QPoint& point) const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this).contains(point);
}

void TSeekBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    FButtonDown = true;
    // Most styles step by a page on a click beside the thumb. The thumb
    // goes to the pointer instead and the press then takes hold of it: a
    // click seeks to that point on release, a drag goes on from there.
    const QPoint point = event->position().toPoint();
    // FButtonDown is already set, so this change only marks a pending seek, and the base press
    // then finds the thumb under the pointer.
    if (!OnHandle(point)) setValue(ValueAt(point.x()));
  }
  QSlider::mousePressEvent(event);
}

void TSeekBar::mouseReleaseEvent(QMouseEvent* event) {
  QSlider::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton) return;
  FButtonDown = false;
  // A drag that changed no value leaves nothing pending, so it causes no seek.
  if (FSeekPending) {
    FSeekPending = false;
    emit seekRequested(value());
  }
}

void TSeekBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionSlider option;
  initStyleOption(&option);
  // Without the thumb while there is nothing to seek in.
  option.subControls = isEnabled() ? (QStyle::SC_SliderGroove | QStyle::SC_SliderHandle) : QStyle::SC_SliderGroove;
  const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
  QStyleOptionSlider grooveOnly = option;
  grooveOnly.subControls = QStyle::SC_SliderGroove;
  // The groove is drawn alone so the band can lie over it and under the thumb.
  style()->drawComplexControl(QStyle::CC_Slider, &grooveOnly, &painter, this);
  // The band needs a nonzero length and a range with more than one value.
  if (FSelEnd > FSelStart && maximum() > minimum()) {
    const TTrack track = Track();
    const int left = track.Left + QStyle::sliderPositionFromValue(minimum(), maximum(), FSelStart, track.Span);
    const int right = track.Left + QStyle::sliderPositionFromValue(minimum(), maximum(), FSelEnd, track.Span);
    // A third of the groove's height, at least 2 pixels, centred on the groove.
    const int height = std::max(2, groove.height() / 3);
    painter.fillRect(QRect(left, groove.center().y() - height / 2, right - left, height),
                     palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Highlight));
  }
  if (isEnabled()) {
    option.subControls = QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
  }
}
