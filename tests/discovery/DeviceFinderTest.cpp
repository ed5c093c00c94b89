// The device finder over real sockets: answers of the simulated server, and
// scripted answers that no well-behaved device gives.

#include "DeviceFinder.h"
#include "DiscoveryTestSupport.h"
#include "SimServer.h"

#include <QTcpServer>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

const QString CMediaServer = u"urn:schemas-upnp-org:device:MediaServer:1"_s;

// Searches on a worker thread while this thread keeps processing events (a
// scripted responder lives here).
QList<TUPnPDevice> Find(const TDeviceFinder &AFinder, const QString &AType = CMediaServer) {
  QList<TUPnPDevice> devices;
  std::unique_ptr<QThread> worker(QThread::create([&] { devices = AFinder.FindByType(AType); }));
  worker->start();
  EXPECT_TRUE(WaitUntil([&] { return worker->isFinished(); }, 30000));
  worker->wait();
  return devices;
}

TDeviceFinder QuickFinder() {
  TDeviceFinder::TSettings settings;
  settings.SearchWindowMs = 1200;
  return TDeviceFinder(settings);
}

QString DescriptionUrl(const QString &AAddress) {
  return u"http://%1:52199/DeviceDescription.xml"_s.arg(AAddress);
}

TEST(DeviceFinderTest, ReadsModelDescriptionAndUrlOfEachServer) {
  TSimServer first(Addr(1), {u"--description"_s, u"Simon & Friends <Live>"_s});
  TSimServer second(Addr(2), {u"--model"_s, u"Other Server"_s});
  ASSERT_TRUE(first.IsRunning()) << first.Error().toStdString();
  ASSERT_TRUE(second.IsRunning()) << second.Error().toStdString();

  QList<TUPnPDevice> devices = Find(QuickFinder());
  std::sort(devices.begin(), devices.end(),
            [](const auto &A, const auto &B) { return A.DocumentUrl < B.DocumentUrl; });
  ASSERT_EQ(devices.size(), 2);
  EXPECT_EQ(devices[0].ModelName, u"Orvane"_s);
  EXPECT_EQ(devices[0].Description, u"Simon & Friends <Live>"_s);
  EXPECT_EQ(devices[0].DocumentUrl, DescriptionUrl(Addr(1)));
  EXPECT_EQ(devices[1].ModelName, u"Other Server"_s);
  EXPECT_EQ(devices[1].Description, u"Orvane Media Server"_s);
  EXPECT_EQ(devices[1].DocumentUrl, DescriptionUrl(Addr(2)));
  // Two searches, each answered: still one fetch per location.
  EXPECT_EQ(DescriptionFetches(first), 1);
  EXPECT_EQ(DescriptionFetches(second), 1);
}

TEST(DeviceFinderTest, ListsEveryMediaServerWithItsContentDirectory) {
  // An Orvane server, and three others: a MediaServer:2, a description with a
  // URLBase, one announced on 0.0.0.0 (read from the address that answered).
  TSimServer orvane(Addr(40));
  ASSERT_TRUE(orvane.IsRunning()) << orvane.Error().toStdString();
  TCannedMediaServers others(37);
  ASSERT_TRUE(others.IsReady());

  QList<TUPnPDevice> devices = SortedByUrl(Find(QuickFinder()));
  ASSERT_EQ(devices.size(), 4);
  const TUPnPDevice found = devices.takeLast(); // 127.0.6.40 sorts last
  EXPECT_EQ(found.DocumentUrl, DescriptionUrl(Addr(40)));
  EXPECT_EQ(found.ModelName, u"Orvane"_s);
  EXPECT_EQ(found.DeviceType, CMediaServer);
  EXPECT_EQ(found.FriendlyName, u"Orvane (127.0.6.40)"_s);
  EXPECT_TRUE(found.Udn.startsWith(u"uuid:"_s)) << found.Udn.toStdString();
  EXPECT_EQ(found.ContentDirectory,
            (TUPnPService{u"urn:schemas-upnp-org:service:ContentDirectory:1"_s,
                          u"http://127.0.6.40:52199/ContentDirectory/control"_s,
                          u"http://127.0.6.40:52199/ContentDirectory/scpd.xml"_s}));
  EXPECT_EQ(devices, others.Expected());
}

TEST(DeviceFinderTest, SearchesForTheGivenTypeOnly) {
  TSimServer server(Addr(3));
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  EXPECT_TRUE(Find(QuickFinder(), u"urn:schemas-upnp-org:device:MediaRenderer:1"_s).isEmpty());
  EXPECT_EQ(DescriptionFetches(server), 0);
  EXPECT_TRUE(Find(QuickFinder(), u"bad\r\nST: ssdp:all"_s).isEmpty());
  EXPECT_EQ(DescriptionFetches(server), 0);
}

TEST(DeviceFinderTest, NothingAnswersGivesEmptyList) {
  TSimServer silent(Addr(4), {u"--no-ssdp"_s});
  ASSERT_TRUE(silent.IsRunning()) << silent.Error().toStdString();
  EXPECT_TRUE(Find(QuickFinder()).isEmpty());
}

TEST(DeviceFinderTest, MalformedAnswersAreIgnored) {
  // The description is served (no answers of its own); every scripted answer
  // but the last is one to ignore. Were one of them taken, its location would
  // be fetched or would give a device of its own (its SERVER names a product).
  TSimServer server(Addr(5), {u"--no-ssdp"_s});
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  const QByteArray good = DescriptionUrl(Addr(5)).toUtf8();
  const QByteArray st = "ST: urn:schemas-upnp-org:device:MediaServer:1";
  const QByteArray product = "SERVER: Linux/1.0 UPnP/1.0 Orvane/1.0";
  const QList<QByteArray> bad = {
      SsdpAnswer({"LOCATION: " + good + "?404", st, product}, "HTTP/1.1 404 Not Found"),
      SsdpAnswer({"LOCATION: " + good + "?notify", st, product}, "NOTIFY * HTTP/1.1"),
      SsdpAnswer({"LOCATION: ftp://127.0.6.5:52199/DeviceDescription.xml", st, product}),
      SsdpAnswer({"LOCATION: file:///etc/passwd", st, product}),
      SsdpAnswer({"LOCATION: http:///DeviceDescription.xml", st, product}),
      SsdpAnswer({"LOCATION: http://127.0.6.5:52199/Device Description.xml", st, product}),
      SsdpAnswer({"LOCATION: " + good + "?" + QByteArray(3000, 'a'), st, product}),
      SsdpAnswer({st, product}),
      SsdpAnswer({"LOCATION: " + good + "?renderer",
                  "ST: urn:schemas-upnp-org:device:MediaRenderer:1", product}),
      SsdpAnswer({"LOCATION: " + good + "?big", st, product, "X-PAD: " + QByteArray(9000, 'x')}),
      QByteArray(),
      QByteArray("\0\0\0garbage", 10),
      SsdpAnswer({"LOCATION: " + good, st, product}),
  };
  TScriptedResponder responder(bad);
  ASSERT_TRUE(responder.IsListening());

  const QList<TUPnPDevice> devices = Find(QuickFinder());
  EXPECT_GE(responder.SearchesSeen(), 2);
  ASSERT_EQ(devices.size(), 1);
  EXPECT_EQ(devices[0].DocumentUrl, QString::fromUtf8(good));
  EXPECT_EQ(devices[0].ModelName, u"Orvane"_s);
  EXPECT_EQ(DescriptionFetches(server), 1);
}

TEST(DeviceFinderTest, UnreadableDocumentGivesDeviceWithoutUrl) {
  // Nothing listens on 127.0.6.6; the answer's SERVER header names the product.
  TScriptedResponder responder(
      {SsdpAnswer({"LOCATION: http://127.0.6.6:52199/DeviceDescription.xml",
                   "ST: urn:schemas-upnp-org:device:MediaServer:1",
                   "SERVER: Linux/1.0 UPnP/1.0 Orvane/2.1"}),
       SsdpAnswer({"LOCATION: http://127.0.6.6:52199/Other.xml",
                   "ST: urn:schemas-upnp-org:device:MediaServer:1", "SERVER: anonymous"})});
  ASSERT_TRUE(responder.IsListening());

  const QList<TUPnPDevice> devices = Find(QuickFinder());
  ASSERT_EQ(devices.size(), 1);
  EXPECT_EQ(devices[0].ModelName, u"Orvane"_s);
  EXPECT_TRUE(devices[0].Description.isEmpty());
  EXPECT_TRUE(devices[0].DocumentUrl.isEmpty());
}

TEST(DeviceFinderTest, LocationsAreCappedPerSender) {
  // 100 distinct locations from one sender: only the first few are fetched,
  // the real description among them.
  TSimServer server(Addr(7), {u"--no-ssdp"_s});
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  QList<QByteArray> answers = {SsdpAnswer({"LOCATION: " + DescriptionUrl(Addr(7)).toUtf8(),
                                           "ST: urn:schemas-upnp-org:device:MediaServer:1"})};
  for (int i = 0; i < 100; ++i)
    answers.append(
        SsdpAnswer({"LOCATION: http://127.0.6.7:52199/bogus/" + QByteArray::number(i) + ".xml",
                    "ST: urn:schemas-upnp-org:device:MediaServer:1"}));
  TScriptedResponder responder(answers);
  ASSERT_TRUE(responder.IsListening());

  TDeviceFinder::TSettings settings;
  settings.SearchWindowMs = 1200;
  settings.MaxLocationsPerSender = 10;
  const QList<TUPnPDevice> devices = Find(TDeviceFinder(settings));
  ASSERT_EQ(devices.size(), 1);
  EXPECT_EQ(devices[0].DocumentUrl, DescriptionUrl(Addr(7)));
  int fetches = 0;
  for (const QByteArray &head : server.RecordedRequests())
    if (head.startsWith("GET /"))
      ++fetches;
  EXPECT_EQ(fetches, 10);
}

TEST(DeviceFinderTest, StalledDescriptionDoesNotHoldTheSearch) {
  // A host that takes the connection and never answers, beside a real server.
  QTcpServer stalled;
  ASSERT_TRUE(stalled.listen(QHostAddress(Addr(9)), 52199));
  TSimServer server(Addr(10), {u"--no-ssdp"_s});
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  TScriptedResponder responder({SsdpAnswer({"LOCATION: " + DescriptionUrl(Addr(9)).toUtf8(),
                                            "ST: urn:schemas-upnp-org:device:MediaServer:1"}),
                                SsdpAnswer({"LOCATION: " + DescriptionUrl(Addr(10)).toUtf8(),
                                            "ST: urn:schemas-upnp-org:device:MediaServer:1"})});
  ASSERT_TRUE(responder.IsListening());

  const QList<TUPnPDevice> devices = Find(QuickFinder());
  ASSERT_EQ(devices.size(), 1);
  EXPECT_EQ(devices[0].DocumentUrl, DescriptionUrl(Addr(10)));
}

TEST(DeviceFinderTest, CancelEndsTheSearch) {
  TSimServer server(Addr(8));
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  std::atomic<bool> cancel{true};
  TDeviceFinder finder;
  finder.SetCancelFlag(&cancel);
  EXPECT_TRUE(Find(finder).isEmpty());
  EXPECT_EQ(DescriptionFetches(server), 0);
}

TEST(DeviceFinderTest, FetchThatThrowsCountsAsUnreadable) {
  // Whatever a fetch worker meets (a standard exception or any other throw)
  // stays there: the location is unreadable, the search goes on.
  TSimServer server(Addr(34), {u"--no-ssdp"_s});
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  const QByteArray st = "ST: urn:schemas-upnp-org:device:MediaServer:1";
  TScriptedResponder responder(
      {SsdpAnswer({"LOCATION: http://127.0.6.34:52199/throws-std.xml", st,
                   "SERVER: Linux/1.0 UPnP/1.0 Orvane/1.0"}),
       SsdpAnswer({"LOCATION: http://127.0.6.34:52199/throws-int.xml", st}),
       SsdpAnswer({"LOCATION: " + DescriptionUrl(Addr(34)).toUtf8(), st})});
  ASSERT_TRUE(responder.IsListening());

  TDeviceFinder finder = QuickFinder();
  finder.SetBeforeFetch([](const QString &ALocation) {
    if (ALocation.endsWith(u"throws-std.xml"_s))
      throw std::runtime_error("from a fetch");
    if (ALocation.endsWith(u"throws-int.xml"_s))
      throw 7;
  });
  TSearchCounts counts;
  QList<TUPnPDevice> devices;
  std::unique_ptr<QThread> worker(
      QThread::create([&] { devices = finder.FindByType(CMediaServer, &counts); }));
  worker->start();
  ASSERT_TRUE(WaitUntil([&] { return worker->isFinished(); }, 30000));
  worker->wait();

  std::sort(devices.begin(), devices.end(),
            [](const auto &A, const auto &B) { return A.DocumentUrl < B.DocumentUrl; });
  ASSERT_EQ(devices.size(), 2);
  // The first answer named its product: listed from the answer alone.
  EXPECT_FALSE(devices[0].DescriptionRead());
  EXPECT_EQ(devices[0].ModelName, u"Orvane"_s);
  EXPECT_TRUE(devices[1].DescriptionRead());
  EXPECT_EQ(devices[1].DocumentUrl, DescriptionUrl(Addr(34)));
  EXPECT_EQ(counts.Locations, 3);
  EXPECT_EQ(counts.Unread, 2);
  EXPECT_EQ(counts.Dropped, 0);
  EXPECT_EQ(DescriptionFetches(server), 1);
}

// Floods that arrive before a real server's answer: from many addresses
// (more than the overall cap of locations), or hanging locations of one
// address (as many as it may keep). The real server is still fetched and
// found, with the finder's own budgets.
struct TFloodCase {
  const char *Name;
  int Senders;      // junk senders, 127.0.6.200 on
  int PerSender;    // locations each; every one hangs
  int RealLast;     // the real server's address
  bool ExpectDrops; // more locations than the caps keep
};

void PrintTo(const TFloodCase &ACase, std::ostream *AOut) {
  *AOut << ACase.Name;
}

class DeviceFinderFloodTest : public testing::TestWithParam<TFloodCase> {};

TEST_P(DeviceFinderFloodTest, RealServerBehindTheFloodIsFound) {
  const TFloodCase &c = GetParam();
  // The simulator answers after a random delay; the scripted answers come at once.
  TSimServer real(Addr(c.RealLast));
  ASSERT_TRUE(real.IsRunning()) << real.Error().toStdString();
  std::vector<std::unique_ptr<THangingListener>> hanging;
  QList<TSourcedAnswers> sources;
  for (int s = 0; s < c.Senders; ++s) {
    const QString from = Addr(200 + s);
    hanging.push_back(std::make_unique<THangingListener>(from, 52199));
    ASSERT_TRUE(hanging.back()->IsListening()) << from.toStdString();
    TSourcedAnswers source{from, {}};
    for (int i = 0; i < c.PerSender; ++i)
      source.Answers.append(SsdpAnswer(
          {"LOCATION: http://" + from.toUtf8() + ":52199/hang/" + QByteArray::number(i) + ".xml",
           "ST: urn:schemas-upnp-org:device:MediaServer:1",
           "SERVER: Linux/1.0 UPnP/1.0 Orvane/1.0"}));
    sources.append(source);
  }
  TScriptedResponder responder(sources);
  ASSERT_TRUE(responder.IsListening());

  TDeviceFinder finder = QuickFinder();
  TSearchCounts counts;
  QList<TUPnPDevice> devices;
  std::unique_ptr<QThread> worker(
      QThread::create([&] { devices = finder.FindByType(CMediaServer, &counts); }));
  worker->start();
  ASSERT_TRUE(WaitUntil([&] { return worker->isFinished(); }, 30000));
  worker->wait();

  const auto found = std::find_if(devices.cbegin(), devices.cend(), [&](const TUPnPDevice &D) {
    return D.DocumentUrl == DescriptionUrl(Addr(c.RealLast));
  });
  ASSERT_NE(found, devices.cend()) << "devices: " << devices.size();
  EXPECT_EQ(found->ModelName, u"Orvane"_s);
  EXPECT_EQ(found->Description, u"Orvane Media Server"_s);
  EXPECT_EQ(DescriptionFetches(real), 1);
  const int kept = std::min(c.Senders * c.PerSender + 1, finder.Settings().MaxLocations);
  EXPECT_EQ(counts.Locations, kept);
  // Every junk location kept hangs: none of them is read.
  EXPECT_EQ(counts.Unread, kept - 1);
  if (c.ExpectDrops)
    EXPECT_GT(counts.Dropped, 0);
  else
    EXPECT_EQ(counts.Dropped, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, DeviceFinderFloodTest,
    testing::Values(TFloodCase{"ManyAddresses", 20, 15, 35, true},
                    TFloodCase{"HangingLocationsOfOneAddress", 1, 32, 36, false}),
    [](const testing::TestParamInfo<TFloodCase> &AInfo) { return AInfo.param.Name; });

} // namespace
