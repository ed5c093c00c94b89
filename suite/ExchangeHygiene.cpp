/*
 * Judges the response head of one exchange against message rules that hold for every answer, and
 * turns each broken rule into a finding with a kind, a check, a text and a key. Check holds state
 * between calls: the first contentFeatures.dlna.org value per URL and User-Agent goes into
 * FFeatures, and later 2xx answers are compared with it, so the order in which exchanges are
 * checked decides which answer counts as first. Raise filters Check's findings through FRaised by
 * key, so a finding is returned once per run. MarkRaised and Raised let a caller share that set.
 */
#include "ExchangeHygiene.h"

#include "GrammarBasics.h"
#include "HttpGrammar.h"

using namespace Qt::StringLiterals;

namespace {

// True when the request head carries the header AName (case ignored).
bool Asked(const QByteArray &ARequestHead, QByteArrayView AName) {
  return !HeaderValues(ARequestHead, AName).isEmpty();
}

} // namespace

QList<THygieneFinding> TExchangeHygiene::Check(const TExchangeEvent &AExchange) {
  QList<THygieneFinding> out;
  const QByteArray &head = AExchange.ResponseHead;
  // With no response head, for example when the request failed before an answer, there is nothing
  // to judge and FFeatures is left untouched.
  if (head.isEmpty())
    return out;
  const auto note = [&out](TVerdictKind AKind, TCheck ACheck, const QString &AText,
                           const QString &AKey = QString()) {
    // The key defaults to the text, so two answers that give the same wording collapse into one
    // finding in Raise. A rule whose text names details of one answer passes a fixed key instead.
    // The body-beyond-length text names the method and status line, but its key is always "body
    // beyond Content-Length", so it is raised once per run.
    out.append({AKind, ACheck, AText, AKey.isEmpty() ? AText : AKey});
  };

  const QByteArray statusLine = StatusLineOf(head);
  const TStatusLine status = CheckStatusLine(QString::fromLatin1(statusLine));
  if (!status.Ok)
    note(TVerdictKind::Warning, TCheck::HygieneStatusLine,
         u"Status line "_s + QuotedEcho(QByteArrayView(statusLine)) + u": "_s +
             status.Findings.join(u"; "_s));

  // A coding the request did not accept; one it accepted is legal HTTP (the
  // shapes group judges it on media).
  const QString accepted =
      HeaderValues(AExchange.RequestHead, "Accept-Encoding").join(u", "_s).toLower();
  for (const QString &encoding : HeaderValues(head, "Content-Encoding")) {
    const QString coding = encoding.trimmed().toLower();
    // A coding passes when its lower-cased name appears in the joined, lower-cased Accept-Encoding
    // text. With no Accept-Encoding, every coding except identity fails. For example, "gzip,
    // deflate" accepts "gzip" but not "br".
    if (coding != u"identity"_s && !accepted.contains(coding))
      note(TVerdictKind::Fail, TCheck::HygieneContentEncoding,
           u"Content-Encoding "_s + QuotedEcho(encoding) + u" after Accept-Encoding: "_s +
               (accepted.isEmpty() ? u"none"_s : QuotedEcho(accepted, 120)) +
               u": the bytes are not the media's"_s);
  }

  // Any Transfer-Encoding header, whatever its value, counts as chunked framing for the length
  // rule.
  const bool chunked = !HeaderValues(head, "Transfer-Encoding").isEmpty();
  const TContentLength length = CheckContentLength(HeaderValues(head, "Content-Length"), chunked);
  // A Content-Length that does not read is reported in place of the body-beyond-length finding.
  // That second finding needs both a parsed length and the client's BeyondLength flag.
  if (!length.Ok)
    note(TVerdictKind::Fail, TCheck::HygieneContentLength, u"Content-Length: "_s + length.Error);
  else if (length.Length && AExchange.BeyondLength)
    note(TVerdictKind::Fail, TCheck::HygieneBodyBeyondLength,
         u"%1 answer %2: the body runs on past Content-Length %3"_s.arg(
             AExchange.Method, QuotedEcho(AExchange.StatusLine), QString::number(*length.Length)),
         u"body beyond Content-Length"_s);

  for (const QString &type : HeaderValues(head, "Content-Type")) {
    const TMediaType media = ParseMediaType(type);
    if (!media.Ok)
      note(TVerdictKind::Warning, TCheck::HygieneContentType,
           u"Content-Type "_s + QuotedEcho(type) + u" is not a media type: "_s + media.Error);
  }

  // A partial answer states its range, and only where one was asked for (a
  // time seek names its own range).
  if (AExchange.StatusCode == 206) {
    // Either header makes a 206 a legitimate answer. A 206 to a request with neither fails.
    const bool ranged = Asked(AExchange.RequestHead, "Range") ||
                        Asked(AExchange.RequestHead, "TimeSeekRange.dlna.org");
    if (!ranged)
      note(TVerdictKind::Fail, TCheck::Hygiene206WithoutRange,
           u"%1 without Range answered 206 (a partial answer to a request for the whole "
           u"content)"_s.arg(AExchange.Method));
    // Only the first Content-Type is parsed. A multipart 206 states its ranges inside its parts,
    // so Content-Range is required only when the type is not multipart.
    const TMediaType type = ParseMediaType(HeaderValues(head, "Content-Type").value(0));
    const bool multipart = type.Ok && type.Type == u"multipart"_s;
    if (!multipart && HeaderValues(head, "Content-Range").isEmpty())
      note(TVerdictKind::Fail, TCheck::Hygiene206WithoutContentRange,
           u"%1 answered 206 without Content-Range: the answer does not say which bytes it "
           u"holds"_s.arg(AExchange.Method));
  }

  // One content, one set of promises: renderers read them from whichever
  // answer they get. Per client (User-Agent): a value by client is the shapes
  // group's finding.
  const QStringList features = HeaderValues(head, "contentFeatures.dlna.org");
  if (!features.isEmpty() && AExchange.StatusCode >= 200 && AExchange.StatusCode < 300) {
    // The key joins the URL and the User-Agent with a newline, so the same URL asked for by two
    // different clients keeps two separate references.
    const QString content =
        AExchange.Url + u'\n' + HeaderValues(AExchange.RequestHead, "User-Agent").join(u", "_s);
    // The first 2xx answer for a key sets the reference. Only the first value of the header is
    // stored and compared.
    const auto first = FFeatures.constFind(content);
    if (first == FFeatures.cend())
      FFeatures.insert(content, features.constFirst());
    else if (*first != features.constFirst())
      note(TVerdictKind::Fail, TCheck::HygieneContentFeaturesChange,
           u"contentFeatures.dlna.org %1 differs from %2 of an earlier answer for the same "
           u"content"_s.arg(QuotedEcho(features.constFirst(), 120), QuotedEcho(*first, 120)),
           u"contentFeatures.dlna.org changes: "_s + AExchange.Url);
  }
  return out;
}

QList<THygieneFinding> TExchangeHygiene::Raise(const TExchangeEvent &AExchange) {
  QList<THygieneFinding> fresh;
  for (const THygieneFinding &finding : Check(AExchange)) {
    // A key raised earlier, either by Raise or by MarkRaised, is skipped. The same check also
    // drops a second finding with the same key within one answer.
    if (FRaised.contains(finding.Key))
      continue;
    FRaised.insert(finding.Key);
    fresh.append(finding);
  }
  return fresh;
}
