// The `directory` group of the extended checks: items browsed from the
// simulated server's ContentDirectory on 127.0.33.1 to 127.0.33.40, made into
// targets as the runner and the window make them, and run with the group.
// Each directory switch gives its verdict and text; the well-behaved item
// (with a transcode and captions too) gives no Warning and no FAIL; a target
// that is no directory resource gets one Information line. Also the group's
// rules as tables: the strict duration grammar, MIME types with parameters,
// bitrates and DLNA fields.

#include "ExtDirectory.h"
#include "ContentDirectory.h"
#include "DirectoryService.h"
#include "DirectoryWalk.h"
#include "ExtendedChecks.h"
#include "ItemTarget.h"
#include "LogTextRenderer.h"
#include "SeekSuite.h"
#include "SimServer.h"
#include "SuiteTestSupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Maps a case index to a loopback address one higher, so index 0 gives 127.0.33.1. The switch rows
// use indices 0 to 19 and the other tests use 30 to 33, which keeps every simulator on its own
// address.
QString Addr(int AIndex) {
  return u"127.0.33.%1"_s.arg(AIndex + 1);
}

// Holds the outcome of one group run: the verdicts seen while section 7 was current, or, when the
// item could not be run, the reason in Error together with an empty Verdicts list.
struct TGroupRun {
  QList<TVerdictEvent> Verdicts; // of section 7
  QString Error;                 // why the item could not be run

  QString Dump() const {
    QString text = Error;
    for (const TVerdictEvent &verdict : Verdicts)
      text += TLogTextRenderer::Render(verdict).value(0) + u'\n';
    return text;
  }
  int Count(TVerdictKind AKind) const {
    return int(std::count_if(Verdicts.cbegin(), Verdicts.cend(),
                             [AKind](const TVerdictEvent &AV) { return AV.Kind == AKind; }));
  }
  // Matches when one verdict has both the kind and a text containing AFragment, so a kind and a
  // fragment found on two different verdicts do not count.
  bool Has(TVerdictKind AKind, const QString &AFragment) const {
    return std::any_of(Verdicts.cbegin(), Verdicts.cend(), [&](const TVerdictEvent &AV) {
      return AV.Kind == AKind && AV.Text.contains(AFragment);
    });
  }
};

// Runs the suite with only the "directory" group selected and collects its verdicts. The lambda
// fills run by reference, so every event must arrive during suite.Run() before run is returned.
// Each section start switches inSection7 on or off. As test OtherTargetsGetOneInformationLine
// shows, the suite's closing verdict comes after section 7 with no new section start in between,
// so it is collected too.
TGroupRun RunGroup(const TMediaTarget &ATarget) {
  TGroupRun run;
  bool inSection7 = false;
  TSeekSuite suite(
      [&](const TResultEvent &AEvent) {
        if (const auto *section = std::get_if<TSectionStartedEvent>(&AEvent))
          inSection7 = section->Number == u"7"_s;
        if (const auto *verdict = std::get_if<TVerdictEvent>(&AEvent); verdict && inSection7)
          run.Verdicts.append(*verdict);
      },
      ATarget, nullptr, TSuiteOptions{{u"directory"_s}, 5});
  suite.Run();
  return run;
}

// The item "1$1001" of the simulator's directory, browsed and made into a
// target as the runner makes it, run with the directory group.
TGroupRun RunItem(const TSimServer &AServer) {
  // Follows the path the runner takes. It fetches the device description from the simulator's web
  // service, looks up its ContentDirectory, browses item "1$1001" for metadata, and builds a
  // target from the first object's resource 0, recording where that target came from.
  const QString description = AServer.WebServiceUrl() + u"/DeviceDescription.xml"_s;
  const TDirectoryServiceLookup lookup = LookUpDirectoryService(description);
  if (!lookup.Service)
    return {{}, u"no ContentDirectory in the description: "_s + lookup.Error};
  const TBrowseResult result =
      BrowseContentDirectory(*lookup.Service, u"1$1001"_s, TBrowseFlag::Metadata);
  // A browse that reports success but returns no objects is treated as a failure too.
  if (!result.Ok || result.Objects.isEmpty())
    return {{}, u"browse: "_s + result.Error};
  TTargetOrigin origin;
  origin.DeviceName = u"ovsim"_s;
  origin.DescriptionUrl = description;
  origin.ItemId = result.Objects.first().Id;
  origin.ResourceIndex = 0;
  return RunGroup(
      ItemResourceTarget(result.Objects.first(), 0, result.Observations, std::move(origin)));
}

// A track of 2 000 000 bytes and 200 s; ABehaviours may end in "|NAME".
QString Track(const QString &ABehaviours) {
  // For example, Track(u"well-behaved") gives "1001|Audio|2000000|200|well-behaved|Harbour
  // Lights". When ABehaviours already contains a '|', its own trailing name is used instead and no
  // default name is added.
  return u"1001|Audio|2000000|200|"_s + ABehaviours +
         (ABehaviours.contains(u'|') ? QString() : u"|Harbour Lights"_s);
}

// One expectation per row. The row passes when at least one section-7 verdict has this Kind, comes
// from this Check and contains Fragment. Any other verdicts are allowed.
struct TSwitchCase {
  const char16_t *Behaviours;
  TVerdictKind Kind;
  TCheck Check;
  const char16_t *Fragment;
};

// Rows with the same behaviours each start a separate simulator and look for a different verdict.
// The numbers follow from Track: size 2000000 over 200 s gives 10000 bytes/s, so a stated bitrate
// of 80000 is 8 times too large. A stated res@size of 2001000 differs from the 2000000 actually
// served. A duration of 205 s is 5 s past the ±0.5 s allowed.
const TSwitchCase SwitchCases[] = {
    {u"res-size-wrong", TVerdictKind::Fail, TCheck::DirectorySize,
     u"GET resource 1 with getcontentFeatures.dlna.org: 1 answered Content-Length 2000000 where "
     u"res@size states 2001000"},
    {u"res-size-wrong", TVerdictKind::Fail, TCheck::DirectorySize,
     u"HEAD resource 1 answered Content-Length 2000000 where res@size states 2001000"},
    {u"res-size-wrong", TVerdictKind::Fail, TCheck::DirectorySize,
     u"Range: bytes=0-4095 answered a Content-Range total of 2000000 where res@size states "
     u"2001000"},
    {u"res-duration-one-digit", TVerdictKind::Warning, TCheck::DirectoryDurationGrammar,
     u"res@duration \"0:3:20.000\" is not H+:MM:SS[.F+]"},
    {u"res-duration-long", TVerdictKind::Fail, TCheck::DirectoryDuration,
     u"was answered with a total of 200.000 s where res@duration \"0:03:25.000\" states "
     u"205.000 s (expected within ±0.5 s)"},
    {u"time-seek-total-zero", TVerdictKind::Fail, TCheck::DirectoryDuration,
     u"\"npt=0.000-200.000/0.000\": a total of 0 for a resource of 200.000 s"},
    {u"bitrate-in-bits", TVerdictKind::Warning, TCheck::DirectoryBitrate,
     u"res@bitrate 80000 against size ÷ duration = 2000000 ÷ 200.000 = 10000 bytes/s: about "
     u"eight times too large, bit/s given where bytes/s are meant"},
    {u"res-mime-differs", TVerdictKind::Fail, TCheck::DirectoryMimeType,
     u"got Content-Type \"audio/mpeg\" where the directory's protocolInfo states \"audio/ogg\""},
    {u"no-content-features", TVerdictKind::Warning, TCheck::DirectoryContentFeatures,
     u"but no contentFeatures.dlna.org came back (GET resource 1 with "
     u"getcontentFeatures.dlna.org: 1, HEAD resource 1)"},
    {u"res-features-differ", TVerdictKind::Fail, TCheck::DirectoryContentFeatures,
     u"DLNA.ORG_PN \"MP3\" against \"AAC_ISO\""},
    {u"res-promises-time-seek", TVerdictKind::Fail, TCheck::DirectoryTimeSeekPromise,
     u"the directory's DLNA.ORG_OP promises time seek; GET resource 1 with "
     u"TimeSeekRange.dlna.org: npt=0.000- was refused with a 4xx status (HTTP/1.1 406"},
    {u"time-seek-406", TVerdictKind::Pass, TCheck::DirectoryTimeSeekPromise,
     u"does not promise time seek; GET resource 1 with TimeSeekRange.dlna.org: npt=0.000- was "
     u"refused"},
    {u"range-406", TVerdictKind::Pass, TCheck::DirectoryByteSeekPromise,
     u"does not promise byte seek; GET resource 1 with Range: bytes=0-4095 was refused"},
    {u"caption-promise-unserved", TVerdictKind::Warning, TCheck::DirectoryCaptions,
     u"the directory promises captions (sec:CaptionInfoEx \"http://127.0.33."},
    {u"caption-promise,caption-dead-url", TVerdictKind::Warning, TCheck::DirectoryCaptions,
     u"which answered HTTP/1.1 404 Not Found (expected 200 with the captions)"},
    {u"caption-promise,caption-dead-url", TVerdictKind::Fail, TCheck::DirectoryServed,
     u"GET resource 2 with getcontentFeatures.dlna.org: 1 got HTTP/1.1 404 Not Found"},
    {u"transcode-404", TVerdictKind::Fail, TCheck::DirectoryServed,
     u"GET resource 2 with getcontentFeatures.dlna.org: 1 got HTTP/1.1 404 Not Found (expected "
     u"200 or 206: the directory lists the resource)"},
    {u"transcode-empty", TVerdictKind::Fail, TCheck::DirectoryServed,
     u"GET resource 2 with getcontentFeatures.dlna.org: 1 answered HTTP/1.1 200 OK with an empty "
     u"body"},
    {u"well-behaved|Salt &amp; Pepper", TVerdictKind::Warning, TCheck::DirectoryDidl,
     u"(line 1, column "},
    {u"undeclared-prefix", TVerdictKind::Warning, TCheck::DirectoryDidl, u"sec"},
};

class DirectorySwitchTest : public ::testing::TestWithParam<int> {};

TEST_P(DirectorySwitchTest, GivesItsVerdict) {
  const TSwitchCase &c = SwitchCases[GetParam()];
  const QString behaviours = QString::fromUtf16(c.Behaviours);
  TSimServer sim(Addr(GetParam()), {u"--no-ssdp"_s, u"--track"_s, Track(behaviours)});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  const TGroupRun run = RunItem(sim);
  const QString fragment = QString::fromUtf16(c.Fragment);
  const bool found =
      std::any_of(run.Verdicts.cbegin(), run.Verdicts.cend(), [&](const TVerdictEvent &AV) {
        return AV.Kind == c.Kind && AV.Check == CheckId(c.Check) && AV.Text.contains(fragment);
      });
  EXPECT_TRUE(found) << behaviours.toStdString() << ": no " << int(c.Kind) << " with "
                     << fragment.toStdString() << " in\n"
                     << run.Dump().toStdString();
}

// Creates one test instance per row, with indices from 0 to the row count minus one.
INSTANTIATE_TEST_SUITE_P(Switches, DirectorySwitchTest,
                         ::testing::Range(0, int(std::size(SwitchCases))));

TEST(DirectoryGroup, WellBehavedItemHasNoWarningAndNoFail) {
  // The plain track, and one whose item also lists a transcode and captions.
  int index = 30;
  for (const QString &behaviours : {u"well-behaved"_s, u"transcode-res,caption-promise"_s}) {
    TSimServer sim(Addr(index++), {u"--no-ssdp"_s, u"--track"_s, Track(behaviours)});
    ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
    const TGroupRun run = RunItem(sim);
    EXPECT_EQ(run.Count(TVerdictKind::Fail), 0) << run.Dump().toStdString();
    EXPECT_EQ(run.Count(TVerdictKind::Warning), 0) << run.Dump().toStdString();
    // Besides having no Warning and no Fail, each of these ten checks must produce at least one
    // Pass of its own.
    for (const TCheck check :
         {TCheck::DirectoryServed, TCheck::DirectoryMimeType, TCheck::DirectorySize,
          TCheck::DirectoryContentFeatures, TCheck::DirectoryByteSeekPromise,
          TCheck::DirectoryTimeSeekPromise, TCheck::DirectoryDuration,
          TCheck::DirectoryDurationGrammar, TCheck::DirectoryBitrate, TCheck::DirectoryDidl})
      EXPECT_TRUE(std::any_of(run.Verdicts.cbegin(), run.Verdicts.cend(),
                              [check](const TVerdictEvent &AV) {
                                return AV.Kind == TVerdictKind::Pass && AV.Check == CheckId(check);
                              }))
          << behaviours.toStdString() << ": no Pass of " << CheckId(check).toStdString() << " in\n"
          << run.Dump().toStdString();
  }
}

TEST(DirectoryGroup, TranscodeAndCaptionsAreEachAskedOnce) {
  TSimServer sim(Addr(32),
                 {u"--no-ssdp"_s, u"--track"_s, Track(u"transcode-res,caption-promise"_s)});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  const TGroupRun run = RunItem(sim);
  EXPECT_TRUE(run.Has(TVerdictKind::Pass,
                      u"GET resource 2 with getcontentFeatures.dlna.org: 1 got Content-Type "
                      u"\"audio/L16;rate=44100;channels=2\""_s))
      << run.Dump().toStdString();
  EXPECT_TRUE(run.Has(TVerdictKind::Information, u"the directory lists resource 2"_s))
      << run.Dump().toStdString();
  EXPECT_TRUE(run.Has(TVerdictKind::Pass, u"the directory promises captions; HEAD with "
                                          u"getCaptionInfo.sec: 1 got CaptionInfo.sec"_s))
      << run.Dump().toStdString();
  // Several checks look at resource 2, yet the simulator must record exactly one request for the
  // transcode path, so the group fetches it once and reuses the answer.
  qsizetype transcodes = 0;
  for (const QByteArray &head : sim.RecordedRequests())
    if (head.contains("/Transcode/F1001.lpcm"))
      ++transcodes;
  EXPECT_EQ(transcodes, 1);
}

TEST(DirectoryGroup, OtherTargetsGetOneInformationLine) {
  TSimServer sim(Addr(33), {u"--no-ssdp"_s, u"--track"_s, Track(u"well-behaved"_s)});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  // The target is built from a plain media URL rather than a browsed item, so it has no directory
  // origin.
  const TGroupRun run = RunGroup(UrlTarget(sim.MediaUrl(u"1001"_s), u"200"_s));
  // (Besides the suite's closing line.)
  ASSERT_EQ(run.Verdicts.size(), 2) << run.Dump().toStdString();
  EXPECT_TRUE(run.Verdicts.last().Text.contains(u"Test suite Completed"_s));
  EXPECT_EQ(run.Verdicts.first().Kind, TVerdictKind::Information);
  EXPECT_TRUE(run.Verdicts.first().Text.contains(u"did not come from a directory"_s));
}

// --- the rules as tables -------------------------------------------------------------

TEST(DirectoryRules, DurationGrammarIsStrict) {
  const struct {
    const char16_t *Text;
    bool Strict;
  } cases[] = {
      {u"0:03:20", true},      {u"0:03:20.000", true},
      {u"12:00:00.5", true},   {u"100:59:59.999", true},
      {u"0:03:20.1/3", true},  {u"0:3:20.000", false},
      {u"0:03:2", false},      {u"1:50:00:000", false},
      {u"0:60:00", false},     {u"0:00:60", false},
      {u"0:03:20.", false},    {u"0:03:20.3/3", false},
      {u"0:03:20.1/0", false}, {u" 0:03:20", false},
      {u"03:20", false},       {u"", false},
      {u"0:03:20.5/10", true}, {u"0:03:20.10/9", false},
  };
  // In these cases the hours have at least one digit, while minutes and seconds take exactly two
  // digits and stay below 60. A dot must be followed by digits. A fraction passes only when its
  // numerator is below its denominator: 1/3 and 5/10 pass, while 3/3, 10/9 and 1/0 fail.
  for (const auto &c : cases)
    EXPECT_EQ(StrictResourceDuration(QString::fromUtf16(c.Text)), c.Strict)
        << QString::fromUtf16(c.Text).toStdString();
}

TEST(DirectoryRules, MimeTypesAreComparedWithTheirParameters) {
  const struct {
    const char16_t *Stated;
    const char16_t *Sent;
    TVerdictKind Kind;
  } cases[] = {
      {u"audio/mpeg", u"audio/mpeg", TVerdictKind::Pass},
      {u"audio/mpeg", u"Audio/MPEG", TVerdictKind::Pass},
      {u"text/srt", u"text/srt; charset=utf-8", TVerdictKind::Pass},
      {u"audio/L16;rate=44100;channels=2", u"audio/L16;rate=44100;channels=2", TVerdictKind::Pass},
      {u"audio/L16;rate=44100;channels=2", u"audio/l16; channels=2; rate=44100",
       TVerdictKind::Pass},
      {u"audio/L16;rate=44100;channels=2", u"audio/L16;rate=48000;channels=2", TVerdictKind::Fail},
      {u"audio/L16;rate=44100;channels=2", u"audio/L16", TVerdictKind::Fail},
      {u"audio/mpeg", u"audio/mp4", TVerdictKind::Fail},
      {u"audio/mpeg", u"mp3", TVerdictKind::Fail},
      {u"audio/mpeg", u"", TVerdictKind::Warning},
      {u"*", u"audio/mpeg", TVerdictKind::Information},
  };
  // In these cases the type compares without regard to case, and parameters compare without regard
  // to order or spaces. A parameter only the sender adds, such as charset, still passes. A stated
  // parameter that is missing or different fails. An empty Content-Type gives a Warning, and a
  // stated "*" gives Information.
  for (const auto &c : cases) {
    const TJudgment judgment =
        JudgeMimeType(QString::fromUtf16(c.Stated), QString::fromUtf16(c.Sent), u"GET"_s);
    EXPECT_EQ(judgment.Kind, c.Kind) << judgment.Text.toStdString();
  }
}

TEST(DirectoryRules, BitrateIsBytesPerSecond) {
  const struct {
    qint64 Bitrate;
    std::optional<bool> Converted;
    TVerdictKind Kind;
  } cases[] = {
      // 2 000 000 bytes over 200 s: 10 000 bytes/s.
      {10000, std::nullopt, TVerdictKind::Pass}, {11900, false, TVerdictKind::Pass},
      {8100, false, TVerdictKind::Pass},         {80000, false, TVerdictKind::Warning},
      {70000, true, TVerdictKind::Warning},      {40000, false, TVerdictKind::Information},
      {40000, true, TVerdictKind::Information},  {1250, false, TVerdictKind::Information},
  };
  // The reference is 2000000 ÷ 200.0 = 10000 bytes/s. Values of 8100 and 11900 pass, and 80000,
  // eight times that, warns. Values of 40000 (four times) and 1250 (an eighth) give Information
  // instead.
  for (const auto &c : cases) {
    const TJudgment judgment = JudgeBitrate(c.Bitrate, 2000000, 200.0, c.Converted);
    EXPECT_EQ(judgment.Kind, c.Kind) << judgment.Text.toStdString();
  }
}

TEST(DirectoryRules, DlnaFieldsDifferOnlyWhereBothStateThem) {
  const QString stated =
      u"DLNA.ORG_PN=MP3;DLNA.ORG_OP=11;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000"_s;
  EXPECT_TRUE(FeatureDifferences(stated, stated).isEmpty());
  // A sent string holding only PN=MP3 matches, so fields stated on one side only are not counted
  // as differences.
  EXPECT_TRUE(FeatureDifferences(stated, u"DLNA.ORG_PN=MP3"_s).isEmpty());
  // PN MP3 against AAC_ISO and OP 11 against 01 give two differences. A single differing CI or
  // FLAGS value gives one.
  EXPECT_EQ(FeatureDifferences(stated, u"DLNA.ORG_PN=AAC_ISO;DLNA.ORG_OP=01"_s).size(), 2);
  EXPECT_EQ(FeatureDifferences(stated, u"DLNA.ORG_CI=1"_s).size(), 1);
  EXPECT_EQ(FeatureDifferences(stated, u"DLNA.ORG_FLAGS=81700000000000000000000000000000"_s).size(),
            1);
}

} // namespace
