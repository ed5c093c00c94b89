// Section 7, the extended checks, in whole runs against the simulated server
// on 127.0.21.1 to 127.0.21.80: the well-behaved track passes every group
// without a FAIL (its one Warning: DLNA headers only when asked); each fault
// switch makes its check give its verdict; bad answers end in FAIL lines
// within the time-outs and leave no temporary file; offsets beyond 4 GiB; the
// request shapes of renderers. Against nginx on 127.0.21.100 to 127.0.21.102:
// no FAIL and no Warning. Also the suite's plan.

#include "ExtendedChecks.h"
#include "ExtShapes.h"
#include "LogTextRenderer.h"
#include "NginxServer.h"
#include "SeekSuite.h"
#include "SimServer.h"
#include "StoreBudget.h"
#include "SuiteTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QStorageInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QString TrackSpec(const QString &ABehaviours, qint64 ASize = 10000000, int ADuration = 200) {
  return u"1001|Audio|"_s + QString::number(ASize) + u'|' + QString::number(ADuration) + u'|' +
         ABehaviours + u"|Test Track"_s;
}

struct TVerdictLine {
  QString Test; // "7.1"
  TVerdictKind Kind;
  QString Text;
  QString Line; // as the log writes it
};

// One run of the suite on this thread with the given groups; the verdicts of
// section 7 and the whole log's lines.
struct TExtendedRunResult {
  QList<TVerdictLine> Verdicts;
  QStringList Titles; // "7.1 ..." headings in order
  QStringList Lines;
  QList<TExchangeEvent> Exchanges; // of section 7
  bool Completed = false;
  qint64 ElapsedMs = 0;

  QString Dump() const {
    QString text;
    for (const TVerdictLine &verdict : Verdicts)
      text += verdict.Test + u' ' + verdict.Line + u'\n';
    return text;
  }
  int Count(TVerdictKind AKind) const {
    return int(std::count_if(Verdicts.cbegin(), Verdicts.cend(),
                             [AKind](const TVerdictLine &AV) { return AV.Kind == AKind; }));
  }
  bool Has(TVerdictKind AKind, const QString &AFragment) const {
    return std::any_of(Verdicts.cbegin(), Verdicts.cend(), [&](const TVerdictLine &AV) {
      return AV.Kind == AKind && AV.Text.contains(AFragment);
    });
  }
  // The verdicts of one test of section 7 ("7.2").
  TExtendedRunResult Of(const QString &ATest) const {
    TExtendedRunResult part;
    for (const TVerdictLine &verdict : Verdicts)
      if (verdict.Test == ATest)
        part.Verdicts.append(verdict);
    return part;
  }
};

// The suite with a read time-out of the test's choosing.
class TTimedSuite : public TSeekSuite {
public:
  TTimedSuite(TRaise ARaise, const QString &AUrl, const QString &ADuration, TSuiteOptions AOptions,
              int AReadTimeoutMs)
      : TSeekSuite(std::move(ARaise), AUrl, ADuration, nullptr, std::move(AOptions)) {
    if (AReadTimeoutMs > 0)
      FReadTime = AReadTimeoutMs;
  }
};

TExtendedRunResult RunExtended(const QString &AUrl, const QStringList &AChecks,
                               const QString &ADuration = u"200"_s, int AReadTimeoutMs = 0) {
  TExtendedRunResult result;
  QString test;
  bool inSection7 = false;
  TTimedSuite suite(
      [&](const TResultEvent &AEvent) {
        for (const QString &text : TLogTextRenderer::Render(AEvent))
          result.Lines += text.split(u"\r\n"_s);
        if (const auto *section = std::get_if<TSectionStartedEvent>(&AEvent))
          inSection7 = section->Number == u"7"_s;
        if (const auto *started = std::get_if<TTestStartedEvent>(&AEvent)) {
          test = started->Number;
          if (inSection7)
            result.Titles << started->Number + u' ' + started->Title;
        }
        if (const auto *verdict = std::get_if<TVerdictEvent>(&AEvent); verdict && inSection7) {
          const QStringList texts = TLogTextRenderer::Render(AEvent);
          result.Verdicts.append(
              {test, verdict->Kind, verdict->Text, texts.isEmpty() ? QString() : texts.first()});
        }
        if (const auto *exchange = std::get_if<TExchangeEvent>(&AEvent); exchange && inSection7)
          result.Exchanges.append(*exchange);
        if (const auto *finished = std::get_if<TRunFinishedEvent>(&AEvent))
          result.Completed = finished->Completed;
      },
      AUrl, ADuration, TSuiteOptions{AChecks, 5}, AReadTimeoutMs);
  QElapsedTimer timer;
  timer.start();
  suite.Run();
  result.ElapsedMs = timer.elapsed();
  return result;
}

// The shapes group's Warning on a server that sends DLNA headers only when asked.
const QString DlnaOnlyWhenAsked =
    u"DLNA headers only when the request asks for them (contentFeatures.dlna.org only after "
    u"getcontentFeatures.dlna.org: 1, transferMode.dlna.org only after transferMode.dlna.org: "
    u"Streaming): renderers that do not ask cannot seek"_s;

class ExtendedChecksTest : public ::testing::Test {
protected:
  void SetUp() override { FTempBefore = TempBodyFiles(); }
  void TearDown() override { EXPECT_EQ(TempBodyFiles(), FTempBefore); }

  std::unique_ptr<TSimServer> Serve(const QString &AAddress, const QString &ASpec) {
    auto sim =
        std::make_unique<TSimServer>(AAddress, QStringList{u"--no-ssdp"_s, u"--track"_s, ASpec});
    EXPECT_TRUE(sim->IsRunning()) << sim->Error().toStdString();
    return sim;
  }

  QStringList FTempBefore;
};

TEST_F(ExtendedChecksTest, WellBehavedTrackPassesEveryGroup) {
  const auto sim = Serve(u"127.0.21.1"_s, TrackSpec(u"well-behaved"_s));
  ASSERT_TRUE(sim->IsRunning());
  const TExtendedRunResult run = RunExtended(sim->MediaUrl(u"1001"_s), ExtendedGroupNames());
  EXPECT_TRUE(run.Completed);
  EXPECT_EQ(run.Count(TVerdictKind::Fail), 0) << run.Dump().toStdString();
  // The simulator sends its DLNA headers only when asked (its answers are
  // those of the fixed suite's reports): the dlna group's Warning and the
  // shapes group's (ShapesOfTheDefaultTrack), nothing else.
  EXPECT_EQ(run.Count(TVerdictKind::Warning), 2) << run.Dump().toStdString();
  EXPECT_TRUE(run.Has(TVerdictKind::Warning, u"contentFeatures.dlna.org is sent only when asked"_s))
      << run.Dump().toStdString();
  EXPECT_TRUE(run.Has(TVerdictKind::Warning, DlnaOnlyWhenAsked)) << run.Dump().toStdString();
  EXPECT_GT(run.Count(TVerdictKind::Pass), 10) << run.Dump().toStdString();
  // Every group is one test of section 7, in the registry's order, after 6.1
  // and before the closing separator.
  QStringList expected;
  int n = 0;
  for (const TExtendedGroup &group : ExtendedGroups())
    expected << u"7.%1 %2"_s.arg(++n).arg(group.Title);
  EXPECT_EQ(run.Titles.mid(0, expected.size()), expected);
  const qsizetype section7 = run.Lines.indexOf(u"7. Extended checks"_s);
  const qsizetype completed =
      run.Lines.indexOf(u"Test result: Information ( Test suite Completed )"_s);
  ASSERT_GT(section7, 0);
  EXPECT_GT(section7, run.Lines.indexOf(u"6.1 Download the full uninterrupted track"_s));
  EXPECT_GT(completed, section7);
  EXPECT_EQ(run.Lines.at(completed - 2), Separator);
}

TEST_F(ExtendedChecksTest, OffByDefaultThePlanAndLogAreUnchanged) {
  EXPECT_EQ(TSeekSuite::Plan(TSuiteOptions{}).size(), TSeekSuite::Plan().size());
  const QList<TPlannedTest> plan = TSeekSuite::Plan(TSuiteOptions{{u"head"_s, u"ranges"_s}, 5});
  ASSERT_EQ(plan.size(), TSeekSuite::Plan().size() + 2);
  EXPECT_EQ(plan.at(plan.size() - 2).Number, u"7.1"_s);
  EXPECT_EQ(plan.at(plan.size() - 2).Title, ExtendedGroups().at(0).Title); // ranges first
  QStringList unknown;
  EXPECT_EQ(SelectExtendedGroups({u"head"_s, u"nosuch"_s}, &unknown).size(), 1);
  EXPECT_EQ(unknown, QStringList{u"nosuch"_s});
}

// Each switch: the group that must notice it, the verdict and a fragment of its text.
struct TFaultCase {
  const char16_t *Behaviour;
  const char16_t *Group;
  TVerdictKind Kind;
  const char16_t *Fragment;
};

const TFaultCase FaultCases[] = {
    {u"open-range-416", u"ranges", TVerdictKind::Fail, u"bytes=0- answered 416 although"},
    {u"suffix-range-from-start", u"ranges", TVerdictKind::Fail,
     u"bytes=-1000: Content-Range \"bytes 0-999/10000000\", expected bytes 9999000-9999999"},
    {u"suffix-range-500", u"ranges", TVerdictKind::Fail, u"bytes=-1000 answered \"HTTP/1.1 500"},
    {u"range-total-max", u"ranges", TVerdictKind::Fail,
     u"Content-Range complete length 9223372036854775807, content size 10000000"},
    {u"416-no-content-range", u"ranges", TVerdictKind::Warning,
     u"answered 416 without Content-Range: bytes */10000000"},
    {u"multipart-raw-body", u"ranges", TVerdictKind::Fail,
     u"multipart/byteranges that does not hold the ranges"},
    {u"malformed-range-500", u"ranges", TVerdictKind::Fail,
     u"bytes=abc (malformed) answered \"HTTP/1.1 500"},
    {u"malformed-range-reset", u"ranges", TVerdictKind::Fail, u"bytes=abc (malformed): no answer"},
    {u"get-206", u"head", TVerdictKind::Fail, u"GET without Range answered 206"},
    {u"head-206", u"head", TVerdictKind::Fail, u"HEAD without Range answered 206"},
    {u"head-204", u"head", TVerdictKind::Fail, u"HEAD without Range answered 204"},
    {u"head-length-differs", u"head", TVerdictKind::Fail,
     u"HEAD Content-Length \"10000001\" differs from GET's \"10000000\""},
    {u"body-beyond-length", u"bytes", TVerdictKind::Fail,
     u"read to the close: 1100 body bytes sent, Content-Length 1000"},
    {u"http10-extra-crlf", u"bytes", TVerdictKind::Fail, u"GET as HTTP/1.0: the first"},
    {u"range-bytes-off-by-one", u"bytes", TVerdictKind::Fail,
     u"differ from the same offsets of the full content"},
    {u"gzip-label", u"http", TVerdictKind::Fail, u"Content-Encoding \"gzip\""},
    {u"two-content-lengths", u"http", TVerdictKind::Fail, u"Content-Length: "},
    {u"length-and-chunked", u"http", TVerdictKind::Fail, u"Content-Length: "},
    {u"status-line-lowercase", u"http", TVerdictKind::Warning, u"Status line \"http/1.1 "},
    {u"status-line-two-blanks", u"http", TVerdictKind::Warning, u"Status line \"HTTP/1.1  "},
    {u"content-type-not-media", u"http", TVerdictKind::Warning, u"is not a media type"},
    {u"multi-range-first-part", u"ranges", TVerdictKind::Warning,
     u"answered 206 with Content-Range \"bytes 0-99/10000000\": served the first of two ranges"},
    {u"multi-range-first-part,wrong-content-length", u"ranges", TVerdictKind::Fail,
     u"Range: bytes=0-99,200-299: Content-Length 99 does not match Content-Range"},
};

class ExtendedFaultTest : public ExtendedChecksTest,
                          public ::testing::WithParamInterface<TFaultCase> {};

TEST_P(ExtendedFaultTest, SwitchGivesItsVerdict) {
  const TFaultCase &c = GetParam();
  const auto index =
      std::find_if(std::begin(FaultCases), std::end(FaultCases),
                   [&c](const TFaultCase &AC) { return AC.Behaviour == c.Behaviour; }) -
      std::begin(FaultCases);
  const auto sim =
      Serve(u"127.0.21.%1"_s.arg(10 + index), TrackSpec(QString::fromUtf16(c.Behaviour)));
  ASSERT_TRUE(sim->IsRunning());
  const TExtendedRunResult run =
      RunExtended(sim->MediaUrl(u"1001"_s), {QString::fromUtf16(c.Group)});
  EXPECT_TRUE(run.Has(c.Kind, QString::fromUtf16(c.Fragment)))
      << "switch " << QString::fromUtf16(c.Behaviour).toStdString() << ":\n"
      << run.Dump().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Switches, ExtendedFaultTest, ::testing::ValuesIn(FaultCases),
                         [](const ::testing::TestParamInfo<TFaultCase> &AInfo) {
                           QString name = QString::fromUtf16(AInfo.param.Behaviour);
                           name.replace(u'-', u'_');
                           name.replace(u',', u'_');
                           return name.toStdString();
                         });

// A GET with transferMode.dlna.org: Streaming answered "206 OK" without a
// range asked or stated, a body past its Content-Length and other promises
// than every other answer: the message rules, run on each exchange of
// section 7, fail it in the dlna group, each finding once.
TEST_F(ExtendedChecksTest, BrokenStreamingAnswerFailsTheDlnaGroup) {
  const auto sim = Serve(u"127.0.21.60"_s, TrackSpec(u"streaming-mode-broken"_s));
  ASSERT_TRUE(sim->IsRunning());
  const TExtendedRunResult run = RunExtended(sim->MediaUrl(u"1001"_s), {u"dlna"_s});
  EXPECT_TRUE(run.Completed);
  const QString fails[] = {
      u"GET without Range answered 206 (a partial answer to a request for the whole content)"_s,
      u"GET answered 206 without Content-Range"_s,
      u"GET answer \"HTTP/1.1 206 OK\": the body runs on past Content-Length 10000"_s,
      u"contentFeatures.dlna.org \"DLNA.ORG_PN=MP3;DLNA.ORG_OP=10;"_s,
  };
  for (const QString &fail : fails) {
    int count = 0;
    for (const TVerdictLine &verdict : run.Verdicts)
      count += verdict.Kind == TVerdictKind::Fail && verdict.Text.startsWith(fail);
    // The bytes past Content-Length are seen only when they have arrived as
    // the read stops, which the simulator does not ensure: at most once.
    if (fail.contains(u"runs on past"_s)) {
      EXPECT_LE(count, 1) << fail.toStdString() << "\n" << run.Dump().toStdString();
      continue;
    }
    EXPECT_EQ(count, 1) << fail.toStdString() << "\n" << run.Dump().toStdString();
  }
  // The well-behaved track's dlna group has none of them.
  const auto good = Serve(u"127.0.21.61"_s, TrackSpec(u"well-behaved"_s));
  ASSERT_TRUE(good->IsRunning());
  const TExtendedRunResult clean = RunExtended(good->MediaUrl(u"1001"_s), {u"dlna"_s});
  EXPECT_EQ(clean.Count(TVerdictKind::Fail), 0) << clean.Dump().toStdString();
}

// --- the same requests as renderers shape them ------------------------------------------

// A track that sends its DLNA headers asked or not: every shape gets the
// answer our own request gets, so the group has nothing to say against it.
// Each shape is named in the log, and its requests go out as it shapes them.
TEST_F(ExtendedChecksTest, ShapesOfAWellBehavedTrackAnswerAsOurs) {
  const auto sim = Serve(u"127.0.21.40"_s, TrackSpec(u"dlna-headers-always"_s));
  ASSERT_TRUE(sim->IsRunning());
  const TExtendedRunResult run = RunExtended(sim->MediaUrl(u"1001"_s), {u"shapes"_s});
  EXPECT_TRUE(run.Completed);
  EXPECT_EQ(run.Count(TVerdictKind::Fail), 0) << run.Dump().toStdString();
  EXPECT_EQ(run.Count(TVerdictKind::Warning), 0) << run.Dump().toStdString();
  for (const char16_t *shape :
       {u"plain media player", u"television", u"media center", u"old client"})
    EXPECT_TRUE(run.Has(TVerdictKind::Pass, QString::fromUtf16(shape) +
                                                u": HEAD, GET with Range: bytes=0-, GET with "
                                                u"Range: bytes=5000000-5004095"_s))
        << QString::fromUtf16(shape).toStdString() << "\n"
        << run.Dump().toStdString();
  EXPECT_TRUE(run.Has(TVerdictKind::Pass, u"television: HEAD, GET with Range: bytes=0-, GET with "
                                          u"Range: bytes=5000000-5004095, GET with "
                                          u"TimeSeekRange.dlna.org: npt=10.000-"_s))
      << run.Dump().toStdString();
  EXPECT_TRUE(
      run.Has(TVerdictKind::Pass, u"DLNA headers sent whether the request asks for them or not"_s));

  // The log names each shape with what it sends.
  const QStringList shapes = run.Lines.filter(u"Test result: Request shape: "_s);
  EXPECT_TRUE(shapes.contains(
      u"Test result: Request shape: television: HTTP/1.1, User-Agent: OvServerTester/1.0 "
      u"(television shape) UPnP/1.0 DLNADOC/1.50, getcontentFeatures.dlna.org: 1, "
      u"getCaptionInfo.sec: 1, transferMode.dlna.org: Streaming"_s))
      << shapes.join(u'\n').toStdString();
  EXPECT_TRUE(
      shapes.contains(u"Test result: Request shape: old client: HTTP/1.0, no Host header"_s))
      << shapes.join(u'\n').toStdString();
  // And the requests went out so: ours, then each shape's, as the log shows them.
  QStringList firstLines;
  for (const TExchangeEvent &exchange : run.Exchanges) {
    const QByteArray &head = exchange.RequestHead;
    const QByteArray first = head.left(head.indexOf("\r\n"));
    if (head.contains("OvServerTester/1.0 (plain media player shape)")) {
      EXPECT_TRUE(head.contains("\r\nAccept: */*\r\n")) << head.constData();
      EXPECT_FALSE(head.toLower().contains("dlna")) << head.constData();
    }
    if (head.contains("(media center shape)")) {
      EXPECT_TRUE(head.contains("\r\nAccept-Encoding: gzip, deflate\r\n")) << head.constData();
      EXPECT_TRUE(head.contains("\r\nAccept-Charset: utf-8\r\n")) << head.constData();
      EXPECT_TRUE(head.contains("\r\nIcy-MetaData: 1\r\n")) << head.constData();
      EXPECT_FALSE(head.contains("identity")) << head.constData();
    }
    EXPECT_EQ(head.contains("\r\nHost: "), !first.endsWith("HTTP/1.0")) << head.constData();
    firstLines += QString::fromLatin1(first);
    EXPECT_TRUE(run.Lines.contains(QString::fromLatin1(first))) << first.constData();
  }
  EXPECT_EQ(firstLines.filter(u" HTTP/1.0"_s).size(), 3) << firstLines.join(u'\n').toStdString();
  // Small reads only: no body beyond the open range's 64 KiB.
  for (const TExchangeEvent &exchange : run.Exchanges)
    EXPECT_LE(exchange.BodyBytes, 64 * 1024) << exchange.RequestHead.constData();
}

// The simulator's default: DLNA headers only when asked. That is the group's
// one Warning; nothing else differs.
TEST_F(ExtendedChecksTest, ShapesOfTheDefaultTrack) {
  const auto sim = Serve(u"127.0.21.41"_s, TrackSpec(u"well-behaved"_s));
  ASSERT_TRUE(sim->IsRunning());
  const TExtendedRunResult run = RunExtended(sim->MediaUrl(u"1001"_s), {u"shapes"_s});
  EXPECT_TRUE(run.Completed);
  EXPECT_EQ(run.Count(TVerdictKind::Fail), 0) << run.Dump().toStdString();
  ASSERT_EQ(run.Count(TVerdictKind::Warning), 1) << run.Dump().toStdString();
  EXPECT_TRUE(run.Has(TVerdictKind::Warning, DlnaOnlyWhenAsked)) << run.Dump().toStdString();
  EXPECT_EQ(run.Count(TVerdictKind::Pass), 4) << run.Dump().toStdString();
}

// What a renderer acts on, compared between two heads: the status code and
// the compared headers (names in any case, values as sent, absent as "none");
// the DLNA headers and everything else are left to other verdicts.
TEST(ShapeHeads, ChangesNameWhatDiffers) {
  const QByteArray ours = "HTTP/1.1 206 Partial Content\r\nContent-Type: audio/mpeg\r\n"
                          "Content-Length: 4096\r\nContent-Range: bytes 0-4095/10000\r\n"
                          "Accept-Ranges: bytes\r\ncontentFeatures.dlna.org: A\r\n"
                          "Date: Mon, 01 Jan 2024 00:00:00 GMT\r\n\r\n";
  const struct {
    const char *Theirs;
    QStringList Expected;
  } cases[] = {
      {"HTTP/1.0 206 Partial Content\r\ncontent-type: audio/mpeg\r\nCONTENT-LENGTH: 4096\r\n"
       "Content-Range: bytes 0-4095/10000\r\nAccept-Ranges: bytes\r\n"
       "Date: Tue, 02 Jan 2024 00:00:00 GMT\r\n\r\n",
       {}},
      {"HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: 10000\r\n"
       "Accept-Ranges: bytes\r\ncontentFeatures.dlna.org: B\r\n\r\n",
       {u"status \"206\" → \"200\""_s, u"Content-Length \"4096\" → \"10000\""_s,
        u"Content-Range \"bytes 0-4095/10000\" → none"_s}},
      {"HTTP/1.1 206 Partial Content\r\nContent-Type: audio/x-mpeg\r\nContent-Length: 4096\r\n"
       "Content-Range: bytes 0-4095/10000\r\nContent-Encoding: gzip\r\n"
       "TimeSeekRange.dlna.org: npt=0-\r\n\r\n",
       {u"Content-Type \"audio/mpeg\" → \"audio/x-mpeg\""_s, u"Accept-Ranges \"bytes\" → none"_s,
        u"Content-Encoding none → \"gzip\""_s, u"TimeSeekRange.dlna.org none → \"npt=0-\""_s}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(HeadChanges(ours, c.Theirs), c.Expected) << c.Theirs;
  // A value of any length or bytes is quoted bounded and escaped.
  const QByteArray hostile =
      "HTTP/1.1 206 Partial Content\r\nContent-Type: " + QByteArray(100000, 'x') +
      "\x1b[2J\r\n\r\n";
  const QStringList changes = HeadChanges(ours, hostile);
  ASSERT_FALSE(changes.isEmpty());
  for (const QString &change : changes) {
    EXPECT_LT(change.size(), 400);
    EXPECT_FALSE(change.contains(QChar(0x1b)));
  }
}

// Each switch of a server that answers some shape otherwise: the verdicts it
// must give (kind and a part of the text), and what every FAIL and Warning of
// the group must name. The switches go with dlna-headers-always, so that no
// other verdict is due.
struct TShapeVerdict {
  TVerdictKind Kind;
  const char16_t *Fragment;
};
struct TShapeCase {
  const char16_t *Behaviour;
  QList<TShapeVerdict> Expected;
  const char16_t *Blamed; // the start of every FAIL and Warning
};

const TShapeCase ShapeCases[] = {
    {u"busy-on-accept-charset",
     {{TVerdictKind::Fail,
       u"media center: HEAD got \"HTTP/1.1 503 Service Unavailable\"; our own request of the same "
       u"range got \"HTTP/1.1 200 OK\": a well-formed request must be served whoever sends it"},
      {TVerdictKind::Fail, u"media center: GET with Range: bytes=0- got \"HTTP/1.1 503"},
      {TVerdictKind::Fail,
       u"media center: GET with Range: bytes=5000000-5004095 got \"HTTP/1.1 503"}},
     u"media center: "},
    {u"gzip-when-asked",
     {{TVerdictKind::Fail,
       u"media center: GET with Range: bytes=0- came with Content-Encoding \"gzip\": media must "
       u"travel as its own bytes"},
      {TVerdictKind::Fail, u"media center: HEAD came with Content-Encoding \"gzip\""}},
     u"media center: "},
    {u"other-body-for-tv",
     {{TVerdictKind::Fail,
       u"television: GET with Range: bytes=0-: the body's first 65536 bytes differ from those our "
       u"own request of the same range got"},
      {TVerdictKind::Fail, u"television: GET with Range: bytes=5000000-5004095: the body's first "
                           u"4096 bytes differ"},
      {TVerdictKind::Fail, u"television: GET with TimeSeekRange.dlna.org: npt=10.000-: the body's "
                           u"first 16384 bytes differ"},
      {TVerdictKind::Information,
       u"User-Agent \"OvServerTester/1.0 (television shape) UPnP/1.0 DLNADOC/1.50\" alone changes "
       u"the answer to GET with Range: bytes=0- (ours → with that User-Agent): the body's first "
       u"65536 bytes"},
      {TVerdictKind::Pass, u"media center: HEAD, GET with Range: bytes=0-"}},
     u"television: "},
    {u"refuse-http10-no-host",
     {{TVerdictKind::Fail, u"old client: HEAD got \"HTTP/1.1 400 Bad Request\""},
      {TVerdictKind::Fail,
       u"old client: GET with Range: bytes=0- got \"HTTP/1.1 400 Bad Request\""},
      {TVerdictKind::Pass, u"television: HEAD"}},
     u"old client: "},
    {u"features-by-user-agent",
     {{TVerdictKind::Warning,
       u"television: HEAD got contentFeatures.dlna.org "
       u"\"DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000\", ours "
       u"\"DLNA.ORG_PN=MP3;DLNA.ORG_OP=11;DLNA.ORG_FLAGS=01700000000000000000000000000000\": "
       u"renderers decide on playing and seeking by it"},
      {TVerdictKind::Information,
       u"User-Agent \"OvServerTester/1.0 (television shape) UPnP/1.0 DLNADOC/1.50\" alone changes "
       u"the answer to HEAD (ours → with that User-Agent): contentFeatures.dlna.org "
       u"\"DLNA.ORG_PN=MP3;DLNA.ORG_OP=11;"}},
     u"television: "},
    // Every answer another (a live transcode): our own request too, so no
    // shape is blamed.
    {u"ci-0-transcoded",
     {{TVerdictKind::Information, u"plain media player: HEAD answered otherwise than ours ("},
      {TVerdictKind::Information,
       u"but our own request got another answer the second time too (Content-Length "}},
     u"(no FAIL or Warning)"},
};

class ExtendedShapeTest : public ExtendedChecksTest,
                          public ::testing::WithParamInterface<TShapeCase> {};

TEST_P(ExtendedShapeTest, SwitchGivesItsVerdicts) {
  const TShapeCase &c = GetParam();
  const auto index =
      std::find_if(std::begin(ShapeCases), std::end(ShapeCases),
                   [&c](const TShapeCase &AC) { return AC.Behaviour == c.Behaviour; }) -
      std::begin(ShapeCases);
  const QString behaviour = QString::fromUtf16(c.Behaviour);
  const auto sim =
      Serve(u"127.0.21.%1"_s.arg(42 + index), TrackSpec(u"dlna-headers-always,"_s + behaviour));
  ASSERT_TRUE(sim->IsRunning());
  const TExtendedRunResult run = RunExtended(sim->MediaUrl(u"1001"_s), {u"shapes"_s});
  const std::string dump = "switch " + behaviour.toStdString() + ":\n" + run.Dump().toStdString();
  EXPECT_TRUE(run.Completed) << dump;
  for (const TShapeVerdict &expected : c.Expected)
    EXPECT_TRUE(run.Has(expected.Kind, QString::fromUtf16(expected.Fragment)))
        << QString::fromUtf16(expected.Fragment).toStdString() << "\n"
        << dump;
  for (const TVerdictLine &verdict : run.Verdicts) {
    if (verdict.Kind == TVerdictKind::Fail || verdict.Kind == TVerdictKind::Warning) {
      EXPECT_TRUE(verdict.Text.startsWith(QString::fromUtf16(c.Blamed)))
          << verdict.Line.toStdString();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Switches, ExtendedShapeTest, ::testing::ValuesIn(ShapeCases),
                         [](const ::testing::TestParamInfo<TShapeCase> &AInfo) {
                           QString name = QString::fromUtf16(AInfo.param.Behaviour);
                           name.replace(u'-', u'_');
                           return name.toStdString();
                         });

// --- bad answers to the range matrix ---------------------------------------------------

// A switch that answers one form of range request badly, a form that only the
// matrix sends; the FAIL it must get, and a verdict of the matrix after it that
// shows the remaining checks still ran.
struct TBadRangeCase {
  const char16_t *Behaviour;
  const char16_t *Fail;
  const char16_t *LaterPass; // empty: the bad request is the matrix's last
};

const TBadRangeCase BadRangeCases[] = {
    {u"garbage-on-suffix-range", u"Range: bytes=-1000: no answer: ",
     u"Range: bytes=10000000- answered 416"},
    {u"endless-on-clipped-range", u"Range: bytes=9999900-10001000: body of at least ",
     u"Range: bytes=10000000- answered 416"},
    {u"stall-on-multi-range", u"Range: bytes=0-99,200-299: no answer: Read timed out",
     u"Range: bytes=abc (malformed) answered"},
    {u"huge-head-on-malformed-range",
     u"Range: bytes=abc (malformed): no answer: Response head too large", u""},
};

class ExtendedBadRangeTest : public ExtendedChecksTest,
                             public ::testing::WithParamInterface<TBadRangeCase> {};

// With a read time-out of 2 s the bad request ends by its bound, gets its
// FAIL, and the matrix and the group after it go on; no temporary file is
// left (the fixture counts them) and no body is read past its bound.
TEST_P(ExtendedBadRangeTest, RequestFailsAndTheRestRuns) {
  const TBadRangeCase &c = GetParam();
  const auto index =
      std::find_if(std::begin(BadRangeCases), std::end(BadRangeCases),
                   [&c](const TBadRangeCase &AC) { return AC.Behaviour == c.Behaviour; }) -
      std::begin(BadRangeCases);
  const QString behaviour = QString::fromUtf16(c.Behaviour);
  const auto sim = Serve(u"127.0.21.%1"_s.arg(61 + index), TrackSpec(behaviour));
  ASSERT_TRUE(sim->IsRunning());
  const TExtendedRunResult run =
      RunExtended(sim->MediaUrl(u"1001"_s), {u"ranges"_s, u"head"_s}, u"200"_s, 2000);
  const std::string dump = "switch " + behaviour.toStdString() + ":\n" + run.Dump().toStdString();
  EXPECT_TRUE(run.Completed) << dump;
  EXPECT_TRUE(run.Of(u"7.1"_s).Has(TVerdictKind::Fail, QString::fromUtf16(c.Fail))) << dump;
  if (*c.LaterPass != u'\0') {
    EXPECT_TRUE(run.Of(u"7.1"_s).Has(TVerdictKind::Pass, QString::fromUtf16(c.LaterPass))) << dump;
  }
  // The group after the matrix runs in full.
  const TExtendedRunResult head = run.Of(u"7.2"_s);
  EXPECT_GE(head.Count(TVerdictKind::Pass), 2) << dump;
  EXPECT_EQ(head.Count(TVerdictKind::Fail), 0) << dump;
  // Every request ended by itself or by a bound; none read more than its
  // body limit and one work report interval.
  for (const TExchangeEvent &exchange : run.Exchanges)
    EXPECT_LE(exchange.BodyBytes, 256 * 1024 + 1024 * 1024) << exchange.RequestHead.constData();
  // The stall lasts 60 s: the run did not wait for it.
  EXPECT_LT(run.ElapsedMs, 60000) << dump;
}

INSTANTIATE_TEST_SUITE_P(Switches, ExtendedBadRangeTest, ::testing::ValuesIn(BadRangeCases),
                         [](const ::testing::TestParamInfo<TBadRangeCase> &AInfo) {
                           QString name = QString::fromUtf16(AInfo.param.Behaviour);
                           name.replace(u'-', u'_');
                           name.replace(u',', u'_');
                           return name.toStdString();
                         });

// --- offsets beyond 2 GiB and 4 GiB ------------------------------------------------------

// Just over 4 GiB: every mark of the large group lies inside.
constexpr qint64 LargeSize = (qint64(1) << 32) + 1024 * 1024;

// Section 6 stores the whole content in a temporary file; two such runs may
// run side by side. Without the room for them a run would end with a full
// disk, which says nothing about the checks.
bool RoomForTwoFullDownloads() {
  return QStorageInfo(QDir::tempPath()).bytesAvailable() > 2 * LargeSize + (qint64(1) << 30);
}

// A server whose offsets wrap at 2^31 sends the wrong bytes from 2 GiB on
// (with the head as asked); a correct one passes every mark.
TEST_F(ExtendedChecksTest, OffsetsThatWrapAt2GiBFail) {
  if (!RoomForTwoFullDownloads())
    GTEST_SKIP() << "needs 9 GiB of free space in " << qPrintable(QDir::tempPath());
  // The whole content is the reference here: more than a run holds by default.
  const TStoreBudget budget(2 * LargeSize);
  const struct {
    const char16_t *Behaviour;
    int Address;
  } cases[] = {{u"well-behaved", 71}, {u"offsets-wrap-2gib", 72}};
  for (const auto &c : cases) {
    const QString behaviour = QString::fromUtf16(c.Behaviour);
    SCOPED_TRACE(behaviour.toStdString());
    const auto sim = Serve(u"127.0.21.%1"_s.arg(c.Address), TrackSpec(behaviour, LargeSize, 4000));
    ASSERT_TRUE(sim->IsRunning());
    const TExtendedRunResult run = RunExtended(sim->MediaUrl(u"1001"_s), {u"large"_s}, u"4000"_s);
    EXPECT_TRUE(run.Completed);
    if (behaviour == u"well-behaved"_s) {
      EXPECT_EQ(run.Count(TVerdictKind::Fail), 0) << run.Dump().toStdString();
      EXPECT_EQ(run.Count(TVerdictKind::Warning), 0) << run.Dump().toStdString();
      for (const char16_t *mark : {u"2147483647", u"2147483648", u"4294967295", u"4294967296"})
        EXPECT_TRUE(run.Has(TVerdictKind::Pass,
                            u"Bytes from offset "_s + QString::fromUtf16(mark) + u" equal"_s))
            << run.Dump().toStdString();
    } else {
      // Below 2 GiB nothing wraps; from 2^31 on the bytes come from 2^31
      // earlier, for a range alone as for one that starts 4 KiB before.
      EXPECT_TRUE(run.Has(TVerdictKind::Pass, u"Bytes from offset 2147483647 equal"_s))
          << run.Dump().toStdString();
      for (const char16_t *mark : {u"2147483648", u"4294967295", u"4294967296"})
        EXPECT_TRUE(run.Has(TVerdictKind::Fail, u"Bytes from offset "_s + QString::fromUtf16(mark) +
                                                    u" differ from the same offsets of the "
                                                    u"full content"_s))
            << run.Dump().toStdString();
    }
  }
}

// --- a real third-party server ---------------------------------------------------------

// nginx serves ranges correctly and sends no DLNA headers: the fixed suite
// fails its DLNA tests, but section 7's groups of ranges, bytes, HEAD, HTTP
// and large offsets find nothing wrong with it.
class ExtendedNginxTest : public ExtendedChecksTest {
protected:
  void SetUp() override {
    ExtendedChecksTest::SetUp();
    if (!TNginxServer::Installed())
      GTEST_SKIP() << "nginx is not installed";
  }
  static const inline QStringList Checks = {u"ranges"_s, u"bytes"_s, u"head"_s, u"http"_s,
                                            u"large"_s};

  static void ExpectClean(const TExtendedRunResult &ARun) {
    EXPECT_TRUE(ARun.Completed);
    EXPECT_EQ(ARun.Count(TVerdictKind::Fail), 0) << ARun.Dump().toStdString();
    EXPECT_EQ(ARun.Count(TVerdictKind::Warning), 0) << ARun.Dump().toStdString();
    QStringList titles;
    for (const TExtendedGroup &group : SelectExtendedGroups(Checks))
      titles << u"7.%1 %2"_s.arg(titles.size() + 1).arg(group.Title);
    EXPECT_EQ(ARun.Titles, titles);
    for (const TVerdictLine &verdict : ARun.Verdicts)
      std::printf("nginx %s %s\n", qPrintable(verdict.Test), qPrintable(verdict.Line));
  }
};

TEST_F(ExtendedNginxTest, PatternedFileGetsNoFailAndNoWarning) {
  QByteArray content(20 * 1000 * 1000, Qt::Uninitialized);
  for (qsizetype i = 0; i < content.size(); ++i)
    content[i] = char((i * 7 + i / 251) & 0xFF);
  const TNginxServer nginx(u"127.0.21.100"_s, content);
  ASSERT_TRUE(nginx.Ready()) << nginx.Error().toStdString();
  const TExtendedRunResult run = RunExtended(nginx.MediaUrl(), Checks);
  ExpectClean(run);
  EXPECT_TRUE(run.Has(TVerdictKind::Pass, u"answered 206 multipart/byteranges with both parts"_s))
      << run.Dump().toStdString();
  EXPECT_TRUE(run.Has(TVerdictKind::Pass, u"ranged bodies equal the same offsets"_s))
      << run.Dump().toStdString();
}

// nginx as a renderer of each family reaches it: the same answers for every
// shape. It sends no DLNA headers and offers no time seek.
TEST_F(ExtendedNginxTest, ShapesAllGetTheSameAnswers) {
  QByteArray content(2 * 1000 * 1000, Qt::Uninitialized);
  for (qsizetype i = 0; i < content.size(); ++i)
    content[i] = char((i * 7 + i / 251) & 0xFF);
  const TNginxServer nginx(u"127.0.21.102"_s, content);
  ASSERT_TRUE(nginx.Ready()) << nginx.Error().toStdString();
  const TExtendedRunResult run = RunExtended(nginx.MediaUrl(), {u"shapes"_s});
  EXPECT_TRUE(run.Completed);
  EXPECT_EQ(run.Count(TVerdictKind::Fail), 0) << run.Dump().toStdString();
  EXPECT_EQ(run.Count(TVerdictKind::Warning), 0) << run.Dump().toStdString();
  EXPECT_EQ(run.Count(TVerdictKind::Pass), 4) << run.Dump().toStdString();
  EXPECT_TRUE(
      run.Has(TVerdictKind::Information, u"No DLNA headers in any answer, asked for or not"_s))
      << run.Dump().toStdString();
  for (const TVerdictLine &verdict : run.Verdicts)
    std::printf("nginx %s %s\n", qPrintable(verdict.Test), qPrintable(verdict.Line));
}

// Over 4 GiB as a sparse file: zeros, except for patterned blocks at the
// start, around every mark of the large group and at the end, so that the
// ranges read there are compared on bytes that differ.
TEST_F(ExtendedNginxTest, SparseFileBeyond4GiBGetsNoFailAndNoWarning) {
  if (!RoomForTwoFullDownloads())
    GTEST_SKIP() << "needs 9 GiB of free space in " << qPrintable(QDir::tempPath());
  const TStoreBudget budget(2 * LargeSize);
  QList<QPair<qint64, QByteArray>> blocks;
  const auto pattern = [](qint64 AOffset, qint64 ASize) {
    QByteArray bytes(ASize, Qt::Uninitialized);
    for (qint64 i = 0; i < ASize; ++i)
      bytes[i] = char(((AOffset + i) * 7 + (AOffset + i) / 251) & 0xFF);
    return QPair<qint64, QByteArray>(AOffset, bytes);
  };
  constexpr qint64 Block = 1024 * 1024;
  blocks << pattern(0, Block) << pattern(LargeSize - Block, Block);
  for (const qint64 mark :
       {(qint64(1) << 31) - 1, qint64(1) << 31, (qint64(1) << 32) - 1, qint64(1) << 32})
    blocks << pattern(mark - 64 * 1024, 128 * 1024);
  const TNginxServer nginx(u"127.0.21.101"_s, LargeSize, blocks);
  ASSERT_TRUE(nginx.Ready()) << nginx.Error().toStdString();
  const TExtendedRunResult run = RunExtended(nginx.MediaUrl(), Checks, u"4000"_s);
  ExpectClean(run);
  for (const char16_t *mark : {u"2147483647", u"2147483648", u"4294967295", u"4294967296"})
    EXPECT_TRUE(run.Has(TVerdictKind::Pass,
                        u"Bytes from offset "_s + QString::fromUtf16(mark) + u" equal"_s))
        << run.Dump().toStdString();
}

} // namespace
