// The simulator's answers to UPnP searches, inside the test program's private
// network namespace: multicast M-SEARCH on the loopback interface, unicast
// answers back.

#include "RawHttp.h"
#include "SimServer.h"

#include <QSet>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Servers here use .20 to .26, while .39 is the searching client, an address no server uses.
QString Addr(int ALast) {
  return QStringLiteral("127.0.5.%1").arg(ALast);
}

// Search target that the server answers, whether it is named directly or reached through ssdp:all.
const QByteArray CMediaServer = "urn:schemas-upnp-org:device:MediaServer:1";

QByteArray Search(const QByteArray &ATarget) {
  return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
         "ST: " +
         ATarget + "\r\n\r\n";
}

// Sends ADatagram to the UPnP group from AFrom and collects the answers that
// arrive within AWindowMs.
QList<QByteArray> SearchFrom(const QString &AFrom, const QByteArray &ADatagram,
                             int AWindowMs = 800) {
  QList<QByteArray> answers;
  // If no socket can be made, the result is simply no answers.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return answers;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, AFrom.toLatin1().constData(), &local.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr, sizeof local.sin_addr);
  // A 4 MiB receive buffer leaves room for bursts such as the 51 answers in the flood test.
  const int rcvbuf = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(1900);
  ::inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
  ::sendto(fd, ADatagram.constData(), ADatagram.size(), 0, reinterpret_cast<sockaddr *>(&group),
           sizeof group);
  // Answers are collected until the window ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AWindowMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd p{fd, POLLIN, 0};
    // poll returns 0 when the rest of the window passes with nothing to read, and a negative value
    // on error; either ends the loop.
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
      break;
    char buffer[4096];
    // Each recv takes one datagram, keeping at most 4096 bytes of it.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0)
      answers.append(QByteArray(buffer, n));
  }
  ::close(fd);
  return answers;
}

QByteArray AnswerHeader(const QByteArray &AAnswer, const QByteArray &AName) {
  for (const QByteArray &line : AAnswer.split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().compare(AName, Qt::CaseInsensitive) == 0)
      return line.mid(colon + 1).trimmed();
  }
  return {};
}

// One well-behaved 1000-byte track; SSDP stays on.
QStringList NoTracks() {
  return {QStringLiteral("--track"), QStringLiteral("1|Audio|1000|200|well-behaved|A")};
}

TEST(SimSsdp, AnswersMediaServerSearchesWithItsDescriptionLocation) {
  TSimServer server(Addr(20), NoTracks());
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  // ssdp:all must also be answered, with ST still naming the media server type.
  for (const QByteArray &target : {CMediaServer, QByteArray("ssdp:all")}) {
    SCOPED_TRACE(target.toStdString());
    const auto answers = SearchFrom(Addr(39), Search(target));
    // A single server gives exactly one answer per search.
    ASSERT_EQ(answers.size(), 1);
    const QByteArray &answer = answers.first();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(answer.endsWith("\r\n\r\n"));
    EXPECT_EQ(AnswerHeader(answer, "LOCATION"), "http://127.0.5.20:52199/DeviceDescription.xml");
    EXPECT_EQ(AnswerHeader(answer, "ST"), CMediaServer);
    EXPECT_TRUE(AnswerHeader(answer, "USN").startsWith("uuid:"));
    EXPECT_TRUE(AnswerHeader(answer, "USN").endsWith("::" + CMediaServer));
    EXPECT_TRUE(answer.contains("\r\nEXT:"));
    EXPECT_TRUE(AnswerHeader(answer, "CACHE-CONTROL").startsWith("max-age="));
    EXPECT_FALSE(AnswerHeader(answer, "SERVER").isEmpty());
  }
  // The location serves the description with the same UDN.
  const auto answer = SearchFrom(Addr(39), Search(CMediaServer)).value(0);
  // A USN such as "uuid:X::urn:..." splits on ':' into uuid, X, "", urn and so on. The first two
  // parts, rejoined, give "uuid:X".
  const QByteArray udn = AnswerHeader(answer, "USN").split(':').mid(0, 2).join(':');
  const auto description =
      RawExchange(Addr(20), 52199, RequestHead("GET", "/DeviceDescription.xml", Addr(20), 52199));
  EXPECT_TRUE(description.Body.contains("<UDN>" + udn + "</UDN>"));
}

TEST(SimSsdp, IgnoresOtherSearchesAndMalformedDatagrams) {
  TSimServer server(Addr(21), NoTracks());
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  // A different device type, a search without ST, one without MAN, a NOTIFY and 2000 non-text
  // bytes must all go unanswered.
  const QByteArray cases[] = {
      Search("urn:schemas-upnp-org:device:MediaRenderer:1"),
      "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\n\r\n", // no ST
      "M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\n\r\n",           // no MAN
      "NOTIFY * HTTP/1.1\r\nST: ssdp:all\r\nMAN: \"ssdp:discover\"\r\n\r\n",
      QByteArray(2000, '\xff'),
  };
  for (const QByteArray &datagram : cases) {
    SCOPED_TRACE(datagram.left(40).toStdString());
    // A shorter 400 ms window is enough to see that nothing comes back.
    EXPECT_TRUE(SearchFrom(Addr(39), datagram, 400).isEmpty());
  }
  // After all of that, a proper search must still get its one answer.
  EXPECT_EQ(SearchFrom(Addr(39), Search(CMediaServer)).size(), 1); // still answering
}

TEST(SimSsdp, SeveralServersAnswerEachWithItsOwnLocation) {
  TSimServer first(Addr(22), NoTracks());
  TSimServer second(Addr(23),
                    NoTracks() + QStringList{QStringLiteral("--model"), QStringLiteral("Other")});
  // With --no-ssdp only the first two servers answer; the other model name does not stop the
  // second.
  TSimServer silent(Addr(24), NoTracks() + QStringList{QStringLiteral("--no-ssdp")});
  ASSERT_TRUE(first.IsRunning()) << first.Error().toStdString();
  ASSERT_TRUE(second.IsRunning()) << second.Error().toStdString();
  ASSERT_TRUE(silent.IsRunning()) << silent.Error().toStdString();
  QSet<QByteArray> locations;
  for (const QByteArray &answer : SearchFrom(Addr(39), Search(CMediaServer)))
    locations.insert(AnswerHeader(answer, "LOCATION"));
  EXPECT_EQ(locations, (QSet<QByteArray>{"http://127.0.5.22:52199/DeviceDescription.xml",
                                         "http://127.0.5.23:52199/DeviceDescription.xml"}));
}

TEST(SimSsdp, FloodSendsDistinctBogusLocations) {
  TSimServer server(Addr(25), NoTracks() + QStringList{QStringLiteral("--ssdp-fault"),
                                                       QStringLiteral("flood=50")});
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  QSet<QByteArray> locations;
  for (const QByteArray &answer : SearchFrom(Addr(39), Search(CMediaServer)))
    locations.insert(AnswerHeader(answer, "LOCATION"));
  // flood=50 adds 50 distinct bogus locations to the real one, 51 in all. The set counts each
  // location only once.
  EXPECT_EQ(locations.size(), 51);
  EXPECT_TRUE(locations.contains("http://127.0.5.25:52199/DeviceDescription.xml"));
}

TEST(SimSsdp, DeadLocationAcceptsButNeverAnswers) {
  TSimServer server(Addr(26), NoTracks() + QStringList{QStringLiteral("--ssdp-fault"),
                                                       QStringLiteral("dead-location")});
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  const auto answers = SearchFrom(Addr(39), Search(CMediaServer));
  ASSERT_EQ(answers.size(), 1);
  const QByteArray location = AnswerHeader(answers.first(), "LOCATION");
  // With this fault the location names port 52198 instead of 52199.
  EXPECT_EQ(location, "http://127.0.5.26:52198/DeviceDescription.xml");
  TRawOptions shortWait;
  shortWait.TimeoutMs = 700;
  const auto response = RawExchange(
      Addr(26), 52198, RequestHead("GET", "/DeviceDescription.xml", Addr(26), 52198), shortWait);
  // The connection is accepted, but no byte arrives within 700 ms.
  EXPECT_TRUE(response.Connected);
  EXPECT_TRUE(response.Raw.isEmpty());
  // Stop must return 0 even with the dead location port still open.
  EXPECT_EQ(server.Stop(), 0);
}

} // namespace
