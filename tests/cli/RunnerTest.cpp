// The runner as a child process against the simulated server on 127.0.4.10 to
// 127.0.4.40: its report against what the window would save, its exit
// statuses, its JUnit and JSON files, its status line, its interruption and
// its search; and a whole run in this process, folded into the run model.
#include "CannedHttpServer.h"
#include "CliTestSupport.h"
#include "RunModel.h"
#include "SimServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <set>

using namespace Qt::StringLiterals;

namespace {

const QStringList NoSsdp = {u"--no-ssdp"_s};

// Media-port requests the server received, as text.
QStringList MediaRequests(const TSimServer &ASim) {
  QStringList requests;
  for (const auto &[port, head] : ASim.RecordedRequestsWithPort()) {
    if (port == 52100)
      requests.append(QString::fromLatin1(head));
  }
  return requests;
}

QStringList JsonStrings(const QJsonValue &AValue) {
  QStringList strings;
  for (const QJsonValue &value : AValue.toArray())
    strings.append(value.toString());
  return strings;
}

// One testcase of a JUnit file.
struct TCase {
  QString Name;
  QString Time;
  QStringList Failures;     // message attributes
  QStringList FailureTypes; // type attributes
  bool Skipped = false;
  QString SkipMessage;
  QString SystemOut;
};

struct TJUnit {
  bool Valid = false;
  QString Error;
  int Suites = 0;
  QMap<QString, QString> SuiteAttributes;
  QList<TCase> Cases;
};

TJUnit ReadJUnit(const QByteArray &AXml) {
  TJUnit junit;
  QXmlStreamReader reader(AXml);
  TCase *current = nullptr;
  QString element;
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement()) {
      element = reader.name().toString();
      const QXmlStreamAttributes attributes = reader.attributes();
      if (element == u"testsuite"_s) {
        ++junit.Suites;
        for (const QXmlStreamAttribute &attribute : attributes)
          junit.SuiteAttributes.insert(attribute.name().toString(), attribute.value().toString());
      } else if (element == u"testcase"_s) {
        junit.Cases.append(TCase{});
        current = &junit.Cases.last();
        current->Name = attributes.value(u"name"_s).toString();
        current->Time = attributes.value(u"time"_s).toString();
      } else if (current && element == u"failure"_s) {
        current->Failures.append(attributes.value(u"message"_s).toString());
        current->FailureTypes.append(attributes.value(u"type"_s).toString());
      } else if (current && element == u"skipped"_s) {
        current->Skipped = true;
        current->SkipMessage = attributes.value(u"message"_s).toString();
      } else if (current && element == u"system-out"_s) {
        current->SystemOut = reader.readElementText();
      }
    } else if (reader.isEndElement() && reader.name() == u"testcase"_s) {
      current = nullptr;
    }
  }
  junit.Valid = !reader.hasError();
  junit.Error = reader.errorString();
  return junit;
}

QStringList Headings() {
  return {
      u"2.1 Server support for HEAD command, establish server capabilities, media stream parameters"_s,
      u"2.2 Server support for HEAD command, for Time based seek"_s,
      u"2.3 Establish server capabilities, media stream parameters (ev. get media header / meta-data)"_s,
      u"2.4 Confirm server capabilities, media stream parameters (ev. get media meta-data)"_s,
      u"3.1 Forward seek beyond the end of the transcoder buffer"_s,
      u"3.2 Backward seek beyond the start of the transcoder buffer"_s,
      u"4.1 Initialize the server transcoder buffer for the seek tests.."_s,
      u"4.2 Backward seek within the transcoder buffer"_s,
      u"4.3 Forward seek within the transcoder buffer"_s,
      u"5.1 Forward seek within the transcoder buffer"_s,
      u"5.2 Forward seek within the transcoder buffer"_s,
      u"6.1 Download the full uninterrupted track"_s,
  };
}

// The verdict texts of a run, without the skip text's own line end.
QStringList VerdictTexts(const QStringList &ATexts) {
  QStringList verdicts;
  for (QString text : ATexts) {
    if (text.endsWith(u"\r\n"_s))
      text.chop(2);
    if (text.startsWith(u"Test result: "_s) && !text.contains(u"\r\n"_s))
      verdicts.append(text);
  }
  return verdicts;
}

} // namespace

// --- the report -----------------------------------------------------------------------

TEST(Runner, ReportEqualsTheWindowsSaveOfTheSameTrack) {
  TSimServer sim(Addr(10), Track(u"3001|Audio|12000000|250|well-behaved|Harbour Lights"_s));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  QTemporaryDir dir;
  const QString report = dir.filePath(u"OV Seek Test Report.txt"_s);

  const TRunnerResult run = RunRunner({u"--host"_s, Addr(10), u"--report"_s, report});
  ASSERT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  // Standard error is no terminal here: not a byte of progress, only the
  // summary that ends every run.
  EXPECT_EQ(QString::fromLocal8Bit(run.Err),
            u"ovseektest: 12 passed, 0 warning, 0 failed, 0 skipped, 0 not run, 0 interrupted; "
            u"0 FAIL and 0 Warning lines\n"_s);

  // The window's run of the same track: the suite's lines through the sink,
  // saved as the window saves them.
  TRecordingSink window;
  ASSERT_TRUE(RunSuiteHere(window, sim.MediaUrl(u"3001"_s), u"250"_s));
  ASSERT_EQ(window.FinishedCalls, 1);
  const QByteArray saved = WindowReportBytes(window.Lines);

  const QByteArray written = ReadAll(report);
  ASSERT_FALSE(written.isEmpty());
  EXPECT_FALSE(written.startsWith("\xEF\xBB\xBF"));
  EXPECT_TRUE(written.startsWith("Ostrane OV Server Tester: Starting Test Suite\r\n"));
  EXPECT_TRUE(written.endsWith("Test result: Information ( Test suite Completed )\r\n"));
  EXPECT_FALSE(QByteArray(written).replace("\r\n", "").contains('\n'));
  // The same lines, apart from time stamps and the block sizes of transfers.
  const QStringList writtenLines = MaskedReportLines(written);
  const QStringList savedLines = MaskedReportLines(saved);
  EXPECT_EQ(Comparable(writtenLines), Comparable(savedLines));
  // Outside the transfers, every line is equal.
  const auto outsideTransfers = [](const QStringList &ALines) {
    QStringList kept;
    for (const QString &line : ALines) {
      if (!line.startsWith(u".. media received"_s) && !line.contains(u" of media received ("_s) &&
          !line.startsWith(u"TS End of receiving media"_s))
        kept.append(line);
    }
    return kept;
  };
  EXPECT_EQ(outsideTransfers(writtenLines), outsideTransfers(savedLines));
  // Standard output carries the same lines as the report, time stamps included.
  QStringList reportLines = QString::fromLocal8Bit(written).split(u"\r\n"_s);
  reportLines.removeLast();
  EXPECT_EQ(run.OutLines(), reportLines);
}

TEST(RunnerRecord, RealRunIsSortedIntoTwelveTests) {
  TSimServer sim(Addr(3), {u"--no-ssdp"_s, u"--track"_s,
                           u"5001|Audio|10000000|250|no-byte-seek|Byte seek missing"_s});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  TRecordingSink sink;
  ASSERT_TRUE(RunSuiteHere(sink, sim.MediaUrl(u"5001"_s), u"250"_s));

  // The run's events, folded as the runner folds them.
  TRunRecorder recorder;
  qint64 now = 0;
  for (const TResultEvent &event : sink.Events)
    recorder.Take(event, now++);
  const TRunModel &record = recorder.Model();
  EXPECT_EQ(record.Lines, sink.Lines);
  ASSERT_EQ(record.Tests.size(), 12);
  // Every line is the run's or one test's, none twice: the pieces add up.
  qsizetype owned = record.Preamble.size() + record.Closing.size();
  for (const TTestResult &test : record.Tests) {
    EXPECT_TRUE(test.Ran) << test.Test.Number.toStdString();
    EXPECT_TRUE(test.Finished) << test.Test.Number.toStdString();
    owned += test.Lines.size();
  }
  // Outside every test between them: separator, empty line, heading and empty
  // line of sections 3 to 6.
  const qsizetype between = 4 * 4;
  EXPECT_EQ(owned + between, record.Lines.size());
  // Without byte seek: 2.4 and section 4 skip after their headings, 3.1 and
  // 3.2 before theirs (one line each).
  for (const int i : {3, 4, 5, 6, 7, 8}) {
    EXPECT_EQ(record.Tests[i].SkipReason, u"Byte seek not supported"_s) << i;
    EXPECT_EQ(record.Tests[i].Outcome, TTestOutcome::Skipped) << i;
    EXPECT_TRUE(record.Tests[i].Exchanges.isEmpty()) << i;
  }
  EXPECT_EQ(record.Tests[4].Lines.size(), 2); // the skip text and its own empty line
  EXPECT_EQ(record.Tests[5].Lines.size(), 2);
  EXPECT_EQ(record.Tests[6].Description.size(), 2);
  EXPECT_EQ(record.Tests[6].Lines.first(), record.Tests[6].Heading());
  for (const int i : {0, 1, 2, 9, 10, 11}) {
    const TTestResult &test = record.Tests[i];
    EXPECT_FALSE(test.Skipped()) << i;
    ASSERT_EQ(test.Exchanges.size(), 1) << i;
    EXPECT_FALSE(test.Exchanges.first().ResponseHead.isEmpty()) << i;
    // The heads of the model are the ones the traffic log shows.
    EXPECT_TRUE(test.Lines.join(u"\r\n"_s).contains(
        QString::fromLatin1(test.Exchanges.first().RequestHead)))
        << i;
    EXPECT_EQ(test.Exchanges.first().StatusCode, 200) << i;
    EXPECT_GT(test.Exchanges.first().Timings.Total, 0.0) << i;
    EXPECT_FALSE(test.Verdicts.isEmpty()) << i;
  }
  ASSERT_TRUE(record.End.has_value());
  EXPECT_TRUE(record.Completed());
  // Skips are Warning lines: they fail only a strict run.
  EXPECT_EQ(record.ExitCode(false), ExitPassed);
  EXPECT_EQ(record.ExitCode(true), ExitFailed);
}

TEST(Runner, UrlOfAPlainTrackWithoutTheWebService) {
  TSimServer sim(Addr(11), Track(u"3101|Video|8000000|200|well-behaved|Plain Clip"_s));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  QTemporaryDir dir;
  const QString json = dir.filePath(u"run.json"_s);
  const QString url = sim.MediaUrl(u"3101"_s, u"Video"_s);

  const TRunnerResult run =
      RunRunner({u"--url"_s, url, u"--duration"_s, u"200"_s, u"--json"_s, json});
  ASSERT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  EXPECT_TRUE(run.OutLines().contains(u"Test parameters: Server URL: "_s + url));
  EXPECT_TRUE(run.OutLines().contains(u"Test result: Information ( Test suite Completed )"_s));

  // Only the media port was asked, and every request the server received is
  // the one the JSON file shows, byte for byte.
  QStringList requests = MediaRequests(sim);
  EXPECT_EQ(requests.size(), sim.RecordedRequests().size());
  const QJsonObject root = QJsonDocument::fromJson(ReadAll(json)).object();
  QStringList shown;
  for (const QJsonValue &test : root[u"tests"_s].toArray()) {
    EXPECT_EQ(test[u"status"_s].toString(), u"passed"_s)
        << test[u"number"_s].toString().toStdString();
    shown += JsonStrings(test[u"requests"_s]);
  }
  EXPECT_EQ(shown, requests);
  ASSERT_FALSE(requests.isEmpty());
  EXPECT_TRUE(requests.first().startsWith(u"HEAD /Video/F3101 HTTP/1.1\r\n"_s));
}

// --- exit statuses ----------------------------------------------------------------------

TEST(Runner, ExitStatuses) {
  TSimServer good(Addr(12), Track(u"3201|Audio|10000000|250|well-behaved|Good"_s));
  TSimServer failing(Addr(13), Track(u"3301|Audio|10000000|250|no-time-seek|No time seek"_s));
  ASSERT_TRUE(good.IsRunning()) << good.Error().toStdString();
  ASSERT_TRUE(failing.IsRunning()) << failing.Error().toStdString();

  struct TCase {
    const char *What;
    QStringList Arguments;
    int ExitCode;
    QString Message; // part of the one line on standard error (exit status 2)
  };
  const TCase cases[] = {
      {"a track that passes", {u"--host"_s, Addr(12)}, 0, {}},
      {"a track with a failing test", {u"--host"_s, Addr(13)}, 1, {}},
      {"a URL with too short a duration",
       {u"--url"_s, good.MediaUrl(u"3201"_s), u"--duration"_s, u"179.99"_s},
       1,
       {}},
      {"no server", {u"--host"_s, Addr(38)}, 2, u"no playlist from 127.0.4.38"_s},
      {"no such track",
       {u"--host"_s, Addr(12), u"--track"_s, u"9999"_s},
       2,
       u"no attributes of track \"9999\""_s},
      {"an unknown option", {u"--host"_s, Addr(12), u"--bogus"_s}, 2, u"bogus"_s},
      {"no target", {}, 2, u"no target"_s},
      {"two targets",
       {u"--host"_s, Addr(12), u"--url"_s, good.MediaUrl(u"1"_s)},
       2,
       u"exclude each other"_s},
      {"a URL without duration", {u"--url"_s, good.MediaUrl(u"3201"_s)}, 2, u"--duration"_s},
      {"a duration that is no number",
       {u"--url"_s, good.MediaUrl(u"3201"_s), u"--duration"_s, u"long"_s},
       2,
       u"long"_s},
      {"a URL that is not http",
       {u"--url"_s, u"file:///etc/passwd"_s, u"--duration"_s, u"200"_s},
       2,
       u"http://"_s},
      {"media servers without --discover",
       {u"--host"_s, Addr(12), u"--media-servers"_s},
       2,
       u"--media-servers does not apply to a single run"_s},
      {"media servers in a batch",
       {u"--discover"_s, u"--all"_s, u"--all-tracks"_s, u"--media-servers"_s, u"--out"_s,
        u"/nonexistent-folder"_s},
       2,
       u"--media-servers does not apply to a batch"_s},
      {"a track without host",
       {u"--track"_s, u"1"_s, u"--url"_s, good.MediaUrl(u"1"_s)},
       2,
       u"--track needs --host"_s},
      {"a report that cannot be written",
       {u"--host"_s, Addr(12), u"--report"_s, u"/nonexistent-folder/report.txt"_s},
       2,
       u"/nonexistent-folder/report.txt"_s},
  };
  for (const TCase &c : cases) {
    const TRunnerResult run = RunRunner(c.Arguments);
    ASSERT_TRUE(run.Exited) << c.What;
    EXPECT_EQ(run.ExitCode, c.ExitCode) << c.What << ": " << run.Err.constData();
    if (c.ExitCode == 2) {
      const QStringList errors = run.ErrLines();
      ASSERT_EQ(errors.size(), 1) << c.What << ": " << run.Err.constData();
      EXPECT_TRUE(errors.first().startsWith(u"ovseektest: "_s)) << c.What;
      EXPECT_TRUE(errors.first().contains(c.Message)) << c.What << ": " << run.Err.constData();
    }
    if (c.ExitCode == 2 && c.Message != u"/nonexistent-folder/report.txt"_s) {
      EXPECT_TRUE(run.Out.isEmpty()) << c.What;
    }
  }
}

// --- JUnit --------------------------------------------------------------------------------

TEST(Runner, JUnitHoldsTwelveTestcasesWithFailuresAndSkips) {
  TSimServer sim(Addr(14),
                 Track(u"3401|Audio|10000000|250|no-byte-seek,no-time-seek|Neither seek"_s));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  QTemporaryDir dir;
  const QString file = dir.filePath(u"results.xml"_s);

  const TRunnerResult run = RunRunner({u"--host"_s, Addr(14), u"--junit"_s, file, u"-q"_s});
  ASSERT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, 1) << run.Err.constData();
  EXPECT_TRUE(run.Out.isEmpty()) << "--quiet";

  const TJUnit junit = ReadJUnit(ReadAll(file));
  ASSERT_TRUE(junit.Valid) << junit.Error.toStdString();
  EXPECT_EQ(junit.Suites, 1);
  ASSERT_EQ(junit.Cases.size(), 12);
  EXPECT_EQ(junit.SuiteAttributes.value(u"tests"_s), u"12"_s);
  EXPECT_EQ(junit.SuiteAttributes.value(u"failures"_s), u"1"_s);
  EXPECT_EQ(junit.SuiteAttributes.value(u"skipped"_s), u"8"_s);

  const QString byteSeek = u"Byte seek not supported"_s;
  const QString timeSeek = u"Time seek not supported"_s;
  const QString skips[12] = {{},       {},       {},       byteSeek, byteSeek, byteSeek,
                             byteSeek, byteSeek, byteSeek, timeSeek, timeSeek, {}};
  for (int i = 0; i < 12; ++i) {
    const TCase &testcase = junit.Cases[i];
    EXPECT_EQ(testcase.Name, Headings()[i]);
    bool timeOk = false;
    EXPECT_GE(testcase.Time.toDouble(&timeOk), 0.0);
    EXPECT_TRUE(timeOk) << testcase.Time.toStdString();
    EXPECT_EQ(testcase.Skipped, !skips[i].isEmpty()) << testcase.Name.toStdString();
    EXPECT_EQ(testcase.SkipMessage, skips[i]) << testcase.Name.toStdString();
    if (i == 1) {
      EXPECT_EQ(testcase.Failures,
                QStringList{u"Test result: FAIL ( \"Missing TimeSeekRange.dlna.org header\" )"_s});
    } else {
      EXPECT_TRUE(testcase.Failures.isEmpty()) << testcase.Name.toStdString();
    }
    // The heading-less skips of 3.1 and 3.2 are theirs all the same.
    EXPECT_FALSE(testcase.SystemOut.isEmpty()) << testcase.Name.toStdString();
  }
  EXPECT_TRUE(junit.Cases[4].SystemOut.startsWith(u"Test result: Warning ( Test skipped"_s));
  EXPECT_TRUE(junit.Cases[3].SystemOut.startsWith(Headings()[3]));
}

TEST(Runner, WarningsFailTheRunOnlyWhenStrict) {
  TSimServer sim(Addr(15),
                 Track(u"3501|Audio|10000000|250|no-content-features|No content features"_s));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  QTemporaryDir dir;
  const QString warning =
      u"Test result: Warning ( Bad/missing \"ContentFeatures.dlna.org\" header/value )"_s;

  for (const bool strict : {false, true}) {
    const QString file = dir.filePath(strict ? u"strict.xml"_s : u"plain.xml"_s);
    QStringList arguments = {u"--host"_s, Addr(15), u"--junit"_s, file};
    if (strict)
      arguments << u"--strict"_s;
    const TRunnerResult run = RunRunner(arguments);
    ASSERT_TRUE(run.Exited);
    EXPECT_EQ(run.ExitCode, strict ? 1 : 0) << run.Err.constData();

    const TJUnit junit = ReadJUnit(ReadAll(file));
    ASSERT_TRUE(junit.Valid) << junit.Error.toStdString();
    ASSERT_EQ(junit.Cases.size(), 12);
    // 2.1 and 2.3 ask for the content features; the warning is in their output
    // always, and a failure of type Warning only when strict.
    for (const int i : {0, 2}) {
      EXPECT_TRUE(junit.Cases[i].SystemOut.contains(warning)) << i;
      EXPECT_EQ(junit.Cases[i].Failures, strict ? QStringList{warning} : QStringList()) << i;
      EXPECT_EQ(junit.Cases[i].FailureTypes, strict ? QStringList{u"Warning"_s} : QStringList());
    }
    // A skip the target had not promised is a Warning line too: one more
    // failure each when strict.
    const auto skips = std::count_if(junit.Cases.cbegin(), junit.Cases.cend(), [](const TCase &A) {
      return A.SystemOut.contains(u"Test result: Warning ( Test skipped"_s);
    });
    EXPECT_EQ(junit.SuiteAttributes.value(u"failures"_s),
              strict ? QString::number(2 + skips) : u"0"_s);
  }
}

// A skip the target had not promised is a Warning line of the log: --strict
// fails the run for it, and every output says so (the summary lists it and
// counts it, JUnit holds it as a failure of type Warning, the JSON counts it);
// without --strict it is a skipped testcase and the run passes.
TEST(Runner, StrictFailsOnSkipsAndEveryOutputSaysSo) {
  TSimServer sim(Addr(90), Track(u"9001|Audio|10000000|250|no-byte-seek|No byte seek"_s));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  QTemporaryDir dir;
  const QString skip = u"Test result: Warning ( Test skipped \"Byte seek not supported\" )"_s;
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "not strict");
    const QString junitFile = dir.filePath(strict ? u"strict.xml"_s : u"plain.xml"_s);
    const QString jsonFile = dir.filePath(strict ? u"strict.json"_s : u"plain.json"_s);
    QStringList arguments = {u"--host"_s, Addr(90), u"--junit"_s, junitFile,
                             u"--json"_s, jsonFile, u"-q"_s};
    if (strict)
      arguments << u"--strict"_s;
    const TRunnerResult run = RunRunner(arguments);
    ASSERT_TRUE(run.Exited);
    EXPECT_EQ(run.ExitCode, strict ? 1 : 0) << run.Err.constData();

    const TJUnit junit = ReadJUnit(ReadAll(junitFile));
    ASSERT_TRUE(junit.Valid) << junit.Error.toStdString();
    ASSERT_EQ(junit.Cases.size(), 12);
    int skipped = 0;
    for (const TCase &testcase : junit.Cases) {
      if (!testcase.SystemOut.contains(skip))
        continue;
      ++skipped;
      EXPECT_EQ(testcase.Skipped, !strict) << testcase.Name.toStdString();
      EXPECT_EQ(testcase.Failures, strict ? QStringList{skip} : QStringList())
          << testcase.Name.toStdString();
      EXPECT_EQ(testcase.FailureTypes, strict ? QStringList{u"Warning"_s} : QStringList());
    }
    EXPECT_EQ(skipped, 6);
    EXPECT_EQ(junit.SuiteAttributes.value(u"failures"_s), strict ? u"6"_s : u"0"_s);

    // Standard error lists the lines that failed the run, and counts them.
    const QString err = QString::fromLocal8Bit(run.Err);
    EXPECT_EQ(err.count(u": "_s + skip + u'\n'), strict ? 6 : 0) << err.toStdString();
    const QJsonObject root = QJsonDocument::fromJson(ReadAll(jsonFile)).object();
    EXPECT_GE(root[u"warnings"_s].toInt(), 6);
    EXPECT_TRUE(
        run.Summary().endsWith(u"; 0 FAIL and %1 Warning lines"_s.arg(root[u"warnings"_s].toInt())))
        << run.Summary().toStdString();
    EXPECT_EQ(root[u"exitCode"_s].toInt(), run.ExitCode);
  }
}

TEST(Runner, TestsThatNeverRanAreSkippedAsNotRun) {
  TSimServer sim(Addr(16), NoSsdp);
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  QTemporaryDir dir;
  const QString file = dir.filePath(u"short.xml"_s);
  const TRunnerResult run = RunRunner(
      {u"--url"_s, sim.MediaUrl(u"1001"_s), u"--duration"_s, u"100"_s, u"--junit"_s, file});
  ASSERT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, 1);
  const TJUnit junit = ReadJUnit(ReadAll(file));
  ASSERT_TRUE(junit.Valid) << junit.Error.toStdString();
  // The FAIL before the tests fails a testcase of its own, so that JUnit
  // agrees with the exit status; the twelve tests follow, not run.
  ASSERT_EQ(junit.Cases.size(), 13);
  EXPECT_EQ(junit.SuiteAttributes.value(u"failures"_s), u"1"_s);
  // With the values the check compared.
  EXPECT_EQ(junit.Cases.first().Failures,
            QStringList{u"Test result: FAIL ( Media duration [100 seconds] below minimum needed "
                        u"[180 seconds] ) (expected 180, got 100)"_s});
  EXPECT_FALSE(junit.Cases.first().Skipped);
  for (const TCase &testcase : junit.Cases.mid(1)) {
    EXPECT_TRUE(testcase.Skipped);
    EXPECT_EQ(testcase.SkipMessage,
              u"Not run: Test result: FAIL ( Media duration [100 seconds] below minimum needed "
              u"[180 seconds] )"_s);
  }
  EXPECT_TRUE(sim.RecordedRequests().isEmpty());
}

// --- JSON ----------------------------------------------------------------------------------

TEST(Runner, JsonMatchesTheLines) {
  TSimServer sim(Addr(17), Track(u"3701|Audio|10000000|250|no-time-seek|Mixed"_s));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  QTemporaryDir dir;
  const QString file = dir.filePath(u"results.json"_s);

  const TRunnerResult run = RunRunner({u"--host"_s, Addr(17), u"--json"_s, file});
  ASSERT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, 1);

  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(ReadAll(file), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
  const QJsonObject root = document.object();
  const QStringList lines = JsonStrings(root[u"lines"_s]);
  EXPECT_EQ(lines, run.OutLines());
  EXPECT_EQ(root[u"exitCode"_s].toInt(), 1);
  EXPECT_EQ(root[u"target"_s][u"url"_s].toString(), sim.MediaUrl(u"3701"_s));
  EXPECT_EQ(root[u"target"_s][u"track"_s].toString(), u"3701"_s);

  // The same suite in this process: the same lines, apart from time stamps.
  TRecordingSink window;
  ASSERT_TRUE(RunSuiteHere(window, sim.MediaUrl(u"3701"_s), u"250"_s));
  EXPECT_EQ(Comparable(lines), Comparable(window.Lines));

  // Every verdict belongs to exactly one test or to the run, in order.
  QStringList verdicts;
  for (const QString &line : JsonStrings(root[u"preamble"_s])) {
    if (line.startsWith(u"Test result: "_s))
      verdicts.append(line);
  }
  const QJsonArray tests = root[u"tests"_s].toArray();
  ASSERT_EQ(tests.size(), 12);
  QStringList requests;
  QStringList statuses;
  for (int i = 0; i < 12; ++i) {
    const QJsonObject test = tests[i].toObject();
    EXPECT_EQ(test[u"number"_s].toString() + u' ' + test[u"title"_s].toString(), Headings()[i]);
    verdicts += JsonStrings(test[u"verdicts"_s]);
    statuses.append(test[u"status"_s].toString());
    EXPECT_GE(test[u"seconds"_s].toDouble(-1), 0.0);
    // A test's lines are one stretch of the log, starting with its heading.
    const QStringList own = JsonStrings(test[u"lines"_s]);
    ASSERT_FALSE(own.isEmpty());
    EXPECT_EQ(own.first(), Headings()[i]);
    const qsizetype at = lines.indexOf(own.first());
    ASSERT_GE(at, 0);
    EXPECT_EQ(lines.mid(at, own.size()), own);
    const QStringList asked = JsonStrings(test[u"requests"_s]);
    const QStringList answered = JsonStrings(test[u"responses"_s]);
    EXPECT_EQ(asked.size(), answered.size()) << i;
    for (const QString &head : answered) {
      EXPECT_TRUE(head.startsWith(u"HTTP/1.1 "_s)) << head.toStdString();
      EXPECT_TRUE(head.endsWith(u"\r\n\r\n"_s)) << head.toStdString();
    }
    requests += asked;
  }
  for (const QString &line : JsonStrings(root[u"closing"_s])) {
    if (line.startsWith(u"Test result: "_s))
      verdicts.append(line);
  }
  EXPECT_EQ(verdicts, VerdictTexts(window.Texts));
  EXPECT_EQ(statuses, (QStringList{u"passed"_s, u"failed"_s, u"passed"_s, u"passed"_s, u"passed"_s,
                                   u"passed"_s, u"passed"_s, u"passed"_s, u"passed"_s, u"skipped"_s,
                                   u"skipped"_s, u"passed"_s}));
  // The heads of the first run are the ones the server received (the second
  // run, in this process, asked the same again).
  const QStringList received = MediaRequests(sim);
  ASSERT_EQ(received.size(), 2 * requests.size());
  EXPECT_EQ(MaskTimes(received.mid(0, requests.size())), MaskTimes(requests));
  for (qsizetype i = 0; i < requests.size(); ++i)
    EXPECT_EQ(received[i], requests[i]);
}

TEST(Runner, JsonHoldsExchangesWithTimingsAndVerdictsAsData) {
  TSimServer sim(Addr(23), Track(u"3801|Audio|10000000|250|well-behaved|Timed"_s));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  QTemporaryDir dir;
  const QString json = dir.filePath(u"timed.json"_s);
  const QString xml = dir.filePath(u"timed.xml"_s);
  const TRunnerResult run =
      RunRunner({u"--host"_s, Addr(23), u"--json"_s, json, u"--junit"_s, xml, u"-q"_s});
  ASSERT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();

  const QJsonObject root = QJsonDocument::fromJson(ReadAll(json)).object();
  EXPECT_EQ(root[u"schemaVersion"_s].toInt(), 1);
  EXPECT_TRUE(root[u"completed"_s].toBool());
  const QJsonArray tests = root[u"tests"_s].toArray();
  ASSERT_EQ(tests.size(), 12);
  const QStringList kinds = {u"pass"_s, u"warning"_s, u"fail"_s, u"information"_s};
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(Headings()[i].toStdString());
    const QJsonObject test = tests[i].toObject();
    EXPECT_EQ(test[u"status"_s].toString(), u"passed"_s);
    // One request per test, with its heads and libcurl's timings.
    const QJsonArray exchanges = test[u"exchanges"_s].toArray();
    ASSERT_EQ(exchanges.size(), 1);
    const QJsonObject exchange = exchanges[0].toObject();
    EXPECT_EQ(exchange[u"method"_s].toString(), i < 2 ? u"HEAD"_s : u"GET"_s);
    EXPECT_EQ(exchange[u"url"_s].toString(), sim.MediaUrl(u"3801"_s));
    EXPECT_TRUE(exchange[u"requestHead"_s].toString().startsWith(exchange[u"method"_s].toString()));
    EXPECT_TRUE(exchange[u"responseHead"_s].toString().startsWith(u"HTTP/1.1 20"_s));
    EXPECT_EQ(exchange[u"statusCode"_s].toInt(), i < 2 || i >= 9 ? 200 : 206);
    EXPECT_TRUE(exchange[u"error"_s].toString().isEmpty());
    const QJsonObject timings = exchange[u"timings"_s].toObject();
    const double connect = timings[u"connect"_s].toDouble(-1);
    const double firstByte = timings[u"firstByte"_s].toDouble(-1);
    const double total = timings[u"total"_s].toDouble(-1);
    EXPECT_GT(connect, 0.0);
    EXPECT_GT(firstByte, 0.0);
    EXPECT_GT(total, 0.0);
    EXPECT_LE(connect, firstByte);
    EXPECT_LE(firstByte, total);
    // The full download is never cut off; every other GET is.
    EXPECT_EQ(exchange[u"cutOff"_s].toBool(), i >= 2 && i < 11);
    EXPECT_GT(exchange[u"bodyBytes"_s].toDouble(), i < 2 ? -1.0 : 0.0);
    // The verdicts as data: their kinds and the checks' names.
    const QJsonArray checks = test[u"checks"_s].toArray();
    ASSERT_FALSE(checks.isEmpty());
    for (const QJsonValue &value : checks) {
      const QJsonObject check = value.toObject();
      EXPECT_TRUE(kinds.contains(check[u"kind"_s].toString()));
      EXPECT_EQ(check[u"kind"_s].toString(), u"pass"_s)
          << check[u"text"_s].toString().toStdString();
      EXPECT_FALSE(check[u"check"_s].toString().isEmpty());
    }
    EXPECT_EQ(checks[0].toObject()[u"check"_s].toString(), u"seek.status"_s);
  }
  // Numbers where the check compares numbers: the range of 4.2.
  bool rangeStart = false;
  for (const QJsonValue &value : tests[7].toObject()[u"checks"_s].toArray()) {
    const QJsonObject check = value.toObject();
    if (check[u"check"_s].toString() != u"seek.content-range-start"_s)
      continue;
    rangeStart = true;
    EXPECT_GT(check[u"expected"_s].toDouble(), 0.0);
    EXPECT_EQ(check[u"expected"_s].toDouble(), check[u"measured"_s].toDouble());
  }
  EXPECT_TRUE(rangeStart);

  // JUnit: the same twelve tests under their numbered names, no failure.
  const TJUnit junit = ReadJUnit(ReadAll(xml));
  ASSERT_TRUE(junit.Valid) << junit.Error.toStdString();
  ASSERT_EQ(junit.Cases.size(), 12);
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(junit.Cases[i].Name, Headings()[i]);
  EXPECT_EQ(junit.SuiteAttributes.value(u"failures"_s), u"0"_s);
}

// --- percent-encoding on the wire ---------------------------------------------------------

TEST(Runner, KeysArePercentEncodedOnTheWire) {
  TSimServer sim(Addr(18), Track(u"K 7/y+z|Audio|10000000|250|well-behaved|Odd key"_s));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  const TRunnerResult run = RunRunner({u"--host"_s, Addr(18), u"-q"_s});
  ASSERT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  const QList<QPair<int, QByteArray>> requests = sim.RecordedRequestsWithPort();
  ASSERT_GE(requests.size(), 3);
  EXPECT_TRUE(
      requests[1].second.startsWith("GET /OVWS/v1/File/GetInfo?File=K%207%2Fy%2Bz HTTP/1.1\r\n"))
      << requests[1].second.constData();
  EXPECT_EQ(requests[2].first, 52100);
  EXPECT_TRUE(requests[2].second.startsWith("HEAD /Music/FK%207%2Fy%2Bz HTTP/1.1\r\n"))
      << requests[2].second.constData();
}

TEST(Runner, IPv6HostInBrackets) {
  TSimServer sim(u"::1"_s, Track(u"3801|Audio|10000000|250|well-behaved|Six"_s));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  const TRunnerResult run = RunRunner({u"--host"_s, u"::1"_s});
  ASSERT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  EXPECT_TRUE(
      run.OutLines().contains(u"Test parameters: Server URL: http://[::1]:52100/Music/F3801"_s));
}

// --- the command line ------------------------------------------------------------------------

TEST(Runner, HelpNamesEveryOptionAndAnExample) {
  const TRunnerResult run = RunRunner({u"--help"_s});
  ASSERT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, 0);
  const QString help = QString::fromLocal8Bit(run.Out);
  const QStringList options =
      u"--host HOST|--track KEY|--url URL|--duration SECONDS|--list|--discover|--media-servers|"
      u"--report FILE|"
      u"--junit FILE|--json FILE|--html FILE|--har FILE|--baseline OLD.json|"
      u"--compare OLD.json NEW.json|--timing-threshold PCT|--strict|--quiet|--help|--version|"
      u"Exit status:|Examples:|ovseektest --host "_s.split(u'|');
  for (const QString &option : options)
    EXPECT_TRUE(help.contains(option)) << option.toStdString();
}

TEST(Runner, ListsThePlaylist) {
  TSimServer sim(Addr(19), {u"--no-ssdp"_s, u"--track"_s, u"1|Audio|1000|200|well-behaved|One"_s,
                            u"--track"_s, u"2|Video|1000|200|well-behaved|Two & more"_s});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  const TRunnerResult run = RunRunner({u"--host"_s, Addr(19), u"--list"_s});
  ASSERT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, 0);
  // The name decoded for the list (the window's track list keeps its bytes).
  // A line that names the columns, then each track with its attributes' duration and size.
  EXPECT_EQ(run.OutLines(), (QStringList{u"key\tname\tduration\tsize"_s, u"1\tOne\t200\t1000"_s,
                                         u"2\tTwo & more\t200\t1000"_s}));
}

TEST(Runner, HostWithTheWebServicesPort) {
  // The web service on a port of its own; the media stays on 52100.
  TSimServer sim(Addr(34), {u"--no-ssdp"_s, u"--ws-port"_s, u"8123"_s, u"--track"_s,
                            u"3401|Audio|10000000|250|well-behaved|Elsewhere"_s});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  struct TCase {
    QStringList Arguments;
    int ExitCode;
    QString Shown; // a line of standard output, or a part of standard error
  };
  const TCase cases[] = {
      {{u"--host"_s, Addr(34) + u":8123"_s, u"--list"_s}, 0, u"3401\tElsewhere\t250\t10000000"_s},
      {{u"--host"_s, Addr(34) + u":8123"_s},
       0,
       u"Test parameters: Server URL: http://%1:52100/Music/F3401"_s.arg(Addr(34))},
      {{u"--host"_s, Addr(34), u"--list"_s}, 2, u"no playlist from %1"_s.arg(Addr(34))},
      {{u"--host"_s, Addr(34) + u":70000"_s}, 2, u"no number from 1 to 65535"_s},
  };
  for (const TCase &c : cases) {
    const TRunnerResult run = RunRunner(c.Arguments);
    ASSERT_TRUE(run.Exited);
    EXPECT_EQ(run.ExitCode, c.ExitCode)
        << c.Arguments.join(u' ').toStdString() << run.Err.constData();
    if (c.ExitCode == 0)
      EXPECT_TRUE(run.OutLines().contains(c.Shown)) << c.Arguments.join(u' ').toStdString();
    else
      EXPECT_TRUE(QString::fromLocal8Bit(run.Err).contains(c.Shown)) << run.Err.constData();
  }
  // Every web-service request went to the port given.
  for (const auto &[port, head] : sim.RecordedRequestsWithPort())
    EXPECT_EQ(head.contains("/OVWS/"), port == 8123) << port << head.left(60).constData();
}

// --- progress on a terminal ----------------------------------------------------------------

TEST(Runner, StatusLineOnlyOnATerminal) {
  TSimServer sim(Addr(20), Track(u"3901|Audio|10000000|250|well-behaved|Watched"_s));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();

  const TRunnerResult run = RunRunnerOnTerminal({u"--host"_s, Addr(20)});
  ASSERT_TRUE(run.Exited);
  ASSERT_EQ(run.ExitCode, 0) << run.Err.constData();
  const QByteArray &terminal = run.Err;

  const QString shown = QString::fromLocal8Bit(terminal);
  EXPECT_TRUE(shown.contains(u"[1/12] 2.1 Server support for HEAD command"_s))
      << terminal.constData();
  EXPECT_TRUE(shown.contains(u"[12/12] 6.1 Download the full uninterrupted track"_s));
  // The full download shows a bar with bytes, the rate and the time left.
  EXPECT_TRUE(shown.contains(u"/ 9.5 MiB"_s)) << terminal.constData();
  EXPECT_TRUE(shown.contains(u"/s"_s));
  // (The time left depends on how long the download takes to show; the status
  // line's texts, that one included, are checked from events with a clock of
  // the test's own: RunnerProgress.StatusLineFollowsTheEvents.)
  EXPECT_TRUE(shown.contains(u"[12/12] 6.1  [########################] 9.5 MiB / 9.5 MiB"_s));
  // The log itself stays on standard output, without any of it.
  const QByteArray &out = run.Out;
  EXPECT_FALSE(out.contains("\x1b[K"));
  EXPECT_FALSE(out.contains("[1/12]"));
  EXPECT_TRUE(out.contains("Test result: Information ( Test suite Completed )"));
}

TEST(Runner, StatusLineAndLogShareOneTerminalCleanly) {
  // Standard output and standard error on one terminal, the log not quiet:
  // the status line is wiped before each line of the log and drawn again
  // after it, so the terminal keeps exactly the report's lines.
  TSimServer sim(Addr(33), Track(u"3301|Audio|10000000|250|well-behaved|Shared"_s));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  QTemporaryDir dir;
  const QString report = dir.filePath(u"report.txt"_s);
  const TRunnerResult run =
      RunRunnerOnTerminal({u"--host"_s, Addr(33), u"--report"_s, report}, true);
  ASSERT_TRUE(run.Exited);
  ASSERT_EQ(run.ExitCode, 0) << run.Err.constData();
  const QString shown = QString::fromLocal8Bit(run.Err);
  // The status line came, with the bytes and the rate of the transfers.
  EXPECT_TRUE(shown.contains(u"[1/12] 2.1 Server support for HEAD command"_s));
  EXPECT_TRUE(shown.contains(u"[12/12] 6.1  [########################] 9.5 MiB / 9.5 MiB"_s));
  EXPECT_TRUE(shown.contains(u"[3/12] 2.3  "_s)) << "a short transfer shows its bytes too";

  QStringList kept = TerminalLines(run.Err);
  ASSERT_FALSE(kept.isEmpty());
  // The last line is the run's summary on standard error; the rest is the log.
  EXPECT_TRUE(kept.takeLast().startsWith(u"ovseektest: 12 passed, 0 warning, 0 failed"_s));
  QStringList lines = QString::fromLocal8Bit(ReadAll(report)).split(u"\r\n"_s);
  ASSERT_EQ(lines.takeLast(), QString());
  EXPECT_EQ(kept.size(), lines.size());
  EXPECT_EQ(kept, lines);
}

// --- interruption ------------------------------------------------------------------------------

TEST(Runner, InterruptionEndsTheRunInOrder) {
  TSimServer sim(Addr(21), Track(u"4001|Audio|10000000|250|stall-head|Silent"_s));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  QTemporaryDir temp;
  QProcessEnvironment environment = HeadlessEnvironment();
  environment.insert(u"TMPDIR"_s, temp.path());

  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(OVT_RUNNER_PATH), {u"--host"_s, Addr(21)});
  ASSERT_TRUE(process.waitForStarted(10000));
  QByteArray out;
  // Wait until the first request is out; the server will not answer it.
  for (int rounds = 0; rounds < 200 && !out.contains("HEAD /Music/F4001"); ++rounds) {
    process.waitForReadyRead(50);
    out += process.readAllStandardOutput();
  }
  ASSERT_TRUE(out.contains("HEAD /Music/F4001")) << out.constData();
  ::kill(pid_t(process.processId()), SIGTERM);
  ASSERT_TRUE(process.waitForFinished(20000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 2);
  EXPECT_TRUE(process.readAllStandardError().contains("interrupted"));
  EXPECT_TRUE(BodyStoreFiles(temp.path()).isEmpty())
      << BodyStoreFiles(temp.path()).join(u' ').toStdString();
}

// --- search
// ---------------------------------------------------------------------------------------

TEST(Runner, DiscoverListsOrvaneServers) {
  {
    TSimServer orvane(Addr(30));
    TSimServer other(Addr(31), {u"--model"_s, u"Other"_s});
    TSimServer named(Addr(32), {u"--description"_s, u"Living Room Server"_s});
    ASSERT_TRUE(orvane.IsRunning()) << orvane.Error().toStdString();
    ASSERT_TRUE(other.IsRunning()) << other.Error().toStdString();
    ASSERT_TRUE(named.IsRunning()) << named.Error().toStdString();

    const TRunnerResult run = RunRunner({u"--discover"_s});
    ASSERT_TRUE(run.Exited);
    EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
    const QStringList lines = run.OutLines();
    const std::set<QString> found(lines.begin(), lines.end());
    const std::set<QString> expected = {Addr(30) + u"\tOrvane Media Server"_s,
                                        Addr(32) + u"\tLiving Room Server"_s};
    EXPECT_EQ(found, expected) << run.Out.constData();
    EXPECT_EQ(lines.size(), 2);
    // The description fetches make the first HTTP clients, on workers: the
    // library was set up on the main thread before them.
    EXPECT_FALSE(run.Err.contains("worker thread")) << run.Err.constData();
  }
  const TRunnerResult none = RunRunner({u"--discover"_s});
  ASSERT_TRUE(none.Exited);
  EXPECT_EQ(none.ExitCode, 2);
  EXPECT_TRUE(none.Out.isEmpty());
  EXPECT_TRUE(none.Err.contains("no Orvane server found"));
}

// A typed URL is judged against its promise: --protocol-info when given,
// else the server's contentFeatures.dlna.org; an Orvane host by the fixed
// suite's rules. The same server refusing time seeks (406) each time.
TEST(Runner, UrlTargetsAreJudgedAgainstTheirPromise) {
  TSimServer sim(Addr(70), Track(u"1001|Audio|10000000|200|time-seek-406|Refuser"_s));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  const QString url = sim.MediaUrl(u"1001"_s);
  const QString refused = u"Test result: Information ( Time seek not promised; refused as "
                          u"promised (DLNA.ORG_OP time digit 0 in %1): \"HTTP/1.1 406 Not "
                          u"Acceptable\" )"_s;
  const QString fail = u"Test result: FAIL ( \"HTTP/1.1 406 Not Acceptable\" )"_s;
  const struct {
    const char *Name;
    QStringList Arguments;
    int ExitCode;
    QString Line; // a line of the log
    int Fails;    // how many FAIL lines
  } cases[] = {
      {"server's promise",
       {u"--url"_s, url, u"--duration"_s, u"200"_s},
       0,
       refused.arg(u"contentFeatures.dlna.org"_s),
       0},
      {"stated promise of none",
       {u"--url"_s, url, u"--duration"_s, u"200"_s, u"--protocol-info"_s,
        u"http-get:*:audio/mpeg:DLNA.ORG_OP=01"_s},
       0,
       refused.arg(u"protocolInfo"_s),
       0},
      {"stated promise",
       {u"--url"_s, url, u"--duration"_s, u"200"_s, u"--protocol-info"_s, u"DLNA.ORG_OP=11"_s},
       1,
       fail,
       3},
      {"Orvane host", {u"--host"_s, Addr(70)}, 1, fail, 1},
  };
  for (const auto &c : cases) {
    const TRunnerResult run = RunRunner(c.Arguments);
    ASSERT_TRUE(run.Exited) << c.Name;
    EXPECT_EQ(run.ExitCode, c.ExitCode) << c.Name << run.Err.constData();
    const QStringList lines = run.OutLines();
    EXPECT_TRUE(lines.contains(c.Line)) << c.Name << run.Out.constData();
    EXPECT_EQ(lines.count(fail), c.Fails) << c.Name;
  }
}

TEST(Runner, ProtocolInfoGoesWithUrl) {
  const struct {
    QStringList Arguments;
    QByteArray Error;
  } cases[] = {
      {{u"--host"_s, Addr(71), u"--protocol-info"_s, u"DLNA.ORG_OP=11"_s},
       "--protocol-info goes with --url"},
      {{u"--url"_s, u"http://127.0.0.1/a.mp3"_s, u"--duration"_s, u"200"_s, u"--protocol-info"_s,
        u" "_s},
       "--protocol-info needs a protocolInfo or its DLNA fields"},
  };
  for (const auto &c : cases) {
    const TRunnerResult run = RunRunner(c.Arguments);
    ASSERT_TRUE(run.Exited);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_TRUE(run.Err.contains(c.Error)) << run.Err.constData();
  }
}

// The list of a server whose web service answers with control characters in
// its texts, and of one that answers no playlist.
TEST(WebServiceRunner, ListShowsServerTextEscapedAndNoPlaylistSaysWhy) {
  TCannedHttpServer listing(
      Addr(28), 52199,
      TCannedHttpServer::XmlAnswer("<Response><Field Name=\"Key\">k&#9;1</Field>"
                                   "<Field Name=\"Name\">a\r\nTest result: FAIL\x1b[2J</Field>"
                                   "</Response>"));
  ASSERT_TRUE(listing.IsListening());
  const TRunnerResult list = RunRunner({u"--host"_s, Addr(28), u"--list"_s});
  EXPECT_EQ(list.ExitCode, 0);
  // (The same answer to the attributes' query holds no duration and no size.)
  EXPECT_EQ(list.Out, "key\tname\tduration\tsize\nk&#9;1\ta\\r\\nTest result: FAIL\\x1b[2J\t\t\n");

  TCannedHttpServer failing(Addr(29), 52199, TCannedHttpServer::XmlAnswer("<Response/>", 503));
  ASSERT_TRUE(failing.IsListening());
  const TRunnerResult none = RunRunner({u"--host"_s, Addr(29), u"--list"_s});
  EXPECT_EQ(none.ExitCode, 2);
  EXPECT_TRUE(
      none.Err.contains("no playlist from " + Addr(29).toLatin1() + ": status 503 (HTTP/1.1 503"))
      << none.Err.toStdString();
}
