#pragma once

// The browse report: one container's listing (--browse ID) and the verdicts
// on the directory's answers, as a plain value and its three renderings. The
// text report is the listing as the runner prints it followed by the verdicts
// as results-log lines; the JSON holds the same objects and the verdicts as
// the run JSON's check objects; the HTML page a table of the listing and the
// verdicts in the run report's style, every server text escaped.
//
// The listing is bounded: at most MaxListedObjects objects are kept (the rest
// are counted in Unlisted and written as "and N more"), so that a container
// of many thousands of items makes a page a browser still opens.

#include "ResultEvents.h"
#include "RunModel.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

inline constexpr qsizetype MaxListedObjects = 1000;

struct TListedResource {
  QString Url;
  QString ProtocolInfo;
  std::optional<qint64> Size;
  QString Duration; // as sent
};

struct TListedObject {
  bool Container = false;
  QString Id;
  QString Title;
  QString Class;
  std::optional<qint64> ChildCount;
  QList<TListedResource> Resources;
};

struct TBrowseListing {
  QString DeviceName;
  QString DescriptionUrl;
  QString ObjectId;
  QDateTime Generated;          // UTC
  QList<TListedObject> Objects; // at most MaxListedObjects
  qint64 Unlisted = 0;          // objects read but not kept
  std::optional<qint64> TotalMatches;
  bool Capped = false;           // the listing stopped at its cap (--max-items)
  QString Problem;               // why the container could not be read; empty when it was
  QList<TVerdictEvent> Verdicts; // on the directory's answers

  // Adds AObject, or counts it once MaxListedObjects are kept.
  void Add(TListedObject AObject);
  // Not run when the container could not be read (a Problem), else failed
  // with a FAIL, else warning with a Warning, else passed.
  TTestStatus Status() const;
  // From Status(): 2 when the container could not be read, 1 when failed (or
  // with AStrict a warning), else 0.
  int ExitCode(bool AStrict) const;
};

// The line the runner prints for an object: id, class, title and the number
// of resources, separated by tabs, server text as visible escapes.
QString ListingLine(const TListedObject &AObject);

// The text report: the listing's lines, "and N more" when some were not
// kept, then an empty line and the verdicts as results-log lines. CR LF line
// ends, like the results log.
QByteArray BrowseReportText(const TBrowseListing &AListing);

// The JSON: "program", "schemaVersion", "device", "objectId", "objects"
// [{"container", "id", "title", "class", "childCount", "resources"
// [{"url", "protocolInfo", "size", "duration"}]}], "unlisted",
// "totalMatches", "capped", "problem", "checks" (as a run's), "warnings",
// "failures", "status", "exitCode".
QByteArray BrowseJson(const TBrowseListing &AListing, bool AStrict, int AExitCode);

// The HTML page (UTF-8), self-contained like the run report.
QByteArray BrowseHtml(const TBrowseListing &AListing, const QString &AProgram);
