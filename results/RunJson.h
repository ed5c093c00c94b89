#pragma once

// The run model as the runner's JSON file (docs/results-json.md) and back:
// one writer and one reader of the same layout, so that a saved run compares
// with a live one exactly as two live runs would.

#include "ResultFiles.h"
#include "RunModel.h"

#include <QByteArray>
#include <QJsonArray>
#include <QString>

// The version of the JSON's layout; raised whenever a field changes meaning
// or goes away (new fields keep it).
inline constexpr int JsonSchemaVersion = 1;
// The "program" of the files this reader takes.
inline constexpr char16_t RunJsonProgram[] = u"ovseektest";

// The run as JSON: the target, per test its number, title, status, verdicts
// as lines and as data, its exchanges with their heads and timings, duration
// and lines, and the whole log. AExitCode is the runner's exit status (a
// comparison with a baseline may have raised the run's own).
QByteArray JsonResults(const TRunModel &ARun, const TRunTarget &ATarget, bool AStrict,
                       int AExitCode);

// Reads the runner's JSON into ARun. AName names the file in messages. Fails,
// with a message in AError and ARun as it was, when the text is not JSON, not
// a result file of this program, or of another schema version.
//
// Read: "program" (must be "ovseektest"), "schemaVersion" (must equal
// JsonSchemaVersion), "seconds", "finished", "completed", "deadlineReached",
// "interrupted"; per entry of "tests": "number", "title", "status",
// "skipReason", "seconds", "checks": [{"kind": "pass"|"warning"|"fail"|
// "information" (any case), "check", "text", "expected", "measured"}] or, when
// there are no check objects, "failures" and "warnings" as arrays of texts;
// "exchanges": [{"method", "url", "statusCode", "statusLine", "bodyBytes",
// "cutOff", "error", "timings": {"nameLookup", "connect", "preTransfer",
// "firstByte", "total"} (seconds, null unknown)}]. Outside the tests:
// "generalChecks", else "generalFailures" and "generalWarnings". Anything
// else is ignored. A field that is read but has another type (a number where
// a text belongs, an object for an array) makes the file unreadable: false,
// and AError names the field.
bool ReadRunJson(const QByteArray &AJson, const QString &AName, TRunModel &ARun, QString &AError);

// Verdicts as the JSON's check objects: {"kind", "check", "text", "expected",
// "measured"} each, as "checks" and "generalChecks" hold them.
QJsonArray ChecksJson(const QList<TVerdictEvent> &AChecks);

// A result file larger than this is no result file of ours (a run's JSON is a
// few hundred KiB); it is not read into memory.
inline constexpr qint64 MaxRunFileBytes = 64 * 1024 * 1024;

// ReadRunJson of a file, read only up to MaxRunFileBytes.
bool ReadRunJsonFile(const QString &AFileName, TRunModel &ARun, QString &AError);
