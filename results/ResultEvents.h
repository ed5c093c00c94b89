#pragma once

// The result events of one run of the seek suite: everything a run says, as
// data. The suite raises them in order on its own thread; every output (the
// results log's text, the runner's JSON and JUnit, HTML, HAR, summaries) is a
// renderer of this one stream and never reads the log's text back.
//
// The results log's lines are made from these events by TLogTextRenderer
// (LogTextRenderer.h), byte for byte as they have always been.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// The four verdicts of the log ("Test result: Pass ( ... )" ...).
enum class TVerdictKind { Pass, Warning, Fail, Information };

// How one test ended.
enum class TTestOutcome { Passed, Warning, Failed, Skipped };

// A test's outcome so far after one more of its verdicts: a FAIL fails it, a
// warning turns a passed test into a warning one; nothing else changes it.
constexpr TTestOutcome OutcomeAfter(TTestOutcome AOutcome, TVerdictKind AVerdict) {
  if (AVerdict == TVerdictKind::Fail)
    return TTestOutcome::Failed;
  if (AVerdict == TVerdictKind::Warning && AOutcome == TTestOutcome::Passed)
    return TTestOutcome::Warning;
  return AOutcome;
}

// A test the run means to make, as its plan lists it before anything runs.
struct TPlannedTest {
  QString Number; // "2.1"
  QString Title;  // the heading without its number
};

// Where the media URL of a run came from. An Orvane track is judged by the
// fixed suite's rules; a directory resource or a typed URL against what it
// promised.
enum class TTargetKind { Orvane, Directory, Url };

struct TTargetOrigin {
  TTargetKind Kind = TTargetKind::Orvane;
  // Orvane: the web service's host, the track's key and name (any may be empty).
  QString Host;
  QString TrackKey;
  QString TrackName;
  // Directory: the device, the item and the resource (its index among the
  // item's resources, counted from 0) tested.
  QString DeviceName;
  QString DescriptionUrl;
  QString ItemId;
  QString Title;
  int ResourceIndex = -1;
  QString ProtocolInfo; // of the resource, as the directory stated it
};

// The run begins: what it is pointed at.
struct TRunStartedEvent {
  QString Url;
  double DurationSeconds = 0;
  QString DurationText; // the duration as the user gave it, before conversion
  int ConnectTimeoutMs = 0;
  int ReadTimeoutMs = 0;
  QDateTime Started; // UTC
  // Every test of the suite in the order it runs them (also those a run cut
  // short never reaches).
  QList<TPlannedTest> Tests;
  TTargetOrigin Target; // where Url came from
};

// A numbered section of the suite begins ("2. Establish capabilities").
struct TSectionStartedEvent {
  QString Number; // "2"
  QString Title;  // "Establish capabilities"
  // An empty line before the section: the one after the run's parameters and
  // their verdicts (a section after a test follows that test's own empty line).
  bool BlankBefore = false;
};

// A test begins. The one place where a test's heading exists.
struct TTestStartedEvent {
  QString Number;          // "2.1"
  QString Title;           // the heading without its number
  QStringList Description; // the lines under the heading
  // False when the test is skipped before its heading is written (the log
  // then shows only its skip line).
  bool Announced = true;
};

// A line of the traffic log as the HTTP client wrote it: a time-stamped
// connection status, the request head as sent, the response head as received.
struct TTrafficEvent {
  enum class TKind { Status, RequestHead, ResponseHead };
  TKind Kind = TKind::Status;
  QString Text; // exactly the log's text
};

// libcurl's own times for one request, in seconds from its start; -1 unknown.
struct TExchangeTimings {
  double NameLookup = -1;
  double Connect = -1;
  double PreTransfer = -1;
  double FirstByte = -1; // time to the first byte of the response
  double Total = -1;
};

// One request has ended, whatever way.
struct TExchangeEvent {
  QDateTime Started; // UTC
  QString Method;    // "HEAD", "GET"
  QString Url;
  QByteArray RequestHead;  // as sent
  QByteArray ResponseHead; // as received, up to its empty line; empty if none came
  int StatusCode = 0;      // 0 when no status line arrived
  QString StatusLine;
  TExchangeTimings Timings;
  qint64 BodyBytes = 0;
  bool CutOff = false;       // the suite closed the connection on purpose
  bool BeyondLength = false; // body bytes arrived past Content-Length (not counted)
  QString Error;             // empty when the request completed
};

// The transfer-monitoring lines of a body.
struct TProgressEvent {
  enum class TKind {
    Begin,    // "hh:mm:ss.zzz Start of receiving media"
    Received, // ".. media received ( N bytes )": Bytes is the step
    CutOff,   // "hh:mm:ss.zzz <Text> ( N bytes )": Bytes is the total
    Closing,  // "hh:mm:ss.zzz Closing HTTP connection"
    End,      // "hh:mm:ss.zzz End of receiving media ( total N bytes )"
  };
  TKind Kind = TKind::Received;
  QDateTime Time; // UTC
  qint64 Bytes = 0;
  qint64 Total = 0;     // bytes of the body so far
  qint64 Expected = -1; // Content-Length when known
  QString Text;         // CutOff: "One second of media received" ...
  QString Stamp;        // Time as the log writes it: "hh:mm:ss.zzz", regional separator
};

// A verdict: "Test result: <Kind> ( <Text> )".
struct TVerdictEvent {
  TVerdictKind Kind = TVerdictKind::Information;
  QString Text;  // what is between "( " and " )", exactly as logged
  QString Check; // the check's id in the catalogue (CheckCatalogue.h), e.g. "seek.status"
  std::optional<double> Expected;
  std::optional<double> Measured;
};

// A figure the suite found: "Test result: Content size: 10840000 bytes".
// With Parameter set, a parameter of the run instead:
// "Test parameters: Media duration: 250.00 seconds".
struct TMeasurementEvent {
  QString Name;  // "Content size"
  QString Value; // "10840000 bytes"
  bool Parameter = false;
};

// A test has ended.
struct TTestFinishedEvent {
  TTestOutcome Outcome = TTestOutcome::Passed;
  QString SkipReason; // set when Skipped
  // The run cannot go on after this test (e.g. no body store): the log closes
  // the test without its empty line.
  bool Aborted = false;
  // Skipped because the target kept its promise not to offer what the test
  // needs: an Information line, not a Warning.
  bool AsPromised = false;
};

// Every section has run: the log closes the last one with the separator line.
struct TSectionsEndedEvent {};

// The run has ended (also when it was cut short).
struct TRunFinishedEvent {
  bool Completed = false; // every section ran to its end
  // The run deadline ended it: the tests after the one in flight did not run.
  bool DeadlineReached = false;
  // The user ended it (a signal to the runner): the test in flight did not
  // finish, the tests after it did not run. The suite never raises this end;
  // the one who stopped the run records it (TRunRecorder::Interrupt).
  bool Interrupted = false;
};

using TResultEvent =
    std::variant<TRunStartedEvent, TSectionStartedEvent, TTestStartedEvent, TTrafficEvent,
                 TExchangeEvent, TProgressEvent, TVerdictEvent, TMeasurementEvent,
                 TTestFinishedEvent, TSectionsEndedEvent, TRunFinishedEvent>;

// Where a run's events go. Calls arrive on the thread that owns the receiver
// (the main thread), one at a time, in the order the run raised them.
class IResultSink {
public:
  virtual ~IResultSink() = default;
  virtual void Take(const TResultEvent &AEvent) = 0;
};
