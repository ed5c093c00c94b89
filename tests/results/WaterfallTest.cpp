// The waterfall of a run's requests: the broken time axis as a pure
// function (a long download does not flatten the rest; an even run stays
// linear), and the chart of a run with ranged requests, a long download and
// requests that overlap: rows in start-time order, labelled with their test,
// method and range, each linked to its request's details.
#include "Waterfall.h"
#include "EventFixtures.h"
#include "HtmlReport.h"
#include "ReportDom.h"

#include <QRandomGenerator>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QList<double> Steps(double AFrom, double AStep, int ACount) {
  QList<double> moments;
  for (int i = 0; i < ACount; ++i)
    moments.append(AFrom + AStep * i);
  return moments;
}

TExchangeEvent Request(const QString &AMethod, const QDateTime &AStarted, const QByteArray &ARange,
                       double ATotal) {
  TExchangeEvent exchange = SampleExchange(AMethod, u"http://127.0.0.1:52100/Music/F1"_s, 206, {},
                                           1000, {0.0001, 0.0003, 0.0004, ATotal / 2, ATotal});
  exchange.Started = AStarted;
  if (!ARange.isEmpty())
    exchange.RequestHead.replace("Accept: */*\r\n", "Accept: */*\r\n" + ARange + "\r\n");
  return exchange;
}

} // namespace

TEST(TimeAxis, ALongStretchIsCutAndTheRestKeepsItsShare) {
  const struct {
    const char *What;
    QList<double> Moments;
    int Cuts;
    double At;      // a moment
    double AtLeast; // its position is at least this
    double AtMost;  // and at most this
  } cases[] = {
      {"evenly spaced: linear", Steps(0, 1, 11), 0, 5, 0.5 - 1e-9, 0.5 + 1e-9},
      {"twenty short requests, a 60 s download, five short ones",
       Steps(0, 0.1, 21) + QList<double>{62.0} + Steps(62.1, 0.1, 5), 1, 2.0, 0.6, 0.8},
      {"the download's end comes soon after its start on the axis",
       Steps(0, 0.1, 21) + QList<double>{62.0} + Steps(62.1, 0.1, 5), 1, 62.0, 0.0, 0.85},
      {"too few stretches to cut: linear", {0.0, 0.01, 60.0}, 0, 30.0, 0.5 - 1e-9, 0.5 + 1e-9},
      {"one moment", {3.0}, 0, 3.0, 0.0, 0.0},
      {"no moment", {}, 0, 1.0, 0.0, 0.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    const TTimeAxis axis(c.Moments);
    EXPECT_EQ(axis.Cuts().size(), c.Cuts);
    EXPECT_GE(axis.Position(c.At), c.AtLeast);
    EXPECT_LE(axis.Position(c.At), c.AtMost);
  }
  const TTimeAxis download(Steps(0, 0.1, 21) + QList<double>{62.0} + Steps(62.1, 0.1, 5));
  ASSERT_EQ(download.Cuts().size(), 1);
  EXPECT_DOUBLE_EQ(download.Cuts().first().From, 2.0);
  EXPECT_DOUBLE_EQ(download.Cuts().first().To, 62.0);
  // Each short stretch keeps a width it can be seen in.
  EXPECT_GT(download.Position(0.1) - download.Position(0.0), 0.02);
}

TEST(TimeAxis, PositionsRiseFromZeroToOne) {
  QRandomGenerator random(77);
  for (int round = 0; round < 50; ++round) {
    QList<double> moments;
    const int count = 2 + int(random.bounded(60));
    for (int i = 0; i < count; ++i) // mostly short, now and then a long one
      moments.append(random.bounded(10) == 0 ? random.bounded(500.0) : random.bounded(5.0));
    const TTimeAxis axis(moments);
    const double first = *std::min_element(moments.begin(), moments.end());
    const double last = *std::max_element(moments.begin(), moments.end());
    EXPECT_DOUBLE_EQ(axis.Position(first), 0.0);
    EXPECT_DOUBLE_EQ(axis.Position(last), last > first ? 1.0 : 0.0);
    double previous = 0;
    for (double at = first; at <= last; at += (last - first) / 997 + 1e-9) {
      const double position = axis.Position(at);
      EXPECT_GE(position, previous - 1e-12);
      previous = position;
    }
  }
}

TEST(Waterfall, RowsInStartOrderWithRangesAndALinkToTheirDetails) {
  const QDateTime start(QDate(2026, 3, 14), QTime(9, 0), QTimeZone::utc());
  QList<TResultEvent> events;
  events.append(TRunStartedEvent{
      u"http://127.0.0.1:52100/Music/F1"_s, 250, u"250"_s, 5000, 5000, start, {}, {}});
  events.append(TSectionStartedEvent{u"2"_s, u"Capabilities"_s});
  events.append(TTestStartedEvent{u"2.1"_s, u"HEAD"_s, {}, true});
  events.append(Request(u"HEAD"_s, start.addMSecs(10), {}, 0.002));
  events.append(TTestFinishedEvent{});
  events.append(TTestStartedEvent{u"6.1"_s, u"Full download"_s, {}, true});
  events.append(Request(u"GET"_s, start.addMSecs(100), {}, 120.0)); // two minutes
  events.append(TTestFinishedEvent{});
  events.append(TTestStartedEvent{u"7.1"_s, u"Ranges"_s, {}, true});
  for (int i = 0; i < 9; ++i)
    events.append(Request(u"GET"_s, start.addMSecs(120200 + 30 * i),
                          "Range: bytes=" + QByteArray::number(i * 1000) + "-", 0.02));
  events.append(TTestFinishedEvent{});
  events.append(TTestStartedEvent{u"7.9"_s, u"Parallel"_s, {}, true});
  // Two at once: the second to start ended first and was raised first.
  events.append(Request(u"GET"_s, start.addMSecs(120600), "Range: bytes=500-", 0.01));
  events.append(Request(u"GET"_s, start.addMSecs(120550), "Range: bytes=0-", 0.2));
  events.append(TTestFinishedEvent{});
  events.append(TTestStartedEvent{u"5.1"_s, u"Time seek"_s, {}, true});
  events.append(
      Request(u"GET"_s, start.addMSecs(121000), "TimeSeekRange.dlna.org: npt=30.0-", 0.05));
  events.append(TTestFinishedEvent{});
  events.append(TRunFinishedEvent{true});

  const QString html = QString::fromUtf8(HtmlReport(ModelOf(events), {}, {u"t"_s, u"1"_s, {}, {}}));
  const QList<TChartRow> rows = ChartRows(html);
  QStringList labels;
  for (const TChartRow &row : rows)
    labels.append(row.Label);
  QStringList expected = {u"2.1 HEAD /Music/F1"_s, u"6.1 GET /Music/F1"_s};
  for (int i = 0; i < 9; ++i)
    expected.append(u"7.1 GET bytes=%1-"_s.arg(i * 1000));
  expected += {u"7.9 GET bytes=0-"_s, u"7.9 GET bytes=500-"_s, u"5.1 GET npt=30.0-"_s};
  EXPECT_EQ(labels, expected);

  // Left to right as they started; each links to details that exist.
  for (qsizetype i = 1; i < rows.size(); ++i)
    EXPECT_GE(rows[i].X, rows[i - 1].X) << rows[i].Label.toStdString();
  for (const TChartRow &row : rows)
    EXPECT_TRUE(html.contains(u"<details id=\"%1\">"_s.arg(row.Target)))
        << row.Target.toStdString();
  // The parallel pair's links follow the details' order, not the chart's.
  EXPECT_EQ(rows[11].Target, u"request-13"_s);
  EXPECT_EQ(rows[12].Target, u"request-12"_s);

  // The two-minute download is cut short and says so; the short requests
  // after it keep a width that can be seen (on a linear axis each 20 ms
  // request would be 0.1 of a pixel).
  EXPECT_TRUE(html.contains(u"<rect class=\"cut\" x="_s));
  EXPECT_TRUE(html.contains(u">cut: 120.00 s</text>"_s));
  EXPECT_LT(rows[1].Width, 0.5 * 570);
  for (int i = 2; i < 11; ++i)
    EXPECT_GE(rows[i].Width, 2.0) << rows[i].Label.toStdString();
  // Each row's figures, for hovering and for focus.
  EXPECT_TRUE(html.contains(u"<title>7.1 GET bytes=8000- http://127.0.0.1:52100/Music/F1 — at "_s));
  EXPECT_EQ(html.count(u"<text class=\"figures\""_s), rows.size());
}
