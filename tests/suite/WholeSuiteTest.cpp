// Whole runs of the suite against the simulated server: the well-behaved track
// compared line by line with the expected results log, and the characteristic
// lines of the server faults the suite must report.

#include "SimServer.h"
#include "SuiteTestSupport.h"

#include <QMap>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString Agent = u"User-Agent: Ostrane/1.0, UPnP/1.0, OvServerTester/1.0"_s;
const QString ByteSkip = u"Test result: Warning ( Test skipped \"Byte seek not supported\" )"_s;
const QString TimeSkip = u"Test result: Warning ( Test skipped \"Time seek not supported\" )"_s;

QString Pass(const QString &AName) {
  return u"Test result: Pass ( Header/value \""_s + AName + u"\" OK )"_s;
}
QString Warn(const QString &AName) {
  return u"Test result: Warning ( Bad/missing \""_s + AName + u"\" header/value )"_s;
}
QString PassStatus(const QString &AStatus) {
  return u"Test result: Pass ( \""_s + AStatus + u"\" )"_s;
}
QString FailText(const QString &AText) {
  return u"Test result: FAIL ( \""_s + AText + u"\" )"_s;
}

// Walks the masked lines of a results log from the top; the first mismatch is
// reported with its neighbourhood and ends the walk.
class TLogWalker {
public:
  explicit TLogWalker(const QStringList &ALines) {
    for (const QString &line : ALines)
      FLines << MaskTimeStamp(line);
  }

  bool Failed() const { return FFailed; }

  void Exact(const QString &AExpected) {
    if (!Check(At() == AExpected, u"expected \""_s + AExpected + u'"'))
      return;
    ++FAt;
  }
  void Exacts(const QStringList &AExpected) {
    for (const QString &line : AExpected)
      Exact(line);
  }

  // A request head: its request line, its header lines in any order (the Date
  // value masked), the empty line that ends it and the one its last CR LF makes.
  void RequestHead(const QString &ARequestLine, QStringList AHeaders) {
    Exact(ARequestLine);
    QStringList actual;
    while (!FFailed && FAt < FLines.size() && !FLines[FAt].isEmpty()) {
      QString line = FLines[FAt++];
      if (line.startsWith(u"Date: "_s))
        line = u"Date: *"_s;
      actual << line;
    }
    actual.sort();
    AHeaders.sort();
    Check(actual == AHeaders,
          u"request headers "_s + AHeaders.join(u" | "_s) + u"\n  got "_s + actual.join(u" | "_s));
    Exacts({QString(), QString()});
  }

  // A response head: the status line, header lines up to the empty line, and
  // the empty line after it. Returns its headers by lower-case name.
  QMap<QString, QString> ResponseHead(const QString &AStatusLine) {
    QMap<QString, QString> headers;
    Exact(AStatusLine);
    while (!FFailed && FAt < FLines.size() && !FLines[FAt].isEmpty()) {
      const QString line = FLines[FAt++];
      const qsizetype colon = line.indexOf(u':');
      if (colon > 0 && !headers.contains(line.left(colon).toLower()))
        headers.insert(line.left(colon).toLower(), line.mid(colon + 1).trimmed());
    }
    Exacts({QString(), QString()});
    return headers;
  }

  // A line of the form APrefix + number + ASuffix; returns the number.
  qint64 Counted(const QString &APrefix, const QString &ASuffix) {
    const QString line = At();
    bool ok = false;
    qint64 value = -1;
    if (line.startsWith(APrefix) && line.endsWith(ASuffix))
      value =
          line.mid(APrefix.size(), line.size() - APrefix.size() - ASuffix.size()).toLongLong(&ok);
    if (Check(ok, u"expected \""_s + APrefix + u"<n>"_s + ASuffix + u'"'))
      ++FAt;
    return value;
  }

  // One or more progress lines; returns their sum.
  qint64 Progress() {
    static const QRegularExpression Line(u"^\\.\\. media received \\( (\\d+) bytes \\)$"_s);
    qint64 sum = 0;
    int count = 0;
    while (!FFailed && FAt < FLines.size()) {
      const QRegularExpressionMatch match = Line.match(FLines[FAt]);
      if (!match.hasMatch())
        break;
      sum += match.captured(1).toLongLong();
      ++count;
      ++FAt;
    }
    Check(count > 0, u"expected progress lines"_s);
    ProgressLines += count;
    return sum;
  }

  bool Check(bool AOk, const QString &AWhat) {
    if (FFailed || AOk)
      return !FFailed;
    FFailed = true;
    QString context;
    for (qsizetype i = std::max<qsizetype>(0, FAt - 4); i < std::min(FLines.size(), FAt + 3); ++i)
      context += (i == FAt ? u">> "_s : u"   "_s) + FLines[i] + u'\n';
    ADD_FAILURE() << "line " << FAt << ": " << AWhat.toStdString() << "\n" << context.toStdString();
    return false;
  }

  void AtEnd() { Check(FAt == FLines.size(), u"expected the end of the log"_s); }

  int ProgressLines = 0;

private:
  QString At() const { return FAt < FLines.size() ? FLines[FAt] : u"<end of log>"_s; }

  QStringList FLines;
  qsizetype FAt = 0;
  bool FFailed = false;
};

// How a test's body transfer ends.
enum class TTransfer { None, CutOff, Whole };

struct TExchange {
  QString Method = u"GET"_s;
  QStringList ExtraHeaders; // besides the fixed ones
  QString Range;            // the Range value, empty for none
  QString Status;           // the status line of the answer
  TTransfer Transfer = TTransfer::None;
  QString CutOffLine;   // e.g. "One second of media received"
  qint64 Threshold = 0; // the cut-off's threshold
  qint64 WholeSize = 0; // the body of a whole transfer
};

// One request of a test as the traffic log and the work handlers write it.
QMap<QString, QString> Exchange(TLogWalker &AWalker, const QString &AHost, const QString &APath,
                                const TExchange &AExchange) {
  AWalker.Exacts({u"TS HTTP client Connected."_s, QString()});
  QStringList headers = {u"Connection: close"_s, u"Date: *"_s, u"Host: "_s + AHost,
                         u"Accept-Encoding: identity"_s, Agent};
  headers << AExchange.ExtraHeaders;
  if (!AExchange.Range.isEmpty())
    headers << u"Range: "_s + AExchange.Range;
  AWalker.RequestHead(AExchange.Method + u' ' + APath + u" HTTP/1.1"_s, headers);
  const QMap<QString, QString> response = AWalker.ResponseHead(AExchange.Status);
  const QStringList disconnected = {QString(), u"TS HTTP client Disconnected."_s, QString()};
  switch (AExchange.Transfer) {
  case TTransfer::None:
    AWalker.Exacts(disconnected);
    break;
  case TTransfer::CutOff: {
    AWalker.Exact(u"TS Start of receiving media"_s);
    const qint64 sum = AWalker.Progress();
    const qint64 count = AWalker.Counted(u"TS "_s + AExchange.CutOffLine + u" ( "_s, u" bytes )"_s);
    AWalker.Check(count == sum && count >= AExchange.Threshold,
                  u"cut-off at "_s + QString::number(count) + u" after progress summing to "_s +
                      QString::number(sum) + u", threshold "_s +
                      QString::number(AExchange.Threshold));
    AWalker.Exact(u"TS Closing HTTP connection"_s);
    AWalker.Exacts(disconnected);
    const qint64 total = AWalker.Counted(u"TS End of receiving media ( total "_s, u" bytes )"_s);
    AWalker.Check(total == sum, u"end total "_s + QString::number(total) + u" against progress "_s +
                                    QString::number(sum));
    break;
  }
  case TTransfer::Whole: {
    AWalker.Exact(u"TS Start of receiving media"_s);
    const qint64 sum = AWalker.Progress();
    // A body that ends by itself ends before the connection's close.
    const qint64 total = AWalker.Counted(u"TS End of receiving media ( total "_s, u" bytes )"_s);
    AWalker.Check(total == sum && total == AExchange.WholeSize,
                  u"end total "_s + QString::number(total) + u" against progress "_s +
                      QString::number(sum) + u" and size "_s +
                      QString::number(AExchange.WholeSize));
    AWalker.Exacts(disconnected);
    break;
  }
  }
  return response;
}

QStringList StartedBanner(const QString &AUrl, const QString &ADuration) {
  return Banner(AUrl, ADuration) << u"Test result: Pass ( Test parameters OK )"_s
                                 << u"Test result: Information ( Test suite started )"_s
                                 << QString();
}

QStringList Section(const QString &AHeading) {
  return {Separator, QString(), AHeading, QString()};
}

// Is ABlock found as consecutive lines of ALines?
bool ContainsBlock(const QStringList &ALines, const QStringList &ABlock) {
  return std::search(ALines.begin(), ALines.end(), ABlock.begin(), ABlock.end()) != ALines.end();
}

// Are AExpected found in ALines in this order (not necessarily adjacent)?
bool ContainsInOrder(const QStringList &ALines, const QStringList &AExpected) {
  auto at = ALines.begin();
  for (const QString &line : AExpected) {
    at = std::find(at, ALines.end(), line);
    if (at == ALines.end()) {
      ADD_FAILURE() << "not found (in this order): " << line.toStdString();
      return false;
    }
    ++at;
  }
  return true;
}

QStringList Masked(const QStringList &ALines) {
  QStringList lines;
  for (const QString &line : ALines)
    lines << MaskTimeStamp(line);
  return lines;
}

QString TrackSpec(const QString &ABehaviours, qint64 ASize = 10000000, int ADuration = 200) {
  return u"1001|Audio|"_s + QString::number(ASize) + u'|' + QString::number(ADuration) + u'|' +
         ABehaviours + u"|Test Track"_s;
}

class WholeSuiteTest : public testing::Test {
protected:
  void SetUp() override { FTempBefore = TempBodyFiles(); }
  void TearDown() override {
    // Every body store of every test removed its temporary file.
    EXPECT_EQ(TempBodyFiles(), FTempBefore);
  }

  // Starts the simulator with one track; the address is the test's own.
  std::unique_ptr<TSimServer> Serve(const QString &AAddress, const QString &ASpec) {
    auto sim =
        std::make_unique<TSimServer>(AAddress, QStringList{u"--no-ssdp"_s, u"--track"_s, ASpec});
    EXPECT_TRUE(sim->IsRunning()) << sim->Error().toStdString();
    return sim;
  }

  // Runs the suite on the simulator's track 1001 (200 s) and waits for its end;
  // the lines come with their time stamps masked.
  static QStringList RunMaskedSuite(const TSimServer &ASim) {
    const TSuiteRun run = RunSuite(ASim.MediaUrl(u"1001"_s), u"200"_s);
    EXPECT_TRUE(run.ThreadEnded);
    return Masked(run.Lines);
  }

  // Media requests the simulator received, as text.
  static QStringList MediaRequests(const TSimServer &ASim) {
    QStringList requests;
    for (const auto &[port, head] : ASim.RecordedRequestsWithPort())
      if (port == 52100)
        requests << QString::fromLatin1(head);
    return requests;
  }

private:
  QStringList FTempBefore;
};

TEST_F(WholeSuiteTest, WellBehavedTrackGivesTheExpectedLog) {
  const auto sim = Serve(u"127.0.2.10"_s, TrackSpec(u"well-behaved"_s));
  ASSERT_TRUE(sim->IsRunning());
  const QString url = sim->MediaUrl(u"1001"_s);
  const QString host = u"127.0.2.10:52100"_s;
  const QString path = u"/Music/F1001"_s;
  const TSuiteRun run = RunSuite(url, u"200"_s);
  ASSERT_TRUE(run.ThreadEnded);
  EXPECT_EQ(run.FinishedCalls, 1);
  EXPECT_EQ(run.CallsAfterFinished, 0);
  EXPECT_EQ(run.CallsOffMainThread, 0);

  const QString ok200 = u"HTTP/1.1 200 OK"_s;
  const QString ok206 = u"HTTP/1.1 206 Partial Content"_s;
  const QString features = u"getContentFeatures.dlna.org: 1"_s;
  const QStringList rangeChecks = {Pass(u"Content-Range-Start"_s), Pass(u"Content-Range-End"_s),
                                   Pass(u"Content-Range-Length"_s), Pass(u"Content-Length"_s)};
  const QStringList timeChecks = {PassStatus(ok200), Pass(u"Time Range Start"_s),
                                  Pass(u"Time Range End"_s), Pass(u"Time Range Duration"_s)};

  TLogWalker log(run.Lines);
  log.Exacts(StartedBanner(url, u"200.00"_s));

  log.Exacts(Section(u"2. Establish capabilities"_s));
  log.Exacts({u"2.1 Server support for HEAD command, establish server capabilities, media stream "
              u"parameters"_s,
              u"Issue HEAD command; do not expect to read any data"_s, QString()});
  auto head =
      Exchange(log, host, path, {u"HEAD"_s, {features}, {}, ok200, TTransfer::None, {}, 0, 0});
  if (!log.Failed()) {
    EXPECT_EQ(head.value(u"content-length"_s), u"10000000"_s);
  }
  log.Exacts({PassStatus(ok200), Pass(u"ContentFeatures.dlna.org"_s),
              Pass(u"DLNA.ORG_OP byte seek"_s), u"Test result: Content size: 10000000 bytes"_s,
              u"Test result: Byte rate: 50000.00 bytes per second"_s,
              u"Test result: Byte seek supported: True"_s,
              u"Test result: Time seek supported: True"_s, QString()});

  log.Exacts({u"2.2 Server support for HEAD command, for Time based seek"_s,
              u"Issue HEAD command, with TimeSeekRange header; do not expect to read any data"_s,
              QString()});
  head = Exchange(
      log, host, path,
      {u"HEAD"_s, {u"TimeSeekRange.dlna.org: npt=0-"_s}, {}, ok200, TTransfer::None, {}, 0, 0});
  if (!log.Failed()) {
    EXPECT_TRUE(head.contains(u"timeseekrange.dlna.org"_s));
  }
  log.Exacts(timeChecks);
  log.Exact(QString());

  log.Exacts({u"2.3 Establish server capabilities, media stream parameters (ev. get media header "
              u"/ meta-data)"_s,
              u"Issue GET command with Range request for first block"_s, QString()});
  Exchange(log, host, path,
           {u"GET"_s,
            {features},
            u"bytes=0-16383"_s,
            ok206,
            TTransfer::CutOff,
            u"One block of media received"_s,
            16384,
            0});
  log.Exacts({PassStatus(ok206), Pass(u"ContentFeatures.dlna.org"_s)});
  log.Exacts(rangeChecks);
  log.Exact(QString());

  log.Exacts({u"2.4 Confirm server capabilities, media stream parameters (ev. get media "
              u"meta-data)"_s,
              u"Issue GET command with Range request for last block of data"_s, QString()});
  Exchange(log, host, path,
           {u"GET"_s,
            {},
            u"bytes=9983616-"_s,
            ok206,
            TTransfer::CutOff,
            u"One block of media received"_s,
            16384,
            0});
  log.Exact(PassStatus(ok206));
  log.Exacts(rangeChecks);
  log.Exact(QString());

  // Sections 3 and 4: byte rate 50000, so one second is 50000 bytes and one
  // minute 3000000.
  struct TSeek {
    QStringList Heading;
    const char16_t *Start;
    const char16_t *CutOffLine;
    qint64 Threshold;
    const char16_t *ContentRange;
  };
  const TSeek seeks[] = {
      {{u"3.1 Forward seek beyond the end of the transcoder buffer"_s,
        u"Issue GET command with Byte Seek offset for -30 seconds before track end"_s},
       u"8500000",
       u"One second of media received",
       50000,
       u"bytes 8500000-9999999/10000000"},
      {{u"3.2 Backward seek beyond the start of the transcoder buffer"_s,
        u"Issue GET command with Byte Seek offset for -60 seconds before track end"_s},
       u"7000000",
       u"One second of media received",
       50000,
       u"bytes 7000000-9999999/10000000"},
      {{u"4.1 Initialize the server transcoder buffer for the seek tests.."_s,
        u"Issue GET command with Byte Seek offset for +30 seconds after track start"_s,
        u"And wait until 60 seconds of data have been spooled"_s},
       u"1500000",
       u"One minute of media received",
       3000000,
       u"bytes 1500000-9999999/10000000"},
      {{u"4.2 Backward seek within the transcoder buffer"_s,
        u"Issue GET command with Byte Seek offset for +60 seconds after track start"_s},
       u"3000000",
       u"One second of media received",
       50000,
       u"bytes 3000000-9999999/10000000"},
      {{u"4.3 Forward seek within the transcoder buffer"_s,
        u"Issue GET command with Byte Seek offset for +90 seconds after track start"_s},
       u"4500000",
       u"One second of media received",
       50000,
       u"bytes 4500000-9999999/10000000"},
  };
  for (int i = 0; i < 5; ++i) {
    if (i == 0)
      log.Exacts(Section(u"3. Forward and Backward Seek outside the transcoder buffer"_s));
    if (i == 2)
      log.Exacts(Section(u"4. Backward and Forward Seek inside the transcoder buffer"_s));
    log.Exacts(seeks[i].Heading);
    log.Exact(QString());
    const auto response = Exchange(log, host, path,
                                   {u"GET"_s,
                                    {},
                                    u"bytes="_s + QString::fromUtf16(seeks[i].Start) + u'-',
                                    ok206,
                                    TTransfer::CutOff,
                                    QString::fromUtf16(seeks[i].CutOffLine),
                                    seeks[i].Threshold,
                                    0});
    if (!log.Failed()) {
      EXPECT_EQ(response.value(u"content-range"_s), QString::fromUtf16(seeks[i].ContentRange));
    }
    log.Exact(PassStatus(ok206));
    log.Exacts(rangeChecks);
    log.Exact(QString());
  }

  log.Exacts(Section(u"5. Test time based seek"_s));
  log.Exacts({u"5.1 Forward seek within the transcoder buffer"_s,
              u"Issue GET command with Time Seek offset of 30.0 seconds after track start"_s,
              QString()});
  Exchange(log, host, path,
           {u"GET"_s,
            {u"TimeSeekRange.dlna.org: npt=30.0-"_s},
            {},
            ok200,
            TTransfer::CutOff,
            u"One second of media received"_s,
            50000,
            0});
  log.Exacts(timeChecks);
  log.Exact(QString());
  log.Exacts({u"5.2 Forward seek within the transcoder buffer"_s,
              u"Issue GET command with Time Seek offset of time 00:00:30.000 after track start"_s,
              QString()});
  Exchange(log, host, path,
           {u"GET"_s,
            {u"TimeSeekRange.dlna.org: npt=00:00:30.000-"_s},
            {},
            ok200,
            TTransfer::CutOff,
            u"One second of media received"_s,
            50000,
            0});
  log.Exacts(timeChecks);
  log.Exact(QString());

  log.Exacts(Section(u"6. Test transcoding of the full track"_s));
  log.Exacts({u"6.1 Download the full uninterrupted track"_s, u"Issue GET command for all data"_s,
              QString()});
  Exchange(log, host, path, {u"GET"_s, {}, {}, ok200, TTransfer::Whole, {}, 0, 10000000});
  log.Exacts(
      {PassStatus(ok200), Pass(u"Content-Length"_s), Pass(u"Media file length"_s), QString()});
  log.Exacts({Separator, QString(), u"Test result: Information ( Test suite Completed )"_s});
  log.AtEnd();

  // One request per test, none skipped.
  EXPECT_EQ(MediaRequests(*sim).size(), 12);
}

TEST_F(WholeSuiteTest, WithoutByteSeekTheByteSeekTestsSkip) {
  const auto sim = Serve(u"127.0.2.11"_s, TrackSpec(u"no-byte-seek"_s));
  ASSERT_TRUE(sim->IsRunning());
  const QStringList lines = RunMaskedSuite(*sim);
  EXPECT_TRUE(ContainsInOrder(
      lines,
      {u"Test result: Byte seek supported: False"_s, u"Test result: Time seek supported: True"_s,
       // 2.3 asks for the whole content and checks its size only
       u"Issue GET command with Range request for first block"_s, PassStatus(u"HTTP/1.1 200 OK"_s),
       Pass(u"ContentFeatures.dlna.org"_s), Pass(u"Content-Length"_s)}));
  EXPECT_TRUE(ContainsInOrder(lines, {Pass(u"DLNA.ORG_OP byte seek"_s)}));
  EXPECT_TRUE(ContainsBlock(
      lines, {u"2.4 Confirm server capabilities, media stream parameters (ev. get media "
              u"meta-data)"_s,
              u"Issue GET command with Range request for last block of data"_s, QString(), ByteSkip,
              QString(), Separator}));
  QStringList section3 = Section(u"3. Forward and Backward Seek outside the transcoder buffer"_s);
  section3 << ByteSkip << QString() << ByteSkip << QString() << Separator;
  EXPECT_TRUE(ContainsBlock(lines, section3));
  QStringList section4 = Section(u"4. Backward and Forward Seek inside the transcoder buffer"_s);
  section4 << u"4.1 Initialize the server transcoder buffer for the seek tests.."_s
           << u"Issue GET command with Byte Seek offset for +30 seconds after track start"_s
           << u"And wait until 60 seconds of data have been spooled"_s << QString() << ByteSkip
           << QString() << u"4.2 Backward seek within the transcoder buffer"_s
           << u"Issue GET command with Byte Seek offset for +60 seconds after track start"_s
           << QString() << ByteSkip << QString()
           << u"4.3 Forward seek within the transcoder buffer"_s
           << u"Issue GET command with Byte Seek offset for +90 seconds after track start"_s
           << QString() << ByteSkip << QString() << Separator;
  EXPECT_TRUE(ContainsBlock(lines, section4));
  // No request of the run carried a Range header.
  for (const QString &request : MediaRequests(*sim))
    EXPECT_FALSE(request.contains(u"\r\nRange:"_s, Qt::CaseInsensitive)) << request.toStdString();
  EXPECT_EQ(lines.last(), u"Test result: Information ( Test suite Completed )"_s);
}

TEST_F(WholeSuiteTest, WithoutTimeSeekTheTimeSeekTestsSkip) {
  const auto sim = Serve(u"127.0.2.12"_s, TrackSpec(u"no-time-seek"_s));
  ASSERT_TRUE(sim->IsRunning());
  const QStringList lines = RunMaskedSuite(*sim);
  EXPECT_TRUE(ContainsInOrder(lines, {u"Test result: Byte seek supported: True"_s,
                                      u"Test result: Time seek supported: False"_s,
                                      u"2.2 Server support for HEAD command, for Time based seek"_s,
                                      FailText(u"Missing TimeSeekRange.dlna.org header"_s)}));
  QStringList section5 = Section(u"5. Test time based seek"_s);
  section5 << u"5.1 Forward seek within the transcoder buffer"_s
           << u"Issue GET command with Time Seek offset of 30.0 seconds after track start"_s
           << QString() << TimeSkip << QString()
           << u"5.2 Forward seek within the transcoder buffer"_s
           << u"Issue GET command with Time Seek offset of time 00:00:30.000 after track start"_s
           << QString() << TimeSkip << QString() << Separator;
  EXPECT_TRUE(ContainsBlock(lines, section5));
  // 2.2's answer had no time range, so no Pass line and no check there.
  EXPECT_FALSE(lines.contains(Pass(u"Time Range Start"_s)));
  EXPECT_EQ(lines.last(), u"Test result: Information ( Test suite Completed )"_s);
}

TEST_F(WholeSuiteTest, RefusedConnectionsFailEveryTestThatRuns) {
  const auto sim = std::make_unique<TSimServer>(
      u"127.0.2.13"_s, QStringList{u"--no-ssdp"_s, u"--media-fault"_s, u"refuse"_s, u"--track"_s,
                                   TrackSpec(u"well-behaved"_s)});
  ASSERT_TRUE(sim->IsRunning()) << sim->Error().toStdString();
  const TSuiteRun run = RunSuite(sim->MediaUrl(u"1001"_s), u"200"_s);
  ASSERT_TRUE(run.ThreadEnded);
  EXPECT_EQ(run.FinishedCalls, 1);
  const QStringList lines = Masked(run.Lines);
  // No connection, so no traffic and no transfer lines.
  for (const QString &line : lines) {
    EXPECT_FALSE(line.startsWith(u"TS "_s)) << line.toStdString();
    EXPECT_FALSE(line.startsWith(u"Test result: Content size"_s)) << line.toStdString();
  }
  const QStringList runningTests = {
      u"Issue HEAD command; do not expect to read any data"_s,
      u"Issue HEAD command, with TimeSeekRange header; do not expect to read any data"_s,
      u"Issue GET command with Range request for first block"_s,
      u"Issue GET command for all data"_s};
  for (const QString &description : runningTests) {
    const qsizetype at = lines.indexOf(description);
    ASSERT_GE(at, 0) << description.toStdString();
    ASSERT_LT(at + 3, lines.size());
    EXPECT_TRUE(lines[at + 1].isEmpty());
    EXPECT_TRUE(lines[at + 2].startsWith(u"Test result: FAIL ( \""_s))
        << lines[at + 2].toStdString();
    EXPECT_TRUE(lines[at + 3].isEmpty());
  }
  EXPECT_EQ(lines.count(ByteSkip), 6);
  EXPECT_EQ(lines.count(TimeSkip), 2);
  EXPECT_EQ(lines.last(), u"Test result: Information ( Test suite Completed )"_s);
}

TEST_F(WholeSuiteTest, RefusedHeadLeavesTheCapabilitiesToTheFirstBlock) {
  const auto sim = Serve(u"127.0.2.14"_s, TrackSpec(u"head-405"_s));
  ASSERT_TRUE(sim->IsRunning());
  const QStringList lines = RunMaskedSuite(*sim);
  const QString refused = FailText(u"HTTP/1.1 405 Method Not Allowed"_s);
  EXPECT_EQ(lines.count(refused), 2); // 2.1 and 2.2
  QStringList establish = {PassStatus(u"HTTP/1.1 206 Partial Content"_s),
                           Pass(u"ContentFeatures.dlna.org"_s),
                           Pass(u"DLNA.ORG_OP byte seek"_s),
                           u"Test result: Content size: 10000000 bytes"_s,
                           u"Test result: Byte rate: 50000.00 bytes per second"_s,
                           u"Test result: Byte seek supported: True"_s,
                           u"Test result: Time seek supported: True"_s,
                           QString(),
                           u"2.4 Confirm server capabilities, media stream parameters (ev. get "
                           u"media meta-data)"_s};
  EXPECT_TRUE(ContainsBlock(lines, establish));
  // Established by 2.3, so the later tests run: 2.4 passes all its checks.
  EXPECT_TRUE(ContainsInOrder(
      lines, {u"Issue GET command with Range request for last block of data"_s,
              PassStatus(u"HTTP/1.1 206 Partial Content"_s), Pass(u"Content-Range-Start"_s)}));
  EXPECT_FALSE(lines.contains(ByteSkip));
  EXPECT_EQ(lines.last(), u"Test result: Information ( Test suite Completed )"_s);
}

TEST_F(WholeSuiteTest, OffsetsBeyondFourGiBKeepAllDigits) {
  // 6000000000 bytes over 20000 s: 300000 bytes per second. The full download
  // of section 6 is left out: the sink is detached when it begins.
  const auto sim = Serve(u"127.0.2.15"_s, TrackSpec(u"well-behaved"_s, 6000000000LL, 20000));
  ASSERT_TRUE(sim->IsRunning());
  const TSuiteRun run =
      RunSuite(sim->MediaUrl(u"1001"_s), u"20000"_s, {}, [](const QString &AText) {
        return AText == u"6.1 Download the full uninterrupted track"_s;
      });
  ASSERT_TRUE(run.ThreadEnded);
  EXPECT_TRUE(run.Detached);
  EXPECT_EQ(run.CallsAfterDetach, 0);
  EXPECT_EQ(run.FinishedCalls, 0);
  const QStringList lines = Masked(run.Lines);
  EXPECT_TRUE(ContainsInOrder(lines, {u"Test result: Content size: 6000000000 bytes"_s,
                                      u"Test result: Byte rate: 300000.00 bytes per second"_s}));
  const struct {
    const char16_t *Range;
    const char16_t *ContentRange;
    const char16_t *ContentLength;
  } seeks[] = {
      {u"Range: bytes=5999983616-", u"Content-Range: bytes 5999983616-5999999999/6000000000",
       u"Content-Length: 16384"},
      {u"Range: bytes=5991000000-", u"Content-Range: bytes 5991000000-5999999999/6000000000",
       u"Content-Length: 9000000"},
      {u"Range: bytes=5982000000-", u"Content-Range: bytes 5982000000-5999999999/6000000000",
       u"Content-Length: 18000000"},
      {u"Range: bytes=9000000-", u"Content-Range: bytes 9000000-5999999999/6000000000",
       u"Content-Length: 5991000000"},
  };
  for (const auto &seek : seeks) {
    EXPECT_TRUE(ContainsInOrder(
        lines,
        {QString::fromUtf16(seek.Range), QString::fromUtf16(seek.ContentLength),
         QString::fromUtf16(seek.ContentRange), PassStatus(u"HTTP/1.1 206 Partial Content"_s),
         Pass(u"Content-Range-Start"_s), Pass(u"Content-Range-End"_s),
         Pass(u"Content-Range-Length"_s), Pass(u"Content-Length"_s)}));
  }
  EXPECT_FALSE(lines.join(u'\n').contains(u"Warning"_s));
  EXPECT_EQ(lines.last(), u"6.1 Download the full uninterrupted track"_s);
}

TEST_F(WholeSuiteTest, ShortDeliveryShowsInTheMediaFileLength) {
  const auto sim = Serve(u"127.0.2.16"_s, TrackSpec(u"close-mid-body"_s));
  ASSERT_TRUE(sim->IsRunning());
  const QStringList lines = RunMaskedSuite(*sim);
  EXPECT_TRUE(ContainsInOrder(lines, {u"6.1 Download the full uninterrupted track"_s,
                                      u"TS End of receiving media ( total 5000000 bytes )"_s,
                                      PassStatus(u"HTTP/1.1 200 OK"_s), Pass(u"Content-Length"_s),
                                      Warn(u"Media file length"_s), QString(), Separator}));
}

// The full download takes no more body than the announced length and a margin:
// a server whose whole-track GET has no length and runs on gets a FAIL that
// says how the bound was worked out, not a byte past the bound is taken, the
// run completes and the body store's file is gone (the fixture counts them).
TEST_F(WholeSuiteTest, FullDownloadStopsAtTheBoundItStates) {
  const auto sim = Serve(u"127.0.2.22"_s, TrackSpec(u"endless-whole-body"_s));
  ASSERT_TRUE(sim->IsRunning());
  const QStringList lines = RunMaskedSuite(*sim);
  const QString fail =
      u"Test result: FAIL ( \"Response body larger than the limit of 11048576 bytes\" for an "
      u"announced length of 10000000 bytes plus a margin of 1048576 bytes )"_s;
  EXPECT_TRUE(ContainsInOrder(lines, {u"6.1 Download the full uninterrupted track"_s, fail}))
      << lines.join(u'\n').toStdString();
  const QStringList fullDownload =
      lines.mid(lines.indexOf(u"6.1 Download the full uninterrupted track"_s));
  const QStringList ends = fullDownload.filter(u"TS End of receiving media ( total "_s);
  ASSERT_EQ(ends.size(), 1) << fullDownload.join(u'\n').toStdString();
  // The announced length got through; what lay past the bound was not taken.
  const qint64 total = ends.first().section(u' ', 7, 7).toLongLong();
  EXPECT_GT(total, 10000000) << ends.first().toStdString();
  EXPECT_LE(total, 11048576) << ends.first().toStdString();
  EXPECT_EQ(lines.last(), u"Test result: Information ( Test suite Completed )"_s);
}

TEST_F(WholeSuiteTest, TimeRangeWithATrailingByteRangeLosesOnlyTheDuration) {
  const auto sim = Serve(u"127.0.2.17"_s, TrackSpec(u"timeseek-bytes-suffix"_s));
  ASSERT_TRUE(sim->IsRunning());
  const QStringList lines = RunMaskedSuite(*sim);
  const QStringList checks = {PassStatus(u"HTTP/1.1 200 OK"_s), Pass(u"Time Range Start"_s),
                              Pass(u"Time Range End"_s), Warn(u"Time Range Duration"_s)};
  for (const QString &heading : {u"2.2 Server support for HEAD command, for Time based seek"_s,
                                 u"Issue GET command with Time Seek offset of 30.0 seconds after "
                                 u"track start"_s,
                                 u"Issue GET command with Time Seek offset of time 00:00:30.000 "
                                 u"after track start"_s}) {
    QStringList expected = {heading};
    expected << checks;
    EXPECT_TRUE(ContainsInOrder(lines, expected)) << heading.toStdString();
  }
  EXPECT_EQ(lines.count(Warn(u"Time Range Duration"_s)), 3);
  EXPECT_TRUE(
      lines.join(u'\n').contains(u"TimeSeekRange.dlna.org: npt=30.000-200.000/200.000 bytes="_s));
}

TEST_F(WholeSuiteTest, CapitalBytesInAcceptRangesMeansNoByteSeek) {
  const auto sim = Serve(u"127.0.2.18"_s, TrackSpec(u"accept-ranges-capital"_s));
  ASSERT_TRUE(sim->IsRunning());
  const QStringList lines = RunMaskedSuite(*sim);
  EXPECT_TRUE(ContainsInOrder(lines, {u"Accept-Ranges: Bytes"_s, PassStatus(u"HTTP/1.1 200 OK"_s),
                                      Pass(u"ContentFeatures.dlna.org"_s),
                                      // DLNA.ORG_OP says byte seek, Accept-Ranges does not
                                      Warn(u"DLNA.ORG_OP byte seek"_s),
                                      u"Test result: Byte seek supported: False"_s,
                                      u"Test result: Time seek supported: True"_s}));
  EXPECT_EQ(lines.count(ByteSkip), 6);
  EXPECT_EQ(lines.last(), u"Test result: Information ( Test suite Completed )"_s);
}

TEST_F(WholeSuiteTest, ContentBelowOneBlockAsksForTheLastBlockFromZero) {
  const auto sim = Serve(u"127.0.2.19"_s, TrackSpec(u"well-behaved"_s, 1000, 200));
  ASSERT_TRUE(sim->IsRunning());
  const TSuiteRun run = RunSuite(sim->MediaUrl(u"1001"_s), u"200"_s);
  ASSERT_TRUE(run.ThreadEnded);
  const QStringList lines = Masked(run.Lines);
  EXPECT_TRUE(ContainsInOrder(
      lines,
      {u"Issue GET command with Range request for last block of data"_s, u"Range: bytes=0-"_s,
       u"Content-Range: bytes 0-999/1000"_s, PassStatus(u"HTTP/1.1 206 Partial Content"_s),
       Pass(u"Content-Range-Start"_s), Pass(u"Content-Range-End"_s),
       Pass(u"Content-Range-Length"_s), Pass(u"Content-Length"_s), QString(), Separator}));
  EXPECT_FALSE(lines.join(u'\n').contains(u"bytes=-"_s));
}

// Servers with one fault each: the verdict lines the fault must cause, and no
// other Warning or FAIL line in the whole run.
struct TFaultCase {
  const char16_t *Behaviour;
  const char16_t *Line; // the one kind of Warning or FAIL line expected
  int Count;            // how many times
};

class FaultTest : public testing::TestWithParam<TFaultCase> {
protected:
  void SetUp() override { FTempBefore = TempBodyFiles(); }
  void TearDown() override { EXPECT_EQ(TempBodyFiles(), FTempBefore); }

private:
  QStringList FTempBefore;
};

TEST_P(FaultTest, WritesOnlyTheVerdictsOfTheFault) {
  const TFaultCase &c = GetParam();
  // The cases run one after another; each stops its server before the next.
  const QString address = u"127.0.2.30"_s;
  TSimServer sim(address,
                 {u"--no-ssdp"_s, u"--track"_s, TrackSpec(QString::fromUtf16(c.Behaviour))});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  const TSuiteRun run = RunSuite(sim.MediaUrl(u"1001"_s), u"200"_s);
  ASSERT_TRUE(run.ThreadEnded);
  EXPECT_EQ(run.FinishedCalls, 1);
  const QString expected = QString::fromUtf16(c.Line);
  QStringList verdicts;
  for (const QString &line : run.Lines) {
    if (line.startsWith(u"Test result: Warning ( Bad/missing"_s) ||
        line.startsWith(u"Test result: FAIL"_s))
      verdicts << line;
  }
  EXPECT_EQ(verdicts.count(expected), c.Count) << verdicts.join(u'\n').toStdString();
  EXPECT_EQ(verdicts.size(), c.Count) << verdicts.join(u'\n').toStdString();
  EXPECT_EQ(run.Lines.last(), u"Test result: Information ( Test suite Completed )"_s);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    testing::Values(
        // 2.3, 2.4, 3.1, 3.2, 4.1, 4.2 and 4.3 read Content-Range
        TFaultCase{u"wrong-range-start",
                   u"Test result: Warning ( Bad/missing \"Content-Range-Start\" header/value )", 7},
        TFaultCase{u"wrong-range-end",
                   u"Test result: Warning ( Bad/missing \"Content-Range-End\" header/value )", 7},
        TFaultCase{u"wrong-range-length",
                   u"Test result: Warning ( Bad/missing \"Content-Range-Length\" header/value )",
                   7},
        // without content features: no operation flags, so no time seek either
        TFaultCase{u"no-content-features",
                   u"Test result: Warning ( Bad/missing \"ContentFeatures.dlna.org\" "
                   u"header/value )",
                   2},
        // DLNA.ORG_OP=1 says no byte seek, Accept-Ranges says bytes (checked by 2.1
        // only: 2.3 reads the flags only when it establishes the capabilities)
        TFaultCase{u"op-1",
                   u"Test result: Warning ( Bad/missing \"DLNA.ORG_OP byte seek\" header/value )",
                   1},
        // a blank after ";" hides DLNA.ORG_OP: no time seek, byte seek flag false
        TFaultCase{u"op-blank",
                   u"Test result: Warning ( Bad/missing \"DLNA.ORG_OP byte seek\" header/value )",
                   1},
        // the range is ignored: the tests that expect 206 get 200
        TFaultCase{u"range-ignored", u"Test result: FAIL ( \"HTTP/1.1 200 OK\" )", 6},
        // error statuses are errors: every test that runs fails with the status line
        TFaultCase{u"status-404", u"Test result: FAIL ( \"HTTP/1.1 404 Not Found\" )", 4},
        TFaultCase{u"redirect", u"Test result: FAIL ( \"HTTP/1.1 302 Found\" )", 4}),
    [](const testing::TestParamInfo<TFaultCase> &AInfo) {
      return QString::fromUtf16(AInfo.param.Behaviour).replace(u'-', u'_').toStdString();
    });

// Answers no size, body or text of which can be right: every Warning and FAIL
// line of the run (skip lines included), with its count; no other one. The
// simulator computes a track's bytes from their offsets, so a size of 10^15
// costs nothing.
struct TBadAnswerCase {
  const char *Name;
  QString Behaviours;
  QList<QPair<QString, int>> Verdicts;
  qint64 Size = 10000000;
  QString Duration = u"200"_s;
  // The full download is left out (the sink is detached at its heading).
  bool StopAtFullTrack = false;
  // The server's text tries to pass for verdicts: the run's verdicts must be
  // those of a well-behaved server, kind by kind.
  bool Forgery = false;
};

void PrintTo(const TBadAnswerCase &ACase, std::ostream *AOut) {
  *AOut << ACase.Name;
}

const QString SizeSkip = u"Test result: Warning ( Test skipped \"No usable content size\" )"_s;

QString ShortBody(qint64 AArrived, qint64 AExpected) {
  return u"Test result: Warning ( Short body: %1 of %2 bytes arrived )"_s.arg(AArrived).arg(
      AExpected);
}

// How many lines of each verdict kind ALines hold; "Test result:" lines that
// are none of the four count under "other".
QMap<QString, int> VerdictKinds(const QStringList &ALines) {
  QMap<QString, int> kinds;
  for (const QString &line : ALines) {
    if (!line.startsWith(u"Test result: "_s))
      continue;
    bool known = false;
    for (const QString &kind : {u"Pass"_s, u"Warning"_s, u"FAIL"_s, u"Information"_s}) {
      if (line.startsWith(u"Test result: "_s + kind + u" ( "_s)) {
        ++kinds[kind];
        known = true;
      }
    }
    if (!known)
      ++kinds[u"other"_s];
  }
  return kinds;
}

class BadAnswerTest : public testing::TestWithParam<TBadAnswerCase> {
protected:
  void SetUp() override { FTempBefore = TempBodyFiles(); }
  void TearDown() override { EXPECT_EQ(TempBodyFiles(), FTempBefore); }

  // The cases run one after another on one address; each stops its server.
  static constexpr const char16_t *Address = u"127.0.2.44";

  static TSuiteRun Run(const TBadAnswerCase &ACase, const QString &ABehaviours,
                       QStringList *ARequests = nullptr) {
    TSimServer sim(QString::fromUtf16(Address),
                   {u"--no-ssdp"_s, u"--track"_s, TrackSpec(ABehaviours, ACase.Size, 200)});
    EXPECT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
    std::function<bool(const QString &)> stopAt;
    if (ACase.StopAtFullTrack)
      stopAt = [](const QString &AText) {
        return AText == u"6.1 Download the full uninterrupted track"_s;
      };
    TSuiteRun run = RunSuite(sim.MediaUrl(u"1001"_s), ACase.Duration, {}, stopAt);
    if (ARequests != nullptr) {
      for (const auto &[port, head] : sim.RecordedRequestsWithPort())
        if (port == 52100)
          *ARequests << QString::fromLatin1(head);
    }
    return run;
  }

private:
  QStringList FTempBefore;
};

TEST_P(BadAnswerTest, WritesItsVerdictsAndNoMalformedRange) {
  const TBadAnswerCase &c = GetParam();
  QStringList requests;
  const TSuiteRun run = Run(c, c.Behaviours, &requests);
  ASSERT_TRUE(run.ThreadEnded);
  EXPECT_EQ(run.FinishedCalls, c.StopAtFullTrack ? 0 : 1);

  QMap<QString, int> expected;
  for (const auto &[line, count] : c.Verdicts)
    expected[line] += count;
  QMap<QString, int> found;
  for (const QString &line : run.Lines) {
    if (line.startsWith(u"Test result: Warning"_s) || line.startsWith(u"Test result: FAIL"_s))
      ++found[line];
  }
  EXPECT_EQ(found, expected) << run.Lines.join(u'\n').toStdString();

  // Every Range the suite sent is "bytes=FIRST-" or "bytes=FIRST-LAST".
  static const QRegularExpression RangeHeader(u"\r\nRange: ([^\r]*)\r\n"_s,
                                              QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression WellFormed(u"^bytes=\\d+-\\d*$"_s);
  for (const QString &request : requests) {
    const QRegularExpressionMatch range = RangeHeader.match(request);
    if (range.hasMatch()) {
      EXPECT_TRUE(WellFormed.match(range.captured(1)).hasMatch()) << request.toStdString();
    }
  }

  if (c.Forgery) {
    // Nothing the server wrote became a line of the log's own.
    // Nothing the server wrote became a line of the log's own, and no control
    // character of it (CR, ESC, BEL) reached the log raw.
    for (const QString &line : run.Lines) {
      EXPECT_FALSE(line.startsWith(u"Test result: FAIL ( \"forged\""_s)) << line.toStdString();
      EXPECT_FALSE(std::any_of(line.begin(), line.end(), [](QChar AChar) {
        return AChar.category() == QChar::Other_Control;
      })) << line.toStdString();
    }
    const TSuiteRun plain = Run(c, u"well-behaved"_s);
    ASSERT_TRUE(plain.ThreadEnded);
    EXPECT_EQ(VerdictKinds(run.Lines), VerdictKinds(plain.Lines));
  }
  if (!c.StopAtFullTrack && c.Duration == u"200"_s) {
    EXPECT_EQ(run.Lines.last(), u"Test result: Information ( Test suite Completed )"_s);
  }
}

INSTANTIATE_TEST_SUITE_P(
    BadAnswers, BadAnswerTest,
    testing::Values(
        // 206 and time-seek answers end after 100 bytes: the one-block tests (2.3,
        // 2.4), the one-second tests (3.1, 3.2, 4.2, 4.3, 5.1, 5.2) and the
        // one-minute test (4.1); the full track is whole
        TBadAnswerCase{
            "short_seek_body",
            u"short-seek-body"_s,
            {{ShortBody(100, 16384), 2}, {ShortBody(100, 50000), 6}, {ShortBody(100, 3000000), 1}}},
        // a zero-byte track: neither HEAD nor the first block gives a size, the
        // byte seeks are skipped and the full track's length cannot match
        TBadAnswerCase{
            "reports_zero_size",
            u"reports-zero-size"_s,
            {{u"Test result: FAIL ( Content size impossible: Content-Length \"0\" )"_s, 1},
             {u"Test result: FAIL ( Content size impossible: Content-Range \"bytes 0-16383/0\" )"_s,
              1},
             {SizeSkip, 6},
             {Warn(u"Content-Length"_s), 1}}},
        // HEAD without a length fails 2.1; the first block establishes the size
        // and every later test passes
        TBadAnswerCase{
            "no_content_length_head",
            u"no-content-length-head"_s,
            {{u"Test result: FAIL ( Content size unknown: no Content-Length value )"_s, 1}}},
        // an unreadable duration ends the run before any request
        TBadAnswerCase{"unreadable_duration",
                       u"well-behaved"_s,
                       {{u"Test result: FAIL ( Media duration \"2OO\" is not a number )"_s, 1}},
                       10000000,
                       u"2OO"_s},
        // 10^15 bytes in 200 s (5 * 10^12 bytes a second) is no size media can
        // have: 2.1 and 2.3 say so and the byte downloads are skipped, so no
        // cut-off test downloads its bound
        TBadAnswerCase{
            "huge_size",
            u"short-seek-body"_s,
            {{u"Test result: FAIL ( Content size impossible: Content-Length "
              u"\"1000000000000000\", more than 1000000000 bytes per second of media )"_s,
              1},
             {u"Test result: FAIL ( Content size impossible: Content-Range \"bytes "
              u"0-16383/1000000000000000\", more than 1000000000 bytes per second of "
              u"media )"_s,
              1},
             {ShortBody(100, 16384), 1},
             {SizeSkip, 6}},
            1000000000000000,
            u"200"_s,
            true},
        // the server's text tries to forge verdict lines and to reach the terminal
        TBadAnswerCase{"header_bare_cr", u"header-bare-cr"_s, {}, 10000000, u"200"_s, false, true},
        TBadAnswerCase{
            "status_line_bare_cr", u"status-line-bare-cr"_s, {}, 10000000, u"200"_s, false, true},
        TBadAnswerCase{"header_escapes", u"header-escapes"_s, {}, 10000000, u"200"_s, false, true}),
    [](const testing::TestParamInfo<TBadAnswerCase> &AInfo) {
      return std::string(AInfo.param.Name);
    });

} // namespace
