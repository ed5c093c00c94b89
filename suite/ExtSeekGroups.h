#pragma once

// The extended check groups on media promises, time seeks, seek latency,
// parallel connections and captions. Each runs one check (heading, traffic,
// verdicts, end) numbered ANumber through the probe.

#include "ExtProbe.h"

#include <QString>

// "dlna": contentFeatures.dlna.org decoded, each promise against behaviour.
void RunDlnaChecks(TExtProbe &AProbe, const QString &ANumber);
// "timeseek": time seeks that really move; the negative time seeks.
void RunTimeSeekChecks(TExtProbe &AProbe, const QString &ANumber);
// "latency": connect, first byte, first second of media and throughput per seek.
void RunLatencyChecks(TExtProbe &AProbe, const QString &ANumber);
// "parallel": two connections at once, a burst of seeks, a new request after a cut.
void RunParallelChecks(TExtProbe &AProbe, const QString &ANumber);
// "captions": the caption announcement and its URL.
void RunCaptionChecks(TExtProbe &AProbe, const QString &ANumber);

// Where a URL a server announced (a caption URL, another resource of a
// directory item) may be fetched: only from the media's own scheme, host and
// port (an announced URL never sends the tester's requests to another host,
// nor to another service of the same host), and never with the URL's user
// name and password (the server's text, not credentials the tester was given:
// libcurl would send them as an Authorization header).
struct TMediaServerUrl {
  enum class TKind { Fetch, NotHttp, OtherServer } Kind = TKind::NotHttp;
  QString Url; // Fetch: the URL to ask, fully encoded, without user info
  bool DroppedUserInfo = false;
};
TMediaServerUrl OnMediaServer(const QString &AAnnounced, const QString &AMediaUrl);
// A caption answer's Content-Type names text (text/..., SubRip, TTML).
bool IsCaptionType(const QString &AContentType);

// A group's run in section 7: AChecks through a probe on the run, numbered by it.
template <void (*AChecks)(TExtProbe &, const QString &)> void RunThroughProbe(TExtendedRun &ARun) {
  TExtProbe probe = TExtProbe::ForExtendedRun(ARun);
  AChecks(probe, QString());
}
