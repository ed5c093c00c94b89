// ovseektest --discover against simulated servers and scripted peers: server
// text printed as data (escaped, cut), a real server found behind a flood
// and hanging locations, with the answers left out counted instead of printed,
// and --media-servers listing every media server.

#include "CannedHttpServer.h"
#include "CliTestSupport.h"
#include "SimServer.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

int BoundSocket(int AType, const QString &AAddress, int APort) {
  const int fd = ::socket(AF_INET, AType | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(APort));
  if (::inet_pton(AF_INET, AAddress.toLatin1().constData(), &address.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Answers every M-SEARCH on the loopback group with AAnswers, sent from
// AFrom, on a thread of its own (the test waits for the runner meanwhile).
class TSsdpPeer {
public:
  TSsdpPeer(const QString &AFrom, QList<QByteArray> AAnswers) : FAnswers(std::move(AAnswers)) {
    FGroup = BoundSocket(SOCK_DGRAM, u"0.0.0.0"_s, 1900);
    FSend = BoundSocket(SOCK_DGRAM, AFrom, 0);
    ip_mreq membership{};
    ::inet_pton(AF_INET, "239.255.255.250", &membership.imr_multiaddr);
    ::inet_pton(AF_INET, "127.0.0.1", &membership.imr_interface);
    if (FGroup < 0 || FSend < 0 ||
        ::setsockopt(FGroup, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0)
      return;
    FListening = true;
    FThread = std::thread([this] { Serve(); });
  }
  ~TSsdpPeer() {
    FStop = true;
    if (FThread.joinable())
      FThread.join();
    for (const int fd : {FGroup, FSend})
      if (fd >= 0)
        ::close(fd);
  }
  TSsdpPeer(const TSsdpPeer &) = delete;
  TSsdpPeer &operator=(const TSsdpPeer &) = delete;

  bool IsListening() const { return FListening; }

private:
  void Serve() {
    while (!FStop) {
      pollfd p{FGroup, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0)
        continue;
      char buffer[2048];
      sockaddr_in from{};
      socklen_t length = sizeof(from);
      const ssize_t n = ::recvfrom(FGroup, buffer, sizeof(buffer), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr *>(&from), &length);
      if (n <= 0 || !QByteArray(buffer, n).startsWith("M-SEARCH"))
        continue;
      for (const QByteArray &answer : FAnswers)
        ::sendto(FSend, answer.constData(), size_t(answer.size()), 0,
                 reinterpret_cast<const sockaddr *>(&from), length);
    }
  }

  QList<QByteArray> FAnswers;
  int FGroup = -1;
  int FSend = -1;
  bool FListening = false;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

QByteArray Answer(const QByteArray &ALocation) {
  return "HTTP/1.1 200 OK\r\nLOCATION: " + ALocation +
         "\r\nST: urn:schemas-upnp-org:device:MediaServer:1\r\n"
         "SERVER: Linux/1.0 UPnP/1.0 Orvane/1.0\r\n\r\n";
}

QByteArray Description(const QByteArray &AModelDescription) {
  return "<?xml version=\"1.0\"?><root><device>"
         "<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
         "<modelName>Orvane</modelName><modelDescription>" +
         AModelDescription + "</modelDescription></device></root>";
}

TEST(Discover, ServerTextIsPrintedAsData) {
  // A description whose references make a line feed, a tab, an escape
  // sequence and a CR; another one far too long.
  TCannedHttpServer forger(Addr(42), 52199,
                           TCannedHttpServer::XmlAnswer(Description(
                               "Den&#10;127.0.4.99&#9;Forged&#x1b;[2J&#13;&#x202E;\\")));
  ASSERT_TRUE(forger.IsListening());
  TSsdpPeer peer(Addr(42), {Answer("http://127.0.4.42:52199/DeviceDescription.xml")});
  ASSERT_TRUE(peer.IsListening());
  TSimServer verbose(Addr(41), {u"--description"_s, QString(1000, u'L')});
  ASSERT_TRUE(verbose.IsRunning()) << verbose.Error().toStdString();

  const TRunnerResult run = RunRunner({u"--discover"_s});
  ASSERT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  const QStringList lines = run.OutLines();
  const std::set<QString> found(lines.begin(), lines.end());
  const std::set<QString> expected = {Addr(42) +
                                          u"\tDen\\n127.0.4.99\\tForged\\x1b[2J\\r\\u202e\\\\"_s,
                                      Addr(41) + u'\t' + QString(200, u'L') + u"..."_s};
  EXPECT_EQ(found, expected) << run.Out.constData();
  EXPECT_EQ(lines.size(), 2);
  EXPECT_FALSE(run.Out.contains('\x1b'));
  EXPECT_FALSE(run.Out.contains('\r'));
  EXPECT_TRUE(run.Err.isEmpty()) << run.Err.constData();
}

TEST(Discover, RealServerBehindAFloodAndHangingLocationsIsFound) {
  // One peer: 32 answers that name the product, each with a location that
  // takes the connection and never answers. Another address floods the search
  // with bogus devices. The real server answers last (the simulator delays).
  const int hanging = BoundSocket(SOCK_STREAM, Addr(43), 52199);
  ASSERT_GE(hanging, 0);
  ASSERT_EQ(::listen(hanging, 256), 0);
  QList<QByteArray> answers;
  for (int i = 0; i < 32; ++i)
    answers.append(Answer("http://127.0.4.43:52199/hang/" + QByteArray::number(i) + ".xml"));
  TSsdpPeer peer(Addr(43), answers);
  ASSERT_TRUE(peer.IsListening());
  TSimServer flooder(Addr(45), {u"--model"_s, u"Flooder"_s, u"--ssdp-fault"_s, u"flood=300"_s});
  TSimServer real(Addr(44));
  ASSERT_TRUE(flooder.IsRunning()) << flooder.Error().toStdString();
  ASSERT_TRUE(real.IsRunning()) << real.Error().toStdString();

  const TRunnerResult run = RunRunner({u"--discover"_s});
  ::close(hanging);
  ASSERT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  // Only the real server: no line for a server whose description was not read.
  EXPECT_EQ(run.OutLines(), QStringList{Addr(44) + u"\tOrvane Media Server"_s})
      << run.Out.constData();
  const QRegularExpression note(
      uR"(^ovseektest: (\d+) search answers dropped over the limits; (\d+) device descriptions )"
      uR"(not read \((\d+) servers known only by their answer not listed\)\n$)"_s);
  const auto match = note.match(QString::fromUtf8(run.Err));
  ASSERT_TRUE(match.hasMatch()) << run.Err.constData();
  // The flooder keeps 32 locations of its 301; the rest is dropped.
  EXPECT_GE(match.captured(1).toInt(), 300 - 32);
  EXPECT_GE(match.captured(2).toInt(), 32);
  EXPECT_EQ(match.captured(3).toInt(), 32);
}

TEST(Discover, MediaServersListsEveryMediaServer) {
  // Two simulated servers (one Orvane), and a MediaServer:2 that announces its
  // location on 0.0.0.0 and names itself with a tab.
  TSimServer orvane(Addr(50));
  TSimServer other(Addr(51), {u"--model"_s, u"Other"_s});
  ASSERT_TRUE(orvane.IsRunning()) << orvane.Error().toStdString();
  ASSERT_TRUE(other.IsRunning()) << other.Error().toStdString();
  TCannedHttpServer shelf(Addr(52), 8200);
  ASSERT_TRUE(shelf.IsListening());
  shelf.SetDocument(
      "/rootDesc.xml",
      "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
      "<deviceType>urn:schemas-upnp-org:device:MediaServer:2</deviceType>"
      "<friendlyName>Shelf&#9;Den</friendlyName><modelName>Shelf Media</modelName>"
      "<UDN>uuid:5</UDN><serviceList><service>"
      "<serviceType>urn:schemas-upnp-org:service:ContentDirectory:2</serviceType>"
      "<controlURL>/ctl/ContentDir</controlURL><SCPDURL>/ContentDir.xml</SCPDURL>"
      "</service></serviceList></device></root>");
  TSsdpPeer peer(Addr(52), {"HTTP/1.1 200 OK\r\nLOCATION: http://0.0.0.0:8200/rootDesc.xml\r\n"
                            "ST: urn:schemas-upnp-org:device:MediaServer:2\r\n"
                            "SERVER: Linux/6.1 UPnP/1.0 Shelf/1.3\r\n\r\n"});
  ASSERT_TRUE(peer.IsListening());

  const TRunnerResult run = RunRunner({u"--discover"_s, u"--media-servers"_s});
  ASSERT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  const QStringList lines = run.OutLines();
  const std::set<QString> found(lines.begin(), lines.end());
  const std::set<QString> expected = {
      Addr(50) + u"\tOrvane (127.0.4.50)\tOrvane\thttp://127.0.4.50:52199/DeviceDescription.xml"_s,
      Addr(51) + u"\tOther (127.0.4.51)\tOther\thttp://127.0.4.51:52199/DeviceDescription.xml"_s,
      Addr(52) + u"\tShelf\\tDen\tShelf Media\thttp://127.0.4.52:8200/rootDesc.xml"_s};
  EXPECT_EQ(found, expected) << run.Out.constData();
  EXPECT_EQ(lines.size(), 3);
  EXPECT_TRUE(run.Err.isEmpty()) << run.Err.constData();

  // Without --media-servers: the Orvane server only, as before.
  const TRunnerResult orvaneOnly = RunRunner({u"--discover"_s});
  ASSERT_TRUE(orvaneOnly.Exited);
  EXPECT_EQ(orvaneOnly.ExitCode, 0) << orvaneOnly.Err.constData();
  EXPECT_EQ(orvaneOnly.OutLines(), QStringList{Addr(50) + u"\tOrvane Media Server"_s})
      << orvaneOnly.Out.constData();
}

TEST(Discover, MediaServersWithNoneFound) {
  const TRunnerResult run = RunRunner({u"--discover"_s, u"--media-servers"_s});
  ASSERT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_TRUE(run.Out.isEmpty());
  EXPECT_EQ(run.Err, "ovseektest: no media server found\n");
}

} // namespace
