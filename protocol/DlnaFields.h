#pragma once

// Readers for the two DLNA response headers the suite judges: the operation
// flags inside contentFeatures.dlna.org and the answered TimeSeekRange.dlna.org.

#include <QString>

// The DLNA.ORG_OP field of a contentFeatures.dlna.org value: its first
// character tells time seek, its second byte seek.
struct TOperationFlags {
  bool Found = false; // a DLNA.ORG_OP field was present
  QString Value;      // everything after its "=" (empty when not found)
  bool TimeSeek = false;
  bool ByteSeek = false;
};

// The value is split at every ";" into NAME=value fields; the first field whose
// name (the part before its first "=") is DLNA.ORG_OP, letter case ignored,
// counts. Nothing is trimmed: a blank after a ";" hides the field.
TOperationFlags ParseOperationFlags(const QString &AContentFeatures);

// The three times of an answered time range "npt=START-END/DURATION", in
// seconds; a field that is missing or unreadable is 0.
struct TTimeRange {
  double Start = 0;
  double End = 0;
  double Duration = 0;
  int FieldCount = 0; // how many of the three fields the value held
};

// The first "npt=" (any letter case) is removed, the first "-" and then the
// first "/" become line breaks, and each line is read with ParseSeconds. A
// trailing part such as " bytes=A-B/SIZE" stays in the duration's field and
// makes it unreadable.
TTimeRange ParseTimeSeekRange(const QString &AValue);
