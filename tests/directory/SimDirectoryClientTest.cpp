// The ContentDirectory client against the simulator's ContentDirectory: a
// whole tree of a well-behaved server read without a remark, and each of the
// simulator's directory faults ending in a clear error or an observation,
// within the bounds. The simulator shares no code with the client.

#include "ContentDirectory.h"
#include "DirectoryService.h"
#include "DirectoryWalk.h"
#include "Sanitizer.h"
#include "SimServer.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Loopback addresses of these tests: 127.0.31.100 to 127.0.31.160.
QString Addr(int ALast) {
  return u"127.0.31.%1"_s.arg(100 + ALast);
}

// Pipe-separated rows passed to the simulator as --track values. The test later checks the first
// row's id 1001, its size of 10840000 bytes, its 271 seconds and its title, which holds &, < and >
// to test unescaping. Three rows are Audio and one is Video; the browse of the root expects two
// containers.
const QStringList Table = {
    u"1001|Audio|10840000|271|well-behaved|Rock & <Roll>"_s,
    u"1002|Audio|9283200|232.08|no-time-seek|Paper Boats"_s,
    u"2001|Video|1153433600|1402|no-byte-seek|Workshop"_s,
    u"1003|Audio|5312000|132.8|well-behaved|Interlude"_s,
};

// Args({"a"}) gives --no-ssdp --track a; any extra switches follow the tracks.
QStringList Args(const QStringList &ATracks, const QStringList &AMore = {}) {
  QStringList args{u"--no-ssdp"_s};
  for (const QString &line : ATracks)
    args << u"--track"_s << line;
  return args + AMore;
}

// The simulator's description, read as a device named by its description URL is.
TDirectoryServiceLookup LookUp(const TSimServer &AServer) {
  // The description URL uses port 52199, the port the control URL is also expected on.
  return LookUpDirectoryService(u"http://%1:52199/DeviceDescription.xml"_s.arg(AServer.Address()));
}

// True when at least one observation has AKind; other observations are ignored.
bool Has(const TBrowseResult &AResult, TDirObservationKind AKind) {
  return std::any_of(
      AResult.Observations.cbegin(), AResult.Observations.cend(),
      [AKind](const TDirObservation &AObservation) { return AObservation.Kind == AKind; });
}

// The root is browsed first, then each container it lists, and every resulting item must arrive
// without an observation.
TEST(SimDirectoryClientTest, WellBehavedTreeIsReadWithoutARemark) {
  TSimServer server(Addr(0), Args(Table));
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  const TDirectoryServiceLookup lookup = LookUp(server);
  ASSERT_TRUE(lookup.Service.has_value()) << lookup.Error.toStdString();
  EXPECT_EQ(lookup.Service->ControlUrl, u"http://%1:52199/ContentDirectory/control"_s.arg(Addr(0)));

  TBrowseOptions options;
  options.PageSize = 2; // pages of two, so that paging is used
  const TBrowseResult root =
      BrowseContentDirectory(*lookup.Service, u"0"_s, TBrowseFlag::DirectChildren, options);
  ASSERT_TRUE(root.Ok) << root.Error.toStdString();
  ASSERT_EQ(root.Objects.size(), 2);
  // gtest evaluates the streamed message only on failure, when the list is not empty, so first()
  // is not called on an empty list.
  EXPECT_TRUE(root.Observations.isEmpty()) << root.Observations.first().Text.toStdString();

  QList<TDidlObject> items;
  for (const TDidlObject &container : root.Objects) {
    ASSERT_TRUE(container.Container);
    // The same options are reused across containers, so the stated count is overwritten for each
    // container. This lets the client compare what it reads with what the container claimed.
    options.StatedChildCount = container.ChildCount;
    const TBrowseResult children =
        BrowseContentDirectory(*lookup.Service, container.Id, TBrowseFlag::DirectChildren, options);
    ASSERT_TRUE(children.Ok) << children.Error.toStdString();
    EXPECT_TRUE(children.Observations.isEmpty())
        << children.Observations.first().Text.toStdString();
    // A missing ChildCount becomes -1, which no list size can equal, so a container without a
    // count fails here.
    EXPECT_EQ(children.Objects.size(), container.ChildCount.value_or(-1));
    items += children.Objects;
  }
  ASSERT_EQ(items.size(), Table.size());
  // This relies on the first container listing track 1001 first.
  const TDidlObject &rock = items.first();
  // The title comes back with one level of escaping undone: neither raw entities nor a doubly
  // escaped form.
  EXPECT_EQ(rock.Title, u"Rock & <Roll>"_s);
  ASSERT_EQ(rock.Resources.size(), 1);
  const TDidlResource &res = rock.Resources.first();
  EXPECT_TRUE(res.Testable()) << res.UntestableReason().toStdString();
  EXPECT_EQ(res.Url, server.MediaUrl(u"1001"_s));
  EXPECT_EQ(res.Size, std::optional<qint64>(10840000));
  EXPECT_EQ(res.DurationSeconds, std::optional<double>(271));
  EXPECT_TRUE(res.ProtocolInfo.Features.HasOperations);
  EXPECT_TRUE(res.ProtocolInfo.Features.ByteSeek);
  EXPECT_TRUE(res.ProtocolInfo.Features.TimeSeek);
  // An empty DuplicateOf on every item shows that none was taken for a repeat of another.
  for (const TDidlObject &item : std::as_const(items))
    EXPECT_TRUE(item.DuplicateOf.isEmpty());
}

// An empty Error means success is expected. A set Observation means that kind must appear. With
// neither, the result must carry no observation at all. Check runs last, with the server, for
// anything more.
struct TFaultCase {
  const char *Name;
  QStringList Args;
  QString ObjectId;
  TBrowseFlag Flag;
  std::function<void(TBrowseOptions &)> Options;
  QString Error; // empty: the call succeeds
  std::optional<TDirObservationKind> Observation;
  std::function<void(const TBrowseResult &, const TSimServer &)> Check;
  int Slot = 0; // the case's own address, Addr(Slot)
};

// gtest prints the case by its name rather than as raw bytes of the struct.
void PrintTo(const TFaultCase &ACase, std::ostream *AOut) {
  *AOut << ACase.Name;
}

// The full table plus one named --cd-fault.
QStringList CdFault(const char *AName) {
  return Args(Table, {u"--cd-fault"_s, QString::fromLatin1(AName)});
}

// Two tracks: the first is well-behaved and titled First, and the second carries ASwitch and is
// titled Second. Any fault therefore sits in the second object.
QStringList TrackSwitch(const QString &ASwitch) {
  return Args({u"1001|Audio|10840000|271|well-behaved|First"_s,
               u"1002|Audio|9283200|232|%1|Second"_s.arg(ASwitch)});
}

// Defaults for cases that change no option or check nothing further.
const auto NoOptions = [](TBrowseOptions &) {};
const auto NoCheck = [](const TBrowseResult &, const TSimServer &) {};

std::vector<TFaultCase> FaultCases() {
  const auto pagesOfTwo = [](TBrowseOptions &AOptions) { AOptions.PageSize = 2; };
  std::vector<TFaultCase> cases = {
      {"LyingTotal",
       CdFault("lying-total"),
       u"1"_s,
       TBrowseFlag::DirectChildren,
       NoOptions,
       {},
       TDirObservationKind::CountMismatch,
       [](const TBrowseResult &AResult, const TSimServer &) {
         // Container 1 is expected to hold the table's three Audio tracks even though the stated
         // total is reported as a mismatch.
         EXPECT_EQ(AResult.Objects.size(), 3);
       }},
      {"RepeatingPages",
       CdFault("repeating-pages"),
       u"1"_s,
       TBrowseFlag::DirectChildren,
       pagesOfTwo,
       {},
       TDirObservationKind::RepeatedPage,
       [](const TBrowseResult &AResult, const TSimServer &) {
         // With pages of two, only two objects are kept rather than container 1's three.
         EXPECT_EQ(AResult.Objects.size(), 2);
       }},
      {"DoubleEscaped",
       CdFault("double-escaped"),
       u"1"_s,
       TBrowseFlag::DirectChildren,
       NoOptions,
       {},
       TDirObservationKind::DoubleEscaped,
       [](const TBrowseResult &AResult, const TSimServer &) {
         EXPECT_EQ(AResult.Objects.size(), 3);
       }},
      {"XmlDeclaration",
       CdFault("xml-declaration"),
       u"1"_s,
       TBrowseFlag::DirectChildren,
       NoOptions,
       {},
       std::nullopt,
       [](const TBrowseResult &AResult, const TSimServer &) {
         // This case and the CDATA case expect the three objects and no observation: these answer
         // forms are accepted without remark.
         EXPECT_EQ(AResult.Objects.size(), 3);
       }},
      {"CdataResult",
       CdFault("cdata-result"),
       u"1"_s,
       TBrowseFlag::DirectChildren,
       NoOptions,
       {},
       std::nullopt,
       [](const TBrowseResult &AResult, const TSimServer &) {
         EXPECT_EQ(AResult.Objects.size(), 3);
       }},
      {"RootMetadata501", CdFault("root-metadata-500"), u"0"_s, TBrowseFlag::Metadata, NoOptions,
       u"UPnP error 501"_s, std::nullopt, NoCheck},
      {"NoSuchObject", Args(Table), u"nope"_s, TBrowseFlag::Metadata, NoOptions,
       u"UPnP error 701"_s, std::nullopt, NoCheck},
      {"UnquotedSoapActionOnly", CdFault("unquoted-soapaction"), u"0"_s,
       TBrowseFlag::DirectChildren, NoOptions, u"400"_s, std::nullopt, NoCheck},
      {"ResultNotXml", CdFault("result-not-xml"), u"1"_s, TBrowseFlag::DirectChildren, NoOptions,
       u"not an XML document"_s, TDirObservationKind::MalformedDidl, NoCheck},
      {"ControlRedirect", CdFault("control-redirect"), u"0"_s, TBrowseFlag::DirectChildren,
       NoOptions, u"which is not followed"_s, std::nullopt,
       [](const TBrowseResult &AResult, const TSimServer &) {
         // Exactly one request head: the redirect answer ends the browse without a second request.
         EXPECT_EQ(AResult.RequestHeads.size(), 1);
       }},
      {"ControlOffHost", CdFault("control-off-host"), u"0"_s, TBrowseFlag::DirectChildren,
       NoOptions, u"not on the description's host"_s, std::nullopt,
       [](const TBrowseResult &AResult, const TSimServer &) {
         // No request at all is sent to a control URL on another host.
         EXPECT_TRUE(AResult.RequestHeads.isEmpty());
       }},
      // 100 000 items in one answer whatever was asked: cut at the byte bound,
      // the objects before the cut kept up to the item cap.
      {"HugeAnswer", CdFault("huge-answer"), u"1"_s, TBrowseFlag::DirectChildren, NoOptions,
       u"cut off"_s, std::nullopt,
       [](const TBrowseResult &AResult, const TSimServer &) {
         EXPECT_TRUE(AResult.Capped);
         // The kept objects stop at exactly the default MaxItems.
         EXPECT_EQ(AResult.Objects.size(), TBrowseOptions().MaxItems);
       }},
      {"EndlessAnswer", CdFault("endless-answer"), u"1"_s, TBrowseFlag::DirectChildren, NoOptions,
       u"%1"_s.arg(TBrowseOptions().MaxAnswerBytes), std::nullopt, NoCheck},
      {"TrickleAnswer", CdFault("trickle-answer"), u"1"_s, TBrowseFlag::DirectChildren,
       [](TBrowseOptions &AOptions) { AOptions.DeadlineMs = 1000; }, u"deadline of 1000 ms"_s,
       std::nullopt, NoCheck},
      {"BillionLaughs", CdFault("billion-laughs"), u"1"_s, TBrowseFlag::DirectChildren, NoOptions,
       u"document type declaration"_s, std::nullopt, NoCheck},
      {"ExternalEntity", CdFault("external-entity"), u"1"_s, TBrowseFlag::DirectChildren, NoOptions,
       u"document type declaration"_s, std::nullopt,
       [](const TBrowseResult &, const TSimServer &AServer) {
         // The server recorded no request carrying the probe, so the external entity caused no
         // request back to the simulator.
         for (const QByteArray &request : AServer.RecordedRequests())
           EXPECT_FALSE(request.contains("entity-probe")) << request.toStdString();
       }},
      {"DidlEntities", CdFault("didl-entities"), u"1"_s, TBrowseFlag::DirectChildren, NoOptions,
       u"document type declaration"_s, TDirObservationKind::MalformedDidl,
       [](const TBrowseResult &, const TSimServer &AServer) {
         for (const QByteArray &request : AServer.RecordedRequests())
           EXPECT_FALSE(request.contains("entity-probe")) << request.toStdString();
       }},
      {"TitleControls", TrackSwitch(u"title-controls"_s), u"1"_s, TBrowseFlag::DirectChildren,
       NoOptions, u"not well-formed XML"_s, TDirObservationKind::ControlCharacter,
       [](const TBrowseResult &AResult, const TSimServer &) {
         // The item before the fault is kept.
         ASSERT_EQ(AResult.Objects.size(), 1);
         // The second item holds the control characters; parsing stops there, and the first item
         // survives as the only object.
         EXPECT_EQ(AResult.Objects.first().Title, u"First"_s);
       }},
      {"ResOtherHost",
       TrackSwitch(u"res-other-host"_s),
       u"1"_s,
       TBrowseFlag::DirectChildren,
       NoOptions,
       {},
       TDirObservationKind::ForeignResourceHost,
       NoCheck},
      {"ResFileUrl",
       TrackSwitch(u"res-file-url"_s),
       u"1"_s,
       TBrowseFlag::DirectChildren,
       NoOptions,
       {},
       std::nullopt,
       [](const TBrowseResult &AResult, const TSimServer &) {
         // The file URL resource is still listed but is marked untestable, and that alone is not
         // an error.
         ASSERT_EQ(AResult.Objects.size(), 2);
         ASSERT_EQ(AResult.Objects.at(1).Resources.size(), 1);
         const TDidlResource &res = AResult.Objects.at(1).Resources.first();
         EXPECT_FALSE(res.Testable());
         EXPECT_TRUE(res.UntestableReason().contains(u"not an http URL"_s));
       }},
      // The id as listed goes back XML-escaped and finds its object.
      {"IdMarkup",
       TrackSwitch(u"id-markup"_s),
       u"1"_s,
       TBrowseFlag::DirectChildren,
       NoOptions,
       {},
       std::nullopt,
       [](const TBrowseResult &AResult, const TSimServer &AServer) {
         // The id must hold ", ' and &, and browsing its metadata must return the same id and
         // title. This shows that the id is escaped on the way out and matched on the server.
         ASSERT_EQ(AResult.Objects.size(), 2);
         const QString id = AResult.Objects.at(1).Id;
         EXPECT_TRUE(id.contains(u'"') && id.contains(u'\'') && id.contains(u'&'))
             << id.toStdString();
         const TBrowseResult metadata =
             BrowseContentDirectory(*LookUp(AServer).Service, id, TBrowseFlag::Metadata);
         ASSERT_TRUE(metadata.Ok) << metadata.Error.toStdString();
         ASSERT_EQ(metadata.Objects.size(), 1);
         EXPECT_EQ(metadata.Objects.first().Id, id);
         EXPECT_EQ(metadata.Objects.first().Title, u"Second"_s);
       }},
      {"CaptionPromise",
       TrackSwitch(u"caption-promise"_s),
       u"1"_s,
       TBrowseFlag::DirectChildren,
       NoOptions,
       {},
       std::nullopt,
       [](const TBrowseResult &AResult, const TSimServer &) {
         // One caption is read, and it is also counted as a second resource marked as a caption.
         ASSERT_EQ(AResult.Objects.size(), 2);
         const TDidlObject &item = AResult.Objects.at(1);
         ASSERT_EQ(item.Captions.size(), 1);
         EXPECT_FALSE(item.Captions.first().Url.isEmpty());
         ASSERT_EQ(item.Resources.size(), 2);
         EXPECT_TRUE(item.Resources.at(1).Caption);
       }},
      {"UndeclaredPrefix",
       TrackSwitch(u"undeclared-prefix"_s),
       u"1"_s,
       TBrowseFlag::DirectChildren,
       NoOptions,
       {},
       TDirObservationKind::UndeclaredPrefix,
       [](const TBrowseResult &AResult, const TSimServer &) {
         // Despite the undeclared prefix, both objects are read and the caption is still found.
         ASSERT_EQ(AResult.Objects.size(), 2);
         EXPECT_EQ(AResult.Objects.at(1).Captions.size(), 1);
       }},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    cases[i].Slot = int(i) + 1;
  return cases;
}

class SimDirectoryFaultTest : public testing::TestWithParam<TFaultCase> {};

TEST_P(SimDirectoryFaultTest, EndsInAClearErrorOrAnObservation) {
  const TFaultCase &c = GetParam();
  if (UnderAddressSanitizer && QByteArray(c.Name) == "HugeAnswer")
    GTEST_SKIP() << "100 000 items generated under AddressSanitizer outlast the read time-out";
  TSimServer server(Addr(c.Slot), c.Args);
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  const TDirectoryServiceLookup lookup = LookUp(server);
  ASSERT_TRUE(lookup.Service.has_value()) << lookup.Error.toStdString();
  TBrowseOptions options;
  // Each case adjusts default options, for example pages of two or a 1000 ms deadline.
  c.Options(options);
  const TBrowseResult result = BrowseContentDirectory(*lookup.Service, c.ObjectId, c.Flag, options);
  if (c.Error.isEmpty()) {
    EXPECT_TRUE(result.Ok) << result.Error.toStdString();
  } else {
    EXPECT_FALSE(result.Ok);
    EXPECT_TRUE(result.Error.contains(c.Error)) << result.Error.toStdString();
  }
  // An observation is checked even when an error is also expected. The no-observation rule applies
  // only to successful cases without one.
  if (c.Observation) {
    EXPECT_TRUE(Has(result, *c.Observation));
  } else if (c.Error.isEmpty()) {
    EXPECT_TRUE(result.Observations.isEmpty()) << result.Observations.first().Text.toStdString();
  }
  // Check runs after the common assertions, and may browse the same server again while it is still
  // running.
  c.Check(result, server);
}

// Each instance is named after its case, so the names must stay unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Faults, SimDirectoryFaultTest, testing::ValuesIn(FaultCases()),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

} // namespace
