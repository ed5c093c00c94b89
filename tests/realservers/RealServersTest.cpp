// Debian's minidlna and gerbera serving the committed media files: they start
// and stop cleanly, a UPnP search finds both, the tester's directory client
// lists every file with its resource and that resource's attributes, and each
// resource's URL answers byte ranges with the file's bytes.

#include "DeviceFinder.h"
#include "HttpClient.h"
#include "RealServerCases.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

class RealServerTest : public testing::TestWithParam<TServerCase> {
protected:
  void SetUp() override {
    if (!GetParam().Installed())
      GTEST_SKIP() << GetParam().Name << " is not installed (scripts/setup.sh installs it)";
  }

  // The server with the committed media.
  void Start() {
    FServer = GetParam().Start(MediaSource, 20000);
    ASSERT_TRUE(FServer->Ready()) << FServer->Error().toStdString();
  }

  std::unique_ptr<TMediaServerProcess> FServer;
};

TEST_P(RealServerTest, StartsServesAndStopsCleanly) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const QString folder = FServer->MediaFolder();
  EXPECT_TRUE(FServer->IsRunning());
  EXPECT_TRUE(QDir(folder).exists());
  EXPECT_EQ(FServer->Stop(), 0) << FServer->Log().toStdString();
  EXPECT_FALSE(FServer->IsRunning());
  FServer.reset();
  EXPECT_FALSE(QDir(folder).exists()) << "its temporary folder is left behind";
}

TEST_P(RealServerTest, BrowseListsEveryCommittedFileWithItsResource) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const TDirectoryService &service = FServer->Service();
  const TBrowseResult root = BrowseContentDirectory(service, u"0"_s, TBrowseFlag::DirectChildren);
  ASSERT_TRUE(root.Ok && !root.Fault && root.Error.isEmpty()) << root.Error.toStdString();
  ASSERT_FALSE(root.Objects.isEmpty());
  for (const TDidlObject &child : root.Objects) {
    EXPECT_TRUE(child.Container) << child.Title.toStdString();
    EXPECT_EQ(child.ParentId, u"0"_s);
    EXPECT_TRUE(child.Class.startsWith(u"object.container"_s)) << child.Class.toStdString();
  }
  // One child a page gives the same children (minidlna's root states a
  // TotalMatches of 0 on every page).
  TBrowseOptions onePerPage;
  onePerPage.PageSize = 1;
  const TBrowseResult paged =
      BrowseContentDirectory(service, u"0"_s, TBrowseFlag::DirectChildren, onePerPage);
  ASSERT_TRUE(paged.Ok && !paged.Fault) << paged.Error.toStdString();
  EXPECT_GE(paged.Pages, root.Objects.size()); // one object a page, really
  ASSERT_EQ(paged.Objects.size(), root.Objects.size());
  for (qsizetype i = 0; i < root.Objects.size(); ++i)
    EXPECT_EQ(paged.Objects[i].Id, root.Objects[i].Id);

  const TDirectoryWalk walk = WalkDirectory(service);
  ASSERT_TRUE(walk.Error.isEmpty()) << walk.Error.toStdString();
  const QString host = QUrl(FServer->DescriptionUrl()).host();
  for (const TCommittedMedia &media : CommittedMedia) {
    SCOPED_TRACE(media.File);
    const qint64 size = FileSize(media.File);
    ASSERT_GT(size, 0);
    const auto listed = Listed(walk, size);
    ASSERT_FALSE(listed.isEmpty()) << "no resource of " << size << " bytes";
    QStringList titles;
    for (const auto &[item, index] : listed) {
      titles << item.Title;
      const TDidlResource &resource = item.Resources[index];
      EXPECT_TRUE(item.Class.startsWith(QByteArray(media.MajorType) == "audio/"
                                            ? u"object.item.audioItem"_s
                                            : u"object.item.videoItem"_s))
          << item.Class.toStdString();
      EXPECT_TRUE(resource.Testable()) << resource.UntestableReason().toStdString();
      ASSERT_TRUE(resource.ProtocolInfo.Valid) << resource.ProtocolInfoText.toStdString();
      EXPECT_EQ(resource.ProtocolInfo.Protocol, u"http-get"_s);
      EXPECT_TRUE(
          resource.ProtocolInfo.ContentFormat.startsWith(QLatin1StringView(media.MajorType)))
          << resource.ProtocolInfo.ContentFormat.toStdString();
      // What the fourth field promises, read by the DLNA field reader.
      const TContentFeatures &features = resource.ProtocolInfo.Features;
      const QString format = resource.ProtocolInfo.ContentFormat;
      if (GetParam().DlnaFormats.contains(format)) {
        EXPECT_TRUE(features.HasOperations) << resource.ProtocolInfoText.toStdString();
        EXPECT_FALSE(features.TimeSeek);
        EXPECT_TRUE(features.ByteSeek);
        EXPECT_EQ(features.Converted, false);
        EXPECT_TRUE(features.Findings.isEmpty()) << features.Findings.join(u"; "_s).toStdString();
      } else {
        EXPECT_TRUE(features.Wildcard) << resource.ProtocolInfoText.toStdString();
        EXPECT_EQ(resource.ProtocolInfo.AdditionalInfo, u"*"_s);
      }
      ASSERT_TRUE(resource.DurationSeconds.has_value()) << resource.DurationText.toStdString();
      // Servers' durations differ from the file's by tens of milliseconds.
      EXPECT_NEAR(*resource.DurationSeconds, media.Duration, 0.5);
      EXPECT_EQ(resource.SampleFrequency, media.SampleFrequency);
      EXPECT_EQ(resource.Resolution, QString::fromLatin1(media.Resolution));
      ASSERT_TRUE(resource.Bitrate.has_value());
      // Bytes per second by the UPnP rule: the file's size over its duration,
      // within the rounding of a few seconds' headers. minidlna gives bits per
      // second for MP3 and FLAC instead.
      const double bytesPerSecond = double(size) / media.Duration;
      const double unit = GetParam().BitrateInBits.contains(format) ? 8 : 1;
      if (!GetParam().BitrateUnrelated.contains(format)) {
        EXPECT_NEAR(double(*resource.Bitrate), bytesPerSecond *unit, bytesPerSecond *unit * 0.25)
            << resource.Bitrate.value_or(-1);
      }
      EXPECT_EQ(QUrl(resource.Url).scheme(), u"http"_s) << resource.Url.toStdString();
      EXPECT_EQ(QUrl(resource.Url).host(), host) << resource.Url.toStdString();
    }
    // Titles with "&", "<", '"' and non-ASCII letters arrive decoded exactly once.
    const QString title = ExpectedTitle(GetParam(), media);
    EXPECT_TRUE(titles.contains(title)) << "no item titled " << title.toStdString() << ", only "
                                        << titles.join(u" | ").toStdString();

    // The folder that holds an item lists it when browsed on its own, and
    // BrowseMetadata of the item gives the item.
    const TBrowseResult siblings =
        BrowseContentDirectory(service, listed[0].first.ParentId, TBrowseFlag::DirectChildren);
    ASSERT_TRUE(siblings.Ok && !siblings.Fault) << siblings.Error.toStdString();
    EXPECT_TRUE(
        std::any_of(siblings.Objects.begin(), siblings.Objects.end(), [&](const TDidlObject &A) {
          return A.Id == listed[0].first.Id && !A.Container;
        }));
    const TBrowseResult metadata =
        BrowseContentDirectory(service, listed[0].first.Id, TBrowseFlag::Metadata);
    ASSERT_TRUE(metadata.Ok && !metadata.Fault) << metadata.Error.toStdString();
    ASSERT_EQ(metadata.Objects.size(), 1);
    EXPECT_EQ(metadata.Objects[0].Title, listed[0].first.Title);
    EXPECT_EQ(metadata.Objects[0].Resources.size(), listed[0].first.Resources.size());
  }
}

TEST_P(RealServerTest, MediaUrlAnswersByteRangesWithTheFilesBytes) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const TDirectoryWalk walk = WalkDirectory(FServer->Service());
  ASSERT_TRUE(walk.Error.isEmpty()) << walk.Error.toStdString();
  for (const TCommittedMedia &media : CommittedMedia) {
    SCOPED_TRACE(media.File);
    const QByteArray bytes = FileBytes(media.File);
    const qint64 size = bytes.size();
    const auto listed = Listed(walk, size);
    ASSERT_FALSE(listed.isEmpty());
    const TDidlResource &resource = listed[0].first.Resources[listed[0].second];
    const QString mimeType = resource.ProtocolInfo.ContentFormat;
    struct TRange {
      qint64 First;
      qint64 Last;
    };
    // Not "bytes=0-0": minidlna 1.3.0 answers it with the whole file (and a
    // Content-Range that says so); that is for the checks to report.
    for (const TRange range : {TRange{0, 1}, TRange{100, 199}, TRange{size - 100, size - 1}}) {
      SCOPED_TRACE(range.First);
      THttpClient client(TLogCallback(), 5000, 5000);
      client.SetRange("bytes=" + QByteArray::number(range.First) + '-' +
                      QByteArray::number(range.Last));
      QBuffer body;
      body.open(QIODevice::WriteOnly);
      ASSERT_TRUE(client.Get(resource.Url, body)) << client.ErrorMessage().toStdString();
      EXPECT_EQ(client.StatusCode(), 206) << client.ResponseHead().toStdString();
      EXPECT_EQ(client.ContentRangeStart(), range.First);
      EXPECT_EQ(client.ContentRangeEnd(), range.Last);
      EXPECT_EQ(client.ContentRangeInstanceLength(), size);
      EXPECT_EQ(client.Header("Content-Type"), mimeType);
      EXPECT_EQ(body.data(), bytes.mid(range.First, range.Last - range.First + 1));
    }
  }
}

TEST_P(RealServerTest, FileNeverListedEndsTheWaitWithTheServersLog) {
  // Both servers skip hidden files: this one is never listed.
  QTemporaryDir source;
  ASSERT_TRUE(source.isValid());
  ASSERT_TRUE(QFile::copy(MediaSource + u"/tone-440.mp3"_s, source.filePath(u".hidden.mp3"_s)));
  auto server = GetParam().Start(source.path(), 3000);
  EXPECT_FALSE(server->Ready());
  const std::string error = server->Error().toStdString();
  EXPECT_NE(error.find("not ready within 3 s"), std::string::npos) << error;
  EXPECT_NE(error.find(".hidden.mp3 is not listed"), std::string::npos) << error;
  EXPECT_NE(error.find(std::string("--- ") + GetParam().LogName + " ---"), std::string::npos)
      << error;
  const QString folder = server->MediaFolder();
  server.reset();
  EXPECT_FALSE(QDir(folder).exists());
}

INSTANTIATE_TEST_SUITE_P(RealServers, RealServerTest, testing::ValuesIn(ServerCases),
                         ServerCaseName);

using RealServersSearchTest = TBothServersTest;

TEST_F(RealServersSearchTest, SsdpSearchFindsBothAsMediaServers) {
  const TMiniDlnaServer &minidlna = *MiniDlna;
  const TGerberaServer &gerbera = *Gerbera;

  TDeviceFinder::TSettings settings;
  settings.SearchWindowMs = 2000;
  const QList<TUPnPDevice> devices =
      TDeviceFinder(settings).FindByType(u"urn:schemas-upnp-org:device:MediaServer:1"_s);
  QStringList found;
  for (const TUPnPDevice &device : devices)
    found << device.DocumentUrl;
  EXPECT_TRUE(found.contains(minidlna.DescriptionUrl())) << found.join(u' ').toStdString();
  EXPECT_TRUE(found.contains(gerbera.DescriptionUrl())) << found.join(u' ').toStdString();
  for (const TUPnPDevice &device : devices)
    EXPECT_FALSE(device.ModelName.isEmpty()) << device.DocumentUrl.toStdString();
}

} // namespace
