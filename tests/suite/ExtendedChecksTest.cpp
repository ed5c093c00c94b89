// Section 7, the extended checks, in whole runs against the simulated server
// on 127.0.21.1 to 127.0.21.60: the well-behaved track passes every group
// without a Warning or a FAIL; each fault switch makes its check give its
// verdict; bad answers end in FAIL lines within the time-outs and leave no
// temporary file. Also the runner's options and the suite's plan.

#include "ExtendedChecks.h"
#include "LogText.h"
#include "SeekSuite.h"
#include "SimServer.h"
#include "SuiteTestSupport.h"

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
  bool Completed = false;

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
};

TExtendedRunResult RunExtended(const QString &AUrl, const QStringList &AChecks) {
  TExtendedRunResult result;
  QString test;
  bool inSection7 = false;
  TSeekSuite suite(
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
        if (const auto *finished = std::get_if<TRunFinishedEvent>(&AEvent))
          result.Completed = finished->Completed;
      },
      AUrl, u"200"_s, nullptr, TSuiteOptions{AChecks, 5});
  suite.Run();
  return result;
}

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
  EXPECT_EQ(run.Count(TVerdictKind::Warning), 0) << run.Dump().toStdString();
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
                           return name.toStdString();
                         });

} // namespace
