// The runner with --extended against servers whose text is hostile (a bare CR
// and a forged verdict line, terminal escapes, a right-to-left override in
// every header a group quotes) and against one whose requests fail: no output
// holds a raw control or bidirectional character, and the HAR is valid HTTP
// Archive 1.2 with no exchange that was never sent. The simulated server runs
// on 127.0.4.63 and 127.0.4.64.
#include "CliTestSupport.h"
#include "HarSchema.h"
#include "SimServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The characters no output may hold raw: C0 controls but TAB and LF (CR only
// as the first half of a CR LF line end), DEL, C1 controls, and the
// characters that reorder or hide text (bidirectional marks, embeddings,
// overrides and isolates).
bool Forbidden(char32_t ACode) {
  if (ACode == U'\t' || ACode == U'\n')
    return false;
  if (ACode < 0x20 || (ACode >= 0x7F && ACode < 0xA0))
    return true;
  return ACode == 0x061C || ACode == 0x200E || ACode == 0x200F ||
         (ACode >= 0x202A && ACode <= 0x202E) || (ACode >= 0x2066 && ACode <= 0x2069);
}

// Where AText holds a forbidden character: "line N: <code>" for the first few.
QStringList RawControls(const QByteArray &AText) {
  QString text = QString::fromUtf8(AText);
  text.replace(u"\r\n"_s, u"\n"_s);
  QStringList found;
  int line = 1;
  for (const char32_t code : text.toUcs4()) {
    if (code == U'\n')
      ++line;
    if (Forbidden(code) && found.size() < 5)
      found += u"line %1: U+%2"_s.arg(line).arg(uint(code), 4, 16, QChar(u'0'));
  }
  return found;
}

// Every exchange of every test of a --json file: "method url" when either is empty.
QStringList UnsentExchanges(const QByteArray &AJson) {
  QStringList unsent;
  const QJsonArray tests = QJsonDocument::fromJson(AJson).object().value(u"tests"_s).toArray();
  for (const QJsonValue &test : tests)
    for (const QJsonValue &exchange : test.toObject().value(u"exchanges"_s).toArray()) {
      const QJsonObject object = exchange.toObject();
      if (object.value(u"method"_s).toString().isEmpty() ||
          object.value(u"url"_s).toString().isEmpty())
        unsent += test.toObject().value(u"number"_s).toString();
    }
  return unsent;
}

struct TOutputs {
  TRunnerResult Run;
  QList<std::pair<QString, QByteArray>> Files; // name, bytes: standard output first
};

// One --extended run against the track line ATrack with every output written.
TOutputs RunWithEveryOutput(const QString &AAddress, const QString &ATrack) {
  TOutputs outputs;
  TSimServer sim(AAddress, Track(ATrack));
  if (!sim.IsRunning()) {
    ADD_FAILURE() << sim.Error().toStdString();
    return outputs;
  }
  QTemporaryDir dir;
  const QStringList names = {u"report.txt"_s, u"run.json"_s, u"junit.xml"_s, u"run.html"_s,
                             u"run.har"_s};
  const QStringList options = {u"--report"_s, u"--json"_s, u"--junit"_s, u"--html"_s, u"--har"_s};
  QStringList arguments = {u"--url"_s,      sim.MediaUrl(ATrack.section(u'|', 0, 0)),
                           u"--duration"_s, u"200"_s,
                           u"--extended"_s, u"--repeat"_s,
                           u"1"_s};
  for (qsizetype i = 0; i < names.size(); ++i)
    arguments << options[i] << dir.filePath(names[i]);
  outputs.Run = RunRunner(arguments);
  outputs.Files += {u"standard output"_s, outputs.Run.Out};
  outputs.Files += {u"standard error"_s, outputs.Run.Err};
  for (const QString &name : names)
    outputs.Files += {name, ReadAll(dir.filePath(name))};
  return outputs;
}

QByteArray FileOf(const TOutputs &AOutputs, const QString &AName) {
  for (const auto &[name, bytes] : AOutputs.Files)
    if (name == AName)
      return bytes;
  return {};
}

TEST(HostileOutput, NoOutputHoldsARawControlOrBidiCharacter) {
  // hostile-text ends every header value the groups quote, and the reason
  // phrase, in CR + a forged FAIL line + OSC/CSI/BEL + U+202E; the other
  // switches send each group down the paths that quote a value as wrong.
  const struct {
    const char *Switches;
  } cases[] = {
      {"hostile-text"},
      {"hostile-text,wrong-range-start"},
      {"hostile-text,wrong-range-length,range-ignored"},
      {"hostile-text,head-length-differs,two-content-lengths"},
      {"hostile-text,caption-dead-url,features-value=2"},
      {"hostile-text,npt-answer=9,time-seek-from-start"},
      {"header-bare-cr,status-line-bare-cr,header-escapes,header-markup"},
  };
  int key = 6300;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Switches);
    const TOutputs outputs = RunWithEveryOutput(
        Addr(63), u"%1|Audio|10000000|200|%2|Hostile"_s.arg(++key).arg(QLatin1String(c.Switches)));
    ASSERT_TRUE(outputs.Run.Exited);
    // A FAIL for hostile-text's broken values (1), or none (0) for the
    // switches that break only texts nobody quotes as a value.
    ASSERT_TRUE(outputs.Run.ExitCode == 0 || outputs.Run.ExitCode == 1)
        << outputs.Run.Err.constData();
    EXPECT_TRUE(outputs.Run.OutLines().contains(u"7.9 Parallel connections"_s));
    for (const auto &[name, bytes] : outputs.Files) {
      EXPECT_TRUE(name == u"standard error"_s || !bytes.isEmpty()) << name.toStdString();
      EXPECT_EQ(RawControls(bytes), QStringList()) << name.toStdString();
    }
    for (const QString &line : outputs.Run.OutLines())
      EXPECT_FALSE(line.startsWith(u"Test result: FAIL ( \"forged\""_s)) << line.toStdString();
    EXPECT_EQ(HarErrors(FileOf(outputs, u"run.har"_s)), QStringList());
  }
}

TEST(HostileOutput, HostileTextArrivesEscaped) {
  const TOutputs outputs =
      RunWithEveryOutput(Addr(63), u"6310|Audio|10000000|200|hostile-text,wrong-range-start|H"_s);
  ASSERT_TRUE(outputs.Run.Exited);
  // The server's text is there, shown: in the log as escapes, in the HTML as
  // control pictures and escapes, in JSON and HAR as JSON escapes.
  const QByteArray escaped = R"(\rTest result: FAIL ( \"forged\" )\x1b]0;owned\x07\x1b[2K)";
  EXPECT_TRUE(outputs.Run.Out.contains(escaped));
  EXPECT_TRUE(FileOf(outputs, u"report.txt"_s).contains(escaped));
  const QString html = QString::fromUtf8(FileOf(outputs, u"run.html"_s));
  EXPECT_TRUE(html.contains(u"\u240DTest result: FAIL ( &quot;forged&quot; )\u241B]0;owned"_s));
  EXPECT_TRUE(html.contains(u"[2K\\u202e"_s));
  const QByteArray har = FileOf(outputs, u"run.har"_s);
  EXPECT_TRUE(har.contains(R"(\u001b[2K\u202e)"));
  // The same data for a reader: the escapes read back as the characters sent.
  EXPECT_TRUE(QString::fromUtf8(QJsonDocument::fromJson(har).toJson(QJsonDocument::Compact))
                  .contains(u"\\u001b[2K\u202e"_s));
  // The JSON's heads are Latin-1 characters, one per byte: U+202E's second byte is a C1 control.
  EXPECT_TRUE(FileOf(outputs, u"run.json"_s).contains(u"\\u001b[2K\u00e2\\u0080\u00ae"_s.toUtf8()));
  // The parallel group's quote of a wrong Content-Range.
  EXPECT_TRUE(outputs.Run.Out.contains(
      R"(burst seek bytes=0-16383 got Content-Range "bytes 1-16383/10000000\rTest result: FAIL ( \"forged\" ))"));
}

TEST(HostileOutput, AParallelGetThatWasNeverSentIsNoExchange) {
  // Every media GET answers 500: the parallel group's first request fails
  // before any body, so its second is never made.
  const TOutputs outputs = RunWithEveryOutput(Addr(64), u"6401|Audio|10000000|200|status-500|E"_s);
  ASSERT_TRUE(outputs.Run.Exited);
  const QStringList lines = outputs.Run.OutLines();
  EXPECT_TRUE(lines.contains(u"Test result: FAIL ( two GETs at once: the first got HTTP/1.1 500 "
                             u"Internal Server Error and no body, so the second was not sent; both "
                             u"must complete )"_s));
  EXPECT_EQ(HarErrors(FileOf(outputs, u"run.har"_s)), QStringList());
  EXPECT_EQ(UnsentExchanges(FileOf(outputs, u"run.json"_s)), QStringList());
}

} // namespace
