// Extended check "http": the message rules (ExchangeHygiene.h) on every answer
// of the run so far: those of sections 1 to 6, which no group has seen, and
// those of section 7, whose findings the groups raised as they came. Each
// finding not raised yet is written once, with the number of answers that
// showed it.

#include "ExchangeHygiene.h"
#include "ExtendedChecks.h"

#include <QMap>

using namespace Qt::StringLiterals;

namespace {

struct TFinding {
  THygieneFinding First;
  int Count = 0;
};

void Run(TExtendedRun &ARun) {
  // Keyed by finding so that one finding is written once, in a stable order.
  QMap<QString, TFinding> findings;
  TExchangeHygiene rules;
  int answers = 0;
  for (const TExchangeEvent &exchange : ARun.Facts().Exchanges) {
    if (exchange.ResponseHead.isEmpty())
      continue;
    ++answers;
    for (const THygieneFinding &finding : rules.Check(exchange)) {
      TFinding &seen = findings[finding.Key];
      if (seen.Count++ == 0)
        seen.First = finding;
    }
  }
  int earlier = 0;
  for (const TFinding &finding : std::as_const(findings)) {
    if (ARun.Hygiene().Raised(finding.First)) {
      ++earlier;
      continue;
    }
    ARun.Hygiene().MarkRaised(finding.First);
    ARun.Verdict(finding.First.Kind,
                 finding.First.Text + u" (in %1 of %2 answers)"_s.arg(finding.Count).arg(answers),
                 finding.First.Check);
  }
  if (findings.isEmpty())
    ARun.Pass(u"%1 answers: status line, Content-Length, Transfer-Encoding, Content-Encoding and "
              u"Content-Type well-formed"_s.arg(answers),
              TCheck::HttpAnswers);
  else if (earlier == findings.size())
    ARun.Information(
        u"%1 answers: %2 findings, each raised where it was first seen"_s.arg(answers).arg(earlier),
        TCheck::HttpAnswers);
}

} // namespace

TExtendedGroup ExtendedGroupHttp() {
  return {u"http"_s,
          u"Message hygiene of every answer"_s,
          {u"Check the status line, Content-Length, Transfer-Encoding, Content-Encoding and "
           u"Content-Type of every answer so far"_s},
          &Run};
}
