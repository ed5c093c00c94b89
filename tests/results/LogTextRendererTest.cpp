// The log's texts of each kind of event, exactly: the whole-suite and
// end-to-end expected logs check them in the order of real runs; this table
// checks every form on its own, the ones a run rarely reaches included.

#include "LogTextRenderer.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Every event gets the same stamp, "01:02:03.004", so the expected texts can carry it literally.
// In the table only Begin, CutOff, Closing and End print the stamp; Received prints Bytes without
// it. End prints Total as "total 40000 bytes" even though Bytes is 0. Text is read only by the
// CutOff case.
TProgressEvent Progress(TProgressEvent::TKind AKind, qint64 ABytes, qint64 ATotal,
                        const QString &AText = QString()) {
  TProgressEvent event;
  event.Kind = AKind;
  event.Bytes = ABytes;
  event.Total = ATotal;
  event.Text = AText;
  event.Stamp = u"01:02:03.004"_s;
  return event;
}

// Name labels a failing case. Texts is the exact list of lines Render returns, and an empty list
// means the event adds nothing to the log.
struct TCase {
  const char *Name;
  TResultEvent Event;
  QStringList Texts;
};

TEST(LogTextTest, EveryEventHasItsExactTexts) {
  // The separator is 53 plus signs, the run start's underline 47 equals signs; both must match
  // character for character.
  const QString separator(53, u'+');
  // Forms to watch: a section flagged true ("after the parameters") gets an extra empty line
  // before its separator. A test started with its last flag false renders nothing. Traffic text
  // passes through with its CR LF untouched. An exchange, a test that ends the run, and the run's
  // end all render nothing. A skipped test becomes a Warning line whose text itself ends in CR LF.
  const QList<TCase> cases = {
      {"run started",
       TRunStartedEvent{},
       {u"Ostrane OV Server Tester: Starting Test Suite"_s, QString(47, u'='), QString()}},
      {"section",
       TSectionStartedEvent{u"2"_s, u"Establish capabilities"_s, false},
       {separator, QString(), u"2. Establish capabilities"_s, QString()}},
      {"section after the parameters",
       TSectionStartedEvent{u"2"_s, u"Establish capabilities"_s, true},
       {QString(), separator, QString(), u"2. Establish capabilities"_s, QString()}},
      {"test with its heading",
       TTestStartedEvent{u"4.1"_s, u"Title"_s, {u"first"_s, u"second"_s}, true},
       {u"4.1 Title"_s, u"first"_s, u"second"_s, QString()}},
      {"test skipped before its heading",
       TTestStartedEvent{u"3.1"_s, u"Title"_s, {u"first"_s}, false},
       {}},
      {"traffic",
       TTrafficEvent{TTrafficEvent::TKind::RequestHead, u"GET / HTTP/1.1\r\n\r\n"_s},
       {u"GET / HTTP/1.1\r\n\r\n"_s}},
      {"exchange", TExchangeEvent{}, {}},
      {"transfer begins",
       Progress(TProgressEvent::TKind::Begin, 0, 0),
       {u"01:02:03.004 Start of receiving media"_s}},
      {"bytes received",
       Progress(TProgressEvent::TKind::Received, 16384, 32768),
       {u".. media received ( 16384 bytes )"_s}},
      {"cut-off",
       Progress(TProgressEvent::TKind::CutOff, 40000, 40000, u"One second of media received"_s),
       {u"01:02:03.004 One second of media received ( 40000 bytes )"_s}},
      {"closing",
       Progress(TProgressEvent::TKind::Closing, 0, 40000),
       {u"01:02:03.004 Closing HTTP connection"_s}},
      {"transfer ends",
       Progress(TProgressEvent::TKind::End, 0, 40000),
       {u"01:02:03.004 End of receiving media ( total 40000 bytes )"_s}},
      {"pass",
       TVerdictEvent{TVerdictKind::Pass, u"\"HTTP/1.1 200 OK\""_s, u"status"_s, {}, {}},
       {u"Test result: Pass ( \"HTTP/1.1 200 OK\" )"_s}},
      {"warning",
       TVerdictEvent{TVerdictKind::Warning, u"Bad/missing \"Content-Length\" header/value"_s,
                     u"Content-Length"_s, 1.0, 2.0},
       {u"Test result: Warning ( Bad/missing \"Content-Length\" header/value )"_s}},
      {"fail",
       TVerdictEvent{TVerdictKind::Fail, u"\"x\""_s, u"status"_s, {}, {}},
       {u"Test result: FAIL ( \"x\" )"_s}},
      {"information",
       TVerdictEvent{TVerdictKind::Information, u"Test suite started"_s, u"run"_s, {}, {}},
       {u"Test result: Information ( Test suite started )"_s}},
      {"measurement",
       TMeasurementEvent{u"Content size"_s, u"10 bytes"_s, false},
       {u"Test result: Content size: 10 bytes"_s}},
      {"parameter",
       TMeasurementEvent{u"Server URL"_s, u"http://h/"_s, true},
       {u"Test parameters: Server URL: http://h/"_s}},
      {"test ends", TTestFinishedEvent{TTestOutcome::Warning, {}, false, false}, {QString()}},
      {"test skipped",
       TTestFinishedEvent{TTestOutcome::Skipped, u"Byte seek not supported"_s, false, false},
       {u"Test result: Warning ( Test skipped \"Byte seek not supported\" )\r\n"_s}},
      {"test ends the run", TTestFinishedEvent{TTestOutcome::Failed, {}, true, false}, {}},
      {"sections end", TSectionsEndedEvent{}, {separator, QString()}},
      {"run ends", TRunFinishedEvent{true}, {}},
  };
  // Whole lists are compared, so one extra or missing empty line fails the case.
  for (const TCase &item : cases)
    EXPECT_EQ(TLogTextRenderer::Render(item.Event), item.Texts) << item.Name;
}

} // namespace
