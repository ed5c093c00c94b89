/*
 * Compares an old run model with a new one. Each run is flattened into compared tests holding
 * their FAIL and Warning verdicts, keyed with their digits masked, and a pointer to their
 * requests; verdicts outside the tests form a first entry with an empty number. CompareRuns pairs
 * the entries by number and records status changes, verdicts one side has more of than the other,
 * and timing moves of requests paired by place and method. ComparisonText renders the result as
 * lines, and Worse decides its outcome.
 */
#include "RunComparison.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// A verdict as the comparison pairs it: by its check and its text with every
// figure masked (a measured time or size differs from run to run; the same
// Warning with another figure is the same Warning), shown with its real text.
struct TComparedVerdict {
  QString Key;
  QString Text;
};

// What the comparison reads of a test (or of the run outside its tests).
struct TComparedTest {
  QString Number; // empty outside the tests
  QString Title;
  TTestStatus Status = TTestStatus::NotRun;
  QList<TComparedVerdict> Failures; // FAIL verdicts, in order
  QList<TComparedVerdict> Warnings; // Warning verdicts, in order
  // Points into the run model's test or at a static empty list, so it is valid only while that run
  // lives unchanged.
  const QList<TExchangeEvent> *Requests = nullptr;
};

// Each run of digits becomes one '#': "took 153 ms" and "took 87 ms" both give "took # ms". The
// check in front keeps equal texts of different checks apart.
QList<TComparedVerdict> Texts(const QList<TVerdictEvent> &AVerdicts, TVerdictKind AKind) {
  static const QRegularExpression figures(u"[0-9]+"_s);
  QList<TComparedVerdict> texts;
  for (const TVerdictEvent &verdict : AVerdicts)
    if (verdict.Kind == AKind)
      texts.append(
          {verdict.Check + u'\n' + QString(verdict.Text).replace(figures, u"#"_s), verdict.Text});
  return texts;
}

// The tests of ARun; first the verdicts outside the tests when there are any
// (requests outside the tests are not paired: only their verdicts count).
QList<TComparedTest> ComparedTests(const TRunModel &ARun) {
  // Static so the outside entry's pointer outlives this call; that entry has no requests to time.
  static const QList<TExchangeEvent> none;
  QList<TComparedTest> tests;
  const QList<TComparedVerdict> outsideFailures = Texts(ARun.GeneralVerdicts, TVerdictKind::Fail);
  const QList<TComparedVerdict> outsideWarnings =
      Texts(ARun.GeneralVerdicts, TVerdictKind::Warning);
  if (!outsideFailures.isEmpty() || !outsideWarnings.isEmpty())
    tests.append(
        {QString(), QString(), TTestStatus::NotRun, outsideFailures, outsideWarnings, &none});
  for (const TTestResult &test : ARun.Tests)
    tests.append({test.Test.Number, test.Test.Title, test.Status(),
                  Texts(test.Verdicts, TVerdictKind::Fail),
                  Texts(test.Verdicts, TVerdictKind::Warning), &test.Exchanges});
  return tests;
}

// How often each key occurs.
QHash<QString, int> Tally(const QList<TComparedVerdict> &AVerdicts) {
  QHash<QString, int> tally;
  for (const TComparedVerdict &verdict : AVerdicts)
    ++tally[verdict.Key];
  return tally;
}

// The verdicts of AOne beyond as many of their key as AOther has, in order:
// the first ones of a key pair with the other run's.
QList<const TComparedVerdict *> Surplus(const QList<TComparedVerdict> &AOne,
                                        const QList<TComparedVerdict> &AOther) {
  // Counts per key rather than positions: with keys A, A, B here and A in the other list, the
  // second A and the B are surplus. The pointers go into AOne, which must outlive the result.
  const QHash<QString, int> other = Tally(AOther);
  QHash<QString, int> seen;
  QList<const TComparedVerdict *> surplus;
  for (const TComparedVerdict &verdict : AOne)
    if (++seen[verdict.Key] > other.value(verdict.Key))
      surplus.append(&verdict);
  return surplus;
}

// Old surplus is reported as gone, new surplus as appeared.
void CompareVerdicts(const QString &ANumber, const QString &AKind,
                     const QList<TComparedVerdict> &AOld, const QList<TComparedVerdict> &ANew,
                     QList<TVerdictChange> &AChanges) {
  for (const TComparedVerdict *verdict : Surplus(AOld, ANew))
    AChanges.append({ANumber, AKind, verdict->Text, false});
  for (const TComparedVerdict *verdict : Surplus(ANew, AOld))
    AChanges.append({ANumber, AKind, verdict->Text, true});
}

// Seconds are shown as milliseconds (0.0234 gives "23.4 ms"), bytes per second as decimal
// megabytes (2500000 gives "2.50 MB/s").
QString Shown(TTimingChange::TMeasure AMeasure, double AValue) {
  if (AMeasure == TTimingChange::TMeasure::FirstByte)
    return QString::number(AValue * 1000.0, 'f', 1) + u" ms"_s;
  return QString::number(AValue / 1e6, 'f', 2) + u" MB/s"_s;
}

QString TestName(const QString &ANumber) {
  return ANumber.isEmpty() ? u"outside the tests"_s : ANumber;
}

} // namespace

double Throughput(const TExchangeEvent &AExchange, qint64 AMinBytes, double AMinSeconds) {
  const TExchangeTimings &t = AExchange.Timings;
  if (t.FirstByte < 0 || t.Total < 0 || AExchange.BodyBytes < AMinBytes || AExchange.BodyBytes <= 0)
    return -1;
  const double seconds = t.Total - t.FirstByte;
  if (seconds < AMinSeconds || seconds <= 0)
    return -1;
  return AExchange.BodyBytes / seconds;
}

// Gone verdicts and improvements do not count.
bool TRunComparison::Worse() const {
  for (const TStatusChange &change : Statuses)
    if (change.Worse)
      return true;
  for (const TVerdictChange &change : Verdicts)
    if (change.Appeared)
      return true;
  for (const TTimingChange &change : Timings)
    if (change.Worse)
      return true;
  return false;
}

TRunComparison CompareRuns(const TRunModel &AOldRun, const TRunModel &ANewRun,
                           const TComparisonOptions &AOptions) {
  const QList<TComparedTest> oldTests = ComparedTests(AOldRun);
  const QList<TComparedTest> newTests = ComparedTests(ANewRun);
  TRunComparison comparison;
  // With duplicate numbers the last old test wins; the pointers go into oldTests, which is not
  // changed afterwards.
  QHash<QString, const TComparedTest *> olds;
  for (const TComparedTest &test : oldTests)
    olds.insert(test.Number, &test);
  // The new run's numbers, for finding the old tests the new run lacks.
  QHash<QString, bool> seen;
  static const QList<TExchangeEvent> noRequests;
  // Stands in for a test the old run lacks: every new verdict counts as appeared, and no request
  // is timed.
  const TComparedTest none{QString(), QString(), TTestStatus::NotRun, {}, {}, &noRequests};

  // The outside entry, with its empty number, never gets a status change.
  const auto status = [&comparison](const TComparedTest &ATest, TTestStatus AOld,
                                    TTestStatus ANew) {
    if (!ATest.Number.isEmpty() && AOld != ANew)
      comparison.Statuses.append(
          {ATest.Number, ATest.Title, AOld, ANew, StatusRank(ANew) > StatusRank(AOld)});
  };
  for (const TComparedTest &test : newTests) {
    seen.insert(test.Number, true);
    const TComparedTest *old = olds.value(test.Number, nullptr);
    status(test, old ? old->Status : TTestStatus::NotRun, test.Status);
    const TComparedTest &before = old ? *old : none;
    CompareVerdicts(test.Number, u"FAIL"_s, before.Failures, test.Failures, comparison.Verdicts);
    CompareVerdicts(test.Number, u"Warning"_s, before.Warnings, test.Warnings, comparison.Verdicts);

    // Requests are paired by their place within the test and their method.
    const QList<TExchangeEvent> &oldRequests = *before.Requests;
    const QList<TExchangeEvent> &newRequests = *test.Requests;
    // Requests beyond the shorter list are not compared; a method mismatch skips only its own
    // place.
    const qsizetype pairs = std::min(oldRequests.size(), newRequests.size());
    for (qsizetype i = 0; i < pairs; ++i) {
      const TExchangeEvent &a = oldRequests[i];
      const TExchangeEvent &b = newRequests[i];
      if (a.Method != b.Method)
        continue;
      // Both callers ensure a positive old value before calling, so Change is defined; Index
      // counts from 1.
      const auto add = [&](TTimingChange::TMeasure AMeasure, double AOldValue, double ANewValue,
                           bool AWorse) {
        comparison.Timings.append({test.Number, int(i + 1), b.Method, b.Url, AMeasure, AOldValue,
                                   ANewValue, (ANewValue - AOldValue) / AOldValue, AWorse});
      };
      const double oldFirst = a.Timings.FirstByte;
      const double newFirst = b.Timings.FirstByte;
      // With the defaults, 0.010 s to 0.030 s differs by 0.020 s and by 200 %, so it counts as
      // worse; 0.0002 s to 0.0004 s doubles but stays under the 0.020 s minimum and is ignored.
      if (oldFirst > 0 && newFirst >= 0 &&
          std::abs(newFirst - oldFirst) >= AOptions.MinFirstByteChange &&
          std::abs(newFirst - oldFirst) / oldFirst > AOptions.Threshold)
        add(TTimingChange::TMeasure::FirstByte, oldFirst, newFirst, newFirst > oldFirst);
      const double oldRate =
          Throughput(a, AOptions.MinThroughputBytes, AOptions.MinTransferSeconds);
      const double newRate =
          Throughput(b, AOptions.MinThroughputBytes, AOptions.MinTransferSeconds);
      // A rate of -1 (unknown or too short) fails the positive checks; for throughput, lower is
      // worse.
      if (oldRate > 0 && newRate > 0 && std::abs(newRate - oldRate) / oldRate > AOptions.Threshold)
        add(TTimingChange::TMeasure::Throughput, oldRate, newRate, newRate < oldRate);
    }
  }
  // Tests the new run no longer has.
  for (const TComparedTest &test : oldTests) {
    // Old entries absent from the new run, including an outside entry the new run lacks: their
    // status becomes not run and all their verdicts are gone.
    if (seen.contains(test.Number))
      continue;
    status(test, test.Status, TTestStatus::NotRun);
    CompareVerdicts(test.Number, u"FAIL"_s, test.Failures, {}, comparison.Verdicts);
    CompareVerdicts(test.Number, u"Warning"_s, test.Warnings, {}, comparison.Verdicts);
  }
  return comparison;
}

// The order is statuses, verdicts, timings, then the overall verdict. A change of 2.0 prints as
// "+200 %"; a drop carries its own minus sign.
QStringList ComparisonText(const TRunComparison &AComparison) {
  QStringList lines;
  for (const TStatusChange &change : AComparison.Statuses)
    lines.append(u"%1 %2: %3 -> %4"_s.arg(change.Number, change.Title, StatusWord(change.Old),
                                          StatusWord(change.New)));
  for (const TVerdictChange &change : AComparison.Verdicts)
    lines.append(u"%1 %2 (%3): %4"_s.arg(change.Appeared ? u"New"_s : u"Gone"_s, change.Kind,
                                         TestName(change.Number), change.Text));
  for (const TTimingChange &change : AComparison.Timings) {
    const bool firstByte = change.Measure == TTimingChange::TMeasure::FirstByte;
    lines.append(u"%1 of %2 request %3 (%4 %5): %6 -> %7 (%8%9 %)"_s.arg(
        firstByte ? u"Time to first byte"_s : u"Throughput"_s, TestName(change.Number),
        QString::number(change.Index), change.Method, change.Url, Shown(change.Measure, change.Old),
        Shown(change.Measure, change.New), change.Change > 0 ? u"+"_s : QString(),
        QString::number(std::round(change.Change * 100))));
  }
  // An empty comparison still ends with the Worse line.
  if (AComparison.Empty())
    lines.append(u"No change beyond the threshold."_s);
  lines.append(AComparison.Worse() ? u"Worse than the baseline."_s
                                   : u"Not worse than the baseline."_s);
  return lines;
}
