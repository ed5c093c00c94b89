/*
 * Builds a JUnit XML document from a run model: one testsuite inside testsuites, both carrying the
 * same counts, then its properties, an extra testcase when the run's parameters failed, a testcase
 * for each test of the model, and the lines outside tests as system-out. CaseEnd decides each
 * testcase's outcome and is called both while counting and while writing, so the counts match the
 * elements written. Text that may carry server bytes passes through XmlSafe before the writer sees
 * it, and AStrict reaches the failing lines and the strict property.
 */
#include "ResultFiles.h"

#include "LogTextRenderer.h"
#include "TargetFacts.h"

#include <QStringEncoder>
#include <QSysInfo>
#include <QXmlStreamWriter>

using namespace Qt::StringLiterals;

namespace {

// XML 1.0 cannot carry most control characters, not even as references; a
// server's bytes in a head may hold them. They become U+FFFD.
QString XmlSafe(const QString &AText) {
  // Works on a copy; a valid surrogate pair is passed over whole and each offending unit is
  // replaced in place, so the length never changes.
  QString text = AText;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      ++i; // a proper pair
      continue;
    }
    const char16_t u = c.unicode();
    // Tab, line feed and carriage return stay; other C0 controls, U+FFFE, U+FFFF and any lone
    // surrogate become U+FFFD.
    if ((u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) || u == 0xFFFE || u == 0xFFFF ||
        c.isSurrogate())
      text[i] = QChar::ReplacementCharacter;
  }
  return text;
}

QString Seconds(double AValue) {
  // Seconds with three decimals: 2.5 gives "2.500".
  return QString::number(AValue, 'f', 3);
}

} // namespace

namespace {

// The counts both the testsuites and the testsuite element carry.
struct TCaseCounts {
  // Includes the preconditions testcase when there is one.
  qsizetype Cases = 0;
  int Failures = 0;
  int Errors = 0;
  int Skipped = 0;
};

void WriteCounts(QXmlStreamWriter &AWriter, const TCaseCounts &ACounts, double ATotalMs) {
  AWriter.writeAttribute(u"tests"_s, QString::number(ACounts.Cases));
  AWriter.writeAttribute(u"failures"_s, QString::number(ACounts.Failures));
  AWriter.writeAttribute(u"errors"_s, QString::number(ACounts.Errors));
  AWriter.writeAttribute(u"skipped"_s, QString::number(ACounts.Skipped));
  // ATotalMs is milliseconds: 1500 becomes time "1.500".
  AWriter.writeAttribute(u"time"_s, Seconds(ATotalMs / 1000.0));
}

// An element AName that holds AText.
void WriteTextElement(QXmlStreamWriter &AWriter, const QString &AName, const QString &AText) {
  AWriter.writeStartElement(AName);
  AWriter.writeCharacters(XmlSafe(AText));
  AWriter.writeEndElement();
}

// An element AName (failure, error, skipped) with its type and message.
void WriteOutcome(QXmlStreamWriter &AWriter, const QString &AName, const QString &AType,
                  const QString &AMessage, const QString &AText = {}) {
  AWriter.writeStartElement(AName);
  // A skipped element has no type; its caller passes an empty one.
  if (!AType.isEmpty())
    AWriter.writeAttribute(u"type"_s, AType);
  // The message attribute is written even when empty; text content only when AText has some.
  AWriter.writeAttribute(u"message"_s, XmlSafe(AMessage));
  if (!AText.isEmpty())
    AWriter.writeCharacters(XmlSafe(AText));
  AWriter.writeEndElement();
}

// The one failure of a testcase: every line of AFailing, the first as its
// message and its kind as the type; none when AFailing is empty.
bool WriteFailure(QXmlStreamWriter &AWriter, const QList<TFailingLine> &AFailing) {
  if (AFailing.isEmpty())
    return false;
  QStringList lines;
  for (const TFailingLine &line : AFailing)
    lines.append(line.Text);
  // The type comes from the first line's kind alone, even when later lines have other kinds; the
  // message is that first line and the content all lines joined by LF.
  WriteOutcome(AWriter, u"failure"_s, TLogTextRenderer::KindText(AFailing.first().Kind),
               lines.first(), lines.join(u'\n'));
  return true;
}

QString ClassName(const TRunTarget &ATarget, const QString &ASection) {
  // The section number becomes the leaf: section "2" gives "section2".
  return XmlSafe(JUnitClassName(ATarget.Host, ATarget.TrackKey, u"section"_s + ASection));
}

void WriteProperties(QXmlStreamWriter &AWriter, const TRunModel &ARun, const TRunTarget &ATarget,
                     bool AStrict) {
  AWriter.writeStartElement(u"properties"_s);
  const auto property = [&AWriter](const QString &AName, const QString &AValue) {
    AWriter.writeStartElement(u"property"_s);
    AWriter.writeAttribute(u"name"_s, AName);
    AWriter.writeAttribute(u"value"_s, XmlSafe(AValue));
    AWriter.writeEndElement();
  };
  // The interrupted property appears only for an interrupted run, host and track only when not
  // empty, and the directory facts only when a start event was recorded.
  if (ARun.Interrupted())
    property(u"interrupted"_s, u"true"_s);
  property(u"url"_s, ATarget.Url);
  property(u"duration"_s, ATarget.Duration);
  if (!ATarget.Host.isEmpty())
    property(u"host"_s, ATarget.Host);
  if (!ATarget.TrackKey.isEmpty())
    property(u"track"_s, ATarget.TrackKey);
  if (ARun.Start)
    for (const auto &[name, value] : DirectoryTargetFacts(ARun.Start->Target))
      property(name, value);
  property(u"strict"_s, AStrict ? u"true"_s : u"false"_s);
  AWriter.writeEndElement();
}

// FAILs outside the tests (the run's parameters) fail a testcase of their own.
void WritePreconditionsCase(QXmlStreamWriter &AWriter, const TRunModel &ARun,
                            const TRunTarget &ATarget) {
  AWriter.writeStartElement(u"testcase"_s);
  AWriter.writeAttribute(u"name"_s,
                         XmlSafe(ARun.FirstSection.Number + u' ' + ARun.FirstSection.Title));
  AWriter.writeAttribute(u"classname"_s, ClassName(ATarget, ARun.FirstSection.Number));
  AWriter.writeAttribute(u"time"_s, Seconds(0));
  QList<TFailingLine> failures;
  for (const TVerdictEvent &verdict : ARun.GeneralOfKind(TVerdictKind::Fail))
    failures.append({QString(), TVerdictKind::Fail, VerdictLineWithValues(verdict)});
  WriteFailure(AWriter, failures);
  WriteTextElement(AWriter, u"system-out"_s, ARun.Preamble.join(u'\n'));
  AWriter.writeEndElement();
}

// What a testcase holds besides its output.
enum class TCaseEnd { Passed, Failure, Error, Skipped };

TCaseEnd CaseEnd(const TTestResult &ATest, bool AStrict) {
  // Failing lines win over every status, so an interrupted test that logged a FAIL counts as a
  // failure, not an error.
  if (!ATest.FailingLines(AStrict).isEmpty())
    return TCaseEnd::Failure;
  switch (ATest.Status()) {
  case TTestStatus::Interrupted:
    return TCaseEnd::Error;
  case TTestStatus::NotRun:
  case TTestStatus::Skipped:
    return TCaseEnd::Skipped;
  default:
    return TCaseEnd::Passed;
  }
}

void WriteTestCase(QXmlStreamWriter &AWriter, const TRunModel &ARun, const TTestResult &ATest,
                   const TRunTarget &ATarget, bool AStrict) {
  AWriter.writeStartElement(u"testcase"_s);
  AWriter.writeAttribute(u"name"_s, XmlSafe(ATest.Heading()));
  // The section is the number up to its first dot: "2.1" goes into the class ending "section2".
  AWriter.writeAttribute(u"classname"_s, ClassName(ATarget, ATest.Test.Number.section(u'.', 0, 0)));
  AWriter.writeAttribute(u"time"_s, Seconds(ATest.Seconds()));
  switch (CaseEnd(ATest, AStrict)) {
  case TCaseEnd::Failure:
    WriteFailure(AWriter, ATest.FailingLines(AStrict));
    break;
  case TCaseEnd::Error:
    WriteOutcome(AWriter, u"error"_s, StatusWord(TTestStatus::Interrupted),
                 u"The run ended inside this test: "_s + ARun.NotRunReason());
    break;
  case TCaseEnd::Skipped:
    // A test that ran carries its own skip reason; one never reached gets the run's reason for
    // stopping.
    WriteOutcome(AWriter, u"skipped"_s, {},
                 ATest.Ran ? ATest.SkipReason : u"Not run: "_s + ARun.NotRunReason());
    break;
  case TCaseEnd::Passed:
    break;
  }
  // Only tests that ran have output lines to write.
  if (ATest.Ran)
    WriteTextElement(AWriter, u"system-out"_s, ATest.Lines.join(u'\n'));
  AWriter.writeEndElement();
}

} // namespace

QByteArray JUnitXml(const TRunModel &ARun, const TRunTarget &ATarget, bool AStrict) {
  // FAILs outside the tests (the run's parameters) fail a testcase of their
  // own, so that the failures here agree with the exit status.
  const bool preconditions = !ARun.GeneralOfKind(TVerdictKind::Fail).isEmpty();
  TCaseCounts counts;
  // With failing parameters one extra testcase is counted, and it counts as a failure.
  counts.Cases = ARun.Tests.size() + (preconditions ? 1 : 0);
  counts.Failures = preconditions ? 1 : 0;
  for (const TTestResult &test : ARun.Tests) {
    const TCaseEnd end = CaseEnd(test, AStrict);
    // Each bool comparison adds 1 or 0 to its count.
    counts.Failures += end == TCaseEnd::Failure;
    counts.Errors += end == TCaseEnd::Error;
    counts.Skipped += end == TCaseEnd::Skipped;
  }

  QByteArray xml;
  QXmlStreamWriter writer(&xml);
  writer.setAutoFormatting(true);
  writer.setAutoFormattingIndent(2);
  writer.writeStartDocument();
  writer.writeStartElement(u"testsuites"_s);
  writer.writeAttribute(u"name"_s, u"OV seek test"_s);
  WriteCounts(writer, counts, ARun.TotalMs);

  writer.writeStartElement(u"testsuite"_s);
  writer.writeAttribute(u"name"_s, XmlSafe(u"OV seek test of "_s + ATarget.Url));
  WriteCounts(writer, counts, ARun.TotalMs);
  const QDateTime started = ARun.Start ? ARun.Start->Started : QDateTime();
  writer.writeAttribute(u"timestamp"_s, started.toUTC().toString(Qt::ISODate));
  writer.writeAttribute(u"hostname"_s, XmlSafe(QSysInfo::machineHostName()));
  WriteProperties(writer, ARun, ATarget, AStrict);
  if (preconditions)
    WritePreconditionsCase(writer, ARun, ATarget);
  for (const TTestResult &test : ARun.Tests)
    WriteTestCase(writer, ARun, test, ATarget, AStrict);
  // The lines outside every test: the banner, the parameters and the end.
  WriteTextElement(writer, u"system-out"_s, (ARun.Preamble + ARun.Closing).join(u'\n'));
  // The failing parameter verdicts appear here as well as in the preconditions testcase.
  QStringList general;
  for (const TVerdictEvent &verdict : ARun.GeneralOfKind(TVerdictKind::Fail))
    general.append(VerdictLineWithValues(verdict));
  if (!general.isEmpty())
    WriteTextElement(writer, u"system-err"_s, general.join(u'\n'));

  writer.writeEndElement(); // testsuite
  writer.writeEndElement(); // testsuites
  writer.writeEndDocument();
  return xml;
}

QString JUnitClassName(const QString &AHost, const QString &ATrack, const QString &ALeaf) {
  QString name = u"ovseektest."_s;
  // Dots inside a name would read as further levels of the name.
  if (!AHost.isEmpty() && !ATrack.isEmpty())
    for (const QString &part : {AHost, ATrack})
      name += QString(part).replace(u'.', u'_') + u'.';
  return name + ALeaf;
}
