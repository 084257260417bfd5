#pragma once
// Draws a list cell's progress text ("42%", "N/A", "100%") inside a
// progress bar, as converters show it. An empty cell is drawn as usual, an
// outcome word centred without a bar.
#include <QStyledItemDelegate>

class TProgressBarDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The bar's fill for a cell text: the leading number of "42%", capped to
  // 0..100; 0 for anything else ("N/A": nothing is known).
  static int PercentOfText(const QString& text);
};
