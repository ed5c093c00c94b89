#pragma once

// The judgments of the `directory` group (ExtDirectory.cpp): what a
// ContentDirectory stated about a resource, held against what the resource's
// answers say. Pure functions over the stated and the answered texts.

#include "ExtJudge.h"

#include <QString>

#include <optional>

// res@duration in the strict form renderers take: "H+:MM:SS[.F+]" or
// "H+:MM:SS.F0/F1" with F0 below F1, minutes and seconds of exactly two
// digits below 60. (The directory reader is lenient on purpose, to get a
// number out of what servers write; this says whether a renderer would.)
bool StrictResourceDuration(const QString &AText);

// The MIME type of a protocolInfo (third field) against a Content-Type:
// type/subtype case-insensitive, and every parameter the protocolInfo states
// present with the same value (more parameters in the answer are fine).
// ARequest names the request for the verdict's text.
TJudgment JudgeMimeType(const QString &AStated, const QString &AContentType,
                        const QString &ARequest);

// res@bitrate (bytes per second by the rule) against ASize ÷ ADuration:
// about eight times too large is bit/s given where bytes/s are meant
// (Warning); within ±20 % a Pass; else Information. AConverted: DLNA.ORG_CI.
TJudgment JudgeBitrate(qint64 ABitrate, qint64 ASize, double ADurationSeconds,
                       std::optional<bool> AConverted);

// The fourth protocolInfo field against a contentFeatures.dlna.org value
// sent for the same resource: the fields both state (DLNA.ORG_PN, the OP
// bits, DLNA.ORG_CI, the primary FLAGS) that differ, as plain English; empty
// when they agree.
QStringList FeatureDifferences(const QString &AStated, const QString &ASent);
