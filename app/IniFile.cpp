#include "IniFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <optional>
#include <vector>

namespace {

struct TIniLine {
  QString Text;     // without its line end
  QString LineEnd;  // "\r\n", "\n", or empty for a last line without one
};

// What one line means.
struct TLineMeaning {
  enum TKind { lkOther, lkSection, lkKey } Kind = lkOther;
  QString Name;   // the section's or the key's
  QString Value;  // the key's, trimmed and unquoted
};

bool SameAsciiName(const QString& a, const QString& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    char16_t x = a[i].unicode();
    char16_t y = b[i].unicode();
    if (x >= u'A' && x <= u'Z') x += u'a' - u'A';
    if (y >= u'A' && y <= u'Z') y += u'a' - u'A';
    if (x != y) return false;
  }
  return true;
}

QString Unquoted(const QString& value) {
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
    return value.mid(1, value.size() - 2);
  return value;
}

TLineMeaning MeaningOf(const QString& text) {
  TLineMeaning meaning;
  const QString line = text.trimmed();
  if (line.isEmpty() || line.startsWith(u';')) return meaning;
  if (line.startsWith(u'[')) {
    const qsizetype close = line.indexOf(u']');
    if (close > 0) {
      meaning.Kind = TLineMeaning::lkSection;
      meaning.Name = line.mid(1, close - 1).trimmed();
    }
    return meaning;
  }
  const qsizetype equals = line.indexOf(u'=');
  if (equals <= 0) return meaning;
  meaning.Name = line.left(equals).trimmed();
  if (meaning.Name.isEmpty()) return meaning;
  meaning.Kind = TLineMeaning::lkKey;
  meaning.Value = Unquoted(line.mid(equals + 1).trimmed());
  return meaning;
}

struct TIniText {
  std::vector<TIniLine> Lines;
  // False when the file exists but could not be read or decoded: rewriting
  // it from what was understood would lose the rest.
  bool Rewritable = true;
};

// Text written in UTF-8, or failing that in the legacy Chinese code page of
// older copies of the file; nothing when it is neither.
std::optional<QString> DecodeFileText(const QByteArray& bytes) {
  QByteArray data = bytes;
  if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
  QStringDecoder utf8(QStringConverter::Utf8);
  QString text = utf8(data);
  if (!utf8.hasError()) return text;
  QStringDecoder legacy("GB18030");
  if (!legacy.isValid()) return std::nullopt;
  text = legacy(data);
  if (legacy.hasError()) return std::nullopt;
  return text;
}

// The file's lines; none when it is missing.
TIniText ReadLines(const QString& path) {
  TIniText result;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    result.Rewritable = !file.exists();
    return result;
  }
  const std::optional<QString> decoded = DecodeFileText(file.readAll());
  if (!decoded || file.error() != QFileDevice::NoError) {
    result.Rewritable = false;
    if (!decoded) return result;
  }
  const QString& text = *decoded;
  std::vector<TIniLine>& lines = result.Lines;
  qsizetype start = 0;
  while (start < text.size()) {
    const qsizetype feed = text.indexOf(u'\n', start);
    if (feed < 0) {
      lines.push_back({text.mid(start), QString()});
      break;
    }
    const bool crlf = feed > start && text[feed - 1] == u'\r';
    const qsizetype end = crlf ? feed - 1 : feed;
    lines.push_back({text.mid(start, end - start), crlf ? QStringLiteral("\r\n") : QStringLiteral("\n")});
    start = feed + 1;
  }
  return result;
}

// Where the section's lines are: its header and one past its last line.
struct TSectionSpan {
  size_t Header = 0;
  size_t End = 0;
};

std::optional<TSectionSpan> FindSection(const std::vector<TIniLine>& lines, const QString& section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const TLineMeaning header = MeaningOf(lines[i].Text);
    if (header.Kind != TLineMeaning::lkSection || !SameAsciiName(header.Name, section)) continue;
    size_t end = i + 1;
    while (end < lines.size() && MeaningOf(lines[end].Text).Kind != TLineMeaning::lkSection) ++end;
    return TSectionSpan{i, end};
  }
  return std::nullopt;
}

std::optional<size_t> FindKey(const std::vector<TIniLine>& lines, const TSectionSpan& span, const QString& key) {
  for (size_t i = span.Header + 1; i < span.End; ++i) {
    const TLineMeaning line = MeaningOf(lines[i].Text);
    if (line.Kind == TLineMeaning::lkKey && SameAsciiName(line.Name, key)) return i;
  }
  return std::nullopt;
}

std::optional<QString> FindValue(const std::vector<TIniLine>& lines, const QString& section, const QString& key) {
  const std::optional<TSectionSpan> span = FindSection(lines, section);
  if (!span) return std::nullopt;
  const std::optional<size_t> line = FindKey(lines, *span, key);
  if (!line) return std::nullopt;
  return MeaningOf(lines[*line].Text).Value;
}

// The value as it must be written to read back unchanged: quoted when its
// own blanks or quotes would otherwise be taken away.
QString StoredValue(const QString& value) {
  if (value != value.trimmed() || Unquoted(value) != value) return u'"' + value + u'"';
  return value;
}

bool FitsOnOneLine(const QString& text) { return !text.contains(u'\n') && !text.contains(u'\r'); }

bool IsStorableName(const QString& name) {
  return !name.trimmed().isEmpty() && name == name.trimmed() && FitsOnOneLine(name) && !name.contains(u'=') &&
         !name.contains(u']') && !name.startsWith(u';') && !name.startsWith(u'[');
}

// New lines follow the file's own line ends.
QString LineEndOf(const std::vector<TIniLine>& lines) {
  for (const TIniLine& line : lines)
    if (!line.LineEnd.isEmpty()) return line.LineEnd;
  return QStringLiteral("\n");
}

bool WriteLines(const QString& path, const std::vector<TIniLine>& lines) {
  QString text;
  for (const TIniLine& line : lines) text += line.Text + line.LineEnd;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const QByteArray bytes = text.toUtf8();
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

}  // namespace

TIniFile::TIniFile(QString path) : FPath(std::move(path)) {}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const {
  return FindValue(ReadLines(FPath).Lines, section, key).value_or(defaultValue);
}

bool TIniFile::HasKey(const QString& section, const QString& key) const {
  return FindValue(ReadLines(FPath).Lines, section, key).has_value();
}

bool TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  if (!IsStorableName(section) || !IsStorableName(key) || !FitsOnOneLine(value)) return false;
  TIniText file = ReadLines(FPath);
  if (!file.Rewritable) return false;
  std::vector<TIniLine>& lines = file.Lines;
  const QString lineEnd = LineEndOf(lines);
  const QString keyLine = key + u'=' + StoredValue(value);
  const std::optional<TSectionSpan> span = FindSection(lines, section);
  if (!span) {
    if (!lines.empty() && lines.back().LineEnd.isEmpty()) lines.back().LineEnd = lineEnd;
    lines.push_back({u'[' + section + u']', lineEnd});
    lines.push_back({keyLine, lineEnd});
  } else if (const std::optional<size_t> existing = FindKey(lines, *span, key)) {
    lines[*existing].Text = keyLine;
  } else {
    // After the section's last key, so that blank lines and comments that
    // lead into the next section stay with it.
    size_t after = span->Header;
    for (size_t i = span->Header + 1; i < span->End; ++i)
      if (MeaningOf(lines[i].Text).Kind == TLineMeaning::lkKey) after = i;
    if (lines[after].LineEnd.isEmpty()) lines[after].LineEnd = lineEnd;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after) + 1, TIniLine{keyLine, lineEnd});
  }
  return WriteLines(FPath, lines);
}
