// What the reports give to find a fault fast, against faulty simulated
// tracks on 127.0.4.70 to 127.0.4.73: headless Chromium renders the HTML of
// a run and the DOM holds, for a verdict that compared two values, both
// values beside it and in the tests table, why its check matters to
// renderers under it with its RFC section linked, a curl command per request
// that the shell reads as exactly the request's fields, and the waterfall's
// rows in start-time order with their check groups and range labels; the
// curl command taken from the page, run against the simulator, gets the
// answer the run logged; a request that timed out is marked in a valid HAR
// file.
#include "CheckCatalogue.h"
#include "CliTestSupport.h"
#include "HarSchema.h"
#include "HeadlessBrowser.h"
#include "ReportDom.h"
#include "SimServer.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

struct TFaultRun {
  TRunnerResult Run;
  QJsonObject Json;
  QString HtmlFile;
  QString Html;
  QByteArray Har;
};

// One run of the runner against ATrack on the simulator at AAddress, every
// report written into ADir; the simulator stays up as long as ASim lives.
TFaultRun RunAgainst(TSimServer &ASim, const QTemporaryDir &ADir, bool AExtended) {
  TFaultRun run;
  run.HtmlFile = ADir.filePath(u"run.html"_s);
  QStringList arguments = {u"--host"_s,
                           ASim.Address(),
                           u"--quiet"_s,
                           u"--json"_s,
                           ADir.filePath(u"run.json"_s),
                           u"--html"_s,
                           run.HtmlFile,
                           u"--har"_s,
                           ADir.filePath(u"run.har"_s)};
  if (AExtended)
    arguments += {u"--extended"_s, u"--repeat"_s, u"1"_s};
  run.Run = RunRunner(arguments);
  run.Json = QJsonDocument::fromJson(ReadAll(ADir.filePath(u"run.json"_s))).object();
  run.Html = QString::fromUtf8(ReadAll(run.HtmlFile));
  run.Har = ReadAll(ADir.filePath(u"run.har"_s));
  return run;
}

// Every exchange of the run's JSON with its test's number, in the report's order.
QList<std::pair<QString, QJsonObject>> Exchanges(const QJsonObject &AJson) {
  QList<std::pair<QString, QJsonObject>> exchanges;
  for (const QJsonValue &test : AJson[u"tests"_s].toArray())
    for (const QJsonValue &exchange : test[u"exchanges"_s].toArray())
      exchanges.append({test[u"number"_s].toString(), exchange.toObject()});
  return exchanges;
}

// Each test's number with the group of checks its verdicts name, as the
// waterfall labels its rows ("7.1 ranges").
QHash<QString, QString> LabelledTests(const QJsonObject &AJson) {
  QHash<QString, QString> labels;
  for (const QJsonValue &test : AJson[u"tests"_s].toArray()) {
    QList<TVerdictEvent> verdicts;
    for (const QJsonValue &check : test[u"checks"_s].toArray())
      verdicts.append({TVerdictKind::Pass, {}, check[u"check"_s].toString(), {}, {}});
    const QString group = CheckGroupOf(verdicts);
    const QString number = test[u"number"_s].toString();
    labels.insert(number, group.isEmpty() ? number : number + u' ' + group);
  }
  return labels;
}

// A request head's field, as sent; empty when absent.
QString Field(const QString &AHead, const QString &AName) {
  for (const QString &line : AHead.split(u"\r\n"_s)) {
    const qsizetype colon = line.indexOf(u':');
    if (colon > 0 && line.left(colon).compare(AName, Qt::CaseInsensitive) == 0)
      return line.mid(colon + 1).trimmed();
  }
  return {};
}

// What sh -c prints for AScript (within a minute).
QByteArray Shell(const QString &AScript) {
  QProcess shell;
  shell.start(u"sh"_s, {u"-c"_s, AScript});
  if (!shell.waitForFinished(60000)) {
    shell.kill();
    shell.waitForFinished();
  }
  return shell.readAllStandardOutput();
}

// The words the shell makes of ACommand, with curl replaced by a function
// that prints them.
QStringList CurlArguments(const QString &ACommand) {
  const QByteArray printed =
      Shell(u"curl() { for a in \"$@\"; do printf '%s\\n' \"$a\"; done; }; "_s + ACommand);
  QStringList words = QString::fromUtf8(printed).split(u'\n');
  if (!words.isEmpty() && words.last().isEmpty())
    words.removeLast();
  return words;
}

// The text of every <pre class="curl"> of AHtml, each with the id of the
// details it is in, in order.
QList<std::pair<QString, QString>> CurlCommands(const QString &AHtml) {
  QList<std::pair<QString, QString>> commands;
  static const QRegularExpression details(
      u"<details id=\"(request-\\d+)\">.*?<pre class=\"curl\">([^<]*)</pre>"_s,
      QRegularExpression::DotMatchesEverythingOption);
  for (auto it = details.globalMatch(AHtml); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    commands.append({match.captured(1), HtmlText(match.captured(2))});
  }
  return commands;
}

// A head's status line and Content-Range.
QString StatusAndRange(const QString &AHead) {
  return AHead.section(u"\r\n"_s, 0, 0).trimmed() + u" | "_s + Field(AHead, u"Content-Range"_s);
}

} // namespace

TEST(FindTheFault, TheBrowserShowsExpectedAgainstGotACurlCommandAndOrderedBars) {
  const QString chromium = ChromiumProgram();
  if (chromium.isEmpty())
    GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it)";
  const struct {
    int Address;
    const char *Switch;
  } tracks[] = {{70, "wrong-range-start"}, {71, "wrong-content-length"}, {72, "short-seek-body"}};
  for (const auto &track : tracks) {
    SCOPED_TRACE(track.Switch);
    TSimServer sim(Addr(track.Address),
                   Track(u"7001|Audio|10000000|200|%1|Faulty"_s.arg(QLatin1String(track.Switch))));
    ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TFaultRun run = RunAgainst(sim, dir, true);
    ASSERT_TRUE(run.Run.Exited);
    EXPECT_EQ(run.Run.ExitCode, 1) << run.Run.Err.constData();

    // The verdict: the first test whose first problem (a FAIL, else a
    // Warning) compared two values.
    QString number;
    QJsonObject verdict;
    for (const QJsonValue &test : run.Json[u"tests"_s].toArray()) {
      QJsonObject first;
      for (const QString &kind : {u"fail"_s, u"warning"_s})
        for (const QJsonValue &check : test[u"checks"_s].toArray())
          if (first.isEmpty() && check[u"kind"_s].toString() == kind)
            first = check.toObject();
      if (first[u"expected"_s].isDouble() && first[u"measured"_s].isDouble()) {
        number = test[u"number"_s].toString();
        verdict = first;
        break;
      }
    }
    ASSERT_FALSE(number.isEmpty());
    const QString expected = QString::number(qint64(verdict[u"expected"_s].toDouble()));
    const QString got = QString::number(qint64(verdict[u"measured"_s].toDouble()));

    const TDumpedDom dumped = DumpDom(chromium, dir.path(), run.HtmlFile);
    ASSERT_FALSE(dumped.Dom.isEmpty()) << dumped.Error.toStdString();
    const QString &dom = dumped.Dom;

    // Beside the verdict in its test's details, and in the tests table.
    const qsizetype articleAt = dom.indexOf(u"<h3>"_s + number + u' ');
    ASSERT_GE(articleAt, 0) << number.toStdString();
    const QString article = dom.mid(articleAt, dom.indexOf(u"</article>"_s, articleAt) - articleAt);
    const QString figures = u"<span class=\"eg\">%1: expected <span class=\"expected\">%2</span>, "
                            "got <span class=\"got\">%3</span>"_s.arg(
                                verdict[u"check"_s].toString().toHtmlEscaped(), expected, got);
    // Under it, why its check matters to renderers, with the RFC section linked.
    const TCheckInfo *info = FindCheck(verdict[u"check"_s].toString());
    ASSERT_NE(info, nullptr) << verdict[u"check"_s].toString().toStdString();
    ASSERT_FALSE(info->Why.empty());
    const QString reference = QString::fromUtf8(info->Reference.data(), info->Reference.size());
    const QString reason =
        u"<span class=\"why\" data-check=\"%1\"><span class=\"check-id\">%1</span> "_s.arg(
            verdict[u"check"_s].toString());
    const QString link =
        u"(<a href=\"%1\">%2</a>)</span>"_s.arg(ReferenceLink(info->Reference), reference);
    bool beside = false;
    bool why = false;
    static const QRegularExpression item(u"<li class=\"(?:warn|fail)\"><b>[^<]*</b> (.*?)</li>"_s);
    for (auto it = item.globalMatch(article); it.hasNext();) {
      const QString shown = it.next().captured(1);
      if (shown.contains(figures) &&
          HtmlText(shown.left(shown.indexOf(u"<span"_s))) == verdict[u"text"_s].toString()) {
        beside = true;
        why = shown.indexOf(reason) > shown.indexOf(figures) && shown.endsWith(link);
      }
    }
    EXPECT_TRUE(beside) << figures.toStdString() << "\n" << article.toStdString();
    EXPECT_TRUE(why) << reason.toStdString() << " ... " << link.toStdString() << "\n"
                     << article.toStdString();
    const QRegularExpression tableRow(
        u"<td class=\"num\"><a href=\"#test-%1\">%1</a></td>.*?<td class=\"problem\">(.*?)</td>"_s
            .arg(QRegularExpression::escape(number)));
    EXPECT_TRUE(tableRow.match(dom).captured(1).contains(figures)) << number.toStdString();

    // A curl command per request of the test: the shell makes of it the
    // request's method, fields in order and URL.
    const QList<std::pair<QString, QJsonObject>> exchanges = Exchanges(run.Json);
    const QList<std::pair<QString, QString>> commands = CurlCommands(dom);
    ASSERT_EQ(commands.size(), exchanges.size());
    int ofTheTest = 0;
    for (qsizetype i = 0; i < exchanges.size(); ++i) {
      if (exchanges[i].first != number)
        continue;
      ++ofTheTest;
      const QJsonObject &exchange = exchanges[i].second;
      EXPECT_TRUE(article.contains(u"<details id=\"%1\">"_s.arg(commands[i].first)));
      const QStringList words = CurlArguments(commands[i].second);
      ASSERT_FALSE(words.isEmpty());
      EXPECT_EQ(words.last(), exchange[u"url"_s].toString());
      EXPECT_EQ(words.contains(u"--head"_s), exchange[u"method"_s].toString() == u"HEAD"_s);
      QStringList sent;
      for (const QString &line : exchange[u"requestHead"_s].toString().split(u"\r\n"_s).mid(1))
        if (!line.isEmpty())
          sent.append(line);
      QStringList given;
      for (qsizetype w = 0; w + 1 < words.size(); ++w)
        if (words[w] == u"-H"_s && words[w + 1] != u"Accept:"_s)
          given.append(words[w + 1]);
      EXPECT_EQ(given, sent);
    }
    EXPECT_GT(ofTheTest, 0);

    // The waterfall: a row per request, left to right as they started,
    // labelled with the test, its group of checks, the method and the range sent.
    QList<std::pair<QString, QJsonObject>> byStart = exchanges;
    std::stable_sort(byStart.begin(), byStart.end(), [](const auto &A, const auto &B) {
      return A.second[u"started"_s].toString() < B.second[u"started"_s].toString();
    });
    const QHash<QString, QString> tests = LabelledTests(run.Json);
    QStringList labels;
    for (const auto &[test, exchange] : byStart) {
      const QString head = exchange[u"requestHead"_s].toString();
      QString what = Field(head, u"Range"_s);
      if (what.isEmpty())
        what = Field(head, u"TimeSeekRange.dlna.org"_s);
      if (what.isEmpty())
        what = QUrl(exchange[u"url"_s].toString()).path();
      labels.append(
          (tests.value(test) + u' ' + exchange[u"method"_s].toString() + u' ' + what).left(40));
    }
    const QList<TChartRow> rows = ChartRows(dom);
    QStringList shownLabels;
    for (const TChartRow &row : rows)
      shownLabels.append(row.Label.endsWith(u'…') ? row.Label.chopped(1) : row.Label);
    for (qsizetype i = 0; i < labels.size(); ++i)
      if (i < shownLabels.size() && labels[i].size() > shownLabels[i].size())
        labels[i].truncate(shownLabels[i].size()); // clipped with an ellipsis
    EXPECT_EQ(shownLabels, labels);
    for (qsizetype i = 1; i < rows.size(); ++i)
      EXPECT_GE(rows[i].X, rows[i - 1].X) << rows[i].Label.toStdString();
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const TChartRow &ARow) {
      return ARow.Label.contains(u" GET bytes="_s);
    }));
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const TChartRow &ARow) {
      return ARow.Label.startsWith(u"7."_s) && ARow.Label.contains(u" ranges GET bytes="_s);
    }));
  }
}

TEST(FindTheFault, TheCurlCommandFromTheReportGetsTheLoggedAnswer) {
  TSimServer sim(Addr(73), Track(u"7301|Audio|10000000|200|wrong-range-start|Faulty"_s));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const TFaultRun run = RunAgainst(sim, dir, false);
  ASSERT_TRUE(run.Run.Exited);

  const QList<std::pair<QString, QJsonObject>> exchanges = Exchanges(run.Json);
  const QList<std::pair<QString, QString>> commands = CurlCommands(run.Html);
  ASSERT_EQ(commands.size(), exchanges.size());
  ASSERT_GT(commands.size(), 10);
  int ranged = 0;
  for (qsizetype i = 0; i < commands.size(); ++i) {
    const QJsonObject &exchange = exchanges[i].second;
    SCOPED_TRACE(exchanges[i].first.toStdString() + " " + commands[i].second.toStdString());
    // As a developer runs it: a shell, curl on the PATH.
    const QString answer = QString::fromLatin1(Shell(commands[i].second));
    EXPECT_EQ(StatusAndRange(answer), StatusAndRange(exchange[u"responseHead"_s].toString()));
    ranged += Field(exchange[u"responseHead"_s].toString(), u"Content-Range"_s).isEmpty() ? 0 : 1;
  }
  EXPECT_GT(ranged, 3); // the wrong Content-Range starts came back the same
}

TEST(FindTheFault, ARequestThatTimedOutIsMarkedInAValidHar) {
  TSimServer sim(Addr(74), Track(u"7401|Audio|10000000|200|stall-body|Stalls"_s));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const TFaultRun run = RunAgainst(sim, dir, false);
  ASSERT_TRUE(run.Run.Exited);
  EXPECT_EQ(run.Run.ExitCode, 1);

  EXPECT_EQ(HarErrors(run.Har), QStringList());
  const QJsonArray entries =
      QJsonDocument::fromJson(run.Har).object()[u"log"_s][u"entries"_s].toArray();
  const QList<std::pair<QString, QJsonObject>> exchanges = Exchanges(run.Json);
  ASSERT_EQ(entries.size(), exchanges.size());
  int timedOut = 0;
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const QString error = exchanges[i].second[u"error"_s].toString();
    const QJsonObject entry = entries[i].toObject();
    SCOPED_TRACE(exchanges[i].first.toStdString() + " " + error.toStdString());
    // Marked exactly when the request did not complete.
    EXPECT_EQ(entry[u"response"_s][u"_error"_s].toString(), error);
    EXPECT_EQ(entry[u"comment"_s].toString(),
              error.isEmpty() ? QString() : u"Not completed: "_s + error);
    timedOut += error.startsWith(u"Read timed out"_s) ? 1 : 0;
  }
  EXPECT_GE(timedOut, 1);
  // The page marks its row in the waterfall too.
  EXPECT_TRUE(run.Html.contains(u"<a class=\"row failed\""_s));
}
