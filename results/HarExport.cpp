/*
 * Builds an HTTP Archive from a run model. HarDocument takes the exchanges made outside tests
 * first, then each test's exchanges, and turns each one into an entry through EntryJson. EntryJson
 * combines RequestJson, ResponseJson and HarTimings. Heads are split with SplitHead, so the HAR
 * headers keep the order in which they were sent, and bodies appear only as sizes. Each test with
 * exchanges becomes a page that its entries name in pageref. HarExport then serializes the
 * document as indented JSON passed through VisibleJson.
 */
#include "HarExport.h"

#include "HeadFields.h"
#include "RunModel.h"
#include "TargetFacts.h"
#include "VisibleText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Order and repeated names are kept, so two fields of the same name give two entries.
QJsonArray HeadersJson(const THeadFields &AHead) {
  QJsonArray headers;
  for (const auto &[name, value] : AHead.Fields)
    headers.append(QJsonObject{{u"name"_s, name}, {u"value"_s, value}});
  return headers;
}

QString IsoTime(const QDateTime &ATime) {
  return ATime.toUTC().toString(Qt::ISODateWithMs);
}

// Seconds become milliseconds rounded to whole microseconds: 0.0123456 s becomes 12345.6, rounded
// to 12346 µs, which is 12.346 ms.
double Ms(double ASeconds) {
  return std::round(ASeconds * 1000000.0) / 1000.0; // microsecond steps, as libcurl measures
}

QJsonObject RequestJson(const TExchangeEvent &AExchange) {
  const THeadFields head = SplitHead(AExchange.RequestHead);
  // SkipEmptyParts stops doubled spaces from making empty words. The method falls back to the
  // start line's first word only when the exchange has none. The version is the last word only
  // when there are at least three words.
  const QStringList start = head.StartLine.split(u' ', Qt::SkipEmptyParts);
  QJsonArray query;
  const QUrl url(AExchange.Url);
  for (const auto &[name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
    query.append(QJsonObject{{u"name"_s, name}, {u"value"_s, value}});
  return QJsonObject{{u"method"_s, AExchange.Method.isEmpty() && !start.isEmpty()
                                       ? start.first()
                                       : AExchange.Method},
                     {u"url"_s, AExchange.Url},
                     {u"httpVersion"_s, start.size() >= 3 ? start.last() : u"HTTP/1.1"_s},
                     {u"cookies"_s, QJsonArray()},
                     {u"headers"_s, HeadersJson(head)},
                     {u"queryString"_s, query},
                     {u"headersSize"_s, head.Size},
                     {u"bodySize"_s, 0}}; // the suite sends no request bodies
}

QJsonObject ResponseJson(const TExchangeEvent &AExchange) {
  const THeadFields head = SplitHead(AExchange.ResponseHead);
  const QString statusLine = AExchange.StatusLine.isEmpty() ? head.StartLine : AExchange.StatusLine;
  // "HTTP/1.1 206 Partial Content"
  const qsizetype firstSpace = statusLine.indexOf(u' ');
  // The reason is everything after the second space, so a reason with spaces stays whole.
  // "HTTP/1.1 206 Partial Content" gives version "HTTP/1.1" and reason "Partial Content". A line
  // with no second space gives an empty reason.
  const qsizetype secondSpace = firstSpace < 0 ? -1 : statusLine.indexOf(u' ', firstSpace + 1);
  const QString version = firstSpace < 0 ? QString() : statusLine.left(firstSpace);
  const QString reason = secondSpace < 0 ? QString() : statusLine.mid(secondSpace + 1);
  const QString mimeType = head.Value(u"Content-Type");
  // redirectURL is filled from Location only for 3xx codes; every other response gets an empty
  // string.
  const bool redirect = AExchange.StatusCode >= 300 && AExchange.StatusCode < 400;
  QJsonObject response{
      {u"status"_s, AExchange.StatusCode},
      {u"statusText"_s, reason},
      {u"httpVersion"_s, version},
      {u"cookies"_s, QJsonArray()},
      {u"headers"_s, HeadersJson(head)},
      {u"content"_s, QJsonObject{{u"size"_s, AExchange.BodyBytes},
                                 {u"mimeType"_s, mimeType.isEmpty() ? u"x-unknown"_s : mimeType},
                                 {u"comment"_s, u"body not included"_s}}},
      {u"redirectURL"_s, redirect ? head.Value(u"Location") : QString()},
      {u"headersSize"_s, head.Size},
      {u"bodySize"_s, AExchange.ResponseHead.isEmpty() ? -1 : AExchange.BodyBytes}};
  // The underscore fields are added only when they carry something: an error text, or a cut-off
  // flag set to true.
  if (!AExchange.Error.isEmpty())
    response.insert(u"_error"_s, AExchange.Error);
  if (AExchange.CutOff)
    response.insert(u"_cutOff"_s, true);
  return response;
}

QJsonObject EntryJson(const TExchangeEvent &AExchange, const QDateTime &AFallbackStart,
                      const QString &APage) {
  // The entry's "time" is the Sum of the same phases written under "timings", so the two always
  // agree.
  const THarTimings timings = HarTimings(AExchange.Timings);
  QJsonObject entry{{u"startedDateTime"_s,
                     IsoTime(AExchange.Started.isValid() ? AExchange.Started : AFallbackStart)},
                    {u"time"_s, timings.Sum()},
                    {u"request"_s, RequestJson(AExchange)},
                    {u"response"_s, ResponseJson(AExchange)},
                    {u"cache"_s, QJsonObject()},
                    {u"timings"_s, QJsonObject{{u"blocked"_s, timings.Blocked},
                                               {u"dns"_s, timings.Dns},
                                               {u"connect"_s, timings.Connect},
                                               {u"send"_s, timings.Send},
                                               {u"wait"_s, timings.Wait},
                                               {u"receive"_s, timings.Receive},
                                               {u"ssl"_s, timings.Ssl}}}};
  if (!APage.isEmpty())
    entry.insert(u"pageref"_s, APage);
  // A request that ended in an error or a time-out is not a complete
  // exchange, whatever part of an answer came: said where every reader of
  // HAR 1.2 shows it, beside the response's "_error" that browsers read.
  if (!AExchange.Error.isEmpty())
    entry.insert(u"comment"_s, u"Not completed: "_s + AExchange.Error);
  return entry;
}

} // namespace

// Blocked, Dns and Connect may be −1 (unknown) and then count as 0. Ssl is left out. HarTimings
// never makes Send, Wait or Receive negative. With Dns 5, Connect 10, Send 1, Wait 24 and Receive
// 0 the sum is 40.
double THarTimings::Sum() const {
  double sum = Send + Wait + Receive;
  for (const double phase : {Blocked, Dns, Connect})
    sum += std::max(0.0, phase);
  return sum;
}

// Example: NameLookup 0.005, Connect 0.015, PreTransfer 0.016, FirstByte −1 and Total 0.040. The
// unknown first byte becomes the total, giving Dns 5, Connect 10, Send 1, Wait 24 and Receive 0
// ms.
THarTimings HarTimings(const TExchangeTimings &ATimings) {
  // Cumulative times in order; an unknown one takes the one before it, and
  // none may be earlier than the one before it.
  double lookup = std::max(0.0, ATimings.NameLookup);
  double connect = std::max(lookup, ATimings.Connect);
  double pre = std::max(connect, ATimings.PreTransfer);
  const double total = std::max(pre, ATimings.Total);
  // A first byte outside [pre, total] is clamped into that range. An unknown one puts all of the
  // remaining time into wait.
  const double first = ATimings.FirstByte < 0 ? total : std::clamp(ATimings.FirstByte, pre, total);
  // The earlier times are capped at total, so no phase runs past the end and receive cannot turn
  // negative.
  lookup = std::min(lookup, total);
  connect = std::min(connect, total);
  pre = std::min(pre, total);

  THarTimings timings;
  // Dns and Connect are reported as −1 when libcurl gave no value, but their times still shaped
  // the later phases through the maxima above.
  timings.Dns = ATimings.NameLookup < 0 ? -1 : Ms(lookup);
  timings.Connect = ATimings.Connect < 0 ? -1 : Ms(connect - lookup);
  timings.Send = Ms(pre - connect);
  timings.Wait = Ms(first - pre);
  timings.Receive = Ms(total - first);
  return timings;
}

QJsonObject HarDocument(const TRunModel &ARun, const THarCreator &ACreator) {
  // Without a valid run start, any entry or page lacking its own start time falls back to the Unix
  // epoch in UTC.
  const QDateTime runStart = ARun.Start && ARun.Start->Started.isValid()
                                 ? ARun.Start->Started
                                 : QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc());
  QJsonArray pages;
  QJsonArray entries;
  for (const TExchangeEvent &exchange : ARun.GeneralExchanges)
    entries.append(EntryJson(exchange, runStart, QString()));
  for (const TTestResult &test : ARun.Tests) {
    if (test.Exchanges.isEmpty())
      continue;
    // The page id comes from the test number ("test_2.1"), and the same string is passed as the
    // pageref of each of that test's entries.
    const QString id = u"test_"_s + test.Test.Number;
    const QDateTime pageStart =
        test.Exchanges.first().Started.isValid() ? test.Exchanges.first().Started : runStart;
    pages.append(
        QJsonObject{{u"startedDateTime"_s, IsoTime(pageStart)},
                    {u"id"_s, id},
                    {u"title"_s, test.Heading()},
                    {u"pageTimings"_s, QJsonObject{{u"onContentLoad"_s, -1}, {u"onLoad"_s, -1}}}});
    for (const TExchangeEvent &exchange : test.Exchanges)
      entries.append(EntryJson(exchange, runStart, id));
  }
  QJsonObject log{
      {u"version"_s, u"1.2"_s},
      {u"creator"_s, QJsonObject{{u"name"_s, ACreator.Name}, {u"version"_s, ACreator.Version}}},
      {u"pages"_s, pages},
      {u"entries"_s, entries}};
  if (ARun.Start) {
    // The log's comment is written only when the run has a start event; "_target" is added only
    // when DirectoryTargetFacts yields at least one fact.
    log.insert(u"comment"_s, u"Seek test of "_s + ARun.Start->Url +
                                 (ARun.Interrupted() ? u" (interrupted)"_s : QString()));
    // A directory resource is named beside the URL ("_" fields are HAR's own extensions).
    QJsonObject target;
    for (const auto &[name, value] : DirectoryTargetFacts(ARun.Start->Target))
      target.insert(name, value);
    if (!target.isEmpty())
      log.insert(u"_target"_s, target);
  }
  return QJsonObject{{u"log"_s, log}};
}

QByteArray HarExport(const TRunModel &ARun, const THarCreator &ACreator) {
  return VisibleJson(QJsonDocument(HarDocument(ARun, ACreator)).toJson(QJsonDocument::Indented));
}
