/*
 * Reads two DLNA header values by turning their separators into line breaks and splitting them as
 * lines: ParseOperationFlags takes the OP digits of a contentFeatures value, ParseTimeSeekRange
 * the times of an npt range.
 */
#include "DlnaFields.h"

#include "InvariantFormat.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Lines as a string list reads them: CR LF, LF or CR ends a line, and a break
// at the very end does not make an empty last line.
QStringList SplitLines(const QString &AText) {
  QString text = AText;
  text.replace(u"\r\n"_s, u"\n"_s);
  text.replace(u'\r', u'\n');
  QStringList lines = text.split(u'\n');
  if (!lines.isEmpty() && lines.last().isEmpty())
    lines.removeLast();
  return lines;
}

} // namespace

TOperationFlags ParseOperationFlags(const QString &AContentFeatures) {
  TOperationFlags flags;
  const QStringList fields = SplitLines(QString(AContentFeatures).replace(u';', u'\n'));
  for (const QString &field : fields) {
    const qsizetype equals = field.indexOf(u'=');
    if (equals < 0)
      continue;
    if (field.left(equals).compare(u"DLNA.ORG_OP"_s, Qt::CaseInsensitive) != 0)
      continue;
    flags.Found = true;
    flags.Value = field.mid(equals + 1);
    break;
  }
  // The digits are not validated: a Value of "1" gives TimeSeek only, and no OP field gives
  // neither.
  flags.TimeSeek = flags.Value.size() >= 1 && flags.Value.at(0) == u'1';
  flags.ByteSeek = flags.Value.size() >= 2 && flags.Value.at(1) == u'1';
  return flags;
}

TTimeRange ParseTimeSeekRange(const QString &AValue) {
  QString text = AValue;
  const qsizetype prefix = text.indexOf(u"npt="_s, 0, Qt::CaseInsensitive);
  if (prefix >= 0)
    text.remove(prefix, 4);
  // Only the first "-" and the first "/" become breaks: "npt=10-20/100" gives three lines, while
  // "npt=10-" leaves "10" and a trailing break that SplitLines drops, so FieldCount is 1.
  if (const qsizetype hyphen = text.indexOf(u'-'); hyphen >= 0)
    text.replace(hyphen, 1, u"\r\n"_s);
  if (const qsizetype slash = text.indexOf(u'/'); slash >= 0)
    text.replace(slash, 1, u"\r\n"_s);
  const QStringList lines = SplitLines(text);
  TTimeRange range;
  range.FieldCount = int(std::min<qsizetype>(lines.size(), 3));
  if (lines.size() >= 1)
    range.Start = ParseSeconds(lines[0]);
  if (lines.size() >= 2)
    range.End = ParseSeconds(lines[1]);
  if (lines.size() >= 3)
    range.Duration = ParseSeconds(lines[2]);
  return range;
}
