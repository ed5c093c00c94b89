// The runner against Debian's minidlna and gerbera serving the committed
// media: --discover --media-servers finds both, --browse lists the root and
// the media folder as the directory client reads them, --item runs the whole
// suite on the 185-second MP3 and MP4 with no FAIL line (each server keeps
// what its protocolInfo promises: minidlna refuses time seeks with 406 on
// DLNA.ORG_OP=01 content, gerbera promises nothing and ignores them), and a
// --container batch runs every item of the media folder.

#include "CliTestSupport.h"
#include "RealServerCases.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The lines of a run on standard output without their time stamps (progress
// and connection lines start with one; verdicts do not).
QStringList Verdicts(const TRunnerResult &ARun, const QString &AKind) {
  QStringList found;
  for (const QString &line : ARun.OutLines())
    if (line.startsWith(u"Test result: "_s + AKind + u" ( "_s))
      found.append(line);
  return found;
}

// What each server answers to the suite's time seeks, as the run says it.
QString TimeSeekLine(const TServerCase &AServer) {
  return AServer.PromisesByDlnaFields()
             ? u"Test result: Information ( Time seek not promised; refused as promised "
               "(DLNA.ORG_OP time digit 0 in protocolInfo): \"HTTP/1.1 406 Not Acceptable\" )"_s
             : u"Test result: Information ( Time seek not promised; ignored as promised "
               "(no DLNA promise): \"HTTP/1.1 200 OK\" )"_s;
}

class RealServerRunnerTest : public testing::TestWithParam<TServerCase> {
protected:
  void SetUp() override {
    if (!GetParam().Installed())
      GTEST_SKIP() << GetParam().Name << " is not installed (scripts/setup.sh installs it)";
    FServer = GetParam().Start(MediaSource, 20000);
    ASSERT_TRUE(FServer->Ready()) << FServer->Error().toStdString();
    FWalk = WalkDirectory(FServer->Service());
    ASSERT_TRUE(FWalk.Error.isEmpty()) << FWalk.Error.toStdString();
  }

  // The item of the committed file AMedia, as the directory client lists it.
  TDidlObject Item(const TCommittedMedia &AMedia) const {
    const auto listed = Listed(FWalk, FileSize(AMedia.File));
    return listed.isEmpty() ? TDidlObject() : listed.first().first;
  }

  TRunnerResult Run(const QStringList &AArguments) const {
    return RunRunner(QStringList{u"--device"_s, FServer->DescriptionUrl()} + AArguments);
  }

  std::unique_ptr<TMediaServerProcess> FServer;
  TDirectoryWalk FWalk;
};

TEST_P(RealServerRunnerTest, BrowseListsTheRootAndTheMediaFolder) {
  const TBrowseResult root =
      BrowseContentDirectory(FServer->Service(), u"0"_s, TBrowseFlag::DirectChildren);
  ASSERT_TRUE(root.Ok) << root.Error.toStdString();
  QStringList rootLines;
  for (const TDidlObject &object : root.Objects)
    rootLines << object.Id + u'\t' + object.Class + u'\t' + object.Title + u'\t' +
                     QString::number(object.Resources.size());
  const TRunnerResult listing = Run({u"--browse"_s});
  ASSERT_TRUE(listing.Exited);
  EXPECT_EQ(listing.ExitCode, 0) << listing.Err.constData();
  EXPECT_EQ(listing.OutLines(), rootLines);
  ASSERT_FALSE(rootLines.isEmpty());

  // The folder that holds the committed files lists each with its one resource.
  const TDidlObject mp3 = Item(LongMp3);
  ASSERT_FALSE(mp3.Id.isEmpty());
  const TRunnerResult folder = Run({u"--browse"_s, mp3.ParentId});
  ASSERT_TRUE(folder.Exited);
  EXPECT_EQ(folder.ExitCode, 0) << folder.Err.constData();
  const QStringList lines = folder.OutLines();
  for (const TCommittedMedia &media : CommittedMedia) {
    const TDidlObject item = Item(media);
    if (item.ParentId != mp3.ParentId)
      continue; // minidlna lists the folder's audio and video together, gerbera apart
    const QString line =
        item.Id + u'\t' + item.Class + u'\t' + ExpectedTitle(GetParam(), media) + u"\t1"_s;
    EXPECT_TRUE(lines.contains(line)) << line.toStdString() << " not in\n"
                                      << folder.Out.constData();
  }
}

// A well-behaved server's media folder reads without a note: the browse
// report holds its items and a single Pass, and --strict exits 0.
TEST_P(RealServerRunnerTest, BrowseReportOfTheMediaFolderHasNoWarning) {
  const TDidlObject mp3 = Item(LongMp3);
  ASSERT_FALSE(mp3.Id.isEmpty());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString json = dir.filePath(u"browse.json"_s);
  const QString report = dir.filePath(u"browse.txt"_s);
  const TRunnerResult run =
      Run({u"--browse"_s, mp3.ParentId, u"--strict"_s, u"--json"_s, json, u"--report"_s, report});
  ASSERT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  QFile file(json);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
  EXPECT_TRUE(root.value(u"warnings"_s).toArray().isEmpty()) << run.Err.constData();
  const QJsonArray checks = root.value(u"checks"_s).toArray();
  ASSERT_EQ(checks.size(), 1);
  EXPECT_EQ(checks.first().toObject().value(u"kind"_s).toString(), u"pass"_s);
  QStringList ids;
  for (const QJsonValue &object : root.value(u"objects"_s).toArray())
    ids << object.toObject().value(u"id"_s).toString();
  EXPECT_TRUE(ids.contains(mp3.Id)) << ids.join(u' ').toStdString();
  QFile text(report);
  ASSERT_TRUE(text.open(QIODevice::ReadOnly));
  EXPECT_FALSE(text.readAll().contains("Test result: Warning"));
}

TEST_P(RealServerRunnerTest, WholeRunsOfAnMp3AndAnMp4HaveNoFailLine) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const TCommittedMedia *media : {&LongMp3, &LongMp4}) {
    SCOPED_TRACE(media->File);
    const TDidlObject item = Item(*media);
    ASSERT_FALSE(item.Id.isEmpty());
    const QString json = dir.filePath(QString::fromLatin1(media->File) + u".json"_s);
    const TRunnerResult run = Run({u"--item"_s, item.Id, u"--json"_s, json});
    ASSERT_TRUE(run.Exited);
    EXPECT_EQ(run.ExitCode, 0) << run.Out.constData() << run.Err.constData();
    EXPECT_EQ(Verdicts(run, u"FAIL"_s), QStringList()) << run.Out.constData();
    const QStringList lines = run.OutLines();
    // The block naming the device, the item and the resource.
    EXPECT_TRUE(lines.contains(u"Test parameters: Media server: \"%1\" at %2"_s.arg(
        QString::fromLatin1(GetParam().FriendlyName), FServer->DescriptionUrl())))
        << run.Out.constData();
    EXPECT_TRUE(lines.contains(u"Test parameters: Directory item: \"%1\" (id \"%2\")"_s.arg(
        ExpectedTitle(GetParam(), *media), item.Id)))
        << run.Out.constData();
    EXPECT_TRUE(lines.contains(
        u"Test parameters: Resource: 1, \"%1\""_s.arg(item.Resources[0].ProtocolInfoText)))
        << run.Out.constData();
    // Time seeks were not promised and are not there: said once, and the
    // two time-seek tests skipped for that reason.
    EXPECT_TRUE(lines.contains(TimeSeekLine(GetParam()))) << run.Out.constData();
    EXPECT_EQ(lines.count(u"Test result: Information ( Test skipped \"Time seek not promised; "_s +
                          (GetParam().PromisesByDlnaFields() ? u"refused"_s : u"ignored"_s) +
                          u" as promised\" )"_s),
              2)
        << run.Out.constData();
    // Byte seeks work on both, and the whole file arrives.
    EXPECT_TRUE(lines.contains(u"Test result: Byte seek supported: True"_s));
    EXPECT_TRUE(
        lines.contains(u"Test result: Content size: %1 bytes"_s.arg(FileSize(media->File))));
    // gerbera sends no contentFeatures.dlna.org, even to a client that asks
    // for it (getContentFeatures.dlna.org: 1): the suite warns where it asks.
    const QString noFeatures =
        u"Test result: Warning ( Bad/missing \"ContentFeatures.dlna.org\" header/value )"_s;
    const QStringList warnings =
        GetParam().PromisesByDlnaFields() ? QStringList() : QStringList{noFeatures, noFeatures};
    EXPECT_EQ(Verdicts(run, u"Warning"_s), warnings) << run.Out.constData();
    EXPECT_EQ(lines.last(), u"Test result: Information ( Test suite Completed )"_s);

    const QJsonObject target =
        QJsonDocument::fromJson(ReadAll(json)).object().value(u"target"_s).toObject();
    EXPECT_EQ(target.value(u"itemId"_s).toString(), item.Id);
    EXPECT_EQ(target.value(u"url"_s).toString(), item.Resources[0].Url);
  }
}

TEST_P(RealServerRunnerTest, ContainerBatchRunsEveryItemOfTheMediaFolder) {
  const TDidlObject mp3 = Item(LongMp3);
  ASSERT_FALSE(mp3.Id.isEmpty());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString out = dir.filePath(u"out"_s);
  const TRunnerResult run = Run({u"--container"_s, mp3.ParentId, u"-q"_s, u"--out"_s, out});
  ASSERT_TRUE(run.Exited);
  const QJsonObject summary =
      QJsonDocument::fromJson(ReadAll(QDir(out).filePath(u"summary.json"_s))).object();
  QMap<QString, QJsonObject> rows;
  for (const QJsonValue &value : summary.value(u"rows"_s).toArray())
    rows.insert(value.toObject().value(u"key"_s).toString(), value.toObject());
  for (const TCommittedMedia &media : CommittedMedia) {
    SCOPED_TRACE(media.File);
    const TDidlObject item = Item(media);
    if (item.ParentId != mp3.ParentId)
      continue;
    ASSERT_TRUE(rows.contains(item.Id)) << run.Out.constData() << run.Err.constData();
    const QJsonObject row = rows.take(item.Id);
    EXPECT_EQ(row.value(u"host"_s).toString(), QUrl(FServer->DescriptionUrl()).host());
    if (media.LongEnough) {
      const QString report = QString::fromUtf8(ReadAll(
          QDir(out).filePath(row.value(u"files"_s).toObject().value(u"report"_s).toString())));
      EXPECT_EQ(row.value(u"failures"_s).toInt(), 0) << report.toStdString();
      EXPECT_TRUE(report.contains(TimeSeekLine(GetParam()))) << report.toStdString();
      continue;
    }
    // Shorter than the suite needs: not tested, with its duration, and no
    // failure of the batch (a rule of the suite, not a fault of the server).
    static const QRegularExpression tooShort(u"^[0-9.]+ s, shorter than 180 s$"_s);
    EXPECT_TRUE(row.value(u"notTested"_s).toString().contains(tooShort))
        << QJsonDocument(row).toJson().constData();
    EXPECT_EQ(row.value(u"failures"_s).toInt(), 0);
  }
  EXPECT_TRUE(rows.isEmpty()) << "rows of other items: "
                              << QStringList(rows.keys()).join(u' ').toStdString();
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  EXPECT_TRUE(QFile::exists(QDir(out).filePath(u"index.html"_s)));
  EXPECT_TRUE(QFile::exists(QDir(out).filePath(u"junit.xml"_s)));
}

INSTANTIATE_TEST_SUITE_P(RealServers, RealServerRunnerTest, testing::ValuesIn(ServerCases),
                         ServerCaseName);

using RealServersDiscoverTest = TBothServersTest;

TEST_F(RealServersDiscoverTest, DiscoverMediaServersListsBoth) {
  const TMiniDlnaServer &minidlna = *MiniDlna;
  const TGerberaServer &gerbera = *Gerbera;

  const TRunnerResult run = RunRunner({u"--discover"_s, u"--media-servers"_s});
  ASSERT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  // host TAB friendly name TAB model TAB description URL
  const auto listed = [&](const TMediaServerProcess &AServer, const char *AName) {
    for (const QString &line : run.OutLines()) {
      const QStringList fields = line.split(u'\t');
      if (fields.size() == 4 && fields[0] == QUrl(AServer.DescriptionUrl()).host() &&
          fields[1] == QString::fromLatin1(AName) && !fields[2].isEmpty() &&
          fields[3] == AServer.DescriptionUrl())
        return true;
    }
    return false;
  };
  EXPECT_TRUE(listed(minidlna, TMiniDlnaServer::FriendlyName)) << run.Out.constData();
  EXPECT_TRUE(listed(gerbera, TGerberaServer::FriendlyName)) << run.Out.constData();
}

} // namespace
