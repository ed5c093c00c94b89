// The HAR export: libcurl's cumulative times turned into HAR's phases, and
// the document checked field by field against HAR 1.2's required fields and
// their types.
#include "HarExport.h"
#include "EventFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

enum class TType { String, Number, Object, Array };

struct TField {
  const char16_t *Name;
  TType Type;
};

// HAR 1.2: the fields each object must have.
const TField LogFields[] = {
    {u"version", TType::String}, {u"creator", TType::Object}, {u"entries", TType::Array}};
const TField CreatorFields[] = {{u"name", TType::String}, {u"version", TType::String}};
const TField PageFields[] = {{u"startedDateTime", TType::String},
                             {u"id", TType::String},
                             {u"title", TType::String},
                             {u"pageTimings", TType::Object}};
const TField EntryFields[] = {{u"startedDateTime", TType::String}, {u"time", TType::Number},
                              {u"request", TType::Object},         {u"response", TType::Object},
                              {u"cache", TType::Object},           {u"timings", TType::Object}};
const TField RequestFields[] = {{u"method", TType::String},      {u"url", TType::String},
                                {u"httpVersion", TType::String}, {u"cookies", TType::Array},
                                {u"headers", TType::Array},      {u"queryString", TType::Array},
                                {u"headersSize", TType::Number}, {u"bodySize", TType::Number}};
const TField ResponseFields[] = {{u"status", TType::Number},      {u"statusText", TType::String},
                                 {u"httpVersion", TType::String}, {u"cookies", TType::Array},
                                 {u"headers", TType::Array},      {u"content", TType::Object},
                                 {u"redirectURL", TType::String}, {u"headersSize", TType::Number},
                                 {u"bodySize", TType::Number}};
const TField ContentFields[] = {{u"size", TType::Number}, {u"mimeType", TType::String}};
const TField TimingsFields[] = {
    {u"send", TType::Number}, {u"wait", TType::Number}, {u"receive", TType::Number}};
const TField PairFields[] = {{u"name", TType::String}, {u"value", TType::String}};

template <size_t N>
void ExpectFields(const QJsonObject &AObject, const TField (&AFields)[N], const char *AWhere) {
  for (const TField &field : AFields) {
    const QString name = QString::fromUtf16(field.Name);
    const QJsonValue value = AObject.value(name);
    bool ok = false;
    switch (field.Type) {
    case TType::String:
      ok = value.isString();
      break;
    case TType::Number:
      ok = value.isDouble();
      break;
    case TType::Object:
      ok = value.isObject();
      break;
    case TType::Array:
      ok = value.isArray();
      break;
    }
    EXPECT_TRUE(ok) << AWhere << "." << name.toStdString();
  }
}

void ExpectPairs(const QJsonArray &AArray, const char *AWhere) {
  for (const QJsonValue &pair : AArray)
    ExpectFields(pair.toObject(), PairFields, AWhere);
}

bool IsIsoUtc(const QString &AText) {
  return QDateTime::fromString(AText, Qt::ISODateWithMs).isValid() && AText.endsWith(u'Z') &&
         AText.size() == 24;
}

} // namespace

TEST(HarTimings, FromCumulativeTimes) {
  const struct {
    TExchangeTimings In;
    THarTimings Out;
  } cases[] = {
      // lookup, connect, pretransfer, first byte, total (seconds)
      {{0.001, 0.003, 0.004, 0.024, 0.124}, {-1, 1, 2, 1, 20, 100, -1}},
      // A reused connection: nothing to look up or connect.
      {{0, 0, 0.0001, 0.0101, 0.0102}, {-1, 0, 0, 0.1, 10, 0.1, -1}},
      // No first byte: the wait lasts to the end.
      {{0.001, 0.002, 0.002, -1, 5}, {-1, 1, 1, 0, 4998, 0, -1}},
      // Nothing measured (the request never started).
      {{-1, -1, -1, -1, -1}, {-1, -1, -1, 0, 0, 0, -1}},
      // Connect failed: only the lookup and the total are known.
      {{0.001, -1, -1, -1, 0.5}, {-1, 1, -1, 0, 499, 0, -1}},
      // Out of order numbers never make a phase negative.
      {{0.002, 0.001, 0.0005, 0.0001, 0.003}, {-1, 2, 0, 0, 0, 1, -1}},
  };
  for (const auto &c : cases) {
    const THarTimings t = HarTimings(c.In);
    EXPECT_DOUBLE_EQ(t.Blocked, c.Out.Blocked);
    EXPECT_DOUBLE_EQ(t.Dns, c.Out.Dns);
    EXPECT_DOUBLE_EQ(t.Connect, c.Out.Connect);
    EXPECT_DOUBLE_EQ(t.Send, c.Out.Send);
    EXPECT_DOUBLE_EQ(t.Wait, c.Out.Wait);
    EXPECT_DOUBLE_EQ(t.Receive, c.Out.Receive);
    EXPECT_DOUBLE_EQ(t.Ssl, c.Out.Ssl);
    if (c.In.Total >= 0) {
      EXPECT_NEAR(t.Sum(), c.In.Total * 1000.0, 1e-9) << "the phases add up to the total";
    }
  }
}

TEST(HarExport, HasEveryRequiredFieldOfHar12) {
  const TSampleRun run = SampleRun(true);
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(
      HarExport(ModelOf(run.Events), {u"ovseektest"_s, u"1.0.0"_s}), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError);
  const QJsonObject log = document.object().value(u"log").toObject();
  ExpectFields(log, LogFields, "log");
  EXPECT_EQ(log.value(u"version").toString(), u"1.2"_s);
  ExpectFields(log.value(u"creator").toObject(), CreatorFields, "creator");
  EXPECT_EQ(log.value(u"creator").toObject().value(u"name").toString(), u"ovseektest"_s);

  QStringList pageIds;
  for (const QJsonValue &page : log.value(u"pages").toArray()) {
    ExpectFields(page.toObject(), PageFields, "page");
    EXPECT_TRUE(IsIsoUtc(page.toObject().value(u"startedDateTime").toString()));
    pageIds.append(page.toObject().value(u"id").toString());
  }
  // A page per test that made requests, named by the test's number.
  EXPECT_EQ(pageIds, (QStringList{u"test_2.1"_s, u"test_2.2"_s, u"test_3.1"_s, u"test_3.3"_s}));

  const QJsonArray entries = log.value(u"entries").toArray();
  ASSERT_EQ(entries.size(), run.Exchanges);
  for (const QJsonValue &value : entries) {
    const QJsonObject entry = value.toObject();
    ExpectFields(entry, EntryFields, "entry");
    EXPECT_TRUE(IsIsoUtc(entry.value(u"startedDateTime").toString()));
    EXPECT_TRUE(pageIds.contains(entry.value(u"pageref").toString()));
    const QJsonObject request = entry.value(u"request").toObject();
    const QJsonObject response = entry.value(u"response").toObject();
    ExpectFields(request, RequestFields, "request");
    ExpectFields(response, ResponseFields, "response");
    ExpectFields(response.value(u"content").toObject(), ContentFields, "content");
    EXPECT_FALSE(response.value(u"content").toObject().contains(u"text"_s)) << "no bodies";
    ExpectPairs(request.value(u"headers").toArray(), "request header");
    ExpectPairs(response.value(u"headers").toArray(), "response header");
    ExpectPairs(request.value(u"queryString").toArray(), "query");
    const QJsonObject timings = entry.value(u"timings").toObject();
    ExpectFields(timings, TimingsFields, "timings");
    double sum = 0;
    for (const QString &phase : timings.keys()) {
      const double ms = timings.value(phase).toDouble();
      EXPECT_GE(ms, phase == u"send" || phase == u"wait" || phase == u"receive" ? 0 : -1);
      if (phase != u"ssl")
        sum += std::max(0.0, ms);
    }
    EXPECT_NEAR(entry.value(u"time").toDouble(), sum, 1e-6);
  }

  // The ranged GET of test 2.2, field by field.
  const QJsonObject get = entries[1].toObject();
  const QJsonObject request = get.value(u"request").toObject();
  const QJsonObject response = get.value(u"response").toObject();
  EXPECT_EQ(request.value(u"method").toString(), u"GET"_s);
  EXPECT_EQ(request.value(u"httpVersion").toString(), u"HTTP/1.1"_s);
  EXPECT_EQ(request.value(u"headers").toArray()[0].toObject().value(u"name").toString(), u"Host"_s);
  EXPECT_EQ(request.value(u"queryString").toArray()[0].toObject().value(u"value").toString(),
            ScriptText);
  EXPECT_EQ(request.value(u"bodySize").toInt(), 0);
  EXPECT_EQ(response.value(u"status").toInt(), 206);
  EXPECT_EQ(response.value(u"statusText").toString(), u"Partial Content"_s);
  EXPECT_EQ(response.value(u"httpVersion").toString(), u"HTTP/1.1"_s);
  EXPECT_EQ(response.value(u"bodySize").toInteger(), 4 * 1024 * 1024);
  EXPECT_EQ(response.value(u"content").toObject().value(u"mimeType").toString(), u"audio/mpeg"_s);
  const QJsonArray headers = response.value(u"headers").toArray();
  ASSERT_EQ(headers.size(), 4);
  EXPECT_EQ(headers[2].toObject().value(u"value").toString(), ScriptText);
  EXPECT_EQ(headers[3].toObject().value(u"value").toString(),
            ImgText + u" & \x01\x1b"_s); // JSON carries it; escaping is the reader's
  EXPECT_EQ(get.value(u"timings").toObject().value(u"wait").toDouble(), 39.1);
  EXPECT_EQ(get.value(u"timings").toObject().value(u"receive").toDouble(), 500);

  // The request that got no answer.
  const QJsonObject failed = entries[3].toObject().value(u"response").toObject();
  EXPECT_EQ(failed.value(u"status").toInt(), 0);
  EXPECT_EQ(failed.value(u"bodySize").toInt(), -1);
  EXPECT_TRUE(failed.value(u"_error").toString().startsWith(u"Connection refused"_s));
  // Marked as not completed on the entry too (HAR 1.2's own comment); a
  // complete exchange has no such mark.
  EXPECT_TRUE(entries[3]
                  .toObject()
                  .value(u"comment")
                  .toString()
                  .startsWith(u"Not completed: Connection refused"_s));
  EXPECT_FALSE(get.contains(u"comment"_s));
}

TEST(HarExport, AnyHeadBytesGiveAValidDocument) {
  QRandomGenerator random(4321);
  for (int round = 0; round < 200; ++round) {
    QByteArray head;
    const int length = int(random.bounded(300));
    for (int i = 0; i < length; ++i) {
      // Mostly the bytes heads are made of, some of anything.
      static const char common[] = "HTTP/1.1 200 OK\r\n: \t";
      head += random.bounded(4) == 0 ? char(random.bounded(256))
                                     : common[random.bounded(int(sizeof common) - 1)];
    }
    TExchangeEvent exchange = SampleExchange(u"GET"_s, u"http://127.0.0.1/a?b=c"_s, 200, {}, 10,
                                             {0.001, 0.002, 0.003, 0.004, 0.005});
    exchange.ResponseHead = head;
    exchange.RequestHead = head;
    const QByteArray har = HarExport(ModelOf({exchange}), {u"t"_s, u"1"_s});
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(har, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << head.toHex().toStdString();
    const QJsonObject entry =
        document.object().value(u"log").toObject().value(u"entries").toArray()[0].toObject();
    ExpectFields(entry.value(u"request").toObject(), RequestFields, "request");
    ExpectFields(entry.value(u"response").toObject(), ResponseFields, "response");
    ExpectPairs(entry.value(u"response").toObject().value(u"headers").toArray(), "header");
  }
}
