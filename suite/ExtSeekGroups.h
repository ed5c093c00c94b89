#pragma once

// The extended check groups on media promises, time seeks, seek latency,
// parallel connections and captions: each is one test of section 7.

#include "ExtendedChecks.h"

#include <QString>

// "dlna": contentFeatures.dlna.org decoded, each promise against behaviour.
void RunDlnaChecks(TExtendedRun &ARun);
// "timeseek": time seeks that really move; the negative time seeks.
void RunTimeSeekChecks(TExtendedRun &ARun);
// "latency": connect, first byte, first second of media and throughput per seek.
void RunLatencyChecks(TExtendedRun &ARun);
// "parallel": two connections at once, a burst of seeks, a new request after a cut.
void RunParallelChecks(TExtendedRun &ARun);
// "captions": the caption announcement and its URL.
void RunCaptionChecks(TExtendedRun &ARun);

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
