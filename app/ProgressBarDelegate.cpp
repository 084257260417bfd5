#include "ProgressBarDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>
#include <algorithm>

int TProgressBarDelegate::PercentOfText(const QString& text) {
  if (!text.endsWith('%')) return 0;
  bool ok = false;
  // A paused row's figure follows a word ("已暂停 37%").
  const qlonglong percent = text.chopped(1).section(' ', -1).toLongLong(&ok);
  // Reports may pass 100% when the duration was estimated short.
  return ok ? static_cast<int>(std::clamp<qlonglong>(percent, 0, 100)) : 0;
}

void TProgressBarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  const QString text = index.data(Qt::DisplayRole).toString();
  if (text.isEmpty()) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  // A word that ends the row ("失败", "已停止") is no amount of progress; an
  // empty bar under it would read as 0%.
  if (!text.endsWith('%') && !text.endsWith(QStringLiteral("N/A"))) {
    QStyleOptionViewItem centred = option;
    centred.displayAlignment = Qt::AlignCenter;
    QStyledItemDelegate::paint(painter, centred, index);
    return;
  }
  // The selection highlight stays visible around the bar.
  QStyleOptionViewItem background = option;
  initStyleOption(&background, index);
  background.text.clear();
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

  QStyleOptionProgressBar bar;
  bar.rect = option.rect.adjusted(2, 2, -2, -2);
  bar.minimum = 0;
  bar.maximum = 100;
  bar.progress = PercentOfText(text);
  bar.text = text;
  bar.textVisible = true;
  bar.textAlignment = Qt::AlignCenter;
  bar.state = option.state | QStyle::State_Horizontal;
  bar.direction = option.direction;
  bar.fontMetrics = option.fontMetrics;
  bar.palette = option.palette;
  style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
}
