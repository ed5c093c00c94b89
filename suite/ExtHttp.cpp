// Extended check "http": message hygiene of every answer of the run so far
// (fixed tests and extended checks): status line, Content-Length,
// Transfer-Encoding, Content-Encoding, Content-Type. Each finding is written
// once, with the number of answers that showed it.

#include "ExtendedChecks.h"
#include "GrammarBasics.h"
#include "HttpGrammar.h"

#include <QMap>

using namespace Qt::StringLiterals;

namespace {

struct TFinding {
  TVerdictKind Kind = TVerdictKind::Warning;
  QString Check;
  int Count = 0;
};

void Run(TExtendedRun &ARun) {
  // Keyed by text so that one finding is written once, in a stable order.
  QMap<QString, TFinding> findings;
  const auto note = [&findings](TVerdictKind AKind, const QString &ACheck, const QString &AText) {
    TFinding &finding = findings[AText];
    finding.Kind = AKind;
    finding.Check = ACheck;
    ++finding.Count;
  };
  int answers = 0;
  for (const TExchangeEvent &exchange : ARun.Facts().Exchanges) {
    if (exchange.ResponseHead.isEmpty())
      continue;
    ++answers;
    const QByteArray &head = exchange.ResponseHead;
    const QByteArray statusLine = StatusLineOf(head);
    const TStatusLine status = CheckStatusLine(QString::fromLatin1(statusLine));
    if (!status.Ok)
      note(TVerdictKind::Warning, u"status line"_s,
           u"Status line "_s + QuotedEcho(QByteArrayView(statusLine)) + u": "_s +
               status.Findings.join(u"; "_s));

    const QStringList encodings = HeaderValues(head, "Content-Encoding");
    for (const QString &encoding : encodings) {
      if (encoding.compare(u"identity"_s, Qt::CaseInsensitive) != 0)
        note(TVerdictKind::Fail, u"Content-Encoding"_s,
             u"Content-Encoding "_s + QuotedEcho(encoding) +
                 u" after Accept-Encoding: identity: the bytes are not the media's"_s);
    }

    const bool chunked = !HeaderValues(head, "Transfer-Encoding").isEmpty();
    const TContentLength length = CheckContentLength(HeaderValues(head, "Content-Length"), chunked);
    if (!length.Ok)
      note(TVerdictKind::Fail, u"Content-Length"_s, u"Content-Length: "_s + length.Error);

    const QStringList types = HeaderValues(head, "Content-Type");
    for (const QString &type : types) {
      const TMediaType media = ParseMediaType(type);
      if (!media.Ok)
        note(TVerdictKind::Warning, u"Content-Type"_s,
             u"Content-Type "_s + QuotedEcho(type) + u" is not a media type: "_s + media.Error);
    }
  }
  for (auto it = findings.cbegin(); it != findings.cend(); ++it)
    ARun.Verdict(it->Kind, it.key() + u" (in %1 of %2 answers)"_s.arg(it->Count).arg(answers),
                 it->Check);
  if (findings.isEmpty())
    ARun.Pass(u"%1 answers: status line, Content-Length, Transfer-Encoding, Content-Encoding and "
              u"Content-Type well-formed"_s.arg(answers),
              u"http"_s);
}

} // namespace

TExtendedGroup ExtendedGroupHttp() {
  return {u"http"_s,
          u"Message hygiene of every answer"_s,
          {u"Check the status line, Content-Length, Transfer-Encoding, Content-Encoding and "
           u"Content-Type of every answer so far"_s},
          &Run};
}
