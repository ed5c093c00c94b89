#pragma once

// TSeekSuite: one pass of the seek test suite against one media URL, on
// whatever thread calls Run. Everything it finds goes out as result events
// (ResultEvents.h), in order, through the function it was given; it knows
// nothing of who shows them. TTestingThread runs it on a worker for the window
// and the runner; tests run it where they like.
//
// The suite is twelve tests in five sections. All of them share one test frame
// (RunTest); each test only states its particulars (TTestParticulars). Section
// 2 establishes what the server can do (the capability fields), sections 3 to
// 6 read it. The tests' headings and the sections' titles exist here only.

#include "CheckCatalogue.h"
#include "ExtendedChecks.h"
#include "HttpClient.h"
#include "MediaTarget.h"
#include "ResultEvents.h"
#include "SeekArithmetic.h"
#include "TempFileStream.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The shortest track the suite tests: section 1 ends a run on a shorter one.
inline constexpr double MinimumDurationSeconds = 180.0;

class TSeekSuite {
public:
  using TRaise = std::function<void(const TResultEvent &AEvent)>;

  // ADuration is converted with the user's regional number format (0 when it
  // does not convert). ACancel (may be null) is watched by every request: once
  // set, the run ends soon.
  // AOptions: the extended checks (section 7) to run after section 6; none by default.
  TSeekSuite(TRaise ARaise, const QString &AUrl, const QString &ADuration,
             const std::atomic<bool> *ACancel = nullptr, TSuiteOptions AOptions = {});
  // The same for any target: an Orvane track keeps the fixed suite's
  // verdicts, every other target is judged against what it promised.
  TSeekSuite(TRaise ARaise, TMediaTarget ATarget, const std::atomic<bool> *ACancel = nullptr,
             TSuiteOptions AOptions = {});
  virtual ~TSeekSuite() = default;

  // The whole run. Every ending, a throw included, ends with one
  // TRunFinishedEvent; nothing escapes.
  void Run();

  // Every test of the suite in its order, as the run's start event lists them.
  static QList<TPlannedTest> Plan();
  // The same with the extended checks AOptions asks for (section 7).
  static QList<TPlannedTest> Plan(const TSuiteOptions &AOptions);

protected:
  // How a test checks the capability it needs, if any.
  enum class TPrecondition {
    None,
    ByteSeekBeforeHeading, // nothing but the skip line when byte seek is missing
    ByteSeekAfterHeading,  // heading lines, then the skip line
    TimeSeekAfterHeading,
  };
  using TWorkHandler = void (TSeekSuite::*)(THttpClient *ASender, qint64 ACount);

  // What one test states; the frame does the rest.
  struct TTestParticulars {
    QString Number; // its entry in the suite's table of tests ("2.1")
    TPrecondition Precondition = TPrecondition::None;
    TWorkHandler WorkHandler = nullptr;
    bool Head = false;                            // HEAD, else GET into the body store
    QByteArray Range;                             // "bytes=..." or empty for none
    QList<QPair<QByteArray, QByteArray>> Headers; // extra request headers, in order
    QList<int> ExpectedStatus;                    // e.g. {200} or {200, 206}
    qint64 WorkReportInterval = 0;                // body bytes per progress report; 0: per block
    bool ChecksWritePass = false;                 // the checks decide on the Pass line
    qint64 MaxBodySize = -1;                      // body bound of the request; -1: none
    QString MaxBodyBasis;                         // how MaxBodySize was found (for its FAIL)
    qint64 TotalDeadline = 0;                     // ms from the start of the request; 0: none
    QString DeadlineBasis;                        // how TotalDeadline was found (for its FAIL)
    bool NeedsDuration = false;                   // skipped when the duration is unknown
    bool CountBeyondBudget = false; // bytes beyond the store's budget are counted, not kept
    std::function<void(THttpClient &AClient, TTempFileStream &AStore)> Checks;
    // After the verdict on an answer that could not be read (an unexpected
    // status, or one cut off); not without any answer. May be empty.
    std::function<void()> Unanswered;
  };

  // The thread body: banner, parameters, the verdict on them, the sections.
  // True when every section ran to its end.
  bool Execute();

  // --- results -----------------------------------------------------------------
  void Raise(const TResultEvent &AEvent);
  // One text of the traffic log, as the HTTP client wrote it.
  void Log(const QString &AText, THttpTraffic AKind = THttpTraffic::Status);
  // Every verdict names its check from the catalogue: the outputs carry its id.
  void Verdict(TVerdictKind AKind, const QString &AText, TCheck ACheck,
               std::optional<double> AExpected = {}, std::optional<double> AMeasured = {});
  // A verdict with its check id already the catalogue's (Verdict, and those
  // of section 7).
  void RaiseVerdict(const TVerdictEvent &AVerdict);
  void ReportPass(const QString &AText, TCheck ACheck = TCheck::SeekStatus);
  void ReportFail(const QString &AText, TCheck ACheck = TCheck::SeekStatus);
  // AName is the header or value as the log's line names it.
  void ReportHeaderCheck(bool AOk, TCheck ACheck, const QString &AName,
                         std::optional<double> AExpected = {},
                         std::optional<double> AMeasured = {});
  // Equal when both, in hundredths rounded half to even, agree.
  void ReportValueMatch(TCheck ACheck, const QString &AName, double AExpected, double AMeasured);
  void Measurement(const QString &AName, const QString &AValue, bool AParameter = false);

  // --- the test frame --------------------------------------------------------
  void RunTest(const TTestParticulars &AParticulars);

  // --- section 2: capabilities -------------------------------------------------
  void TestHead();
  void TestHeadTimeSeek();
  void TestRangeFirstBlock();
  void TestRangeLastBlock();
  // --- sections 3 and 4: byte seek ---------------------------------------------
  void TestSeekBeyondBufferEnd();
  void TestSeekBeforeBufferStart();
  void TestFillTranscoderBuffer();
  void TestSeekBackWithinBuffer();
  void TestSeekForwardWithinBuffer();
  // --- section 5: time seek ----------------------------------------------------
  void TestTimeSeekSeconds();
  void TestTimeSeekClock();
  // --- section 6: full track ---------------------------------------------------
  void TestFullTrack();

  // --- transfer monitoring (ASender null: not a client, nothing to close) -----
  void DoWorkBegin(THttpClient *ASender, qint64 AExpected);
  void DoWorkProgress(THttpClient *ASender, qint64 ACount);
  void DoWorkOneBlock(THttpClient *ASender, qint64 ACount);
  void DoWorkOneSecond(THttpClient *ASender, qint64 ACount);
  void DoWorkOneMinute(THttpClient *ASender, qint64 ACount);
  void DoWorkEnd(THttpClient *ASender);

  // Fields of the run, in the order of their meaning.
  double FDuration = 0;          // seconds
  QString FDurationText;         // as given
  bool FDurationReadable = true; // FDurationText is a finite number
  QString FUrl;                  // the media URL under test
  bool FCanByteSeek = false;     // set by 2.1 / 2.3
  qint64 FNumBytes = 0;          // content size, set by 2.1 / 2.3
  double FByteRate = 0;          // FNumBytes / FDuration, set by 2.1 / 2.3
  qint64 FBytesReceived = 0;     // of the current transfer, as last reported
  bool FInitialized = false;     // 2.1 or 2.3 has established the fields above
  bool FCanTimeSeek = false;     // set by 2.1 / 2.3
  int FConnectTime = 5000;       // milliseconds
  int FReadTime = 5000;          // milliseconds
  TMediaTarget FTarget;          // what the run is pointed at, and what it promised

private:
  // The cut-off point of a work handler as the server's figures give it, and
  // what it stands for ("One second of media"); none for a handler without one.
  struct TCutOff {
    qint64 Threshold = 0;
    QString Name;
  };
  std::optional<TCutOff> CutOffOf(TWorkHandler AHandler) const;
  // The content size is one that byte positions can be built from: above 0,
  // and no more than MaxMediaByteRate bytes per second of duration.
  bool SizeUsable() const;
  // More bytes than the duration holds at any media's rate: a size announced
  // to lift every bound.
  bool BeyondMedia(qint64 ASize) const;
  // 6.1's bounds of body and time, from the track's figures.
  TBodyBounds FullTrackBounds() const;
  // The run deadline has passed (it is then remembered).
  bool DeadlinePassed() const;
  // A FAIL with the value seen when ASize (read from the header AHeader, whose
  // text is AValue) is no usable content size; true when it wrote one.
  bool ReportSizeProblem(const QString &AHeader, const QString &AValue, qint64 ASize);
  // The verdicts on a body that ended on its own before its cut-off point.
  void CheckShortBody(const THttpClient &AClient, qint64 ACutOff);

  // --- section 7: extended checks ----------------------------------------------
  void RunExtendedChecks();
  // What sections 1 to 6 established, brought up to date.
  TSuiteFacts &Facts();
  // The progress lines of a section-7 request's body, ended at ACutOff bytes (-1: none).
  void WatchBody(THttpClient &AClient, qint64 ACutOff);
  // Extended checks only: what a fixed test received, kept for section 7.
  void KeepForExtendedChecks(const QString &ANumber, const THttpClient &AClient, bool ADone,
                             std::unique_ptr<TTempFileStream> &AStore);

  void ProgressStep(qint64 ACount);
  void CutOffStep(THttpClient *ASender, qint64 ACount, qint64 AThreshold, const QString &ALine);
  void ReadOperationFlags(const QString &AContentFeatures);
  // --- what a target that is no Orvane track promised ---------------------------
  enum class TSeekKind { Time, Byte };
  static std::optional<TSeekKind> SeekKindOf(const TTestParticulars &AParticulars);
  // The server's content features state the promises when the target stated
  // none; a promised seek is tried whatever the server's other headers say.
  void TakePromises(const QString &AContentFeatures);
  // A seek the target did not promise and the server refused or ignored: an
  // Information line, and the seeks of that kind are skipped from then on.
  // False (nothing written) for Orvane tracks and for promised seeks.
  bool RefusedAsPromised(std::optional<TSeekKind> AKind, const THttpClient &AClient);
  // The skip of a test that needs byte seeks; empty when it can run.
  QString ByteSeekSkip(bool &AAsPromised) const;
  // The lines naming a directory target's device, item and resource.
  void WriteTargetBlock();
  void WriteCapabilityReport();
  void RunByteSeek(const QString &ANumber, TPrecondition APrecondition, TWorkHandler AHandler,
                   bool AFromEnd, double ASeconds);
  void RunTimeSeek(const QString &ANumber, const QString &ASeekTime);
  void FinishTest(TTestOutcome AOutcome, const QString &ASkipReason = QString(),
                  bool AAborted = false, bool AAsPromised = false);
  // The four range checks of a byte-range answer.
  void CheckByteRange(const THttpClient &AClient, const TByteSeek &ASeek);
  // The Pass line and the three time checks of a TimeSeekRange answer, or the
  // FAIL line when the header is missing.
  void CheckTimeSeekRange(const THttpClient &AClient, double AExpectedStart);
  bool Stopping() const;

  TRaise FRaise;
  const std::atomic<bool> *FCancel;
  TSuiteOptions FOptions;
  TSuiteFacts FFacts;                             // kept only when extended checks run
  std::unique_ptr<TTempFileStream> FFullBody;     // section 6's body, for section 7
  bool FAborted = false;                          // the run cannot go on (no body store)
  std::chrono::steady_clock::time_point FRunEnd = // the run deadline, set when the run starts
      std::chrono::steady_clock::time_point::max();
  double FDeadlineSeconds = 0;                  // the run deadline as set
  mutable bool FDeadlineReached = false;        // the run deadline has passed
  bool FInTest = false;                         // a test has started and not finished
  TTestOutcome FOutcome = TTestOutcome::Passed; // of the open test, from its verdicts so far
  QString FTimeSeekRefused;                     // skip reason once refused as promised
  QString FByteSeekRefused;                     // the same for byte seeks
  bool FTimeSeekAnswered = false;               // 2.2 got a TimeSeekRange answer
};
