// The runner with --extended against servers whose text is hostile (a bare CR
// and a forged verdict line, terminal escapes, a right-to-left override in
// every header a group quotes) and against one whose requests fail: no output
// holds a raw control or bidirectional character, and the HAR is valid HTTP
// Archive 1.2 with no exchange that was never sent. The simulated server runs
// on 127.0.4.63 and 127.0.4.64.
#include "CliTestSupport.h"
#include "SimServer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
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

// --- HTTP Archive 1.2: the required fields of each object and their types ---

enum class TJsonKind { String, Number, Object, Array };

bool IsKind(const QJsonValue &AValue, TJsonKind AKind) {
  switch (AKind) {
  case TJsonKind::String:
    return AValue.isString();
  case TJsonKind::Number:
    return AValue.isDouble();
  case TJsonKind::Object:
    return AValue.isObject();
  case TJsonKind::Array:
    return AValue.isArray();
  }
  return false;
}

// Adds to AErrors each field of AFields that AObject lacks or holds with another type.
void Require(const QJsonObject &AObject, const QString &AWhere,
             std::initializer_list<std::pair<const char *, TJsonKind>> AFields,
             QStringList &AErrors) {
  for (const auto &[name, kind] : AFields) {
    const QString key = QString::fromLatin1(name);
    if (!AObject.contains(key))
      AErrors += AWhere + u"."_s + key + u" missing"_s;
    else if (!IsKind(AObject.value(key), kind))
      AErrors += AWhere + u"."_s + key + u" has the wrong type"_s;
  }
}

void RequireNameValues(const QJsonArray &AArray, const QString &AWhere, QStringList &AErrors) {
  for (qsizetype i = 0; i < AArray.size(); ++i) {
    const QString where = u"%1[%2]"_s.arg(AWhere).arg(i);
    if (!AArray[i].isObject())
      AErrors += where + u" is no object"_s;
    else
      Require(AArray[i].toObject(), where,
              {{"name", TJsonKind::String}, {"value", TJsonKind::String}}, AErrors);
  }
}

bool IsIsoTime(const QJsonValue &AValue) {
  return QDateTime::fromString(AValue.toString(), Qt::ISODateWithMs).isValid();
}

// What makes AHar invalid as an HTTP Archive 1.2; empty when it is valid.
QStringList HarErrors(const QByteArray &AHar) {
  QStringList errors;
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(AHar, &parseError);
  if (!document.isObject())
    return {u"not a JSON object: "_s + parseError.errorString()};
  Require(document.object(), u"root"_s, {{"log", TJsonKind::Object}}, errors);
  const QJsonObject log = document.object().value(u"log"_s).toObject();
  Require(log, u"log"_s,
          {{"version", TJsonKind::String},
           {"creator", TJsonKind::Object},
           {"entries", TJsonKind::Array}},
          errors);
  if (log.value(u"version"_s).toString() != u"1.2"_s)
    errors += u"log.version is not 1.2"_s;
  Require(log.value(u"creator"_s).toObject(), u"log.creator"_s,
          {{"name", TJsonKind::String}, {"version", TJsonKind::String}}, errors);
  QSet<QString> pageIds;
  const QJsonArray pages = log.value(u"pages"_s).toArray();
  for (qsizetype i = 0; i < pages.size(); ++i) {
    const QString where = u"log.pages[%1]"_s.arg(i);
    const QJsonObject page = pages[i].toObject();
    Require(page, where,
            {{"startedDateTime", TJsonKind::String},
             {"id", TJsonKind::String},
             {"title", TJsonKind::String},
             {"pageTimings", TJsonKind::Object}},
            errors);
    if (!IsIsoTime(page.value(u"startedDateTime"_s)))
      errors += where + u".startedDateTime is no ISO 8601 time"_s;
    pageIds += page.value(u"id"_s).toString();
  }
  const QJsonArray entries = log.value(u"entries"_s).toArray();
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const QString where = u"log.entries[%1]"_s.arg(i);
    const QJsonObject entry = entries[i].toObject();
    Require(entry, where,
            {{"startedDateTime", TJsonKind::String},
             {"time", TJsonKind::Number},
             {"request", TJsonKind::Object},
             {"response", TJsonKind::Object},
             {"cache", TJsonKind::Object},
             {"timings", TJsonKind::Object}},
            errors);
    if (!IsIsoTime(entry.value(u"startedDateTime"_s)))
      errors += where + u".startedDateTime is no ISO 8601 time"_s;
    if (entry.contains(u"pageref"_s) && !pageIds.contains(entry.value(u"pageref"_s).toString()))
      errors += where + u".pageref names no page"_s;

    const QJsonObject request = entry.value(u"request"_s).toObject();
    Require(request, where + u".request"_s,
            {{"method", TJsonKind::String},
             {"url", TJsonKind::String},
             {"httpVersion", TJsonKind::String},
             {"cookies", TJsonKind::Array},
             {"headers", TJsonKind::Array},
             {"queryString", TJsonKind::Array},
             {"headersSize", TJsonKind::Number},
             {"bodySize", TJsonKind::Number}},
            errors);
    // A request that was sent has a method and a URL.
    if (request.value(u"method"_s).toString().isEmpty())
      errors += where + u".request.method is empty"_s;
    if (request.value(u"url"_s).toString().isEmpty())
      errors += where + u".request.url is empty"_s;
    RequireNameValues(request.value(u"headers"_s).toArray(), where + u".request.headers"_s, errors);
    RequireNameValues(request.value(u"queryString"_s).toArray(), where + u".request.queryString"_s,
                      errors);

    const QJsonObject response = entry.value(u"response"_s).toObject();
    Require(response, where + u".response"_s,
            {{"status", TJsonKind::Number},
             {"statusText", TJsonKind::String},
             {"httpVersion", TJsonKind::String},
             {"cookies", TJsonKind::Array},
             {"headers", TJsonKind::Array},
             {"content", TJsonKind::Object},
             {"redirectURL", TJsonKind::String},
             {"headersSize", TJsonKind::Number},
             {"bodySize", TJsonKind::Number}},
            errors);
    RequireNameValues(response.value(u"headers"_s).toArray(), where + u".response.headers"_s,
                      errors);
    Require(response.value(u"content"_s).toObject(), where + u".response.content"_s,
            {{"size", TJsonKind::Number}, {"mimeType", TJsonKind::String}}, errors);

    // send, wait and receive are required and not negative; the others are
    // optional, -1 when they do not apply; time is the sum of those that apply.
    const QJsonObject timings = entry.value(u"timings"_s).toObject();
    Require(
        timings, where + u".timings"_s,
        {{"send", TJsonKind::Number}, {"wait", TJsonKind::Number}, {"receive", TJsonKind::Number}},
        errors);
    double sum = 0;
    for (const QString &phase :
         {u"blocked"_s, u"dns"_s, u"connect"_s, u"send"_s, u"wait"_s, u"receive"_s, u"ssl"_s}) {
      if (!timings.contains(phase))
        continue;
      const double value = timings.value(phase).toDouble(-2);
      const bool optional = phase != u"send"_s && phase != u"wait"_s && phase != u"receive"_s;
      if (value < (optional ? -1 : 0))
        errors += where + u".timings."_s + phase + u" is out of range"_s;
      if (phase != u"ssl"_s) // ssl is part of connect
        sum += std::max(0.0, value);
    }
    if (std::abs(sum - entry.value(u"time"_s).toDouble()) > 0.01)
      errors += where + u".time is not the sum of its timings"_s;
  }
  return errors;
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
