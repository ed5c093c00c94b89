// The search thread against simulated servers: which servers get an entry, the
// entry's text, and the hand-over (once, on the main thread, never to a
// receiver that is gone).

#include "SearchThread.h"
#include "DiscoveryTestSupport.h"
#include "SimServer.h"

#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>

using namespace Qt::StringLiterals;

namespace {

// What a receiver saw; outlives the receiver. Entries are the records in the
// dialog's row form, to compare them at a glance.
struct THandOvers {
  // The number of AddServers calls. A search is expected to hand over exactly once.
  int Count = 0;
  QStringList Entries;
  QList<TServerRecord> Records;
  TSearchCounts Counts;
  // Starts true and is ANDed on every hand-over, so a single call off the receiver's thread leaves
  // it false.
  bool OnMainThread = true;
};

class TReceiver : public QObject, public ISearchReceiver {
public:
  // Results are written to a THandOvers owned by the caller, so they stay readable after the
  // receiver is destroyed.
  explicit TReceiver(THandOvers &ASeen) : FSeen(ASeen) {}
  void AddServers(const TSearchResult &AResult) override {
    ++FSeen.Count;
    for (const TServerRecord &server : AResult.Servers)
      FSeen.Entries += Entry(server.Description, server.Host);
    FSeen.Records += AResult.Servers;
    FSeen.Counts = AResult.Counts;
    // thread() is the thread the receiver was created on, which in these tests is the main thread.
    FSeen.OnMainThread = FSeen.OnMainThread && QThread::currentThread() == thread();
  }

private:
  THandOvers &FSeen;
};

// Runs one search to its end and returns what was handed over.
THandOvers Search(TServerScope AScope = TServerScope::Orvane) {
  THandOvers seen;
  TReceiver receiver(seen);
  // The search thread is created on the heap and is not deleted here.
  auto *search = new TWinApiSearchThread(&receiver);
  search->SetScope(AScope);
  search->start();
  // WaitForAll waits up to 30 s for the search threads to end. The tests expect the hand-over to
  // have reached the receiver by then, while the local receiver still exists.
  EXPECT_TRUE(TSearchThread::WaitForAll(30000));
  return seen;
}

struct TServerSpec {
  // The last part of the simulator's 127.0.6.x address.
  int Last;
  // Command-line options passed to the simulated server, such as --description or --model.
  QStringList Args;
};

struct TSearchCase {
  const char *Name;
  QList<TServerSpec> Servers;
  // Compared against the received entries after those are sorted, because hand-over order follows
  // answer order.
  QStringList Expected; // sorted
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const TSearchCase &ACase, std::ostream *AOut) {
  *AOut << ACase.Name;
}

class SearchThreadCases : public testing::TestWithParam<TSearchCase> {};

TEST_P(SearchThreadCases, ListsTheOrvaneServers) {
  const TSearchCase &c = GetParam();
  std::vector<std::unique_ptr<TSimServer>> servers;
  // Each server must be running before the search starts. Otherwise its missing entry would be
  // blamed on the search.
  for (const TServerSpec &spec : c.Servers) {
    servers.push_back(std::make_unique<TSimServer>(Addr(spec.Last), spec.Args));
    ASSERT_TRUE(servers.back()->IsRunning()) << servers.back()->Error().toStdString();
  }
  const THandOvers seen = Search();
  EXPECT_EQ(seen.Count, 1);
  EXPECT_TRUE(seen.OnMainThread);
  QStringList entries = seen.Entries;
  entries.sort();
  EXPECT_EQ(entries, c.Expected);
  // Every server was asked for its description, listed or not.
  for (const auto &server : servers)
    EXPECT_EQ(DescriptionFetches(*server), 1) << server->Address().toStdString();
}

// The description a simulated server gives when started without --description, as the expected
// entries show.
const QString COrvane = u"Orvane Media Server"_s;

// Together these cases show the filter is an exact, case-sensitive model name match: "orvane" and
// "Orvane " are dropped. The last case shows a description with '%' and the U+00A0 separator
// character is kept as it is.
INSTANTIATE_TEST_SUITE_P(
    Servers, SearchThreadCases,
    testing::Values(TSearchCase{"NoServer", {}, {}},
                    TSearchCase{"OneServer", {{11, {}}}, {Entry(COrvane, Addr(11))}},
                    TSearchCase{"TwoServers",
                                {{11, {}}, {12, {u"--description"_s, u"Second & Last"_s}}},
                                {Entry(COrvane, Addr(11)), Entry(u"Second & Last"_s, Addr(12))}},
                    TSearchCase{"ModelInOtherCase",
                                {{11, {}}, {12, {u"--model"_s, u"orvane"_s}}},
                                {Entry(COrvane, Addr(11))}},
                    TSearchCase{"ModelWithTrailingSpace",
                                {{11, {}}, {12, {u"--model"_s, u"Orvane "_s}}},
                                {Entry(COrvane, Addr(11))}},
                    TSearchCase{"OtherProduct",
                                {{11, {}}, {12, {u"--model"_s, u"MediaBox"_s}}},
                                {Entry(COrvane, Addr(11))}},
                    TSearchCase{"DescriptionWithPercentAndNoBreakSpace",
                                {{11, {u"--description"_s, u"100% Orvane\u00A0Box"_s}}},
                                {Entry(u"100% Orvane\u00A0Box"_s, Addr(11))}}),
    [](const testing::TestParamInfo<TSearchCase> &AInfo) { return AInfo.param.Name; });

TEST(SearchThreadTest, FloodOfBogusAnswersStillEndsWithTheRealServer) {
  // One host answers every search with 1000 bogus devices besides its own.
  TSimServer real(Addr(13));
  // The flooding host also runs a normal server, so it too is asked for its description. Its model
  // name keeps it out of the list.
  TSimServer flooder(Addr(14), {u"--model"_s, u"Flooder"_s, u"--ssdp-fault"_s, u"flood=1000"_s});
  ASSERT_TRUE(real.IsRunning()) << real.Error().toStdString();
  ASSERT_TRUE(flooder.IsRunning()) << flooder.Error().toStdString();
  const THandOvers seen = Search();
  EXPECT_EQ(seen.Count, 1);
  EXPECT_EQ(seen.Entries, QStringList{Entry(COrvane, Addr(13))});
}

TEST(SearchThreadTest, UnreadableDescriptionGivesEntryWithEmptyHost) {
  // The answer names the product, but its document cannot be fetched.
  TSimServer real(Addr(15));
  ASSERT_TRUE(real.IsRunning()) << real.Error().toStdString();
  TScriptedResponder responder({SsdpAnswer(
      {"LOCATION: http://127.0.6.16:52199/DeviceDescription.xml",
       "ST: urn:schemas-upnp-org:device:MediaServer:1", "SERVER: Linux/1.0 UPnP/1.0 Orvane/1.0"})});
  ASSERT_TRUE(responder.IsListening());
  QStringList entries = Search().Entries;
  entries.sort();
  EXPECT_EQ(entries, (QStringList{Entry({}, {}), Entry(COrvane, Addr(15))}));
}

TEST(SearchThreadTest, SimulatedServerWithDeadLocationGivesEntryWithEmptyHost) {
  // The simulator's answer points at a port that accepts and never answers.
  TSimServer real(Addr(30));
  // Unlike the refused connection above, this fetch connects and then waits, so the search has to
  // give up on a time limit.
  TSimServer dead(Addr(31), {u"--ssdp-fault"_s, u"dead-location"_s});
  ASSERT_TRUE(real.IsRunning()) << real.Error().toStdString();
  ASSERT_TRUE(dead.IsRunning()) << dead.Error().toStdString();
  QStringList entries = Search().Entries;
  entries.sort();
  EXPECT_EQ(entries, (QStringList{Entry({}, {}), Entry(COrvane, Addr(30))}));
}

TEST(SearchThreadTest, WithoutReceiverTheSearchRunsAndSkipsTheHandOver) {
  TSimServer server(Addr(18));
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  (new TWinApiSearchThread(nullptr))->start();
  EXPECT_EQ(TSearchThread::LiveCount(), 1);
  EXPECT_TRUE(TSearchThread::WaitForAll(30000));
  EXPECT_EQ(DescriptionFetches(server), 1);
}

TEST(SearchThreadTest, ReceiverDestroyedBeforeTheEndGetsNothing) {
  TSimServer server(Addr(19));
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  THandOvers seen;
  auto receiver = std::make_unique<TReceiver>(seen);
  (new TWinApiSearchThread(receiver.get()))->start();
  // Gone while the search listens; the search still runs to its end.
  receiver.reset();
  EXPECT_TRUE(WaitUntil([&] { return DescriptionFetches(server) == 1; }, 30000));
  EXPECT_TRUE(TSearchThread::WaitForAll(30000));
  // A hand-over that happens after the receiver is gone must not reach the THandOvers it wrote to.
  EXPECT_EQ(seen.Count, 0);
}

TEST(SearchThreadTest, ServerRecordTakesTheHostOfTheUrl) {
  struct TCase {
    QString Url, Host;
  };
  const QList<TCase> cases = {
      {u"http://127.0.6.1:52199/DeviceDescription.xml"_s, u"127.0.6.1"_s},
      {u"http://media.example:8080/d.xml"_s, u"media.example"_s},
      {u"http://MEDIA.example/d.xml"_s, u"media.example"_s},
      {u"http://[::1]:52199/d.xml"_s, u"::1"_s},
      {u"http://user:pw@10.1.2.3/d.xml"_s, u"10.1.2.3"_s},
      {QString(), QString()},
  };
  for (const TCase &c : cases) {
    // The host is taken from the URL: lower-cased, IPv6 brackets and user info removed, and empty
    // for an empty URL. DescriptionRead() follows from whether a URL is present.
    const TServerRecord record = TWinApiSearchThread::ServerRecord({u"Orvane"_s, u"Desc"_s, c.Url});
    EXPECT_EQ(record, (TServerRecord{u"Desc"_s, u"Orvane"_s, c.Url, c.Host}))
        << c.Url.toStdString();
    EXPECT_EQ(record.DescriptionRead(), !c.Url.isEmpty());
  }
}

TEST(SearchThreadTest, RecordsCarryTheDocumentUrlAndWhetherItWasRead) {
  TSimServer real(Addr(32), {u"--description"_s, u"Den"_s});
  TSimServer dead(Addr(33), {u"--ssdp-fault"_s, u"dead-location"_s});
  ASSERT_TRUE(real.IsRunning()) << real.Error().toStdString();
  ASSERT_TRUE(dead.IsRunning()) << dead.Error().toStdString();
  const THandOvers seen = Search();
  ASSERT_EQ(seen.Records.size(), 2);
  const auto read = std::find_if(seen.Records.cbegin(), seen.Records.cend(),
                                 [](const TServerRecord &R) { return R.DescriptionRead(); });
  ASSERT_NE(read, seen.Records.cend());
  // The UDN is the simulator's own (stable, derived from its address).
  EXPECT_TRUE(read->Udn.startsWith(u"uuid:"_s)) << read->Udn.toStdString();
  EXPECT_EQ(*read, (TServerRecord{u"Den"_s,
                                  u"Orvane"_s,
                                  u"http://127.0.6.32:52199/DeviceDescription.xml"_s,
                                  Addr(32),
                                  u"urn:schemas-upnp-org:device:MediaServer:1"_s,
                                  u"Orvane (127.0.6.32)"_s,
                                  read->Udn,
                                  {u"urn:schemas-upnp-org:service:ContentDirectory:1"_s,
                                   u"http://127.0.6.32:52199/ContentDirectory/control"_s,
                                   u"http://127.0.6.32:52199/ContentDirectory/scpd.xml"_s}}));
  // The dead location's answer named the product: listed, known by its answer alone.
  const auto unread = std::find_if(seen.Records.cbegin(), seen.Records.cend(),
                                   [](const TServerRecord &R) { return !R.DescriptionRead(); });
  ASSERT_NE(unread, seen.Records.cend());
  // Only the model name from the answer is known; description, URL and host stay empty.
  EXPECT_EQ(*unread, (TServerRecord{{}, u"Orvane"_s, {}, {}}));
  // Both answers gave a location, one of them could not be read, and none was dropped.
  EXPECT_EQ(seen.Counts.Locations, 2);
  EXPECT_EQ(seen.Counts.Unread, 1);
  EXPECT_EQ(seen.Counts.Dropped, 0);
}

TEST(SearchThreadTest, ScopeKeepsOrvaneServersOrEveryMediaServer) {
  TSimServer orvane(Addr(40), {u"--description"_s, u"Den"_s});
  ASSERT_TRUE(orvane.IsRunning()) << orvane.Error().toStdString();
  TCannedMediaServers others(37);
  ASSERT_TRUE(others.IsReady());

  const THandOvers orvaneOnly = Search();
  EXPECT_EQ(orvaneOnly.Entries, QStringList{Entry(u"Den"_s, Addr(40))});
  ASSERT_EQ(orvaneOnly.Records.size(), 1);
  EXPECT_TRUE(orvaneOnly.Records[0].IsOrvane());

  const THandOvers all = Search(TServerScope::AllMediaServers);
  ASSERT_EQ(all.Count, 1);
  QList<TServerRecord> records = all.Records;
  std::sort(records.begin(), records.end(),
            [](const auto &A, const auto &B) { return A.DocumentUrl < B.DocumentUrl; });
  ASSERT_EQ(records.size(), 4);
  EXPECT_EQ(records.takeLast(), orvaneOnly.Records[0]);
  const QList<TUPnPDevice> expected = others.Expected();
  for (qsizetype i = 0; i < records.size(); ++i) {
    EXPECT_FALSE(records[i].IsOrvane());
    EXPECT_EQ(records[i], TWinApiSearchThread::ServerRecord(expected[i]));
    EXPECT_EQ(records[i].Host, Addr(37 + int(i)));
  }
}

TEST(SearchThreadTest, IsOrvaneIsTheExactModelName) {
  // Only the exact, case-sensitive "Orvane" counts. Trailing spaces, other letter case, longer
  // names and the empty string all fail.
  for (const auto &[model, orvane] :
       std::initializer_list<std::pair<QString, bool>>{{u"Orvane"_s, true},
                                                       {u"Orvane "_s, false},
                                                       {u"orvane"_s, false},
                                                       {u"Orvane Media Server"_s, false},
                                                       {QString(), false}}) {
    TServerRecord record;
    record.ModelName = model;
    EXPECT_EQ(record.IsOrvane(), orvane) << model.toStdString();
  }
}

} // namespace
