#pragma once

// The HTML report as a test reads it back, from the file or from the DOM a
// browser dumped: the waterfall's rows as drawn, and text with the report's
// character references read back.

#include <QList>
#include <QString>

struct TChartRow {
  QString Label;    // the row's label as shown (references read back)
  double X = -1;    // the left edge of its first bar; -1 when it has none
  double Width = 0; // its bars together
  QString Target;   // the id of the details it links to
};

// The waterfall's rows, top to bottom.
QList<TChartRow> ChartRows(const QString &AHtml);

// AHtml's text with &lt; &gt; &quot; &#39; &amp; read back.
QString HtmlText(QString AHtml);
