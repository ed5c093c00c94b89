// The runner against any media server's ContentDirectory, here the
// simulator's (127.0.24.N): --browse of the root and of a container, --item
// runs of the suite, --res, a --container batch with its files, --device
// HOST found by a search (this program runs in a private network namespace),
// usage errors, and directory faults that end with a clear message.
#include "CliTestSupport.h"
#include "SimServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

using namespace Qt::StringLiterals;

namespace {

// 127.0.24.N, a block apart from Addr's 127.0.4.N. Each test below starts its server on its own N.
QString DeviceAddr(int ALast) {
  return u"127.0.24.%1"_s.arg(ALast);
}

QString DescriptionUrl(const TSimServer &AServer) {
  return AServer.WebServiceUrl() + u"/DeviceDescription.xml"_s;
}

// Two songs and a video, all well-behaved; a title with markup and a tab.
const QStringList Tracks{u"--no-ssdp"_s,
                         u"--track"_s,
                         u"1001|Audio|10000000|200|well-behaved|First Song"_s,
                         u"--track"_s,
                         u"1002|Audio|2000000|200|well-behaved|Second\t<Song> & Co"_s,
                         u"--track"_s,
                         u"2001|Video|2000000|200|well-behaved|A Film"_s};

// An unreadable file or invalid JSON gives an empty object, so later lookups yield empty strings
// and arrays and fail expectations rather than crash.
QJsonObject ReadJson(const QString &AFile) {
  return QJsonDocument::fromJson(ReadAll(AFile)).object();
}

TEST(Device, BrowseListsTheRootAndAContainer) {
  TSimServer server(DeviceAddr(1), Tracks);
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();

  // Browsing with no object id lists the root: the Music and Video containers, as tab-separated
  // fields.
  const TRunnerResult root = RunRunner({u"--device"_s, DescriptionUrl(server), u"--browse"_s});
  ASSERT_TRUE(root.Exited);
  EXPECT_EQ(root.ExitCode, 0) << root.Err.constData();
  EXPECT_EQ(root.OutLines(), (QStringList{u"1\tobject.container.storageFolder\tMusic\t0"_s,
                                          u"2\tobject.container.storageFolder\tVideo\t0"_s}));

  // Server text as visible escapes: the title's tab makes no column.
  const TRunnerResult music =
      RunRunner({u"--device"_s, DescriptionUrl(server), u"--browse"_s, u"1"_s});
  ASSERT_TRUE(music.Exited);
  EXPECT_EQ(music.ExitCode, 0) << music.Err.constData();
  // The second title's tab shows as a literal backslash and t, so each line still splits into
  // exactly four fields.
  EXPECT_EQ(music.OutLines(),
            (QStringList{u"1$1001\tobject.item.audioItem.musicTrack\tFirst Song\t1"_s,
                         u"1$1002\tobject.item.audioItem.musicTrack\tSecond\\t<Song> & Co\t1"_s}));
}

TEST(Device, ItemRunsTheSuiteOnItsResource) {
  TSimServer server(DeviceAddr(2), Tracks);
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString json = dir.filePath(u"run.json"_s);

  // "1$1001" is the first song's item id, which sits in container 1.
  const TRunnerResult run = RunRunner(
      {u"--device"_s, DescriptionUrl(server), u"--item"_s, u"1$1001"_s, u"--json"_s, json});
  ASSERT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  EXPECT_FALSE(run.Out.contains("FAIL")) << run.Out.constData();
  EXPECT_TRUE(run.Err.contains("item \"1$1001\" \"First Song\", resource 1 of 1"))
      << run.Err.constData();
  const QJsonObject target = ReadJson(json).value(u"target"_s).toObject();
  EXPECT_EQ(target.value(u"url"_s).toString(), server.MediaUrl(u"1001"_s));
  EXPECT_EQ(target.value(u"host"_s).toString(), DeviceAddr(2));
  // The whole suite ran against the resource: its full download too.
  bool downloaded = false;
  // Only a GET for /Music/F1001 that reached port 52100 counts; the space after F1001 keeps longer
  // paths from matching.
  for (const auto &[port, head] : server.RecordedRequestsWithPort())
    downloaded = downloaded || (port == 52100 && head.startsWith("GET /Music/F1001 "));
  EXPECT_TRUE(downloaded);
}

TEST(Device, ResourcesChosenAndRefused) {
  // A caption as second resource, a file: URL, a resource on another host.
  TSimServer server(DeviceAddr(3), {u"--no-ssdp"_s, u"--track"_s,
                                    u"1001|Audio|2000000|200|caption-promise|Captioned"_s,
                                    u"--track"_s, u"1002|Audio|1000000|100|res-file-url|File"_s,
                                    u"--track"_s, u"1003|Audio|1000000|100|res-other-host|Away"_s});
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  const QString device = DescriptionUrl(server);
  struct TCase {
    QStringList Arguments;
    int ExitCode;
    QByteArray Err; // expected on standard error
  };
  // Each refusal ends with exit code 2 and names its reason on standard error; only the case with
  // the caption track and --res all succeeds.
  const QList<TCase> cases{
      {{u"--item"_s, u"1$1001"_s, u"--res"_s, u"all"_s}, 0, "resource 1 of 2"},
      {{u"--item"_s, u"1$1001"_s, u"--res"_s, u"2"_s}, 2, "it is a caption file, not media"},
      {{u"--item"_s, u"1$1001"_s, u"--res"_s, u"3"_s}, 2, "has 2 resources, no resource 3"},
      {{u"--item"_s, u"1$1002"_s}, 2, "no resource that can be tested: resource 1: its URL"},
      {{u"--item"_s, u"1$1003"_s}, 2, "names the host \"127.0.0.254\", not the device's"},
      {{u"--item"_s, u"1"_s}, 2, "\"1\" is a container"},
      {{u"--item"_s, u"1$9999"_s}, 2, "701"},
  };
  for (const TCase &testCase : cases) {
    // -q and the device come first in every case, followed by the case's own arguments.
    const TRunnerResult run =
        RunRunner(QStringList{u"--device"_s, device, u"-q"_s} + testCase.Arguments);
    ASSERT_TRUE(run.Exited);
    EXPECT_EQ(run.ExitCode, testCase.ExitCode)
        << testCase.Arguments.join(u' ').toStdString() << run.Err.constData();
    EXPECT_TRUE(run.Err.contains(testCase.Err))
        << testCase.Arguments.join(u' ').toStdString() << ": " << run.Err.constData();
  }
  // --res all ran the one media resource only.
  const TRunnerResult all =
      RunRunner({u"--device"_s, device, u"-q"_s, u"--item"_s, u"1$1001"_s, u"--res"_s, u"all"_s});
  // The captioned item has two resources, but only one "resource " line appears, so the caption
  // was skipped.
  EXPECT_EQ(all.Err.count("resource "), 1) << all.Err.constData();
}

TEST(Device, ContainerBatchWritesTheFilesOfEachItem) {
  TSimServer server(DeviceAddr(4), Tracks);
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString out = dir.filePath(u"out"_s);

  // A recursive batch from the root writes every item's files plus a summary, an index and a
  // combined JUnit file into out.
  const TRunnerResult run = RunRunner({u"--device"_s, DescriptionUrl(server), u"--container"_s,
                                       u"0"_s, u"--recursive"_s, u"--out"_s, out});
  ASSERT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, 0) << run.Out.constData() << run.Err.constData();
  const QJsonObject summary = ReadJson(QDir(out).filePath(u"summary.json"_s));
  const QJsonArray rows = summary.value(u"rows"_s).toArray();
  QStringList keys;
  for (const QJsonValue &value : rows) {
    const QJsonObject row = value.toObject();
    keys.append(row.value(u"key"_s).toString());
    EXPECT_EQ(row.value(u"host"_s).toString(), DeviceAddr(4));
    // The "files" paths are relative to out; every row must name four files that exist.
    for (const QString &file : {u"report"_s, u"json"_s, u"html"_s, u"junit"_s})
      EXPECT_TRUE(QFile::exists(
          QDir(out).filePath(row.value(u"files"_s).toObject().value(file).toString())))
          << file.toStdString() << " of " << keys.last().toStdString();
  }
  // The rows come in this order: both songs of container 1, then the film of container 2.
  EXPECT_EQ(keys, (QStringList{u"1$1001"_s, u"1$1002"_s, u"2$2001"_s}));
  EXPECT_TRUE(QFile::exists(QDir(out).filePath(u"index.html"_s)));
  EXPECT_TRUE(QFile::exists(QDir(out).filePath(u"junit.xml"_s)));
  for (const QString &key : keys)
    EXPECT_TRUE(run.Out.contains(key.toUtf8())) << run.Out.constData();

  // Without --recursive the root holds no items.
  const TRunnerResult flat = RunRunner({u"--device"_s, DescriptionUrl(server), u"--container"_s,
                                        u"0"_s, u"--out"_s, dir.filePath(u"flat"_s)});
  // The root holds only containers, so a flat batch finds no item and ends with usage code 2.
  EXPECT_EQ(flat.ExitCode, 2);
  EXPECT_TRUE(flat.Err.contains("no item below \"0\"")) << flat.Err.constData();
  // --max-items bounds the batch.
  const TRunnerResult capped =
      RunRunner({u"--device"_s, DescriptionUrl(server), u"--container"_s, u"0"_s, u"--recursive"_s,
                 u"--max-items"_s, u"1"_s, u"--out"_s, dir.filePath(u"capped"_s)});
  EXPECT_EQ(capped.ExitCode, 0) << capped.Err.constData();
  EXPECT_EQ(ReadJson(dir.filePath(u"capped/summary.json"_s)).value(u"rows"_s).toArray().size(), 1);
}

TEST(Device, DirectoryGroupHoldsTheItemsClaimsAgainstTheWire) {
  // A wrong res@size and a transcode that answers 404; a second item whose
  // DIDL-Lite uses an undeclared prefix.
  TSimServer server(DeviceAddr(20),
                    {u"--no-ssdp"_s, u"--track"_s,
                     u"1001|Audio|2000000|200|res-size-wrong,transcode-404|Sized"_s, u"--track"_s,
                     u"1002|Audio|2000000|200|undeclared-prefix|Prefixed"_s});
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  // Only the directory group runs against the first item, whose two faults each give a FAIL, so
  // the exit code is 1.
  const TRunnerResult item = RunRunner({u"--device"_s, DescriptionUrl(server), u"--item"_s,
                                        u"1$1001"_s, u"--checks"_s, u"directory"_s});
  ASSERT_TRUE(item.Exited);
  EXPECT_EQ(item.ExitCode, 1) << item.Err.constData();
  for (const char *expected :
       {"7.1 Directory promises against the wire",
        "Test result: FAIL ( HEAD resource 1 answered Content-Length 2000000 where res@size "
        "states 2001000 )",
        "Test result: FAIL ( GET resource 2 with getcontentFeatures.dlna.org: 1 got HTTP/1.1 404 "
        "Not Found"})
    EXPECT_TRUE(item.Out.contains(expected)) << expected << "\n" << item.Out.constData();

  // In a container batch each item's report carries the notes on its own listing.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString out = dir.filePath(u"out"_s);
  // Container 1 without --recursive holds both songs, so the batch yields two rows.
  const TRunnerResult batch = RunRunner({u"--device"_s, DescriptionUrl(server), u"--container"_s,
                                         u"1"_s, u"--out"_s, out, u"--checks"_s, u"directory"_s});
  ASSERT_TRUE(batch.Exited);
  const QJsonArray rows =
      ReadJson(QDir(out).filePath(u"summary.json"_s)).value(u"rows"_s).toArray();
  ASSERT_EQ(rows.size(), 2) << batch.Err.constData();
  for (const QJsonValue &value : rows) {
    const QJsonObject row = value.toObject();
    const QByteArray report =
        ReadAll(QDir(out).filePath(row.value(u"files"_s).toObject().value(u"report"_s).toString()));
    ASSERT_FALSE(report.isEmpty()) << row.value(u"key"_s).toString().toStdString();
    // The prefix warning must appear only in 1$1002's report and the size failure only in the
    // other one, so no item's report carries another item's notes.
    const bool prefixed = row.value(u"key"_s).toString() == u"1$1002"_s;
    EXPECT_EQ(report.contains("Test result: Warning ( the directory's answer: "), prefixed)
        << report.constData();
    EXPECT_EQ(report.contains("where res@size states 2001000"), !prefixed) << report.constData();
  }
}

TEST(Device, HostIsFoundBySearch) {
  // Unlike the other tests, this server keeps SSDP, since --no-ssdp is not passed, so --device
  // with a bare host has something to find.
  TSimServer server(DeviceAddr(5),
                    {u"--track"_s, u"1001|Audio|10000000|200|well-behaved|First Song"_s});
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  // Both the bare host and the host with port 52199 find the server.
  for (const QString &device : {DeviceAddr(5), DeviceAddr(5) + u":52199"_s}) {
    const TRunnerResult run = RunRunner({u"--device"_s, device, u"--browse"_s, u"1"_s});
    ASSERT_TRUE(run.Exited);
    EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
    EXPECT_EQ(run.OutLines(),
              QStringList{u"1$1001\tobject.item.audioItem.musicTrack\tFirst Song\t1"_s});
  }
  // No server runs at .6, and port 8200 does not match the server at .5, so both searches fail.
  for (const QString &device : {DeviceAddr(6), DeviceAddr(5) + u":8200"_s}) {
    const TRunnerResult none = RunRunner({u"--device"_s, device, u"--browse"_s});
    EXPECT_EQ(none.ExitCode, 2);
    EXPECT_TRUE(none.Err.contains("no media server found at")) << none.Err.constData();
  }
}

TEST(Device, UsageErrors) {
  // No server is started at .99, so every case must stop at argument checking: exit code 2, the
  // message on standard error, and nothing on standard output.
  const QString device = u"http://127.0.24.99:52199/DeviceDescription.xml"_s;
  const QList<QPair<QStringList, QByteArray>> cases{
      {{u"--browse"_s}, "need --device"},
      {{u"--device"_s, u""_s, u"--browse"_s}, "--device needs a description URL"},
      {{u"--device"_s, device}, "one of --browse [ID], --item ID and --container ID"},
      {{u"--device"_s, device, u"--browse"_s, u"--item"_s, u"1"_s}, "one of --browse"},
      {{u"--device"_s, device, u"--browse"_s, u"1"_s, u"2"_s}, "unexpected argument \"2\""},
      {{u"--device"_s, device, u"--browse"_s, u"--res"_s, u"1"_s},
       "--res does not apply to --browse"},
      {{u"--device"_s, device, u"--item"_s, u"x"_s, u"--res"_s, u"0"_s}, "--res needs"},
      {{u"--device"_s, device, u"--item"_s, u"x"_s, u"--res"_s, u"all"_s, u"--json"_s, u"f"_s},
       "--res all writes no result files"},
      {{u"--device"_s, device, u"--item"_s, u"x"_s, u"--recursive"_s},
       "--recursive does not apply to --item"},
      {{u"--device"_s, device, u"--item"_s, u"x"_s, u"--max-items"_s, u"5"_s},
       "--max-items does not apply to --item"},
      {{u"--device"_s, device, u"--browse"_s, u"--junit"_s, u"f"_s},
       "--junit does not apply to --browse"},
      {{u"--device"_s, device, u"--browse"_s, u"--max-items"_s, u"0"_s}, "--max-items needs"},
      {{u"--device"_s, device, u"--container"_s, u"1"_s}, "--container needs --out DIR"},
      {{u"--device"_s, device, u"--container"_s, u"1"_s, u"--out"_s, u"d"_s, u"--report"_s, u"r"_s},
       "--report does not apply to --container"},
      {{u"--device"_s, device, u"--browse"_s, u"--out"_s, u"d"_s},
       "--out does not apply to --browse"},
      {{u"--device"_s, device, u"--browse"_s, u"--host"_s, u"h"_s},
       "--host does not apply to --browse"},
      {{u"--device"_s, device, u"--item"_s, u""_s}, "an object id is not empty"},
      {{u"--device"_s, u"a/b"_s, u"--browse"_s}, "needs a description URL or HOST[:PORT]"},
  };
  for (const auto &[arguments, message] : cases) {
    const TRunnerResult run = RunRunner(arguments);
    ASSERT_TRUE(run.Exited);
    EXPECT_EQ(run.ExitCode, 2) << arguments.join(u' ').toStdString();
    EXPECT_TRUE(run.Err.contains(message))
        << arguments.join(u' ').toStdString() << ": " << run.Err.constData();
    EXPECT_TRUE(run.Out.isEmpty()) << arguments.join(u' ').toStdString();
  }
  // --help lists the --device form on standard output.
  const TRunnerResult help = RunRunner({u"--help"_s});
  EXPECT_TRUE(help.Out.contains("--device URL|HOST[:PORT]"));
}

TEST(Device, DirectoryFaultsEndWithAClearMessage) {
  struct TCase {
    QString Fault;
    QStringList Arguments;
    QByteArray Err;
  };
  const QList<TCase> cases{
      {u"root-metadata-500"_s, {u"--item"_s, u"0"_s}, "501"},
      {u"result-not-xml"_s, {u"--browse"_s}, "cannot browse \"0\""},
      {u"control-off-host"_s, {u"--browse"_s}, "is not on the description's host"},
      {u"control-off-host"_s,
       {u"--container"_s, u"1"_s, u"--out"_s, u"OUT"_s},
       "is not on the description's host"},
  };
  int address = 10;
  for (const TCase &testCase : cases) {
    TSimServer server(DeviceAddr(address++), QStringList{u"--cd-fault"_s, testCase.Fault} + Tracks);
    ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
    QTemporaryDir dir;
    QStringList arguments = testCase.Arguments;
    // The "OUT" placeholder becomes a path inside this case's temporary directory;
    // replaceInStrings changes every argument that contains it.
    arguments.replaceInStrings(u"OUT"_s, dir.filePath(u"out"_s));
    const TRunnerResult run =
        RunRunner(QStringList{u"--device"_s, DescriptionUrl(server)} + arguments);
    ASSERT_TRUE(run.Exited) << testCase.Fault.toStdString();
    EXPECT_EQ(run.ExitCode, 2) << testCase.Fault.toStdString() << run.Err.constData();
    EXPECT_TRUE(run.Err.contains(testCase.Err))
        << testCase.Fault.toStdString() << ": " << run.Err.constData();
  }
}

TEST(Device, InterruptionCancelsABrowse) {
  // The answer trickles in for a minute: Ctrl-C ends the Browse, not its deadline.
  TSimServer server(DeviceAddr(20), QStringList{u"--cd-fault"_s, u"trickle-answer"_s} + Tracks);
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  QProcess process;
  process.setProcessEnvironment(HeadlessEnvironment());
  process.start(QStringLiteral(OVT_RUNNER_PATH),
                {u"--device"_s, DescriptionUrl(server), u"--browse"_s});
  ASSERT_TRUE(process.waitForStarted());
  // Polls the simulator's recorded request heads for the Browse POST, every 20 ms for up to 20
  // seconds, so SIGINT is sent only while the Browse is under way.
  const auto browsing = [&] {
    for (const QByteArray &head : server.RecordedRequests())
      if (head.startsWith("POST /ContentDirectory/control "))
        return true;
    return false;
  };
  const QDeadlineTimer deadline(20000);
  while (!browsing() && !deadline.hasExpired())
    QThread::msleep(20);
  ASSERT_TRUE(browsing());
  ::kill(pid_t(process.processId()), SIGINT);
  ASSERT_TRUE(process.waitForFinished(20000));
  // The run must end within 20 seconds, well inside the minute the answer trickles, with exit code
  // 2 and the interruption message.
  EXPECT_EQ(process.exitCode(), 2);
  EXPECT_TRUE(process.readAllStandardError().contains("ovseektest: interrupted"));
}

} // namespace
