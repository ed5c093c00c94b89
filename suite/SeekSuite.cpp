#include "SeekSuite.h"

#include "ClientEvents.h"

#include "DlnaFields.h"
#include "HttpClient.h"
#include "InvariantFormat.h"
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

// The beginnings of the client's errors for the bounds the suite sets.
const QString BodyLimitError = u"Response body larger than the limit of "_s;
const QString DeadlineError = u"Request not complete within its total deadline of "_s;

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
  return __builtin_add_overflow(A, B, &sum) ? std::numeric_limits<qint64>::max() : sum;
}

// The tests of the suite: the one place where their headings are written.
const QList<TTestStartedEvent> &Tests() {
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
  return {ANumber, QString(), {}};
}

TProgressEvent Progress(TProgressEvent::TKind AKind, const QDateTime &ATime) {
  TProgressEvent event;
  event.Kind = AKind;
  event.Time = ATime;
  event.Stamp = FormatTimeStamp(ATime);
  return event;
}

} // namespace

// --- the run ---------------------------------------------------------------------

TSeekSuite::TSeekSuite(TRaise ARaise, const QString &AUrl, const QString &ADuration,
                       const std::atomic<bool> *ACancel, TSuiteOptions AOptions)
    : FDurationText(ADuration), FUrl(AUrl), FRaise(std::move(ARaise)), FCancel(ACancel),
      FOptions(std::move(AOptions)) {
  FDuration = RegionalTextToFloat(ADuration, &FDurationReadable);
}

QList<TPlannedTest> TSeekSuite::Plan() {
  QList<TPlannedTest> plan;
  for (const TTestStartedEvent &test : Tests())
    plan.append({test.Number, test.Title});
  return plan;
}

QList<TPlannedTest> TSeekSuite::Plan(const TSuiteOptions &AOptions) {
  QList<TPlannedTest> plan = Plan();
  int number = 0;
  for (const TExtendedGroup &group : SelectExtendedGroups(AOptions.Checks))
    plan.append({u"7.%1"_s.arg(++number), group.Title});
  return plan;
}

bool TSeekSuite::Stopping() const {
  return FAborted || (FCancel != nullptr && FCancel->load());
}

void TSeekSuite::Run() {
  bool completed = false;
  // Nothing may leave the run; whatever happens, its end is raised, so the
  // window gets its buttons back and the runner sees the run end.
  try {
    completed = Execute();
  } catch (const std::exception &error) {
    try {
      ReportFail(QString::fromLocal8Bit(error.what()), u"run"_s);
      Verdict(TVerdictKind::Information, u"Test suite terminated"_s, u"run"_s);
    } catch (...) {
    }
  } catch (...) {
    try {
      ReportFail(u"Unexpected failure"_s, u"run"_s);
      Verdict(TVerdictKind::Information, u"Test suite terminated"_s, u"run"_s);
    } catch (...) {
    }
  }
  try {
    Raise(TRunFinishedEvent{completed});
  } catch (...) {
  }
}

bool TSeekSuite::Execute() {
  FillInvariantFormat();

  TRunStartedEvent start;
  start.Url = FUrl;
  start.DurationSeconds = FDuration;
  start.DurationText = FDurationText;
  start.ConnectTimeoutMs = FConnectTime;
  start.ReadTimeoutMs = FReadTime;
  start.Started = UtcNow();
  start.Tests = Plan(FOptions);
  Raise(start);
  Raise(TSectionStartedEvent{u"1"_s, u"Information on track to be tested"_s});

  Measurement(u"Server URL"_s, FUrl, true);
  Measurement(u"Media duration"_s, FormatFixed(FDuration, 2) + u" seconds"_s, true);
  Measurement(u"HTTP client connection time out"_s,
              FormatFixed(FConnectTime / 1000.0, 2) + u" seconds"_s, true);
  Measurement(u"HTTP client read time out"_s, FormatFixed(FReadTime / 1000.0, 2) + u" seconds"_s,
              true);

  constexpr double MinimumDuration = MinimumDurationSeconds;
  if (!FDurationReadable) {
    Verdict(TVerdictKind::Fail,
            u"Media duration \""_s + VisibleData(FDurationText) + u"\" is not a number"_s,
            u"duration"_s);
    Verdict(TVerdictKind::Information, u"Test suite terminated"_s, u"run"_s);
    return false;
  }
  if (FDuration < MinimumDuration) {
    Verdict(TVerdictKind::Fail,
            u"Media duration ["_s + Digits(TruncateToInt64(FDuration)) +
                u" seconds] below minimum needed [180 seconds]"_s,
            u"duration"_s, MinimumDuration, FDuration);
    Verdict(TVerdictKind::Information, u"Test suite terminated"_s, u"run"_s);
    return false;
  }

  Verdict(TVerdictKind::Pass, u"Test parameters OK"_s, u"parameters"_s);
  Verdict(TVerdictKind::Information, u"Test suite started"_s, u"run"_s);

  using TTest = void (TSeekSuite::*)();
  struct TSection {
    TSectionStartedEvent Heading;
    QList<TTest> Tests;
  };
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
    heading.BlankBefore = std::exchange(first, false);
    Raise(heading);
    for (const TTest test : section.Tests) {
      if (Stopping())
        break;
      (this->*test)();
    }
    if (Stopping())
      break;
  }
  if (!Stopping() && FOptions.Extended())
    RunExtendedChecks();
  FFullBody.reset(); // deletes the temporary file
  if (FCancel != nullptr && FCancel->load())
    return false; // detached: nobody is listening any more
  if (FAborted) {
    Verdict(TVerdictKind::Information, u"Test suite terminated"_s, u"run"_s);
    return false;
  }
  Raise(TSectionsEndedEvent{});
  Verdict(TVerdictKind::Information, u"Test suite Completed"_s, u"run"_s);
  return true;
}

// --- results -------------------------------------------------------------------

void TSeekSuite::Raise(const TResultEvent &AEvent) {
  if (FOptions.Extended()) {
    if (const auto *exchange = std::get_if<TExchangeEvent>(&AEvent))
      FFacts.Exchanges.append(*exchange);
  }
  if (FRaise)
    FRaise(AEvent);
}

void TSeekSuite::Log(const QString &AText, THttpTraffic AKind) {
  Raise(TTrafficEvent{TrafficKindOf(AKind), AText});
}

void TSeekSuite::Verdict(TVerdictKind AKind, const QString &AText, const QString &ACheck,
                         std::optional<double> AExpected, std::optional<double> AMeasured) {
  if (FInTest) {
    if (AKind == TVerdictKind::Fail)
      FOutcome = TTestOutcome::Failed;
    else if (AKind == TVerdictKind::Warning && FOutcome == TTestOutcome::Passed)
      FOutcome = TTestOutcome::Warning;
  }
  Raise(TVerdictEvent{AKind, AText, ACheck, AExpected, AMeasured});
}

void TSeekSuite::Measurement(const QString &AName, const QString &AValue, bool AParameter) {
  Raise(TMeasurementEvent{AName, AValue, AParameter});
}

void TSeekSuite::ReportPass(const QString &AText, const QString &ACheck) {
  Verdict(TVerdictKind::Pass, u"\""_s + AText + u"\""_s, ACheck);
}

void TSeekSuite::ReportFail(const QString &AText, const QString &ACheck) {
  Verdict(TVerdictKind::Fail, u"\""_s + AText + u"\""_s, ACheck);
}

void TSeekSuite::ReportHeaderCheck(bool AOk, const QString &AName, std::optional<double> AExpected,
                                   std::optional<double> AMeasured) {
  if (AOk)
    Verdict(TVerdictKind::Pass, u"Header/value \""_s + AName + u"\" OK"_s, AName, AExpected,
            AMeasured);
  else
    Verdict(TVerdictKind::Warning, u"Bad/missing \""_s + AName + u"\" header/value"_s, AName,
            AExpected, AMeasured);
}

void TSeekSuite::ReportValueMatch(const QString &AName, double AExpected, double AMeasured) {
  ReportHeaderCheck(RoundHalfEven(AExpected * 100.0) == RoundHalfEven(AMeasured * 100.0), AName,
                    AExpected, AMeasured);
}

void TSeekSuite::FinishTest(TTestOutcome AOutcome, const QString &ASkipReason, bool AAborted) {
  FInTest = false;
  Raise(TTestFinishedEvent{AOutcome, ASkipReason, AAborted});
}

// --- the test frame ------------------------------------------------------------

void TSeekSuite::RunTest(const TTestParticulars &AParticulars) {
  TTestStartedEvent heading = TestNamed(AParticulars.Number);
  const TPrecondition precondition = AParticulars.Precondition;
  FOutcome = TTestOutcome::Passed;
  // A byte seek needs the capability and a size to place its range in.
  QString byteSeekSkip;
  if (precondition == TPrecondition::ByteSeekBeforeHeading ||
      precondition == TPrecondition::ByteSeekAfterHeading)
    byteSeekSkip = !FCanByteSeek ? ByteSeekMissing : !SizeUsable() ? SizeMissing : QString();
  if (precondition == TPrecondition::ByteSeekBeforeHeading && !byteSeekSkip.isEmpty()) {
    heading.Announced = false;
    Raise(heading);
    FinishTest(TTestOutcome::Skipped, byteSeekSkip);
    return;
  }
  Raise(heading);
  FInTest = true;
  if (precondition == TPrecondition::ByteSeekAfterHeading && !byteSeekSkip.isEmpty()) {
    FinishTest(TTestOutcome::Skipped, byteSeekSkip);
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
  if (cutOff) {
    if (cutOff->Threshold > MaxCutOffBytes)
      Verdict(TVerdictKind::Warning,
              cutOff->Name + u" would be "_s + Digits(cutOff->Threshold) +
                  u" bytes, more than the limit of "_s + Digits(MaxCutOffBytes) +
                  u" bytes: cut off there"_s,
              u"cut-off point"_s, double(MaxCutOffBytes), double(cutOff->Threshold));
    maxBody = std::clamp<qint64>(cutOff->Threshold, 0, MaxCutOffBytes) + BodyMargin;
  }

  THttpClient *current = nullptr;
  auto client = std::make_unique<THttpClient>(
      [this, &current](const QString &AText) {
        Log(AText, current ? current->TrafficKind() : THttpTraffic::Status);
      },
      FConnectTime, FReadTime);
  current = client.get();
  client->SetCancelFlag(FCancel);
  auto store = std::make_unique<TTempFileStream>();
  if (!store->IsOpen()) {
    // Without a body store no test can run: say why and end the run.
    ReportFail(u"Cannot create a temporary file: "_s + store->ErrorString(), u"body store"_s);
    FAborted = true;
    FinishTest(FOutcome, QString(), true);
    return;
  }

  client->OnWorkBegin = [this](THttpClient *ASender, qint64 AExpected) {
    DoWorkBegin(ASender, AExpected);
  };
  client->OnWork = [this, handler = AParticulars.WorkHandler](THttpClient *ASender, qint64 ACount) {
    (this->*handler)(ASender, ACount);
  };
  client->OnWorkEnd = [this](THttpClient *ASender) { DoWorkEnd(ASender); };

  client->SetWorkReportInterval(AParticulars.WorkReportInterval);
  if (maxBody >= 0)
    client->SetMaxBodySize(maxBody);
  if (AParticulars.TotalDeadline > 0)
    client->SetTotalDeadline(AParticulars.TotalDeadline);
  if (!AParticulars.Range.isEmpty())
    client->SetRange(AParticulars.Range);
  for (const auto &[name, value] : AParticulars.Headers)
    client->AddHeader(name, value);

  const QDateTime started = UtcNow();
  const bool done = AParticulars.Head ? client->Head(FUrl) : client->Get(FUrl, *store);
  RaiseExchange(*client, AParticulars.Head ? u"HEAD"_s : u"GET"_s, FUrl, started, done);

  if (!done) {
    // A bound the test set says where its figures came from.
    const QString error = client->ErrorMessage();
    QString basis;
    if (error.startsWith(BodyLimitError))
      basis = AParticulars.MaxBodyBasis;
    else if (error.startsWith(DeadlineError))
      basis = AParticulars.DeadlineBasis;
    const QString check = client->StatusCode() == 0 ? u"request"_s : u"status"_s;
    if (basis.isEmpty())
      ReportFail(error, check);
    else
      Verdict(TVerdictKind::Fail, u"\""_s + error + u"\" "_s + basis, check);
  } else if (AParticulars.ExpectedStatus.contains(client->StatusCode())) {
    if (!AParticulars.ChecksWritePass)
      ReportPass(client->StatusLine());
    if (AParticulars.Checks)
      AParticulars.Checks(*client, *store);
    if (cutOff && !AParticulars.Head && !client->CutOff())
      CheckShortBody(*client, std::clamp<qint64>(cutOff->Threshold, 0, MaxCutOffBytes));
  } else {
    ReportFail(client->StatusLine());
  }

  if (FOptions.Extended() && !AParticulars.Head)
    KeepForExtendedChecks(AParticulars.Number, *client, done, store);
  client.reset();
  store.reset(); // deletes the temporary file
  FinishTest(FOutcome);
}

void TSeekSuite::RaiseExchange(const THttpClient &AClient, const QString &AMethod,
                               const QString &AUrl, const QDateTime &AStarted, bool ADone) {
  TExchangeEvent exchange;
  exchange.Started = AStarted;
  exchange.Method = AMethod;
  exchange.Url = AUrl;
  exchange.RequestHead = AClient.RequestHead();
  exchange.ResponseHead = AClient.ResponseHead();
  exchange.StatusCode = AClient.StatusCode();
  exchange.StatusLine = AClient.StatusLine();
  exchange.Timings = TimingsOf(AClient.Timings());
  exchange.BodyBytes = AClient.BodyBytes();
  exchange.CutOff = AClient.CutOff();
  exchange.BeyondLength = AClient.BodyBeyondLength();
  if (!ADone)
    exchange.Error = AClient.ErrorMessage();
  Raise(exchange);
}

// --- section 2: capabilities -----------------------------------------------------

void TSeekSuite::ReadOperationFlags(const QString &AContentFeatures) {
  const TOperationFlags flags = ParseOperationFlags(AContentFeatures);
  FCanTimeSeek = flags.TimeSeek;
  ReportHeaderCheck(flags.ByteSeek == FCanByteSeek, u"DLNA.ORG_OP byte seek"_s);
}

bool TSeekSuite::SizeUsable() const {
  return FNumBytes > 0;
}

bool TSeekSuite::ReportSizeProblem(const QString &AHeader, const QString &AValue, qint64 ASize) {
  if (ASize > 0)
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
  Verdict(TVerdictKind::Fail, text, u"content size"_s, std::nullopt,
          number ? std::optional<double>(double(ASize)) : std::nullopt);
  return true;
}

void TSeekSuite::WriteCapabilityReport() {
  Measurement(u"Content size"_s, FNumBytes >= 0 ? Digits(FNumBytes) + u" bytes"_s : u"unknown"_s);
  Measurement(u"Byte rate"_s,
              SizeUsable() ? FormatFixed(FByteRate, 2) + u" bytes per second"_s : u"unknown"_s);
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
    const QString features = AClient.Header("ContentFeatures.dlna.org");
    if (FFacts.ContentFeatures.isEmpty())
      FFacts.ContentFeatures = features;
    ReportHeaderCheck(!features.isEmpty(), u"ContentFeatures.dlna.org"_s);
    // Without a usable size the first block (2.3) establishes the capabilities.
    if (ReportSizeProblem(u"Content-Length"_s, AClient.Header("Content-Length"),
                          AClient.ContentLength()))
      return;
    FCanByteSeek = AClient.AcceptRanges() == u"bytes"_s;
    FNumBytes = AClient.ContentLength();
    FByteRate = double(AClient.ContentLength()) / FDuration;
    if (!features.isEmpty())
      ReadOperationFlags(features);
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
  test.Checks = [this](THttpClient &AClient, TTempFileStream &) {
    const QString features = AClient.Header("ContentFeatures.dlna.org");
    if (FFacts.ContentFeatures.isEmpty())
      FFacts.ContentFeatures = features;
    ReportHeaderCheck(!features.isEmpty(), u"ContentFeatures.dlna.org"_s);
    const bool partial = AClient.StatusCode() == 206;
    if (FInitialized) {
      const auto check = [this](qint64 AMeasured, qint64 AExpected, const QString &AName) {
        ReportHeaderCheck(AMeasured == AExpected, AName, double(AExpected), double(AMeasured));
      };
      if (partial) {
        check(AClient.ContentRangeStart(), 0, u"Content-Range-Start"_s);
        check(AClient.ContentRangeEnd(), BlockSize - 1, u"Content-Range-End"_s);
        check(AClient.ContentRangeInstanceLength(), FNumBytes, u"Content-Range-Length"_s);
        check(AClient.ContentLength(), BlockSize, u"Content-Length"_s);
      } else {
        check(AClient.ContentLength(), FNumBytes, u"Content-Length"_s);
      }
      return;
    }
    FCanByteSeek = partial;
    FNumBytes = partial ? AClient.ContentRangeInstanceLength() : AClient.ContentLength();
    FByteRate = SizeUsable() ? double(FNumBytes) / FDuration : 0.0;
    if (!features.isEmpty())
      ReadOperationFlags(features);
    FInitialized = true;
    WriteCapabilityReport();
    if (partial)
      ReportSizeProblem(u"Content-Range"_s, AClient.Header("Content-Range"), FNumBytes);
    else
      ReportSizeProblem(u"Content-Length"_s, AClient.Header("Content-Length"), FNumBytes);
  };
  RunTest(test);
}

void TSeekSuite::TestRangeLastBlock() {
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
  const TByteSeek seek = AFromEnd ? ByteSeekFromEnd(FNumBytes, FByteRate, ASeconds)
                                  : ByteSeekFromStart(FNumBytes, FByteRate, ASeconds);
  TTestParticulars test;
  test.Number = ANumber;
  test.Precondition = APrecondition;
  test.WorkHandler = AHandler;
  test.Range = "bytes=" + QByteArray::number(seek.Start) + '-';
  test.ExpectedStatus = {206};
  test.Checks = [this, seek](THttpClient &AClient, TTempFileStream &) {
    CheckByteRange(AClient, seek);
  };
  RunTest(test);
}

void TSeekSuite::CheckByteRange(const THttpClient &AClient, const TByteSeek &ASeek) {
  const auto check = [this](qint64 AMeasured, qint64 AExpected, const QString &AName) {
    ReportHeaderCheck(AMeasured == AExpected, AName, double(AExpected), double(AMeasured));
  };
  check(AClient.ContentRangeStart(), ASeek.Start, u"Content-Range-Start"_s);
  check(AClient.ContentRangeEnd(), ASeek.RangeEnd, u"Content-Range-End"_s);
  check(AClient.ContentRangeInstanceLength(), FNumBytes, u"Content-Range-Length"_s);
  check(AClient.ContentLength(), ASeek.ExpectedLength, u"Content-Length"_s);
}

void TSeekSuite::TestSeekBeyondBufferEnd() {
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
  test.Headers = {{TimeSeekRangeHeader, "npt=" + ASeekTime.toLatin1() + '-'}};
  test.ExpectedStatus = {200};
  test.ChecksWritePass = true;
  test.Checks = [this](THttpClient &AClient, TTempFileStream &) {
    CheckTimeSeekRange(AClient, 30.0);
  };
  RunTest(test);
}

void TSeekSuite::CheckTimeSeekRange(const THttpClient &AClient, double AExpectedStart) {
  const QString value = AClient.Header(TimeSeekRangeHeader);
  if (value.isEmpty()) {
    ReportFail(u"Missing TimeSeekRange.dlna.org header"_s,
               QString::fromLatin1(TimeSeekRangeHeader));
    return;
  }
  ReportPass(AClient.StatusLine());
  const TTimeRange range = ParseTimeSeekRange(value);
  ReportValueMatch(u"Time Range Start"_s, AExpectedStart, range.Start);
  ReportValueMatch(u"Time Range End"_s, FDuration, range.End);
  ReportValueMatch(u"Time Range Duration"_s, FDuration, range.Duration);
}

void TSeekSuite::TestTimeSeekSeconds() {
  RunTimeSeek(u"5.1"_s, FormatFixed(30.0, 1));
}

void TSeekSuite::TestTimeSeekClock() {
  RunTimeSeek(u"5.2"_s, ClockTime(30.0));
}

// --- section 6: full track -------------------------------------------------------

void TSeekSuite::TestFullTrack() {
  TTestParticulars test;
  test.Number = u"6.1"_s;
  test.WorkHandler = &TSeekSuite::DoWorkProgress;
  // Nothing is cut off here, so progress can be reported in larger steps: a
  // long track then writes one line per FullTrackReportBytes, not per 16 KiB.
  test.WorkReportInterval = FullTrackReportBytes;
  // Bounds a user can reason about from the track: a server may pace the
  // track in real time, so twice its duration and the time-outs; no more body
  // than the announced length and a margin, or without a usable length, than
  // the duration holds at a generous rate.
  test.TotalDeadline = SaturatedSum(
      std::min(RoundHalfEven(2000.0 * FDuration), std::numeric_limits<qint64>::max() / 2),
      qint64(FConnectTime) + FReadTime);
  test.DeadlineBasis = u"for twice the media duration plus the connection and read time-outs"_s;
  const qint64 durationBound = RoundHalfEven(FDuration * double(GenerousByteRate));
  if (SizeUsable() && FNumBytes <= durationBound) {
    test.MaxBodySize = SaturatedSum(FNumBytes, BodyMargin);
    test.MaxBodyBasis = u"for an announced length of "_s + Digits(FNumBytes) +
                        u" bytes plus a margin of "_s + Digits(BodyMargin) + u" bytes"_s;
  } else {
    test.MaxBodySize = SaturatedSum(durationBound, BodyMargin);
    test.MaxBodyBasis =
        u"for "_s + FormatFixed(FDuration, 2) + u" seconds of media at up to "_s +
        Digits(GenerousByteRate) + u" bytes per second plus a margin of "_s + Digits(BodyMargin) +
        u" bytes, "_s +
        (SizeUsable() ? u"the announced length of "_s + Digits(FNumBytes) + u" bytes being more"_s
                      : u"without a usable content size"_s);
  }
  test.ExpectedStatus = {200};
  test.Checks = [this](THttpClient &AClient, TTempFileStream &AStore) {
    // Without a usable size there is nothing the length could match.
    ReportHeaderCheck(SizeUsable() && AClient.ContentLength() == FNumBytes, u"Content-Length"_s,
                      double(FNumBytes), double(AClient.ContentLength()));
    ReportHeaderCheck(AStore.size() == AClient.ContentLength(), u"Media file length"_s,
                      double(AClient.ContentLength()), double(AStore.size()));
  };
  RunTest(test);
}

// --- transfer monitoring -----------------------------------------------------------

void TSeekSuite::DoWorkBegin(THttpClient *ASender, qint64 AExpected) {
  Q_UNUSED(ASender);
  FBytesReceived = 0;
  TProgressEvent event = Progress(TProgressEvent::TKind::Begin, UtcNow());
  event.Expected = AExpected;
  Raise(event);
}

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
  if (length < 0 || arrived >= length || arrived >= ACutOff)
    return;
  const qint64 expected = std::min(length, ACutOff);
  Verdict(TVerdictKind::Warning,
          u"Short body: "_s + Digits(arrived) + u" of "_s + Digits(expected) + u" bytes arrived"_s,
          u"body length"_s, double(expected), double(arrived));
}

void TSeekSuite::ProgressStep(qint64 ACount) {
  TProgressEvent event;
  event.Kind = TProgressEvent::TKind::Received;
  event.Time = UtcNow();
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
  event.Total = FBytesReceived;
  Raise(event);
}
