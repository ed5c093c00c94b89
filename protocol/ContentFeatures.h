#pragma once

// Reads a contentFeatures.dlna.org value (the fourth field of a protocolInfo)
// completely: profile, operations, play speeds, conversion indicator, flags,
// maximum speed and any other field, with every break of its grammar as a
// plain-English finding. Nothing here throws; a value of any length or bytes
// gives a bounded list of findings.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One NAME=value field as sent (the name before the first "=").
struct TFeatureField {
  QString Name;
  QString Value;
  bool HasEquals = true;
};

// The primary flags (first 8 hex digits of DLNA.ORG_FLAGS) by bit number,
// bit 31 being the most significant bit of the first digit.
enum TPrimaryFlagBit : int {
  pfSenderPaced = 31,
  pfLimitedTimeSeek = 30,
  pfLimitedByteSeek = 29,
  pfPlayContainer = 28,
  pfS0Increasing = 27,
  pfSnIncreasing = 26,
  pfRtspPause = 25,
  pfStreamingTransfer = 24,
  pfInteractiveTransfer = 23,
  pfBackgroundTransfer = 22,
  pfHttpStalling = 21,
  pfDlnaV15 = 20,
};

// The English name of a primary flag bit ("sender paced", "DLNA v1.5", ...);
// "bit N" for a bit without a name here.
QString PrimaryFlagName(int ABit);

struct TContentFeatures {
  bool Wildcard = false; // the value was "*": no features stated

  std::optional<QString> ProfileName; // DLNA.ORG_PN

  bool HasOperations = false; // DLNA.ORG_OP present and two binary digits
  bool TimeSeek = false;      // its first digit
  bool ByteSeek = false;      // its second digit

  std::optional<QStringList> PlaySpeeds; // DLNA.ORG_PS, split at ","

  std::optional<bool> Converted; // DLNA.ORG_CI: 1 = converted (transcoded)

  bool HasFlags = false;    // DLNA.ORG_FLAGS present and 32 hex digits
  quint32 PrimaryFlags = 0; // its first 8 digits
  QList<int> SetFlagBits;   // the set primary bits, 31 first
  QStringList SetFlagNames; // PrimaryFlagName of each of them
  QString ReservedFlags;    // its last 24 digits
  bool Flag(int ABit) const { return HasFlags && (PrimaryFlags >> ABit & 1u) != 0; }

  std::optional<QString> MaxSpeed; // DLNA.ORG_MAXSP

  QList<TFeatureField> Fields;        // every non-empty field, in order
  QList<TFeatureField> UnknownFields; // those with a name not read above

  // Grammar breaks in plain English, at most MaxFindings of them; the last
  // one says how many more were left out.
  QStringList Findings;
  static constexpr int MaxFindings = 16;
};

// The first field of each known name counts; a name in another letter case
// is read too, with a finding. A recognised field whose value breaks its
// grammar is reported and left unset (HasOperations/HasFlags false, the
// optional empty) except PN, PS and MAXSP, which keep the text as sent.
TContentFeatures DecodeContentFeatures(const QString &AValue);
