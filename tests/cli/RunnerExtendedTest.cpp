// The runner's options of section 7 (--extended, --checks, --repeat) against
// the simulated server on 127.0.4.60 to 127.0.4.65: which headings a run
// writes, the errors of bad values, a report without them unchanged, and the
// answers that only they fail.
#include "CliTestSupport.h"
#include "ExtendedChecks.h"
#include "SimServer.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The headings of section 7's tests ("7.1 ...") in the order written.
QStringList SectionSevenHeadings(const QStringList &ALines) {
  return ALines.filter(QRegularExpression(u"^7\\.\\d+ "_s));
}

// "7.N <Title>" of the named groups, in the registry's order.
QStringList ExpectedHeadings(const QStringList &AChecks) {
  QStringList headings;
  for (const TExtendedGroup &group : SelectExtendedGroups(AChecks))
    headings << u"7.%1 %2"_s.arg(headings.size() + 1).arg(group.Title);
  return headings;
}

TEST(RunnerExtended, ExtendedRunsEveryGroupAndChecksOnlyTheNamedOnes) {
  TSimServer sim(Addr(60), Track(u"6001|Audio|10000000|200|well-behaved|Extended"_s));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  const QString url = sim.MediaUrl(u"6001"_s);
  const QStringList target = {u"--url"_s, url, u"--duration"_s, u"200"_s};

  const TRunnerResult all = RunRunner(target + QStringList{u"--extended"_s, u"--repeat"_s, u"2"_s});
  ASSERT_TRUE(all.Exited);
  EXPECT_EQ(all.ExitCode, 0) << all.Err.constData();
  const QStringList lines = all.OutLines();
  ASSERT_TRUE(lines.contains(u"7. Extended checks"_s));
  EXPECT_EQ(SectionSevenHeadings(lines), ExpectedHeadings(ExtendedGroupNames()));
  EXPECT_EQ(lines.last(), u"Test result: Information ( Test suite Completed )"_s);
  // --repeat 2: two measured seeks of each kind.
  EXPECT_EQ(lines
                .filter(QRegularExpression(u"^Test result: Information \\( byte seek, time to "
                                           u"first byte over 2 seeks: .*"_s))
                .size(),
            1)
      << lines.join(u'\n').toStdString();

  // Named out of order, once twice: the registry's order, each once.
  const TRunnerResult some = RunRunner(target + QStringList{u"--checks"_s, u"head,ranges,head"_s});
  ASSERT_TRUE(some.Exited);
  EXPECT_EQ(some.ExitCode, 0) << some.Err.constData();
  EXPECT_EQ(SectionSevenHeadings(some.OutLines()), ExpectedHeadings({u"ranges"_s, u"head"_s}));
  EXPECT_EQ(SectionSevenHeadings(some.OutLines()).size(), 2);
}

// Answers the fixed tests' fixed words let pass (a Warning or nothing) fail
// a pipeline that runs --extended, as the README's CI step does.
TEST(RunnerExtended, ExtendedFailsWhatTheFixedTestsLetPass) {
  const struct {
    const char16_t *Behaviour;
    const char16_t *Fail; // a part of a FAIL line of section 7
  } cases[] = {
      {u"short-seek-body", u"body of 100 bytes"},
      {u"gzip-label", u"Content-Encoding \"gzip\""},
      {u"range-bytes-off-by-one", u"differ from the same offsets of the full content"},
  };
  int address = 63;
  for (const auto &c : cases) {
    const QString behaviour = QString::fromUtf16(c.Behaviour);
    SCOPED_TRACE(behaviour.toStdString());
    TSimServer sim(Addr(address++), Track(u"6301|Audio|10000000|200|%1|Trusted"_s.arg(behaviour)));
    ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
    const QStringList target = {u"--url"_s, sim.MediaUrl(u"6301"_s), u"--duration"_s, u"200"_s};
    const TRunnerResult fixed = RunRunner(target);
    ASSERT_TRUE(fixed.Exited);
    EXPECT_EQ(fixed.ExitCode, 0) << fixed.Out.constData();
    const TRunnerResult extended =
        RunRunner(target + QStringList{u"--extended"_s, u"--repeat"_s, u"1"_s});
    ASSERT_TRUE(extended.Exited);
    EXPECT_EQ(extended.ExitCode, 1) << extended.Err.constData();
    const QStringList lines = extended.OutLines();
    const qsizetype section7 = lines.indexOf(u"7. Extended checks"_s);
    ASSERT_GT(section7, 0);
    EXPECT_FALSE(lines.mid(section7)
                     .filter(u"Test result: FAIL ("_s)
                     .filter(QString::fromUtf16(c.Fail))
                     .isEmpty())
        << lines.mid(section7).filter(u"Test result:"_s).join(u'\n').toStdString();
  }
}

TEST(RunnerExtended, BadValuesAreErrors) {
  const QStringList target = {u"--url"_s, u"http://%1:52100/Music/F1"_s.arg(Addr(62)),
                              u"--duration"_s, u"200"_s};
  const struct {
    const char *What;
    QStringList Arguments;
    QString Message;
  } cases[] = {
      {"an unknown group",
       {u"--checks"_s, u"ranges,nosuch"_s},
       u"--checks takes a comma-separated list of: "_s + ExtendedGroupNames().join(u',') +
           u" (not \"nosuch\")"_s},
      {"an empty list", {u"--checks"_s, u","_s}, u"--checks takes a comma-separated list of"_s},
      {"both ways of naming groups",
       {u"--extended"_s, u"--checks"_s, u"ranges"_s},
       u"--extended and --checks exclude each other"_s},
      {"no repetition",
       {u"--extended"_s, u"--repeat"_s, u"0"_s},
       u"--repeat needs a number from 1 to 1000, not \"0\""_s},
      {"a repetition that is no number",
       {u"--extended"_s, u"--repeat"_s, u"abc"_s},
       u"--repeat needs a number from 1 to 1000, not \"abc\""_s},
      {"too many repetitions",
       {u"--extended"_s, u"--repeat"_s, u"1001"_s},
       u"--repeat needs a number from 1 to 1000, not \"1001\""_s},
  };
  for (const auto &c : cases) {
    const TRunnerResult run = RunRunner(target + c.Arguments);
    ASSERT_TRUE(run.Exited) << c.What;
    EXPECT_EQ(run.ExitCode, 2) << c.What << ": " << run.Err.constData();
    const QStringList errors = run.ErrLines();
    ASSERT_EQ(errors.size(), 1) << c.What << ": " << run.Err.constData();
    EXPECT_TRUE(errors.first().startsWith(u"ovseektest: "_s)) << c.What;
    EXPECT_TRUE(errors.first().contains(c.Message)) << c.What << ": " << run.Err.constData();
    EXPECT_TRUE(run.Out.isEmpty()) << c.What;
  }
}

// Without the options the report has no section 7; with them, it is the same
// report with section 7 inserted before the closing separator.
TEST(RunnerExtended, WithoutTheOptionsTheReportIsUnchanged) {
  TSimServer sim(Addr(61), Track(u"6101|Audio|10000000|200|well-behaved|Plain"_s));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  QTemporaryDir dir;
  const QStringList target = {u"--url"_s, sim.MediaUrl(u"6101"_s), u"--duration"_s, u"200"_s};
  const QString plainFile = dir.filePath(u"plain.txt"_s);
  const QString extendedFile = dir.filePath(u"extended.txt"_s);

  const TRunnerResult plain = RunRunner(target + QStringList{u"--report"_s, plainFile});
  const TRunnerResult extended =
      RunRunner(target + QStringList{u"--report"_s, extendedFile, u"--checks"_s, u"head"_s});
  ASSERT_TRUE(plain.Exited && extended.Exited);
  EXPECT_EQ(plain.ExitCode, 0) << plain.Err.constData();
  EXPECT_EQ(extended.ExitCode, 0) << extended.Err.constData();

  const QStringList plainLines = MaskedReportLines(ReadAll(plainFile));
  QStringList extendedLines = MaskedReportLines(ReadAll(extendedFile));
  ASSERT_FALSE(plainLines.isEmpty());
  EXPECT_FALSE(plainLines.contains(u"7. Extended checks"_s));
  EXPECT_TRUE(SectionSevenHeadings(plainLines).isEmpty());
  EXPECT_TRUE(plainLines.filter(u"Extended"_s).isEmpty());

  // Section 7 runs from the separator above its heading to the closing one.
  const QString separator(53, u'+');
  const qsizetype from = extendedLines.indexOf(u"7. Extended checks"_s) - 2;
  const qsizetype to = extendedLines.lastIndexOf(separator);
  ASSERT_GT(from, 0);
  ASSERT_EQ(extendedLines.at(from), separator);
  ASSERT_GT(to, from);
  extendedLines.remove(from, to - from);
  EXPECT_EQ(Comparable(extendedLines), Comparable(plainLines));
}

} // namespace
