// The extended checks of media promises, time seeks, latency, parallel
// connections and captions: their judgments as tables, and each group against
// the simulated server (well-behaved, and one fault switch per verdict) on
// 127.0.16.1 to 127.0.16.60.

#include "ExtSeekGroups.h"
#include "ContentFeatures.h"
#include "ExtJudge.h"
#include "ExtendedChecks.h"
#include "HarExport.h"
#include "HttpGrammar.h"
#include "LogTextRenderer.h"
#include "NginxServer.h"
#include "NptRange.h"
#include "SeekSuite.h"
#include "SimServer.h"
#include "StandaloneGroup.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QScopeGuard>

#include <atomic>
#include <stdexcept>
#include <system_error>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// --- judgments -----------------------------------------------------------------

TEST(ExtJudge, ByteSeekPromise) {
  struct TCase {
    bool Bit;
    const char16_t *AcceptRanges;
    TRangeOutcome Outcome;
    TVerdictKind Expected;
  };
  const TCase cases[] = {
      {true, u"bytes", TRangeOutcome::Honoured, TVerdictKind::Pass},
      {true, u"bytes", TRangeOutcome::Ignored, TVerdictKind::Fail},
      {true, u"", TRangeOutcome::Refused, TVerdictKind::Fail},
      {false, u"bytes", TRangeOutcome::Honoured, TVerdictKind::Warning},
      {false, u"", TRangeOutcome::Honoured, TVerdictKind::Warning},
      {false, u"", TRangeOutcome::Ignored, TVerdictKind::Information},
      {false, u"none", TRangeOutcome::Ignored, TVerdictKind::Information},
      {false, u"bytes", TRangeOutcome::Ignored, TVerdictKind::Warning},
      {true, u"", TRangeOutcome::Honoured, TVerdictKind::Warning},
      {true, u"bytes", TRangeOutcome::Wrong, TVerdictKind::Fail},
      {false, u"", TRangeOutcome::Broken, TVerdictKind::Fail},
  };
  for (const TCase &c : cases) {
    const TJudgment judgment =
        JudgeByteSeekPromise(c.Bit, QString::fromUtf16(c.AcceptRanges), c.Outcome);
    EXPECT_EQ(judgment.Kind, c.Expected) << judgment.Text.toStdString();
    EXPECT_TRUE(judgment.Text.contains(RangeOutcomeText(c.Outcome)));
  }
}

TEST(ExtJudge, TimeSeekPromiseAndClassification) {
  EXPECT_EQ(ClassifyTimeSeekAnswer(200, false, true), TTimeSeekOutcome::Answered);
  EXPECT_EQ(ClassifyTimeSeekAnswer(206, false, true), TTimeSeekOutcome::Answered);
  EXPECT_EQ(ClassifyTimeSeekAnswer(200, false, false), TTimeSeekOutcome::Ignored);
  EXPECT_EQ(ClassifyTimeSeekAnswer(406, false, false), TTimeSeekOutcome::Refused);
  EXPECT_EQ(ClassifyTimeSeekAnswer(503, false, false), TTimeSeekOutcome::Broken);
  EXPECT_EQ(ClassifyTimeSeekAnswer(0, true, false), TTimeSeekOutcome::Broken);
  EXPECT_EQ(ClassifyTimeSeekAnswer(200, true, true), TTimeSeekOutcome::Broken);

  struct TCase {
    bool Bit;
    TTimeSeekOutcome Outcome;
    TVerdictKind Expected;
  };
  const TCase cases[] = {
      {true, TTimeSeekOutcome::Answered, TVerdictKind::Pass},
      {true, TTimeSeekOutcome::Ignored, TVerdictKind::Fail},
      {true, TTimeSeekOutcome::Refused, TVerdictKind::Fail},
      {false, TTimeSeekOutcome::Answered, TVerdictKind::Information},
      {false, TTimeSeekOutcome::Ignored, TVerdictKind::Information},
      {false, TTimeSeekOutcome::Refused, TVerdictKind::Information},
      {false, TTimeSeekOutcome::Broken, TVerdictKind::Fail},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(JudgeTimeSeekPromise(c.Bit, c.Outcome).Kind, c.Expected);
}

TEST(ExtJudge, RangeClassification) {
  EXPECT_EQ(ClassifyRangeAnswer(206, false, 10, 19, 10, 19), TRangeOutcome::Honoured);
  EXPECT_EQ(ClassifyRangeAnswer(206, false, 10, 19, 11, 19), TRangeOutcome::Wrong);
  EXPECT_EQ(ClassifyRangeAnswer(206, false, 10, 19, -1, -1), TRangeOutcome::Wrong);
  EXPECT_EQ(ClassifyRangeAnswer(200, false, 10, 19, -1, -1), TRangeOutcome::Ignored);
  EXPECT_EQ(ClassifyRangeAnswer(416, false, 10, 19, -1, -1), TRangeOutcome::Refused);
  EXPECT_EQ(ClassifyRangeAnswer(500, false, 10, 19, -1, -1), TRangeOutcome::Broken);
  EXPECT_EQ(ClassifyRangeAnswer(0, true, 10, 19, -1, -1), TRangeOutcome::Broken);
  EXPECT_EQ(ClassifyRangeAnswer(206, true, 10, 19, 10, 19), TRangeOutcome::Broken);
}

TEST(ExtJudge, ConversionTransferModeAndAsking) {
  EXPECT_EQ(JudgeConversion(false, 100, 100).Kind, TVerdictKind::Pass);
  EXPECT_EQ(JudgeConversion(std::nullopt, 100, 100).Kind, TVerdictKind::Pass);
  EXPECT_EQ(JudgeConversion(false, 100, 99).Kind, TVerdictKind::Fail);
  EXPECT_EQ(JudgeConversion(std::nullopt, 100, 99).Kind, TVerdictKind::Warning);
  EXPECT_EQ(JudgeConversion(std::nullopt, -1, -1).Kind, TVerdictKind::Warning);
  EXPECT_EQ(JudgeConversion(true, 100, 99).Kind, TVerdictKind::Information);
  EXPECT_EQ(JudgeConversion(true, 100, 100).Kind, TVerdictKind::Information);

  EXPECT_EQ(JudgeTransferMode(true, true, 200, u"Streaming"_s).Kind, TVerdictKind::Pass);
  EXPECT_EQ(JudgeTransferMode(true, true, 200, u""_s).Kind, TVerdictKind::Warning);
  EXPECT_EQ(JudgeTransferMode(true, true, 406, u""_s).Kind, TVerdictKind::Fail);
  EXPECT_EQ(JudgeTransferMode(true, false, 200, u"Streaming"_s).Kind, TVerdictKind::Warning);
  EXPECT_EQ(JudgeTransferMode(false, false, 200, u""_s).Kind, TVerdictKind::Information);
  EXPECT_EQ(JudgeTransferMode(false, false, 200, u"Interactive"_s).Kind, TVerdictKind::Warning);
  EXPECT_EQ(JudgeTransferMode(false, false, 0, u""_s).Kind, TVerdictKind::Fail);

  const auto H = TRangeOutcome::Honoured;
  const auto I = TRangeOutcome::Ignored;
  EXPECT_EQ(JudgeAskedVsUnasked(H, H, true, true).Kind, TVerdictKind::Pass);
  EXPECT_EQ(JudgeAskedVsUnasked(H, I, true, false).Kind, TVerdictKind::Warning);
  EXPECT_EQ(JudgeAskedVsUnasked(H, H, true, false).Kind, TVerdictKind::Warning);
  EXPECT_EQ(JudgeAskedVsUnasked(H, H, false, true).Kind, TVerdictKind::Warning);
  EXPECT_EQ(JudgeAskedVsUnasked(I, I, false, false).Kind, TVerdictKind::Pass);
  EXPECT_EQ(JudgeAskedVsUnasked(H, TRangeOutcome::Broken, true, false).Kind, TVerdictKind::Fail);
}

TEST(ExtJudge, RealTimeInfoGrammar) {
  const struct {
    const char16_t *Value;
    bool Ok;
  } cases[] = {
      {u"DLNA.ORG_TLAG=*", true},           {u"DLNA.ORG_TLAG=10.5", true},
      {u"DLNA.ORG_TLAG=0:00:10.000", true}, {u"DLNA.ORG_TLAG=", false},
      {u"DLNA.ORG_TLAG=abc", false},        {u"DLNA.ORG_TLAG= *", false},
      {u"dlna.org_tlag=*", false},          {u"", false},
      {u"DLNA.ORG_TLAG=*\r\nX: y", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(!RealTimeInfoError(QString::fromUtf16(c.Value)).has_value(), c.Ok)
        << QString::fromUtf16(c.Value).toStdString();
  // Any length or bytes: a bounded message.
  const auto error = RealTimeInfoError(u"DLNA.ORG_TLAG="_s + QString(100000, QChar(0x7)));
  ASSERT_TRUE(error.has_value());
  EXPECT_LT(error->size(), 600);
}

TEST(ExtJudge, TimeSeekAnswers) {
  // Asked, answered header, Content-Length, body bytes, complete: expected kinds in order.
  struct TCase {
    qint64 AskedMs;
    const char16_t *Header;
    qint64 ContentLength;
    qint64 BodyBytes;
    bool Complete;
    QList<TVerdictKind> Expected;
  };
  const QList<TCase> cases = {
      {30000, u"npt=30.000-250.000/250.000", 1000, 1000, true, {TVerdictKind::Pass}},
      {30000, u"npt=30.900-250/250", 1000, 1000, true, {TVerdictKind::Pass}},
      {30000, u"npt=0:00:31.000-0:04:10.000/0:04:10.000", 10, 10, true, {TVerdictKind::Pass}},
      {30000, u"npt=31.001-250/250", 1000, 1000, true, {TVerdictKind::Fail}},
      {30000, u"npt=0-250/250", 1000, 1000, true, {TVerdictKind::Fail}},
      {30000, u"npt=30-250/250 bytes=100-1099/5000", 1000, 1000, true, {TVerdictKind::Pass}},
      {30000,
       u"npt=30-250/250 bytes=100-1099/5000",
       999,
       999,
       true,
       {TVerdictKind::Pass, TVerdictKind::Fail}},
      {30000,
       u"npt=30-250/250 bytes=100-1099/5000",
       -1,
       900,
       true,
       {TVerdictKind::Pass, TVerdictKind::Fail}},
      {30000, u"npt=30-250/250 bytes=100-1099/5000", -1, 900, false, {TVerdictKind::Pass}},
      // Malformed answers in every shape: a Warning each, never a throw.
      {30000, u"npt=abc-", 10, 10, true, {TVerdictKind::Warning}},
      {30000, u"npt=30-", 10, 10, true, {TVerdictKind::Warning}},
      {30000, u"npt=30-20/250", 10, 10, true, {TVerdictKind::Warning}},
      {30000, u"npt=30-250/200", 10, 10, true, {TVerdictKind::Warning}},
      {30000, u"npt= 30-250/250", 10, 10, true, {TVerdictKind::Warning}},
      {30000, u"npt=30-250/250 bytes=9-3/10", 10, 10, true, {TVerdictKind::Warning}},
      {30000, u"npt=30-250/250 bytes=", 10, 10, true, {TVerdictKind::Warning}},
      {30000, u"npt=0:61:00-250/250", 10, 10, true, {TVerdictKind::Warning}},
      {30000, u"npt=99999999999-250/250", 10, 10, true, {TVerdictKind::Warning}},
      {30000, u"30-250/250", 10, 10, true, {TVerdictKind::Warning}},
      {30000, u"npt=30.1234-250/250", 10, 10, true, {TVerdictKind::Warning}},
      {30000, u"npt=30-250/250\x01", 10, 10, true, {TVerdictKind::Warning}},
      {30000, u"", 10, 10, true, {}},
  };
  for (const TCase &c : cases) {
    TTimeSeekSample sample;
    sample.AskedMs = c.AskedMs;
    sample.AnswerHeader = QString::fromUtf16(c.Header);
    sample.ContentLength = c.ContentLength;
    sample.BodyBytes = c.BodyBytes;
    sample.BodyComplete = c.Complete;
    QList<TVerdictKind> kinds;
    for (const TJudgment &judgment : JudgeTimeSeekAnswer(sample))
      kinds += judgment.Kind;
    EXPECT_EQ(kinds, c.Expected) << sample.AnswerHeader.toStdString();
  }
  // A huge answer gives a bounded Warning.
  TTimeSeekSample huge;
  huge.AnswerHeader = u"npt="_s + QString(1 << 20, u'9');
  const QList<TJudgment> judgments = JudgeTimeSeekAnswer(huge);
  ASSERT_EQ(judgments.size(), 1);
  EXPECT_EQ(judgments[0].Kind, TVerdictKind::Warning);
  EXPECT_LT(judgments[0].Text.size(), 1000);
}

TEST(ExtJudge, TimeSeekMovement) {
  const auto sample = [](qint64 AAsked, const QString &AHeader, const QByteArray &ADigest) {
    TTimeSeekSample s;
    s.AskedMs = AAsked;
    s.AnswerHeader = AHeader;
    s.BodyDigest = ADigest;
    return s;
  };
  // Different starts, different bytes: nothing to say.
  EXPECT_TRUE(JudgeTimeSeekMovement({sample(0, u"npt=0-250/250"_s, "a"),
                                     sample(30000, u"npt=30-250/250"_s, "b"),
                                     sample(90000, u"npt=90-250/250"_s, "c")})
                  .isEmpty());
  // Claims that move, bytes that do not: one FAIL per pair.
  const QList<TJudgment> same = JudgeTimeSeekMovement({sample(0, u"npt=0-250/250"_s, "a"),
                                                       sample(30000, u"npt=30-250/250"_s, "a"),
                                                       sample(90000, u"npt=90-250/250"_s, "a")});
  ASSERT_EQ(same.size(), 3);
  for (const TJudgment &judgment : same)
    EXPECT_EQ(judgment.Kind, TVerdictKind::Fail);
  // Same claimed start (a server that rounds to its key frames): the same bytes are right.
  EXPECT_TRUE(JudgeTimeSeekMovement(
                  {sample(0, u"npt=0-250/250"_s, "a"), sample(500, u"npt=0-250/250"_s, "a")})
                  .isEmpty());
  // Malformed or missing answers are judged elsewhere.
  EXPECT_TRUE(
      JudgeTimeSeekMovement({sample(0, u"npt=x"_s, "a"), sample(30000, u""_s, "a")}).isEmpty());
}

TEST(ExtJudge, NegativeTimeSeeks) {
  using N = TNegativeTimeSeek;
  struct TCase {
    N Kind;
    int Status;
    bool Header;
    TVerdictKind Expected;
  };
  const TCase cases[] = {
      {N::WithoutTimeSeekBit, 406, false, TVerdictKind::Pass},
      {N::WithoutTimeSeekBit, 200, false, TVerdictKind::Information},
      {N::WithoutTimeSeekBit, 400, false, TVerdictKind::Information},
      {N::WithoutTimeSeekBit, 500, false, TVerdictKind::Fail},
      {N::MalformedNpt, 400, false, TVerdictKind::Pass},
      {N::MalformedNpt, 200, false, TVerdictKind::Information},
      {N::MalformedNpt, 206, true, TVerdictKind::Warning},
      {N::MalformedNpt, 503, false, TVerdictKind::Fail},
      {N::MalformedNpt, 0, false, TVerdictKind::Fail},
      {N::BeyondDuration, 416, false, TVerdictKind::Pass},
      {N::BeyondDuration, 400, false, TVerdictKind::Pass},
      {N::BeyondDuration, 200, false, TVerdictKind::Information},
      {N::BeyondDuration, 200, true, TVerdictKind::Fail},
      {N::BeyondDuration, 0, false, TVerdictKind::Fail},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(JudgeNegativeTimeSeek(c.Kind, c.Status, u"reset"_s, c.Header).Kind, c.Expected)
        << int(c.Kind) << " " << c.Status;
}

TEST(ExtJudge, PercentilesAndLatency) {
  EXPECT_FALSE(Percentile({}, 50).has_value());
  EXPECT_EQ(*Percentile({3.0}, 50), 3.0);
  EXPECT_EQ(*Percentile({5, 1, 4, 2, 3}, 50), 3.0);
  EXPECT_EQ(*Percentile({5, 1, 4, 2, 3}, 95), 5.0);
  EXPECT_EQ(*Percentile({5, 1, 4, 2, 3}, 0), 1.0);
  QList<double> hundred;
  for (int i = 100; i >= 1; --i)
    hundred += i;
  EXPECT_EQ(*Percentile(hundred, 95), 95.0);
  EXPECT_EQ(*Percentile(hundred, 50), 50.0);
  EXPECT_EQ(*Percentile(hundred, 100), 100.0);

  const auto kinds = [](const TLatencyFigures &AFigures) {
    QList<TVerdictKind> out;
    for (const TJudgment &judgment : JudgeLatency(AFigures))
      out += judgment.Kind;
    return out;
  };
  const auto I = TVerdictKind::Information;
  const auto W = TVerdictKind::Warning;
  TLatencyFigures fast{u"byte seek"_s, {0.001}, {0.01, 0.02}, {0.2, 0.3}, {1e6}};
  EXPECT_EQ(kinds(fast), (QList<TVerdictKind>{I, I, I, I}));
  TLatencyFigures slowStart{u"byte seek"_s, {0.001}, {0.01, 1.5}, {0.2}, {}};
  EXPECT_EQ(kinds(slowStart), (QList<TVerdictKind>{I, I, I, W}));
  TLatencyFigures dry{u"time seek"_s, {}, {0.1}, {0.5, 1.2}, {}};
  EXPECT_EQ(kinds(dry), (QList<TVerdictKind>{I, I, W}));
  EXPECT_TRUE(kinds(TLatencyFigures{}).isEmpty());
  EXPECT_TRUE(JudgeLatency(fast)[1].Text.contains(u"p50 0.010 s, p95 0.020 s"_s))
      << JudgeLatency(fast)[1].Text.toStdString();
}

TEST(ExtJudge, ContentFeaturesOfAnyLengthOrBytes) {
  // Values of any length or bytes give a bounded decode; the checks quote
  // findings as they are.
  QList<QString> values = {u""_s,
                           u";;;"_s,
                           u"*"_s,
                           QString(200000, u'A'),
                           u"DLNA.ORG_OP="_s + QString(100000, u'1'),
                           u"DLNA.ORG_FLAGS="_s + QString(100000, u'f')};
  QString bytes;
  for (int i = 0; i < 4096; ++i)
    bytes += QChar(char16_t(i * 37 % 0xD7FF));
  values += bytes;
  for (const QString &value : values) {
    const TContentFeatures features = DecodeContentFeatures(value);
    EXPECT_LE(features.Findings.size(), TContentFeatures::MaxFindings);
    for (const QString &finding : features.Findings)
      EXPECT_LT(finding.size(), 1000);
  }
}

// --- the groups against the simulated server -----------------------------------------

struct TGroupRun {
  QList<TVerdictEvent> Verdicts;
  QList<TExchangeEvent> Exchanges;
  int Started = 0;
  int Finished = 0;
  qint64 ElapsedMs = 0;

  int Count(TVerdictKind AKind, std::optional<TCheck> ACheck = {}) const {
    int n = 0;
    for (const TVerdictEvent &verdict : Verdicts)
      if (verdict.Kind == AKind && (!ACheck || verdict.Check == CheckId(*ACheck)))
        ++n;
    return n;
  }
  std::string Dump() const {
    std::string out;
    for (const TVerdictEvent &verdict : Verdicts)
      out += std::to_string(int(verdict.Kind)) + " [" + verdict.Check.toStdString() + "] " +
             verdict.Text.toStdString() + "\n";
    return out;
  }
};

using TGroup = void (*)(TExtendedRun &);

TGroupRun RunGroup(TGroup AGroup, const QString &AUrl, double ADuration, int ARepeat = 5,
                   int AReadTimeoutMs = 5000) {
  TGroupRun run;
  QElapsedTimer timer;
  timer.start();
  RunGroupStandalone(
      AGroup,
      TStandaloneGroup{
          .Url = AUrl, .Duration = ADuration, .Repeat = ARepeat, .ReadTimeoutMs = AReadTimeoutMs},
      [&run](const TResultEvent &AEvent) {
        if (const auto *verdict = std::get_if<TVerdictEvent>(&AEvent))
          run.Verdicts += *verdict;
        else if (const auto *exchange = std::get_if<TExchangeEvent>(&AEvent))
          run.Exchanges += *exchange;
        else if (std::holds_alternative<TTestStartedEvent>(AEvent))
          ++run.Started;
        else if (std::holds_alternative<TTestFinishedEvent>(AEvent))
          ++run.Finished;
      });
  run.ElapsedMs = timer.elapsed();
  return run;
}

struct TNamedGroup {
  const char *Name;
  TGroup Run;
};
const TNamedGroup Groups[] = {{"dlna", RunDlnaChecks},
                              {"timeseek", RunTimeSeekChecks},
                              {"latency", RunLatencyChecks},
                              {"parallel", RunParallelChecks},
                              {"captions", RunCaptionChecks}};

QString Track(const QString &ABehaviour) {
  return u"1001|Audio|100000000|250|%1|First Song"_s.arg(ABehaviour);
}

TEST(ExtSeekGroups, WellBehavedTrackPassesEveryGroup) {
  TSimServer sim(u"127.0.16.1"_s, {u"--no-ssdp"_s, u"--track"_s, Track(u"well-behaved"_s)});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  for (const TNamedGroup &group : Groups) {
    const TGroupRun run = RunGroup(group.Run, sim.MediaUrl(u"1001"_s), 250);
    SCOPED_TRACE(group.Name);
    EXPECT_EQ(run.Count(TVerdictKind::Fail), 0) << run.Dump();
    // The simulator sends contentFeatures.dlna.org only when asked (its answers
    // are those of the fixed suite's reports): that one Warning, nothing else.
    const int onlyWhenAsked = group.Run == RunDlnaChecks ? 1 : 0;
    EXPECT_EQ(run.Count(TVerdictKind::Warning, TCheck::DlnaFeaturesAsked), onlyWhenAsked)
        << run.Dump();
    EXPECT_EQ(run.Count(TVerdictKind::Warning), onlyWhenAsked) << run.Dump();
    EXPECT_GT(run.Count(TVerdictKind::Pass) + run.Count(TVerdictKind::Information), 0);
    EXPECT_EQ(run.Started, 1);
    EXPECT_EQ(run.Finished, 1);
    if (group.Run == RunLatencyChecks)
      for (const TVerdictEvent &verdict : run.Verdicts)
        std::printf("simulator latency: %s\n", qPrintable(verdict.Text));
  }
}

// Each fault switch against its group: the verdict kind and the check that gives it.
TEST(ExtSeekGroups, FaultSwitchesGiveTheirVerdicts) {
  struct TCase {
    const char16_t *Behaviour;
    TGroup Group;
    TVerdictKind Kind;
    TCheck Check;
    const char16_t *TextPart;
  };
  const TCase cases[] = {
      {u"op-hides-byte-seek", RunDlnaChecks, TVerdictKind::Warning, TCheck::DlnaByteSeekPromise,
       u"byte-seek bit hides them"},
      {u"ci-0-transcoded", RunDlnaChecks, TVerdictKind::Fail, TCheck::DlnaConversion,
       u"DLNA.ORG_CI=0 (not converted)"},
      {u"ci-0-transcoded", RunDlnaChecks, TVerdictKind::Fail, TCheck::DlnaByteSeekPromise,
       u"answered 200 with the whole content"},
      {u"ci-0-transcoded", RunTimeSeekChecks, TVerdictKind::Fail, TCheck::TimeSeekAnswer,
       u"although DLNA.ORG_OP promises time seek"},
      {u"time-seek-from-start", RunTimeSeekChecks, TVerdictKind::Fail, TCheck::TimeSeekMoves,
       u"but send the same bytes"},
      {u"dlna-only-when-asked", RunDlnaChecks, TVerdictKind::Warning, TCheck::DlnaFeaturesAsked,
       u"without it answered 200 with the whole content"},
      {u"slow-first-byte=1100", RunLatencyChecks, TVerdictKind::Warning, TCheck::LatencyByteSeek,
       u"p95 time to first byte"},
      {u"second-connection-resets", RunParallelChecks, TVerdictKind::Fail, TCheck::ParallelTwo,
       u"both must complete"},
      {u"caption-dead-url", RunCaptionChecks, TVerdictKind::Warning, TCheck::CaptionsUrl, u"404"},
      {u"op-blank", RunDlnaChecks, TVerdictKind::Warning, TCheck::DlnaByteSeekPromise,
       u"no readable DLNA.ORG_OP (fields not understood: \" DLNA.ORG_OP\")"},
      {u"no-content-features", RunDlnaChecks, TVerdictKind::Information,
       TCheck::DlnaContentFeatures, u"makes no DLNA promises"},
      {u"no-time-seek", RunTimeSeekChecks, TVerdictKind::Information, TCheck::TimeSeekRefused,
       u"a time seek to content without the time-seek bit got status 200"},
  };
  int address = 10;
  for (const TCase &c : cases) {
    const QString behaviour = QString::fromUtf16(c.Behaviour);
    SCOPED_TRACE(behaviour.toStdString());
    TSimServer sim(u"127.0.16.%1"_s.arg(address++),
                   {u"--no-ssdp"_s, u"--track"_s, Track(behaviour)});
    ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
    const TGroupRun run = RunGroup(c.Group, sim.MediaUrl(u"1001"_s), 250, 2);
    bool found = false;
    for (const TVerdictEvent &verdict : run.Verdicts)
      found = found || (verdict.Kind == c.Kind && verdict.Check == CheckId(c.Check) &&
                        verdict.Text.contains(QString::fromUtf16(c.TextPart)));
    EXPECT_TRUE(found) << run.Dump();
    EXPECT_EQ(run.Started, run.Finished);
  }
}

// A server that does not offer one kind of seek (refused with 406, or the
// request ignored): that kind is named once as Information, the other kind is
// measured, and nothing is a FAIL.
TEST(ExtSeekGroups, LatencyMeasuresOnlyTheSeeksTheServerOffers) {
  const struct {
    const char16_t *Behaviour;
    const char16_t *NotOffered;
    const char16_t *Measured;
  } cases[] = {
      {u"time-seek-406", u"time seeks are not supported: the first got HTTP/1.1 406",
       u"byte seek, time to first byte over 2 seeks"},
      {u"no-time-seek", u"time seeks are not supported: the first got HTTP/1.1 200",
       u"byte seek, time to first byte over 2 seeks"},
      {u"no-byte-seek", u"byte seeks are not supported: the first got HTTP/1.1 200",
       u"time seek, time to first byte over 2 seeks"},
  };
  int address = 40;
  for (const auto &c : cases) {
    const QString behaviour = QString::fromUtf16(c.Behaviour);
    SCOPED_TRACE(behaviour.toStdString());
    TSimServer sim(u"127.0.16.%1"_s.arg(address++),
                   {u"--no-ssdp"_s, u"--track"_s, Track(behaviour)});
    ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
    const TGroupRun run = RunGroup(RunLatencyChecks, sim.MediaUrl(u"1001"_s), 250, 2);
    EXPECT_EQ(run.Count(TVerdictKind::Fail), 0) << run.Dump();
    int notOffered = 0;
    bool measured = false;
    for (const TVerdictEvent &verdict : run.Verdicts) {
      notOffered += verdict.Kind == TVerdictKind::Information &&
                    verdict.Text.contains(u"are not supported"_s);
      EXPECT_FALSE(notOffered == 1 && verdict.Text.contains(u"are not supported"_s) &&
                   !verdict.Text.contains(QString::fromUtf16(c.NotOffered)))
          << run.Dump();
      measured = measured || verdict.Text.startsWith(QString::fromUtf16(c.Measured));
    }
    EXPECT_EQ(notOffered, 1) << run.Dump();
    EXPECT_TRUE(measured) << run.Dump();
  }
}

// The measured time to first byte against a first byte held back by a known delay.
TEST(ExtSeekGroups, LatencyMeasuresTheHeldBackFirstByte) {
  constexpr int DelayMs = 300;
  TSimServer sim(u"127.0.16.2"_s,
                 {u"--no-ssdp"_s, u"--track"_s, Track(u"slow-first-byte=%1"_s.arg(DelayMs))});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  const TGroupRun run = RunGroup(RunLatencyChecks, sim.MediaUrl(u"1001"_s), 250, 5);
  int seeks = 0;
  for (const TExchangeEvent &exchange : run.Exchanges) {
    if (exchange.Method != u"GET"_s)
      continue;
    ++seeks;
    EXPECT_GE(exchange.Timings.FirstByte, DelayMs / 1000.0);
    EXPECT_LT(exchange.Timings.FirstByte, DelayMs / 1000.0 + 2.0);
    std::printf("first byte %.4f s (held back %d ms)\n", exchange.Timings.FirstByte, DelayMs);
  }
  EXPECT_EQ(seeks, 10);
  for (const TVerdictEvent &verdict : run.Verdicts)
    std::printf("held back %d ms: %s\n", DelayMs, qPrintable(verdict.Text));
  EXPECT_EQ(run.Count(TVerdictKind::Warning), 0) << run.Dump();
  EXPECT_EQ(run.Count(TVerdictKind::Fail), 0) << run.Dump();
}

// Captions are fetched only from the media's own server: an announced URL on
// another port of the same host is not asked (a listener there sees no
// connection), and a user name and password in the announced URL never reach
// the wire as an Authorization header.
TEST(ExtSeekGroups, CaptionsOnlyFromTheMediaServerAndWithoutCredentials) {
  // caption-url=0: the captions announced on port 52101 of the same host.
  {
    const char *host = "127.0.16.40";
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(52101);
    ::inet_pton(AF_INET, host, &address.sin_addr);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    TSimServer sim(QString::fromLatin1(host),
                   {u"--no-ssdp"_s, u"--track"_s, Track(u"caption-url=0"_s)});
    ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
    const TGroupRun run = RunGroup(RunCaptionChecks, sim.MediaUrl(u"1001"_s), 250, 1, 2000);
    // A connection the tester made would wait in the backlog: accept finds none.
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_LT(connection, 0) << "the tester connected to another port of the media's host";
    if (connection >= 0)
      ::close(connection);
    ::close(listener);
    EXPECT_EQ(run.Count(TVerdictKind::Information, TCheck::CaptionsUrl), 1) << run.Dump();
    for (const TExchangeEvent &exchange : run.Exchanges)
      EXPECT_FALSE(exchange.Url.contains(u":52101"_s)) << exchange.Url.toStdString();
  }
  // caption-url=1: http://captions:secret@HOST:52100/Captions/F1001.srt.
  {
    TSimServer sim(u"127.0.16.41"_s, {u"--no-ssdp"_s, u"--track"_s, Track(u"caption-url=1"_s)});
    ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
    const TGroupRun run = RunGroup(RunCaptionChecks, sim.MediaUrl(u"1001"_s), 250, 1);
    const QList<QByteArray> requests = sim.RecordedRequests();
    bool fetched = false;
    for (const QByteArray &request : requests) {
      fetched = fetched || request.startsWith("GET /Captions/F1001.srt ");
      EXPECT_FALSE(request.toLower().contains("\nauthorization:")) << request.constData();
      EXPECT_FALSE(request.contains("secret")) << request.constData();
    }
    EXPECT_TRUE(fetched);
    EXPECT_EQ(run.Count(TVerdictKind::Pass, TCheck::CaptionsUrl), 1) << run.Dump();
    for (const TExchangeEvent &exchange : run.Exchanges)
      EXPECT_FALSE(exchange.Url.contains(u"secret"_s)) << exchange.Url.toStdString();
  }
}

// A server whose every second GET stalls after its head: the parallel
// checks end with FAIL lines within the time-outs and leave nothing running.
TEST(ExtSeekGroups, StalledParallelConnectionGivesAFailInTime) {
  constexpr qint64 Size = 2 * 1024 * 1024;
  std::atomic<bool> stop{false};
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(52100);
  ::inet_pton(AF_INET, "127.0.16.3", &address.sin_addr);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  std::vector<std::thread> served;
  std::atomic<int> gets{0};
  std::thread server([&] {
    while (!stop) {
      pollfd waiting{listener, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0)
        continue;
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
        continue;
      served.emplace_back([fd, &gets, &stop] {
        QByteArray head;
        char buffer[4096];
        while (!stop && !head.contains("\r\n\r\n") && head.size() < 65536) {
          pollfd readable{fd, POLLIN, 0};
          if (::poll(&readable, 1, 50) <= 0)
            continue;
          const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
          if (got <= 0)
            break;
          head.append(buffer, got);
        }
        const QByteArray answer =
            "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " +
            QByteArray::number(Size) + "\r\nConnection: close\r\n\r\n";
        ::send(fd, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
        if (head.startsWith("HEAD ")) {
          ::close(fd);
          return;
        }
        if (gets++ % 2 == 1) { // every second connection stalls after its head
          while (!stop) {
            pollfd closed{fd, POLLIN, 0};
            if (::poll(&closed, 1, 50) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0)
              break;
          }
        } else {
          const QByteArray block(64 * 1024, 'x');
          for (qint64 sent = 0; sent < Size && !stop;) {
            const ssize_t n = ::send(fd, block.constData(), size_t(block.size()), MSG_NOSIGNAL);
            if (n <= 0)
              break;
            sent += n;
          }
        }
        ::close(fd);
      });
    }
  });
  const TGroupRun run =
      RunGroup(RunParallelChecks, u"http://127.0.16.3:52100/Music/F1001"_s, 0, 2, 1000);
  stop = true;
  server.join();
  for (std::thread &thread : served)
    thread.join();
  ::close(listener);
  EXPECT_GT(run.Count(TVerdictKind::Fail, TCheck::ParallelTwo), 0) << run.Dump();
  EXPECT_EQ(run.Started, 1);
  EXPECT_EQ(run.Finished, 1);
  // Every stalled request ends by the read time-out (1 s) or the head bound, not later.
  EXPECT_LT(run.ElapsedMs, 60000);
}

// A real third-party server with a correct range implementation and no DLNA
// headers, serving a generated file on 127.0.16.50: every group gives
// Information or Warning where it finds no DLNA promise or time seek, never FAIL.
TEST(ExtSeekGroups, NginxGetsNoFail) {
  if (!TNginxServer::Installed())
    GTEST_SKIP() << "nginx is not installed";
  QByteArray content(20 * 1000 * 1000, Qt::Uninitialized);
  for (qsizetype i = 0; i < content.size(); ++i)
    content[i] = char((i * 7 + i / 251) & 0xFF);
  const TNginxServer nginx(u"127.0.16.50"_s, content);
  ASSERT_TRUE(nginx.Ready()) << nginx.Error().toStdString();
  for (const TNamedGroup &group : Groups) {
    SCOPED_TRACE(group.Name);
    const TGroupRun run = RunGroup(group.Run, nginx.MediaUrl(), 200);
    EXPECT_EQ(run.Count(TVerdictKind::Fail), 0) << run.Dump();
    EXPECT_EQ(run.Started, 1);
    EXPECT_EQ(run.Finished, 1);
    for (const TVerdictEvent &verdict : run.Verdicts)
      std::printf("nginx %s: %s\n", group.Name, qPrintable(verdict.Text));
  }
}

// The groups inside section 7 of a whole run: their requests in the traffic
// log, their verdicts in the log's forms, a fault's Warning under its heading.
TEST(ExtSeekGroups, RunInSectionSeven) {
  TSimServer sim(u"127.0.16.4"_s, {u"--no-ssdp"_s, u"--track"_s,
                                   u"1001|Audio|10000000|200|op-hides-byte-seek|First Song"_s});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  QStringList lines;
  TSeekSuite suite(
      [&lines](const TResultEvent &AEvent) {
        for (const QString &text : TLogTextRenderer::Render(AEvent))
          lines += text.split(u"\r\n"_s);
      },
      sim.MediaUrl(u"1001"_s), u"200"_s, nullptr,
      TSuiteOptions{{u"dlna"_s, u"timeseek"_s, u"latency"_s, u"parallel"_s, u"captions"_s}, 2});
  suite.Run();
  const QStringList headings = lines.filter(QRegularExpression(u"^7\\.[0-9] "_s));
  EXPECT_EQ(headings,
            (QStringList{u"7.1 DLNA promises against behaviour"_s, u"7.2 Time seeks that move"_s,
                         u"7.3 Seek latency"_s, u"7.4 Parallel connections"_s, u"7.5 Captions"_s}));
  const qsizetype dlna = lines.indexOf(u"7.1 DLNA promises against behaviour"_s);
  const qsizetype warning = lines.indexOf(QRegularExpression(
      u"^Test result: Warning \\( DLNA.ORG_OP byte-seek bit 0, Accept-Ranges \"bytes\", a range "
      u"request answered 206 with the asked range; ranges work but the byte-seek bit hides them.*"_s));
  EXPECT_GT(warning, dlna);
  EXPECT_LT(warning, lines.indexOf(u"7.2 Time seeks that move"_s));
  // The groups' requests are in the traffic log.
  EXPECT_GE(lines.filter(u"TimeSeekRange.dlna.org: npt=90.000-"_s).size(), 1);
  EXPECT_EQ(lines
                .filter(QRegularExpression(u"^Test result: Information \\( byte seek, time to "
                                           u"first byte over 2 seeks: p50 .*"_s))
                .size(),
            1);
  EXPECT_EQ(lines.filter(u"Test result: FAIL"_s).size(), 0) << lines.join(u'\n').toStdString();
}

// --- whole runs: the section's traffic log, its bounds, bad input -------------------

// A whole run of the suite with some groups of section 7: its events, and the
// log's lines each with whether it is a text of the traffic log.
struct TWholeRun {
  QList<TResultEvent> Events;
  QStringList Lines;
  QList<bool> Traffic;

  // The events of the test whose heading is "ANumber ...", in order.
  QList<TResultEvent> TestEvents(const QString &ANumber) const {
    QList<TResultEvent> events;
    bool inside = false;
    for (const TResultEvent &event : Events) {
      if (const auto *started = std::get_if<TTestStartedEvent>(&event))
        inside = started->Number == ANumber;
      else if (std::holds_alternative<TTestFinishedEvent>(event) && inside)
        return events;
      else if (inside)
        events += event;
    }
    return events;
  }
  // The log's lines from the heading "ATitle" to the next heading of section 7 or the end.
  QStringList SectionLines(const QString &AHeading) const {
    const qsizetype from = Lines.indexOf(AHeading);
    if (from < 0)
      return {};
    qsizetype to = from + 1;
    while (to < Lines.size() && !Lines[to].startsWith(u"7."_s))
      ++to;
    return Lines.mid(from, to - from);
  }
};

TWholeRun RunWhole(const QString &AUrl, const QStringList &AChecks, int ARepeat = 2) {
  TWholeRun run;
  TSeekSuite suite(
      [&run](const TResultEvent &AEvent) {
        run.Events += AEvent;
        const bool traffic = std::holds_alternative<TTrafficEvent>(AEvent);
        for (const QString &text : TLogTextRenderer::Render(AEvent))
          for (const QString &line : text.split(u"\r\n"_s)) {
            run.Lines += line;
            run.Traffic += traffic;
          }
      },
      AUrl, u"200"_s, nullptr, TSuiteOptions{AChecks, ARepeat});
  suite.Run();
  return run;
}

// The value of the Range header in a request head as sent; empty when none.
QString RangeOf(const QByteArray &AHead) {
  for (const QByteArray &line : AHead.split('\n'))
    if (line.startsWith("Range: "))
      return QString::fromLatin1(line.mid(7).trimmed());
  return {};
}

// The requests of the parallel group are in the traffic log, heads as sent and
// answered, one after the other in the order they were made (the two GETs at
// once, the burst, the burst's ranges alone, the cut and the request after
// it), and they are entries of the HAR export like every other request.
TEST(ExtSeekGroups, ParallelRequestsAreInTheTrafficLogAndHar) {
  constexpr qint64 Size = 10000000;
  TSimServer sim(u"127.0.16.5"_s, {u"--no-ssdp"_s, u"--track"_s,
                                   u"1001|Audio|%1|200|well-behaved|First Song"_s.arg(Size)});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  const TWholeRun run = RunWhole(sim.MediaUrl(u"1001"_s), {u"parallel"_s});

  QStringList burst;
  for (int i = 0; i < 5; ++i) {
    const qint64 first = (Size - 16384) * i / 4;
    burst += u"bytes=%1-%2"_s.arg(first).arg(first + 16383);
  }
  const QStringList expected =
      QStringList{u""_s, u""_s} + burst + burst + QStringList{u""_s, u"bytes=0-4095"_s};

  QList<TExchangeEvent> exchanges;
  for (const TResultEvent &event : run.TestEvents(u"7.1"_s)) {
    if (const auto *exchange = std::get_if<TExchangeEvent>(&event))
      exchanges += *exchange;
    else if (const auto *verdict = std::get_if<TVerdictEvent>(&event)) {
      EXPECT_EQ(verdict->Kind, TVerdictKind::Pass) << verdict->Text.toStdString();
    }
  }
  QStringList sent;
  for (const TExchangeEvent &exchange : exchanges)
    sent += RangeOf(exchange.RequestHead);
  EXPECT_EQ(sent.join(u" | "_s), expected.join(u" | "_s));

  // The log: every request head as sent, each answered before the next request.
  const QStringList lines = run.SectionLines(u"7.1 Parallel connections"_s);
  qsizetype at = 0;
  for (const TExchangeEvent &exchange : exchanges) {
    for (const QByteArray &line : exchange.RequestHead.split('\n')) {
      const QString text = QString::fromLatin1(line.trimmed());
      if (text.isEmpty())
        continue;
      at = lines.indexOf(text, at);
      ASSERT_GE(at, 0) << "not in the log: " << text.toStdString();
    }
    const QString status = QString::fromLatin1(StatusLineOf(exchange.ResponseHead));
    const qsizetype answered = lines.indexOf(status, at);
    ASSERT_GE(answered, 0) << status.toStdString();
    const qsizetype next = lines.indexOf(QRegularExpression(u"^GET "_s), at + 1);
    EXPECT_TRUE(next < 0 || answered < next)
        << "request at line " << at << " answered after the next request";
    at = answered;
  }
  QStringList logged;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (!lines[i].startsWith(u"GET "_s))
      continue;
    QString range;
    for (qsizetype j = i + 1; j < lines.size() && !lines[j].isEmpty(); ++j)
      if (lines[j].startsWith(u"Range: "_s))
        range = lines[j].mid(7);
    logged += range;
  }
  EXPECT_EQ(logged.join(u" | "_s), expected.join(u" | "_s));

  // The HAR export: one entry per request, on the test's page, in order.
  TRunRecorder recorder;
  for (const TResultEvent &event : run.Events)
    recorder.Take(event);
  const QJsonObject har = HarDocument(recorder.Model(), {u"ovseektest"_s, u"1"_s});
  QString page;
  for (const QJsonValue &value : har[u"log"_s][u"pages"_s].toArray())
    if (value[u"title"_s].toString() == u"7.1 Parallel connections"_s)
      page = value[u"id"_s].toString();
  ASSERT_FALSE(page.isEmpty());
  QStringList entries;
  for (const QJsonValue &entry : har[u"log"_s][u"entries"_s].toArray()) {
    if (entry[u"pageref"_s].toString() != page)
      continue;
    QString range;
    for (const QJsonValue &header : entry[u"request"_s][u"headers"_s].toArray())
      if (header[u"name"_s].toString() == u"Range"_s)
        range = header[u"value"_s].toString();
    entries += range;
  }
  EXPECT_EQ(entries.join(u" | "_s), expected.join(u" | "_s));
}

// The parallel group's requests at once: a thread that cannot be started and
// a fetch that throws each end as a FAIL line of their own request, every
// thread that started is joined, and the run goes on to its next group and
// its end.
TEST(ExtSeekGroups, ParallelThreadFailuresBecomeFailLines) {
  TSimServer sim(u"127.0.16.9"_s, {u"--no-ssdp"_s, u"--track"_s,
                                   u"1001|Audio|10000000|200|well-behaved|First Song"_s});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  int starts = 0;
  TExtendedRun::SetAtOnceSeamsForTesting({
      .Start =
          [&starts](std::function<void()> AJob) {
            if (starts++ == 1)
              throw std::system_error(
                  std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
            return std::thread(std::move(AJob));
          },
      .BeforeFetch =
          [](qsizetype AIndex) {
            if (AIndex == 3)
              throw std::runtime_error("fetch failed on purpose");
          },
  });
  const auto reset = qScopeGuard([] { TExtendedRun::SetAtOnceSeamsForTesting({}); });
  const TWholeRun run = RunWhole(sim.MediaUrl(u"1001"_s), {u"parallel"_s, u"captions"_s});
  EXPECT_EQ(starts, 5);
  const QStringList parallel = run.SectionLines(u"7.1 Parallel connections"_s);
  const QString dump = parallel.join(u'\n');
  EXPECT_EQ(parallel
                .filter(QRegularExpression(
                    u"^Test result: FAIL \\( burst seek bytes=[0-9]+-[0-9]+ got cannot start a "
                    u"thread for the request: no thread.* \\)$"_s))
                .size(),
            1)
      << dump.toStdString();
  EXPECT_EQ(
      parallel
          .filter(QRegularExpression(u"^Test result: FAIL \\( burst seek bytes=[0-9]+-[0-9]+ "
                                     u"got the request failed: fetch failed on purpose \\)$"_s))
          .size(),
      1)
      << dump.toStdString();
  // Those two only: the other requests of the burst and the group's other checks pass.
  EXPECT_EQ(parallel.filter(u"Test result: FAIL"_s).size(), 2) << dump.toStdString();
  // The run goes on: the next group, and the run's end.
  EXPECT_GE(run.Lines.indexOf(u"7.2 Captions"_s), 0);
  ASSERT_FALSE(run.Events.isEmpty());
  const auto *end = std::get_if<TRunFinishedEvent>(&run.Events.constLast());
  ASSERT_NE(end, nullptr);
  EXPECT_TRUE(end->Completed);
}

// Every request of section 7 that reads a bounded number of body bytes stops
// at the bound its group states: the client's events (progress and exchange)
// count what arrived, and a cut-off line says exactly the bound.
TEST(ExtSeekGroups, CutOffsStopAtTheirBound) {
  constexpr qint64 Size = 10000000;
  constexpr qint64 OneSecond = Size / 200;
  TSimServer sim(u"127.0.16.6"_s, {u"--no-ssdp"_s, u"--track"_s,
                                   u"1001|Audio|%1|200|well-behaved|First Song"_s.arg(Size)});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  const TWholeRun run =
      RunWhole(sim.MediaUrl(u"1001"_s), {u"dlna"_s, u"timeseek"_s, u"latency"_s, u"parallel"_s});

  // The dlna group's GET with transferMode.dlna.org: Streaming reads past a
  // short Content-Length, to see a body that runs on beyond it.
  constexpr qint64 StreamingRead = 65536;
  // The bounds each group states (docs/extended-checks.md), by what the request asks.
  struct TGroupBounds {
    QString Number;
    qint64 TimeSeek;   // a GET with TimeSeekRange.dlna.org: its largest bound
    QList<qint64> Cut; // the bounds a cut-off body may end at (a range: its length too)
    qint64 Plain;      // a GET without Range or TimeSeekRange
  };
  const TGroupBounds groups[] = {
      {u"7.1"_s, 16384, {16384, 4096, StreamingRead}, 4096},
      {u"7.2"_s, 65536, {65536, 4096}, 65536},
      {u"7.3"_s, OneSecond, {OneSecond}, OneSecond},
      {u"7.4"_s, 0, {Size, 65536}, Size}, // time-bounded reads: no exact end
  };
  int cutOffs = 0;
  for (const TGroupBounds &group : groups) {
    SCOPED_TRACE(group.Number.toStdString());
    qint64 received = 0;
    qint64 cutOffAt = -1;
    int requests = 0;
    for (const TResultEvent &event : run.TestEvents(group.Number)) {
      if (const auto *progress = std::get_if<TProgressEvent>(&event)) {
        if (progress->Kind == TProgressEvent::TKind::Received)
          received += progress->Bytes;
        else if (progress->Kind == TProgressEvent::TKind::CutOff)
          cutOffAt = progress->Bytes;
        continue;
      }
      const auto *exchange = std::get_if<TExchangeEvent>(&event);
      if (exchange == nullptr || exchange->Method != u"GET"_s) {
        if (exchange != nullptr)
          received = 0, cutOffAt = -1;
        continue;
      }
      ++requests;
      const QString head = QString::fromLatin1(exchange->RequestHead);
      const QString range = RangeOf(exchange->RequestHead);
      qint64 bound = head.contains(u"TimeSeekRange.dlna.org:"_s) ? group.TimeSeek : group.Plain;
      if (group.Number == u"7.1"_s && head.contains(u"transferMode.dlna.org:"_s))
        bound = StreamingRead;
      QList<qint64> ends = group.Cut;
      if (!range.isEmpty()) {
        const QStringList ab = range.mid(6).split(u'-');
        bound = ab.value(1).toLongLong() - ab.value(0).toLongLong() + 1;
        ends += bound;
      }
      SCOPED_TRACE(head.toStdString());
      if (group.Number != u"7.4"_s || !range.isEmpty())
        EXPECT_LE(exchange->BodyBytes, bound);
      else
        EXPECT_LE(exchange->BodyBytes, Size);
      if (exchange->CutOff && group.Number != u"7.4"_s) {
        ++cutOffs;
        EXPECT_TRUE(ends.contains(exchange->BodyBytes)) << exchange->BodyBytes;
      }
      // Requests made one at a time report their body in progress events.
      if (cutOffAt >= 0 || received > 0) {
        EXPECT_EQ(received, exchange->BodyBytes);
        if (exchange->CutOff) {
          EXPECT_EQ(cutOffAt, exchange->BodyBytes);
        }
      }
      received = 0;
      cutOffAt = -1;
    }
    EXPECT_GT(requests, 0);
  }
  EXPECT_GT(cutOffs, 10);
  const QStringList cutLines =
      run.Lines.filter(QRegularExpression(u"Enough of the body received \\( [0-9]+ bytes \\)$"_s));
  EXPECT_GT(cutLines.size(), 10);
  for (const QString &line : cutLines)
    EXPECT_TRUE(QRegularExpression(u"\\( (4096|16384|65536|%1) bytes \\)$"_s.arg(OneSecond))
                    .match(line)
                    .hasMatch())
        << line.toStdString();
}

// Server text in a verdict or a log line: no raw control or format
// character, bounded in length. AHead: a line of a head as received, where a
// TAB is legal and logged as it came.
void ExpectVisibleAndBounded(const QString &AText, qsizetype AMax, bool AHead = false) {
  EXPECT_LE(AText.size(), AMax);
  for (const QChar c : AText) {
    const char16_t u = c.unicode();
    const bool control = (u < 0x20 && !(AHead && u == u'\t')) || (u >= 0x7F && u <= 0x9F);
    const bool format = c.category() == QChar::Other_Format;
    if (control || format) {
      ADD_FAILURE() << "raw character " << int(u) << " in: " << AText.left(300).toStdString();
      return;
    }
  }
}

// Time seeks answered with a malformed TimeSeekRange.dlna.org in every shape
// the simulator has: a clear Warning or FAIL of the time-seek group, texts
// escaped and bounded, every group that time-seeks ends in time.
TEST(ExtSeekGroups, MalformedNptAnswersGiveClearVerdicts) {
  constexpr int Shapes = 16;
  QStringList arguments{u"--no-ssdp"_s};
  for (int shape = 0; shape < Shapes; ++shape)
    arguments +=
        {u"--track"_s, u"%1|Audio|10000000|200|npt-answer=%2|T"_s.arg(2000 + shape).arg(shape)};
  TSimServer sim(u"127.0.16.7"_s, arguments);
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  for (int shape = 0; shape < Shapes; ++shape) {
    SCOPED_TRACE(shape);
    const QString url = sim.MediaUrl(QString::number(2000 + shape));
    const TGroupRun timeSeek = RunGroup(RunTimeSeekChecks, url, 200, 2);
    int clear = 0;
    for (const TVerdictEvent &verdict : timeSeek.Verdicts)
      if (verdict.Check == CheckId(TCheck::TimeSeekStart) &&
          (verdict.Kind == TVerdictKind::Warning || verdict.Kind == TVerdictKind::Fail))
        ++clear;
    EXPECT_GE(clear, 1) << timeSeek.Dump();
    for (const TGroup group : {RunTimeSeekChecks, RunDlnaChecks, RunLatencyChecks}) {
      const TGroupRun run = group == RunTimeSeekChecks ? timeSeek : RunGroup(group, url, 200, 2);
      EXPECT_EQ(run.Started, 1);
      EXPECT_EQ(run.Finished, 1);
      EXPECT_LT(run.ElapsedMs, 60000);
      for (const TVerdictEvent &verdict : run.Verdicts)
        ExpectVisibleAndBounded(verdict.Text, 1000);
    }
  }
}

// contentFeatures.dlna.org values of any length and bytes in a whole run:
// every line of the log is escaped, the lines the tester writes are bounded,
// the traffic log shows the head as received (bounded by the client's limit
// on a header line, each byte at most four characters), and the dlna group
// still says what it found.
TEST(ExtSeekGroups, OddContentFeaturesInAWholeRun) {
  constexpr int Shapes = 7;
  QStringList arguments{u"--no-ssdp"_s};
  for (int shape = 0; shape < Shapes; ++shape)
    arguments +=
        {u"--track"_s, u"%1|Audio|10000000|200|features-value=%2|T"_s.arg(3000 + shape).arg(shape)};
  TSimServer sim(u"127.0.16.8"_s, arguments);
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  for (int shape = 0; shape < Shapes; ++shape) {
    SCOPED_TRACE(shape);
    const TWholeRun run = RunWhole(sim.MediaUrl(QString::number(3000 + shape)), {u"dlna"_s});
    ASSERT_FALSE(run.Events.isEmpty());
    EXPECT_TRUE(std::holds_alternative<TRunFinishedEvent>(run.Events.constLast()));
    for (qsizetype i = 0; i < run.Lines.size(); ++i)
      ExpectVisibleAndBounded(run.Lines[i], run.Traffic[i] ? 4 * 100 * 1024 : 1000, run.Traffic[i]);
    int features = 0;
    for (const TResultEvent &event : run.TestEvents(u"7.1"_s))
      if (const auto *verdict = std::get_if<TVerdictEvent>(&event))
        if (verdict->Check == CheckId(TCheck::DlnaContentFeatures) ||
            verdict->Check == CheckId(TCheck::DlnaGrammar))
          ++features;
    EXPECT_GE(features, 1);
  }
}

} // namespace
