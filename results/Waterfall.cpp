#include "Waterfall.h"

#include "CheckCatalogue.h"
#include "HeadFields.h"
#include "HtmlText.h"

#include <QUrl>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

const QString WaterfallStyle = uR"css(
svg { max-width: 100%; height: auto; font: 11px "DejaVu Sans", Arial, sans-serif; }
svg .connect { fill: #3b73b9; } svg .wait { fill: #e0a030; } svg .transfer { fill: #3a9d4f; }
svg .axis { stroke: #bbb; stroke-width: 1; }
svg .cut { fill: #f0f0f0; } svg .cut-edge { stroke: #888; stroke-width: 1; stroke-dasharray: 3 3; }
svg a.row text { fill: #1d1d1f; }
svg a.row.failed .label { fill: #b3141b; font-weight: bold; }
svg a.row.failed .connect, svg a.row.failed .wait, svg a.row.failed .transfer {
  stroke: #b3141b; stroke-width: 1; }
svg a.row .hover { fill: transparent; }
svg a.row:hover .hover, svg a.row:focus .hover { fill: #dde8f6; }
svg a.row:focus { outline: none; }
svg .figures { visibility: hidden; }
svg a.row:hover .figures, svg a.row:focus .figures { visibility: visible; }
@media print { svg .figures, svg a.row .hover { display: none; } }
)css"_s;

namespace {

// A scale's or a bar's time: milliseconds below a second, else seconds.
QString ShortTime(double ASeconds) {
  if (ASeconds < 1.0)
    return QString::number(ASeconds * 1000.0, 'f', ASeconds < 0.1 ? 1 : 0) + u" ms"_s;
  return QString::number(ASeconds, 'f', 2) + u" s"_s;
}

// The shown name of a request: its path and query, else the whole URL.
QString ShortUrl(const QString &AUrl) {
  const QUrl url(AUrl);
  QString path = url.isValid() ? url.path(QUrl::FullyEncoded) : QString();
  if (url.isValid() && url.hasQuery())
    path += u'?' + url.query(QUrl::FullyEncoded);
  return path.isEmpty() ? AUrl : path;
}

QString Clip(const QString &AText, qsizetype AMax) {
  if (AText.size() <= AMax)
    return AText;
  qsizetype cut = AMax - 1;
  if (cut > 0 && AText[cut - 1].isHighSurrogate())
    --cut;
  return AText.left(cut) + u'…';
}

QString Number(double AValue) {
  return QString::number(AValue, 'f', 1);
}

// One request as the chart draws it: seconds from the run's start.
struct TRow {
  const TExchangeEvent *Exchange = nullptr;
  QString TestNumber;
  QString CheckGroup; // the group of checks its test's verdicts name ("ranges")
  int Id = 0;         // its number in the report's details
  double Start = 0;   // seconds from the run's start
  double Connect = 0;
  double FirstByte = 0;
  double Total = -1; // unknown when negative: the row shows where it started
};

// The smallest of 1, 2, 5 times a power of ten that is at least AAtLeast.
double NiceStep(double AAtLeast) {
  const double power = std::pow(10.0, std::floor(std::log10(AAtLeast)));
  for (const double factor : {1.0, 2.0, 5.0, 10.0})
    if (factor * power >= AAtLeast)
      return factor * power;
  return 10.0 * power;
}

} // namespace

QString Milliseconds(double ASeconds) {
  return ASeconds < 0 ? u"–"_s : QString::number(ASeconds * 1000.0, 'f', 1) + u" ms"_s;
}

QString RequestRangeText(const TExchangeEvent &AExchange) {
  const THeadFields head = SplitHead(AExchange.RequestHead);
  const QString range = head.Value(u"Range");
  return range.isNull() ? head.Value(u"TimeSeekRange.dlna.org") : range;
}

// --- the broken axis ----------------------------------------------------------------------

TTimeAxis::TTimeAxis(QList<double> AMoments, double AMaxShare) {
  AMoments.removeIf([](double AMoment) { return !std::isfinite(AMoment); });
  std::sort(AMoments.begin(), AMoments.end());
  AMoments.erase(std::unique(AMoments.begin(), AMoments.end()), AMoments.end());
  FMoments = AMoments;
  QList<double> stretches;
  for (qsizetype i = 1; i < FMoments.size(); ++i)
    stretches.append(FMoments[i] - FMoments[i - 1]);
  const double longest =
      stretches.isEmpty() ? 0.0 : *std::max_element(stretches.begin(), stretches.end());
  double total = 0;
  for (const double stretch : stretches)
    total += stretch;
  const auto shown = [&stretches](double ACap) {
    double sum = 0;
    for (const double stretch : stretches)
      sum += std::min(stretch, ACap);
    return sum;
  };

  // The cap is where a capped stretch takes AMaxShare of the shown whole:
  // cap = share × shown(cap). Below it the difference is negative (there are
  // more than 1/share stretches), above it positive; with fewer stretches no
  // cap can keep each to its share and the axis stays linear.
  double cap = longest;
  if (double(stretches.size()) * AMaxShare > 1.0 && longest > AMaxShare * total) {
    double low = 0;
    double high = longest;
    for (int step = 0; step < 60; ++step) {
      const double middle = (low + high) / 2;
      (middle - AMaxShare * shown(middle) < 0 ? low : high) = middle;
    }
    cap = high;
  }
  // A stretch hardly longer than the cap is left whole: a cut mark for a
  // few per cent says less than the true length. Neighbouring cut stretches
  // (the wait and the transfer of one long download) are one cut, shown as
  // long as the cap and shared among them in proportion.
  const double cutAbove = cap * 1.5;
  FShown.append(0);
  for (qsizetype i = 0; i < stretches.size();) {
    if (stretches[i] <= cutAbove) {
      FShown.append(FShown.last() + stretches[i]);
      ++i;
      continue;
    }
    qsizetype after = i;
    double length = 0;
    while (after < stretches.size() && stretches[after] > cutAbove)
      length += stretches[after++];
    FCuts.append({FMoments[i], FMoments[after]});
    for (; i < after; ++i)
      FShown.append(FShown.last() + cap * stretches[i] / length);
  }
}

double TTimeAxis::Position(double ASeconds) const {
  if (FMoments.size() < 2 || FShown.last() <= 0)
    return 0;
  if (!(ASeconds > FMoments.first()))
    return 0;
  if (ASeconds >= FMoments.last())
    return 1;
  const qsizetype i =
      std::upper_bound(FMoments.begin(), FMoments.end(), ASeconds) - FMoments.begin() - 1;
  const double stretch = FMoments[i + 1] - FMoments[i];
  const double shown = FShown[i + 1] - FShown[i];
  return (FShown[i] + (ASeconds - FMoments[i]) * shown / stretch) / FShown.last();
}

// --- the chart ----------------------------------------------------------------------------

void AppendWaterfall(QString &AHtml, const TRunModel &ARun) {
  QList<TRow> rows;
  const auto add = [&rows](const TExchangeEvent &AExchange, const QString &ANumber,
                           const QString &ACheckGroup) {
    TRow row;
    row.Exchange = &AExchange;
    row.TestNumber = ANumber;
    row.CheckGroup = ACheckGroup;
    row.Id = int(rows.size()) + 1;
    rows.append(row);
  };
  for (const TExchangeEvent &exchange : ARun.GeneralExchanges)
    add(exchange, QString(), QString());
  for (const TTestResult &test : ARun.Tests) {
    const QString group = CheckGroupOf(test.Verdicts);
    for (const TExchangeEvent &exchange : test.Exchanges)
      add(exchange, test.Test.Number, group);
  }

  // The run's start: its own, else its first request's.
  QDateTime origin = ARun.Start ? ARun.Start->Started : QDateTime();
  for (const TRow &row : rows)
    if (row.Exchange->Started.isValid() && (!origin.isValid() || row.Exchange->Started < origin))
      origin = row.Exchange->Started;
  bool anyTiming = false;
  double previousEnd = 0; // a request without a start time follows the one before it
  for (TRow &row : rows) {
    const TExchangeTimings &t = row.Exchange->Timings;
    row.Start = row.Exchange->Started.isValid() && origin.isValid()
                    ? std::max<qint64>(0, origin.msecsTo(row.Exchange->Started)) / 1000.0
                    : previousEnd;
    if (t.Total >= 0) {
      anyTiming = true;
      row.Total = t.Total;
      row.Connect = std::clamp(std::max(t.Connect, t.NameLookup), 0.0, t.Total);
      row.FirstByte = t.FirstByte < 0 ? t.Total : std::clamp(t.FirstByte, row.Connect, t.Total);
    }
    previousEnd = row.Start + std::max(0.0, row.Total);
  }
  if (rows.isEmpty() || !anyTiming) {
    AHtml += u"<p>No request has timings.</p>\n"_s;
    return;
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const TRow &A, const TRow &B) { return A.Start < B.Start; });
  // A chart taller than a few printed pages says nothing more; the details
  // below list every request.
  constexpr qsizetype maxRows = 400;
  const qsizetype allRows = rows.size();
  if (rows.size() > maxRows)
    rows.resize(maxRows);

  QList<double> moments = {0.0};
  for (const TRow &row : rows) {
    moments.append(row.Start);
    if (row.Total >= 0)
      moments += {row.Start + row.Connect, row.Start + row.FirstByte, row.Start + row.Total};
  }
  const TTimeAxis axis(moments);
  const double end = *std::max_element(moments.begin(), moments.end());

  constexpr int labelWidth = 250;
  constexpr int barWidth = 570;
  constexpr int valueWidth = 80;
  constexpr int rowHeight = 18;
  constexpr int top = 34;
  const int width = labelWidth + barWidth + valueWidth;
  const int rowsEnd = top + int(rows.size()) * rowHeight;
  const int height = rowsEnd + 36;
  const auto x = [&axis](double ASeconds) {
    return labelWidth + axis.Position(ASeconds) * barWidth;
  };

  // No role="img": that would hide the rows' links from assistive technology.
  AHtml += u"<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"timing-chart\" "
           "width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\">\n"_s.arg(width)
               .arg(height);
  AHtml += u"<title>Every request from its start in the run: connect, wait for the first byte "
           "and transfer</title>\n"_s;
  // Legend.
  int legendX = labelWidth;
  for (const auto &[cls, text] :
       {std::pair{u"connect"_s, u"connect"_s}, std::pair{u"wait"_s, u"wait for first byte"_s},
        std::pair{u"transfer"_s, u"transfer"_s}, std::pair{u"cut"_s, u"time cut short"_s}}) {
    AHtml += u"<rect class=\"%1\" x=\"%2\" y=\"4\" width=\"10\" height=\"10\"/>"
             "<text x=\"%3\" y=\"13\">%4</text>\n"_s.arg(cls)
                 .arg(legendX)
                 .arg(legendX + 14)
                 .arg(text);
    legendX += 140;
  }

  // The cut stretches, behind the bars, with the time each stands for.
  for (const TTimeAxis::TCut &cut : axis.Cuts()) {
    const double from = x(cut.From);
    const double to = x(cut.To);
    AHtml +=
        u"<g class=\"cut-mark\"><title>%1 to %2 after the run's start: %3, drawn "
        "shorter</title><rect class=\"cut\" x=\"%4\" y=\"%5\" width=\"%6\" height=\"%7\"/>"_s
            .arg(ShortTime(cut.From), ShortTime(cut.To), ShortTime(cut.To - cut.From), Number(from))
            .arg(top - 4)
            .arg(Number(to - from))
            .arg(rowsEnd - top + 8);
    for (const double edge : {from, to})
      AHtml +=
          u"<line class=\"cut-edge\" x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\"/>"_s.arg(Number(edge))
              .arg(top - 4)
              .arg(rowsEnd + 4);
    AHtml += u"<text x=\"%1\" y=\"%2\" text-anchor=\"middle\">cut: %3</text></g>\n"_s
                 .arg(Number((from + to) / 2))
                 .arg(rowsEnd + 14)
                 .arg(ShortTime(cut.To - cut.From));
  }

  // The scale: the run's start and end and both edges of every cut, then
  // round times in the stretches drawn true, where they leave room.
  QList<double> ticks = {0.0, end};
  for (const TTimeAxis::TCut &cut : axis.Cuts())
    ticks += {cut.From, cut.To};
  const double unit = NiceStep(std::max(1e-6, end) / 8);
  for (double at = unit; at < end; at += unit) {
    const bool inCut =
        std::any_of(axis.Cuts().begin(), axis.Cuts().end(),
                    [at](const TTimeAxis::TCut &C) { return at > C.From && at < C.To; });
    if (!inCut)
      ticks.append(at);
  }
  QList<double> placed;
  for (const double at : std::as_const(ticks)) {
    const double tx = x(at);
    if (std::any_of(placed.begin(), placed.end(),
                    [tx](double APlaced) { return std::abs(APlaced - tx) < 56; }))
      continue;
    placed.append(tx);
    AHtml += u"<line class=\"axis\" x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\"/>"_s.arg(Number(tx))
                 .arg(top - 4)
                 .arg(rowsEnd + 2);
    const QString anchor = tx < labelWidth + 20              ? u"start"_s
                           : tx > labelWidth + barWidth - 20 ? u"end"_s
                                                             : u"middle"_s;
    AHtml += u"<text x=\"%1\" y=\"%2\" text-anchor=\"%3\">%4</text>\n"_s.arg(Number(tx))
                 .arg(top - 8)
                 .arg(anchor, ShortTime(at));
  }

  int y = top;
  for (const TRow &row : rows) {
    const TExchangeEvent &exchange = *row.Exchange;
    const TExchangeTimings &t = exchange.Timings;
    const QString range = RequestRangeText(exchange);
    const QString who = (row.TestNumber.isEmpty() ? QString() : row.TestNumber + u' ') +
                        (row.CheckGroup.isEmpty() ? QString() : row.CheckGroup + u' ') +
                        exchange.Method;
    const QString label = Clip(who + u' ' + (range.isEmpty() ? ShortUrl(exchange.Url) : range), 40);
    QString answer = exchange.StatusLine.isEmpty() ? u"no response"_s : exchange.StatusLine;
    if (!exchange.Error.isEmpty())
      answer += u" — "_s + exchange.Error;
    const QString figures =
        u"%1 %2%3 — at %4: connect %5, first byte %6, total %7; %8 body bytes; %9"_s.arg(
            who, range.isEmpty() ? QString() : range + u' ', exchange.Url, ShortTime(row.Start),
            Milliseconds(t.Connect), Milliseconds(t.FirstByte), Milliseconds(t.Total),
            QString::number(exchange.BodyBytes), answer);
    AHtml += u"<a class=\"row%1\" href=\"#request-%2\"><title>%3</title>"_s.arg(
        exchange.Error.isEmpty() ? QString() : u" failed"_s, QString::number(row.Id),
        HtmlEscape(figures));
    AHtml += u"<rect class=\"hover\" x=\"0\" y=\"%1\" width=\"%2\" height=\"%3\"/>"_s.arg(y)
                 .arg(width)
                 .arg(rowHeight);
    AHtml +=
        u"<text class=\"label\" x=\"0\" y=\"%1\">%2</text>"_s.arg(y + 12).arg(HtmlEscape(label));
    if (row.Total < 0) { // only where it started
      AHtml += u"<line class=\"axis\" x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\"/>"_s
                   .arg(Number(x(row.Start)))
                   .arg(y + 3)
                   .arg(y + rowHeight - 3);
    }
    for (const auto &[cls, from, to] : {std::tuple{u"connect"_s, 0.0, row.Connect},
                                        std::tuple{u"wait"_s, row.Connect, row.FirstByte},
                                        std::tuple{u"transfer"_s, row.FirstByte, row.Total}}) {
      if (to <= from)
        continue;
      const double left = x(row.Start + from);
      AHtml += u"<rect class=\"%1\" x=\"%2\" y=\"%3\" width=\"%4\" height=\"%5\"/>"_s.arg(cls)
                   .arg(Number(left))
                   .arg(y + 3)
                   .arg(Number(std::max(0.5, x(row.Start + to) - left)))
                   .arg(rowHeight - 6);
    }
    AHtml += u"<text class=\"value\" x=\"%1\" y=\"%2\">%3</text>"_s.arg(labelWidth + barWidth + 6)
                 .arg(y + 12)
                 .arg(row.Total < 0 ? u"–"_s : ShortTime(row.Total));
    AHtml += u"<text class=\"figures\" x=\"0\" y=\"%1\">%2</text></a>\n"_s.arg(rowsEnd + 30)
                 .arg(HtmlEscape(Clip(figures, 150)));
    y += rowHeight;
  }
  AHtml += u"</svg>\n"_s;
  if (allRows > rows.size())
    AHtml +=
        u"<p>The chart shows the first %1 of %2 requests.</p>\n"_s.arg(rows.size()).arg(allRows);
}
