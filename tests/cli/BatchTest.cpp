// Batches of the runner against two simulated servers (127.0.12.N): the
// matrix, the files per track, JUnit with a testsuite per track, the index's
// links, exit statuses, interruption (of a single run and of a batch), a
// closed standard output, hostile keys as file names, and the merge of
// separate batches.
#include "BatchSummary.h"
#include "CliTestSupport.h"
#include "LogTextRenderer.h"
#include "SimServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QString BatchAddr(int ALast) {
  return u"127.0.12.%1"_s.arg(ALast);
}

const QStringList Tracks{
    u"--track"_s,  u"1|Audio|1000000|200|well-behaved|Song A"_s,
    u"--track"_s,  u"2|Audio|500000|100|well-behaved|Too short"_s,
    u"--track"_s,  u"../../x|Audio|1000000|200|no-time-seek|<b>Evil</b> name"_s,
    u"--no-ssdp"_s};

QJsonObject ReadJson(const QString &AFile) {
  QFile file(AFile);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

// Every file under ADir, relative to it.
QStringList FilesUnder(const QString &ADir) {
  QStringList files;
  QDirIterator it(ADir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext())
    files.append(QDir(ADir).relativeFilePath(it.next()));
  files.sort();
  return files;
}

// The href targets of index.html, decoded, without their fragment.
QStringList IndexLinks(const QString &AIndex) {
  QStringList links;
  const QString html = QString::fromUtf8(ReadAll(AIndex));
  static const QRegularExpression href(u"href=\"([^\"#]*)"_s);
  for (auto it = href.globalMatch(html); it.hasNext();)
    links.append(
        QUrl::fromPercentEncoding(it.next().captured(1).replace(u"&amp;"_s, u"&"_s).toUtf8()));
  return links;
}

// The links of index.html that name a place in a file: file and fragment, decoded.
QList<std::pair<QString, QString>> AnchoredLinks(const QString &AIndex) {
  QList<std::pair<QString, QString>> links;
  const QString html = QString::fromUtf8(ReadAll(AIndex));
  static const QRegularExpression href(u"href=\"([^\"#]*)#([^\"]*)\""_s);
  const auto decoded = [](QString AText) {
    return QUrl::fromPercentEncoding(AText.replace(u"&amp;"_s, u"&"_s).toUtf8());
  };
  for (auto it = href.globalMatch(html); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    links.append({decoded(match.captured(1)), decoded(match.captured(2))});
  }
  return links;
}

// The values of the id attributes of an HTML file's elements.
QSet<QString> ElementIds(const QString &AFile) {
  QSet<QString> ids;
  const QString html = QString::fromUtf8(ReadAll(AFile));
  static const QRegularExpression id(u"<[a-zA-Z][^>]*\\sid=\"([^\"]*)\""_s);
  for (auto it = id.globalMatch(html); it.hasNext();)
    ids.insert(it.next().captured(1).replace(u"&amp;"_s, u"&"_s));
  return ids;
}

// The last ACount words of a line: the letters of a matrix row.
QString Letters(const QString &ALine, int ACount = 12) {
  return ALine.split(u' ', Qt::SkipEmptyParts)
      .mid(std::max<qsizetype>(0, ALine.split(u' ', Qt::SkipEmptyParts).size() - ACount))
      .join(u' ');
}

// The matrix line of AHost and AKey.
QString MatrixLine(const TRunnerResult &AResult, const QString &AHost, const QString &AKey) {
  for (const QString &line : AResult.OutLines()) {
    const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    if (words.size() >= 2 && words[0] == AHost && words[1] == AKey)
      return line;
  }
  return {};
}

bool WaitFor(const std::function<bool()> &ACondition, int ATimeoutMs = 30000) {
  for (int waited = 0; waited < ATimeoutMs; waited += 20) {
    if (ACondition())
      return true;
    QThread::msleep(20);
  }
  return ACondition();
}

bool SawRequestFor(const TSimServer &AServer, const QByteArray &APath) {
  for (const QByteArray &request : AServer.RecordedRequests())
    if (request.contains(" " + APath + " "))
      return true;
  return false;
}

} // namespace

TEST(BatchNames, FileNamesStayInTheirFolderAndNeverCollide) {
  const QStringList names{u"../../x"_s,
                          u"a b"_s,
                          u"a\r\nb"_s,
                          u""_s,
                          u"."_s,
                          u".."_s,
                          u"%"_s,
                          u"%25"_s,
                          u"ä/ö"_s,
                          u"a/b"_s,
                          u"a%2Fb"_s,
                          u"-x"_s,
                          u"x"_s.repeated(300),
                          u"x"_s.repeated(301),
                          u"\u202e"_s,
                          u"nul\0"_s};
  QSet<QString> seen;
  for (const QString &name : names) {
    const QString file = SafeFileName(name);
    SCOPED_TRACE(name.toStdString());
    EXPECT_FALSE(file.contains(u'/'));
    EXPECT_FALSE(file.startsWith(u'.'));
    EXPECT_FALSE(file.startsWith(u'-')); // no option of a program given the file
    EXPECT_LE(file.size(), 150);
    EXPECT_TRUE(QRegularExpression(u"^[A-Za-z0-9._%~-]+$"_s).match(file).hasMatch())
        << file.toStdString();
    EXPECT_FALSE(seen.contains(file)) << file.toStdString();
    seen.insert(file);
  }
  TFileNamer namer;
  EXPECT_EQ(namer.Take(u"k"_s), u"k"_s);
  EXPECT_EQ(namer.Take(u"k"_s), u"k~2"_s);
  EXPECT_EQ(namer.Take(u"k"_s), u"k~3"_s);
  EXPECT_EQ(HostFolderName(u"index.html"_s), u"%69ndex.html"_s);
  EXPECT_EQ(HostFolderName(u"::1"_s), u"%3A%3A1"_s);
  EXPECT_EQ(SafeFileName(u"-rf"_s), u"%2Drf"_s);
  EXPECT_EQ(SafeFileName(u"a-b"_s), u"a-b"_s);
}

TEST(Batch, TwoServersMatrixFilesJUnitAndIndex) {
  const TSimServer one(BatchAddr(1), Tracks);
  const TSimServer two(BatchAddr(2), Tracks);
  ASSERT_TRUE(one.IsRunning()) << one.Error().toStdString();
  ASSERT_TRUE(two.IsRunning()) << two.Error().toStdString();
  QTemporaryDir temp;
  const QString out = temp.filePath(u"out"_s);
  const TRunnerResult result = RunRunner({u"--host"_s, BatchAddr(1), u"--host"_s, BatchAddr(2),
                                          u"--tracks"_s, u"1,2,../../x,9,1"_s, u"--out"_s, out});
  ASSERT_TRUE(result.Exited) << result.Err.toStdString();
  // A track that is not there: the batch goes on, and ends in trouble.
  EXPECT_EQ(result.ExitCode, 2) << result.Err.toStdString();

  for (const QString &host : {BatchAddr(1), BatchAddr(2)}) {
    SCOPED_TRACE(host.toStdString());
    const QString ok = MatrixLine(result, host, u"1"_s);
    EXPECT_TRUE(ok.contains(u"Song A"_s)) << ok.toStdString();
    EXPECT_EQ(Letters(ok), u"P P P P P P P P P P P P"_s);
    // Too short for the suite: not tested, and no failure of the batch.
    const QString shortTrack = MatrixLine(result, host, u"2"_s);
    EXPECT_TRUE(shortTrack.endsWith(u"not tested: 100 s, shorter than 180 s"_s))
        << shortTrack.toStdString();
    const QString evil = MatrixLine(result, host, u"../../x"_s);
    EXPECT_EQ(Letters(evil), u"P F P P P P P P P S S P"_s);
    EXPECT_TRUE(MatrixLine(result, host, u"9"_s).contains(u"not tested: no attributes"_s));
    const QString folder = QDir(out).filePath(host);
    for (const QString &base : {u"1"_s, u"1~2"_s, u"%2E.%2F..%2Fx"_s})
      for (const QString &extension : {u".txt"_s, u".json"_s, u".html"_s, u".xml"_s})
        EXPECT_TRUE(QFile::exists(QDir(folder).filePath(base + extension)))
            << (base + extension).toStdString();
    const QJsonObject json = ReadJson(QDir(folder).filePath(u"%2E.%2F..%2Fx.json"_s));
    EXPECT_EQ(json[u"target"_s][u"track"_s].toString(), u"../../x"_s);
  }
  EXPECT_TRUE(result.Out.contains("10 tracks: 4 passed, 2 failed, 4 not tested"))
      << result.Out.toStdString();
  // Nothing outside the output folder.
  EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{u"out"_s});
  EXPECT_EQ(FilesUnder(out).size(), 2 * (3 * 4 + 1) + 3);

  const QJsonObject summary = ReadJson(QDir(out).filePath(u"summary.json"_s));
  EXPECT_EQ(summary[u"exitCode"_s].toInt(), 2);
  EXPECT_EQ(summary[u"rows"_s].toArray().size(), 10);
  EXPECT_EQ(summary[u"tests"_s].toArray().size(), 12);

  // JUnit: one testsuite per track, the missing ones in error; at most one
  // failure per testcase (a build server reads only the first), its message
  // the first FAIL; classnames that tell the tracks apart.
  const QByteArray junit = ReadAll(QDir(out).filePath(u"junit.xml"_s));
  EXPECT_EQ(junit.count("<testsuite "), 10);
  EXPECT_EQ(junit.count("<error type=\"not tested\""), 2);
  EXPECT_EQ(junit.count("<skipped message=\"not tested: 100 s, shorter than 180 s\"/>"), 2);
  QXmlStreamReader reader(junit);
  QList<QSet<QString>> classNames; // per testsuite
  QMap<QString, int> failures;     // per testcase, by classname and name
  QString testcase;
  QStringList messages;
  while (!reader.atEnd()) {
    reader.readNext();
    if (!reader.isStartElement())
      continue;
    const QXmlStreamAttributes attributes = reader.attributes();
    if (reader.name() == u"testsuite"_s) {
      classNames.append(QSet<QString>());
    } else if (reader.name() == u"testcase"_s) {
      testcase = attributes.value(u"classname"_s).toString() + u' ' +
                 attributes.value(u"name"_s).toString();
      classNames.last().insert(attributes.value(u"classname"_s).toString());
      failures.insert(testcase, 0);
    } else if (reader.name() == u"failure"_s) {
      ++failures[testcase];
      messages.append(attributes.value(u"message"_s).toString());
    }
  }
  EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
  ASSERT_EQ(classNames.size(), 10);
  // Different tracks share no classname (track 1, tested twice on each
  // server, has the same ones twice; a track not tested has one case).
  QSet<QStringList> distinct;
  for (qsizetype i = 0; i < classNames.size(); ++i) {
    QStringList names = classNames[i].values();
    names.sort();
    distinct.insert(names);
    for (qsizetype j = i + 1; j < classNames.size(); ++j)
      EXPECT_TRUE(classNames[i] == classNames[j] || !classNames[i].intersects(classNames[j]))
          << i << " and " << j;
  }
  EXPECT_EQ(distinct.size(), 8);
  EXPECT_TRUE(classNames.first().contains(
      u"ovseektest.%1.1.section2"_s.arg(BatchAddr(1).replace(u'.', u'_'))))
      << QStringList(classNames.first().values()).join(u' ').toStdString();
  for (auto it = failures.cbegin(); it != failures.cend(); ++it)
    EXPECT_LE(it.value(), 1) << it.key().toStdString();
  // On each server the evil track's 2.2 (no time seek), with its first FAIL
  // (the short track is not tested).
  EXPECT_EQ(messages.size(), 2);
  for (const QString &message : messages)
    EXPECT_TRUE(message.startsWith(u"Test result: FAIL ( "_s)) << message.toStdString();

  // Every link of the index reaches a file of the batch; the server's name is text.
  const QString index = QDir(out).filePath(u"index.html"_s);
  const QStringList links = IndexLinks(index);
  EXPECT_EQ(links.count(QDir(BatchAddr(1)).filePath(u"%2E.%2F..%2Fx.html"_s)), 12 + 1);
  for (const QString &link : links)
    EXPECT_TRUE(QFile::exists(QDir(out).filePath(link))) << link.toStdString();
  // Every link to a test lands on its anchor in the track's report.
  const QList<std::pair<QString, QString>> anchored = AnchoredLinks(index);
  EXPECT_EQ(anchored.size(), 2 * 3 * 12) << "a link per test of each track that ran";
  QHash<QString, QSet<QString>> ids;
  for (const auto &[file, fragment] : anchored) {
    if (!ids.contains(file))
      ids.insert(file, ElementIds(QDir(out).filePath(file)));
    EXPECT_TRUE(ids.value(file).contains(fragment)) << (file + u'#' + fragment).toStdString();
  }
  const QByteArray html = ReadAll(index);
  EXPECT_FALSE(html.contains("<b>Evil"));
}

TEST(Batch, ExitStatusOverTheWholeBatch) {
  const TSimServer one(BatchAddr(3), Tracks);
  ASSERT_TRUE(one.IsRunning()) << one.Error().toStdString();
  QTemporaryDir temp;
  const struct {
    QString Tracks;
    int Exit;
  } cases[] = {{u"1"_s, 0}, {u"1,2"_s, 0}, {u"1,../../x"_s, 1}, {u"1,9"_s, 2}, {u"9,2"_s, 2}};
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Tracks.toStdString());
    const QString out = temp.filePath(QString::number(++n));
    const TRunnerResult result =
        RunRunner({u"--host"_s, BatchAddr(3), u"--tracks"_s, c.Tracks, u"--out"_s, out});
    EXPECT_EQ(result.ExitCode, c.Exit) << result.Err.toStdString();
    EXPECT_EQ(ReadJson(QDir(out).filePath(u"summary.json"_s))[u"exitCode"_s].toInt(), c.Exit);
  }
  // A server that is not there: one line, trouble.
  const QString out = temp.filePath(u"gone"_s);
  const TRunnerResult gone =
      RunRunner({u"--host"_s, BatchAddr(4), u"--all-tracks"_s, u"--out"_s, out});
  EXPECT_EQ(gone.ExitCode, 2);
  EXPECT_TRUE(gone.Out.contains("not tested: no playlist")) << gone.Out.toStdString();
}

// Where no text is fixed, a name is shown decoded (and escaped for HTML once),
// and a duration with its decimals: a track of 179.99 s is not "179".
TEST(Batch, NamesDecodedAndDurationsWithTheirDecimals) {
  const TSimServer sim(BatchAddr(20),
                       {u"--track"_s, u"1|Audio|1000000|200|well-behaved|Simon & Friends"_s,
                        u"--track"_s, u"2|Audio|500000|179.99|well-behaved|R&B <Live>"_s,
                        u"--no-ssdp"_s});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  const TRunnerResult list = RunRunner({u"--host"_s, BatchAddr(20), u"--list"_s});
  EXPECT_EQ(list.OutLines(),
            (QStringList{u"key\tname\tduration\tsize"_s, u"1\tSimon & Friends\t200\t1000000"_s,
                         u"2\tR&B <Live>\t179.99\t500000"_s}));

  QTemporaryDir temp;
  const QString out = temp.filePath(u"out"_s);
  const TRunnerResult result =
      RunRunner({u"--host"_s, BatchAddr(20), u"--all-tracks"_s, u"--out"_s, out});
  EXPECT_EQ(result.ExitCode, 0) << result.Out.toStdString();
  EXPECT_TRUE(MatrixLine(result, BatchAddr(20), u"1"_s).contains(u"  Simon & Friends P"_s))
      << result.Out.toStdString();
  const QString shortTrack = MatrixLine(result, BatchAddr(20), u"2"_s);
  EXPECT_TRUE(shortTrack.contains(u"  R&B <Live>  "_s) &&
              shortTrack.endsWith(u"  not tested: 179.99 s, shorter than 180 s"_s))
      << result.Out.toStdString();
  EXPECT_TRUE(result.Out.contains("2 tracks: 1 passed, 0 failed, 1 not tested"));

  const QByteArray index = ReadAll(QDir(out).filePath(u"index.html"_s));
  EXPECT_TRUE(index.contains("<td>Simon &amp; Friends</td>")) << index.constData();
  EXPECT_TRUE(index.contains("<td>R&amp;B &lt;Live&gt;</td>"));
  EXPECT_FALSE(index.contains("&amp;amp;"));
  const QByteArray html = ReadAll(QDir(out).filePath(BatchAddr(20) + u"/1.html"_s));
  EXPECT_TRUE(html.contains("<dd id=\"track\">Simon &amp; Friends</dd>"));
  const QJsonObject summary = ReadJson(QDir(out).filePath(u"summary.json"_s));
  const QJsonArray rows = summary[u"rows"_s].toArray();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0][u"name"_s].toString(), u"Simon & Friends"_s);
  EXPECT_EQ(rows[1][u"notTested"_s].toString(), u"179.99 s, shorter than 180 s"_s);
  EXPECT_EQ(summary[u"exitCode"_s].toInt(), 0);
}

TEST(Batch, InterruptionKeepsFinishedTracksAndWritesTheSummary) {
  const TSimServer slow(BatchAddr(5),
                        {u"--track"_s, u"1|Audio|1000000|200|well-behaved|Fast"_s, u"--track"_s,
                         u"2|Audio|1000000|200|slow-first-byte=4000|Slow"_s, u"--no-ssdp"_s});
  ASSERT_TRUE(slow.IsRunning()) << slow.Error().toStdString();
  QTemporaryDir temp;
  const QString out = temp.filePath(u"out"_s);
  QProcess process;
  process.setProcessEnvironment(HeadlessEnvironment());
  process.start(QStringLiteral(OVT_RUNNER_PATH),
                {u"--host"_s, BatchAddr(5), u"--tracks"_s, u"1,2,1"_s, u"--out"_s, out});
  ASSERT_TRUE(process.waitForStarted());
  // Track 2's first request is held back by the server: interrupt then.
  ASSERT_TRUE(WaitFor([&] { return SawRequestFor(slow, "/Music/F2"); }));
  ::kill(pid_t(process.processId()), SIGINT);
  ASSERT_TRUE(process.waitForFinished(30000));
  EXPECT_EQ(process.exitCode(), 2);
  const QString folder = QDir(out).filePath(BatchAddr(5));
  EXPECT_TRUE(QFile::exists(QDir(folder).filePath(u"1.html"_s)));
  EXPECT_TRUE(ReadAll(QDir(folder).filePath(u"2.txt"_s)).contains(InterruptedLine.toUtf8()));
  EXPECT_FALSE(QFile::exists(QDir(folder).filePath(u"1~2.txt"_s)));
  const QJsonObject summary = ReadJson(QDir(out).filePath(u"summary.json"_s));
  EXPECT_TRUE(summary[u"interrupted"_s].toBool());
  EXPECT_EQ(summary[u"exitCode"_s].toInt(), 2);
  const QJsonArray rows = summary[u"rows"_s].toArray();
  ASSERT_EQ(rows.size(), 2);
  // The track in flight: its test in flight interrupted, the others not run;
  // none passed.
  const QJsonArray cells = rows[1][u"tests"_s].toArray();
  ASSERT_EQ(cells.size(), 12);
  EXPECT_EQ(cells[0][u"status"_s].toString(), u"interrupted"_s);
  for (qsizetype i = 1; i < cells.size(); ++i)
    EXPECT_EQ(cells[i][u"status"_s].toString(), u"not run"_s) << i;
  EXPECT_TRUE(rows[1][u"interrupted"_s].toBool());
  // The interrupted track neither passed nor failed, in every count.
  EXPECT_EQ(summary[u"failedTracks"_s].toInt(), 0);
  EXPECT_EQ(summary[u"interruptedTracks"_s].toInt(), 1);
  EXPECT_TRUE(process.readAllStandardError().contains(
      "2 tracks: 1 passed, 0 failed, 0 not tested, 1 interrupted; the batch was interrupted"));
  EXPECT_EQ(ReadAll(QDir(out).filePath(u"junit.xml"_s)).count("<testsuite "), 2);
  EXPECT_TRUE(BodyStoreFiles(QDir::tempPath()).isEmpty());
}

TEST(Runner, InterruptedRunWritesItsFiles) {
  const TSimServer slow(
      BatchAddr(6),
      {u"--track"_s, u"2|Audio|1000000|200|slow-first-byte=4000|Slow"_s, u"--no-ssdp"_s});
  ASSERT_TRUE(slow.IsRunning()) << slow.Error().toStdString();
  QTemporaryDir temp;
  QProcess process;
  process.setProcessEnvironment(HeadlessEnvironment());
  process.start(QStringLiteral(OVT_RUNNER_PATH),
                {u"--host"_s, BatchAddr(6), u"--report"_s, temp.filePath(u"r.txt"_s), u"--json"_s,
                 temp.filePath(u"r.json"_s), u"--junit"_s, temp.filePath(u"r.xml"_s), u"--html"_s,
                 temp.filePath(u"r.html"_s), u"--har"_s, temp.filePath(u"r.har"_s)});
  ASSERT_TRUE(process.waitForStarted());
  // The first test's request is held back by the server: interrupt then.
  ASSERT_TRUE(WaitFor([&] { return SawRequestFor(slow, "/Music/F2"); }));
  ::kill(pid_t(process.processId()), SIGTERM);
  ASSERT_TRUE(process.waitForFinished(30000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 2);
  // Every output says so, and none calls the test in flight passed.
  const QByteArray report = ReadAll(temp.filePath(u"r.txt"_s));
  EXPECT_TRUE(report.startsWith("Ostrane OV Server Tester"));
  EXPECT_TRUE(report.endsWith(InterruptedLine.toUtf8() + "\r\n"));
  const QJsonObject json = ReadJson(temp.filePath(u"r.json"_s));
  EXPECT_TRUE(json[u"interrupted"_s].toBool());
  EXPECT_FALSE(json[u"finished"_s].toBool());
  EXPECT_EQ(json[u"exitCode"_s].toInt(), 2);
  QStringList statuses;
  for (const QJsonValue &test : json[u"tests"_s].toArray())
    statuses.append(test[u"status"_s].toString());
  EXPECT_EQ(statuses, QStringList{u"interrupted"_s} + QStringList(11, u"not run"_s));
  const QByteArray junit = ReadAll(temp.filePath(u"r.xml"_s));
  EXPECT_TRUE(junit.contains("name=\"interrupted\" value=\"true\""));
  EXPECT_EQ(junit.count("<error type=\"interrupted\""), 1);
  EXPECT_EQ(junit.count("<skipped message=\"Not run: Run interrupted\""), 11);
  EXPECT_TRUE(junit.contains("errors=\"1\" skipped=\"11\""));
  const QString html = QString::fromUtf8(ReadAll(temp.filePath(u"r.html"_s)));
  EXPECT_TRUE(html.contains(u"<dd id=\"run-end\">interrupted"_s));
  EXPECT_EQ(html.count(u">interrupted</span>"_s), 2) << "its row and its details";
  EXPECT_FALSE(html.contains(u">passed</span>"_s));
  EXPECT_TRUE(html.contains(InterruptedLine.toString() + u"\n</pre>"_s));
  const QJsonObject har = QJsonDocument::fromJson(ReadAll(temp.filePath(u"r.har"_s))).object();
  EXPECT_TRUE(har[u"log"_s][u"comment"_s].toString().endsWith(u"(interrupted)"_s));
  const QString err = QString::fromLocal8Bit(process.readAllStandardError());
  EXPECT_TRUE(err.endsWith(u"ovseektest: 0 passed, 0 warning, 0 failed, 0 skipped, 11 not run, "
                           u"1 interrupted; 0 FAIL and 0 Warning lines\n"_s))
      << err.toStdString();
  // Only the five files: no temporary file of the writer, none of the body store.
  EXPECT_EQ(QDir(temp.path()).entryList(QDir::Files | QDir::Hidden).size(), 5);
  EXPECT_TRUE(BodyStoreFiles(QDir::tempPath()).isEmpty());
}

TEST(Runner, ClosedStandardOutputDoesNotEndTheRun) {
  const TSimServer sim(
      BatchAddr(7),
      {u"--track"_s, u"1|Audio|1000000|200|slow-first-byte=300|Paced"_s, u"--no-ssdp"_s});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  QTemporaryDir temp;
  const QString runner = QStringLiteral(OVT_RUNNER_PATH);
  // The reader goes away after the first line; the run's lines after it meet a closed pipe.
  QProcess shell;
  shell.setProcessEnvironment(HeadlessEnvironment());
  shell.start(u"bash"_s, {u"-c"_s,
                          u"\"$0\" --host \"$1\" --json \"$2\" | head -n 1; "
                          u"exit ${PIPESTATUS[0]}"_s,
                          runner, BatchAddr(7), temp.filePath(u"closed.json"_s)});
  ASSERT_TRUE(shell.waitForFinished(120000));
  const TRunnerResult open =
      RunRunner({u"--host"_s, BatchAddr(7), u"--json"_s, temp.filePath(u"open.json"_s)});
  ASSERT_TRUE(open.Exited);
  EXPECT_EQ(shell.readAllStandardOutput().count('\n'), 1);
  EXPECT_EQ(shell.exitCode(), open.ExitCode);
  const QJsonObject closed = ReadJson(temp.filePath(u"closed.json"_s));
  EXPECT_TRUE(closed[u"completed"_s].toBool());
  QStringList closedStatuses, openStatuses;
  for (const QJsonValue &test : closed[u"tests"_s].toArray())
    closedStatuses.append(test[u"status"_s].toString());
  for (const QJsonValue &test : ReadJson(temp.filePath(u"open.json"_s))[u"tests"_s].toArray())
    openStatuses.append(test[u"status"_s].toString());
  EXPECT_EQ(closedStatuses.size(), 12);
  EXPECT_EQ(closedStatuses, openStatuses);
}

TEST(Batch, MergeOfSeparateJobs) {
  const TSimServer one(BatchAddr(8), Tracks);
  const TSimServer two(BatchAddr(9), Tracks);
  ASSERT_TRUE(one.IsRunning() && two.IsRunning());
  QTemporaryDir temp;
  const QString a = temp.filePath(u"jobs/a"_s), b = temp.filePath(u"jobs/b"_s);
  const QString merged = temp.filePath(u"merged"_s);
  EXPECT_EQ(RunRunner({u"--host"_s, BatchAddr(8), u"--tracks"_s, u"1"_s, u"--out"_s, a}).ExitCode,
            0);
  EXPECT_EQ(
      RunRunner({u"--host"_s, BatchAddr(9), u"--tracks"_s, u"1,../../x"_s, u"--out"_s, b}).ExitCode,
      1);
  // A job that ended before its summary still has its server's rows.
  ASSERT_TRUE(QFile::remove(QDir(b).filePath(u"summary.json"_s)));
  const TRunnerResult result = RunRunner({u"--merge"_s, a, b, u"--out"_s, merged});
  EXPECT_EQ(result.ExitCode, 1) << result.Err.toStdString();
  EXPECT_FALSE(MatrixLine(result, BatchAddr(8), u"1"_s).isEmpty());
  EXPECT_FALSE(MatrixLine(result, BatchAddr(9), u"../../x"_s).isEmpty());
  const QJsonObject summary = ReadJson(QDir(merged).filePath(u"summary.json"_s));
  EXPECT_EQ(summary[u"rows"_s].toArray().size(), 3);
  EXPECT_EQ(ReadAll(QDir(merged).filePath(u"junit.xml"_s)).count("<testsuite "), 3);
  const QStringList links = IndexLinks(QDir(merged).filePath(u"index.html"_s));
  EXPECT_EQ(links.size(), 3 * 12 + 3 * 3);
  for (const QString &link : links) {
    EXPECT_TRUE(link.startsWith(u"../jobs/"_s)) << link.toStdString();
    EXPECT_TRUE(QFile::exists(QDir(merged).filePath(link))) << link.toStdString();
  }
  // Paths in a summary cannot lead out of the job's folder.
  TBatchRow row =
      RowFromJson(QJsonObject{{u"files"_s, QJsonObject{{u"html"_s, u"../../etc/passwd"_s},
                                                       {u"report"_s, u"/etc/x"_s},
                                                       {u"json"_s, u"h/k.json"_s}}}});
  EXPECT_TRUE(row.Html.isEmpty());
  EXPECT_TRUE(row.Report.isEmpty());
  EXPECT_EQ(row.Json, u"h/k.json"_s);
}

// Job folders are untrusted input: a summary too large to be one, or a FIFO in
// its place, is refused without reading it; a track's file that is a symbolic
// link out of its job's folder is neither copied into the merged JUnit nor
// linked; an --out that is one of the folders merged is refused.
TEST(Batch, MergeOfUntrustedJobFolders) {
  QTemporaryDir temp;
  const auto write = [](const QString &APath, const QByteArray &AData) {
    QDir().mkpath(QFileInfo(APath).path());
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(AData);
  };
  const auto row = [](const QString &AKey, const QString &AJUnit) {
    return R"({"host":"h","key":")" + AKey.toUtf8() + R"(","name":"N","exitCode":0,)" +
           R"("tests":[],"files":{"junit":")" + AJUnit.toUtf8() + R"(","html":")" +
           AJUnit.toUtf8() + R"("}})";
  };
  const QByteArray suite = R"(<testsuite name="%1" tests="0"></testsuite>)";
  // Job a: one track's JUnit inside, one a link to a file outside the job.
  const QString a = temp.filePath(u"a"_s);
  write(temp.filePath(u"outside/secret.xml"_s), QByteArray(suite).replace("%1", "SECRET"));
  write(QDir(a).filePath(u"h/in.xml"_s), QByteArray(suite).replace("%1", "INSIDE"));
  ASSERT_TRUE(
      QFile::link(temp.filePath(u"outside/secret.xml"_s), QDir(a).filePath(u"h/out.xml"_s)));
  write(QDir(a).filePath(u"summary.json"_s), R"({"schemaVersion":1,"rows":[)" +
                                                 row(u"in"_s, u"h/in.xml"_s) + "," +
                                                 row(u"out"_s, u"h/out.xml"_s) + "]}");
  const QString merged = temp.filePath(u"merged"_s);
  const TRunnerResult result = RunRunner({u"--merge"_s, a, u"--out"_s, merged, u"--quiet"_s});
  ASSERT_TRUE(result.Exited);
  EXPECT_EQ(result.ExitCode, 0) << result.Err.constData();
  const QByteArray junit = ReadAll(QDir(merged).filePath(u"junit.xml"_s));
  EXPECT_TRUE(junit.contains("INSIDE"));
  EXPECT_FALSE(junit.contains("SECRET"));
  EXPECT_TRUE(junit.contains("the track&#39;s results could not be read")) << junit.constData();
  const QStringList links = IndexLinks(QDir(merged).filePath(u"index.html"_s));
  EXPECT_EQ(links, QStringList{u"../a/h/in.xml"_s});

  // Summaries that are not read at all.
  const QString big = temp.filePath(u"big"_s), fifo = temp.filePath(u"fifo"_s);
  write(QDir(big).filePath(u"summary.json"_s), "{}");
  ASSERT_TRUE(QFile(QDir(big).filePath(u"summary.json"_s)).resize(MaxSummaryBytes + 1)); // sparse
  ASSERT_TRUE(QDir().mkpath(fifo));
  ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(fifo).filePath(u"summary.json"_s)).constData(), 0600),
            0);
  const struct {
    const char *What;
    QStringList Arguments;
    QString Message;
  } cases[] = {
      {"a summary too large", {u"--merge"_s, big, u"--out"_s, merged}, u"larger than 64 MiB"_s},
      {"a FIFO as the summary", {u"--merge"_s, fifo, u"--out"_s, merged}, u"not a regular file"_s},
      {"--out is an input",
       {u"--merge"_s, merged, a, u"--out"_s, a + u"/"_s},
       u"is one of the folders merged"_s},
  };
  const QByteArray before = ReadAll(QDir(a).filePath(u"summary.json"_s));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    const TRunnerResult refused = RunRunner(c.Arguments, HeadlessEnvironment(), 30000);
    ASSERT_TRUE(refused.Exited);
    EXPECT_EQ(refused.ExitCode, 2);
    EXPECT_TRUE(QString::fromLocal8Bit(refused.Err).contains(c.Message)) << refused.Err.constData();
  }
  EXPECT_EQ(ReadAll(QDir(a).filePath(u"summary.json"_s)), before);
}

TEST(Batch, ATracksStatusLineFollowsWhichTrackOfHowMany) {
  // The first track cannot be tested and ends at once: the tracks done so far
  // then say nearly nothing of the time left, which must not read as none.
  const TSimServer sim(BatchAddr(12), {u"--track"_s, u"1|Audio|1000000|200|well-behaved|A"_s,
                                       u"--track"_s, u"2|Audio|1000000|200|well-behaved|B"_s});
  ASSERT_TRUE(sim.IsRunning());
  QTemporaryDir temp;
  const TRunnerResult run =
      RunRunnerOnTerminal({u"--host"_s, BatchAddr(12), u"--tracks"_s, u"missing,1,2"_s, u"--out"_s,
                           temp.filePath(u"out"_s)});
  ASSERT_TRUE(run.Exited);
  const QString shown = QString::fromLocal8Bit(run.Err);
  EXPECT_TRUE(shown.contains(u"track 1 of 3"_s)) << shown.toStdString();
  // A track's own status line follows the batch's words.
  const QString second = u"ovseektest: track 2 of 3 (%1 1)"_s.arg(BatchAddr(12));
  EXPECT_TRUE(shown.contains(second)) << shown.toStdString();
  EXPECT_TRUE(shown.contains(u"[1/12] 2.1 Server support for HEAD command"_s));
  EXPECT_TRUE(shown.contains(u"[12/12] 6.1  [########################] 976.6 KiB / 976.6 KiB"_s))
      << shown.toStdString();
  EXPECT_FALSE(shown.contains(u"about 0 s"_s)) << shown.toStdString();
  EXPECT_TRUE(shown.contains(u"track 3 of 3"_s));
}

TEST(Batch, ProgressOnATerminalAndEveryServerFound) {
  const TSimServer one(BatchAddr(10), {u"--track"_s, u"1|Audio|1000000|200|well-behaved|A"_s,
                                       u"--track"_s, u"2|Audio|1000000|200|well-behaved|B"_s,
                                       u"--track"_s, u"3|Audio|1000000|200|well-behaved|C"_s});
  const TSimServer two(BatchAddr(11), {u"--track"_s, u"1|Audio|1000000|200|well-behaved|A"_s});
  ASSERT_TRUE(one.IsRunning() && two.IsRunning());
  QTemporaryDir temp;
  const TRunnerResult singleRun = RunRunnerOnTerminal(
      {u"--host"_s, BatchAddr(10), u"--all-tracks"_s, u"--out"_s, temp.filePath(u"a"_s)});
  const QString single = QString::fromLocal8Bit(singleRun.Err);
  EXPECT_EQ(singleRun.ExitCode, 0);
  EXPECT_TRUE(single.contains(u"track 1 of 3"_s)) << single.toStdString();
  EXPECT_TRUE(single.contains(u"track 3 of 3"_s));
  EXPECT_TRUE(single.contains(u"left"_s));

  // Both servers answer the search; their tracks run in two child processes.
  const QString out = temp.filePath(u"b"_s);
  const TRunnerResult foundRun =
      RunRunnerOnTerminal({u"--discover"_s, u"--all"_s, u"--tracks"_s, u"1"_s, u"--out"_s, out});
  const QString found = QString::fromLocal8Bit(foundRun.Err);
  EXPECT_EQ(foundRun.ExitCode, 0) << found.toStdString();
  EXPECT_TRUE(found.contains(u" of 2"_s)) << found.toStdString();
  const QJsonArray rows = ReadJson(QDir(out).filePath(u"summary.json"_s))[u"rows"_s].toArray();
  QStringList hosts;
  for (const QJsonValue &row : rows)
    hosts.append(row[u"host"_s].toString());
  hosts.sort();
  EXPECT_EQ(hosts, (QStringList{BatchAddr(10), BatchAddr(11)}));
}

// A batch honours --html and --har (each track's files beside its others, the
// index linking them) and --baseline DIR with --timing-threshold: each track
// compared with the same host's same track of an earlier batch, the
// comparison after the matrix, exit 1 when a track got worse. A track the
// baseline lacks is said once and fails nothing.
TEST(Batch, HtmlHarAndABaselineBatchPerTrack) {
  const QString songA = u"1|Audio|1000000|200|well-behaved|Song A"_s;
  const QString songB = u"3|Audio|1000000|200|well-behaved|Song B"_s;
  QTemporaryDir temp;
  const QString before = temp.filePath(u"before"_s);
  {
    // Two servers: each host's part runs in a process of its own.
    const TSimServer one(BatchAddr(13), {u"--track"_s, songA, u"--no-ssdp"_s});
    const TSimServer two(BatchAddr(14), {u"--track"_s, songA, u"--no-ssdp"_s});
    ASSERT_TRUE(one.IsRunning()) << one.Error().toStdString();
    ASSERT_TRUE(two.IsRunning()) << two.Error().toStdString();
    const TRunnerResult first =
        RunRunner({u"--host"_s, BatchAddr(13), u"--host"_s, BatchAddr(14), u"--tracks"_s, u"1"_s,
                   u"--html"_s, u"--har"_s, u"--out"_s, before});
    ASSERT_TRUE(first.Exited);
    EXPECT_EQ(first.ExitCode, 0) << first.Err.toStdString();
    const QStringList links = IndexLinks(QDir(before).filePath(u"index.html"_s));
    for (const QString &host : {BatchAddr(13), BatchAddr(14)}) {
      for (const QString &extension : {u".html"_s, u".har"_s}) {
        const QString file = QDir(host).filePath(u"1"_s + extension);
        EXPECT_TRUE(QFile::exists(QDir(before).filePath(file))) << file.toStdString();
        EXPECT_TRUE(links.contains(file)) << file.toStdString();
      }
      const QJsonObject har = ReadJson(QDir(before).filePath(QDir(host).filePath(u"1.har"_s)));
      EXPECT_FALSE(har[u"log"_s][u"entries"_s].toArray().isEmpty()) << host.toStdString();
    }

    // The same servers against that batch: not worse. Loopback timings vary
    // by any factor, so the threshold (passed on to each host's process) is
    // set where no timing counts.
    const TRunnerResult same =
        RunRunner({u"--host"_s, BatchAddr(13), u"--host"_s, BatchAddr(14), u"--tracks"_s, u"1"_s,
                   u"--baseline"_s, before, u"--timing-threshold"_s, u"1000000000"_s, u"--out"_s,
                   temp.filePath(u"same"_s)});
    ASSERT_TRUE(same.Exited);
    EXPECT_EQ(same.ExitCode, 0) << same.Out.toStdString() << same.Err.toStdString();
    for (const QString &host : {BatchAddr(13), BatchAddr(14)})
      EXPECT_TRUE(same.OutLines().contains(host + u" 1: Not worse than the baseline."_s))
          << same.Out.toStdString();
  }
  // The second run of track 1 cannot seek by time (a fault switch): worse,
  // exit 1, and the comparison names the track; track 3 is new.
  TSimServer worse(BatchAddr(13), {u"--track"_s, u"1|Audio|1000000|200|no-time-seek|Song A"_s,
                                   u"--track"_s, songB, u"--no-ssdp"_s});
  ASSERT_TRUE(worse.IsRunning()) << worse.Error().toStdString();
  const QString after = temp.filePath(u"after"_s);
  const TRunnerResult second = RunRunner({u"--host"_s, BatchAddr(13), u"--tracks"_s, u"1,3"_s,
                                          u"--baseline"_s, before, u"--out"_s, after});
  ASSERT_TRUE(second.Exited);
  EXPECT_EQ(second.ExitCode, 1) << second.Out.toStdString() << second.Err.toStdString();
  const QStringList lines = second.OutLines();
  EXPECT_TRUE(lines.contains(BatchAddr(13) + u" 1: Worse than the baseline."_s))
      << second.Out.toStdString();
  EXPECT_EQ(lines.filter(BatchAddr(13) + u" 3: "_s),
            QStringList{BatchAddr(13) + u" 3: not in the baseline"_s})
      << second.Out.toStdString();
  EXPECT_EQ(ReadJson(QDir(after).filePath(u"summary.json"_s))[u"exitCode"_s].toInt(), 1);
  // The worse track's own JSON says so too.
  EXPECT_EQ(ReadJson(QDir(after).filePath(BatchAddr(13) + u"/1.json"_s))[u"exitCode"_s].toInt(), 1);

  // A baseline folder that holds no batch ends the batch before any request.
  worse.ClearRecordedRequests();
  const TRunnerResult none =
      RunRunner({u"--host"_s, BatchAddr(13), u"--tracks"_s, u"1"_s, u"--baseline"_s,
                 temp.filePath(u"nothing"_s), u"--out"_s, temp.filePath(u"none"_s)});
  EXPECT_EQ(none.ExitCode, 2);
  EXPECT_TRUE(none.Err.contains("no batch results in")) << none.Err.toStdString();
  EXPECT_TRUE(worse.RecordedRequests().isEmpty()) << "no request before the baseline was read";
}

namespace {

// The processes AParent started (from every thread of it).
QList<pid_t> ChildrenOf(qint64 AParent) {
  QList<pid_t> children;
  QDirIterator tasks(u"/proc/%1/task"_s.arg(AParent), QDir::Dirs | QDir::NoDotAndDotDot);
  while (tasks.hasNext())
    for (const QByteArray &word : ReadAll(tasks.next() + u"/children"_s).split(' '))
      if (!word.trimmed().isEmpty())
        children.append(pid_t(word.trimmed().toInt()));
  return children;
}

// The row of AHost in a batch's summary.json.
QJsonObject SummaryRow(const QString &AOut, const QString &AHost) {
  for (const QJsonValue &row :
       ReadJson(QDir(AOut).filePath(u"summary.json"_s))[u"rows"_s].toArray())
    if (row[u"host"_s].toString() == AHost)
      return row.toObject();
  return {};
}

const QString StallingTrack = u"1|Audio|1000000|200|stall-head|Stalls"_s;
const QString PlainTrack = u"1|Audio|1000000|200|well-behaved|Plain"_s;

} // namespace

// A batch into an --out that an earlier batch filled: the rows are this
// batch's only. A host's part that crashes is a problem row, and a host whose
// part an interruption kept from starting is "not run", not the earlier
// batch's passed rows; the exit status is 2.
TEST(Batch, AReusedOutHoldsOnlyThisBatchsRows) {
  const QString first = BatchAddr(21), second = BatchAddr(22);
  QTemporaryDir temp;
  const QString out = temp.filePath(u"out"_s);
  const QStringList batch{u"--host"_s, first,       u"--host"_s, second,     u"--tracks"_s,
                          u"1"_s,      u"--jobs"_s, u"1"_s,      u"--out"_s, out};
  const TSimServer other(second, {u"--track"_s, PlainTrack, u"--no-ssdp"_s});
  ASSERT_TRUE(other.IsRunning()) << other.Error().toStdString();
  {
    const TSimServer plain(first, {u"--track"_s, PlainTrack, u"--no-ssdp"_s});
    ASSERT_TRUE(plain.IsRunning()) << plain.Error().toStdString();
    const TRunnerResult earlier = RunRunner(batch);
    ASSERT_EQ(earlier.ExitCode, 0) << earlier.Err.toStdString();
  }
  // Now the first host's track holds its first request: its part is in
  // flight when the case's action comes.
  TSimServer stalling(first, {u"--track"_s, StallingTrack, u"--no-ssdp"_s});
  ASSERT_TRUE(stalling.IsRunning()) << stalling.Error().toStdString();
  const struct {
    const char *What;
    bool Crash; // else the batch is interrupted
    QString FirstProblem, SecondProblem;
  } cases[] = {
      {"the first host's part is killed", true, u"the host's part of the batch crashed"_s, {}},
      {"the batch is interrupted during the first host",
       false,
       {},
       u"not run: the batch was interrupted before this host's part started"_s},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    stalling.ClearRecordedRequests();
    QProcess process;
    process.setProcessEnvironment(HeadlessEnvironment());
    process.start(QStringLiteral(OVT_RUNNER_PATH), batch);
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(WaitFor([&] { return SawRequestFor(stalling, "/Music/F1"); }));
    if (c.Crash) {
      const QList<pid_t> parts = ChildrenOf(process.processId());
      ASSERT_EQ(parts.size(), 1);
      ::kill(parts.first(), SIGKILL);
    } else {
      ::kill(pid_t(process.processId()), SIGINT);
    }
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 2) << process.readAllStandardError().toStdString();
    const QString shown = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QJsonObject one = SummaryRow(out, first), two = SummaryRow(out, second);
    // No row of this batch passed the first host.
    EXPECT_NE(one[u"exitCode"_s].toInt(), 0) << shown.toStdString();
    if (!c.FirstProblem.isEmpty()) {
      EXPECT_EQ(one[u"problem"_s].toString(), c.FirstProblem);
      EXPECT_TRUE(shown.contains(u"not tested: "_s + c.FirstProblem)) << shown.toStdString();
    } else {
      EXPECT_TRUE(one[u"interrupted"_s].toBool());
    }
    if (!c.SecondProblem.isEmpty()) {
      EXPECT_EQ(two[u"problem"_s].toString(), c.SecondProblem);
      EXPECT_TRUE(two[u"interrupted"_s].toBool());
      EXPECT_TRUE(shown.contains(u"not tested: "_s + c.SecondProblem)) << shown.toStdString();
    } else {
      EXPECT_EQ(two[u"exitCode"_s].toInt(), 0) << "the second host ran";
    }
    EXPECT_EQ(ReadJson(QDir(out).filePath(u"summary.json"_s))[u"exitCode"_s].toInt(), 2);
  }
}

// A host's part whose program cannot start (here: it is gone, as during a
// package upgrade) is a problem row with the reason, and the batch ends by
// itself, exit 2.
TEST(Batch, AHostsPartThatCannotStartIsAProblemRow) {
  const QString first = BatchAddr(23), second = BatchAddr(24);
  const TSimServer stalling(first, {u"--track"_s, StallingTrack, u"--no-ssdp"_s});
  const TSimServer plain(second, {u"--track"_s, PlainTrack, u"--no-ssdp"_s});
  ASSERT_TRUE(stalling.IsRunning()) << stalling.Error().toStdString();
  ASSERT_TRUE(plain.IsRunning()) << plain.Error().toStdString();
  QTemporaryDir temp;
  // A copy of the runner that can be taken away while its batch runs.
  const QString program = temp.filePath(u"ovseektest"_s);
  ASSERT_TRUE(QFile::copy(QStringLiteral(OVT_RUNNER_PATH), program));
  ASSERT_TRUE(
      QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  const QString out = temp.filePath(u"out"_s);
  QProcess process;
  process.setProcessEnvironment(HeadlessEnvironment());
  process.start(program, {u"--host"_s, first, u"--host"_s, second, u"--tracks"_s, u"1"_s,
                          u"--jobs"_s, u"1"_s, u"--out"_s, out});
  ASSERT_TRUE(process.waitForStarted());
  // The first host's part runs; the program goes; the part ends (killed), and
  // the second host's part cannot start.
  ASSERT_TRUE(WaitFor([&] { return SawRequestFor(stalling, "/Music/F1"); }));
  ASSERT_TRUE(QFile::remove(program));
  const QList<pid_t> parts = ChildrenOf(process.processId());
  ASSERT_EQ(parts.size(), 1);
  ::kill(parts.first(), SIGKILL);
  const bool ended = process.waitForFinished(120000);
  if (!ended) {
    process.kill();
    process.waitForFinished();
  }
  ASSERT_TRUE(ended) << "the batch ends by itself";
  EXPECT_EQ(process.exitCode(), 2);
  const QJsonObject row = SummaryRow(out, second);
  EXPECT_TRUE(
      row[u"problem"_s].toString().startsWith(u"the host's part of the batch could not start: "_s))
      << row[u"problem"_s].toString().toStdString();
  EXPECT_EQ(SummaryRow(out, first)[u"problem"_s].toString(),
            u"the host's part of the batch crashed"_s);
  EXPECT_TRUE(plain.RecordedRequests().isEmpty()) << "the second host was never asked";
}

// A host whose folder cannot be made in --out (a plain file has its name) is
// a problem row and trouble, in a batch of one host as in one of several.
TEST(Batch, AHostFolderThatCannotBeMadeIsTrouble) {
  const QString blocked = BatchAddr(25), other = BatchAddr(26);
  const TSimServer one(blocked, {u"--track"_s, PlainTrack, u"--no-ssdp"_s});
  const TSimServer two(other, {u"--track"_s, PlainTrack, u"--no-ssdp"_s});
  ASSERT_TRUE(one.IsRunning() && two.IsRunning());
  QTemporaryDir temp;
  const struct {
    const char *What;
    QStringList Hosts;
  } cases[] = {{"one host", {u"--host"_s, blocked}},
               {"two hosts", {u"--host"_s, blocked, u"--host"_s, other}}};
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    const QString out = temp.filePath(QString::number(++n));
    ASSERT_TRUE(QDir().mkpath(out));
    QFile file(QDir(out).filePath(blocked));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const TRunnerResult result =
        RunRunner(c.Hosts + QStringList{u"--tracks"_s, u"1"_s, u"--out"_s, out});
    ASSERT_TRUE(result.Exited);
    EXPECT_EQ(result.ExitCode, 2) << result.Out.toStdString() << result.Err.toStdString();
    const QJsonObject row = SummaryRow(out, blocked);
    EXPECT_FALSE(row[u"problem"_s].toString().isEmpty()) << result.Out.toStdString();
    EXPECT_EQ(result.OutLines()
                  .filter(QRegularExpression(
                      u"^%1\\s+not tested: "_s.arg(QRegularExpression::escape(blocked))))
                  .size(),
              1)
        << result.Out.toStdString();
    EXPECT_EQ(ReadJson(QDir(out).filePath(u"summary.json"_s))[u"exitCode"_s].toInt(), 2);
  }
}

// Every track counts once, by one rule, in the count line and summary.json: a
// track whose baseline run cannot be read failed (exit 2), in both.
TEST(Batch, TracksCountedByOneRule) {
  const TSimServer sim(BatchAddr(27), {u"--track"_s, PlainTrack, u"--no-ssdp"_s});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  QTemporaryDir temp;
  const QString before = temp.filePath(u"before"_s), after = temp.filePath(u"after"_s);
  ASSERT_EQ(
      RunRunner({u"--host"_s, BatchAddr(27), u"--tracks"_s, u"1"_s, u"--out"_s, before}).ExitCode,
      0);
  {
    QFile json(QDir(before).filePath(BatchAddr(27) + u"/1.json"_s));
    ASSERT_TRUE(json.open(QIODevice::WriteOnly | QIODevice::Truncate));
    json.write("not a run");
  }
  const TRunnerResult result = RunRunner({u"--host"_s, BatchAddr(27), u"--tracks"_s, u"1"_s,
                                          u"--baseline"_s, before, u"--out"_s, after});
  EXPECT_EQ(result.ExitCode, 2) << result.Err.toStdString();
  EXPECT_TRUE(result.Err.contains("1 tracks: 0 passed, 1 failed, 0 not tested"))
      << result.Err.toStdString();
  const QJsonObject summary = ReadJson(QDir(after).filePath(u"summary.json"_s));
  EXPECT_EQ(summary[u"tracks"_s].toInt(), 1);
  EXPECT_EQ(summary[u"failedTracks"_s].toInt(), 1);
  EXPECT_EQ(summary[u"interruptedTracks"_s].toInt(), 0);
  EXPECT_EQ(summary[u"untestedTracks"_s].toInt(), 0);
  EXPECT_EQ(summary[u"exitCode"_s].toInt(), 2);
}

// The folder of a --merge is a baseline as its jobs are: each track compared
// with its run in the job's folder. A track whose row is there but whose run
// file cannot be used is trouble that names it, not "not in the baseline".
TEST(Batch, AMergedFolderIsABaseline) {
  const QString host = BatchAddr(28);
  QTemporaryDir temp;
  const QString job = temp.filePath(u"jobs/job1"_s), merged = temp.filePath(u"merged"_s);
  {
    const TSimServer sim(host, {u"--track"_s, PlainTrack, u"--no-ssdp"_s});
    ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
    ASSERT_EQ(RunRunner({u"--host"_s, host, u"--tracks"_s, u"1"_s, u"--out"_s, job}).ExitCode, 0);
  }
  ASSERT_EQ(RunRunner({u"--merge"_s, job, u"--out"_s, merged, u"--quiet"_s}).ExitCode, 0);
  const struct {
    const char *What;
    QString Switch;
    bool Spoil; // the job's run file of the track is no run
    int Exit;
    QString Line;
  } cases[] = {
      {"a worse run", u"no-time-seek"_s, false, 1, u"Worse than the baseline."_s},
      {"an unusable run file", u"well-behaved"_s, true, 2, u"the baseline's run cannot be read"_s},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    if (c.Spoil) {
      QFile json(QDir(job).filePath(host + u"/1.json"_s));
      ASSERT_TRUE(json.open(QIODevice::WriteOnly | QIODevice::Truncate));
      json.write("[]");
    }
    const TSimServer sim(
        host, {u"--track"_s, u"1|Audio|1000000|200|%1|Plain"_s.arg(c.Switch), u"--no-ssdp"_s});
    ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
    const TRunnerResult result = RunRunner(
        {u"--host"_s, host, u"--tracks"_s, u"1"_s, u"--baseline"_s, merged, u"--timing-threshold"_s,
         u"1000000000"_s, u"--out"_s, temp.filePath(u"run%1"_s.arg(++n))});
    ASSERT_TRUE(result.Exited);
    EXPECT_EQ(result.ExitCode, c.Exit) << result.Out.toStdString() << result.Err.toStdString();
    const QStringList lines = result.OutLines().filter(host + u" 1: "_s);
    EXPECT_FALSE(lines.filter(c.Line).isEmpty()) << result.Out.toStdString();
    EXPECT_TRUE(lines.filter(u"not in the baseline"_s).isEmpty()) << result.Out.toStdString();
  }
  // A merged summary whose job folder holds no batch (or holds the merged
  // folder itself) opens nothing there: the row is trouble.
  const TSimServer sim(host, {u"--track"_s, PlainTrack, u"--no-ssdp"_s});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  const QString forged = temp.filePath(u"forged/merged"_s);
  ASSERT_TRUE(QDir().mkpath(forged));
  ASSERT_TRUE(QDir().mkpath(temp.filePath(u"forged/elsewhere/h"_s)));
  ASSERT_TRUE(QFile::copy(QDir(job).filePath(host + u"/1.xml"_s),
                          temp.filePath(u"forged/elsewhere/h/1.json"_s)));
  for (const QString &jobs : {u"[\"../elsewhere\"]"_s, u"[\"..\"]"_s}) {
    SCOPED_TRACE(jobs.toStdString());
    QFile summary(QDir(forged).filePath(u"summary.json"_s));
    ASSERT_TRUE(summary.open(QIODevice::WriteOnly | QIODevice::Truncate));
    summary.write(
        (u"{\"schemaVersion\":1,\"jobs\":%1,\"rows\":[{\"host\":\"%2\",\"key\":\"1\","
         u"\"exitCode\":0,\"tests\":[],\"files\":{\"json\":\"../elsewhere/h/1.json\"}}]}"_s.arg(
             jobs, host))
            .toUtf8());
    summary.close();
    const TRunnerResult result =
        RunRunner({u"--host"_s, host, u"--tracks"_s, u"1"_s, u"--baseline"_s, forged, u"--out"_s,
                   temp.filePath(u"run%1"_s.arg(++n))});
    EXPECT_EQ(result.ExitCode, 2) << result.Out.toStdString();
    EXPECT_TRUE(result.OutLines().contains(
        host + u" 1: the baseline's row of this track names no run file that can be read"_s))
        << result.Out.toStdString();
  }
}

// A server's name with a bidirectional override reaches summary.json as an
// escape, not as the character: the same name for a reader of the JSON, but
// nothing that turns a viewer's text around.
TEST(Batch, ServerTextInTheSummaryIsEscaped) {
  const QString name = u"Evil\u202Eeman"_s;
  const TSimServer sim(
      BatchAddr(29), {u"--track"_s, u"1|Audio|1000000|200|well-behaved|"_s + name, u"--no-ssdp"_s});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  QTemporaryDir temp;
  const QString out = temp.filePath(u"out"_s);
  const TRunnerResult result =
      RunRunner({u"--host"_s, BatchAddr(29), u"--all-tracks"_s, u"--out"_s, out, u"--quiet"_s});
  ASSERT_EQ(result.ExitCode, 0) << result.Err.toStdString();
  const QByteArray summary = ReadAll(QDir(out).filePath(u"summary.json"_s));
  EXPECT_FALSE(summary.contains("\xE2\x80\xAE")) << summary.constData();
  EXPECT_TRUE(summary.contains("Evil\\u202eeman")) << summary.constData();
  EXPECT_EQ(SummaryRow(out, BatchAddr(29))[u"name"_s].toString(), name);
}
