/*
 * Compares a saved report with an expected one line by line, turning placeholders in expected
 * lines into regular-expression pieces, and then checks the counts those placeholders hide.
 * LineMatches builds one anchored pattern per expected line. CompareWithExpected walks both lists
 * with separate indices, so that {PROGRESS} can consume a run of lines. CheckTransferCounts is a
 * small state machine over start, progress, cut-off and end lines. ReportLines splits raw bytes at
 * LF, noting line-end and encoding faults as it goes. The shared expressions are function-local
 * statics, built on first use.
 */
#include "ReportPattern.h"

#include <QRegularExpression>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace {

// Hours are limited to 00–23, so "24:00:00.000" fails. Exactly three millisecond digits are
// required.
const QString TimeOfDay = uR"((?:[01]\d|2[0-3]):[0-5]\d:[0-5]\d\.\d{3})"_s;
// The pieces are joined into one pattern. The trailing GMT is required, so a date without its zone
// fails.
const QString HttpDate = uR"((?:Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d )"
                         uR"((?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} )"
                         uR"((?:[01]\d|2[0-3]):[0-5]\d:[0-5]\d GMT)"_s;

const QRegularExpression &ProgressLine() {
  // Anchored at both ends, so a progress line carries no time prefix. Group 1 is the byte count.
  static const QRegularExpression regex(uR"(^\.\. media received \( (\d+) bytes \)$)"_s);
  return regex;
}

const QRegularExpression &Placeholder() {
  // Group 1 is the placeholder's name. Group 2 holds N only for BYTES. Braces around any other
  // text stay literal.
  static const QRegularExpression regex(uR"(\{(TIME|DATE|BYTES>=(\d+))\})"_s);
  return regex;
}

// Whether AActual fits the expected line AExpected, placeholders included.
bool LineMatches(const QString &AExpected, const QString &AActual) {
  // A line without a brace is compared exactly. A line with braces but no placeholder still
  // matches literally through the escaping below.
  if (!AExpected.contains(u'{'))
    return AExpected == AActual;
  QString pattern = u"^"_s;
  QList<qint64> minimums; // of the {BYTES>=N} in order, one capture each
  qsizetype from = 0;
  QRegularExpressionMatchIterator it = Placeholder().globalMatch(AExpected);
  while (it.hasNext()) {
    const QRegularExpressionMatch match = it.next();
    // The text between placeholders is escaped, so literal parentheses such as "( " match
    // themselves.
    pattern += QRegularExpression::escape(AExpected.mid(from, match.capturedStart() - from));
    const QString name = match.captured(1);
    if (name == u"TIME"_s) {
      pattern += TimeOfDay;
    } else if (name == u"DATE"_s) {
      pattern += HttpDate;
    } else {
      // Only BYTES adds a capture group, because the TIME and DATE pieces use non-capturing
      // groups. The i-th capture is therefore the i-th {BYTES>=N}, paired with minimums[i].
      pattern += uR"((\d+))"_s;
      minimums.append(match.captured(2).toLongLong());
    }
    from = match.capturedEnd();
  }
  pattern += QRegularExpression::escape(AExpected.mid(from)) + u'$';
  const QRegularExpressionMatch match = QRegularExpression(pattern).match(AActual);
  if (!match.hasMatch())
    return false;
  for (qsizetype i = 0; i < minimums.size(); ++i) {
    bool ok = false;
    // For example, "( {BYTES>=40000} bytes )" against "( 48909 bytes )" captures 48909, which is
    // at least 40000 and passes. 39999 fails. A count too long for qint64 makes ok false and fails
    // too.
    const qint64 count = match.captured(static_cast<int>(i) + 1).toLongLong(&ok);
    if (!ok || count < minimums[i])
      return false;
  }
  return true;
}

QString Mismatch(qsizetype AExpectedAt, const QStringList &AActual, qsizetype AActualAt,
                 const QString &AWanted) {
  QString text = u"line %1 of the report (line %2 of the expected report)\n"_s.arg(AActualAt + 1)
                     .arg(AExpectedAt + 1);
  text += u"  expected: "_s + AWanted + u'\n';
  text += u"  actual:   "_s +
          (AActualAt < AActual.size() ? AActual[AActualAt] : u"<end of the report>"_s) + u'\n';
  text += u"  after:\n"_s;
  for (qsizetype i = std::max<qsizetype>(0, AActualAt - 4); i < AActualAt; ++i)
    text += u"    "_s + AActual[i] + u'\n';
  return text;
}

} // namespace

QString CompareWithExpected(const QStringList &AExpected, const QStringList &AActual) {
  qsizetype actual = 0;
  // The report index moves separately because {PROGRESS} consumes any number of report lines.
  for (qsizetype expected = 0; expected < AExpected.size(); ++expected) {
    const QString &line = AExpected[expected];
    if (line == u"{PROGRESS}"_s) {
      const qsizetype first = actual;
      // Takes every consecutive progress line, so the next expected line must match whatever
      // follows the run.
      while (actual < AActual.size() && ProgressLine().match(AActual[actual]).hasMatch())
        ++actual;
      if (actual == first)
        return Mismatch(expected, AActual, actual,
                        u"one or more lines \".. media received ( N bytes )\""_s);
      continue;
    }
    // If the report ends first, the mismatch shows "<end of the report>" as the actual line.
    if (actual >= AActual.size() || !LineMatches(line, AActual[actual]))
      return Mismatch(expected, AActual, actual, line);
    ++actual;
  }
  // Report lines left over after the last expected line are a mismatch too.
  if (actual < AActual.size())
    return Mismatch(AExpected.size(), AActual, actual, u"<end of the report>"_s);
  return {};
}

QString CheckTransferCounts(const QStringList &ALines) {
  static const QRegularExpression start(u"^"_s + TimeOfDay + u" Start of receiving media$"_s);
  static const QRegularExpression end(u"^"_s + TimeOfDay +
                                      uR"( End of receiving media \( total (\d+) bytes \)$)"_s);
  static const QRegularExpression cutOff(
      u"^"_s + TimeOfDay +
      uR"( One (?:block|second|minute) of media received \( (\d+) bytes \)$)"_s);
  QStringList faults;
  bool inTransfer = false;
  qint64 sum = 0;
  // -1 means no cut-off yet in the current transfer. A sentinel is needed because a cut-off of 0
  // bytes is possible.
  qint64 cutOffCount = -1;
  // All faults are collected rather than stopping at the first. Each is tagged with a 1-based line
  // number.
  for (qsizetype i = 0; i < ALines.size(); ++i) {
    const QString &line = ALines[i];
    const QString where = u"line %1: "_s.arg(i + 1);
    QRegularExpressionMatch match;
    if (start.match(line).hasMatch()) {
      if (inTransfer)
        faults.append(where + u"a transfer starts before the last one ended"_s);
      inTransfer = true;
      sum = 0;
      cutOffCount = -1;
    } else if ((match = ProgressLine().match(line)).hasMatch()) {
      if (!inTransfer)
        faults.append(where + u"progress outside a transfer"_s);
      if (cutOffCount >= 0)
        faults.append(where + u"progress after the cut-off"_s);
      // Counted even when faulted, so the totals compared later still include this line.
      sum += match.captured(1).toLongLong();
    } else if ((match = cutOff.match(line)).hasMatch()) {
      const qint64 count = match.captured(1).toLongLong();
      if (!inTransfer || cutOffCount >= 0)
        faults.append(where + u"a cut-off outside a transfer or a second one in it"_s);
      // For example, 16141 + 16384 + 16384 = 48909 must equal the cut-off's count.
      if (count != sum)
        faults.append(where +
                      u"cut off at %1 bytes, the progress adds up to %2"_s.arg(count).arg(sum));
      cutOffCount = count;
    } else if ((match = end.match(line)).hasMatch()) {
      const qint64 total = match.captured(1).toLongLong();
      if (!inTransfer)
        faults.append(where + u"the end of a transfer that did not start"_s);
      if (total != sum)
        faults.append(where +
                      u"a total of %1 bytes, the progress adds up to %2"_s.arg(total).arg(sum));
      // sum is kept until the next start, so the check of any later cut-off or end still compares
      // against it.
      inTransfer = false;
    }
  }
  if (inTransfer)
    faults.append(u"the last transfer has no end"_s);
  return faults.join(u'\n');
}

QList<QStringList> RequestHeadsOf(const QStringList &ALines) {
  // Only GET or HEAD request lines open a head, so a response line such as "HTTP/1.1 200 OK" is
  // skipped.
  static const QRegularExpression requestLine(uR"(^(?:GET|HEAD) \S+ HTTP/1\.1$)"_s);
  QList<QStringList> heads;
  for (qsizetype i = 0; i < ALines.size(); ++i) {
    if (!requestLine.match(ALines[i]).hasMatch())
      continue;
    QStringList head;
    // Advances i up to the empty line, which the outer ++i then skips. A head with no empty line
    // runs to the end of the list.
    for (; i < ALines.size() && !ALines[i].isEmpty(); ++i)
      head.append(ALines[i]);
    heads.append(head);
  }
  return heads;
}

QStringList ReportLines(const QByteArray &ABytes, QString *AFault) {
  QStringList faults;
  if (ABytes.startsWith("\xEF\xBB\xBF"))
    faults.append(u"the report starts with a byte-order mark"_s);
  // Empty bytes give no lines and no fault.
  if (!ABytes.isEmpty() && !ABytes.endsWith("\r\n"))
    faults.append(u"the last line has no CR LF"_s);
  QStringList lines;
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
  qsizetype from = 0;
  while (from < ABytes.size()) {
    // With no further LF, the last line runs to the end of the bytes.
    qsizetype lf = ABytes.indexOf('\n', from);
    if (lf < 0)
      lf = ABytes.size();
    const qsizetype cr = ABytes.indexOf('\r', from);
    // lf > from keeps lf - 1 inside the current line. A lone "\n" at from is therefore a bare LF,
    // not CR LF.
    const bool endsWithCrLf = lf < ABytes.size() && lf > from && ABytes[lf - 1] == '\r';
    const qsizetype textEnd = endsWithCrLf ? lf - 1 : lf;
    if (lf < ABytes.size() && !endsWithCrLf)
      faults.append(u"line %1 ends with a bare LF"_s.arg(lines.size() + 1));
    // cr is the first CR from the line's start. It equals textEnd for the CR of CR LF and lies
    // beyond it for a later line, so only a CR before textEnd is bare. In "a\rb\r\n" the first CR
    // is at 1, before textEnd 3.
    if (cr >= 0 && cr < textEnd)
      faults.append(u"line %1 holds a bare CR"_s.arg(lines.size() + 1));
    // The CR of CR LF is left out. A bare CR stays in the line's text.
    lines.append(decoder.decode(ABytes.sliced(from, textEnd - from)));
    from = lf + 1;
  }
  // One decoder is shared by all lines, so its error state is read once at the end.
  if (decoder.hasError())
    faults.append(u"the report is not valid UTF-8"_s);
  if (AFault)
    *AFault = faults.join(u'\n');
  return lines;
}
