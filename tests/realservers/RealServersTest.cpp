// Debian's minidlna and gerbera serving the committed media files: they start
// and stop cleanly, a UPnP search finds both, Browse lists every file with its
// resource, and each resource's URL answers byte ranges with the file's bytes.

#include "DeviceFinder.h"
#include "DirectoryWalk.h"
#include "GerberaServer.h"
#include "HttpClient.h"
#include "MiniDlnaServer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

using namespace Qt::StringLiterals;

namespace {

const QString MediaSource = QStringLiteral(OVT_TEST_MEDIA_DIR);

// What the committed files hold (tests/data/media/README.md); sizes and bytes
// are read from the files.
struct TCommittedMedia {
  const char *File;
  const char *Title; // UTF-8
  double Duration;   // seconds
  const char *MajorType;
};

const TCommittedMedia CommittedMedia[] = {
    {"tone-440.mp3", "Salt & Pepper", 5.0, "audio/"},
    {"chord-330.flac", "Chord <A> & \"B\"", 3.0, "audio/"},
    {"greeting-550.ogg", "Grüße aus Köln – Ωμέγα", 4.0, "audio/"},
    {"pattern-160x120.mp4", "Café Übersicht – Teststreifen", 5.0, "video/"},
};

QByteArray FileBytes(const char *AFile) {
  QFile file(MediaSource + u'/' + QString::fromUtf8(AFile));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "H+:MM:SS[.F+]" in seconds; nothing when it is not of that form.
std::optional<double> DurationSeconds(const QString &AText) {
  static const QRegularExpression form(u"^(\\d+):([0-5]\\d):([0-5]\\d(?:\\.\\d+)?)$"_s);
  const QRegularExpressionMatch match = form.match(AText);
  if (!match.hasMatch())
    return std::nullopt;
  return match.captured(1).toDouble() * 3600 + match.captured(2).toDouble() * 60 +
         match.captured(3).toDouble();
}

struct TServerCase {
  const char *Name;
  bool (*Installed)();
  std::function<std::unique_ptr<TMediaServerProcess>(const QString &ASource, int ATimeoutMs)> Start;
  const char *LogName; // the log file it writes besides its output
  // The video's title is its tag; else the file's name (gerbera 1.1 reads no
  // video tags).
  bool VideoTitleFromTag;
};

const TServerCase ServerCases[] = {
    {"minidlna", &TMiniDlnaServer::Installed,
     [](const QString &ASource, int ATimeoutMs) {
       return std::make_unique<TMiniDlnaServer>(ASource, ATimeoutMs);
     },
     "minidlna.log", true},
    {"gerbera", &TGerberaServer::Installed,
     [](const QString &ASource, int ATimeoutMs) {
       return std::make_unique<TGerberaServer>(ASource, ATimeoutMs);
     },
     "gerbera.log", false},
};

void PrintTo(const TServerCase &ACase, std::ostream *AOut) {
  *AOut << ACase.Name;
}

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

  // Every item whose resource is as large as the committed file, with that resource.
  QList<QPair<TDirectoryObject, TDirectoryResource>> Listed(const TDirectoryWalk &AWalk,
                                                            qint64 ASize) const {
    QList<QPair<TDirectoryObject, TDirectoryResource>> found;
    for (const TDirectoryObject &item : AWalk.Items)
      for (const TDirectoryResource &resource : item.Resources)
        if (resource.Attributes.value(u"size"_s).toLongLong() == ASize)
          found.append({item, resource});
    return found;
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
  QList<TDirectoryObject> root;
  QString error;
  ASSERT_TRUE(BrowseChildren(FServer->ControlUrl(), u"0"_s, &root, &error)) << error.toStdString();
  ASSERT_FALSE(root.isEmpty());
  for (const TDirectoryObject &child : root)
    EXPECT_TRUE(child.IsContainer) << child.Title.toStdString();
  // One child a page gives the same children (minidlna's root states a
  // TotalMatches of 0 on every page).
  QList<TDirectoryObject> paged;
  ASSERT_TRUE(BrowseChildren(FServer->ControlUrl(), u"0"_s, &paged, &error, 1))
      << error.toStdString();
  ASSERT_EQ(paged.size(), root.size());
  for (qsizetype i = 0; i < root.size(); ++i)
    EXPECT_EQ(paged[i].Id, root[i].Id);

  const TDirectoryWalk walk = WalkDirectory(FServer->ControlUrl());
  ASSERT_TRUE(walk.Error.isEmpty()) << walk.Error.toStdString();
  const QString host = QUrl(FServer->DescriptionUrl()).host();
  for (const TCommittedMedia &media : CommittedMedia) {
    SCOPED_TRACE(media.File);
    const qint64 size = FileBytes(media.File).size();
    ASSERT_GT(size, 0);
    const auto listed = Listed(walk, size);
    ASSERT_FALSE(listed.isEmpty()) << "no resource of " << size << " bytes";
    const bool titleFromTag =
        QByteArray(media.MajorType) == "audio/" || GetParam().VideoTitleFromTag;
    const QString title =
        titleFromTag ? QString::fromUtf8(media.Title) : QString::fromUtf8(media.File);
    QStringList titles;
    for (const auto &[item, resource] : listed) {
      titles << item.Title;
      const QStringList protocolInfo = resource.Attributes.value(u"protocolInfo"_s).split(u':');
      ASSERT_EQ(protocolInfo.size(), 4)
          << resource.Attributes.value(u"protocolInfo"_s).toStdString();
      EXPECT_EQ(protocolInfo[0], u"http-get"_s);
      EXPECT_TRUE(protocolInfo[2].startsWith(QLatin1StringView(media.MajorType)))
          << protocolInfo[2].toStdString();
      const auto duration = DurationSeconds(resource.Attributes.value(u"duration"_s));
      ASSERT_TRUE(duration.has_value()) << resource.Attributes.value(u"duration"_s).toStdString();
      // Servers' durations differ from the file's by tens of milliseconds.
      EXPECT_NEAR(*duration, media.Duration, 0.5);
      EXPECT_EQ(QUrl(resource.Url).scheme(), u"http"_s) << resource.Url.toStdString();
      EXPECT_EQ(QUrl(resource.Url).host(), host) << resource.Url.toStdString();
    }
    // Titles with "&", "<", '"' and non-ASCII letters arrive decoded exactly once.
    EXPECT_TRUE(titles.contains(title)) << "no item titled " << title.toStdString() << ", only "
                                        << titles.join(u" | ").toStdString();

    // The folder that holds an item lists it when browsed on its own.
    QList<TDirectoryObject> siblings;
    ASSERT_TRUE(BrowseChildren(FServer->ControlUrl(), listed[0].first.ParentId, &siblings, &error))
        << error.toStdString();
    EXPECT_TRUE(std::any_of(siblings.begin(), siblings.end(), [&](const TDirectoryObject &A) {
      return A.Id == listed[0].first.Id && !A.IsContainer;
    }));
  }
}

TEST_P(RealServerTest, MediaUrlAnswersByteRangesWithTheFilesBytes) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const TDirectoryWalk walk = WalkDirectory(FServer->ControlUrl());
  ASSERT_TRUE(walk.Error.isEmpty()) << walk.Error.toStdString();
  for (const TCommittedMedia &media : CommittedMedia) {
    SCOPED_TRACE(media.File);
    const QByteArray bytes = FileBytes(media.File);
    const qint64 size = bytes.size();
    const auto listed = Listed(walk, size);
    ASSERT_FALSE(listed.isEmpty());
    const TDirectoryResource &resource = listed[0].second;
    const QString mimeType = resource.Attributes.value(u"protocolInfo"_s).section(u':', 2, 2);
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
                         [](const testing::TestParamInfo<TServerCase> &AInfo) {
                           return std::string(AInfo.param.Name);
                         });

TEST(RealServersSearchTest, SsdpSearchFindsBothAsMediaServers) {
  if (!TMiniDlnaServer::Installed() || !TGerberaServer::Installed())
    GTEST_SKIP() << "minidlna or gerbera is not installed (scripts/setup.sh installs them)";
  TMiniDlnaServer minidlna(MediaSource);
  ASSERT_TRUE(minidlna.Ready()) << minidlna.Error().toStdString();
  TGerberaServer gerbera(MediaSource);
  ASSERT_TRUE(gerbera.Ready()) << gerbera.Error().toStdString();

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

  EXPECT_EQ(minidlna.Stop(), 0) << minidlna.Log().toStdString();
  EXPECT_EQ(gerbera.Stop(), 0) << gerbera.Log().toStdString();
}

} // namespace
