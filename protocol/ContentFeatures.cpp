/*
 * Parses a contentFeatures value field by field and checks each against its grammar.
 * DecodeContentFeatures splits at ";" and at the first "=", maps known names to their canonical
 * spelling and hands the first of each to a check that fills TContentFeatures; the small
 * predicates test the characters of values. Every complaint goes through one TFindings bound to
 * the result's Findings, which caps the list and, when destroyed at the end of the parse, adds a
 * line counting what it dropped.
 */
#include "ContentFeatures.h"

#include "GrammarBasics.h"

#include <array>

using namespace Qt::StringLiterals;

namespace {

// Collects findings up to the cap and counts the rest.
class TFindings {
public:
  explicit TFindings(QStringList &AList) : FList(AList) {}
  ~TFindings() {
    if (FLeftOut > 0)
      FList += u"... and %1 more findings"_s.arg(FLeftOut);
  }
  TFindings(const TFindings &) = delete;
  TFindings &operator=(const TFindings &) = delete;
  // Add keeps at most MaxFindings - 1 entries, leaving the last place for the destructor's count
  // line: with 20 findings, 15 are kept and the sixteenth line reads "... and 5 more findings".
  void Add(const QString &AText) {
    if (FList.size() < TContentFeatures::MaxFindings - 1)
      FList += AText;
    else
      ++FLeftOut;
  }

private:
  QStringList &FList;
  qint64 FLeftOut = 0;
};

// The fields the guidelines recommend in this order, and their rank in it.
constexpr std::array<const char16_t *, 5> OrderedNames = {
    u"DLNA.ORG_PN", u"DLNA.ORG_OP", u"DLNA.ORG_PS", u"DLNA.ORG_CI", u"DLNA.ORG_FLAGS"};

// MAXSP and unknown names get -1 and take no part in the order check.
int OrderRank(const QString &AName) {
  for (size_t i = 0; i < OrderedNames.size(); ++i)
    if (AName == QStringView(OrderedNames[i]))
      return int(i);
  return -1;
}

bool IsDigit(QChar AChar) {
  return AChar >= u'0' && AChar <= u'9';
}

bool IsHexDigit(QChar AChar) {
  return IsDigit(AChar) || (AChar >= u'a' && AChar <= u'f') || (AChar >= u'A' && AChar <= u'F');
}

bool AllOf(QStringView AText, bool (*APredicate)(QChar)) {
  for (const QChar c : AText)
    if (!APredicate(c))
      return false;
  return true;
}

bool IsProfileChar(QChar AChar) {
  return IsDigit(AChar) || (AChar >= u'A' && AChar <= u'Z') || (AChar >= u'a' && AChar <= u'z') ||
         AChar == u'_';
}

// A play speed: an optional "-", digits, and an optional "/" with digits.
bool IsPlaySpeed(QStringView ASpeed) {
  // "-2" and "1/2" pass; "1/", "-" and "--1" fail, as only one leading "-" is removed and both
  // sides of the slash need digits.
  QStringView rest = ASpeed;
  if (rest.startsWith(u'-'))
    rest = rest.mid(1);
  const qsizetype slash = rest.indexOf(u'/');
  const QStringView numerator = slash < 0 ? rest : rest.left(slash);
  if (numerator.isEmpty() || !AllOf(numerator, IsDigit))
    return false;
  if (slash < 0)
    return true;
  const QStringView denominator = rest.mid(slash + 1);
  return !denominator.isEmpty() && AllOf(denominator, IsDigit);
}

// A decimal number with an optional fraction.
bool IsDecimal(QStringView AText) {
  // "1.5" and "2" pass; ".5", "1." and "1.2.3" fail, the last since its fraction "2.3" holds a
  // dot.
  const qsizetype dot = AText.indexOf(u'.');
  const QStringView whole = dot < 0 ? AText : AText.left(dot);
  if (whole.isEmpty() || !AllOf(whole, IsDigit))
    return false;
  return dot < 0 || (AText.size() > dot + 1 && AllOf(AText.mid(dot + 1), IsDigit));
}

} // namespace

QString PrimaryFlagName(int ABit) {
  // Any int is a value of TPrimaryFlag (its type is int): bits without a
  // name here fall to the default.
  switch (static_cast<TPrimaryFlag>(ABit)) {
  case TPrimaryFlag::SenderPaced:
    return u"sender paced"_s;
  case TPrimaryFlag::LimitedTimeSeek:
    return u"limited operations time-based seek"_s;
  case TPrimaryFlag::LimitedByteSeek:
    return u"limited operations byte-based seek"_s;
  case TPrimaryFlag::PlayContainer:
    return u"DLNA play container"_s;
  case TPrimaryFlag::S0Increasing:
    return u"S0 increasing"_s;
  case TPrimaryFlag::SnIncreasing:
    return u"SN increasing"_s;
  case TPrimaryFlag::RtspPause:
    return u"RTSP pause"_s;
  case TPrimaryFlag::StreamingTransfer:
    return u"streaming transfer mode"_s;
  case TPrimaryFlag::InteractiveTransfer:
    return u"interactive transfer mode"_s;
  case TPrimaryFlag::BackgroundTransfer:
    return u"background transfer mode"_s;
  case TPrimaryFlag::HttpStalling:
    return u"HTTP connection stalling"_s;
  case TPrimaryFlag::DlnaV15:
    return u"DLNA v1.5"_s;
  default:
    return u"bit %1"_s.arg(ABit);
  }
}

TContentFeatures DecodeContentFeatures(const QString &AValue) {
  TContentFeatures features;
  TFindings findings(features.Findings);
  // Only the exact value "*" is the wildcard; "*;A=1" is read as fields, the "*" one without "=".
  if (AValue == u"*") {
    features.Wildcard = true;
    return features;
  }
  if (AValue.isEmpty()) {
    findings.Add(u"the value is empty (\"*\" states no features)"_s);
    return features;
  }

  QStringList seen; // canonical names already read
  int highestRank = -1;
  QString highestName;
  qsizetype position = 0;
  qint64 fieldNumber = 0;
  // The loop runs while position <= size so that a trailing ";" yields one more, empty field: for
  // "A=1;" the second pass finds no ";" from 4, reads an empty text and reports field 2; position
  // becomes 5 and the loop ends.
  while (position <= AValue.size()) {
    qsizetype end = AValue.indexOf(u';', position);
    if (end < 0)
      end = AValue.size();
    const QStringView text = QStringView(AValue).mid(position, end - position);
    ++fieldNumber;
    position = end + 1;
    if (text.isEmpty()) {
      findings.Add(
          u"field %1 is empty (a \";\" at the start or end, or two in a row)"_s.arg(fieldNumber));
      continue;
    }
    TFeatureField field;
    const qsizetype equals = text.indexOf(u'=');
    field.HasEquals = equals >= 0;
    field.Name = (equals < 0 ? text : text.left(equals)).toString();
    field.Value = equals < 0 ? QString() : text.mid(equals + 1).toString();
    // Every non-empty field reaches Fields before any check, repeated and malformed ones included,
    // so Fields mirrors the value as sent.
    features.Fields += field;
    if (!field.HasEquals) {
      findings.Add(u"field %1 has no \"=\": %2"_s.arg(fieldNumber).arg(QuotedEcho(text)));
      features.UnknownFields += field;
      continue;
    }

    // The canonical spelling of a known name, letter case ignored.
    QString name;
    static const std::array<const char16_t *, 6> known = {u"DLNA.ORG_PN",    u"DLNA.ORG_OP",
                                                          u"DLNA.ORG_PS",    u"DLNA.ORG_CI",
                                                          u"DLNA.ORG_FLAGS", u"DLNA.ORG_MAXSP"};
    // Case is ignored, so "dlna.org_op" is read as DLNA.ORG_OP, with a finding on its spelling.
    for (const char16_t *candidate : known)
      if (field.Name.compare(QStringView(candidate), Qt::CaseInsensitive) == 0)
        name = QString::fromUtf16(candidate);
    if (name.isEmpty()) {
      features.UnknownFields += field;
      continue;
    }
    if (name != field.Name)
      findings.Add(u"field name %1 should be written %2"_s.arg(QuotedEcho(field.Name)).arg(name));
    // A repeated name, caught before the order and value checks, adds one finding; its value stays
    // in Fields only.
    if (seen.contains(name)) {
      findings.Add(u"%1 appears more than once; the first one counts"_s.arg(name));
      continue;
    }
    seen += name;
    if (const int rank = OrderRank(name); rank >= 0) {
      // highestRank holds the highest rank seen so far: for OP then PN, PN (rank 0) is below OP
      // (rank 1) and is reported as coming after DLNA.ORG_OP.
      if (rank < highestRank)
        findings.Add(u"%1 comes after %2; the recommended order is PN, OP, PS, CI, FLAGS"_s.arg(
            name, highestName));
      else
        highestRank = rank, highestName = name;
    }

    const QString &value = field.Value;
    const QString got = QuotedEcho(value);
    if (name == u"DLNA.ORG_PN") {
      // ProfileName is set before the check, so an invalid name is kept as sent.
      features.ProfileName = value;
      if (value.isEmpty() || !AllOf(value, IsProfileChar))
        findings.Add(
            u"DLNA.ORG_PN must be a profile name of letters, digits and \"_\", got %1"_s.arg(got));
    } else if (name == u"DLNA.ORG_OP") {
      if (value.size() == 2 && (value[0] == u'0' || value[0] == u'1') &&
          (value[1] == u'0' || value[1] == u'1')) {
        features.HasOperations = true;
        features.TimeSeek = value[0] == u'1';
        features.ByteSeek = value[1] == u'1';
      } else {
        findings.Add(u"DLNA.ORG_OP must be two binary digits, got %1"_s.arg(got));
      }
    } else if (name == u"DLNA.ORG_PS") {
      // An empty item, as in "1,,2", makes the whole list invalid, but the split list is still
      // stored.
      features.PlaySpeeds = value.split(u',');
      bool valid = !value.isEmpty();
      for (const QString &speed : *features.PlaySpeeds)
        valid = valid && IsPlaySpeed(speed);
      if (!valid)
        findings.Add(
            u"DLNA.ORG_PS must be a comma-separated list of speeds such as -2,1/2,2, got %1"_s.arg(
                got));
    } else if (name == u"DLNA.ORG_CI") {
      if (value == u"0" || value == u"1")
        features.Converted = value == u"1";
      else
        findings.Add(u"DLNA.ORG_CI must be 0 or 1, got %1"_s.arg(got));
    } else if (name == u"DLNA.ORG_FLAGS") {
      // Eight hex digits fill 32 bits, so toUInt cannot overflow here. For "01700000" and 24
      // zeros, PrimaryFlags is 0x01700000 and the loop records bits 24, 22, 21 and 20, highest
      // first.
      if (value.size() == 32 && AllOf(value, IsHexDigit)) {
        features.HasFlags = true;
        features.PrimaryFlags = value.left(8).toUInt(nullptr, 16);
        features.ReservedFlags = value.mid(8);
        for (int bit = 31; bit >= 0; --bit) {
          if ((features.PrimaryFlags >> bit & 1u) == 0)
            continue;
          features.SetFlagBits += bit;
          features.SetFlagNames += PrimaryFlagName(bit);
        }
        if (!AllOf(features.ReservedFlags, [](QChar c) { return c == u'0'; }))
          findings.Add(
              u"the last 24 digits of DLNA.ORG_FLAGS are reserved and must be 0, got %1"_s.arg(
                  QuotedEcho(features.ReservedFlags)));
      } else {
        findings.Add(
            u"DLNA.ORG_FLAGS must be 32 hexadecimal digits, got %1 (%2 characters)"_s.arg(got).arg(
                value.size()));
      }
    } else if (name == u"DLNA.ORG_MAXSP") {
      // MaxSpeed keeps the text as sent; it is not converted to a number here.
      features.MaxSpeed = value;
      if (!IsDecimal(value))
        findings.Add(u"DLNA.ORG_MAXSP must be a decimal number, got %1"_s.arg(got));
    }
  }
  return features;
}
