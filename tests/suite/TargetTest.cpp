// The suite's target: an Orvane track keeps the fixed suite's verdicts, a
// directory resource or a typed URL is judged against what it promised.
// Whole runs against the simulated server on 127.0.22.1 to 127.0.22.40.

#include "MediaTarget.h"
#include "SimServer.h"
#include "SuiteTestSupport.h"

#include <QMap>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QString TrackSpec(const QString &ABehaviours) {
  return u"1001|Audio|10000000|200|"_s + ABehaviours + u"|Test Track"_s;
}

TTargetOrigin SampleOrigin() {
  TTargetOrigin origin;
  origin.DeviceName = u"Living Room\nServer"_s;
  origin.DescriptionUrl = u"http://127.0.22.1:52199/description.xml"_s;
  origin.ItemId = u"64$1$2"_s;
  origin.Title = u"Harbour \"Lights\""_s;
  origin.ResourceIndex = 0;
  return origin;
}

enum class TKind { Orvane, Url, Directory };

TMediaTarget MakeTarget(TKind AKind, const QString &AUrl, const QString &AProtocolInfo) {
  switch (AKind) {
  case TKind::Orvane:
    return OrvaneTarget(AUrl, u"200"_s);
  case TKind::Url:
    return UrlTarget(AUrl, u"200"_s, AProtocolInfo);
  case TKind::Directory:
    return DirectoryTarget(AUrl, u"0:03:20.000"_s, QString(), AProtocolInfo, SampleOrigin());
  }
  return {};
}

// Every FAIL, Warning and Information line of a run but the run's own
// (started, completed), with its count.
QMap<QString, int> Findings(const QStringList &ALines) {
  QMap<QString, int> found;
  for (const QString &line : ALines) {
    if (line.startsWith(u"Test result: FAIL"_s) || line.startsWith(u"Test result: Warning"_s) ||
        (line.startsWith(u"Test result: Information"_s) && !line.contains(u"Test suite"_s)))
      ++found[line];
  }
  return found;
}

QString Info(const QString &AText) {
  return u"Test result: Information ( "_s + AText + u" )"_s;
}
QString Fail(const QString &AText) {
  return u"Test result: FAIL ( "_s + AText + u" )"_s;
}
QString Skip(const QString &AReason, bool AAsPromised) {
  return u"Test result: %1 ( Test skipped \"%2\" )"_s.arg(
      AAsPromised ? u"Information"_s : u"Warning"_s, AReason);
}

const QString Status406 = u"\"HTTP/1.1 406 Not Acceptable\""_s;
const QString Status200 = u"\"HTTP/1.1 200 OK\""_s;
const QString TimeRefused = u"Time seek not promised; refused as promised"_s;
const QString ByteIgnored = u"Byte seek not promised; ignored as promised"_s;
const QString NotOffered = u"Byte seek not promised; not offered"_s;

struct TPromiseCase {
  const char *Name;
  QString Behaviours;
  TKind Kind;
  QString ProtocolInfo; // what the target states; empty: nothing
  QList<QPair<QString, int>> Expected;
};

void PrintTo(const TPromiseCase &ACase, std::ostream *AOut) {
  *AOut << ACase.Name;
}

class PromiseTest : public testing::TestWithParam<TPromiseCase> {};

TEST_P(PromiseTest, WritesTheVerdictsOfWhatWasPromised) {
  const TPromiseCase &c = GetParam();
  // The cases run one after another; each stops its server before the next.
  TSimServer sim(u"127.0.22.1"_s, {u"--no-ssdp"_s, u"--track"_s, TrackSpec(c.Behaviours)});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  const TSuiteRun run = RunSuite(MakeTarget(c.Kind, sim.MediaUrl(u"1001"_s), c.ProtocolInfo));
  ASSERT_TRUE(run.ThreadEnded);
  QMap<QString, int> expected;
  for (const auto &[line, count] : c.Expected)
    expected[line] += count;
  EXPECT_EQ(Findings(run.Lines), expected) << run.Lines.join(u'\n').toStdString();
  EXPECT_EQ(run.Lines.last(), u"Test result: Information ( Test suite Completed )"_s);
}

INSTANTIATE_TEST_SUITE_P(
    Promises, PromiseTest,
    testing::Values(
        // The server's content features (DLNA.ORG_OP=01) promise no time seek,
        // its 406 keeps that promise: 2.2 says so, 5.1 and 5.2 are skipped.
        TPromiseCase{
            "url_time_seek_refused",
            u"time-seek-406"_s,
            TKind::Url,
            {},
            {{Info(TimeRefused + u" (DLNA.ORG_OP time digit 0 in contentFeatures.dlna.org): "_s +
                   Status406),
              1},
             {Skip(TimeRefused, true), 2}}},
        // A plain 200 without TimeSeekRange.dlna.org ignores the seek.
        TPromiseCase{"url_time_seek_ignored",
                     u"no-time-seek"_s,
                     TKind::Url,
                     {},
                     {{Info(u"Time seek not promised; ignored as promised (DLNA.ORG_OP time digit "
                            u"0 in contentFeatures.dlna.org): "_s +
                            Status200),
                       1},
                      {Skip(u"Time seek not promised; ignored as promised"_s, true), 2}}},
        // No DLNA promise at all is no promise either.
        TPromiseCase{"url_no_promise_time_seek_refused",
                     u"no-content-features,time-seek-406"_s,
                     TKind::Url,
                     {},
                     {{u"Test result: Warning ( Bad/missing \"ContentFeatures.dlna.org\" "
                       u"header/value )"_s,
                       2},
                      {Info(TimeRefused + u" (no DLNA promise): "_s + Status406), 1},
                      {Skip(TimeRefused, true), 2}}},
        // The user states the promise: a promised time seek that is refused fails.
        TPromiseCase{"url_time_seek_promised",
                     u"time-seek-406"_s,
                     TKind::Url,
                     u"http-get:*:audio/mpeg:DLNA.ORG_OP=11"_s,
                     {{Fail(Status406), 3}}},
        // An Orvane track keeps the fixed suite's lines.
        TPromiseCase{"orvane_time_seek_refused",
                     u"time-seek-406"_s,
                     TKind::Orvane,
                     {},
                     {{Fail(Status406), 1}, {Skip(u"Time seek not supported"_s, false), 2}}},
        // A directory resource's protocolInfo is its promise.
        TPromiseCase{
            "directory_time_seek_refused",
            u"time-seek-406"_s,
            TKind::Directory,
            u"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01"_s,
            {{Info(TimeRefused + u" (DLNA.ORG_OP time digit 0 in protocolInfo): "_s + Status406),
              1},
             {Skip(TimeRefused, true), 2}}},
        TPromiseCase{"directory_time_seek_promised",
                     u"time-seek-406"_s,
                     TKind::Directory,
                     u"http-get:*:audio/mpeg:DLNA.ORG_OP=11"_s,
                     {{Fail(Status406), 3}}},
        // Byte seeks: a range answered with the whole content, not promised.
        TPromiseCase{
            "url_byte_seek_ignored",
            u"range-ignored"_s,
            TKind::Url,
            u"DLNA.ORG_OP=10"_s,
            {{Info(ByteIgnored + u" (DLNA.ORG_OP byte digit 0 in protocolInfo): "_s + Status200),
              1},
             {Skip(ByteIgnored, true), 6}}},
        TPromiseCase{"url_byte_seek_promised",
                     u"range-ignored"_s,
                     TKind::Url,
                     u"DLNA.ORG_OP=11"_s,
                     {{Fail(Status200), 6}}},
        TPromiseCase{"orvane_byte_seek_ignored",
                     u"range-ignored"_s,
                     TKind::Orvane,
                     {},
                     {{Fail(Status200), 6}}},
        // No Accept-Ranges and no promise: byte seeks are not tried, as promised.
        TPromiseCase{"url_byte_seek_not_offered",
                     u"range-406"_s,
                     TKind::Url,
                     {},
                     {{Skip(NotOffered, true), 6}}},
        // Promised, tried, refused: every byte seek fails.
        TPromiseCase{"url_byte_seek_promised_refused",
                     u"range-406"_s,
                     TKind::Url,
                     u"DLNA.ORG_OP=11"_s,
                     {{Fail(Status406), 7}}},
        TPromiseCase{"orvane_byte_seek_refused",
                     u"range-406"_s,
                     TKind::Orvane,
                     {},
                     {{Skip(u"Byte seek not supported"_s, false), 6}}}),
    [](const testing::TestParamInfo<TPromiseCase> &AInfo) {
      return std::string(AInfo.param.Name);
    });

// A live transcode: chunked, no length on HEAD or GET, ranges refused. The
// capability lines are written with what is known, and the time seeks that
// 2.2 and DLNA.ORG_OP found run; only what needs the size is skipped.
TEST(Target, UnknownSizeSkipsOnlyWhatNeedsTheSize) {
  TSimServer sim(u"127.0.22.2"_s,
                 {u"--no-ssdp"_s, u"--track"_s, TrackSpec(u"chunked,range-406"_s)});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  const TSuiteRun run = RunSuite(OrvaneTarget(sim.MediaUrl(u"1001"_s), u"200"_s));
  ASSERT_TRUE(run.ThreadEnded);
  const QStringList &lines = run.Lines;
  for (const QString &line :
       {u"Test result: Content size: unknown"_s, u"Test result: Byte rate: unknown"_s,
        u"Test result: Byte seek supported: False"_s, u"Test result: Time seek supported: True"_s})
    EXPECT_EQ(lines.count(line), 1) << line.toStdString();
  // 2.2, 5.1 and 5.2 each read an answered time range.
  EXPECT_EQ(lines.count(u"Test result: Pass ( Header/value \"Time Range Start\" OK )"_s), 3)
      << lines.join(u'\n').toStdString();
  EXPECT_FALSE(lines.contains(Skip(u"Time seek not supported"_s, false)));
  EXPECT_EQ(lines.last(), u"Test result: Information ( Test suite Completed )"_s);
}

// A directory target names its device, item and resource among the run's
// parameters, the server's texts escaped; an Orvane track's log has no such lines.
TEST(Target, DirectoryTargetIsNamedInTheLog) {
  TSimServer sim(u"127.0.22.3"_s, {u"--no-ssdp"_s, u"--track"_s, TrackSpec(u"well-behaved"_s)});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  const QString url = sim.MediaUrl(u"1001"_s);
  const QString protocolInfo = u"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=11"_s;
  const TSuiteRun directory =
      RunSuite(DirectoryTarget(url, u"0:03:20"_s, u"10000000"_s, protocolInfo, SampleOrigin()));
  ASSERT_TRUE(directory.ThreadEnded);
  const QStringList block = {
      u"Test parameters: Server URL: "_s + url,
      u"Test parameters: Media server: \"Living Room\\x0aServer\" at "
      u"http://127.0.22.1:52199/description.xml"_s,
      u"Test parameters: Directory item: \"Harbour \"Lights\"\" (id \"64$1$2\")"_s,
      u"Test parameters: Resource: 1, \""_s + protocolInfo + u"\""_s,
      u"Test parameters: Media duration: 200.00 seconds"_s};
  const qsizetype at = directory.Lines.indexOf(block.first());
  ASSERT_GE(at, 0);
  EXPECT_EQ(directory.Lines.mid(at, block.size()), block);
  EXPECT_EQ(Findings(directory.Lines), (QMap<QString, int>{}))
      << directory.Lines.join(u'\n').toStdString();

  const TSuiteRun orvane = RunSuite(OrvaneTarget(url, u"200"_s));
  ASSERT_TRUE(orvane.ThreadEnded);
  const qsizetype orvaneAt = orvane.Lines.indexOf(block.first());
  ASSERT_GE(orvaneAt, 0);
  EXPECT_EQ(orvane.Lines.value(orvaneAt + 1), block.last());
  for (const QString &line : orvane.Lines)
    EXPECT_FALSE(line.startsWith(u"Test parameters: Media server"_s) ||
                 line.startsWith(u"Test parameters: Directory item"_s) ||
                 line.startsWith(u"Test parameters: Resource"_s))
        << line.toStdString();
}

// A resource without a readable duration: one clear line, the tests that need
// the duration skipped with that reason, the others run; no FAIL.
TEST(Target, UnknownDurationSkipsTheTestsThatNeedIt) {
  TSimServer sim(u"127.0.22.4"_s, {u"--no-ssdp"_s, u"--track"_s, TrackSpec(u"well-behaved"_s)});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  const struct {
    QString Duration;
    QString Line;
  } cases[] = {
      {QString(), u"Media duration unknown: the resource states none; the tests that need it "
                  u"are skipped"_s},
      {u"3:20"_s, u"Media duration unknown: \"3:20\" is no H:MM:SS duration; the tests that need "
                  u"it are skipped"_s},
  };
  for (const auto &c : cases) {
    const TSuiteRun run =
        RunSuite(DirectoryTarget(sim.MediaUrl(u"1001"_s), c.Duration, QString(),
                                 u"http-get:*:audio/mpeg:DLNA.ORG_OP=11"_s, SampleOrigin()));
    ASSERT_TRUE(run.ThreadEnded);
    EXPECT_TRUE(run.Lines.contains(u"Test parameters: Media duration: unknown"_s));
    // 3.1 to 4.3, 5.1, 5.2 and 6.1.
    EXPECT_EQ(
        Findings(run.Lines),
        (QMap<QString, int>{{Info(c.Line), 1}, {Skip(u"No usable media duration"_s, false), 8}}))
        << run.Lines.join(u'\n').toStdString();
    EXPECT_TRUE(run.Lines.contains(u"Test result: Content size: 10000000 bytes"_s));
    EXPECT_TRUE(run.Lines.contains(u"Test result: Byte rate: unknown"_s));
    EXPECT_EQ(run.Lines.last(), u"Test result: Information ( Test suite Completed )"_s);
  }
}

TEST(Target, PromisesTellNoPromiseFromPromisedZero) {
  const TMediaTarget none = UrlTarget(u"http://127.0.0.1/a"_s, u"200"_s);
  EXPECT_FALSE(none.Promises.Stated());
  const TMediaTarget wildcard = DirectoryTarget(u"http://127.0.0.1/a"_s, u"0:03:20"_s, u"100"_s,
                                                u"http-get:*:audio/mpeg:*"_s, {});
  EXPECT_FALSE(wildcard.Promises.Stated());
  EXPECT_FALSE(wildcard.Promises.TimeSeek.has_value());
  EXPECT_EQ(wildcard.Size, 100);
  EXPECT_EQ(wildcard.ProtocolInfo.ContentFormat, u"audio/mpeg"_s);
  const TMediaTarget zero = DirectoryTarget(
      u"http://127.0.0.1/a"_s, u"0:03:20"_s, QString(),
      u"http-get:*:video/mp4:DLNA.ORG_PN=AVC;DLNA.ORG_OP=01;DLNA.ORG_CI=1;DLNA.ORG_FLAGS="
      u"01700000000000000000000000000000"_s,
      {});
  EXPECT_TRUE(zero.Promises.Stated());
  EXPECT_EQ(zero.Promises.TimeSeek, false);
  EXPECT_EQ(zero.Promises.ByteSeek, true);
  EXPECT_EQ(zero.Promises.Converted, true);
  EXPECT_EQ(zero.Promises.Profile, u"AVC"_s);
  EXPECT_EQ(zero.Promises.Flags, 0x01700000u);
  EXPECT_FALSE(zero.Size.has_value());
  EXPECT_EQ(zero.Origin.Kind, TTargetKind::Directory);
  // Just the DLNA fields, as --protocol-info takes them.
  const TMediaTarget fields = UrlTarget(u"http://127.0.0.1/a"_s, u"200"_s, u"DLNA.ORG_OP=10"_s);
  EXPECT_EQ(fields.Promises.TimeSeek, true);
  EXPECT_EQ(fields.Promises.ByteSeek, false);
  EXPECT_FALSE(fields.Promises.Converted.has_value());
}

} // namespace
