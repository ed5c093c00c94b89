#include "TestingThread.h"

#include "DlnaFields.h"
#include "HttpClient.h"
#include "InvariantFormat.h"
#include "SeekArithmetic.h"
#include "SinkGate.h"
#include "TempFileStream.h"
#include "UtcNow.h"

#include <exception>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString Separator(53, u'+');

QString TimeStamp() {
  return FormatTimeStamp(UtcNow());
}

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

} // namespace

// --- life of the thread --------------------------------------------------------

TTestingThread::TTestingThread(ISuiteSink *AMainForm, const QString &AUrl, const QString &ADuration)
    : FMainForm(AMainForm), FDuration(RegionalTextToFloat(ADuration)), FUrl(AUrl),
      FGate(TSinkGate::Make(AMainForm)) {
  FConnectTime = 5000;
  FReadTime = 5000;
}

TTestingThread::~TTestingThread() {
  // Deleted by its owner before the run ended: release the run and let it end.
  Detach();
  wait();
}

TTestingThread *TTestingThread::Create(ISuiteSink *AMainForm, const QString &AUrl,
                                       const QString &ADuration, const QString &ASize) {
  Q_UNUSED(ASize);
  THttpClient::GlobalInit();
  auto *thread = new TTestingThread(AMainForm, AUrl, ADuration);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
  return thread;
}

void TTestingThread::Detach() {
  FCancel = true;
  FGate->Detach();
}

bool TTestingThread::Stopping() const {
  return FAborted || FCancel;
}

void TTestingThread::run() {
  // Nothing may leave the thread body; whatever happens, the window gets its
  // buttons back.
  try {
    Execute();
  } catch (const std::exception &error) {
    try {
      ReportFail(QString::fromLocal8Bit(error.what()));
      Log(u"Test result: Information ( Test suite terminated )"_s);
      SuiteFinished();
    } catch (...) {
    }
  } catch (...) {
  }
}

void TTestingThread::Execute() {
  FillInvariantFormat();

  Log(u"Ostrane OV Server Tester: Starting Test Suite"_s);
  Log(QString(47, u'='));
  Log(QString());
  Log(Separator);
  Log(QString());
  Log(u"1. Information on track to be tested"_s);
  Log(QString());

  Log(u"Test parameters: Server URL: "_s + FUrl);
  Log(u"Test parameters: Media duration: "_s + FormatFixed(FDuration, 2) + u" seconds"_s);
  Log(u"Test parameters: HTTP client connection time out: "_s +
      FormatFixed(FConnectTime / 1000.0, 2) + u" seconds"_s);
  Log(u"Test parameters: HTTP client read time out: "_s + FormatFixed(FReadTime / 1000.0, 2) +
      u" seconds"_s);

  if (FDuration < 180.0) {
    Log(u"Test result: FAIL ( Media duration ["_s + Digits(TruncateToInt64(FDuration)) +
        u" seconds] below minimum needed [180 seconds] )"_s);
    Log(u"Test result: Information ( Test suite terminated )"_s);
    SuiteFinished();
    return;
  }

  Log(u"Test result: Pass ( Test parameters OK )"_s);
  Log(u"Test result: Information ( Test suite started )"_s);
  Log(QString());

  using TTest = void (TTestingThread::*)();
  struct TSection {
    QString Heading;
    QList<TTest> Tests;
  };
  const TSection sections[] = {
      {u"2. Establish capabilities"_s,
       {&TTestingThread::TestHead, &TTestingThread::TestHeadTimeSeek,
        &TTestingThread::TestRangeFirstBlock, &TTestingThread::TestRangeLastBlock}},
      {u"3. Forward and Backward Seek outside the transcoder buffer"_s,
       {&TTestingThread::TestSeekBeyondBufferEnd, &TTestingThread::TestSeekBeforeBufferStart}},
      {u"4. Backward and Forward Seek inside the transcoder buffer"_s,
       {&TTestingThread::TestFillTranscoderBuffer, &TTestingThread::TestSeekBackWithinBuffer,
        &TTestingThread::TestSeekForwardWithinBuffer}},
      {u"5. Test time based seek"_s,
       {&TTestingThread::TestTimeSeekSeconds, &TTestingThread::TestTimeSeekClock}},
      {u"6. Test transcoding of the full track"_s, {&TTestingThread::TestFullTrack}},
  };
  for (const TSection &section : sections) {
    Log(Separator);
    Log(QString());
    Log(section.Heading);
    Log(QString());
    for (const TTest test : section.Tests) {
      if (Stopping())
        break;
      (this->*test)();
    }
    if (Stopping())
      break;
  }
  if (FCancel)
    return; // detached: nobody is listening any more
  if (FAborted) {
    Log(u"Test result: Information ( Test suite terminated )"_s);
  } else {
    Log(Separator);
    Log(QString());
    Log(u"Test result: Information ( Test suite Completed )"_s);
  }
  SuiteFinished();
}

// --- results log ---------------------------------------------------------------

void TTestingThread::Log(const QString &AText) {
  FMessage = AText;
  FGate->Run([this](ISuiteSink &ASink) { SyncAddLogLine(ASink); });
}

void TTestingThread::SyncAddLogLine(ISuiteSink &ASink) {
  ASink.AppendLogLine(FMessage);
}

void TTestingThread::ReportPass(const QString &AText) {
  Log(u"Test result: Pass ( \""_s + AText + u"\" )"_s);
}

void TTestingThread::ReportFail(const QString &AText) {
  Log(u"Test result: FAIL ( \""_s + AText + u"\" )"_s);
}

void TTestingThread::ReportHeaderCheck(bool AOk, const QString &AName) {
  if (AOk)
    Log(u"Test result: Pass ( Header/value \""_s + AName + u"\" OK )"_s);
  else
    Log(u"Test result: Warning ( Bad/missing \""_s + AName + u"\" header/value )"_s);
}

void TTestingThread::ReportValueMatch(const QString &AName, double AExpected, double AMeasured) {
  ReportHeaderCheck(RoundHalfEven(AExpected * 100.0) == RoundHalfEven(AMeasured * 100.0), AName);
}

void TTestingThread::SuiteFinished() {
  FGate->Run([](ISuiteSink &ASink) { ASink.SuiteFinished(); });
}

void TTestingThread::SkipLine(const QString &AReason) {
  // The CR LF inside the text leaves the empty line that ends the test.
  Log(u"Test result: Warning ( Test skipped \""_s + AReason + u"\" )\r\n"_s);
}

// --- the test frame ------------------------------------------------------------

void TTestingThread::RunTest(const TTestParticulars &AParticulars) {
  const TPrecondition precondition = AParticulars.Precondition;
  if (precondition == TPrecondition::ByteSeekBeforeHeading && !FCanByteSeek) {
    SkipLine(ByteSeekMissing);
    return;
  }
  for (const QString &line : AParticulars.Heading)
    Log(line);
  Log(QString());
  if (precondition == TPrecondition::ByteSeekAfterHeading && !FCanByteSeek) {
    SkipLine(ByteSeekMissing);
    return;
  }
  if (precondition == TPrecondition::TimeSeekAfterHeading && !FCanTimeSeek) {
    SkipLine(TimeSeekMissing);
    return;
  }

  auto client = std::make_unique<THttpClient>([this](const QString &AText) { Log(AText); },
                                              FConnectTime, FReadTime);
  client->SetCancelFlag(&FCancel);
  auto store = std::make_unique<TTempFileStream>();
  if (!store->IsOpen()) {
    // Without a body store no test can run: say why and end the run.
    ReportFail(u"Cannot create a temporary file: "_s + store->ErrorString());
    FAborted = true;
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
  if (!AParticulars.Range.isEmpty())
    client->SetRange(AParticulars.Range);
  for (const auto &[name, value] : AParticulars.Headers)
    client->AddHeader(name, value);

  const bool done = AParticulars.Head ? client->Head(FUrl) : client->Get(FUrl, *store);
  if (!done) {
    ReportFail(client->ErrorMessage());
  } else if (AParticulars.ExpectedStatus.contains(client->StatusCode())) {
    if (!AParticulars.ChecksWritePass)
      ReportPass(client->StatusLine());
    if (AParticulars.Checks)
      AParticulars.Checks(*client, *store);
  } else {
    ReportFail(client->StatusLine());
  }

  client.reset();
  store.reset(); // deletes the temporary file
  Log(QString());
}

// --- section 2: capabilities -----------------------------------------------------

void TTestingThread::ReadOperationFlags(const QString &AContentFeatures) {
  const TOperationFlags flags = ParseOperationFlags(AContentFeatures);
  FCanTimeSeek = flags.TimeSeek;
  ReportHeaderCheck(flags.ByteSeek == FCanByteSeek, u"DLNA.ORG_OP byte seek"_s);
}

void TTestingThread::WriteCapabilityReport() {
  Log(u"Test result: Content size: "_s + Digits(FNumBytes) + u" bytes"_s);
  Log(u"Test result: Byte rate: "_s + FormatFixed(FByteRate, 2) + u" bytes per second"_s);
  Log(u"Test result: Byte seek supported: "_s + BoolText(FCanByteSeek));
  Log(u"Test result: Time seek supported: "_s + BoolText(FCanTimeSeek));
}

void TTestingThread::TestHead() {
  TTestParticulars test;
  test.Heading = {u"2.1 Server support for HEAD command, establish server capabilities, media "
                  u"stream parameters"_s,
                  u"Issue HEAD command; do not expect to read any data"_s};
  test.WorkHandler = &TTestingThread::DoWorkOneBlock;
  test.Head = true;
  test.Headers = {{ContentFeaturesRequest, "1"}};
  test.ExpectedStatus = {200};
  test.Checks = [this](THttpClient &AClient, TTempFileStream &) {
    const QString features = AClient.Header("ContentFeatures.dlna.org");
    ReportHeaderCheck(!features.isEmpty(), u"ContentFeatures.dlna.org"_s);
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

void TTestingThread::TestHeadTimeSeek() {
  TTestParticulars test;
  test.Heading = {
      u"2.2 Server support for HEAD command, for Time based seek"_s,
      u"Issue HEAD command, with TimeSeekRange header; do not expect to read any data"_s};
  test.WorkHandler = &TTestingThread::DoWorkOneBlock;
  test.Head = true;
  test.Headers = {{TimeSeekRangeHeader, "npt=0-"}};
  test.ExpectedStatus = {200};
  test.ChecksWritePass = true;
  test.Checks = [this](THttpClient &AClient, TTempFileStream &) {
    CheckTimeSeekRange(AClient, 0.0);
  };
  RunTest(test);
}

void TTestingThread::TestRangeFirstBlock() {
  TTestParticulars test;
  test.Heading = {u"2.3 Establish server capabilities, media stream parameters (ev. get media "
                  u"header / meta-data)"_s,
                  u"Issue GET command with Range request for first block"_s};
  test.WorkHandler = &TTestingThread::DoWorkOneBlock;
  // When 2.1 found no byte seek, the whole content is asked for.
  if (FCanByteSeek || !FInitialized)
    test.Range = "bytes=0-" + QByteArray::number(BlockSize - 1);
  test.Headers = {{ContentFeaturesRequest, "1"}};
  test.ExpectedStatus = {200, 206};
  test.Checks = [this](THttpClient &AClient, TTempFileStream &) {
    const QString features = AClient.Header("ContentFeatures.dlna.org");
    ReportHeaderCheck(!features.isEmpty(), u"ContentFeatures.dlna.org"_s);
    const bool partial = AClient.StatusCode() == 206;
    if (FInitialized) {
      if (partial) {
        ReportHeaderCheck(AClient.ContentRangeStart() == 0, u"Content-Range-Start"_s);
        ReportHeaderCheck(AClient.ContentRangeEnd() == BlockSize - 1, u"Content-Range-End"_s);
        ReportHeaderCheck(AClient.ContentRangeInstanceLength() == FNumBytes,
                          u"Content-Range-Length"_s);
        ReportHeaderCheck(AClient.ContentLength() == BlockSize, u"Content-Length"_s);
      } else {
        ReportHeaderCheck(AClient.ContentLength() == FNumBytes, u"Content-Length"_s);
      }
      return;
    }
    FCanByteSeek = partial;
    FNumBytes = partial ? AClient.ContentRangeInstanceLength() : AClient.ContentLength();
    FByteRate = double(FNumBytes) / FDuration;
    if (!features.isEmpty())
      ReadOperationFlags(features);
    FInitialized = true;
    WriteCapabilityReport();
  };
  RunTest(test);
}

void TTestingThread::TestRangeLastBlock() {
  const TByteSeek block = LastBlock(FNumBytes);
  TTestParticulars test;
  test.Heading = {
      u"2.4 Confirm server capabilities, media stream parameters (ev. get media meta-data)"_s,
      u"Issue GET command with Range request for last block of data"_s};
  test.Precondition = TPrecondition::ByteSeekAfterHeading;
  test.WorkHandler = &TTestingThread::DoWorkOneBlock;
  test.Range = "bytes=" + QByteArray::number(block.Start) + '-';
  test.ExpectedStatus = {206};
  test.Checks = [this, block](THttpClient &AClient, TTempFileStream &) {
    CheckByteRange(AClient, block);
  };
  RunTest(test);
}

// --- sections 3 and 4: byte seek -------------------------------------------------

void TTestingThread::RunByteSeek(const QStringList &AHeading, TPrecondition APrecondition,
                                 TWorkHandler AHandler, bool AFromEnd, double ASeconds) {
  const TByteSeek seek = AFromEnd ? ByteSeekFromEnd(FNumBytes, FByteRate, ASeconds)
                                  : ByteSeekFromStart(FNumBytes, FByteRate, ASeconds);
  TTestParticulars test;
  test.Heading = AHeading;
  test.Precondition = APrecondition;
  test.WorkHandler = AHandler;
  test.Range = "bytes=" + QByteArray::number(seek.Start) + '-';
  test.ExpectedStatus = {206};
  test.Checks = [this, seek](THttpClient &AClient, TTempFileStream &) {
    CheckByteRange(AClient, seek);
  };
  RunTest(test);
}

void TTestingThread::CheckByteRange(const THttpClient &AClient, const TByteSeek &ASeek) {
  ReportHeaderCheck(AClient.ContentRangeStart() == ASeek.Start, u"Content-Range-Start"_s);
  ReportHeaderCheck(AClient.ContentRangeEnd() == ASeek.RangeEnd, u"Content-Range-End"_s);
  ReportHeaderCheck(AClient.ContentRangeInstanceLength() == FNumBytes, u"Content-Range-Length"_s);
  ReportHeaderCheck(AClient.ContentLength() == ASeek.ExpectedLength, u"Content-Length"_s);
}

void TTestingThread::TestSeekBeyondBufferEnd() {
  RunByteSeek({u"3.1 Forward seek beyond the end of the transcoder buffer"_s,
               u"Issue GET command with Byte Seek offset for -30 seconds before track end"_s},
              TPrecondition::ByteSeekBeforeHeading, &TTestingThread::DoWorkOneSecond, true, 30.0);
}

void TTestingThread::TestSeekBeforeBufferStart() {
  RunByteSeek({u"3.2 Backward seek beyond the start of the transcoder buffer"_s,
               u"Issue GET command with Byte Seek offset for -60 seconds before track end"_s},
              TPrecondition::ByteSeekBeforeHeading, &TTestingThread::DoWorkOneSecond, true, 60.0);
}

void TTestingThread::TestFillTranscoderBuffer() {
  RunByteSeek({u"4.1 Initialize the server transcoder buffer for the seek tests.."_s,
               u"Issue GET command with Byte Seek offset for +30 seconds after track start"_s,
               u"And wait until 60 seconds of data have been spooled"_s},
              TPrecondition::ByteSeekAfterHeading, &TTestingThread::DoWorkOneMinute, false, 30.0);
}

void TTestingThread::TestSeekBackWithinBuffer() {
  RunByteSeek({u"4.2 Backward seek within the transcoder buffer"_s,
               u"Issue GET command with Byte Seek offset for +60 seconds after track start"_s},
              TPrecondition::ByteSeekAfterHeading, &TTestingThread::DoWorkOneSecond, false, 60.0);
}

void TTestingThread::TestSeekForwardWithinBuffer() {
  RunByteSeek({u"4.3 Forward seek within the transcoder buffer"_s,
               u"Issue GET command with Byte Seek offset for +90 seconds after track start"_s},
              TPrecondition::ByteSeekAfterHeading, &TTestingThread::DoWorkOneSecond, false, 90.0);
}

// --- section 5: time seek --------------------------------------------------------

void TTestingThread::RunTimeSeek(const QStringList &AHeading, const QString &ASeekTime) {
  TTestParticulars test;
  test.Heading = AHeading;
  test.Precondition = TPrecondition::TimeSeekAfterHeading;
  test.WorkHandler = &TTestingThread::DoWorkOneSecond;
  test.Headers = {{TimeSeekRangeHeader, "npt=" + ASeekTime.toLatin1() + '-'}};
  test.ExpectedStatus = {200};
  test.ChecksWritePass = true;
  test.Checks = [this](THttpClient &AClient, TTempFileStream &) {
    CheckTimeSeekRange(AClient, 30.0);
  };
  RunTest(test);
}

void TTestingThread::CheckTimeSeekRange(const THttpClient &AClient, double AExpectedStart) {
  const QString value = AClient.Header(TimeSeekRangeHeader);
  if (value.isEmpty()) {
    ReportFail(u"Missing TimeSeekRange.dlna.org header"_s);
    return;
  }
  ReportPass(AClient.StatusLine());
  const TTimeRange range = ParseTimeSeekRange(value);
  ReportValueMatch(u"Time Range Start"_s, AExpectedStart, range.Start);
  ReportValueMatch(u"Time Range End"_s, FDuration, range.End);
  ReportValueMatch(u"Time Range Duration"_s, FDuration, range.Duration);
}

void TTestingThread::TestTimeSeekSeconds() {
  RunTimeSeek({u"5.1 Forward seek within the transcoder buffer"_s,
               u"Issue GET command with Time Seek offset of 30.0 seconds after track start"_s},
              FormatFixed(30.0, 1));
}

void TTestingThread::TestTimeSeekClock() {
  RunTimeSeek({u"5.2 Forward seek within the transcoder buffer"_s,
               u"Issue GET command with Time Seek offset of time 00:00:30.000 after track start"_s},
              ClockTime(30.0));
}

// --- section 6: full track -------------------------------------------------------

void TTestingThread::TestFullTrack() {
  TTestParticulars test;
  test.Heading = {u"6.1 Download the full uninterrupted track"_s,
                  u"Issue GET command for all data"_s};
  test.WorkHandler = &TTestingThread::DoWorkProgress;
  // Nothing is cut off here, so progress can be reported in larger steps: a
  // long track then writes one line per FullTrackReportBytes, not per 16 KiB.
  test.WorkReportInterval = FullTrackReportBytes;
  test.ExpectedStatus = {200};
  test.Checks = [this](THttpClient &AClient, TTempFileStream &AStore) {
    ReportHeaderCheck(AClient.ContentLength() == FNumBytes, u"Content-Length"_s);
    ReportHeaderCheck(AStore.size() == AClient.ContentLength(), u"Media file length"_s);
  };
  RunTest(test);
}

// --- transfer monitoring -----------------------------------------------------------

void TTestingThread::DoWorkBegin(THttpClient *ASender, qint64 AExpected) {
  Q_UNUSED(ASender);
  Q_UNUSED(AExpected);
  Log(TimeStamp() + u" Start of receiving media"_s);
  FBytesReceived = 0;
}

void TTestingThread::ProgressStep(qint64 ACount) {
  Log(u".. media received ( "_s + Digits(ACount - FBytesReceived) + u" bytes )"_s);
  FBytesReceived = ACount;
}

void TTestingThread::CutOffStep(THttpClient *ASender, qint64 ACount, qint64 AThreshold,
                                const QString &ALine) {
  if (ACount < AThreshold)
    return;
  const QString stamp = TimeStamp();
  Log(stamp + u' ' + ALine + u" ( "_s + Digits(ACount) + u" bytes )"_s);
  if (ASender == nullptr)
    return;
  Log(stamp + u" Closing HTTP connection"_s);
  ASender->CloseConnection();
}

void TTestingThread::DoWorkProgress(THttpClient *ASender, qint64 ACount) {
  Q_UNUSED(ASender);
  ProgressStep(ACount);
}

void TTestingThread::DoWorkOneBlock(THttpClient *ASender, qint64 ACount) {
  ProgressStep(ACount);
  CutOffStep(ASender, ACount, BlockSize, u"One block of media received"_s);
}

void TTestingThread::DoWorkOneSecond(THttpClient *ASender, qint64 ACount) {
  ProgressStep(ACount);
  CutOffStep(ASender, ACount, OneSecondThreshold(FByteRate), u"One second of media received"_s);
}

void TTestingThread::DoWorkOneMinute(THttpClient *ASender, qint64 ACount) {
  ProgressStep(ACount);
  CutOffStep(ASender, ACount, OneMinuteThreshold(FByteRate), u"One minute of media received"_s);
}

void TTestingThread::DoWorkEnd(THttpClient *ASender) {
  Q_UNUSED(ASender);
  Log(TimeStamp() + u" End of receiving media ( total "_s + Digits(FBytesReceived) + u" bytes )"_s);
}
