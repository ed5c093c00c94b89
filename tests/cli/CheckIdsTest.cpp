// The check names a real run writes to its JSON are the catalogue's ids: the
// runner with --extended against simulated tracks with several fault switches
// each (127.0.4.80 to 127.0.4.85). Every verdict's check is a catalogue id
// whose kinds allow the verdict it gave, and each track's faults show under
// the ids that name them.
#include "CheckCatalogue.h"
#include "CliTestSupport.h"
#include "SimServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Matches the JSON "kind" word exactly and case-sensitively against the four words. Any other
// text, including the empty string that an absent "kind" gives, yields nullopt, and the ASSERT on
// has_value below reports that.
std::optional<TVerdictKind> KindOf(const QString &AKind) {
  for (const auto &[kind, word] :
       {std::pair{TVerdictKind::Pass, u"pass"_s}, std::pair{TVerdictKind::Warning, u"warning"_s},
        std::pair{TVerdictKind::Fail, u"fail"_s},
        std::pair{TVerdictKind::Information, u"information"_s}})
    if (AKind == word)
      return kind;
  return std::nullopt;
}

// Every verdict of the JSON file: outside the tests and in each test.
QList<QJsonObject> Verdicts(const QJsonObject &ARoot) {
  // Collects the general checks first, then each test's checks in file order. A missing array or
  // an unparsed file reads as empty, so a run that wrote nothing gives an empty list, which the
  // ASSERT_FALSE on isEmpty below catches.
  QList<QJsonObject> out;
  for (const QJsonValue &check : ARoot[u"generalChecks"_s].toArray())
    out.append(check.toObject());
  for (const QJsonValue &test : ARoot[u"tests"_s].toArray())
    for (const QJsonValue &check : test[u"checks"_s].toArray())
      out.append(check.toObject());
  return out;
}

// Each case starts its own simulator on a fresh address, runs the runner once against it and
// checks the JSON it writes. An ASSERT failure returns from the whole test function, so it also
// skips every later case.
TEST(CheckIds, EveryCheckARunWritesIsInTheCatalogue) {
  const struct {
    const char16_t *Behaviours;
    // Verdicts this track's faults give, by check id and kind.
    std::initializer_list<std::pair<TCheck, TVerdictKind>> Expected;
  } cases[] = {
      {u"well-behaved", {{TCheck::SeekStatus, TVerdictKind::Pass}}},
      {u"gzip-label,status-line-lowercase,get-206",
       {{TCheck::HygieneContentEncoding, TVerdictKind::Fail},
        {TCheck::HygieneStatusLine, TVerdictKind::Warning},
        {TCheck::Hygiene206WithoutRange, TVerdictKind::Fail}}},
      {u"malformed-range-500,multi-range-first-part",
       {{TCheck::RangesMalformedText, TVerdictKind::Fail},
        {TCheck::RangesTwo, TVerdictKind::Warning}}},
      {u"head-length-differs", {{TCheck::HeadContentLength, TVerdictKind::Fail}}},
      {u"ci-0-transcoded,second-connection-resets,caption-dead-url",
       {{TCheck::DlnaConversion, TVerdictKind::Fail},
        {TCheck::ParallelTwo, TVerdictKind::Fail},
        {TCheck::CaptionsUrl, TVerdictKind::Warning}}},
      {u"short-seek-body,time-seek-from-start",
       {{TCheck::SeekBodyLength, TVerdictKind::Warning},
        {TCheck::TimeSeekMoves, TVerdictKind::Fail}}},
  };
  int address = 80;
  for (const auto &c : cases) {
    const QString behaviours = QString::fromUtf16(c.Behaviours);
    SCOPED_TRACE(behaviours.toStdString());
    // The case's comma-separated behaviours fill the fifth field of the track line; 8001 is the
    // track whose media URL the runner is given.
    TSimServer sim(Addr(address++),
                   Track(u"8001|Audio|10000000|200|%1|Catalogue"_s.arg(behaviours)));
    ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
    // The directory and the run.json in it are removed at the end of each iteration.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString json = dir.filePath(u"run.json"_s);
    const TRunnerResult run = RunRunner({u"--url"_s, sim.MediaUrl(u"8001"_s), u"--duration"_s,
                                         u"200"_s, u"--extended"_s, u"--json"_s, json});
    // Only a timely exit is required; the exit code is not checked, so failing verdicts from the
    // faulty tracks do not fail the test.
    ASSERT_TRUE(run.Exited) << run.Err.constData();
    const QJsonObject root = QJsonDocument::fromJson(ReadAll(json)).object();
    const QList<QJsonObject> verdicts = Verdicts(root);
    ASSERT_FALSE(verdicts.isEmpty()) << run.Err.constData();

    // Every verdict's pair is kept, duplicates included; the Expected check below needs only one
    // occurrence of each pair.
    QList<std::pair<TCheck, TVerdictKind>> seen;
    for (const QJsonObject &verdict : verdicts) {
      const QString id = verdict[u"check"_s].toString();
      const std::optional<TVerdictKind> kind = KindOf(verdict[u"kind"_s].toString());
      const TCheckInfo *info = FindCheck(id);
      ASSERT_NE(info, nullptr) << "not in the catalogue: \"" << id.toStdString() << "\" ("
                               << verdict[u"text"_s].toString().toStdString() << ")";
      ASSERT_TRUE(kind.has_value()) << verdict[u"kind"_s].toString().toStdString();
      // EXPECT rather than ASSERT, so one run reports every verdict whose kind the catalogue does
      // not allow.
      EXPECT_TRUE(info->Kinds.Has(*kind))
          << id.toStdString() << " gave " << verdict[u"kind"_s].toString().toStdString()
          << ", the catalogue allows " << info->Kinds.Text().toStdString() << ": "
          << verdict[u"text"_s].toString().toStdString();
      seen.append({info->Check, *kind});
    }
    // Expected lists only verdicts that must appear; any further verdicts a track gives are
    // allowed. The kind is printed as its integer value.
    for (const auto &[check, kind] : c.Expected)
      EXPECT_TRUE(seen.contains(std::pair{check, kind}))
          << "no " << int(kind) << " of " << CheckId(check).toStdString();
  }
}

} // namespace
