#pragma once

// What the tests against real media servers share: the committed media
// (tests/data/media) and what each server is known to make of them, the two
// servers as a table of cases, and finding a committed file's item in a
// walk of the server's directory.

#include "DirectoryWalk.h"
#include "GerberaServer.h"
#include "MiniDlnaServer.h"

#include <QFile>
#include <QList>
#include <QPair>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

#ifndef OVT_TEST_MEDIA_DIR
#error "OVT_TEST_MEDIA_DIR names the committed media folder"
#endif

inline const QString MediaSource = QStringLiteral(OVT_TEST_MEDIA_DIR);

// What the committed files hold (tests/data/media/README.md); sizes and bytes
// are read from the files.
struct TCommittedMedia {
  const char *File;
  const char *Title; // UTF-8
  double Duration;   // seconds
  const char *MajorType;
  int SampleFrequency;    // of its (first) audio stream
  const char *Resolution; // videos; empty for audio
  bool LongEnough;        // at least the 180 s a whole run of the suite needs
};

inline const TCommittedMedia CommittedMedia[] = {
    {"tone-440.mp3", "Salt & Pepper", 5.0, "audio/", 44100, "", false},
    {"chord-330.flac", "Chord <A> & \"B\"", 3.0, "audio/", 22050, "", false},
    {"greeting-550.ogg", "Grüße aus Köln – Ωμέγα", 4.0, "audio/", 22050, "", false},
    {"pattern-160x120.mp4", "Café Übersicht – Teststreifen", 5.0, "video/", 44100, "160x120",
     false},
    {"tone-220-185s.mp3", "Slow Tone (185 s)", 185.0, "audio/", 24000, "", true},
    {"pattern-64x48-185s.mp4", "Slow Pattern (185 s)", 185.0, "video/", 8000, "64x48", true},
};

inline const TCommittedMedia &LongMp3 = CommittedMedia[4];
inline const TCommittedMedia &LongMp4 = CommittedMedia[5];

inline QByteArray FileBytes(const char *AFile) {
  QFile file(MediaSource + u'/' + QString::fromUtf8(AFile));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline qint64 FileSize(const char *AFile) {
  return QFile(MediaSource + u'/' + QString::fromUtf8(AFile)).size();
}

struct TServerCase {
  const char *Name;
  bool (*Installed)();
  std::function<std::unique_ptr<TMediaServerProcess>(const QString &ASource, int ATimeoutMs)> Start;
  const char *FriendlyName;
  const char *LogName; // the log file it writes besides its output
  // The video's title is its tag; else the file's name (gerbera 1.1 reads no
  // video tags).
  bool VideoTitleFromTag;
  // The content formats (MIME types) whose protocolInfo has DLNA fields with
  // DLNA.ORG_OP=01 (byte seeks promised, time seeks not) as its fourth field;
  // the others have "*" (nothing promised). Both long files are of them.
  QStringList DlnaFormats;
  // The formats whose bitrate is in bits per second (the UPnP unit is bytes
  // per second), and those whose bitrate is no rate of the file at all.
  QStringList BitrateInBits;
  QStringList BitrateUnrelated;

  bool PromisesByDlnaFields() const { return !DlnaFormats.isEmpty(); }
};

inline const TServerCase ServerCases[] = {
    {"minidlna",
     &TMiniDlnaServer::Installed,
     [](const QString &ASource, int ATimeoutMs) {
       return std::make_unique<TMiniDlnaServer>(ASource, ATimeoutMs);
     },
     TMiniDlnaServer::FriendlyName,
     "minidlna.log",
     true,
     {QStringLiteral("audio/mpeg"), QStringLiteral("video/mp4")},
     {QStringLiteral("audio/mpeg"), QStringLiteral("audio/x-flac")},
     // 24 for the 4-second Vorbis file of 7368 bytes.
     {QStringLiteral("audio/ogg")}},
    {"gerbera",
     &TGerberaServer::Installed,
     [](const QString &ASource, int ATimeoutMs) {
       return std::make_unique<TGerberaServer>(ASource, ATimeoutMs);
     },
     TGerberaServer::FriendlyName,
     "gerbera.log",
     false,
     {},
     {},
     {}},
};

inline void PrintTo(const TServerCase &ACase, std::ostream *AOut) {
  *AOut << ACase.Name;
}

// Every item of the walk with a resource as large as the committed file, with
// that resource's index.
inline QList<QPair<TDidlObject, int>> Listed(const TDirectoryWalk &AWalk, qint64 ASize) {
  QList<QPair<TDidlObject, int>> found;
  for (const TDidlObject &item : AWalk.Items)
    for (qsizetype i = 0; i < item.Resources.size(); ++i)
      if (item.Resources[i].Size == ASize)
        found.append({item, int(i)});
  return found;
}

// The title a server gives the committed file AMedia.
inline QString ExpectedTitle(const TServerCase &AServer, const TCommittedMedia &AMedia) {
  const bool fromTag = QByteArray(AMedia.MajorType) == "audio/" || AServer.VideoTitleFromTag;
  return fromTag ? QString::fromUtf8(AMedia.Title) : QString::fromUtf8(AMedia.File);
}

// The name of a case in the tests' names: "minidlna", "gerbera".
inline std::string ServerCaseName(const testing::TestParamInfo<TServerCase> &AInfo) {
  return AInfo.param.Name;
}

// Both servers at once on the committed media, for the tests that look for
// both (a search, a discovery); each must stop cleanly.
class TBothServersTest : public testing::Test {
protected:
  void SetUp() override {
    if (!TMiniDlnaServer::Installed() || !TGerberaServer::Installed())
      GTEST_SKIP() << "minidlna or gerbera is not installed (scripts/setup.sh installs them)";
    MiniDlna = std::make_unique<TMiniDlnaServer>(MediaSource);
    ASSERT_TRUE(MiniDlna->Ready()) << MiniDlna->Error().toStdString();
    Gerbera = std::make_unique<TGerberaServer>(MediaSource);
    ASSERT_TRUE(Gerbera->Ready()) << Gerbera->Error().toStdString();
  }
  void TearDown() override {
    if (MiniDlna && MiniDlna->Ready()) {
      EXPECT_EQ(MiniDlna->Stop(), 0) << MiniDlna->Log().toStdString();
    }
    if (Gerbera && Gerbera->Ready()) {
      EXPECT_EQ(Gerbera->Stop(), 0) << Gerbera->Log().toStdString();
    }
  }

  std::unique_ptr<TMiniDlnaServer> MiniDlna;
  std::unique_ptr<TGerberaServer> Gerbera;
};
