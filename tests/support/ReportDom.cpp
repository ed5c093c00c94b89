/*
 * Reads the waterfall back out of report HTML: one pattern finds each row link with its target,
 * label and inner markup, and a second finds the bars inside that markup.
 */
#include "ReportDom.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

QList<TChartRow> ChartRows(const QString &AHtml) {
  QList<TChartRow> rows;
  static const QRegularExpression row(
      u"<a class=\"row[^\"]*\" href=\"#([^\"]+)\">.*?<text class=\"label\"[^>]*>([^<]*)</text>"
      "(.*?)</a>"_s);
  static const QRegularExpression bar(u"<rect class=\"(connect|wait|transfer)\" x=\"([\\d.]+)\" "
                                      "y=\"[\\d.]+\" width=\"([\\d.]+)\""_s);
  for (auto it = row.globalMatch(AHtml); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    TChartRow shown;
    shown.Target = match.captured(1);
    shown.Label = HtmlText(match.captured(2));
    for (auto bars = bar.globalMatch(match.captured(3)); bars.hasNext();) {
      const QRegularExpressionMatch rect = bars.next();
      // Only the first bar sets X, and every bar's width adds up: connect at x=10 width 5 plus
      // wait at x=15 width 3 give X 10, Width 8.
      if (shown.X < 0)
        shown.X = rect.captured(2).toDouble();
      shown.Width += rect.captured(3).toDouble();
    }
    rows.append(shown);
  }
  return rows;
}

QString HtmlText(QString AHtml) {
  // "&amp;" is read back last, so "&amp;lt;" becomes "&lt;" and not "<".
  return AHtml.replace(u"&lt;"_s, u"<"_s)
      .replace(u"&gt;"_s, u">"_s)
      .replace(u"&quot;"_s, u"\""_s)
      .replace(u"&#39;"_s, u"'"_s)
      .replace(u"&amp;"_s, u"&"_s);
}
