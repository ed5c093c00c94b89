/*
 * Runs the seek suite against one media URL: fixed HTTP tests in sections 2 to 6, then the
 * optional section 7 groups, every outcome going out as a result event through Raise. Execute
 * writes the run's parameters, checks the duration and walks a table of sections. Each test fills
 * a TTestParticulars and hands it to RunTest, which applies its preconditions, makes a client and
 * a temporary body store, and runs its Checks on an expected status. The tests share the suite's
 * state: what section 2 learns (size, byte rate, seek support, refusals) sets the ranges and skips
 * of the later tests. Verdicts raised while a test is open fold into that test's outcome.
 */
#include "SeekSuite.h"

#include "ClientEvents.h"

#include "DlnaFields.h"
#include "HttpClient.h"
#include "InvariantFormat.h"
#include "RunModel.h"
#include "SeekArithmetic.h"
#include "TempFileStream.h"
#include "UtcNow.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

QString Digits(qint64 AValue) {
  return QString::number(AValue);
}

QString BoolText(bool AValue) {
  return AValue ? u"True"_s : u"False"_s;
}

// The seek time of the clock form: always ":" and "." whatever the locale.
QString ClockTime(double ASeconds) {
  // Rounded to whole milliseconds, half to even, then split into fields: 30.0 gives 30000 ms,
  // written "00:00:30.000".
  const qint64 ms = RoundHalfEven(ASeconds * 1000.0);
  return u"%1:%2:%3.%4"_s.arg(ms / 3600000, 2, 10, QChar(u'0'))
      .arg(ms / 60000 % 60, 2, 10, QChar(u'0'))
      .arg(ms / 1000 % 60, 2, 10, QChar(u'0'))
      .arg(ms % 1000, 3, 10, QChar(u'0'));
}

// Progress step of the full-track test.
constexpr qint64 FullTrackReportBytes = 1024 * 1024;

const QByteArray ContentFeaturesRequest = "getContentFeatures.dlna.org";
const QByteArray TimeSeekRangeHeader = "TimeSeekRange.dlna.org";
const QString ByteSeekMissing = u"Byte seek not supported"_s;
const QString TimeSeekMissing = u"Time seek not supported"_s;
const QString SizeMissing = u"No usable content size"_s;
const QString DurationMissing = u"No usable media duration"_s;

// Text from outside (a server's header value, the duration as given) quoted in
// a verdict: control characters shown as escapes, so that it cannot break the
// line or reach a terminal, and at most AMax characters.
QString VisibleData(const QString &AText, qsizetype AMax = 64) {
  QString shown;
  for (qsizetype i = 0; i < AText.size(); ++i) {
    if (i == AMax)
      return shown + u"..."_s;
    const QChar c = AText[i];
    const char16_t code = c.unicode();
    if (code == u'\\')
      shown += u"\\\\"_s;
    else if (c.category() == QChar::Other_Control || code == 0x2028 || code == 0x2029)
      shown += code < 0x100 ? u"\\x%1"_s.arg(int(code), 2, 16, QChar(u'0'))
                            : u"\\u%1"_s.arg(int(code), 4, 16, QChar(u'0'));
    else
      shown += c;
  }
  return shown;
}

qint64 SaturatedSum(qint64 A, qint64 B) {
  qint64 sum = 0;
  // Uses the GCC/Clang builtin: a sum that overflows in either direction comes out as the qint64
  // maximum, which a bound reads as "no practical limit".
  return __builtin_add_overflow(A, B, &sum) ? std::numeric_limits<qint64>::max() : sum;
}

// The tests of the suite: the one place where their headings are written.
const QList<TTestStartedEvent> &Tests() {
  // TestNamed finds a heading by number, so each number here must match the Number a test function
  // sets.
  static const QList<TTestStartedEvent> tests = {
      {u"2.1"_s,
       u"Server support for HEAD command, establish server capabilities, media stream "
       u"parameters"_s,
       {u"Issue HEAD command; do not expect to read any data"_s}},
      {u"2.2"_s,
       u"Server support for HEAD command, for Time based seek"_s,
       {u"Issue HEAD command, with TimeSeekRange header; do not expect to read any data"_s}},
      {u"2.3"_s,
       u"Establish server capabilities, media stream parameters (ev. get media header / "
       u"meta-data)"_s,
       {u"Issue GET command with Range request for first block"_s}},
      {u"2.4"_s,
       u"Confirm server capabilities, media stream parameters (ev. get media meta-data)"_s,
       {u"Issue GET command with Range request for last block of data"_s}},
      {u"3.1"_s,
       u"Forward seek beyond the end of the transcoder buffer"_s,
       {u"Issue GET command with Byte Seek offset for -30 seconds before track end"_s}},
      {u"3.2"_s,
       u"Backward seek beyond the start of the transcoder buffer"_s,
       {u"Issue GET command with Byte Seek offset for -60 seconds before track end"_s}},
      {u"4.1"_s,
       u"Initialize the server transcoder buffer for the seek tests.."_s,
       {u"Issue GET command with Byte Seek offset for +30 seconds after track start"_s,
        u"And wait until 60 seconds of data have been spooled"_s}},
      {u"4.2"_s,
       u"Backward seek within the transcoder buffer"_s,
       {u"Issue GET command with Byte Seek offset for +60 seconds after track start"_s}},
      {u"4.3"_s,
       u"Forward seek within the transcoder buffer"_s,
       {u"Issue GET command with Byte Seek offset for +90 seconds after track start"_s}},
      {u"5.1"_s,
       u"Forward seek within the transcoder buffer"_s,
       {u"Issue GET command with Time Seek offset of 30.0 seconds after track start"_s}},
      {u"5.2"_s,
       u"Forward seek within the transcoder buffer"_s,
       {u"Issue GET command with Time Seek offset of time 00:00:30.000 after track start"_s}},
      {u"6.1"_s, u"Download the full uninterrupted track"_s, {u"Issue GET command for all data"_s}},
  };
  return tests;
}

TTestStartedEvent TestNamed(const QString &ANumber) {
  for (const TTestStartedEvent &test : Tests()) {
    if (test.Number == ANumber)
      return test;
  }
  // An unknown number still gets a heading, with an empty title and no description.
  return {ANumber, QString(), {}};
}

TProgressEvent Progress(TProgressEvent::TKind AKind, const QDateTime &ATime) {
  TProgressEvent event;
  event.Kind = AKind;
  event.Time = ATime;
  // The stamp is formatted once, from the same time the event carries.
  event.Stamp = FormatTimeStamp(ATime);
  return event;
}

} // namespace

// --- the run ---------------------------------------------------------------------

TSeekSuite::TSeekSuite(TRaise ARaise, const QString &AUrl, const QString &ADuration,
                       const std::atomic<bool> *ACancel, TSuiteOptions AOptions)
    : TSeekSuite(std::move(ARaise), OrvaneTarget(AUrl, ADuration), ACancel, std::move(AOptions)) {}

// An unreadable duration becomes 0 seconds, and FDurationReadable records that it was not read.
// Later code tests that flag before it uses FDuration as a real length.
TSeekSuite::TSeekSuite(TRaise ARaise, TMediaTarget ATarget, const std::atomic<bool> *ACancel,
                       TSuiteOptions AOptions)
    : FDuration(ATarget.Duration.value_or(0.0)), FDurationText(ATarget.DurationText),
      FDurationReadable(ATarget.Duration.has_value()), FUrl(ATarget.Url),
      FTarget(std::move(ATarget)), FRaise(std::move(ARaise)), FCancel(ACancel),
      FOptions(std::move(AOptions)) {}

QList<TPlannedTest> TSeekSuite::Plan() {
  QList<TPlannedTest> plan;
  for (const TTestStartedEvent &test : Tests())
    plan.append({test.Number, test.Title});
  return plan;
}

// The section 7 entries are numbered in SelectExtendedGroups' order, just as RunExtendedChecks
// numbers its headings. So the announced plan and the headings agree.
QList<TPlannedTest> TSeekSuite::Plan(const TSuiteOptions &AOptions) {
  QList<TPlannedTest> plan = Plan();
  int number = 0;
  for (const TExtendedGroup &group : SelectExtendedGroups(AOptions.Checks))
    plan.append({u"7.%1"_s.arg(++number), group.Title});
  return plan;
}

bool TSeekSuite::Stopping() const {
  // FAborted is set when a body store cannot be made. Any of the three makes every loop stop
  // before its next test or group.
  return FAborted || (FCancel != nullptr && FCancel->load()) || DeadlinePassed();
}

bool TSeekSuite::DeadlinePassed() const {
  // Latched: once the steady clock passes FRunEnd the flag stays set, and Execute's final verdict
  // and the finish event both read it.
  if (!FDeadlineReached && std::chrono::steady_clock::now() >= FRunEnd)
    FDeadlineReached = true;
  return FDeadlineReached;
}

double DefaultRunDeadlineSeconds(double ADurationSeconds) {
  constexpr double Hour = 3600.0;
  constexpr double Day = 24 * Hour;
  // A NaN duration fails the comparison as well, so it also gets the one-hour deadline.
  if (!(ADurationSeconds > 0)) // not a number, or none
    return Hour;
  // E.g. a 600 s track gets 1200 + 3600 = 4800 s. A 12-hour track would get 90000 s, capped to
  // 86400.
  return std::min(2.0 * ADurationSeconds + Hour, Day);
}

void TSeekSuite::Run() {
  bool completed = false;
  // Nothing may leave the run; whatever happens, its end is raised, so the
  // window gets its buttons back and the runner sees the run end.
  try {
    // completed stays false on any exception, so the finish event reports an incomplete run.
    completed = Execute();
  } catch (const std::exception &error) {
    try {
      ReportFail(QString::fromLocal8Bit(error.what()), TCheck::RunState);
      Verdict(TVerdictKind::Information, u"Test suite terminated"_s, TCheck::RunState);
    } catch (...) {
    }
  } catch (...) {
    try {
      ReportFail(u"Unexpected failure"_s, TCheck::RunState);
      Verdict(TVerdictKind::Information, u"Test suite terminated"_s, TCheck::RunState);
    } catch (...) {
    }
  }
  // Raised after either catch as well. A throw while raising it is swallowed, so Run itself never
  // throws.
  try {
    Raise(TRunFinishedEvent{completed, FDeadlineReached});
  } catch (...) {
  }
}

bool TSeekSuite::Execute() {
  FillInvariantFormat();
  // The run's time starts now; every request of the run is cancelled at its end.
  FDeadlineSeconds = FOptions.DeadlineSeconds > 0 ? FOptions.DeadlineSeconds
                                                  : DefaultRunDeadlineSeconds(FDuration);
  // The cap at 1e9 seconds keeps the millisecond count well inside qint64 and the steady clock's
  // range for any deadline the user gives.
  FRunEnd = std::chrono::steady_clock::now() +
            std::chrono::milliseconds(RoundHalfEven(std::min(FDeadlineSeconds, 1e9) * 1000.0));

  TRunStartedEvent start;
  start.Target = FTarget.Origin;
  start.Url = FUrl;
  start.DurationSeconds = FDuration;
  start.DurationText = FDurationText;
  start.ConnectTimeoutMs = FConnectTime;
  start.ReadTimeoutMs = FReadTime;
  start.Started = UtcNow();
  // The plan includes the section 7 tests, so the run-started event lists every heading the run
  // can raise.
  start.Tests = Plan(FOptions);
  Raise(start);
  Raise(TSectionStartedEvent{u"1"_s, u"Information on track to be tested"_s});

  Measurement(u"Server URL"_s, FUrl, true);
  WriteTargetBlock();
  // A directory may leave the duration out: the tests that need it are
  // skipped, the others run.
  const bool durationUnknown = !FDurationReadable && FTarget.Origin.Kind == TTargetKind::Directory;
  // Only a directory target may go on without a duration; its measurement then reads "unknown".
  Measurement(u"Media duration"_s,
              durationUnknown ? u"unknown"_s : FormatFixed(FDuration, 2) + u" seconds"_s, true);
  Measurement(u"HTTP client connection time out"_s,
              FormatFixed(FConnectTime / 1000.0, 2) + u" seconds"_s, true);
  Measurement(u"HTTP client read time out"_s, FormatFixed(FReadTime / 1000.0, 2) + u" seconds"_s,
              true);

  constexpr double MinimumDuration = MinimumDurationSeconds;
  if (durationUnknown) {
    Verdict(TVerdictKind::Information,
            (FDurationText.isEmpty()
                 ? u"Media duration unknown: the resource states none"_s
                 : u"Media duration unknown: \""_s + VisibleData(FDurationText) +
                       u"\" is no H:MM:SS duration"_s) +
                u"; the tests that need it are skipped"_s,
            TCheck::RunDuration);
  } else if (!FDurationReadable) {
    // For other targets an unreadable duration ends the run before any request, with FAIL and then
    // the terminated line.
    Verdict(TVerdictKind::Fail,
            u"Media duration \""_s + VisibleData(FDurationText) + u"\" is not a number"_s,
            TCheck::RunDuration);
    Verdict(TVerdictKind::Information, u"Test suite terminated"_s, TCheck::RunState);
    return false;
  }
  // The FAIL carries the minimum as expected and the duration as measured, so outputs can show
  // both as numbers.
  if (!durationUnknown && FDuration < MinimumDuration) {
    Verdict(TVerdictKind::Fail,
            u"Media duration ["_s + Digits(TruncateToInt64(FDuration)) +
                u" seconds] below minimum needed [180 seconds]"_s,
            TCheck::RunDuration, MinimumDuration, FDuration);
    Verdict(TVerdictKind::Information, u"Test suite terminated"_s, TCheck::RunState);
    return false;
  }

  // Raised outside any test, so these verdicts do not count toward a test's outcome.
  Verdict(TVerdictKind::Pass, u"Test parameters OK"_s, TCheck::RunParameters);
  Verdict(TVerdictKind::Information, u"Test suite started"_s, TCheck::RunState);

  using TTest = void (TSeekSuite::*)();
  struct TSection {
    TSectionStartedEvent Heading;
    QList<TTest> Tests;
  };
  // The order matters: tests 2.1 and 2.3 set the size, byte rate and seek support that sections 3
  // to 5 read when they build their ranges.
  const TSection sections[] = {
      {{u"2"_s, u"Establish capabilities"_s},
       {&TSeekSuite::TestHead, &TSeekSuite::TestHeadTimeSeek, &TSeekSuite::TestRangeFirstBlock,
        &TSeekSuite::TestRangeLastBlock}},
      {{u"3"_s, u"Forward and Backward Seek outside the transcoder buffer"_s},
       {&TSeekSuite::TestSeekBeyondBufferEnd, &TSeekSuite::TestSeekBeforeBufferStart}},
      {{u"4"_s, u"Backward and Forward Seek inside the transcoder buffer"_s},
       {&TSeekSuite::TestFillTranscoderBuffer, &TSeekSuite::TestSeekBackWithinBuffer,
        &TSeekSuite::TestSeekForwardWithinBuffer}},
      {{u"5"_s, u"Test time based seek"_s},
       {&TSeekSuite::TestTimeSeekSeconds, &TSeekSuite::TestTimeSeekClock}},
      {{u"6"_s, u"Test transcoding of the full track"_s}, {&TSeekSuite::TestFullTrack}},
  };
  bool first = true;
  for (const TSection &section : sections) {
    TSectionStartedEvent heading = section.Heading;
    // std::exchange hands back the old value, so the first section heading gets BlankBefore true
    // and every later one false.
    heading.BlankBefore = std::exchange(first, false);
    Raise(heading);
    // Checked before each test and again after each section, so a cancel or a passed deadline
    // stops the run within the test under way.
    for (const TTest test : section.Tests) {
      if (Stopping())
        break;
      (this->*test)();
    }
    if (Stopping())
      break;
  }
  // Section 7 runs only after section 6 ended normally and at least one group was asked for.
  if (!Stopping() && FOptions.Extended())
    RunExtendedChecks();
  // If 6.1 kept its body, the file lives until here, so section 7 groups can read it through
  // FullBody.
  FFullBody.reset(); // deletes the temporary file
  if (FCancel != nullptr && FCancel->load())
    return false; // detached: nobody is listening any more
  // Checked before FAborted: a run that both passed its deadline and was aborted reports the
  // deadline.
  if (FDeadlineReached) {
    Verdict(TVerdictKind::Fail,
            u"Run not complete within its deadline of "_s + FormatFixed(FDeadlineSeconds, 0) +
                u" seconds: the tests after it were not run"_s,
            TCheck::RunDeadline, FDeadlineSeconds);
    Verdict(TVerdictKind::Information, u"Test suite terminated"_s, TCheck::RunState);
    return false;
  }
  if (FAborted) {
    Verdict(TVerdictKind::Information, u"Test suite terminated"_s, TCheck::RunState);
    return false;
  }
  // Only a run that went through without stopping raises the sections-ended event and "Completed".
  Raise(TSectionsEndedEvent{});
  Verdict(TVerdictKind::Information, u"Test suite Completed"_s, TCheck::RunState);
  return true;
}

// --- results -------------------------------------------------------------------

void TSeekSuite::Raise(const TResultEvent &AEvent) {
  // Exchanges are collected only when section 7 will run; RunExtendedChecks replays them through
  // the message rules and hands them to the groups.
  if (FOptions.Extended()) {
    // Bounded as every output keeps it: a head of thousands of lines, once
    // per request, must not make the run's memory grow with them.
    if (const auto *exchange = std::get_if<TExchangeEvent>(&AEvent))
      FFacts.Exchanges.append(BoundedExchange(*exchange));
  }
  if (FRaise)
    FRaise(AEvent);
}

// Each line of the client's traffic becomes a traffic event of its kind.
void TSeekSuite::Log(const QString &AText, THttpTraffic AKind) {
  Raise(TTrafficEvent{TrafficKindOf(AKind), AText});
}

void TSeekSuite::Verdict(TVerdictKind AKind, const QString &AText, TCheck ACheck,
                         std::optional<double> AExpected, std::optional<double> AMeasured) {
  RaiseVerdict(TVerdictEvent{AKind, AText, CheckId(ACheck), AExpected, AMeasured});
}

void TSeekSuite::RaiseVerdict(const TVerdictEvent &AVerdict) {
  // Folded only while a test is open. Verdicts about the run's parameters, raised outside any
  // test, leave outcomes alone.
  if (FInTest)
    FOutcome = OutcomeAfter(FOutcome, AVerdict.Kind);
  Raise(AVerdict);
}

void TSeekSuite::Measurement(const QString &AName, const QString &AValue, bool AParameter) {
  Raise(TMeasurementEvent{AName, AValue, AParameter});
}

// ReportPass and ReportFail put the text in double quotes; Verdict takes the text as it is.
void TSeekSuite::ReportPass(const QString &AText, TCheck ACheck) {
  Verdict(TVerdictKind::Pass, u"\""_s + AText + u"\""_s, ACheck);
}

void TSeekSuite::ReportFail(const QString &AText, TCheck ACheck) {
  Verdict(TVerdictKind::Fail, u"\""_s + AText + u"\""_s, ACheck);
}

void TSeekSuite::ReportHeaderCheck(bool AOk, TCheck ACheck, const QString &AName,
                                   std::optional<double> AExpected,
                                   std::optional<double> AMeasured) {
  // A failed header check is a Warning, not a FAIL, so a test with only bad headers ends as warned
  // rather than failed.
  if (AOk)
    Verdict(TVerdictKind::Pass, u"Header/value \""_s + AName + u"\" OK"_s, ACheck, AExpected,
            AMeasured);
  else
    Verdict(TVerdictKind::Warning, u"Bad/missing \""_s + AName + u"\" header/value"_s, ACheck,
            AExpected, AMeasured);
}

void TSeekSuite::ReportValueMatch(TCheck ACheck, const QString &AName, double AExpected,
                                  double AMeasured) {
  // Compared in hundredths, each rounded half to even. 30.004 and 30.0 both give 3000 and match;
  // 30.006 gives 3001 and does not.
  ReportHeaderCheck(RoundHalfEven(AExpected * 100.0) == RoundHalfEven(AMeasured * 100.0), ACheck,
                    AName, AExpected, AMeasured);
}

void TSeekSuite::FinishTest(TTestOutcome AOutcome, const QString &ASkipReason, bool AAborted,
                            bool AAsPromised) {
  // Cleared before the finished event, so no later verdict changes this test's outcome.
  FInTest = false;
  TTestFinishedEvent finished{AOutcome, ASkipReason};
  finished.AsPromised = AAsPromised;
  finished.Aborted = AAborted;
  Raise(finished);
}

// --- the test frame ------------------------------------------------------------

void TSeekSuite::RunTest(const TTestParticulars &AParticulars) {
  TTestStartedEvent heading = TestNamed(AParticulars.Number);
  const TPrecondition precondition = AParticulars.Precondition;
  // Every test starts as passed; its verdicts can only move the outcome through OutcomeAfter.
  FOutcome = TTestOutcome::Passed;
  // A byte seek needs the capability and a size to place its range in.
  QString byteSeekSkip;
  bool asPromised = false;
  // Only byte-seek tests look at byte capability, refusals and size. NeedsDuration is asked only
  // when no byte reason was found first.
  if (precondition == TPrecondition::ByteSeekBeforeHeading ||
      precondition == TPrecondition::ByteSeekAfterHeading)
    byteSeekSkip = ByteSeekSkip(asPromised);
  if (byteSeekSkip.isEmpty() && AParticulars.NeedsDuration && !FDurationReadable)
    byteSeekSkip = DurationMissing;
  // A test that is skipped before its heading raises its heading with Announced false and never
  // opens FInTest.
  if (precondition == TPrecondition::ByteSeekBeforeHeading && !byteSeekSkip.isEmpty()) {
    heading.Announced = false;
    Raise(heading);
    FinishTest(TTestOutcome::Skipped, byteSeekSkip, false, asPromised);
    return;
  }
  Raise(heading);
  // Opened only after the heading, so the verdicts below count toward this test.
  FInTest = true;
  if (!byteSeekSkip.isEmpty()) {
    FinishTest(TTestOutcome::Skipped, byteSeekSkip, false, asPromised);
    return;
  }
  // A recorded time-seek refusal is checked before the missing capability, so the skip names the
  // refusal and counts as kept promise.
  if (precondition == TPrecondition::TimeSeekAfterHeading && !FTimeSeekRefused.isEmpty()) {
    FinishTest(TTestOutcome::Skipped, FTimeSeekRefused, false, true);
    return;
  }
  if (precondition == TPrecondition::TimeSeekAfterHeading && !FCanTimeSeek) {
    FinishTest(TTestOutcome::Skipped, TimeSeekMissing);
    return;
  }

  // A cut-off point beyond belief is a finding of its own; the test is then
  // cut off at the most it would ever read, and the request is bounded.
  const std::optional<TCutOff> cutOff = CutOffOf(AParticulars.WorkHandler);
  qint64 maxBody = AParticulars.MaxBodySize;
  // For a test with a cut-off, the body limit is the cut-off, clamped to 0..MaxCutOffBytes, plus
  // BodyMargin. This replaces any MaxBodySize the test set, and lets the client close past the
  // cut-off without failing.
  if (cutOff) {
    if (cutOff->Threshold > MaxCutOffBytes)
      Verdict(TVerdictKind::Warning,
              cutOff->Name + u" would be "_s + Digits(cutOff->Threshold) +
                  u" bytes, more than the limit of "_s + Digits(MaxCutOffBytes) +
                  u" bytes: cut off there"_s,
              TCheck::SeekCutOff, double(MaxCutOffBytes), double(cutOff->Threshold));
    maxBody = std::clamp<qint64>(cutOff->Threshold, 0, MaxCutOffBytes) + BodyMargin;
  }
  // A test's time follows from its work: its cut-off point at the least body
  // rate the client accepts, plus the time-outs of connecting, of the head and
  // of one window of that rate.
  qint64 totalDeadline = AParticulars.TotalDeadline;
  QString deadlineBasis = AParticulars.DeadlineBasis;
  // Only a test that set no deadline of its own gets one made here; 6.1 brings its own from
  // FullTrackBounds.
  if (cutOff && totalDeadline == 0) {
    const qint64 bytes = std::clamp<qint64>(cutOff->Threshold, 0, MaxCutOffBytes);
    // Milliseconds to read the cut-off bytes at the client's least accepted body rate, plus the
    // connection time-out and read time-outs for the head and one rate window. The sum saturates
    // rather than wraps.
    totalDeadline = SaturatedSum(
        bytes * 1000 / THttpClient::DefaultMinBodyRate,
        FConnectTime + qint64(THttpClient::HeadDeadlineFactor + THttpClient::BodyRateWindowFactor) *
                           FReadTime);
    deadlineBasis = u"for "_s + Digits(bytes) + u" bytes at the least rate of "_s +
                    Digits(THttpClient::DefaultMinBodyRate) +
                    u" bytes per second plus the connection and read time-outs"_s;
  }

  auto client = std::make_unique<THttpClient>(
      [this](const QString &AText, THttpTraffic AKind) { Log(AText, AKind); }, FConnectTime,
      FReadTime);
  // Every request of the run watches the user's cancel flag and the run's end on the steady clock.
  client->SetCancelFlag(FCancel);
  client->SetCancelAt(FRunEnd);
  auto store = std::make_unique<TTempFileStream>();
  // With this set, the store counts bytes beyond its budget instead of keeping them; 6.1 adds them
  // back through Discarded().
  store->SetDiscardBeyondBudget(AParticulars.CountBeyondBudget);
  // Setting FAborted makes Stopping() true, so no further test or group starts.
  if (!store->IsOpen()) {
    // Without a body store no test can run: say why and end the run.
    ReportFail(u"Cannot create a temporary file: "_s + store->ErrorString(), TCheck::RunBodyStore);
    FAborted = true;
    FinishTest(FOutcome, QString(), true);
    return;
  }

  client->OnWorkBegin = [this](THttpClient *ASender, qint64 AExpected) {
    DoWorkBegin(ASender, AExpected);
  };
  // The handler is a member pointer taken from the test. It raises the progress lines and, for the
  // cut-off handlers, closes the connection once enough has arrived.
  client->OnWork = [this, handler = AParticulars.WorkHandler](THttpClient *ASender, qint64 ACount) {
    (this->*handler)(ASender, ACount);
  };
  client->OnWorkEnd = [this](THttpClient *ASender) { DoWorkEnd(ASender); };

  client->SetWorkReportInterval(AParticulars.WorkReportInterval);
  // -1 means no body limit was set.
  if (maxBody >= 0)
    client->SetMaxBodySize(maxBody);
  if (totalDeadline > 0)
    client->SetTotalDeadline(totalDeadline);
  if (!AParticulars.Range.isEmpty())
    client->SetRange(AParticulars.Range);
  for (const auto &[name, value] : AParticulars.Headers)
    client->AddHeader(name, value);

  const QDateTime started = UtcNow();
  // done is false for any failure, including a status the client treats as an error. A HEAD never
  // writes to the store.
  const bool done = AParticulars.Head ? client->Head(FUrl) : client->Get(FUrl, *store);
  // The exchange event is raised before any verdict on it, so the log shows the exchange first.
  Raise(ExchangeOf(*client, AParticulars.Head ? u"HEAD"_s : u"GET"_s, FUrl, started, done));

  if (!done) {
    // A bound the test set says where its figures came from.
    const QString error = client->ErrorMessage();
    QString basis;
    // The error text's prefix tells which bound stopped the request, so the FAIL can say where
    // that bound's figure came from.
    if (error.startsWith(THttpClient::BodyLimitError))
      basis = AParticulars.MaxBodyBasis;
    else if (error.startsWith(THttpClient::DeadlineError))
      basis = deadlineBasis;
    else if (error == THttpClient::CancelledAtRunDeadline)
      basis = u"after the run deadline of "_s + FormatFixed(FDeadlineSeconds, 0) + u" seconds"_s;
    // Status 0 means no answer arrived at all, a failed request rather than a wrong status.
    const TCheck check = client->StatusCode() == 0 ? TCheck::SeekRequest : TCheck::SeekStatus;
    // A failure caused by a bound is always a FAIL. Otherwise a non-Orvane target's refusal of a
    // seek it never promised turns into Information through RefusedAsPromised.
    if (!basis.isEmpty())
      Verdict(TVerdictKind::Fail, u"\""_s + error + u"\" "_s + basis, check);
    else if (client->StatusCode() == 0 || !RefusedAsPromised(SeekKindOf(AParticulars), *client))
      ReportFail(error, check);
    // A server that answered something; without any connection there is
    // nothing to tell.
    if (AParticulars.Unanswered && client->StatusCode() != 0)
      AParticulars.Unanswered();
  } else if (AParticulars.ExpectedStatus.contains(client->StatusCode())) {
    // Tests with ChecksWritePass write their own pass line after their checks have read the
    // answer.
    if (!AParticulars.ChecksWritePass)
      ReportPass(client->StatusLine());
    if (AParticulars.Checks)
      AParticulars.Checks(*client, *store);
    // Only a body that ended by itself, before the cut-off, is checked for being shorter than
    // announced.
    if (cutOff && !AParticulars.Head && !client->CutOff())
      CheckShortBody(*client, std::clamp<qint64>(cutOff->Threshold, 0, MaxCutOffBytes));
  } else {
    // An unexpected status is still tested as a refusal first, so an unpromised seek answered with
    // e.g. 416 is not a FAIL.
    if (!RefusedAsPromised(SeekKindOf(AParticulars), *client))
      ReportFail(client->StatusLine());
    if (AParticulars.Unanswered)
      AParticulars.Unanswered();
  }

  // This may move the store into FFullBody. The reset below then finds the pointer empty, and the
  // file lives on for section 7.
  if (FOptions.Extended() && !AParticulars.Head)
    KeepForExtendedChecks(AParticulars.Number, *client, done, store);
  client.reset();
  store.reset(); // deletes the temporary file
  FinishTest(FOutcome);
}

// --- section 2: capabilities -----------------------------------------------------

void TSeekSuite::ReadOperationFlags(const QString &AContentFeatures) {
  // Time-seek support is taken from the operations flag outright. The byte flag is only held
  // against what Accept-Ranges or the first block showed, which callers set in FCanByteSeek before
  // calling.
  const TOperationFlags flags = ParseOperationFlags(AContentFeatures);
  FCanTimeSeek = flags.TimeSeek;
  ReportHeaderCheck(flags.ByteSeek == FCanByteSeek, TCheck::SeekByteSeekFlag,
                    u"DLNA.ORG_OP byte seek"_s);
}

// --- promises ------------------------------------------------------------------

std::optional<TSeekSuite::TSeekKind> TSeekSuite::SeekKindOf(const TTestParticulars &AParticulars) {
  // A TimeSeekRange header makes the request a time seek even if it also carries a Range.
  for (const auto &[name, value] : AParticulars.Headers) {
    if (name == TimeSeekRangeHeader)
      return TSeekKind::Time;
  }
  if (!AParticulars.Range.isEmpty())
    return TSeekKind::Byte;
  return std::nullopt;
}

void TSeekSuite::TakePromises(const QString &AContentFeatures) {
  // Orvane tracks are judged by the fixed rules alone, so no promises are read for them.
  if (FTarget.Orvane())
    return;
  // Promises the source stated take precedence; the server's contentFeatures fills them only when
  // the source gave none.
  if (!FTarget.Promises.Stated())
    FTarget.Promises = PromisesOf(AContentFeatures, u"contentFeatures.dlna.org"_s);
  // Each capability can only be turned on here, never off. A time seek already answered (2.2)
  // keeps FCanTimeSeek true even if the flags say otherwise.
  FCanTimeSeek = FCanTimeSeek || FTarget.Promises.TimeSeek.value_or(false) || FTimeSeekAnswered;
  FCanByteSeek = FCanByteSeek || FTarget.Promises.ByteSeek.value_or(false);
}

bool TSeekSuite::RefusedAsPromised(std::optional<TSeekKind> AKind, const THttpClient &AClient) {
  // Returns false whenever the caller should report a failure: an Orvane track, a request that is
  // no seek, or a seek that was promised.
  if (!AKind || FTarget.Orvane())
    return false;
  const bool time = *AKind == TSeekKind::Time;
  const std::optional<bool> promise = time ? FTarget.Promises.TimeSeek : FTarget.Promises.ByteSeek;
  if (promise.value_or(false))
    return false;
  // Statuses that say "not this request", as servers refuse a seek they do not
  // offer; a 200 without the seek's answer header ignored it.
  const int status = AClient.StatusCode();
  // Statuses servers use to refuse a request they do not offer, e.g. 416 to a Range on content
  // they will not split.
  const bool refused = status == 400 || status == 403 || status == 405 || status == 406 ||
                       status == 416 || status == 501;
  const bool ignored =
      status == 200 && AClient.Header(time ? TimeSeekRangeHeader : "Content-Range").isEmpty();
  if (!refused && !ignored)
    return false;
  const QString what = time ? u"Time seek"_s : u"Byte seek"_s;
  const QString reason = what + (refused ? u" not promised; refused as promised"_s
                                         : u" not promised; ignored as promised"_s);
  // One of three bases: no promise at all; a Source with no DLNA.ORG_OP, e.g. "no DLNA.ORG_OP in
  // protocolInfo"; or an operations digit of 0.
  const QString basis =
      !promise ? (FTarget.Promises.Stated() ? u"no DLNA.ORG_OP in "_s + FTarget.Promises.Source
                                            : u"no DLNA promise"_s)
               : u"DLNA.ORG_OP "_s + (time ? u"time"_s : u"byte"_s) + u" digit 0 in "_s +
                     FTarget.Promises.Source;
  Verdict(TVerdictKind::Information,
          reason + u" ("_s + basis + u"): \""_s + VisibleData(AClient.StatusLine()) + u"\""_s,
          time ? TCheck::SeekTimeSeekPromise : TCheck::SeekByteSeekPromise);
  // Recording the refusal turns the capability off, so later tests of that kind are skipped with
  // this reason and counted as kept promise.
  if (time) {
    FTimeSeekRefused = reason;
    FCanTimeSeek = false;
  } else {
    FByteSeekRefused = reason;
    FCanByteSeek = false;
  }
  return true;
}

// Reasons are tried in order: a recorded refusal, no byte seek at all, no usable size. An empty
// result means the test may run.
QString TSeekSuite::ByteSeekSkip(bool &AAsPromised) const {
  AAsPromised = false;
  if (!FByteSeekRefused.isEmpty()) {
    AAsPromised = true;
    return FByteSeekRefused;
  }
  if (!FCanByteSeek) {
    // A target that never promised byte seeks keeps its word by not offering them.
    if (!FTarget.Orvane() && !FTarget.Promises.ByteSeek.value_or(false)) {
      AAsPromised = true;
      return u"Byte seek not promised; not offered"_s;
    }
    return ByteSeekMissing;
  }
  return !SizeUsable() ? SizeMissing : QString();
}

// Written only for directory targets. The resource index is shown counting from 1.
void TSeekSuite::WriteTargetBlock() {
  const TTargetOrigin &origin = FTarget.Origin;
  if (origin.Kind != TTargetKind::Directory)
    return;
  Measurement(u"Media server"_s,
              u"\""_s + VisibleData(origin.DeviceName, 128) + u"\" at "_s +
                  VisibleData(origin.DescriptionUrl, 256),
              true);
  Measurement(u"Directory item"_s,
              u"\""_s + VisibleData(origin.Title, 128) + u"\" (id \""_s +
                  VisibleData(origin.ItemId, 128) + u"\")"_s,
              true);
  Measurement(u"Resource"_s,
              Digits(origin.ResourceIndex + 1) + u", \""_s + VisibleData(origin.ProtocolInfo, 256) +
                  u"\""_s,
              true);
}

// A size is usable only when it is positive and no larger than MaxMediaByteRate times the
// duration.
bool TSeekSuite::SizeUsable() const {
  return FNumBytes > 0 && !BeyondMedia(FNumBytes);
}

bool TSeekSuite::BeyondMedia(qint64 ASize) const {
  // Without a duration there is no rate to hold a size to.
  return FDurationReadable && double(ASize) > MaxMediaByteRate * FDuration;
}

// Returns true when it raised a FAIL. TestHead uses that to leave the capabilities to 2.3.
bool TSeekSuite::ReportSizeProblem(const QString &AHeader, const QString &AValue, qint64 ASize) {
  // More bytes per second than any media has: announced to lift every bound.
  const bool beyondMedia = BeyondMedia(ASize);
  if (ASize > 0 && !beyondMedia)
    return false;
  // The size is the value (Content-Length) or its part after "/" (Content-Range).
  bool number = false;
  AValue.section(u'/', -1).trimmed().toLongLong(&number);
  QString text;
  if (AValue.isEmpty())
    text = u"Content size unknown: no "_s + AHeader + u" value"_s;
  else
    text = (number ? u"Content size impossible: "_s : u"Content size unknown: "_s) + AHeader +
           u" \""_s + VisibleData(AValue) + u"\""_s;
  if (ASize > 0 && beyondMedia)
    text += u", more than "_s + FormatFixed(MaxMediaByteRate, 0) + u" bytes per second of media"_s;
  // The measured value is given only when the header's size part parsed as a number.
  Verdict(TVerdictKind::Fail, text, TCheck::SeekContentSize, std::nullopt,
          number ? std::optional<double>(double(ASize)) : std::nullopt);
  return true;
}

void TSeekSuite::WriteCapabilityReport() {
  Measurement(u"Content size"_s, FNumBytes >= 0 ? Digits(FNumBytes) + u" bytes"_s : u"unknown"_s);
  // The byte rate is shown only when both the size and the duration can be trusted; otherwise it
  // would be made from 0 or from a size beyond belief.
  Measurement(u"Byte rate"_s, SizeUsable() && FDurationReadable
                                  ? FormatFixed(FByteRate, 2) + u" bytes per second"_s
                                  : u"unknown"_s);
  Measurement(u"Byte seek supported"_s, BoolText(FCanByteSeek));
  Measurement(u"Time seek supported"_s, BoolText(FCanTimeSeek));
}

void TSeekSuite::TestHead() {
  TTestParticulars test;
  test.Number = u"2.1"_s;
  test.WorkHandler = &TSeekSuite::DoWorkOneBlock;
  test.Head = true;
  test.Headers = {{ContentFeaturesRequest, "1"}};
  test.ExpectedStatus = {200};
  test.Checks = [this](THttpClient &AClient, TTempFileStream &) {
    // The first contentFeatures seen (2.1, else 2.3) is what section 7 receives in its facts.
    const QString features = AClient.Header("ContentFeatures.dlna.org");
    if (FFacts.ContentFeatures.isEmpty())
      FFacts.ContentFeatures = features;
    ReportHeaderCheck(!features.isEmpty(), TCheck::SeekContentFeatures,
                      u"ContentFeatures.dlna.org"_s);
    // Byte seek counts as offered only when Accept-Ranges is exactly "bytes".
    FCanByteSeek = AClient.AcceptRanges() == u"bytes"_s;
    FNumBytes = AClient.ContentLength();
    // A size the target states stands in for a missing one.
    if (!SizeUsable() && !FTarget.Orvane() && FTarget.Size) {
      FNumBytes = *FTarget.Size;
      Verdict(TVerdictKind::Information,
              u"Content size from the resource: "_s + Digits(FNumBytes) +
                  u" bytes (no usable Content-Length)"_s,
              TCheck::SeekContentSize);
    }
    // Without a usable size the first block (2.3) establishes the capabilities;
    // what the head told of the seeks is kept for the case it cannot.
    if (ReportSizeProblem(u"Content-Length"_s, AClient.Header("Content-Length"), FNumBytes)) {
      // FInitialized stays false, so 2.3 will take its own size and seek support from the first
      // block.
      FCanTimeSeek = ParseOperationFlags(features).TimeSeek;
      TakePromises(features);
      return;
    }
    // E.g. 180000000 bytes over 1800 s gives 100000 bytes per second; an unreadable duration
    // leaves it 0.
    FByteRate = FDurationReadable ? double(FNumBytes) / FDuration : 0.0;
    if (!features.isEmpty())
      ReadOperationFlags(features);
    TakePromises(features);
    FInitialized = true;
    WriteCapabilityReport();
  };
  RunTest(test);
}

void TSeekSuite::TestHeadTimeSeek() {
  TTestParticulars test;
  test.Number = u"2.2"_s;
  test.WorkHandler = &TSeekSuite::DoWorkOneBlock;
  test.Head = true;
  // "npt=0-" asks for the whole time range, so the answer's range start must be 0.
  test.Headers = {{TimeSeekRangeHeader, "npt=0-"}};
  test.ExpectedStatus = {200};
  test.ChecksWritePass = true;
  test.Checks = [this](THttpClient &AClient, TTempFileStream &) {
    CheckTimeSeekRange(AClient, 0.0);
  };
  RunTest(test);
}

void TSeekSuite::TestRangeFirstBlock() {
  TTestParticulars test;
  test.Number = u"2.3"_s;
  test.WorkHandler = &TSeekSuite::DoWorkOneBlock;
  // When 2.1 found no byte seek, the whole content is asked for.
  if (FCanByteSeek || !FInitialized)
    test.Range = "bytes=0-" + QByteArray::number(BlockSize - 1);
  test.Headers = {{ContentFeaturesRequest, "1"}};
  test.ExpectedStatus = {200, 206};
  // Without an answer to read, the capabilities are those the head told.
  test.Unanswered = [this] {
    if (!FInitialized)
      WriteCapabilityReport();
  };
  // ranged is false only when 2.1 initialized and found no byte seek; a 200 to an unranged request
  // says nothing of byte seeks.
  test.Checks = [this, ranged = !test.Range.isEmpty()](THttpClient &AClient, TTempFileStream &) {
    const QString features = AClient.Header("ContentFeatures.dlna.org");
    if (FFacts.ContentFeatures.isEmpty())
      FFacts.ContentFeatures = features;
    ReportHeaderCheck(!features.isEmpty(), TCheck::SeekContentFeatures,
                      u"ContentFeatures.dlna.org"_s);
    const bool partial = AClient.StatusCode() == 206;
    // A ranged request answered without 206 did not seek; for a target that never promised byte
    // seeks this records a refusal.
    if (ranged && !partial)
      RefusedAsPromised(TSeekKind::Byte, AClient);
    // After 2.1 has set the capabilities, this block only checks the answer against them;
    // otherwise 2.3 sets them itself below.
    if (FInitialized) {
      const auto check = [this](qint64 AMeasured, qint64 AExpected, TCheck ACheck,
                                const QString &AName) {
        ReportHeaderCheck(AMeasured == AExpected, ACheck, AName, double(AExpected),
                          double(AMeasured));
      };
      if (partial) {
        check(AClient.ContentRangeStart(), 0, TCheck::SeekContentRangeStart,
              u"Content-Range-Start"_s);
        check(AClient.ContentRangeEnd(), BlockSize - 1, TCheck::SeekContentRangeEnd,
              u"Content-Range-End"_s);
        check(AClient.ContentRangeInstanceLength(), FNumBytes, TCheck::SeekContentRangeLength,
              u"Content-Range-Length"_s);
        check(AClient.ContentLength(), BlockSize, TCheck::SeekContentLength, u"Content-Length"_s);
      } else {
        check(AClient.ContentLength(), FNumBytes, TCheck::SeekContentLength, u"Content-Length"_s);
      }
      return;
    }
    // Here 206 alone decides byte-seek support, and the size comes from Content-Range's total or
    // else Content-Length.
    FCanByteSeek = partial;
    FNumBytes = partial ? AClient.ContentRangeInstanceLength() : AClient.ContentLength();
    if (!SizeUsable() && !FTarget.Orvane() && FTarget.Size)
      FNumBytes = *FTarget.Size;
    FByteRate = SizeUsable() && FDurationReadable ? double(FNumBytes) / FDuration : 0.0;
    if (!features.isEmpty())
      ReadOperationFlags(features);
    TakePromises(features);
    FInitialized = true;
    WriteCapabilityReport();
    // Reported after the capability report, quoting whichever header the size was read from.
    if (partial)
      ReportSizeProblem(u"Content-Range"_s, AClient.Header("Content-Range"), FNumBytes);
    else
      ReportSizeProblem(u"Content-Length"_s, AClient.Header("Content-Length"), FNumBytes);
  };
  RunTest(test);
}

void TSeekSuite::TestRangeLastBlock() {
  // Computed when the test function runs, after 2.1 and 2.3 have set FNumBytes; the range is
  // open-ended from the block's start.
  const TByteSeek block = LastBlock(FNumBytes);
  TTestParticulars test;
  test.Number = u"2.4"_s;
  test.Precondition = TPrecondition::ByteSeekAfterHeading;
  test.WorkHandler = &TSeekSuite::DoWorkOneBlock;
  test.Range = "bytes=" + QByteArray::number(block.Start) + '-';
  test.ExpectedStatus = {206};
  test.Checks = [this, block](THttpClient &AClient, TTempFileStream &) {
    CheckByteRange(AClient, block);
  };
  RunTest(test);
}

// --- sections 3 and 4: byte seek -------------------------------------------------

void TSeekSuite::RunByteSeek(const QString &ANumber, TPrecondition APrecondition,
                             TWorkHandler AHandler, bool AFromEnd, double ASeconds) {
  // Placed from the size and byte rate known once section 2 ends. NeedsDuration below skips the
  // test when there was no duration to make a rate from.
  const TByteSeek seek = AFromEnd ? ByteSeekFromEnd(FNumBytes, FByteRate, ASeconds)
                                  : ByteSeekFromStart(FNumBytes, FByteRate, ASeconds);
  TTestParticulars test;
  test.Number = ANumber;
  test.Precondition = APrecondition;
  test.WorkHandler = AHandler;
  test.Range = "bytes=" + QByteArray::number(seek.Start) + '-';
  test.NeedsDuration = true;
  test.ExpectedStatus = {206};
  test.Checks = [this, seek](THttpClient &AClient, TTempFileStream &) {
    CheckByteRange(AClient, seek);
  };
  RunTest(test);
}

// Each of the four headers gets its own Pass or Warning, with expected and measured values.
void TSeekSuite::CheckByteRange(const THttpClient &AClient, const TByteSeek &ASeek) {
  const auto check = [this](qint64 AMeasured, qint64 AExpected, TCheck ACheck,
                            const QString &AName) {
    ReportHeaderCheck(AMeasured == AExpected, ACheck, AName, double(AExpected), double(AMeasured));
  };
  check(AClient.ContentRangeStart(), ASeek.Start, TCheck::SeekContentRangeStart,
        u"Content-Range-Start"_s);
  check(AClient.ContentRangeEnd(), ASeek.RangeEnd, TCheck::SeekContentRangeEnd,
        u"Content-Range-End"_s);
  check(AClient.ContentRangeInstanceLength(), FNumBytes, TCheck::SeekContentRangeLength,
        u"Content-Range-Length"_s);
  check(AClient.ContentLength(), ASeek.ExpectedLength, TCheck::SeekContentLength,
        u"Content-Length"_s);
}

void TSeekSuite::TestSeekBeyondBufferEnd() {
  // Sections 3's tests are skipped before their heading when byte seek is unavailable; section 4's
  // raise their heading first.
  RunByteSeek(u"3.1"_s, TPrecondition::ByteSeekBeforeHeading, &TSeekSuite::DoWorkOneSecond, true,
              30.0);
}

void TSeekSuite::TestSeekBeforeBufferStart() {
  RunByteSeek(u"3.2"_s, TPrecondition::ByteSeekBeforeHeading, &TSeekSuite::DoWorkOneSecond, true,
              60.0);
}

void TSeekSuite::TestFillTranscoderBuffer() {
  RunByteSeek(u"4.1"_s, TPrecondition::ByteSeekAfterHeading, &TSeekSuite::DoWorkOneMinute, false,
              30.0);
}

void TSeekSuite::TestSeekBackWithinBuffer() {
  RunByteSeek(u"4.2"_s, TPrecondition::ByteSeekAfterHeading, &TSeekSuite::DoWorkOneSecond, false,
              60.0);
}

void TSeekSuite::TestSeekForwardWithinBuffer() {
  RunByteSeek(u"4.3"_s, TPrecondition::ByteSeekAfterHeading, &TSeekSuite::DoWorkOneSecond, false,
              90.0);
}

// --- section 5: time seek --------------------------------------------------------

void TSeekSuite::RunTimeSeek(const QString &ANumber, const QString &ASeekTime) {
  TTestParticulars test;
  test.Number = ANumber;
  test.Precondition = TPrecondition::TimeSeekAfterHeading;
  test.WorkHandler = &TSeekSuite::DoWorkOneSecond;
  // The seek time goes out as "npt=<time>-", in seconds form for 5.1 and clock form for 5.2.
  test.Headers = {{TimeSeekRangeHeader, "npt=" + ASeekTime.toLatin1() + '-'}};
  test.NeedsDuration = true;
  // A time seek is expected to answer 200 with a TimeSeekRange.dlna.org header, not 206.
  test.ExpectedStatus = {200};
  test.ChecksWritePass = true;
  test.Checks = [this](THttpClient &AClient, TTempFileStream &) {
    CheckTimeSeekRange(AClient, 30.0);
  };
  RunTest(test);
}

void TSeekSuite::CheckTimeSeekRange(const THttpClient &AClient, double AExpectedStart) {
  const QString value = AClient.Header(TimeSeekRangeHeader);
  // A missing answer header is a refusal as promised for a target that never promised time seek,
  // and a FAIL otherwise.
  if (value.isEmpty()) {
    if (!RefusedAsPromised(TSeekKind::Time, AClient))
      ReportFail(u"Missing TimeSeekRange.dlna.org header"_s, TCheck::SeekTimeSeekRange);
    return;
  }
  // What a server answers, it offers: a target judged by its promises has its
  // time seeks tried.
  FTimeSeekAnswered = true;
  if (!FTarget.Orvane())
    FCanTimeSeek = true;
  ReportPass(AClient.StatusLine());
  const TTimeRange range = ParseTimeSeekRange(value);
  // The start is held to the requested seek time; the end and duration, further down, to the media
  // duration.
  ReportValueMatch(TCheck::SeekTimeRangeStart, u"Time Range Start"_s, AExpectedStart, range.Start);
  if (!FDurationReadable)
    return; // nothing to compare the end with
  ReportValueMatch(TCheck::SeekTimeRangeEnd, u"Time Range End"_s, FDuration, range.End);
  ReportValueMatch(TCheck::SeekTimeRangeDuration, u"Time Range Duration"_s, FDuration,
                   range.Duration);
}

void TSeekSuite::TestTimeSeekSeconds() {
  RunTimeSeek(u"5.1"_s, FormatFixed(30.0, 1));
}

void TSeekSuite::TestTimeSeekClock() {
  RunTimeSeek(u"5.2"_s, ClockTime(30.0));
}

// --- section 6: full track -------------------------------------------------------

TBodyBounds TSeekSuite::FullTrackBounds() const {
  // Bounds a user can reason about from the track: a server may pace the
  // track in real time, so twice its duration and the time-outs; no more body
  // than the announced length and a margin, or without a usable length, than
  // the duration holds at a generous rate.
  TBodyBounds bounds;
  // Twice the duration in milliseconds, capped at half the qint64 range, plus both time-outs. E.g.
  // 600 s with 5000 ms and 10000 ms time-outs gives 1200000 + 15000 = 1215000 ms.
  bounds.DeadlineMs = SaturatedSum(
      std::min(RoundHalfEven(2000.0 * FDuration), std::numeric_limits<qint64>::max() / 2),
      qint64(FConnectTime) + FReadTime);
  bounds.DeadlineBasis = u"for twice the media duration plus the connection and read time-outs"_s;
  // The most body the duration can account for at the generous rate; a size above it is not
  // trusted as a bound.
  const qint64 durationBound = RoundHalfEven(FDuration * double(GenerousByteRate));
  // A usable length within the duration's bound gives a limit of length plus margin; otherwise the
  // duration's bound plus margin is used.
  if (SizeUsable() && FNumBytes <= durationBound) {
    bounds.MaxBody = SaturatedSum(FNumBytes, BodyMargin);
    bounds.MaxBodyBasis = u"for an announced length of "_s + Digits(FNumBytes) +
                          u" bytes plus a margin of "_s + Digits(BodyMargin) + u" bytes"_s;
  } else {
    bounds.MaxBody = SaturatedSum(durationBound, BodyMargin);
    bounds.MaxBodyBasis =
        u"for "_s + FormatFixed(FDuration, 2) + u" seconds of media at up to "_s +
        Digits(GenerousByteRate) + u" bytes per second plus a margin of "_s + Digits(BodyMargin) +
        u" bytes, "_s +
        (SizeUsable() ? u"the announced length of "_s + Digits(FNumBytes) + u" bytes being more"_s
                      : u"without a usable content size"_s);
  }
  return bounds;
}

void TSeekSuite::TestFullTrack() {
  TTestParticulars test;
  test.Number = u"6.1"_s;
  test.WorkHandler = &TSeekSuite::DoWorkProgress;
  // Nothing is cut off here, so progress can be reported in larger steps: a
  // long track then writes one line per FullTrackReportBytes, not per 16 KiB.
  test.WorkReportInterval = FullTrackReportBytes;
  test.NeedsDuration = true; // its bounds are made from the duration
  const TBodyBounds bounds = FullTrackBounds();
  test.TotalDeadline = bounds.DeadlineMs;
  test.DeadlineBasis = bounds.DeadlineBasis;
  test.MaxBodySize = bounds.MaxBody;
  test.MaxBodyBasis = bounds.MaxBodyBasis;
  // Only the length is checked here: a track beyond the temporary files'
  // budget is counted through, not stored.
  test.CountBeyondBudget = true;
  test.ExpectedStatus = {200};
  test.Checks = [this](THttpClient &AClient, TTempFileStream &AStore) {
    // Without a usable size there is nothing the length could match.
    ReportHeaderCheck(SizeUsable() && AClient.ContentLength() == FNumBytes,
                      TCheck::SeekContentLength, u"Content-Length"_s, double(FNumBytes),
                      double(AClient.ContentLength()));
    // Bytes beyond the store's budget were counted, not kept, so they are added back. A track
    // larger than the budget then still matches its length.
    const qint64 received = AStore.size() + AStore.Discarded();
    ReportHeaderCheck(received == AClient.ContentLength(), TCheck::SeekMediaLength,
                      u"Media file length"_s, double(AClient.ContentLength()), double(received));
  };
  RunTest(test);
}

// --- transfer monitoring -----------------------------------------------------------

void TSeekSuite::DoWorkBegin(THttpClient *ASender, qint64 AExpected) {
  Q_UNUSED(ASender);
  // Reset for each request, so each request's progress steps count from its own start.
  FBytesReceived = 0;
  TProgressEvent event = Progress(TProgressEvent::TKind::Begin, UtcNow());
  event.Expected = AExpected;
  Raise(event);
}

// Tests whose handler has no cut-off, such as 6.1 with DoWorkProgress, get no cut-off bound.
std::optional<TSeekSuite::TCutOff> TSeekSuite::CutOffOf(TWorkHandler AHandler) const {
  if (AHandler == &TSeekSuite::DoWorkOneBlock)
    return TCutOff{BlockSize, u"One block of media"_s};
  if (AHandler == &TSeekSuite::DoWorkOneSecond)
    return TCutOff{OneSecondThreshold(FByteRate), u"One second of media"_s};
  if (AHandler == &TSeekSuite::DoWorkOneMinute)
    return TCutOff{OneMinuteThreshold(FByteRate), u"One minute of media"_s};
  return std::nullopt;
}

void TSeekSuite::CheckShortBody(const THttpClient &AClient, qint64 ACutOff) {
  const qint64 length = AClient.ContentLength();
  const qint64 arrived = AClient.BodyBytes();
  // Nothing to report without a Content-Length, for a complete body, or once the cut-off was
  // reached.
  if (length < 0 || arrived >= length || arrived >= ACutOff)
    return;
  // E.g. a length of 1000 and a cut-off of 500 with 300 bytes arrived warns "300 of 500".
  const qint64 expected = std::min(length, ACutOff);
  Verdict(TVerdictKind::Warning,
          u"Short body: "_s + Digits(arrived) + u" of "_s + Digits(expected) + u" bytes arrived"_s,
          TCheck::SeekBodyLength, double(expected), double(arrived));
}

void TSeekSuite::ProgressStep(qint64 ACount) {
  TProgressEvent event;
  event.Kind = TProgressEvent::TKind::Received;
  event.Time = UtcNow();
  // Bytes is the step since the previous report: totals of 16384 then 32768 give 16384 each time.
  event.Bytes = ACount - FBytesReceived;
  event.Total = ACount;
  FBytesReceived = ACount;
  Raise(event);
}

void TSeekSuite::CutOffStep(THttpClient *ASender, qint64 ACount, qint64 AThreshold,
                            const QString &ALine) {
  if (ACount < AThreshold)
    return;
  const QDateTime now = UtcNow();
  TProgressEvent cutOff = Progress(TProgressEvent::TKind::CutOff, now);
  cutOff.Bytes = ACount;
  cutOff.Total = ACount;
  cutOff.Text = ALine;
  Raise(cutOff);
  // Without a sender the cut-off is only reported; there is no connection to close.
  if (ASender == nullptr)
    return;
  TProgressEvent closing = Progress(TProgressEvent::TKind::Closing, now);
  closing.Total = ACount;
  Raise(closing);
  ASender->CloseConnection();
}

void TSeekSuite::DoWorkProgress(THttpClient *ASender, qint64 ACount) {
  Q_UNUSED(ASender);
  ProgressStep(ACount);
}

void TSeekSuite::DoWorkOneBlock(THttpClient *ASender, qint64 ACount) {
  ProgressStep(ACount);
  CutOffStep(ASender, ACount, BlockSize, u"One block of media received"_s);
}

void TSeekSuite::DoWorkOneSecond(THttpClient *ASender, qint64 ACount) {
  ProgressStep(ACount);
  CutOffStep(ASender, ACount, std::min(OneSecondThreshold(FByteRate), MaxCutOffBytes),
             u"One second of media received"_s);
}

void TSeekSuite::DoWorkOneMinute(THttpClient *ASender, qint64 ACount) {
  ProgressStep(ACount);
  CutOffStep(ASender, ACount, std::min(OneMinuteThreshold(FByteRate), MaxCutOffBytes),
             u"One minute of media received"_s);
}

void TSeekSuite::DoWorkEnd(THttpClient *ASender) {
  Q_UNUSED(ASender);
  TProgressEvent event = Progress(TProgressEvent::TKind::End, UtcNow());
  // The total is the last count a progress step saw.
  event.Total = FBytesReceived;
  Raise(event);
}

// --- section 7: extended checks ----------------------------------------------------

TSuiteFacts &TSeekSuite::Facts() {
  // Refreshed on each call, so each group sees the suite's state as it starts. Exchanges, bodies
  // and the message rules' memory live on in FFacts and build up across groups.
  FFacts.Url = FUrl;
  FFacts.Duration = FDuration;
  FFacts.Initialized = FInitialized;
  FFacts.NumBytes = FNumBytes;
  FFacts.ByteRate = FByteRate;
  FFacts.CanByteSeek = FCanByteSeek;
  FFacts.CanTimeSeek = FCanTimeSeek;
  FFacts.ConnectTimeoutMs = FConnectTime;
  FFacts.ReadTimeoutMs = FReadTime;
  FFacts.FullTrack = FullTrackBounds();
  return FFacts;
}

void TSeekSuite::KeepForExtendedChecks(const QString &ANumber, const THttpClient &AClient,
                                       bool ADone, std::unique_ptr<TTempFileStream> &AStore) {
  // A store that cannot be flushed yields neither a digest nor a full body.
  if (!AStore || !AStore->flush())
    return;
  // Only a 206 with a parsed start can be placed in the content; its digest carries the test
  // number as its source.
  if (AClient.StatusCode() == 206 && AClient.ContentRangeStart() >= 0 && AStore->size() > 0) {
    const QByteArray sha = RegionSha256(*AStore, 0, AStore->size());
    if (!sha.isEmpty())
      FFacts.Bodies.append({ANumber, AClient.ContentRangeStart(), AStore->size(), sha, true});
  } else if (ANumber == u"6.1"_s && ADone && AClient.StatusCode() == 200 && !AClient.CutOff()) {
    if (AStore->size() == AClient.BodyBytes())
      FFullBody = std::move(AStore);
    else if (AStore->Discarded() > 0 && AStore->size() + AStore->Discarded() == AClient.BodyBytes())
      FFacts.FullBodyBeyondBudget = true;
  }
}

void TSeekSuite::WatchBody(THttpClient &AClient, qint64 ACutOff) {
  AClient.OnWorkBegin = [this](THttpClient *ASender, qint64 AExpected) {
    DoWorkBegin(ASender, AExpected);
  };
  // A handler already on the client is chained after the progress and cut-off steps, so a group's
  // own OnWork still runs. A cut-off of -1 only reports progress.
  AClient.OnWork = [this, ACutOff, also = std::move(AClient.OnWork)](THttpClient *ASender,
                                                                     qint64 ACount) {
    ProgressStep(ACount);
    if (ACutOff >= 0)
      CutOffStep(ASender, ACount, ACutOff, u"Enough of the body received"_s);
    if (also)
      also(ASender, ACount);
  };
  AClient.OnWorkEnd = [this](THttpClient *ASender) { DoWorkEnd(ASender); };
}

void TSeekSuite::RunExtendedChecks() {
  Raise(TSectionStartedEvent{u"7"_s, u"Extended checks"_s});
  // The promises of sections 1 to 6 are what later answers are held against.
  for (const TExchangeEvent &exchange : FFacts.Exchanges)
    FFacts.Hygiene.Check(exchange);
  // Each hook goes back through the suite, so a group's verdicts count toward its test and the
  // stopping rule is the suite's own.
  const TExtendedHooks hooks{
      .Raise = [this](const TResultEvent &AEvent) { Raise(AEvent); },
      .Verdict = [this](const TVerdictEvent &AVerdict) { RaiseVerdict(AVerdict); },
      .WatchBody = [this](THttpClient &AClient, qint64 ACutOff) { WatchBody(AClient, ACutOff); },
      .Stopping = [this] { return Stopping(); },
  };
  int number = 0;
  for (const TExtendedGroup &group : SelectExtendedGroups(FOptions.Checks)) {
    if (Stopping())
      break;
    TTestStartedEvent heading;
    heading.Number = u"7.%1"_s.arg(++number);
    heading.Title = group.Title;
    heading.Description = group.Description;
    // Each group is a test of its own: its outcome is reset and FInTest opened after the heading,
    // as in RunTest.
    FOutcome = TTestOutcome::Passed;
    Raise(heading);
    FInTest = true;
    TExtendedSetup setup;
    setup.Number = heading.Number;
    // The target is copied with the promises learnt in sections 1 to 6.
    setup.Target = FTarget;
    setup.Repeat = FOptions.Repeat;
    setup.Cancel = FCancel;
    setup.RunEnd = FRunEnd;
    // A plain pointer into FFullBody; it stays valid because Execute releases the file only after
    // all groups have run.
    setup.FullBody = FFullBody.get();
    TExtendedRun run(Facts(), std::move(setup), hooks);
    // A group that throws ends with a FAIL of its own; the next group still runs.
    try {
      group.Run(run);
    } catch (const std::exception &error) {
      ReportFail(QString::fromLocal8Bit(error.what()), TCheck::RunGroupFailure);
    } catch (...) {
      ReportFail(u"Unexpected failure"_s, TCheck::RunGroupFailure);
    }
    // Finished even after a throw, so every heading raised has its finished event.
    FinishTest(FOutcome);
  }
}
