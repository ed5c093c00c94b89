// Extended check "head": a plain GET and a HEAD without Range both get 200,
// and HEAD states what GET states.

#include "ExtendedChecks.h"
#include "GrammarBasics.h"

using namespace Qt::StringLiterals;

namespace {

// Every server value quoted in this file's verdicts goes through this helper, so all of them pass
// the same 120 to QuotedEcho.
QString Echo(const QString &AText) {
  return QuotedEcho(AText, 120);
}

// The status of a request without Range: 200; 206 or 204 state something false.
bool CheckPlainStatus(TExtendedRun &ARun, const QString &AMethod, TCheck ACheck,
                      const TExtReply &AReply) {
  // A transport failure is reported with its error text and returns false, so Run compares no
  // headers for a reply that never came.
  if (!AReply.Answered) {
    ARun.Fail(AMethod + u" without Range: no answer: "_s + AReply.Error, ACheck);
    return false;
  }
  if (AReply.Status == 200) {
    ARun.Pass(AMethod + u" without Range answered "_s + Echo(AReply.StatusLine), ACheck);
    return true;
  }
  // A 206 the message rules raised when it came (ExchangeHygiene.h).
  if (AReply.Status == 206)
    return true;
  // 204 gets its own text because it contradicts the content size the run already knows from
  // Facts().NumBytes.
  if (AReply.Status == 204)
    ARun.Fail(AMethod + u" without Range answered 204 No Content for content of "_s +
                  u"%1 bytes; expected 200"_s.arg(ARun.Facts().NumBytes),
              ACheck);
  else
    ARun.Fail(AMethod + u" without Range answered "_s + Echo(AReply.StatusLine) +
                  u"; expected 200"_s,
              ACheck);
  // The return value says whether the headers are still worth comparing, not whether the status
  // passed: a 204 or 201 is failed above yet returns true, while a 301, 404 or 500 returns false.
  return AReply.Status >= 200 && AReply.Status < 300;
}

// Both requests are sent before any verdict is written, and the status verdicts for GET and HEAD
// are both written before either can end the run early.
void Run(TExtendedRun &ARun) {
  TExtRequest get;
  get.Headers = {{AskFeatures, "1"}};
  // Only the GET carries a body, capped at 64 × 1024 = 65536; the checks below read only status
  // and headers.
  get.BodyLimit = 64 * 1024;
  const TExtReply getReply = ARun.Request(get);
  // When the run is stopping after GET, the HEAD request is not sent at all.
  if (ARun.Stopping())
    return;
  TExtRequest head;
  head.Head = true;
  head.Headers = {{AskFeatures, "1"}};
  const TExtReply headReply = ARun.Request(head);

  const bool getOk = CheckPlainStatus(ARun, u"GET"_s, TCheck::HeadGetStatus, getReply);
  const bool headOk = CheckPlainStatus(ARun, u"HEAD"_s, TCheck::HeadHeadStatus, headReply);
  if (!getOk || !headOk)
    return;

  // Content-Length: a different value is false; a missing one is allowed
  // for HEAD but leaves a renderer without the size.
  const QStringList getLength = getReply.Headers("Content-Length");
  // The lists are compared whole, so order and repetition count: one value 100 against the two
  // values 100, 100 is a difference.
  const QStringList headLength = headReply.Headers("Content-Length");
  // Two missing headers are equal empty lists and pass as none.
  if (headLength == getLength)
    ARun.Pass(u"HEAD Content-Length equals GET's (%1)"_s.arg(
                  getLength.isEmpty() ? u"none"_s : Echo(getLength.join(u", "_s))),
              TCheck::HeadContentLength);
  else if (headLength.isEmpty())
    ARun.Warning(u"HEAD without Content-Length, GET has "_s + Echo(getLength.join(u", "_s)),
                 TCheck::HeadContentLength);
  else
    ARun.Verdict(TVerdictKind::Fail,
                 u"HEAD Content-Length "_s + Echo(headLength.join(u", "_s)) +
                     u" differs from GET's "_s + Echo(getLength.join(u", "_s)),
                 TCheck::HeadContentLength,
                 getReply.ContentLength() >= 0 ? std::optional<double>(getReply.ContentLength())
                                               : std::nullopt,
                 headReply.ContentLength() >= 0 ? std::optional<double>(headReply.ContentLength())
                                                : std::nullopt);

  // Headers whose mismatch is only a Warning; contentFeatures.dlna.org is compared exactly, the
  // other two ignoring case, so text/html matches Text/HTML.
  const struct {
    QByteArray Name;
    bool CaseSensitive;
    TCheck Check;
  } same[] = {{"Accept-Ranges", false, TCheck::HeadAcceptRanges},
              {"Content-Type", false, TCheck::HeadContentType},
              {"contentFeatures.dlna.org", true, TCheck::HeadContentFeatures}};
  for (const auto &header : same) {
    const QString name = QString::fromLatin1(header.Name);
    const QString getValue = getReply.Headers(header.Name).join(u", "_s);
    const QString headValue = headReply.Headers(header.Name).join(u", "_s);
    const bool equal = getValue.compare(headValue, header.CaseSensitive ? Qt::CaseSensitive
                                                                        : Qt::CaseInsensitive) == 0;
    // A header missing from both answers compares as two empty strings and passes as none.
    if (equal)
      ARun.Pass(u"HEAD "_s + name + u" equals GET's ("_s +
                    (getValue.isEmpty() ? u"none"_s : Echo(getValue)) + u")"_s,
                header.Check);
    else
      ARun.Warning(u"HEAD "_s + name + u" "_s +
                       (headValue.isEmpty() ? u"missing"_s : Echo(headValue)) + u", GET's "_s +
                       (getValue.isEmpty() ? u"missing"_s : Echo(getValue)),
                   header.Check);
  }
}

} // namespace

// Pairs the name head, its title and its description with Run as the group's entry point.
TExtendedGroup ExtendedGroupHead() {
  return {u"head"_s,
          u"HEAD and GET agree"_s,
          {u"Issue GET and HEAD commands without Range; compare their status and headers"_s},
          &Run};
}
