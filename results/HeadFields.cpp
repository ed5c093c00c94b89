/*
 * Splits a raw head into its start line and its trimmed name and value fields, and answers
 * case-insensitive lookups on them. SplitHead also works out the head's byte size as sent.
 */
#include "HeadFields.h"

using namespace Qt::StringLiterals;

QString THeadFields::Value(QStringView AName) const {
  for (const auto &[name, value] : Fields)
    if (name.compare(AName, Qt::CaseInsensitive) == 0)
      return value;
  return {};
}

THeadFields SplitHead(const QByteArray &AHead) {
  THeadFields head;
  if (AHead.isEmpty())
    return head;
  head.Size = AHead.size();
  // Size always counts the closing empty line. A head ending in a single CR LF gains 2 bytes, and
  // one with no line end at all gains 4.
  if (!AHead.endsWith("\r\n\r\n"))
    head.Size += AHead.endsWith("\r\n") ? 2 : 4; // the empty line the log leaves off
  bool first = true;
  for (QByteArray line : AHead.split('\n')) {
    if (line.endsWith('\r'))
      line.chop(1);
    if (first) {
      head.StartLine = QString::fromUtf8(line);
      first = false;
      continue;
    }
    if (line.isEmpty())
      continue;
    // A continuation line with nothing before it to join is treated like any other line and is
    // dropped for lack of a colon.
    if ((line.startsWith(' ') || line.startsWith('\t')) && !head.Fields.isEmpty()) {
      head.Fields.last().second += u' ' + QString::fromUtf8(line.trimmed()); // folded
      continue;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
      continue;
    head.Fields.append({QString::fromUtf8(line.left(colon).trimmed()),
                        QString::fromUtf8(line.mid(colon + 1).trimmed())});
  }
  return head;
}
