// Bounds that hold whatever the server announces or sends: the runner with
// the extended checks against hostile simulated servers on 127.0.27.N. For
// each server the run's wall time, its peak memory and the most its body store
// held are watched from outside and held to generous bounds that follow from
// the options (the run deadline, the store's budget, the bounds of each head),
// and the run says in every file what happened.
#include "CliTestSupport.h"
#include "HttpLog.h"
#include "RunModel.h"
#include "Sanitizer.h"
#include "SimServer.h"
#include "TempFileStream.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// What was seen of a child while it ran. The figures are samples: they can
// only fall short of the true peaks, so a bound they break is broken.
struct TWatched {
  bool Exited = false;
  int ExitCode = -1;
  qint64 WallMs = 0;
  qint64 PeakRssBytes = 0;  // VmHWM, the kernel's own peak of the resident set
  qint64 PeakTempBytes = 0; // the most its open files in the temporary folder held at once
  QByteArray Err;
};

// The peak resident set of a process so far, from /proc; 0 when gone.
qint64 PeakRss(qint64 APid) {
  QFile status(u"/proc/%1/status"_s.arg(APid));
  if (!status.open(QIODevice::ReadOnly))
    return 0;
  for (const QByteArray &line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:"))
      return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
  }
  return 0;
}

// The bytes the process's open files in AFolder hold now (the body store's
// files have no name in the folder, so they are found through the process).
qint64 TempBytes(qint64 APid, const QString &AFolder) {
  const QDir fds(u"/proc/%1/fd"_s.arg(APid));
  qint64 total = 0;
  for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
    const QString target = QFile::symLinkTarget(fds.filePath(fd));
    if (!target.startsWith(AFolder + u'/'))
      continue;
    struct stat info {};
    // The data blocks, not the file system's own: a large file's block map
    // and blocks reserved past its end count in st_blocks too, a few KiB
    // beyond what the file holds.
    if (::stat(QFile::encodeName(fds.filePath(fd)).constData(), &info) == 0) {
      const qint64 held = (qint64(info.st_size) + 4095) / 4096 * 4096;
      total += std::min(qint64(info.st_blocks) * 512, held);
    }
  }
  return total;
}

TWatched RunWatched(const QStringList &AArguments, const QString &ATempFolder, int ATimeoutMs) {
  TWatched watched;
  QProcessEnvironment environment = HeadlessEnvironment();
  environment.insert(u"TMPDIR"_s, ATempFolder);
  QProcess process;
  process.setProcessEnvironment(environment);
  process.setStandardOutputFile(QProcess::nullDevice());
  QElapsedTimer clock;
  clock.start();
  process.start(QStringLiteral(OVT_RUNNER_PATH), AArguments);
  if (!process.waitForStarted(10000))
    return watched;
  const qint64 pid = process.processId();
  while (!process.waitForFinished(50) && clock.elapsed() < ATimeoutMs) {
    watched.PeakRssBytes = std::max(watched.PeakRssBytes, PeakRss(pid));
    watched.PeakTempBytes = std::max(watched.PeakTempBytes, TempBytes(pid, ATempFolder));
  }
  watched.WallMs = clock.elapsed();
  watched.Exited = process.state() == QProcess::NotRunning;
  if (!watched.Exited) {
    process.kill();
    process.waitForFinished(5000);
  }
  watched.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  watched.Err = process.readAllStandardError();
  return watched;
}

struct TBoundsCase {
  const char *Name;
  int Address;                             // 127.0.27.N
  const char16_t *TrackLine;               // KEY|TYPE|SIZE|SECONDS|SWITCHES|NAME, key 2701
  QStringList Arguments;                   // besides the target and the files
  double DeadlineSeconds;                  // --deadline of the run
  qint64 MaxTempBytes;                     // the most the body store may hold at once
  qint64 MaxRssBytes;                      // the most the runner may hold in memory
  bool DeadlineReached;                    // the run ends at its deadline
  QStringList ReportHas;                   // lines the text report holds
  const char16_t *ReportPattern = nullptr; // and a line it holds that matches this
};

// Memory of a run with small heads and few blocks is some tens of MiB; the
// bounds leave several times that, plus what the bounds of heads allow.
constexpr qint64 BaseRss = 160 * MiB;

const TBoundsCase BoundsCases[] = {
    // The whole-track GET runs on without a length: 6.1 stops at its bound,
    // and so does the bytes group's own download, each in turn.
    {"endless_whole_body",
     1,
     u"2701|Audio|10000000|200|endless-whole-body|Endless",
     {u"--extended"_s, u"--repeat"_s, u"1"_s},
     300,
     10000000 + 2 * MiB,
     BaseRss,
     false,
     {u"Test result: FAIL ( Full download for the byte comparison: body larger than the limit of "
      u"11048576 bytes for an announced length of 10000000 bytes plus a margin of 1048576 bytes )"_s}},
    // 10^15 bytes for 200 s: an impossible size, no byte download believes it,
    // and the full download holds no more than the store's budget.
    {"impossible_size",
     2,
     u"2701|Audio|1000000000000000|200|well-behaved|Impossible",
     {u"--extended"_s, u"--repeat"_s, u"1"_s},
     300,
     TTempFileStream::DefaultBudget,
     BaseRss,
     false,
     {u"Test result: FAIL ( Content size impossible: Content-Length \"1000000000000000\", more "
      u"than 1000000000 bytes per second of media )"_s,
      u"Test result: Warning ( Test skipped \"No usable content size\" )"_s}},
    // A body in 1-byte writes above the least rate: the run ends at its deadline,
    // the request in flight cancelled, the tests after it not run.
    {"trickle_body_at_the_run_deadline",
     3,
     u"2701|Audio|10000000|200|trickle-body|Trickle",
     {u"--extended"_s, u"--repeat"_s, u"1"_s},
     20,
     10 * MiB,
     BaseRss,
     true,
     {u"Test result: FAIL ( Run not complete within its deadline of 20 seconds: the tests after "
      u"it were not run )"_s}},
    // 12000 header lines in every answer, 40 repetitions of each measured
    // request: the log shows a bounded part of each head and every output keeps
    // each head once, bounded.
    {"many_header_lines",
     4,
     u"2701|Audio|10000000|200|many-header-lines|Heads",
     {u"--extended"_s, u"--repeat"_s, u"40"_s},
     300,
     10000000 + 2 * MiB,
     BaseRss + 400 * 2 * MaxKeptHeadBytes,
     false,
     {},
     u"^\\(\\d+ more header lines, \\d+ bytes, not shown\\)$"},
};

// A case in test messages by its name.
void PrintTo(const TBoundsCase &ACase, std::ostream *AStream) {
  *AStream << ACase.Name;
}

class BoundsTest : public testing::TestWithParam<TBoundsCase> {};

TEST_P(BoundsTest, RunStaysWithinItsBoundsAndSaysWhatHappened) {
  const TBoundsCase &c = GetParam();
  const QString address = u"127.0.27.%1"_s.arg(c.Address);
  TSimServer sim(address, Track(QString::fromUtf16(c.TrackLine)));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  QTemporaryDir files;
  QTemporaryDir temp;
  ASSERT_TRUE(files.isValid() && temp.isValid());
  const QString report = files.filePath(u"report.txt"_s);
  const QString json = files.filePath(u"run.json"_s);
  const QString junit = files.filePath(u"run.xml"_s);
  const QString har = files.filePath(u"run.har"_s);
  const QStringList arguments = QStringList{u"--url"_s,
                                            sim.MediaUrl(u"2701"_s),
                                            u"--duration"_s,
                                            u"200"_s,
                                            u"--deadline"_s,
                                            QString::number(c.DeadlineSeconds),
                                            u"--quiet"_s,
                                            u"--report"_s,
                                            report,
                                            u"--json"_s,
                                            json,
                                            u"--junit"_s,
                                            junit,
                                            u"--har"_s,
                                            har} +
                                c.Arguments;
  // The run ends by its deadline; writing the files takes a moment more.
  const qint64 wallBound = qint64(c.DeadlineSeconds * 1000) + 60000;
  const TWatched run = RunWatched(arguments, temp.path(), int(wallBound) + 30000);

  ASSERT_TRUE(run.Exited) << c.Name;
  // Passed or failed; never trouble (2) and never a crash.
  EXPECT_TRUE(run.ExitCode == 0 || run.ExitCode == 1) << run.Err.constData();
  EXPECT_LE(run.WallMs, wallBound);
  if (!UnderAddressSanitizer) { // its shadow memory and quarantine are no measure of ours
    EXPECT_LE(run.PeakRssBytes, c.MaxRssBytes);
  }
  EXPECT_LE(run.PeakTempBytes, c.MaxTempBytes);
  EXPECT_EQ(BodyStoreFiles(temp.path()), QStringList());

  const QStringList lines = MaskedReportLines(ReadAll(report));
  for (const QString &line : c.ReportHas)
    EXPECT_TRUE(lines.contains(line)) << line.toStdString();
  if (c.ReportPattern != nullptr) {
    EXPECT_FALSE(lines.filter(QRegularExpression(QString::fromUtf16(c.ReportPattern))).isEmpty());
  }

  // Every file is written and says whether the deadline ended the run.
  const QJsonObject root = QJsonDocument::fromJson(ReadAll(json)).object();
  ASSERT_FALSE(root.isEmpty());
  EXPECT_EQ(root.value(u"deadlineReached"_s).toBool(), c.DeadlineReached);
  int notRun = 0;
  for (const QJsonValue &test : root.value(u"tests"_s).toArray()) {
    if (test[u"ran"_s].toBool())
      continue;
    ++notRun;
    if (c.DeadlineReached) {
      EXPECT_EQ(test[u"notRunReason"_s].toString(), u"run deadline"_s);
    }
  }
  EXPECT_EQ(notRun > 0, c.DeadlineReached);
  const QByteArray junitText = ReadAll(junit);
  EXPECT_EQ(junitText.contains("Not run: run deadline"), c.DeadlineReached);
  EXPECT_FALSE(QJsonDocument::fromJson(ReadAll(har)).object().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(HostileServers, BoundsTest, testing::ValuesIn(BoundsCases),
                         [](const testing::TestParamInfo<TBoundsCase> &AInfo) {
                           return std::string(AInfo.param.Name);
                         });

} // namespace
