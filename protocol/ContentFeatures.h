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

// The primary flags (first 8 hex digits of DLNA.ORG_FLAGS), each as its bit
// number, bit 31 being the most significant bit of the first digit.
enum class TPrimaryFlag : int {
  SenderPaced = 31,
  LimitedTimeSeek = 30,
  LimitedByteSeek = 29,
  PlayContainer = 28,
  S0Increasing = 27,
  SnIncreasing = 26,
  RtspPause = 25,
  StreamingTransfer = 24,
  InteractiveTransfer = 23,
  BackgroundTransfer = 22,
  HttpStalling = 21,
  DlnaV15 = 20,
};

// The bit number of a primary flag.
constexpr int FlagBit(TPrimaryFlag AFlag) {
  return static_cast<int>(AFlag);
}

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
  bool Flag(TPrimaryFlag AFlag) const { return Flag(FlagBit(AFlag)); }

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
