/*
 * Holds the suite's fixed test list and separator line, and sorts a logged text into a verdict
 * kind by its wording. The list and the separator are function-local statics, built on the first
 * call and handed out by reference after that. VerdictOf first strips trailing CR LF pairs with
 * WithoutLineEnd. It then rejects any text that still spans several lines or lacks the verdict
 * prefix, and only then matches the skip form and the plain verdict kinds. SkipReasonOf calls
 * VerdictOf to confirm the skip form before it cuts the reason out of the middle.
 */
#include "SuiteOutline.h"

using namespace Qt::StringLiterals;

const QList<TSuiteTest> &SuiteTests() {
  // Built once on the first call; each later call returns the same list.
  static const QList<TSuiteTest> tests = {
      {u"2.1"_s, u"Server support for HEAD command, establish server capabilities, media stream "
                 u"parameters"_s},
      {u"2.2"_s, u"Server support for HEAD command, for Time based seek"_s},
      {u"2.3"_s, u"Establish server capabilities, media stream parameters (ev. get media header / "
                 u"meta-data)"_s},
      {u"2.4"_s,
       u"Confirm server capabilities, media stream parameters (ev. get media meta-data)"_s},
      {u"3.1"_s, u"Forward seek beyond the end of the transcoder buffer"_s},
      {u"3.2"_s, u"Backward seek beyond the start of the transcoder buffer"_s},
      {u"4.1"_s, u"Initialize the server transcoder buffer for the seek tests.."_s},
      {u"4.2"_s, u"Backward seek within the transcoder buffer"_s},
      {u"4.3"_s, u"Forward seek within the transcoder buffer"_s},
      {u"5.1"_s, u"Forward seek within the transcoder buffer"_s},
      {u"5.2"_s, u"Forward seek within the transcoder buffer"_s},
      {u"6.1"_s, u"Download the full uninterrupted track"_s},
  };
  return tests;
}

const QString &SectionSeparator() {
  // Fifty-three '+' characters, built once.
  static const QString separator(53, u'+');
  return separator;
}

namespace {

const QString VerdictPrefix = u"Test result: "_s;
const QString SkipPrefix = u"Test result: Warning ( Test skipped \""_s;
const QString SkipSuffix = u"\" )"_s;

} // namespace

QString WithoutLineEnd(const QString &AText) {
  QString text = AText;
  // Only whole CR LF pairs are removed, as many as there are: "a\r\n\r\n" becomes "a". A lone "\n"
  // or "\r" at the end stays.
  while (text.endsWith(u"\r\n"_s))
    text.chop(2);
  return text;
}

TVerdict VerdictOf(const QString &AText) {
  const QString text = WithoutLineEnd(AText);
  // A CR LF left inside after stripping means the text has several lines, such as a traffic head,
  // so it is never a verdict even if it starts with the prefix.
  if (!text.startsWith(VerdictPrefix) || text.contains(u"\r\n"_s))
    return TVerdict::Other;
  // This test must come before the Warning test below: a skip text also starts with "Test result:
  // Warning (" and would otherwise be counted as a plain Warning.
  if (text.startsWith(SkipPrefix) && text.endsWith(SkipSuffix))
    return TVerdict::Skip;
  const QStringView rest = QStringView(text).sliced(VerdictPrefix.size());
  if (rest.startsWith(u"Pass ("))
    return TVerdict::Pass;
  if (rest.startsWith(u"FAIL ("))
    return TVerdict::Fail;
  if (rest.startsWith(u"Warning ("))
    return TVerdict::Warning;
  if (rest.startsWith(u"Information ("))
    return TVerdict::Information;
  // "Content size: ...", "Byte rate: ...", "Byte seek supported: ..."
  return TVerdict::Measurement;
}

QString SkipReasonOf(const QString &AText) {
  if (VerdictOf(AText) != TVerdict::Skip)
    return {};
  const QString text = WithoutLineEnd(AText);
  // For "Test result: Warning ( Test skipped \"Byte seek not supported\" )\r\n", the line end is
  // dropped and the part between the prefix and the suffix, "Byte seek not supported", is
  // returned. The lengths fit because VerdictOf has already matched both ends.
  return text.sliced(SkipPrefix.size(), text.size() - SkipPrefix.size() - SkipSuffix.size());
}
