/*
 * Turns one run's record into the files the run leaves behind: a JUnit XML report and a JSON
 * document. It also gives the status word the JSON shows for each test, and writes any file whole.
 * Both serializers read the same TRunRecord and TRunTarget and count tests in their own way, with
 * strict mode turning warnings into failures only in the XML. XmlSafe filters texts such as URLs,
 * failures and output lines before they go into the XML. WriteWholeFile goes through QSaveFile, so
 * a reader sees either the old file or the complete new one.
 */
#include "ResultFiles.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringEncoder>
#include <QSysInfo>
#include <QXmlStreamWriter>

using namespace Qt::StringLiterals;

namespace {

// XML 1.0 cannot carry most control characters, not even as references; a
// server's bytes in a head may hold them. They become U+FFFD.
QString XmlSafe(const QString &AText) {
  QString text = AText;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    // A valid surrogate pair is kept whole. A surrogate left alone, either half, fails the
    // isSurrogate test below and is replaced.
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      ++i; // a proper pair
      continue;
    }
    const char16_t u = c.unicode();
    // Tab, LF and CR stay. Every other code below U+0020, and U+FFFE and U+FFFF, become U+FFFD; a
    // BEL byte in a head is one example.
    if ((u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) || u == 0xFFFE || u == 0xFFFF ||
        c.isSurrogate())
      text[i] = QChar::ReplacementCharacter;
  }
  return text;
}

QString Seconds(double AValue) {
  // Three decimals: 1234 ms arrives as 1.234 and gives "1.234".
  return QString::number(AValue, 'f', 3);
}

QJsonArray ToJson(const QStringList &ALines) {
  return QJsonArray::fromStringList(ALines);
}

} // namespace

QString TestStatus(const TTestRecord &ATest) {
  // The first matching case wins. A test that ran with failures is "failed" even if it was also
  // skipped, and "warning" shows only when there is neither a failure nor a skip.
  if (!ATest.Ran)
    return u"not run"_s;
  if (!ATest.Failures.isEmpty())
    return u"failed"_s;
  if (ATest.Skipped())
    return u"skipped"_s;
  if (!ATest.Warnings.isEmpty())
    return u"warning"_s;
  return u"passed"_s;
}

QByteArray JUnitXml(const TRunRecord &ARun, const TRunTarget &ATarget, const QDateTime &AStarted,
                    bool AStrict) {
  // Each test is counted once. Failures, or warnings in strict mode, make it failing; otherwise a
  // test that did not run or was skipped counts as skipped. With strict on, one warned test and
  // one unrun test give failures 1 and skipped 1.
  int failing = 0;
  int skipped = 0;
  for (const TTestRecord &test : ARun.Tests) {
    if (!test.Failures.isEmpty() || (AStrict && !test.Warnings.isEmpty()))
      ++failing;
    else if (!test.Ran || test.Skipped())
      ++skipped;
  }

  QByteArray xml;
  QXmlStreamWriter writer(&xml);
  writer.setAutoFormatting(true);
  writer.setAutoFormattingIndent(2);
  writer.writeStartDocument();
  writer.writeStartElement(u"testsuites"_s);
  writer.writeAttribute(u"name"_s, u"OV seek test"_s);
  writer.writeAttribute(u"tests"_s, QString::number(ARun.Tests.size()));
  writer.writeAttribute(u"failures"_s, QString::number(failing));
  // errors stays 0: every problem is reported as a failure.
  writer.writeAttribute(u"errors"_s, u"0"_s);
  writer.writeAttribute(u"skipped"_s, QString::number(skipped));
  writer.writeAttribute(u"time"_s, Seconds(ARun.TotalMs / 1000.0));

  writer.writeStartElement(u"testsuite"_s);
  writer.writeAttribute(u"name"_s, XmlSafe(u"OV seek test of "_s + ATarget.Url));
  writer.writeAttribute(u"tests"_s, QString::number(ARun.Tests.size()));
  writer.writeAttribute(u"failures"_s, QString::number(failing));
  writer.writeAttribute(u"errors"_s, u"0"_s);
  writer.writeAttribute(u"skipped"_s, QString::number(skipped));
  writer.writeAttribute(u"time"_s, Seconds(ARun.TotalMs / 1000.0));
  // Written in UTC in ISO form, so the timestamp does not depend on the local time zone.
  writer.writeAttribute(u"timestamp"_s, AStarted.toUTC().toString(Qt::ISODate));
  writer.writeAttribute(u"hostname"_s, XmlSafe(QSysInfo::machineHostName()));

  writer.writeStartElement(u"properties"_s);
  // Values go through XmlSafe because they carry URLs and keys from the target. Host and track are
  // written only when set.
  const auto property = [&writer](const QString &AName, const QString &AValue) {
    writer.writeStartElement(u"property"_s);
    writer.writeAttribute(u"name"_s, AName);
    writer.writeAttribute(u"value"_s, XmlSafe(AValue));
    writer.writeEndElement();
  };
  property(u"url"_s, ATarget.Url);
  property(u"duration"_s, ATarget.Duration);
  if (!ATarget.Host.isEmpty())
    property(u"host"_s, ATarget.Host);
  if (!ATarget.TrackKey.isEmpty())
    property(u"track"_s, ATarget.TrackKey);
  property(u"strict"_s, AStrict ? u"true"_s : u"false"_s);
  writer.writeEndElement();

  for (const TTestRecord &test : ARun.Tests) {
    writer.writeStartElement(u"testcase"_s);
    writer.writeAttribute(u"name"_s, test.Test.Heading());
    // Groups tests by the first character of their number, e.g. "3.2" gives ovseektest.section3.
    writer.writeAttribute(u"classname"_s, u"ovseektest.section"_s + test.Test.Number.left(1));
    writer.writeAttribute(u"time"_s, Seconds(test.Seconds()));
    for (const QString &failure : test.Failures) {
      writer.writeStartElement(u"failure"_s);
      writer.writeAttribute(u"type"_s, u"FAIL"_s);
      writer.writeAttribute(u"message"_s, XmlSafe(failure));
      writer.writeCharacters(XmlSafe(failure));
      writer.writeEndElement();
    }
    // Strict warnings become failures of type Warning, matching how failing was counted above.
    if (AStrict) {
      for (const QString &warning : test.Warnings) {
        writer.writeStartElement(u"failure"_s);
        writer.writeAttribute(u"type"_s, u"Warning"_s);
        writer.writeAttribute(u"message"_s, XmlSafe(warning));
        writer.writeCharacters(XmlSafe(warning));
        writer.writeEndElement();
      }
    }
    // A test that never ran is marked skipped with the run's reason. A test that was skipped is
    // marked so only when it has no failure, so a failed test is not reported as both.
    if (!test.Ran) {
      writer.writeStartElement(u"skipped"_s);
      writer.writeAttribute(u"message"_s, XmlSafe(u"Not run: "_s + ARun.NotRunReason()));
      writer.writeEndElement();
    } else if (test.Skipped() && test.Failures.isEmpty()) {
      writer.writeStartElement(u"skipped"_s);
      writer.writeAttribute(u"message"_s, XmlSafe(test.SkipReason));
      writer.writeEndElement();
    }
    // Each test gets its own output only if it ran.
    if (test.Ran) {
      writer.writeStartElement(u"system-out"_s);
      writer.writeCharacters(XmlSafe(test.Lines.join(u'\n')));
      writer.writeEndElement();
    }
    writer.writeEndElement();
  }

  // The lines outside every test: the banner, the parameters and the end.
  writer.writeStartElement(u"system-out"_s);
  writer.writeCharacters(XmlSafe((ARun.Preamble + ARun.Closing).join(u'\n')));
  writer.writeEndElement();
  // General failures go to system-err only when there are any.
  if (!ARun.GeneralFailures.isEmpty()) {
    writer.writeStartElement(u"system-err"_s);
    writer.writeCharacters(XmlSafe(ARun.GeneralFailures.join(u'\n')));
    writer.writeEndElement();
  }

  writer.writeEndElement(); // testsuite
  writer.writeEndElement(); // testsuites
  writer.writeEndDocument();
  return xml;
}

QByteArray JsonResults(const TRunRecord &ARun, const TRunTarget &ATarget, const QDateTime &AStarted,
                       bool AStrict, int AExitCode) {
  // size is always written; host and track are written only when the target has them.
  QJsonObject target{
      {u"url"_s, ATarget.Url}, {u"duration"_s, ATarget.Duration}, {u"size"_s, ATarget.Size}};
  if (!ATarget.Host.isEmpty())
    target.insert(u"host"_s, ATarget.Host);
  if (!ATarget.TrackKey.isEmpty())
    target.insert(u"track"_s, ATarget.TrackKey);

  QJsonArray tests;
  for (const TTestRecord &test : ARun.Tests) {
    QJsonObject object{{u"number"_s, test.Test.Number},
                       {u"title"_s, test.Test.Title},
                       {u"status"_s, TestStatus(test)},
                       {u"ran"_s, test.Ran},
                       {u"description"_s, ToJson(test.Description)},
                       {u"verdicts"_s, ToJson(test.Verdicts)},
                       {u"failures"_s, ToJson(test.Failures)},
                       {u"warnings"_s, ToJson(test.Warnings)},
                       {u"requests"_s, ToJson(test.Requests)},
                       {u"responses"_s, ToJson(test.Responses)},
                       {u"seconds"_s, test.Seconds()},
                       {u"lines"_s, ToJson(test.Lines)}};
    // skipReason appears only for skipped tests.
    if (test.Skipped())
      object.insert(u"skipReason"_s, test.SkipReason);
    tests.append(object);
  }

  // failures and warnings are totals for the whole run. exitCode is recorded as the caller gave
  // it, and started keeps milliseconds.
  const QJsonObject root{{u"program"_s, u"ovseektest"_s},
                         {u"target"_s, target},
                         {u"started"_s, AStarted.toUTC().toString(Qt::ISODateWithMs)},
                         {u"seconds"_s, ARun.TotalMs / 1000.0},
                         {u"finished"_s, ARun.Finished},
                         {u"strict"_s, AStrict},
                         {u"failures"_s, ARun.FailureCount()},
                         {u"warnings"_s, ARun.WarningCount(false)},
                         {u"exitCode"_s, AExitCode},
                         {u"generalFailures"_s, ToJson(ARun.GeneralFailures)},
                         {u"preamble"_s, ToJson(ARun.Preamble)},
                         {u"tests"_s, tests},
                         {u"closing"_s, ToJson(ARun.Closing)},
                         {u"lines"_s, ToJson(ARun.Lines)}};
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// QSaveFile writes to a temporary file and replaces AFileName only on commit, so a failed write
// leaves any earlier file as it was.
bool WriteWholeFile(const QString &AFileName, const QByteArray &AData, QString &AError) {
  // Native separators, so messages show the path the way the platform writes it.
  const QString shownName = QDir::toNativeSeparators(AFileName);
  QSaveFile file(AFileName);
  if (!file.open(QIODevice::WriteOnly)) {
    AError = u"cannot create %1: %2"_s.arg(shownName, file.errorString());
    return false;
  }
  // A short write counts as a failure just as a failed commit does; cancelWriting drops the
  // temporary file.
  if (file.write(AData) != AData.size() || !file.commit()) {
    AError = u"cannot write %1: %2"_s.arg(shownName, file.errorString());
    file.cancelWriting();
    return false;
  }
  return true;
}
