#pragma once

// Shared pieces of the suite tests: a sink that records what a run writes, a
// way to run a whole suite on its real thread and wait for it, and a subclass
// that opens the thread's work handlers and report writers to the tests.

#include "SeekSuite.h"
#include "SuiteSink.h"
#include "TestingThread.h"
#include "TimeStampMask.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>

// Records texts and lines (a text with CR LF pairs is several lines, as in the
// window's log) and notes any call that did not arrive on the main thread.
class TRecordingSink : public ISuiteSink {
public:
  void AppendLogLine(const QString &AText) override;
  void SuiteFinished() override;

  std::function<void(const QString &AText)> OnText; // called after each text is recorded
  QStringList Texts;
  QStringList Lines;
  int FinishedCalls = 0;
  int CallsAfterFinished = 0;
  int CallsOffMainThread = 0;
};

// What one whole run wrote.
struct TSuiteRun {
  QStringList Texts;
  QStringList Lines;
  int FinishedCalls = 0;
  bool ThreadEnded = false; // the thread object deleted itself
  int CallsOffMainThread = 0;
  int CallsAfterFinished = 0;
  bool Detached = false;    // AStopAt accepted a text and the sink was detached
  int CallsAfterDetach = 0; // texts that still arrived after that (must be none)
};

// Starts a run through TTestingThread::Create and serves the main thread's
// event loop until the thread has deleted itself (at most ATimeoutMs). When
// AStopAt accepts a text, the sink is detached there (as a closing window
// would) and the run ends early.
TSuiteRun RunSuite(const QString &AUrl, const QString &ADuration, const QString &ASize = QString(),
                   const std::function<bool(const QString &AText)> &AStopAt = {},
                   int ATimeoutMs = 240000);

// The same for any target (an Orvane track, a directory resource, a typed URL).
TSuiteRun RunSuite(const TMediaTarget &ATarget, int ATimeoutMs = 240000);

// The separator line of 53 "+".
extern const QString Separator;

// The lines a run writes before its verdict on the duration: the banner and
// the four parameter lines.
QStringList Banner(const QString &AUrl, const QString &ADuration);

// Temporary files that the body store makes ("tmp*.tmp" in the temp folder).
QStringList TempBodyFiles();

// The suite itself, run on the calling thread (the main thread), its events
// rendered into ASink's texts at once, its work handlers and report writers
// open to the tests.
class TTestableSuite : public TSeekSuite {
public:
  TTestableSuite(ISuiteSink *ASink, const QString &AUrl, const QString &ADuration,
                 const std::atomic<bool> *ACancel = nullptr)
      : TSeekSuite([this](const TResultEvent &AEvent) { Deliver(AEvent); }, AUrl, ADuration,
                   ACancel),
        FText(ASink) {}

  // Called with every event before the sink's texts are made (may throw).
  std::function<void(const TResultEvent &AEvent)> OnEvent;

  using TSeekSuite::Execute;
  using TSeekSuite::Log;
  using TSeekSuite::ReportFail;
  using TSeekSuite::ReportHeaderCheck;
  using TSeekSuite::ReportPass;
  using TSeekSuite::ReportValueMatch;

  using TSeekSuite::DoWorkBegin;
  using TSeekSuite::DoWorkEnd;
  using TSeekSuite::DoWorkOneBlock;
  using TSeekSuite::DoWorkOneMinute;
  using TSeekSuite::DoWorkOneSecond;
  using TSeekSuite::DoWorkProgress;

  using TSeekSuite::FByteRate;
  using TSeekSuite::FBytesReceived;
  using TSeekSuite::FConnectTime;
  using TSeekSuite::FDuration;
  using TSeekSuite::FReadTime;

private:
  void Deliver(const TResultEvent &AEvent) {
    if (OnEvent)
      OnEvent(AEvent);
    FText.Take(AEvent);
  }
  TTextResultSink FText;
};
