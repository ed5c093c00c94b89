// Extended check "bytes": the bytes are the content's. Every ranged body of
// the run (fixed tests and extended checks) against the same offsets of the
// full content, an HTTP/1.0 answer against its start, and every body's
// length against its Content-Length. Bodies are compared by SHA-256 of
// regions read in blocks; no body is held in memory.

#include "ContentFeatures.h"
#include "ExtendedChecks.h"
#include "GrammarBasics.h"
#include "HttpClient.h"
#include "HttpGrammar.h"
#include "TempFileStream.h"

#include <QIODevice>

using namespace Qt::StringLiterals;

namespace {

QString Echo(const QString &AText) {
  return QuotedEcho(AText, 120);
}

// Content the server marks as converted may differ between two encodings.
bool Converted(const TExtendedRun &ARun) {
  const QString features = ARun.Facts().ContentFeatures;
  if (features.isEmpty())
    return false;
  const TContentFeatures decoded = DecodeContentFeatures(features);
  return decoded.Converted.value_or(false);
}

// A difference of bytes: FAIL, or Warning for converted content.
void Differs(TExtendedRun &ARun, const QString &AText, TCheck ACheck) {
  if (Converted(ARun))
    ARun.Warning(AText + u" (content marked as converted, DLNA.ORG_CI=1)"_s, ACheck);
  else
    ARun.Fail(AText, ACheck);
}

void CompareBodies(TExtendedRun &ARun, QIODevice &AFull, qint64 AFullSize) {
  const QList<TBodyDigest> bodies = ARun.Facts().Bodies;
  int matched = 0;
  for (const TBodyDigest &body : bodies) {
    if (ARun.Stopping())
      return;
    const QString what =
        u"%1: %2 bytes from offset %3"_s.arg(body.Source).arg(body.Size).arg(body.Start);
    if (body.Start + body.Size > AFullSize) {
      ARun.Fail(what + u" lie beyond the content's %1 bytes"_s.arg(AFullSize), TCheck::BytesRanged);
      continue;
    }
    const QByteArray reference = RegionSha256(AFull, body.Start, body.Size);
    if (reference.isEmpty()) {
      ARun.Fail(what + u": the full content cannot be read back"_s, TCheck::BytesRanged);
      return;
    }
    if (reference == body.Sha256)
      ++matched;
    else
      Differs(ARun, what + u" differ from the same offsets of the full content"_s,
              TCheck::BytesRanged);
  }
  if (matched > 0)
    ARun.Pass(
        u"%1 of %2 ranged bodies equal the same offsets of the full content"_s.arg(matched).arg(
            bodies.size()),
        TCheck::BytesRanged);
  else if (bodies.isEmpty())
    ARun.Information(u"No ranged body to compare"_s, TCheck::BytesRanged);
}

// One request as HTTP/1.0: the same bytes from the first (no stray bytes).
void CompareHttp10(TExtendedRun &ARun, QIODevice &AFull, qint64 AFullSize) {
  TExtRequest request;
  request.Http10 = true;
  request.BodyLimit = 64 * 1024;
  request.RecordDigest = false;
  const TExtReply reply = ARun.Request(request);
  const TCheck check = TCheck::BytesHttp10;
  if (!reply.Answered) {
    ARun.Fail(u"GET as HTTP/1.0: no answer: "_s + reply.Error, check);
    return;
  }
  if (reply.Status != 200) {
    ARun.Fail(u"GET as HTTP/1.0 answered "_s + Echo(reply.StatusLine) + u"; expected 200"_s, check);
    return;
  }
  const qint64 size = std::min(reply.Hashed, AFullSize);
  if (RegionSha256(AFull, 0, size) == reply.Sha256 && size == reply.Hashed)
    ARun.Pass(u"GET as HTTP/1.0: the first %1 bytes equal the content's"_s.arg(size), check);
  else
    Differs(ARun,
            u"GET as HTTP/1.0: the first %1 bytes differ from the content's (bytes before the "
            u"body?)"_s.arg(reply.Hashed),
            check);
}

// Every body that ended by itself has its Content-Length; one answer read to
// the close shows bytes sent beyond it.
void CompareLengths(TExtendedRun &ARun) {
  int checked = 0;
  for (const TExchangeEvent &exchange : ARun.Facts().Exchanges) {
    if (exchange.Method != u"GET"_s || !exchange.Error.isEmpty() || exchange.CutOff ||
        exchange.StatusCode < 200 || exchange.StatusCode == 204 || exchange.StatusCode == 304)
      continue;
    if (!HeaderValues(exchange.ResponseHead, "Transfer-Encoding").isEmpty())
      continue;
    const TContentLength length =
        CheckContentLength(HeaderValues(exchange.ResponseHead, "Content-Length"), false);
    if (!length.Ok || !length.Length)
      continue; // the http check reports it
    ++checked;
    if (*length.Length != exchange.BodyBytes)
      ARun.Verdict(TVerdictKind::Fail,
                   u"%1 answer %2: body of %3 bytes, Content-Length %4"_s.arg(exchange.Method)
                       .arg(Echo(exchange.StatusLine))
                       .arg(exchange.BodyBytes)
                       .arg(*length.Length),
                   TCheck::BytesBodyLength, double(*length.Length), double(exchange.BodyBytes));
  }
  TExtRequest request;
  request.Range = "bytes=0-999";
  request.ReadToClose = true;
  request.BodyLimit = 64 * 1024;
  request.RecordDigest = false;
  const TExtReply reply = ARun.Request(request);
  const TCheck check = TCheck::BytesBodyLength;
  if (!reply.Answered) {
    ARun.Fail(u"GET Range: bytes=0-999 read to the close: no answer: "_s + reply.Error, check);
    return;
  }
  const qint64 length = reply.ContentLength();
  if (length < 0 || reply.CutOff || !reply.Headers("Transfer-Encoding").isEmpty()) {
    ARun.Information(u"%1 bodies have their Content-Length; the body read to the close was not "
                     u"bounded by one"_s.arg(checked),
                     check);
    return;
  }
  if (reply.BodyBytes != length)
    ARun.Verdict(TVerdictKind::Fail,
                 u"GET Range: bytes=0-999 read to the close: %1 body bytes sent, Content-Length "
                 u"%2"_s.arg(reply.BodyBytes)
                     .arg(length),
                 check, double(length), double(reply.BodyBytes));
  else
    ARun.Pass(u"%1 bodies have their Content-Length; the body read to the close has %2 bytes as "
              u"announced"_s.arg(checked)
                  .arg(length),
              check);
}

void Run(TExtendedRun &ARun) {
  // The reference: section 6's download, else one of our own (to a file).
  QIODevice *full = ARun.FullBody();
  TExtReply own;
  qint64 fullSize = 0;
  const TSuiteFacts &facts = ARun.Facts();
  if (full != nullptr) {
    fullSize = full->size();
    ARun.Information(u"Reference: the full download of test 6.1 (%1 bytes)"_s.arg(fullSize),
                     TCheck::BytesReference);
  } else if (facts.FullBodyBeyondBudget) {
    // 6.1 got it whole, but more of it than the temporary files may hold:
    // another download would be cut at the same budget.
    ARun.Information(u"No reference: the full content is more than the temporary files' limit "
                     u"of %1 bytes; ranged bodies not compared"_s.arg(TTempFileStream::Budget()),
                     TCheck::BytesReference);
    CompareLengths(ARun);
    return;
  } else {
    // Held to 6.1's bounds: a body that runs on, or trickles, ends there.
    const TBodyBounds &bounds = facts.FullTrack;
    TExtRequest request;
    request.BodyLimit = bounds.MaxBody;
    request.KeepBody = true;
    request.TotalDeadlineMs = bounds.DeadlineMs;
    request.RecordDigest = false;
    own = ARun.Request(request);
    QString problem;
    if (!own.Answered)
      problem = own.Error.startsWith(THttpClient::DeadlineError)
                    ? own.Error + u" "_s + bounds.DeadlineBasis
                    : own.Error;
    else if (own.Status != 200)
      problem = Echo(own.StatusLine);
    else if (own.CutOff)
      problem =
          u"body larger than the limit of %1 bytes "_s.arg(bounds.MaxBody) + bounds.MaxBodyBasis;
    else if (!own.Body)
      problem = u"no body kept"_s;
    if (!problem.isEmpty()) {
      ARun.Fail(u"Full download for the byte comparison: "_s + problem, TCheck::BytesReference);
      CompareLengths(ARun);
      return;
    }
    full = own.Body.get();
    fullSize = own.Hashed;
    ARun.Information(u"Reference: a full download of its own (%1 bytes)"_s.arg(fullSize),
                     TCheck::BytesReference);
  }
  CompareBodies(ARun, *full, fullSize);
  if (ARun.Stopping())
    return;
  CompareHttp10(ARun, *full, fullSize);
  if (ARun.Stopping())
    return;
  CompareLengths(ARun);
}

} // namespace

TExtendedGroup ExtendedGroupBytes() {
  return {u"bytes"_s,
          u"Right bytes: ranged bodies against the full content"_s,
          {u"Compare every ranged body with the same offsets of the full content"_s,
           u"Issue one GET command as HTTP/1.0 and one read until the server closes"_s},
          &Run};
}
