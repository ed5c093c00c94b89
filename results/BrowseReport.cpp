/*
 * Builds the three renderings of a browse listing (text report, JSON and HTML page) from one
 * TBrowseListing value. The listing's own methods decide its outcome: Status is derived from
 * Problem and from the Fail and Warning verdicts, and ExitCode is derived from Status. Add is the
 * only place that bounds Objects. The renderers list only the kept Objects and, when Unlisted is
 * above zero, all add the same "and N more" line. Server text passes through VisibleText in the
 * text report, through HtmlEscape in the page, and through VisibleJson over the whole JSON
 * document.
 */
#include "BrowseReport.h"

#include "HtmlReport.h"
#include "HtmlText.h"
#include "LogTextRenderer.h"
#include "ReportText.h"
#include "RunJson.h"
#include "RunModel.h"
#include "VisibleText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

// An absent value becomes JSON null rather than a missing key, so every object and resource
// carries the same keys; a present value is converted to double, the number type a QJsonValue
// holds.
QJsonValue OptionalNumber(const std::optional<qint64> &AValue) {
  return AValue ? QJsonValue(double(*AValue)) : QJsonValue();
}

// Adds each comparison's bool (0 or 1) to the count; Status only asks whether the count is above
// zero.
int CountOf(const TBrowseListing &AListing, TVerdictKind AKind) {
  int count = 0;
  for (const TVerdictEvent &verdict : AListing.Verdicts)
    count += verdict.Kind == AKind;
  return count;
}

// Gives the JSON's "failures" and "warnings" arrays in the order the verdicts were recorded, each
// verdict rendered as a results-log line.
QJsonArray LinesOf(const TBrowseListing &AListing, TVerdictKind AKind) {
  QJsonArray lines;
  for (const TVerdictEvent &verdict : AListing.Verdicts)
    if (verdict.Kind == AKind)
      lines.append(TLogTextRenderer::VerdictText(verdict));
  return lines;
}

// Shared by the text report and the HTML page so that both state the unlisted count in the same
// words.
QString MoreLine(qint64 AUnlisted) {
  return u"and %1 more objects not listed here"_s.arg(AUnlisted);
}

} // namespace

// Once MaxListedObjects (1000) objects are kept, each later object only raises Unlisted; the
// 1001st and every one after it are counted, not stored. Objects.size() plus Unlisted therefore
// equals the number of objects added.
void TBrowseListing::Add(TListedObject AObject) {
  if (Objects.size() < MaxListedObjects)
    Objects.append(std::move(AObject));
  else
    ++Unlisted;
}

// The order of these tests sets precedence. A Problem outranks any verdicts, so an unreadable
// container with FAIL verdicts is NotRun, not Failed. One Fail outranks any number of Warnings.
TTestStatus TBrowseListing::Status() const {
  if (!Problem.isEmpty())
    return TTestStatus::NotRun;
  if (CountOf(*this, TVerdictKind::Fail) > 0)
    return TTestStatus::Failed;
  if (CountOf(*this, TVerdictKind::Warning) > 0)
    return TTestStatus::Warning;
  return TTestStatus::Passed;
}

// With AStrict false a Warning exits as passed; with it true, a Warning exits as failed. The
// default branch covers Passed.
int TBrowseListing::ExitCode(bool AStrict) const {
  switch (Status()) {
  case TTestStatus::NotRun:
    return ExitTrouble;
  case TTestStatus::Failed:
    return ExitFailed;
  case TTestStatus::Warning:
    return AStrict ? ExitFailed : ExitPassed;
  default:
    return ExitPassed;
  }
}

// Only the number of resources is printed here; their URLs and details appear in the JSON and HTML
// renderings.
QString ListingLine(const TListedObject &AObject) {
  return VisibleText(AObject.Id) + u'\t' + VisibleText(AObject.Class) + u'\t' +
         VisibleText(AObject.Title) + u'\t' + QString::number(AObject.Resources.size());
}

QByteArray BrowseReportText(const TBrowseListing &AListing) {
  // Line order: a heading, a blank line, one line per kept object, the optional "and N more" line,
  // the optional problem line, another blank line, then the verdicts.
  QStringList lines;
  lines += u"Browse of %1 on %2"_s.arg(VisibleText(AListing.ObjectId),
                                       VisibleText(AListing.DescriptionUrl));
  lines += QString();
  for (const TListedObject &object : AListing.Objects)
    lines += ListingLine(object);
  if (AListing.Unlisted > 0)
    lines += MoreLine(AListing.Unlisted);
  if (!AListing.Problem.isEmpty())
    lines += u"Listing incomplete: "_s + VisibleText(AListing.Problem, -1);
  lines += QString();
  for (const TVerdictEvent &verdict : AListing.Verdicts)
    lines += TLogTextRenderer::VerdictText(verdict);
  return ReportBytes(lines);
}

// The exit code is taken from the caller rather than computed here, so "exitCode" holds whatever
// the caller decided, while "status" comes from Status().
QByteArray BrowseJson(const TBrowseListing &AListing, bool AStrict, int AExitCode) {
  QJsonArray objects;
  for (const TListedObject &object : AListing.Objects) {
    QJsonArray resources;
    for (const TListedResource &resource : object.Resources)
      resources.append(QJsonObject{{u"url"_s, resource.Url},
                                   {u"protocolInfo"_s, resource.ProtocolInfo},
                                   {u"size"_s, OptionalNumber(resource.Size)},
                                   {u"duration"_s, resource.Duration}});
    objects.append(QJsonObject{{u"container"_s, object.Container},
                               {u"id"_s, object.Id},
                               {u"title"_s, object.Title},
                               {u"class"_s, object.Class},
                               {u"childCount"_s, OptionalNumber(object.ChildCount)},
                               {u"resources"_s, resources}});
  }
  // "unlisted" is converted to double because QJsonValue has no 64-bit integer constructor in this
  // form.
  const QJsonObject root{{u"program"_s, QString::fromUtf16(RunJsonProgram)},
                         {u"schemaVersion"_s, JsonSchemaVersion},
                         {u"kind"_s, u"browse"_s},
                         {u"device"_s, QJsonObject{{u"name"_s, AListing.DeviceName},
                                                   {u"descriptionUrl"_s, AListing.DescriptionUrl}}},
                         {u"objectId"_s, AListing.ObjectId},
                         {u"generated"_s, AListing.Generated.toUTC().toString(Qt::ISODate)},
                         {u"objects"_s, objects},
                         {u"unlisted"_s, double(AListing.Unlisted)},
                         {u"totalMatches"_s, OptionalNumber(AListing.TotalMatches)},
                         {u"capped"_s, AListing.Capped},
                         {u"problem"_s, AListing.Problem},
                         {u"checks"_s, ChecksJson(AListing.Verdicts)},
                         {u"failures"_s, LinesOf(AListing, TVerdictKind::Fail)},
                         {u"warnings"_s, LinesOf(AListing, TVerdictKind::Warning)},
                         {u"status"_s, StatusWord(AListing.Status())},
                         {u"strict"_s, AStrict},
                         {u"exitCode"_s, AExitCode}};
  // Server titles and names: no bidirectional override or C1 control reaches a viewer.
  return VisibleJson(QJsonDocument(root).toJson(QJsonDocument::Indented));
}

QByteArray BrowseHtml(const TBrowseListing &AListing, const QString &AProgram) {
  QString html;
  // Capacity hint only, 16 KiB plus 300 characters per object: with 1000 objects that is about
  // 316,000 characters, sparing repeated growth while appending.
  html.reserve(16 * 1024 + int(AListing.Objects.size()) * 300);
  html += u"<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"_s;
  html += u"<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"_s;
  // No script, style or image may come from anywhere else.
  html += u"<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
          "style-src 'unsafe-inline'; img-src data:\">\n"_s;
  html += u"<title>Browse report — "_s + HtmlEscape(AListing.ObjectId) + u"</title>\n"_s;
  html += u"<style>"_s + HtmlReportStyle() + u"</style>\n</head>\n<body>\n"_s;
  html += u"<header>\n<h1>Browse report</h1>\n<dl class=\"facts\">\n"_s;
  html += u"<dt>Device</dt><dd id=\"device\">"_s + HtmlEscape(AListing.DeviceName) + u"</dd>\n"_s;
  html += u"<dt>Description</dt><dd id=\"description\">"_s + HtmlEscape(AListing.DescriptionUrl) +
          u"</dd>\n"_s;
  html += u"<dt>Container</dt><dd id=\"object\">"_s + HtmlEscape(AListing.ObjectId) + u"</dd>\n"_s;
  // An invalid Generated shows a dash instead of a date.
  html += u"<dt>Date</dt><dd id=\"date\">"_s +
          (AListing.Generated.isValid()
               ? AListing.Generated.toUTC().toString(u"yyyy-MM-dd HH:mm:ss 'UTC'"_s)
               : u"–"_s) +
          u"</dd>\n"_s;
  html += u"<dt>Program</dt><dd id=\"program\">"_s + HtmlEscape(AProgram) + u"</dd>\n"_s;
  // StatusWord is inserted unescaped because it is the program's own word, not server text.
  html += u"<dt>Status</dt><dd id=\"status\">"_s + StatusWord(AListing.Status()) + u"</dd>\n"_s;
  if (!AListing.Problem.isEmpty())
    html += u"<dt>Listing</dt><dd id=\"problem\">incomplete: "_s + HtmlEscape(AListing.Problem) +
            u"</dd>\n"_s;
  html += u"</dl>\n</header>\n"_s;

  html += u"<section id=\"verdicts\">\n<h2>The directory's answers</h2>\n"_s +
          VerdictsHtml(AListing.Verdicts) + u"</section>\n"_s;

  html += u"<section id=\"listing\">\n<h2>Listing</h2>\n<table>\n<thead><tr><th>Id</th>"
          "<th>Title</th><th>Class</th><th>Children</th><th>Resources</th></tr></thead>\n"
          "<tbody>\n"_s;
  for (const TListedObject &object : AListing.Objects) {
    QString resources;
    for (const TListedResource &resource : object.Resources) {
      // Each resource shows its escaped URL followed by its facts joined by " · ". For example, a
      // known size of 1048576 and a duration of "0:01:00" give "<protocolInfo> · 1048576 bytes ·
      // 0:01:00".
      QStringList facts{HtmlEscape(resource.ProtocolInfo)};
      if (resource.Size)
        facts += QString::number(*resource.Size) + u" bytes"_s;
      if (!resource.Duration.isEmpty())
        facts += HtmlEscape(resource.Duration);
      resources += u"<div class=\"res\">"_s + HtmlEscape(resource.Url) + u" <small>"_s +
                   facts.join(u" · "_s) + u"</small></div>"_s;
    }
    // The row's class marks the object as a container or an item. When ChildCount is absent the
    // Children cell stays empty rather than showing 0.
    html += u"<tr class=\"%1\"><td class=\"num\">"_s.arg(object.Container ? u"container"_s
                                                                          : u"item"_s) +
            HtmlEscape(object.Id) + u"</td><td>"_s + HtmlEscape(object.Title) + u"</td><td>"_s +
            HtmlEscape(object.Class) + u"</td><td class=\"dur\">"_s +
            (object.ChildCount ? QString::number(*object.ChildCount) : QString()) +
            u"</td><td class=\"problem\">"_s + resources + u"</td></tr>\n"_s;
  }
  html += u"</tbody>\n</table>\n"_s;
  // The note about unlisted objects goes after the table, so the table holds at most
  // MaxListedObjects rows.
  if (AListing.Unlisted > 0)
    html += u"<p id=\"unlisted\">"_s + MoreLine(AListing.Unlisted) + u"</p>\n"_s;
  html += u"</section>\n</body>\n</html>\n"_s;
  return html.toUtf8();
}
