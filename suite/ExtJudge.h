#pragma once

// The judgments of the extended checks on media promises, time seeks, latency
// and parallel connections, as pure functions over what the checks saw. The
// checks (ExtDlna.cpp, ExtTimeSeek.cpp, ...) make the requests and hand the
// figures here; the verdict rule lives in one place:
//   Fail:        the server states something false or breaks HTTP;
//   Warning:     legal, but known to break renderers;
//   Information: a legitimate choice worth knowing;
//   Pass:        the promise holds.

#include "ResultEvents.h"

#include <QList>
#include <QString>

#include <optional>

struct TJudgment {
  TVerdictKind Kind = TVerdictKind::Information;
  QString Text;
};

// --- seeking as it happened ----------------------------------------------------

// How a byte range request of a known range was answered.
enum class TRangeOutcome {
  Honoured, // 206 with the asked Content-Range and as many bytes
  Ignored,  // 200 with the whole content
  Wrong,    // 206 with another range, or a 206 without Content-Range
  Refused,  // a 4xx
  Broken,   // a 5xx, a reset or no answer
};

// How a TimeSeekRange.dlna.org request was answered.
enum class TTimeSeekOutcome {
  Answered, // 200/206 with a TimeSeekRange.dlna.org header
  Ignored,  // 200 without it
  Refused,  // a 4xx (406 and the like)
  Broken,   // a 5xx, a reset or no answer
};

QString RangeOutcomeText(TRangeOutcome AOutcome);
QString TimeSeekOutcomeText(TTimeSeekOutcome AOutcome);

// Classifies a range answer (ATotal: the size the server stated elsewhere, -1 unknown).
TRangeOutcome ClassifyRangeAnswer(int AStatus, bool AError, qint64 AAskedFirst, qint64 AAskedLast,
                                  qint64 ARangeFirst, qint64 ARangeLast);
TTimeSeekOutcome ClassifyTimeSeekAnswer(int AStatus, bool AError, bool AHasTimeSeekHeader);

// --- promises (contentFeatures.dlna.org) against behaviour --------------------

// The byte-seek bit of DLNA.ORG_OP against Accept-Ranges and a real range request.
TJudgment JudgeByteSeekPromise(bool AByteSeekBit, const QString &AAcceptRanges,
                               TRangeOutcome AOutcome);
// The time-seek bit against a real time seek.
TJudgment JudgeTimeSeekPromise(bool ATimeSeekBit, TTimeSeekOutcome AOutcome);
// DLNA.ORG_CI (empty: not sent) against two answers' Content-Length for the
// same request (-1: none).
TJudgment JudgeConversion(std::optional<bool> AConverted, qint64 AFirstLength,
                          qint64 ASecondLength);
// The streaming transfer-mode flag (AHasFlags: FLAGS was readable) against the
// transferMode.dlna.org answer to a request that asked for "Streaming".
TJudgment JudgeTransferMode(bool AHasFlags, bool AStreamingFlag, int AStatus,
                            const QString &AAnswer);
// The grammar of realTimeInfo.dlna.org: "DLNA.ORG_TLAG=" followed by "*" or an npt time.
std::optional<QString> RealTimeInfoError(const QString &AValue);
// Seeking with and without "getcontentFeatures.dlna.org: 1" in the request.
TJudgment JudgeAskedVsUnasked(TRangeOutcome AWith, TRangeOutcome AWithout, bool AFeaturesWith,
                              bool AFeaturesWithout);

// --- time seeks that move -------------------------------------------------------

// One time seek as asked and as answered.
struct TTimeSeekSample {
  qint64 AskedMs = 0;
  int Status = 0;
  QString Error;        // transport error, empty when none
  QString AnswerHeader; // TimeSeekRange.dlna.org as answered; empty when none
  qint64 ContentLength = -1;
  qint64 BodyBytes = 0;      // received in all
  bool BodyComplete = false; // the body ran to its end (not cut off by us)
  QByteArray BodyDigest;     // of the body's first bytes (the same count for every sample)
};

// Verdicts on one answer: the answer header's grammar, its start against the
// asked start (within ±1 s), and its "bytes=a-b/n" against Content-Length.
QList<TJudgment> JudgeTimeSeekAnswer(const TTimeSeekSample &ASample);
// Verdicts over all of them: answers to different starts must carry different
// bodies (those with a start claim that does not move are false).
QList<TJudgment> JudgeTimeSeekMovement(const QList<TTimeSeekSample> &ASamples);
// Where the body of a seek to AAskedMs starts against AAskedMs × byte rate
// (AFoundOffset: the byte found, -1 unknown).
TJudgment JudgeTimeSeekOffset(qint64 AAskedMs, double AByteRate, qint64 AFoundOffset);

// The negative time seeks.
enum class TNegativeTimeSeek {
  WithoutTimeSeekBit, // the server does not claim time seek: 406 expected
  MalformedNpt,       // "npt=abc-": 400 expected
  BeyondDuration,     // start past the end: 416 or 400 expected
};
TJudgment JudgeNegativeTimeSeek(TNegativeTimeSeek AKind, int AStatus, const QString &AError,
                                bool AHasTimeSeekHeader);

// --- latency ---------------------------------------------------------------------

// The nearest-rank percentile (AP in 0..100) of the samples; empty when none.
std::optional<double> Percentile(QList<double> ASamples, double AP);

struct TLatencyFigures {
  QString Kind;                 // "byte seek", "time seek"
  QList<double> Connect;        // seconds, per seek
  QList<double> FirstByte;      // seconds
  QList<double> FirstSecond;    // seconds to the first second of media; empty: not known
  QList<double> BytesPerSecond; // throughput of the body
};
// The Information lines (p50 and p95 per figure) and a Warning when the p95
// time to first byte or to the first second of media exceeds one second.
QList<TJudgment> JudgeLatency(const TLatencyFigures &AFigures);
constexpr double LatencyLimitSeconds = 1.0;

// --- text helpers ------------------------------------------------------------------

// Seconds with three decimals ("0.300 s").
QString SecondsText(double ASeconds);
