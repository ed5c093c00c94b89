/*
 * Checks a HAR 1.2 log given as JSON and returns one message per problem, or an empty list when
 * none was found. HarErrors walks root, log, creator, pages and entries. It passes each object
 * with its required fields and JSON types to Require, and each name/value list to
 * RequireNameValues. A missing or mistyped parent turns into an empty object or array through
 * toObject and toArray, so the walk goes on and reports every field below it. Beyond types it
 * checks ISO 8601 times, that each pageref names a page, and that time equals the sum of the
 * timings.
 */
#include "HarSchema.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

enum class TJsonKind { String, Number, Object, Array };

bool IsKind(const QJsonValue &AValue, TJsonKind AKind) {
  switch (AKind) {
  case TJsonKind::String:
    return AValue.isString();
  case TJsonKind::Number:
    // Qt holds every JSON number as a double, so this accepts integers too.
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
    // Messages read like "log.entries[2].time missing".
    if (!AObject.contains(key))
      AErrors += AWhere + u"."_s + key + u" missing"_s;
    else if (!IsKind(AObject.value(key), kind))
      AErrors += AWhere + u"."_s + key + u" has the wrong type"_s;
  }
}

void RequireNameValues(const QJsonArray &AArray, const QString &AWhere, QStringList &AErrors) {
  for (qsizetype i = 0; i < AArray.size(); ++i) {
    const QString where = u"%1[%2]"_s.arg(AWhere).arg(i);
    // A non-object element gets one message instead of two missing-field ones.
    if (!AArray[i].isObject())
      AErrors += where + u" is no object"_s;
    else
      Require(AArray[i].toObject(), where,
              {{"name", TJsonKind::String}, {"value", TJsonKind::String}}, AErrors);
  }
}

bool IsIsoTime(const QJsonValue &AValue) {
  // A missing or non-string value becomes an empty string, which fails to parse, so it is reported
  // here as well as by Require.
  return QDateTime::fromString(AValue.toString(), Qt::ISODateWithMs).isValid();
}

} // namespace

QStringList HarErrors(const QByteArray &AHar) {
  QStringList errors;
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(AHar, &parseError);
  // Invalid JSON and valid JSON that is no object, such as an array, both end the check with this
  // single message.
  if (!document.isObject())
    return {u"not a JSON object: "_s + parseError.errorString()};
  Require(document.object(), u"root"_s, {{"log", TJsonKind::Object}}, errors);
  const QJsonObject log = document.object().value(u"log"_s).toObject();
  Require(log, u"log"_s,
          {{"version", TJsonKind::String},
           {"creator", TJsonKind::Object},
           {"entries", TJsonKind::Array}},
          errors);
  // Also reached when version is missing, which then yields two messages.
  if (log.value(u"version"_s).toString() != u"1.2"_s)
    errors += u"log.version is not 1.2"_s;
  Require(log.value(u"creator"_s).toObject(), u"log.creator"_s,
          {{"name", TJsonKind::String}, {"version", TJsonKind::String}}, errors);
  QSet<QString> pageIds;
  // Pages are optional: a missing list gives an empty array and no message.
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
    // Ids are gathered before entries are read, so every pageref is checked against all pages; a
    // page without an id adds the empty string.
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
    // pageref is optional and checked only when present.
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
      // The default -2 makes a value that is no number fall below both bounds, so it is reported
      // out of range.
      const double value = timings.value(phase).toDouble(-2);
      const bool optional = phase != u"send"_s && phase != u"wait"_s && phase != u"receive"_s;
      // Example: blocked -1 passes, while send -1 is out of range.
      if (value < (optional ? -1 : 0))
        errors += where + u".timings."_s + phase + u" is out of range"_s;
      // Negative values add 0, so a -1 phase leaves the sum unchanged.
      if (phase != u"ssl"_s) // ssl is part of connect
        sum += std::max(0.0, value);
    }
    // Example: dns -1, connect 5, send 1, wait 20 and receive 4 sum to 30; a time of 30.005 passes
    // and 30.02 fails.
    if (std::abs(sum - entry.value(u"time"_s).toDouble()) > 0.01)
      errors += where + u".time is not the sum of its timings"_s;
  }
  return errors;
}
