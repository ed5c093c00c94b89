#pragma once

// Section 7 of the seek suite, "Extended checks": optional groups of checks
// that run after section 6 when the user asks for them (TSuiteOptions). With
// no group asked for, the suite's run and its log are exactly as without this.
//
// A group is one test of section 7 ("7.N <Title>", its Description lines
// under the heading). Its function gets a TExtendedRun: what the fixed suite
// established (Facts), one request helper (Request: writes the traffic log and
// raises the exchange event as the fixed tests do; every request bounded by
// the time-outs and by a body limit) and the verdict calls of the suite's
// forms. Verdict rule of every group:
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
#include "MediaTarget.h"
#include "ResultEvents.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class TSeekSuite;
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
  QByteArray Range;                             // the Range header's value; empty: none
  QList<QPair<QByteArray, QByteArray>> Headers; // extra headers, in order
  // Headers the client sends on its own (Host, Accept-Encoding, User-Agent,
  // Accept) with another value, or left out (no value).
  QList<QPair<QByteArray, std::optional<QByteArray>>> Replaced;
  QString Url;              // empty: the URL under test
  bool Http10 = false;      // send as HTTP/1.0
  bool ReadToClose = false; // read the body until the server closes (its real length)
  // Body bytes read at most; on reaching it the connection is closed (a
  // cut-off, not an error) and no byte beyond it is taken. -1: the whole body (then a
  // TotalDeadlineMs is wise unless the body is known to be bounded).
  qint64 BodyLimit = 256 * 1024;
  bool KeepBody = false;       // keep the bytes read in a temporary file (TExtReply::Body)
  qint64 TotalDeadlineMs = -1; // -1: four read time-outs; 0: none
  // A 206 body's digest goes into Facts().Bodies (for the byte comparison).
  bool RecordDigest = true;
};

// What came back. Nothing here is trusted: values are as sent.
struct TExtReply {
  bool Answered =
      false;     // a status line and the head arrived, and the body ended normally or by our limit
  QString Error; // why not (a transport error, a bound); empty when Answered
  int Status = 0;
  QString StatusLine;                    // escaped, bounded
  QByteArray RequestHead;                // as sent
  QByteArray ResponseHead;               // as received
  qint64 BodyBytes = 0;                  // body bytes received: never more than BodyLimit
  bool CutOff = false;                   // ended by BodyLimit
  qint64 Hashed = 0;                     // bytes hashed: BodyBytes
  QByteArray Sha256;                     // of the first Hashed bytes
  std::shared_ptr<TTempFileStream> Body; // KeepBody: the first Hashed bytes, at position 0

  // Every value of the header AName (case ignored), in order, as sent (trimmed).
  QStringList Headers(QByteArrayView AName) const;
  // The first value, or empty.
  QString Header(QByteArrayView AName) const;
  // Content-Length when exactly one valid value was sent; -1 otherwise.
  qint64 ContentLength() const;
};

class TExtendedRun {
public:
  explicit TExtendedRun(TSeekSuite &ASuite) : FSuite(ASuite) {}

  const TSuiteFacts &Facts() const;
  // What the run is pointed at and what its source stated about it.
  const TMediaTarget &Target() const;
  int Repeat() const;
  bool Stopping() const; // the user cancelled or the run deadline passed: end the group soon
  // The run deadline on the steady clock: every client of the run is cancelled then.
  std::chrono::steady_clock::time_point RunEnd() const;

  // One request: traffic log and exchange event as the fixed tests write
  // them, progress lines for its body. Never throws; a bad answer comes back
  // as !Answered with Error set (the caller writes the verdict).
  TExtReply Request(const TExtRequest &ARequest);
  // A request the check made on a connection of its own, outside Request
  // (requests made several at once): its traffic-log texts and its exchange
  // event, raised now, as Request raises them. A check that makes requests at
  // once calls this for each after all of them have ended, in the order they
  // were made, so that the log is the same whichever finished first.
  void RaiseExchange(const QList<TTrafficEvent> &ATraffic, const TExchangeEvent &AExchange);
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
  void Pass(const QString &AText, TCheck ACheck) { Verdict(TVerdictKind::Pass, AText, ACheck); }
  void Warning(const QString &AText, TCheck ACheck) {
    Verdict(TVerdictKind::Warning, AText, ACheck);
  }
  void Fail(const QString &AText, TCheck ACheck) { Verdict(TVerdictKind::Fail, AText, ACheck); }
  void Information(const QString &AText, TCheck ACheck) {
    Verdict(TVerdictKind::Information, AText, ACheck);
  }
  // A verdict the probe made (ExtProbe.h), its check id already the catalogue's.
  void Forward(const TVerdictEvent &AVerdict);
  // "Test result: <AName>: <AValue>".
  void Measurement(const QString &AName, const QString &AValue);
  // The message rules' memory of this run (which findings were raised).
  TExchangeHygiene &Hygiene();

private:
  TSeekSuite &FSuite;
};

// One group of section 7.
// The request header that asks a server for contentFeatures.dlna.org.
inline const QByteArray AskFeatures = "getcontentFeatures.dlna.org";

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
// Every value of the header AName (case ignored) in a response head as
// received, in order, trimmed; the status line is skipped.
QStringList HeaderValues(const QByteArray &AHead, QByteArrayView AName);
// The first line of a response head without its line end.
QByteArray StatusLineOf(const QByteArray &AHead);
