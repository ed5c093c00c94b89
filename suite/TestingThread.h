#pragma once

// TTestingThread: runs one pass of the seek test suite against one media URL on
// a worker thread and writes every line through an ISuiteSink on the sink's
// (main) thread, waiting for each line to be taken so the order is exact.
//
// The suite is twelve tests in five sections. All of them share one test frame
// (RunTest); each test only states its particulars (TTestParticulars). Section
// 2 establishes what the server can do (the capability fields), sections 3 to
// 6 read it.

#include "SeekArithmetic.h"
#include "SuiteSink.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class THttpClient;
class TTempFileStream;
class TSinkGate;

class TTestingThread : public QThread {
  Q_OBJECT
public:
  // Creates the thread and starts it at once; it deletes itself (deleteLater on
  // the calling thread) when its run has ended. AMainForm must live on the
  // calling (main) thread, whose event loop must run: every line is handed over
  // through it. ADuration is converted with the user's regional number format
  // (0 when it does not convert); ASize is accepted and not used.
  static TTestingThread *Create(ISuiteSink *AMainForm, const QString &AUrl,
                                const QString &ADuration, const QString &ASize);

  // Main thread: stop writing to the sink at once (the window is going away),
  // cancel the request in progress and let the run end quickly. Safe to call
  // more than once; the sink is never touched afterwards. The caller may then
  // wait() for the thread and delete it (that also cancels its pending
  // self-deletion), or leave it to delete itself.
  void Detach();

  ~TTestingThread() override;

protected:
  // How a test checks the capability it needs, if any.
  enum class TPrecondition {
    None,
    ByteSeekBeforeHeading, // nothing but the skip line when byte seek is missing
    ByteSeekAfterHeading,  // heading lines, then the skip line
    TimeSeekAfterHeading,
  };
  using TWorkHandler = void (TTestingThread::*)(THttpClient *ASender, qint64 ACount);

  // What one test states; the frame does the rest.
  struct TTestParticulars {
    QStringList Heading; // the numbered title and the description line(s)
    TPrecondition Precondition = TPrecondition::None;
    TWorkHandler WorkHandler = nullptr;
    bool Head = false;                            // HEAD, else GET into the body store
    QByteArray Range;                             // "bytes=..." or empty for none
    QList<QPair<QByteArray, QByteArray>> Headers; // extra request headers, in order
    QList<int> ExpectedStatus;                    // e.g. {200} or {200, 206}
    qint64 WorkReportInterval = 0;                // body bytes per progress report; 0: per block
    bool ChecksWritePass = false;                 // the checks decide on the Pass line
    std::function<void(THttpClient &AClient, TTempFileStream &AStore)> Checks;
  };

  // Made by Create (or by a test, which then drives it itself).
  TTestingThread(ISuiteSink *AMainForm, const QString &AUrl, const QString &ADuration);

  void run() override;
  // The thread body: banner, parameters, the verdict on them, the sections.
  void Execute();

  // --- results log -----------------------------------------------------------
  // Hands AText to the sink's thread and waits until it has been appended.
  void Log(const QString &AText);
  // Sink's thread: appends FMessage.
  void SyncAddLogLine(ISuiteSink &ASink);
  void ReportPass(const QString &AText);
  void ReportFail(const QString &AText);
  void ReportHeaderCheck(bool AOk, const QString &AName);
  // Equal when both, in hundredths rounded half to even, agree.
  void ReportValueMatch(const QString &AName, double AExpected, double AMeasured);
  // Hands the end of the run to the sink's thread and waits for it.
  void SuiteFinished();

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
  QString FMessage;          // the text Log hands to the sink's thread
  ISuiteSink *FMainForm;     // reached only through FGate
  double FDuration = 0;      // seconds
  QString FUrl;              // the media URL under test
  bool FCanByteSeek = false; // set by 2.1 / 2.3
  qint64 FNumBytes = 0;      // content size, set by 2.1 / 2.3
  double FByteRate = 0;      // FNumBytes / FDuration, set by 2.1 / 2.3
  qint64 FBytesReceived = 0; // of the current transfer, as last reported
  bool FInitialized = false; // 2.1 or 2.3 has established the fields above
  bool FCanTimeSeek = false; // set by 2.1 / 2.3
  int FConnectTime = 5000;   // milliseconds
  int FReadTime = 5000;      // milliseconds

private:
  void ProgressStep(qint64 ACount);
  void CutOffStep(THttpClient *ASender, qint64 ACount, qint64 AThreshold, const QString &ALine);
  void SkipLine(const QString &AReason);
  void ReadOperationFlags(const QString &AContentFeatures);
  void WriteCapabilityReport();
  void RunByteSeek(const QStringList &AHeading, TPrecondition APrecondition, TWorkHandler AHandler,
                   bool AFromEnd, double ASeconds);
  void RunTimeSeek(const QStringList &AHeading, const QString &ASeekTime);
  // The four range checks of a byte-range answer.
  void CheckByteRange(const THttpClient &AClient, const TByteSeek &ASeek);
  // The Pass line and the three time checks of a TimeSeekRange answer, or the
  // FAIL line when the header is missing.
  void CheckTimeSeekRange(const THttpClient &AClient, double AExpectedStart);
  bool Stopping() const;

  std::shared_ptr<TSinkGate> FGate;
  std::atomic<bool> FCancel{false}; // set by Detach; every client of the run watches it
  bool FAborted = false;            // the run cannot go on (no body store)
};
