// ovsim as a program: its command line, track files, start-up failures and
// the demo playlist.

#include "RawHttp.h"
#include "SimServer.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString Addr(int ALast) {
  return QStringLiteral("127.0.5.%1").arg(ALast);
}

TEST(SimProgram, HelpListsOptionsAndEveryBehaviour) {
  QProcess process;
  // OVT_SIM_PATH is the simulator program's path, given at build time. Help must finish within 10
  // s and exit with code 0.
  process.start(QStringLiteral(OVT_SIM_PATH), {QStringLiteral("--help")});
  ASSERT_TRUE(process.waitForFinished(10000));
  EXPECT_EQ(process.exitCode(), 0);
  const QByteArray help = process.readAllStandardOutput();
  // Every option and every behaviour name must appear somewhere in the help on standard output.
  for (const char *word : {"--address",
                           "--media-port",
                           "--ws-port",
                           "--no-ssdp",
                           "--model",
                           "--description",
                           "--track",
                           "--tracks",
                           "--media-fault",
                           "--ws-fault",
                           "--ssdp-fault",
                           "--record",
                           "well-behaved",
                           "no-byte-seek",
                           "no-time-seek",
                           "no-content-features",
                           "stall-head",
                           "stall-body",
                           "close-mid-head",
                           "close-mid-body",
                           "split-head",
                           "chunked",
                           "no-accept-ranges",
                           "accept-ranges-capital",
                           "range-ignored",
                           "wrong-range-start",
                           "wrong-range-end",
                           "wrong-range-length",
                           "wrong-content-length",
                           "redirect",
                           "status-404",
                           "status-416",
                           "status-500",
                           "huge-head",
                           "head-405",
                           "garbage",
                           "timeseek-bytes-suffix",
                           "op-1",
                           "op-blank",
                           "no-content-length-head"})
    EXPECT_TRUE(help.contains(word)) << word;
}

TEST(SimProgram, BadCommandLinesNeverReachReady) {
  // Each line is wrong in one way: an unknown option; a track with five fields instead of six; a
  // negative size; a non-numeric duration; an unknown behaviour; an unknown web-service fault;
  // flood with no count; an unknown media fault; a port above 65535; a tracks file that does not
  // exist.
  const QStringList cases[] = {
      {QStringLiteral("--bogus")},
      {QStringLiteral("--track"), QStringLiteral("1|Audio|100|200|well-behaved")},
      {QStringLiteral("--track"), QStringLiteral("1|Audio|-5|200|well-behaved|A")},
      {QStringLiteral("--track"), QStringLiteral("1|Audio|100|x|well-behaved|A")},
      {QStringLiteral("--track"), QStringLiteral("1|Audio|100|200|no-such-thing|A")},
      {QStringLiteral("--ws-fault"), QStringLiteral("nope")},
      {QStringLiteral("--ssdp-fault"), QStringLiteral("flood=")},
      {QStringLiteral("--media-fault"), QStringLiteral("slow")},
      {QStringLiteral("--media-port"), QStringLiteral("70000")},
      {QStringLiteral("--tracks"), QStringLiteral("/nonexistent/tracks.txt")},
  };
  for (const QStringList &args : cases) {
    SCOPED_TRACE(args.join(u' ').toStdString());
    // Every case reuses 127.0.5.30. Each server object ends with its loop pass, before the next
    // one is built.
    TSimServer server(Addr(30), args);
    EXPECT_FALSE(server.IsRunning());
    // A start that fails must still leave an error text.
    EXPECT_FALSE(server.Error().isEmpty());
  }
}

TEST(SimProgram, SecondServerOnTheSameAddressFailsToStart) {
  TSimServer first(Addr(31), {QStringLiteral("--no-ssdp")});
  ASSERT_TRUE(first.IsRunning()) << first.Error().toStdString();
  // Same address and default ports as the first server, so this start must fail while the first
  // keeps running.
  TSimServer second(Addr(31), {QStringLiteral("--no-ssdp")});
  EXPECT_FALSE(second.IsRunning());
  EXPECT_FALSE(second.Error().isEmpty());
  EXPECT_TRUE(first.IsRunning());
}

TEST(SimProgram, TracksFileAndOtherPorts) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("tracks.txt"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The file mixes a comment line, a blank line, leading spaces, a name that contains '|', a CRLF
  // line end and a comma-separated list of two behaviours.
  file.write("# key|type|size|duration|behaviours|name\n"
             "\n"
             "  7|Audio|1234|200|well-behaved|Seven | with bar\r\n"
             "8|Video|999|300|chunked,no-time-seek|Eight\n");
  file.close();
  // --media-port and --ws-port move the ports away from 52100 and 52199, and the URLs below must
  // show the new ones.
  TSimServer server(Addr(32), {QStringLiteral("--no-ssdp"), QStringLiteral("--tracks"), path,
                               QStringLiteral("--media-port"), QStringLiteral("8100"),
                               QStringLiteral("--ws-port"), QStringLiteral("8199")});
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  EXPECT_EQ(server.MediaUrl(QStringLiteral("7")),
            QStringLiteral("http://127.0.5.32:8100/Music/F7"));
  EXPECT_EQ(server.WebServiceUrl(), QStringLiteral("http://127.0.5.32:8199"));
  const auto seven = RawExchange(Addr(32), 8100, RequestHead("HEAD", "/Music/F7", Addr(32), 8100));
  EXPECT_EQ(seven.ContentLength(), 1234);
  const auto eight = RawExchange(Addr(32), 8100, RequestHead("GET", "/Video/F8", Addr(32), 8100));
  EXPECT_EQ(eight.Header("Transfer-Encoding"), "chunked");
  // Even with chunked transfer, the body decodes to the track's 999 bytes.
  EXPECT_EQ(eight.Body.size(), 999);
  const auto playlist = RawExchange(
      Addr(32), 8199, RequestHead("GET", "/OVWS/v1/Playback/Playlist?Zone=-1", Addr(32), 8199));
  // The name keeps its inner '|' and its blanks, so everything after the fifth separator belongs
  // to the name.
  EXPECT_TRUE(playlist.Body.contains("<Field Name=\"Name\">Seven | with bar</Field>"));
  EXPECT_TRUE(playlist.Body.contains("<Field Name=\"Key\">8</Field>"));
  // Output is the program's log, which must show each served request with its method, path and
  // status.
  EXPECT_TRUE(server.Output().contains("GET /Video/F8 -> 200"));
}

TEST(SimProgram, DemoPlaylistHasAShortTrackAndOneBeyondFourGiB) {
  TSimServer server(Addr(33), {QStringLiteral("--no-ssdp")});
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  const auto playlist = RawExchange(
      Addr(33), 52199, RequestHead("GET", "/OVWS/v1/Playback/Playlist?Zone=-1", Addr(33), 52199));
  // Every key of the playlist has attributes; collect durations and sizes.
  bool shortTrack = false;
  bool hugeTrack = false;
  bool video = false;
  int tracks = 0;
  qsizetype at = 0;
  const QByteArray keyTag = "<Field Name=\"Key\">";
  // Walks every Key field of the playlist. The key text runs up to the next '<'.
  while ((at = playlist.Body.indexOf(keyTag, at)) >= 0) {
    at += keyTag.size();
    const QByteArray key = playlist.Body.mid(at, playlist.Body.indexOf('<', at) - at);
    const auto info = RawExchange(
        Addr(33), 52199, RequestHead("GET", "/OVWS/v1/File/GetInfo?File=" + key, Addr(33), 52199));
    ASSERT_EQ(info.Status, 200) << key.toStdString();
    // Returns the text of the first field with this name in the GetInfo body, up to the next '<'.
    auto field = [&](const QByteArray &AName) {
      const QByteArray open = "<Field Name=\"" + AName + "\">";
      const qsizetype start = info.Body.indexOf(open) + open.size();
      return info.Body.mid(start, info.Body.indexOf('<', start) - start);
    };
    const double duration = field("Duration").toDouble();
    const qint64 size = field("File Size").toLongLong();
    shortTrack |= duration > 0 && duration < 180;
    // qint64(4) << 30 is 4294967296 bytes, 4 GiB.
    hugeTrack |= size > (qint64(4) << 30);
    video |= field("Media Type") == "Video";
    // Audio tracks are served under /Music/, other types under their own type name.
    const QByteArray type = field("Media Type") == "Audio" ? "Music" : field("Media Type");
    const auto head =
        RawExchange(Addr(33), 52100, RequestHead("HEAD", "/" + type + "/F" + key, Addr(33), 52100));
    // For every track, the size that GetInfo reports must equal the media port's Content-Length.
    EXPECT_EQ(head.ContentLength(), size) << key.toStdString();
    ++tracks;
  }
  EXPECT_GE(tracks, 4);
  EXPECT_TRUE(shortTrack);
  EXPECT_TRUE(hugeTrack);
  EXPECT_TRUE(video);
}

TEST(SimProgram, DemoTracksFileIsTheBuiltInPlaylist) {
  const QByteArray path = "/OVWS/v1/Playback/Playlist?Zone=-1";
  TSimServer builtIn(Addr(34), {QStringLiteral("--no-ssdp")});
  TSimServer fromFile(Addr(35), {QStringLiteral("--no-ssdp"), QStringLiteral("--tracks"),
                                 QStringLiteral(OVT_SIM_SOURCE_DIR "/demo-tracks.txt")});
  ASSERT_TRUE(builtIn.IsRunning()) << builtIn.Error().toStdString();
  ASSERT_TRUE(fromFile.IsRunning()) << fromFile.Error().toStdString();
  const auto a = RawExchange(Addr(34), 52199, RequestHead("GET", path, Addr(34), 52199));
  const auto b = RawExchange(Addr(35), 52199, RequestHead("GET", path, Addr(35), 52199));
  EXPECT_EQ(a.Status, 200);
  // The playlists must match byte for byte, and so must the GetInfo answers for the listed keys.
  EXPECT_EQ(a.Body, b.Body);
  for (const char *key : {"1001", "1004", "1005", "1006"}) {
    const QByteArray info = QByteArray("/OVWS/v1/File/GetInfo?File=") + key;
    EXPECT_EQ(RawExchange(Addr(34), 52199, RequestHead("GET", info, Addr(34), 52199)).Body,
              RawExchange(Addr(35), 52199, RequestHead("GET", info, Addr(35), 52199)).Body);
  }
}

} // namespace
