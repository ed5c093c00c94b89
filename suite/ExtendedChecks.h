#pragma once

// Section 7 of the seek suite, "Extended checks": optional groups of checks
// that run after section 6 when the user asks for them (TSuiteOptions). With
// no group asked for, the suite's run and its log are exactly as without this.
//
// A group is one test of section 7 ("7.N <Title>", its Description lines
// under the heading). Its function gets a TExtendedRun: what the fixed suite
// established (Facts), one request path (Request: writes the traffic log and
// raises the exchange event as the fixed tests do; FetchAtOnce for requests
// made at once; every request bounded by the time-outs and by a body limit)
// and the verdict calls of the suite's forms. The suite hands the context its
// facts and a few hooks (TExtendedHooks); the context knows nothing else of
// the suite. Verdict rule of every group:
//   FAIL        the server states something false or breaks HTTP/1.1;
//   Warning     legal, but known to break renderers;
//   Information a legitimate choice worth knowing.
//
// Adding a group: one .cpp file that defines
//   TExtendedGroup ExtendedGroup<Name>() { return {"name", "Title", {"line"}, &Run}; }
// and one line X(<Name>) in the registry list in ExtendedChecks.cpp. Groups
// run in the registry's order, whatever order the user names them in.

#include "CheckCatalogue.h"
#include "ExchangeHygiene.h"
#include "ExtJudge.h"
#include "HttpClient.h"
#include "MediaTarget.h"
#include "ResultEvents.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QIODevice;
class TTempFileStream;

// What the suite runs besides its fixed tests.
struct TSuiteOptions {
  QStringList Checks; // extended-check groups by name; empty: no section 7
  int Repeat = 5;     // repetitions of a measured request (latency)
  // The run's deadline in seconds from its start; 0: DefaultRunDeadlineSeconds.
  double DeadlineSeconds = 0;
  bool Extended() const { return !Checks.isEmpty(); }
};

// The run deadline when none is given: twice the media duration (a server
// may pace the full download in real time) plus an hour for everything else,
// at most a day. A correct server never meets it.
double DefaultRunDeadlineSeconds(double ADurationSeconds);

// The bounds of a download of the whole content, and how they were found
// (for the FAIL of a request that runs into one).
struct TBodyBounds {
  qint64 MaxBody = -1; // body bytes at most; -1: none
  QString MaxBodyBasis;
  qint64 DeadlineMs = 0; // from the start of the request; 0: none
  QString DeadlineBasis;
};

// A ranged body received so far: where it began in the content, how many of
// its bytes were kept and their SHA-256 (never the bytes themselves).
struct TBodyDigest {
  QString Source;      // "2.3", or the extended check that asked for it
  qint64 Start = 0;    // offset in the content of its first byte
  qint64 Size = 0;     // bytes hashed
  QByteArray Sha256;   // of those bytes
  bool Partial = true; // a 206 body (else a 200 body, Start 0)
};

// What the fixed suite established (sections 1 to 6) and what came since.
struct TSuiteFacts {
  QString Url;
  double Duration = 0;      // seconds
  bool Initialized = false; // 2.1 or 2.3 read the fields below
  qint64 NumBytes = 0;      // content size
  double ByteRate = 0;      // bytes per second
  bool CanByteSeek = false;
  bool CanTimeSeek = false;
  QString ContentFeatures;         // contentFeatures.dlna.org of 2.1 (else 2.3); empty when none
  QList<TExchangeEvent> Exchanges; // every exchange of the run so far, in order
  QList<TBodyDigest> Bodies;       // every ranged body so far (section 7's included)
  TBodyBounds FullTrack;           // test 6.1's bounds: any whole download is held to them
  // Test 6.1 received the whole content, but more of it than the temporary
  // files may hold: its bytes were counted, not kept (FullBody is null).
  bool FullBodyBeyondBudget = false;
  // The message rules' memory: findings raised so far, contentFeatures per URL.
  TExchangeHygiene Hygiene;
  int ConnectTimeoutMs = 0;
  int ReadTimeoutMs = 0;
};

// One request of an extended check.
struct TExtRequest {
  bool Head = false;
  QString Url;                                  // empty: the URL under test
  QByteArray Range;                             // the Range header's value; empty: none
  QList<QPair<QByteArray, QByteArray>> Headers; // extra headers, in order
  void Add(const QByteArray &AName, const QByteArray &AValue) { Headers.append({AName, AValue}); }
  // Headers the client sends on its own (Host, Accept-Encoding, User-Agent,
  // Accept) with another value, or left out (no value).
  QList<QPair<QByteArray, std::optional<QByteArray>>> Replaced;
  bool Http10 = false;      // send as HTTP/1.0
  bool ReadToClose = false; // read the body until the server closes (its real length)
  // Body bytes read at most; on reaching it the connection is closed (a
  // cut-off, not an error) and no byte beyond it is taken. -1: the whole body (then a
  // TotalDeadlineMs is wise unless the body is known to be bounded).
  qint64 BodyLimit = 256 * 1024;
  // Reading also ends (as a cut-off, not an error) once the body has run this
  // many milliseconds; 0: no such end. For long reads from servers that send
  // at the media's own pace.
  qint64 ReadMs = 0;
  // Runs once, on the fetching thread, when the first body bytes have arrived
  // (the connection stays open meanwhile).
  std::function<void()> OnFirstBody;
  bool KeepBody = false;       // keep the bytes read in a temporary file (TExtReply::Body)
  bool MiBDigests = false;     // also a digest of each whole MiB (TExtReply::MiBDigests)
  qint64 TotalDeadlineMs = -1; // -1: DefaultTotalDeadlineMs; 0: none
  // A 206 body's digest goes into Facts().Bodies (for the byte comparison).
  bool RecordDigest = true;
};

// The bound of a request whose deadline was not set: the connection time-out
// and four read time-outs (a body that should come at once but trickles ends
// within the time-outs; the connection's own time counts in it).
qint64 DefaultTotalDeadlineMs(int AConnectTimeoutMs, int AReadTimeoutMs);

// What came back. Nothing here is trusted: values are as sent.
struct TExtReply {
  QString Method; // "GET" or "HEAD"
  QString Url;
  QDateTime Started; // invalid: the request was never sent (then Error says why)
  // A status line and the head arrived, and the body ended normally or by our
  // limit; a status outside 2xx is an answer too.
  bool Answered = false;
  QString Error; // the client's error (for a status outside 2xx: its status line); empty when done
  int Status = 0;
  QString StatusLine;      // escaped, bounded
  QByteArray RequestHead;  // as sent
  QByteArray ResponseHead; // as received
  THttpTimings Timings;
  qint64 BodyBytes = 0;      // body bytes received: never more than BodyLimit
  bool CutOff = false;       // ended by BodyLimit or ReadMs
  bool BeyondLength = false; // body bytes arrived past Content-Length (not counted)
  qint64 Hashed = 0;         // bytes hashed: BodyBytes
  QByteArray Sha256;         // of the first Hashed bytes
  // The SHA-256 of each whole MiB of them, in order (bodies of different
  // length compare over the MiBs both have); only when asked.
  QList<QByteArray> MiBDigests;
  std::shared_ptr<TTempFileStream> Body; // KeepBody: the first Hashed bytes, at position 0
  // The traffic log's texts of a request fetched on its own (Fetch), raised by Emit.
  QList<TTrafficEvent> Traffic;
  // The exchange event of the request as it went, raised with it.
  TExchangeEvent Event;
  // Content-Range of a 206 answer as sent, when it parses; -1 otherwise.
  qint64 RangeFirst = -1;
  qint64 RangeLast = -1;
  qint64 RangeTotal = -1;

  // Every value of the header AName (case ignored), in order, as sent (trimmed).
  QStringList Headers(QByteArrayView AName) const;
  // The first value, or empty.
  QString Header(QByteArrayView AName) const;
  bool HasHeader(QByteArrayView AName) const { return !Headers(AName).isEmpty(); }
  // Content-Length when exactly one valid value was sent; -1 otherwise.
  qint64 ContentLength() const;
  // Completed with a 2xx status.
  bool Completed() const { return Error.isEmpty() && Status >= 200 && Status < 300; }
  // The body ran to its end as announced (not cut off, no error).
  bool BodyComplete() const { return Completed() && !CutOff; }
  // Transport failure (no status or a broken connection), not a status outside 2xx.
  bool Broken() const { return Status == 0 || (!Error.isEmpty() && Status >= 200 && Status < 300); }
};

// What the suite gives its extended checks: where their events go.
struct TExtendedHooks {
  // An event of the running group (traffic, exchanges, progress, measurements).
  std::function<void(const TResultEvent &AEvent)> Raise;
  // A verdict: it also counts into the open test's outcome.
  std::function<void(const TVerdictEvent &AVerdict)> Verdict;
  // The progress lines of the body of a request made one at a time, ended at
  // ACutOff body bytes (-1: none). May be empty.
  std::function<void(THttpClient &AClient, qint64 ACutOff)> WatchBody;
  // The user cancelled, the run deadline passed, or the run cannot go on.
  std::function<bool()> Stopping;
};

// Where an extended check runs and what bounds it.
struct TExtendedSetup {
  QString Number;      // the test's number ("7.2"): the source of its body digests
  TMediaTarget Target; // what the run is pointed at and what its source stated about it
  int Repeat = 5;
  const std::atomic<bool> *Cancel = nullptr; // every request watches it
  // The run deadline on the steady clock: every request is cancelled then.
  std::chrono::steady_clock::time_point RunEnd = std::chrono::steady_clock::time_point::max();
  // The whole content as section 6 downloaded it, or null.
  QIODevice *FullBody = nullptr;
};

// The context of one extended check: what the fixed suite established, one
// request path (every request bounded by the time-outs and by a body limit),
// requests made at once, and the verdict calls of the suite's forms.
class TExtendedRun {
public:
  // A thread for one request made at once (FetchAtOnce).
  using TThreadStarter = std::function<std::thread(std::function<void()> AJob)>;

  TExtendedRun(TSuiteFacts &AFacts, TExtendedSetup ASetup, TExtendedHooks AHooks);

  const TSuiteFacts &Facts() const { return FFacts; }
  const TMediaTarget &Target() const { return FSetup.Target; }
  QString Url() const { return FFacts.Url; }
  double DurationSeconds() const { return FFacts.Duration; }
  int Repeat() const { return FSetup.Repeat; }
  bool Stopping() const; // the user cancelled or the run deadline passed: end the group soon

  // One request: traffic log and exchange event as the fixed tests write
  // them, progress lines for its body. Never throws; a bad answer comes back
  // as !Answered with Error set (the caller writes the verdict).
  TExtReply Request(const TExtRequest &ARequest);
  // One request on a connection of its own; thread-safe; raises nothing (its
  // traffic is in the reply).
  TExtReply Fetch(const TExtRequest &ARequest) const;
  // A fetched request's traffic-log texts and exchange event, raised now as
  // Request raises them. Requests made at once are raised after all of them
  // ended, in the order they were made, so that the log is the same whichever
  // finished first.
  void Emit(const TExtReply &AReply);
  // The requests at once, each on a thread of its own, every thread joined
  // before it returns; then each is emitted, in order. A thread that cannot
  // be started and a fetch that throws become that request's Error.
  QList<TExtReply> FetchAtOnce(const QList<TExtRequest> &ARequests);
  // GET "bytes=AFirst-ALast" (with "getcontentFeatures.dlna.org: 1" when
  // asked) and how it was answered.
  TRangeOutcome RangeRequest(qint64 AFirst, qint64 ALast, bool AAskFeatures,
                             TExtReply *AReply = nullptr);
  // The content size, from the facts, a HEAD or the first answer that stated it; -1 unknown.
  qint64 ContentSize();
  // Whether the fixed suite found byte seeks and time seeks answered (section
  // 2); empty when it did not establish them.
  std::optional<bool> ByteSeekFound() const;
  std::optional<bool> TimeSeekFound() const;

  // A file of the whole content as the suite downloaded it in section 6 (at
  // position 0), or null when section 6 did not get it complete.
  QIODevice *FullBody();
  // A body's digest for the byte comparison (Facts().Bodies), e.g. a part of
  // a multipart answer; Request records 206 bodies itself.
  void RecordBody(const TBodyDigest &ADigest);

  // Verdicts in the suite's forms: "Test result: <Kind> ( AText )".
  // The check is named from the catalogue (CheckCatalogue.h).
  void Verdict(TVerdictKind AKind, const QString &AText, TCheck ACheck,
               std::optional<double> AExpected = {}, std::optional<double> AMeasured = {});
  void Verdict(const TJudgment &AJudgment, TCheck ACheck) {
    Verdict(AJudgment.Kind, AJudgment.Text, ACheck);
  }
  void Pass(const QString &AText, TCheck ACheck) { Verdict(TVerdictKind::Pass, AText, ACheck); }
  void Warning(const QString &AText, TCheck ACheck) {
    Verdict(TVerdictKind::Warning, AText, ACheck);
  }
  void Fail(const QString &AText, TCheck ACheck) { Verdict(TVerdictKind::Fail, AText, ACheck); }
  void Information(const QString &AText, TCheck ACheck) {
    Verdict(TVerdictKind::Information, AText, ACheck);
  }
  // "Test result: <AName>: <AValue>".
  void Measurement(const QString &AName, const QString &AValue);
  // The message rules' memory of this run (which findings were raised).
  TExchangeHygiene &Hygiene() { return FFacts.Hygiene; }

  // For tests, for every run of the process until set again: how FetchAtOnce
  // starts its threads (empty: std::thread), and a step each of them runs
  // before its fetch (a throw there is a fetch that throws).
  struct TAtOnceSeams {
    TThreadStarter Start;
    std::function<void(qsizetype AIndex)> BeforeFetch;
  };
  static void SetAtOnceSeamsForTesting(TAtOnceSeams ASeams);

private:
  // The one set-up of a client of section 7 and its request. ALog receives
  // the traffic; AWatch: the progress lines too (on the group's thread only).
  TExtReply Exchange(const TExtRequest &ARequest, TLogCallback ALog, bool AWatch) const;
  // The exchange event and the message rules' findings on it.
  void RaiseExchange(const TExtReply &AReply);

  TSuiteFacts &FFacts;
  TExtendedSetup FSetup;
  TExtendedHooks FHooks;
  qint64 FSize = -2; // -2: not asked yet
};

// The request header that asks a server for contentFeatures.dlna.org.
inline const QByteArray AskFeatures = "getcontentFeatures.dlna.org";

// One group of section 7.
struct TExtendedGroup {
  QString Name;            // for --checks: "ranges"
  QString Title;           // the test's heading without its number
  QStringList Description; // the lines under the heading
  void (*Run)(TExtendedRun &ARun) = nullptr;
};

// Every group, in the order they run.
const QList<TExtendedGroup> &ExtendedGroups();
QStringList ExtendedGroupNames();
// The groups of AChecks in registry order; unknown names go to AUnknown.
QList<TExtendedGroup> SelectExtendedGroups(const QStringList &AChecks,
                                           QStringList *AUnknown = nullptr);

// Shared by the groups.
// The SHA-256 of a region of a device, read in blocks (empty when it cannot be read whole).
QByteArray RegionSha256(QIODevice &ADevice, qint64 AStart, qint64 ASize);
