// The ContentDirectory client against real loopback servers: the request as
// it goes over the wire, paging, servers that lie about their counts or do not
// page, bounds of items, bytes and time, redirects and SOAP faults.

#include "ContentDirectory.h"
#include "CannedHttpServer.h"
#include "DirectoryTestData.h"
#include "SoapTestServer.h"
#include "TrickleServer.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace Qt::StringLiterals;
using namespace dirtest;

namespace {

// Every server in this file listens on this one port; tests keep apart by each taking its own
// loopback address under 127.0.31.
constexpr int Port = 8200;

// Builds a service whose description sits at the given address on Port. The control URL defaults
// to a path relative to that description, and the cases that check host rules pass an absolute URL
// instead.
TDirectoryService Service(const QString &AAddress, const QString &AControl = u"/ctl/ContentDir"_s) {
  TDirectoryService service;
  service.DescriptionUrl = u"http://%1:%2/rootDesc.xml"_s.arg(AAddress).arg(Port);
  service.ControlUrl = AControl;
  return service;
}

// Reads the digits of the first element named AName in a request body. When the element is missing
// or not numeric the capture is empty and converts to 0, so a request without StartingIndex reads
// as the first page.
qint64 Argument(const QByteArray &ABody, const char *AName) {
  const QRegularExpression pattern(u"<%1>([0-9]+)</%1>"_s.arg(QLatin1StringView(AName)));
  return pattern.match(QString::fromUtf8(ABody)).captured(1).toLongLong();
}

// A server of ATotal items that answers at most APageLimit per page and states
// AStatedTotal as TotalMatches (ATotal when -1).
TSoapTestServer::THandler Pager(const QString &AAddress, int ATotal, int APageLimit,
                                int AStatedTotal = -1) {
  // Each request is answered from its own StartingIndex and RequestedCount, so the handler keeps
  // no state between pages. For example, with start 100, 200 asked, a page limit of 50 and 120
  // items, count is 50, the loop runs over indexes 100 to 119 and NumberReturned is 20.
  return [=](const QByteArray &ABody) {
    const qint64 start = Argument(ABody, "StartingIndex");
    const qint64 count = std::min<qint64>(Argument(ABody, "RequestedCount"), APageLimit);
    QString items;
    qint64 returned = 0;
    // Ids are "64$i", children of object 64, which lets a test check the order and completeness of
    // a listing by index.
    for (qint64 i = start; i < std::min<qint64>(start + count, ATotal); ++i, ++returned)
      items += Item(u"64$%1"_s.arg(i), u"Track %1"_s.arg(i), u"%1:%2"_s.arg(AAddress).arg(Port));
    return TSoapTestServer::Answer(
        Envelope(Didl(items), returned, AStatedTotal < 0 ? ATotal : AStatedTotal));
  };
}

// True when at least one observation of the kind was recorded, whatever its text.
bool Has(const TBrowseResult &AResult, TDirObservationKind AKind) {
  return std::any_of(
      AResult.Observations.cbegin(), AResult.Observations.cend(),
      [AKind](const TDirObservation &AObservation) { return AObservation.Kind == AKind; });
}

TEST(ContentDirectoryTest, RequestBytesAsServersExpectThem) {
  const QString address = u"127.0.31.1"_s;
  TSoapTestServer server(address, Port, [](const QByteArray &) {
    return TSoapTestServer::Answer(
        Envelope(Didl(Item(u"1"_s, u"Elsewhere"_s, u"192.168.7.7:8200"_s)), 1, 1));
  });
  ASSERT_TRUE(server.IsListening());
  TDirectoryService service = Service(address);
  // Type 2 replaces the default so the test can see the service type carried into both the
  // SOAPACTION header and the namespace of the Browse element.
  service.ServiceType = u"urn:schemas-upnp-org:service:ContentDirectory:2"_s;
  // The object id holds a quote, angle brackets, an ampersand, an apostrophe and a dollar sign;
  // the body must escape the first four and leave the others as given.
  const TBrowseResult result =
      BrowseContentDirectory(service, u"a\"<b>&c'$1"_s, TBrowseFlag::DirectChildren);
  ASSERT_TRUE(result.Ok) << result.Error.toStdString();
  ASSERT_EQ(server.Requests().size(), 1);
  const QByteArray request = server.Requests().first();
  // The head runs up to the blank line and keeps the CRLF of the last header, so every header
  // check below can demand CRLF on both sides of its line.
  const QByteArray head = request.first(request.indexOf("\r\n\r\n") + 2);
  EXPECT_TRUE(head.startsWith("POST /ctl/ContentDir HTTP/1.1\r\n")) << head.toStdString();
  EXPECT_TRUE(head.contains("\r\nHost: 127.0.31.1:8200\r\n")) << head.toStdString();
  EXPECT_TRUE(head.contains(
      "\r\nSOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:2#Browse\"\r\n"))
      << head.toStdString();
  EXPECT_TRUE(head.contains("\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"));
  // Lowercased so that any spelling of gzip in any header fails the test.
  EXPECT_FALSE(head.toLower().contains("gzip"));
  ASSERT_FALSE(result.UserAgent.isEmpty());
  // The agent the result reports must be the one that actually went out.
  EXPECT_TRUE(head.contains("\r\nUser-Agent: " + result.UserAgent.toLatin1() + "\r\n"));
  const QByteArray body = request.mid(request.indexOf("\r\n\r\n") + 4);
  // The body on the wire must match, byte for byte, the body the result records as sent.
  EXPECT_EQ(body, result.RequestBodies.first());
  EXPECT_TRUE(
      body.contains("<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:2\">"));
  EXPECT_TRUE(body.contains("<ObjectID>a&quot;&lt;b&gt;&amp;c'$1</ObjectID>"))
      << body.toStdString();
  // DirectChildren asks for the first 200 objects with every property and no sort, with the
  // elements in this order.
  EXPECT_TRUE(body.contains("<BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter>"
                            "<StartingIndex>0</StartingIndex><RequestedCount>200</RequestedCount>"
                            "<SortCriteria></SortCriteria>"));
  // The resource names another host than the device: noted, still listed.
  ASSERT_EQ(result.Objects.size(), 1);
  EXPECT_TRUE(Has(result, TDirObservationKind::ForeignResourceHost));
}

TEST(ContentDirectoryTest, MetadataAsksForOneObject) {
  const QString address = u"127.0.31.2"_s;
  TSoapTestServer server(address, Port, [](const QByteArray &) {
    return TSoapTestServer::Answer(Envelope(
        Didl(u"<container id=\"0\" parentID=\"-1\" childCount=\"4\"><dc:title>root</dc:title>"
             "<upnp:class>object.container.storageFolder</upnp:class></container>"_s),
        1, 1));
  });
  const TBrowseResult result =
      BrowseContentDirectory(Service(address), u"0"_s, TBrowseFlag::Metadata);
  ASSERT_TRUE(result.Ok) << result.Error.toStdString();
  ASSERT_EQ(result.Objects.size(), 1);
  EXPECT_TRUE(result.Objects.first().Container);
  EXPECT_EQ(result.Objects.first().ChildCount, std::optional<qint64>(4));
  ASSERT_EQ(server.Requests().size(), 1);
  // BrowseMetadata asks at index 0 with RequestedCount 0, and the container's childCount attribute
  // is read as a number.
  EXPECT_TRUE(server.Requests().first().contains(
      "<BrowseFlag>BrowseMetadata</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex>"
      "<RequestedCount>0</RequestedCount>"));
}

TEST(ContentDirectoryTest, PagesUntilTotalMatches) {
  const QString address = u"127.0.31.3"_s;
  // The server pages at 50 whatever is asked, as real ones do.
  TSoapTestServer server(address, Port, Pager(address, 450, 50));
  // The client asks for 200 but gets 50 per page, so 450 items take nine requests at indexes 0,
  // 50, …, 400. Stopping once TotalMatches is reached means no tenth, empty page is fetched.
  const TBrowseResult result =
      BrowseContentDirectory(Service(address), u"64"_s, TBrowseFlag::DirectChildren);
  ASSERT_TRUE(result.Ok) << result.Error.toStdString();
  ASSERT_EQ(result.Objects.size(), 450);
  for (int i = 0; i < 450; ++i)
    ASSERT_EQ(result.Objects.at(i).Id, u"64$%1"_s.arg(i));
  EXPECT_EQ(result.TotalMatches, std::optional<qint64>(450));
  EXPECT_FALSE(result.Capped);
  // A server whose counts agree with its pages leaves no observation at all.
  EXPECT_TRUE(result.Observations.isEmpty()) << result.Observations.first().Text.toStdString();
  const QList<QByteArray> requests = server.Requests();
  ASSERT_EQ(requests.size(), 9);
  for (int page = 0; page < 9; ++page)
    EXPECT_EQ(Argument(requests.at(page), "StartingIndex"), page * 50);
}

// One misbehaving server per case. Handler builds the answers for the address the test picks; the
// expected object count, request count and observation describe how the client copes.
struct TLyingCase {
  const char *Name;
  std::function<TSoapTestServer::THandler(const QString &)> Handler;
  qsizetype Objects;
  int Requests;
  TDirObservationKind Observation;
};

// Lets gtest print a case by its name in failure messages instead of as raw bytes.
void PrintTo(const TLyingCase &ACase, std::ostream *AOut) {
  *AOut << ACase.Name;
}

class LyingServerTest : public testing::TestWithParam<TLyingCase> {};

TEST_P(LyingServerTest, ListsWhatCameAndSaysWhatDisagreed) {
  const TLyingCase &c = GetParam();
  static int next = 10;
  const QString address = u"127.0.31.%1"_s.arg(next++);
  TSoapTestServer server(address, Port, c.Handler(address));
  const TBrowseResult result =
      BrowseContentDirectory(Service(address), u"64"_s, TBrowseFlag::DirectChildren);
  // A server that lies still yields a successful browse; the disagreement is only recorded as an
  // observation.
  EXPECT_TRUE(result.Ok) << result.Error.toStdString();
  EXPECT_EQ(result.Objects.size(), c.Objects);
  EXPECT_EQ(server.Requests().size(), c.Requests);
  EXPECT_TRUE(Has(result, c.Observation));
}

// TotalMatchesTooHigh: 120 items in pages of 50 take requests at 0, 50 and 100, and a fourth at
// 120 comes back empty and ends the listing despite the 1000 stated. TotalMatchesTooLow: a single
// page of 50 against a stated total of 10.
INSTANTIATE_TEST_SUITE_P(
    Servers, LyingServerTest,
    testing::Values(
        // TotalMatches promises more than there is: the empty page ends the listing.
        TLyingCase{"TotalMatchesTooHigh",
                   [](const QString &AAddress) { return Pager(AAddress, 120, 50, 1000); }, 120, 4,
                   TDirObservationKind::CountMismatch},
        // TotalMatches promises less than the one page holds.
        TLyingCase{"TotalMatchesTooLow",
                   [](const QString &AAddress) { return Pager(AAddress, 50, 50, 10); }, 50, 1,
                   TDirObservationKind::CountMismatch},
        // NumberReturned disagrees with the page.
        TLyingCase{"NumberReturnedWrong",
                   [](const QString &) {
                     // Claims five returned while sending two items with a total of 2; the client
                     // keeps the two it parsed, makes one request and notes the mismatch.
                     return [](const QByteArray &) {
                       return TSoapTestServer::Answer(
                           Envelope(Didl(Item(u"1"_s, u"x"_s) + Item(u"2"_s, u"y"_s)), 5, 2));
                     };
                   },
                   2, 1, TDirObservationKind::CountMismatch},
        // StartingIndex ignored: every page is the first one.
        TLyingCase{"RepeatingPage",
                   [](const QString &AAddress) {
                     // The wrapper hands the inner pager a fixed body, so whatever index the
                     // client asks for, the first 50 ids come back. The client stops after the
                     // second request, keeping the 50 objects.
                     return [inner = Pager(AAddress, 300, 50)](const QByteArray &) {
                       return inner(
                           "<StartingIndex>0</StartingIndex><RequestedCount>50</RequestedCount>");
                     };
                   },
                   50, 2, TDirObservationKind::RepeatedPage}),
    [](const auto &AInfo) { return std::string(AInfo.param.Name); });

// Each browse lists the same 30 items and compares them with the child count stated by the caller:
// 30 agrees, 31 and 0 disagree, and with no stated count there is nothing to compare.
TEST(ContentDirectoryTest, ChildCountAgainstTheListing) {
  const QString address = u"127.0.31.11"_s;
  TSoapTestServer server(address, Port, Pager(address, 30, 50));
  const struct {
    std::optional<qint64> Stated;
    bool Mismatch;
  } cases[] = {{30, false}, {31, true}, {0, true}, {std::nullopt, false}};
  for (const auto &c : cases) {
    TBrowseOptions options;
    options.StatedChildCount = c.Stated;
    const TBrowseResult result =
        BrowseContentDirectory(Service(address), u"64"_s, TBrowseFlag::DirectChildren, options);
    ASSERT_TRUE(result.Ok) << result.Error.toStdString();
    EXPECT_EQ(result.Objects.size(), 30);
    EXPECT_EQ(Has(result, TDirObservationKind::CountMismatch), c.Mismatch) << c.Stated.value_or(-1);
  }
}

// With pages of 200, the default cap is reached after MaxItems / 200 requests, and the listing is
// marked Capped rather than failed.
TEST(ContentDirectoryTest, HundredThousandItemsAreCapped) {
  const QString address = u"127.0.31.4"_s;
  TSoapTestServer server(address, Port, Pager(address, 100000, 200));
  const TBrowseResult all =
      BrowseContentDirectory(Service(address), u"64"_s, TBrowseFlag::DirectChildren);
  EXPECT_TRUE(all.Ok) << all.Error.toStdString();
  EXPECT_TRUE(all.Capped);
  EXPECT_EQ(all.Objects.size(), TBrowseOptions().MaxItems);
  EXPECT_EQ(server.Requests().size(), TBrowseOptions().MaxItems / 200);

  // The same server serves a second browse capped at 250: the first page brings 200 and the second
  // asks for 250 − 200 = 50. Requests().last() is therefore that second page.
  TBrowseOptions options;
  options.MaxItems = 250;
  const TBrowseResult few =
      BrowseContentDirectory(Service(address), u"64"_s, TBrowseFlag::DirectChildren, options);
  EXPECT_TRUE(few.Capped);
  EXPECT_EQ(few.Objects.size(), 250);
  // The second page asks only for what is still wanted.
  EXPECT_EQ(Argument(server.Requests().last(), "RequestedCount"), 50);
}

TEST(ContentDirectoryTest, TricklingAnswerEndsAtTheDeadline) {
  const QString address = u"127.0.31.5"_s;
  // The one small envelope comes through TTrickleServer; the browse must give up at its 600 ms
  // deadline with no objects, rather than wait for the rest.
  TTrickleServer server(address, Port, Envelope(Didl(Item(u"1"_s, u"slow"_s)), 1, 1), 50);
  ASSERT_TRUE(server.IsListening());
  TBrowseOptions options;
  options.DeadlineMs = 600;
  const TBrowseResult result =
      BrowseContentDirectory(Service(address), u"0"_s, TBrowseFlag::DirectChildren, options);
  EXPECT_FALSE(result.Ok);
  EXPECT_TRUE(result.Error.contains(u"deadline of 600 ms"_s)) << result.Error.toStdString();
  EXPECT_TRUE(result.Objects.isEmpty());
}

TEST(ContentDirectoryTest, EndlessAnswerEndsAtItsByteBound) {
  const QString address = u"127.0.31.6"_s;
  TCannedHttpServer server(address, Port);
  // The stream sends a header and an unclosed envelope, then 4096-byte chunks of 'x' up to 64 MiB
  // (64 << 20), while the client's bound is 1 MiB (1 << 20).
  server.SetStream(
      "/", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n<s:Envelope>",
      QByteArray(4096, 'x'), qint64(64) << 20);
  TBrowseOptions options;
  options.MaxAnswerBytes = 1 << 20;
  const TBrowseResult result =
      BrowseContentDirectory(Service(address), u"0"_s, TBrowseFlag::DirectChildren, options);
  EXPECT_FALSE(result.Ok);
  EXPECT_TRUE(result.Error.contains(QString::number(1 << 20))) << result.Error.toStdString();
  // Fewer than 64 MiB streamed shows that the client stopped reading at its bound instead of
  // draining the answer.
  EXPECT_LT(server.StreamedBytes(), qint64(64) << 20);
}

TEST(ContentDirectoryTest, RedirectIsNotFollowed) {
  const QString address = u"127.0.31.7"_s;
  const QString elsewhere = u"127.0.31.8"_s;
  // The device answers with a 302 pointing at a second server that would answer correctly. The
  // error must name that host, and the second server must see no request.
  TCannedHttpServer server(
      address, Port,
      "HTTP/1.1 302 Found\r\nLocation: http://127.0.31.8:8200/ctl/ContentDir\r\n"
      "Content-Length: 0\r\nConnection: close\r\n\r\n");
  TSoapTestServer target(elsewhere, Port, Pager(elsewhere, 5, 50));
  const TBrowseResult result =
      BrowseContentDirectory(Service(address), u"0"_s, TBrowseFlag::DirectChildren);
  EXPECT_FALSE(result.Ok);
  EXPECT_TRUE(result.Error.contains(u"not followed"_s)) << result.Error.toStdString();
  EXPECT_TRUE(result.Error.contains(u"127.0.31.8"_s)) << result.Error.toStdString();
  EXPECT_TRUE(target.Requests().isEmpty());
}

TEST(ContentDirectoryTest, SoapFaultBecomesAMessage) {
  const QString address = u"127.0.31.9"_s;
  TSoapTestServer server(address, Port, [](const QByteArray &) {
    // A SOAP fault with code 701 inside an HTTP 500. The fault is parsed, and the message combines
    // the flag, the object id, the code and the description.
    return TSoapTestServer::Answer(Fault(701, "No such object"), 500);
  });
  const TBrowseResult result =
      BrowseContentDirectory(Service(address), u"nope"_s, TBrowseFlag::Metadata);
  EXPECT_FALSE(result.Ok);
  ASSERT_TRUE(result.Fault.has_value());
  EXPECT_EQ(result.Fault->ErrorCode, std::optional<int>(701));
  EXPECT_EQ(result.Error.toStdString(),
            "BrowseMetadata of \"nope\" failed: UPnP error 701 (\"No such object\")");
}

TEST(ContentDirectoryTest, NothingIsFetchedFromWhereTheDeviceIsNot) {
  const QString address = u"127.0.31.30"_s;
  TSoapTestServer server(address, Port, Pager(address, 5, 50));
  // Already set, so the Cancelled case must stop before any request is made.
  std::atomic<bool> cancelled{true};
  // Each case must be refused before sending: control URLs on another host or port than the
  // description, schemes other than http, a description URL that is not http, a service type
  // holding CR LF (the service type is written into the SOAPACTION header line), and a cancelled
  // browse.
  const struct {
    const char *Name;
    TDirectoryService Service;
    const std::atomic<bool> *Cancel;
    QString Error;
  } cases[] = {
      {"OtherHost", Service(address, u"http://127.0.31.31:8200/ctl"_s), nullptr,
       u"not on the description's host"_s},
      {"OtherPort", Service(address, u"http://127.0.31.30:8201/ctl"_s), nullptr,
       u"not on the description's host"_s},
      {"NotHttp", Service(address, u"https://127.0.31.30:8200/ctl"_s), nullptr,
       u"not an http URL"_s},
      {"FileUrl", Service(address, u"file:///etc/passwd"_s), nullptr, u"not an http URL"_s},
      {"DescriptionNotHttp",
       {u"ftp://127.0.31.30/d.xml"_s, u"/ctl"_s, u"urn:x"_s},
       nullptr,
       u"description URL"_s},
      {"ServiceTypeWithHeaderBreak",
       {u"http://127.0.31.30:8200/d.xml"_s, u"/ctl"_s,
        u"urn:schemas-upnp-org:service:ContentDirectory:1\r\nX-Evil: 1"_s},
       nullptr,
       u"not a UPnP service type"_s},
      {"Cancelled", Service(address), &cancelled, u"cancelled"_s},
  };
  for (const auto &c : cases) {
    TBrowseOptions options;
    options.Cancel = c.Cancel;
    const TBrowseResult result =
        BrowseContentDirectory(c.Service, u"0"_s, TBrowseFlag::DirectChildren, options);
    EXPECT_FALSE(result.Ok) << c.Name;
    EXPECT_TRUE(result.Error.contains(c.Error)) << c.Name << ": " << result.Error.toStdString();
  }
  // The server at the device's address saw no request from any of the cases.
  EXPECT_TRUE(server.Requests().isEmpty());
}

} // namespace
