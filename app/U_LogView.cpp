/*
 * Shows a log window that appends time-stamped lines, marks and colours errors and warnings, and
 * keeps at most MaximumLines lines. Its buttons copy the selection or the whole log to the
 * clipboard, save the log through the platform's save dialog, clear it, or close the window. Text
 * adds a final newline and feeds both copying and saving.
 */
#include "U_LogView.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTime>
#include <QVBoxLayout>

#include "PlatformServices.h"

namespace {

// A long session with verbose libraries must not grow without bound; the
// oldest lines go first.
constexpr int MaximumLines = 20000;

// Panic, fatal and error all count as errors, both for the red bold format and for the "[错误]"
// mark.
bool IsErrorLevel(TLogLevel level) { return level == llPanic || level == llFatal || level == llError; }

// Plain lines keep no colour of their own, so they follow the palette.
QTextCharFormat FormatOfLevel(TLogLevel level) {
  // A format left empty sets nothing, so lines of other levels take the editor's own colour.
  QTextCharFormat format;
  if (IsErrorLevel(level)) {
    format.setForeground(QColor(0xc0, 0x00, 0x00));
    format.setFontWeight(QFont::Bold);
  } else if (level == llWarning) {
    format.setForeground(QColor(0xa0, 0x60, 0x00));
  }
  return format;
}

}  // namespace

TFrm_LogView::TFrm_LogView(TPlatformServices& services, QWidget* parent)
    : QWidget(parent, Qt::Window), FServices(services) {
  setObjectName("Frm_LogView");
  setWindowTitle(QStringLiteral("转换日志"));
  memLog = new QPlainTextEdit(this);
  memLog->setObjectName("memLog");
  memLog->setReadOnly(true);
  memLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Each line is one block, so once the limit is reached the oldest line is dropped for each new
  // one.
  memLog->setMaximumBlockCount(MaximumLines);
  memLog->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  btnCopy = new QPushButton(QStringLiteral("复制"), this);
  btnCopy->setObjectName("btnCopy");
  btnSave = new QPushButton(QStringLiteral("保存..."), this);
  btnSave->setObjectName("btnSave");
  btnClear = new QPushButton(QStringLiteral("清空"), this);
  btnClear->setObjectName("btnClear");
  btnClose = new QPushButton(QStringLiteral("关闭"), this);
  btnClose->setObjectName("btnClose");
  connect(btnCopy, &QPushButton::clicked, this, &TFrm_LogView::CopyLines);
  connect(btnSave, &QPushButton::clicked, this, &TFrm_LogView::SaveLines);
  connect(btnClear, &QPushButton::clicked, this, &TFrm_LogView::ClearLines);
  connect(btnClose, &QPushButton::clicked, this, &QWidget::close);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnCopy);
  buttons->addWidget(btnSave);
  buttons->addWidget(btnClear);
  buttons->addStretch(1);
  buttons->addWidget(btnClose);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(memLog, 1);
  layout->addLayout(buttons);
  resize(760, 420);
}

QString TFrm_LogView::LevelMark(TLogLevel level) {
  if (IsErrorLevel(level)) return QStringLiteral("[错误]");
  if (level == llWarning) return QStringLiteral("[警告]");
  return QString();
}

void TFrm_LogView::AddLine(TLogLevel level, const QString& text) {
  // A warning reads "hh:mm:ss [警告] text"; a line with no mark is just the time, a space and the
  // text.
  QString line = QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) + u' ';
  const QString mark = LevelMark(level);
  if (!mark.isEmpty()) line += mark + u' ';
  line += text;

  // Only a reader at the bottom is carried along; one who scrolled up to
  // read keeps the place.
  QScrollBar* scroll = memLog->verticalScrollBar();
  // Read before inserting, since the new line raises the scroll bar's maximum.
  const bool atBottom = scroll->value() == scroll->maximum();
  QTextCursor cursor(memLog->document());
  cursor.movePosition(QTextCursor::End);
  // A new block is started only after the first line, so the document never begins with an empty
  // line.
  if (!memLog->document()->isEmpty()) cursor.insertBlock();
  cursor.insertText(line, FormatOfLevel(level));
  if (atBottom) scroll->setValue(scroll->maximum());
}

QString TFrm_LogView::Text() const {
  const QString text = memLog->toPlainText();
  // An empty log stays empty rather than becoming a lone newline.
  return text.isEmpty() ? text : text + u'\n';
}

bool TFrm_LogView::SaveTo(const QString& path, QString& error) const {
  QSaveFile file(path);
  const QByteArray bytes = Text().toUtf8();
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed or
  // short write leaves any existing file untouched.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    error = file.errorString();
    return false;
  }
  return true;
}

void TFrm_LogView::CopyLines() {
  const QString selected = memLog->textCursor().selection().toPlainText();
  // Without a selection, the whole log is copied.
  QApplication::clipboard()->setText(selected.isEmpty() ? Text() : selected);
}

void TFrm_LogView::SaveLines() {
  const QString path =
      FServices.ChooseSaveFile(this, QStringLiteral("保存转换日志"), QDir::homePath() + QStringLiteral("/转换日志.txt"),
                               QStringLiteral("Text Files (*.txt);;All Files (*)"));
  // An empty path saves nothing and shows no message.
  if (path.isEmpty()) return;
  QString error;
  if (SaveTo(path, error)) return;
  FServices.ShowMessage(this, "[ " + path + " ] 日志保存失败，请您重新选择一个文件! (" + error + ")", windowTitle(),
                        QMessageBox::Warning);
}

void TFrm_LogView::ClearLines() { memLog->clear(); }
