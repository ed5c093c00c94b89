/*
 * Turns a verdict's compared numbers and its check's catalogue entry into small HTML fragments for
 * the report. ComparedValue formats each number. ExpectedGotHtml places expected, got and their
 * signed difference in spans. CheckReasonHtml looks the check up with FindCheck and adds its
 * reason and reference. FirstProblemVerdict picks which verdict of a test these fragments
 * describe.
 */
#include "ExpectedGot.h"

#include "CheckCatalogue.h"
#include "HtmlText.h"

#include <cmath>

using namespace Qt::StringLiterals;

QString ComparedValue(double AValue) {
  if (!std::isfinite(AValue))
    return QString::number(AValue);
  // Below 2^63 a whole double converts exactly.
  if (AValue == std::trunc(AValue) && std::fabs(AValue) < 9.2e18)
    return QString::number(qint64(AValue));
  // Three fixed decimals, then trailing zeros and a bare point are cut: 2.5 gives "2.500" and then
  // "2.5", and 0.0004 gives "0.000" and ends as "0".
  QString text = QString::number(AValue, 'f', 3);
  while (text.endsWith(u'0'))
    text.chop(1);
  if (text.endsWith(u'.'))
    text.chop(1);
  return text;
}

QString ExpectedGotHtml(const TVerdictEvent &AVerdict) {
  if (!AVerdict.Expected && !AVerdict.Measured)
    return {};
  QString html = u"<span class=\"eg\">"_s;
  if (!AVerdict.Check.isEmpty())
    html += HtmlEscape(AVerdict.Check) + u": "_s;
  const auto value = [](const std::optional<double> &AValue) {
    return AValue ? ComparedValue(*AValue) : u"–"_s;
  };
  html += u"expected <span class=\"expected\">%1</span>, got <span class=\"got\">%2</span>"_s.arg(
      value(AVerdict.Expected), value(AVerdict.Measured));
  // How far off, where both are there and differ: an offset by one byte reads at once.
  if (AVerdict.Expected && AVerdict.Measured && *AVerdict.Expected != *AVerdict.Measured) {
    // The difference is measured minus expected. With expected 5420000 and got 1000 it is
    // −5419000, written as a minus sign character and the absolute value.
    const double difference = *AVerdict.Measured - *AVerdict.Expected;
    html += u" ("_s + (difference > 0 ? u"+"_s : u"−"_s) + ComparedValue(std::fabs(difference)) +
            u")"_s;
  }
  return html + u"</span>"_s;
}

QString CheckReasonHtml(const TVerdictEvent &AVerdict) {
  const TCheckInfo *info = FindCheck(AVerdict.Check);
  if (info == nullptr || info->Why.empty())
    return {};
  const auto text = [](std::string_view AText) {
    return HtmlEscape(QString::fromUtf8(AText.data(), qsizetype(AText.size())));
  };
  const QString id = text(info->Id);
  QString html =
      u"<span class=\"why\" data-check=\"%1\"><span class=\"check-id\">%1</span> %2"_s.arg(
          id, text(info->Why));
  if (!info->Reference.empty()) {
    const QString link = ReferenceLink(info->Reference);
    html += link.isEmpty()
                ? u" ("_s + text(info->Reference) + u")"_s
                : u" (<a href=\"%1\">%2</a>)"_s.arg(HtmlEscape(link), text(info->Reference));
  }
  return html + u"</span>"_s;
}

// There are two passes, all Fail verdicts first, so a late Fail wins over an earlier Warning. The
// pointer points into AVerdicts and is only valid while that list is unchanged.
const TVerdictEvent *FirstProblemVerdict(const QList<TVerdictEvent> &AVerdicts) {
  for (const TVerdictKind kind : {TVerdictKind::Fail, TVerdictKind::Warning})
    for (const TVerdictEvent &verdict : AVerdicts)
      if (verdict.Kind == kind)
        return &verdict;
  return nullptr;
}
