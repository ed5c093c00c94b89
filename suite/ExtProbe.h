#pragma once

// TExtProbe: what the extended checks of media promises, time seeks, latency,
// parallel connections and captions share: one media URL, the run's time-outs,
// requests whose bodies are kept only as a bounded prefix and a digest, and the
// way their traffic and verdicts go out as result events. A check states its
// requests and hands what came back to the judgments (ExtJudge.h).
//
// Fetch may run on several threads at once (parallel connections): it raises
// nothing itself; Emit raises an answer's traffic and exchange on the check's
// thread, in the order the check chooses.

#include "CheckCatalogue.h"
#include "ExtJudge.h"
#include "HttpClient.h"
#include "ResultEvents.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

struct TProbeRequest {
  bool Head = false;
  QString Url;      // empty: the probe's media URL
  QByteArray Range; // "bytes=a-b"; empty for none
  QList<QPair<QByteArray, QByteArray>> Headers;
  void Add(const QByteArray &AName, const QByteArray &AValue) { Headers.append({AName, AValue}); }
  // Body bytes read (and digested, never kept) before the connection is
  // closed; no byte beyond them is taken. 0: the whole body, bounded by
  // MaxBodyBytes.
  qint64 ReadBytes = 64 * 1024;
  qint64 MaxBodyBytes = 16 * 1024 * 1024;
  // Reading also ends (as a cut-off, not an error) once the body has run this
  // many milliseconds; 0: no such end. For long reads from servers that send
  // at the media's own pace.
  qint64 ReadMs = 0;
  // Runs once, on the fetching thread, when the first body bytes have
  // arrived (the connection stays open meanwhile).
  std::function<void()> OnFirstBody;
};

struct TProbeAnswer {
  QString Method;
  QString Url;
  QList<QPair<THttpTraffic, QString>> Traffic; // the traffic log's texts, in order
  QByteArray RequestHead;
  QByteArray ResponseHead;
  int Status = 0;
  QString StatusLine;
  QString Error; // empty when the request completed with 2xx
  THttpTimings Timings;
  qint64 BodyBytes = 0;
  bool CutOff = false;       // closed by us after ReadBytes
  bool BeyondLength = false; // body bytes arrived past Content-Length (not counted)
  qint64 Hashed = 0;         // body bytes digested: BodyBytes (at most ReadBytes)
  QByteArray Digest;         // SHA-256 of those bytes (hex)
  // SHA-256 of each whole MiB of them, in order (bodies of different length
  // compare over the MiBs both have).
  QList<QByteArray> MiBDigests;
  qint64 ContentLength = -1;
  qint64 RangeFirst = -1;
  qint64 RangeLast = -1;
  qint64 RangeTotal = -1;
  QDateTime Started;

  // First header of that name (case-insensitive) in the response head; empty when absent.
  QString Header(const QByteArray &AName) const;
  bool HasHeader(const QByteArray &AName) const;
  bool Completed() const { return Error.isEmpty() && Status >= 200 && Status < 300; }
  // The body ran to its end as announced (not cut off, no error).
  bool BodyComplete() const { return Completed() && !CutOff; }
  // Transport failure (no status or a broken connection), not a status outside 2xx.
  bool Broken() const { return Status == 0 || (!Error.isEmpty() && Status >= 200 && Status < 300); }
};

class TExtendedRun;

class TExtProbe {
public:
  using TRaise = std::function<void(const TResultEvent &AEvent)>;

  TExtProbe(TRaise ARaise, const QString &AUrl, double ADurationSeconds, int AConnectTimeoutMs,
            int AReadTimeoutMs, const std::atomic<bool> *ACancel = nullptr);

  // Inside section 7: requests go through ARun (its traffic log, progress
  // lines and exchange events), verdicts are ARun's, the heading is the
  // section's. Fetch (the parallel requests) runs on connections of its own;
  // Emit hands its answers' traffic and exchanges to ARun's log.
  static TExtProbe ForExtendedRun(TExtendedRun &ARun);

  QString Url() const { return FUrl; }
  double DurationSeconds() const { return FDuration; }
  int ReadTimeoutMs() const { return FReadTime; }
  int Repeat() const { return FRepeat; }
  void SetRepeat(int ACount) { FRepeat = ACount < 1 ? 1 : ACount; }
  bool Stopping() const;

  // One request; thread-safe; raises nothing.
  TProbeAnswer Fetch(const TProbeRequest &ARequest) const;
  // Raises the answer's traffic texts and its exchange event.
  void Emit(const TProbeAnswer &AAnswer);
  // Fetch and Emit.
  TProbeAnswer Exchange(const TProbeRequest &ARequest);

  // A check's frame: heading, then verdicts, then its end.
  void BeginCheck(const QString &ANumber, const QString &ATitle, const QStringList &ADescription);
  void Verdict(const TJudgment &AJudgment, TCheck ACheck);
  void Verdict(TVerdictKind AKind, const QString &AText, TCheck ACheck);
  void EndCheck();

  // GET "bytes=AFirst-ALast" (with "getcontentFeatures.dlna.org: 1" when
  // asked), raised as an exchange, and how it was answered.
  TRangeOutcome RangeRequest(qint64 AFirst, qint64 ALast, bool AAskFeatures,
                             TProbeAnswer *AAnswer = nullptr);

  // The content size, from a HEAD or the first answer that stated it; -1 unknown.
  qint64 ContentSize();
  // Whether the fixed suite found byte seeks and time seeks answered (section
  // 2); empty outside a run or when it did not establish them.
  std::optional<bool> ByteSeekFound() const { return FByteSeekFound; }
  std::optional<bool> TimeSeekFound() const { return FTimeSeekFound; }

  // Every verdict raised so far, for the callers' summaries and the tests.
  const QList<TVerdictEvent> &Verdicts() const { return FVerdicts; }

private:
  TRaise FRaise;
  std::function<TProbeAnswer(const TProbeRequest &)> FExchanger; // set inside section 7
  std::function<bool()> FStopping;                               // set inside section 7
  std::function<void(const QList<TTrafficEvent> &, const TExchangeEvent &)>
      FEmitter; // set inside section 7
  QString FUrl;
  double FDuration = 0;
  int FConnectTime = 5000;
  int FReadTime = 5000;
  int FRepeat = 5;
  const std::atomic<bool> *FCancel = nullptr;
  // Inside section 7: the run deadline, at which every request is cancelled.
  std::optional<std::chrono::steady_clock::time_point> FCancelAt;
  qint64 FSize = -2; // -2: not asked yet
  std::optional<bool> FByteSeekFound;
  std::optional<bool> FTimeSeekFound;
  bool FInCheck = false;
  bool FInSection = false; // inside section 7: no headings of its own
  TTestOutcome FOutcome = TTestOutcome::Passed;
  QList<TVerdictEvent> FVerdicts;
};
