// libFuzzer target for the XML stream reader: any bytes are written into a
// TUPnP_XmlStream (in pieces, as a body writer does) and walked with every
// reader operation. Checked on every step: each text handed out is a stretch
// of the content at the offset it claims (so nothing was read from outside
// it), NextTag and NextPeer never move the cursor backwards, and every walk
// ends within a bound. Writer operations are exercised on the same stream.
#define FUZZ_TARGET_NAME "xml_fuzz"
#include "FuzzCheck.h"
#include "UPnP_XmlStreamer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Deterministic choices drawn from the input itself, so a crash reproduces.
class TChoices {
public:
  explicit TChoices(std::string_view AInput) {
    FState = 1469598103934665603ull;
    for (const char c : AInput)
      FState = (FState ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  std::uint64_t Next() {
    std::uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  qint64 Below(qint64 ALimit) {
    return ALimit <= 0 ? 0 : static_cast<qint64>(Next() % static_cast<std::uint64_t>(ALimit));
  }

private:
  std::uint64_t FState;
};

// The text ATextLength bytes long at AOffset, if that stretch lies inside the content.
bool IsStretchAt(const QByteArray &AContent, qint64 AOffset, const QByteArray &AText) {
  return AOffset >= 0 && AOffset + AText.size() <= AContent.size() &&
         AContent.mid(AOffset, AText.size()) == AText;
}

// A plain, unoptimised cut of the tag at AStart, byte by byte as the reader's
// rules say, to compare the stream's (scanning, remembering) answers against.
// It assumes the end of the data has not been met before the cut.
struct TReferenceTag {
  QByteArray TagName, FullTagName, ExtendedTagName, TagValue;
  bool Found = false;
  qint64 TagEnd = -1;
  bool Eof = false;
};

bool IsNameEndingByte(char AByte) {
  const auto b = static_cast<unsigned char>(AByte);
  return b <= 0x20 || b == '/' || b == '>';
}

TReferenceTag ReferenceCut(const QByteArray &AContent, qint64 AStart) {
  TReferenceTag r;
  const qint64 n = AContent.size();
  qint64 p = AStart;
  while (p < n && !IsNameEndingByte(AContent[p]))
    ++p;
  if (p >= n) {
    r.Eof = true;
    return r;
  }
  r.FullTagName = AContent.mid(AStart, p - AStart);
  const qsizetype colon = r.FullTagName.indexOf(':');
  r.TagName = colon < 0 ? r.FullTagName : r.FullTagName.mid(colon + 1);
  qint64 q = p;
  while (q < n && AContent[q] != '\0' && AContent[q] != '>')
    ++q;
  r.ExtendedTagName = AContent.mid(AStart, q - AStart);
  if (r.TagName.isEmpty())
    return r;
  qint64 t = AStart;
  while (t < n && AContent[t] != '>')
    ++t;
  if (t >= n) {
    r.Eof = true;
    return r;
  }
  if (AContent[t - 1] == '/')
    return r;
  const qint64 len = r.FullTagName.size();
  for (qint64 i = t; i + len <= n; ++i) {
    if (AContent[i] == '\0')
      break;
    if (std::memcmp(AContent.constData() + i, r.FullTagName.constData(),
                    static_cast<std::size_t>(len)) != 0)
      continue;
    if (i >= 2 && AContent[i - 2] == '<' && AContent[i - 1] == '/' && i + len < n &&
        (static_cast<unsigned char>(AContent[i + len]) <= 0x20 || AContent[i + len] == '>')) {
      r.Found = true;
      r.TagEnd = i - 2;
      r.TagValue = AContent.mid(t + 1, i - 2 - (t + 1));
      break;
    }
  }
  return r;
}

QByteArray ReferenceAttribute(const QByteArray &AExtended, const QByteArray &AName) {
  if (AName.isEmpty())
    return {};
  const qint64 n = AExtended.size();
  const qint64 len = AName.size();
  for (qint64 i = 1; i + len <= n; ++i) {
    const char lead = AExtended[i - 1];
    if (std::memcmp(AExtended.constData() + i, AName.constData(), static_cast<std::size_t>(len)) !=
            0 ||
        !(lead == '\t' || lead == '\n' || lead == '\r' || lead == ' ' || lead == ':') ||
        i + len + 1 >= n || AExtended[i + len] != '=' || AExtended[i + len + 1] != '"')
      continue;
    const qsizetype close = AExtended.indexOf('"', i + len + 2);
    return close < 0 ? QByteArray() : AExtended.mid(i + len + 2, close - (i + len + 2));
  }
  return {};
}

// Reads every property of the current tag and checks that each lies where it must.
void CheckCurrentTag(TUPnP_XmlStream &AStream, const QByteArray &AContent, TChoices &AChoices) {
  const qint64 size = AContent.size();
  const qint32 start = AStream.TokenStart();
  CHECK(start >= 0);
  if (start >= size)
    CHECK(AStream.Eof());

  // Properties are read in an order drawn from the input: the order matters,
  // since cutting a name or a value moves the scan cursor.
  const bool fresh = !AStream.Eof() && AStream.PropertyAvailableFlags().IsEmpty();
  const int order = static_cast<int>(AChoices.Below(4));
  QByteArray value;
  if (order == 1)
    value = AStream.TagValue();
  const QByteArray fullName = AStream.FullTagName();
  const QByteArray name = AStream.TagName();
  const QByteArray extended = AStream.ExtendedTagName();
  if (order != 1)
    value = AStream.TagValue();
  CHECK(AStream.TokenStart() == start); // reading never moves the cursor

  if (fresh) {
    const TReferenceTag r = ReferenceCut(AContent, start);
    CHECK(name == r.TagName);
    CHECK(fullName == r.FullTagName);
    CHECK(extended == r.ExtendedTagName);
    CHECK(value == r.TagValue);
    CHECK(AStream.Eof() == r.Eof);
    if (r.Found)
      CHECK(AStream.TagEnd() == r.TagEnd);
    CHECK(AStream.FullTagValue().isEmpty() == !r.Found);
    for (const QByteArray &attName : {QByteArray("Name"), QByteArray("a"), extended.mid(1, 3)})
      CHECK(AStream.TagAttributeValue(attName) == ReferenceAttribute(extended, attName));
  }

  if (!fullName.isEmpty()) {
    CHECK(IsStretchAt(AContent, start, fullName));
    CHECK(start + fullName.size() < size); // a name that reaches the end is no name
  }
  CHECK(fullName.endsWith(name));
  CHECK(extended.startsWith(fullName));
  if (!extended.isEmpty())
    CHECK(IsStretchAt(AContent, start, extended));
  CHECK(!extended.contains('>') && !extended.contains('\0'));

  if (!value.isEmpty()) {
    const qint32 tagEnd = AStream.TagEnd();
    CHECK(IsStretchAt(AContent, qint64{tagEnd} - value.size(), value));
    CHECK(tagEnd > start);
    CHECK(IsStretchAt(AContent, tagEnd, "</" + fullName));
  }

  const QByteArray full = AStream.FullTagValue();
  if (!full.isEmpty()) {
    const qint64 from = start > 0 ? start - 1 : 0;
    CHECK(IsStretchAt(AContent, from, full));
    CHECK(full.contains(value));
  }

  // Attribute names: the usual ones, and one cut from the tag itself.
  QByteArray ownName = extended.mid(fullName.size() + 1);
  ownName.truncate(static_cast<qsizetype>(AChoices.Below(ownName.size() + 1)));
  for (const QByteArray &attName : {QByteArray("Name"), QByteArray("Status"), ownName}) {
    const QByteArray attValue = AStream.TagAttributeValue(attName);
    CHECK(attValue == AStream.GetTagAttributeValue(attName));
    if (!attValue.isEmpty())
      CHECK(extended.contains(attValue));
    CHECK(!attValue.contains('"'));
  }

  // Cached: a second read gives the same texts.
  CHECK(AStream.TagName() == name);
  CHECK(AStream.FullTagName() == fullName);
  CHECK(AStream.ExtendedTagName() == extended);
  CHECK(AStream.TagValue() == value);
}

// A move that must never go backwards. A strict one (NextTag, NextPeer) moves
// at least one byte or reaches the end; GotoTagName may stay on the current tag.
template <typename TMove>
void CheckForwardMove(TUPnP_XmlStream &AStream, TMove AMove, bool AStrict = true) {
  const qint32 before = AStream.TokenStart();
  const bool wasEof = AStream.Eof();
  AMove();
  const qint32 after = AStream.TokenStart();
  CHECK(after >= before);
  if (AStrict)
    CHECK(after > before || AStream.Eof());
  if (wasEof)
    CHECK(AStream.Eof());
  CHECK(after <= std::max<qint64>(before, AStream.size())); // never past the end by itself
}

void WalkWithNextTag(TUPnP_XmlStream &AStream, const QByteArray &AContent, TChoices &AChoices) {
  AStream.ResetParser();
  qint64 steps = 0;
  while (!AStream.Eof()) {
    CHECK(++steps <= AContent.size() + 1); // each step moves at least one byte
    CheckCurrentTag(AStream, AContent, AChoices);
    CheckForwardMove(AStream, [&] { AStream.NextTag(); });
  }
  CheckCurrentTag(AStream, AContent, AChoices);
}

void WalkWithNextPeer(TUPnP_XmlStream &AStream, const QByteArray &AContent, TChoices &AChoices) {
  AStream.ResetParser();
  qint64 steps = 0;
  while (!AStream.Eof()) {
    CHECK(++steps <= AContent.size() + 1);
    if (AChoices.Below(2) == 0)
      CheckCurrentTag(AStream, AContent, AChoices);
    CheckForwardMove(AStream, [&] { AStream.NextPeer(); });
  }
  CheckForwardMove(AStream, [&] { AStream.NextPeer(); });
}

void WalkWithGotoTagName(TUPnP_XmlStream &AStream, const QByteArray &AContent) {
  AStream.ResetParser();
  const QByteArray firstName = AStream.TagName();
  for (const QByteArray &wanted : {QByteArray("Field"), firstName, QByteArray("\x01")}) {
    AStream.ResetParser();
    qint64 steps = 0;
    for (;;) {
      CHECK(++steps <= AContent.size() + 2);
      bool found = false;
      CheckForwardMove(
          AStream, [&] { found = AStream.GotoTagName(wanted); }, false);
      if (!found) {
        CHECK(AStream.Eof());
        break;
      }
      CHECK(AStream.TagName() == wanted);
      if (AStream.Eof()) // an empty name can be "found" at the end
        break;
      CheckForwardMove(AStream, [&] { AStream.NextTag(); });
    }
  }
}

// Any order of operations, with positions anywhere (also outside the content).
void WalkAtRandom(TUPnP_XmlStream &AStream, const QByteArray &AContent, TChoices &AChoices) {
  AStream.ResetParser();
  const qint64 size = AContent.size();
  const int steps = 64;
  for (int i = 0; i < steps; ++i) {
    switch (AChoices.Below(10)) {
    case 0:
      CheckForwardMove(AStream, [&] { AStream.NextTag(); });
      break;
    case 1:
      CheckForwardMove(AStream, [&] { AStream.NextPeer(); });
      break;
    case 2:
      AStream.MoveParser(static_cast<qint32>(AChoices.Below(size + 4) - 2));
      break;
    case 3:
      AStream.MoveParser(AStream.TokenStart());
      break;
    case 4:
      AStream.ResetParser();
      break;
    case 5: {
      // A tag reached by a move (not after a scan ran off the end) is cut the
      // same way when its TokenStart is given back to MoveParser.
      const bool fresh = !AStream.Eof() && !AStream.PropertyAvailableFlags().Contains(
                                               TPropertyAvailableFlag::paTagName);
      const qint32 mark = AStream.TokenStart();
      const QByteArray name = AStream.TagName();
      AStream.NextTag();
      AStream.MoveParser(mark);
      if (fresh)
        CHECK(AStream.TagName() == name);
      break;
    }
    case 6:
      CHECK(AStream.FullTagValue().size() <= size);
      break;
    case 7: {
      const QByteArray wanted = AChoices.Below(2) ? QByteArray("Field") : AStream.TagName();
      CheckForwardMove(
          AStream, [&] { AStream.GotoTagName(wanted); }, false);
      break;
    }
    default:
      CheckCurrentTag(AStream, AContent, AChoices);
      break;
    }
  }
}

void ExerciseWriter(TUPnP_XmlStream &AStream, const QByteArray &AContent, TChoices &AChoices) {
  AStream.ResetParser();
  const QByteArray local = AStream.TagName();
  const QByteArray name = AStream.FullTagName();
  const QByteArray value = AStream.TagValue();
  AStream.Clear();
  CHECK(AStream.size() == 0 && AStream.Eof() && AStream.TagName().isEmpty());

  CHECK(AStream.WriteTagAttributesAndValue(name, {QByteArray("Name")}, {value}, value));
  const qint64 expected =
      2 * name.size() + 5 + (value.isEmpty() ? 0 : 8 + value.size()) + value.size();
  CHECK(AStream.size() == expected);
  if (!local.isEmpty() && !value.contains('<') && !value.contains('>') && !value.contains('\0')) {
    // An element written from a name and a plain value reads back as written.
    AStream.MoveParser(1);
    CHECK(AStream.FullTagName() == name);
    CHECK(AStream.TagValue() == value);
  }
  AStream.Clear();
  const qint64 split = AChoices.Below(AContent.size() + 1);
  CHECK(AStream.WriteValues({AContent.left(split), AContent.mid(split)}));
  CHECK(AStream.Data() == AContent);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *AData, std::size_t ASize) {
  const QByteArray content(reinterpret_cast<const char *>(AData), static_cast<qsizetype>(ASize));
  TChoices choices(std::string_view(content.constData(), ASize));

  TUPnP_XmlStream stream;
  // Filled in pieces through QIODevice::write, the way a response body arrives.
  for (qint64 at = 0; at < content.size();) {
    const qint64 piece = 1 + choices.Below(content.size() - at);
    CHECK(stream.write(content.constData() + at, piece) == piece);
    at += piece;
  }
  CHECK(stream.Data() == content && stream.pos() == content.size());

  WalkWithNextTag(stream, content, choices);
  WalkWithNextPeer(stream, content, choices);
  WalkWithGotoTagName(stream, content);
  WalkAtRandom(stream, content, choices);
  // Reading left the content and the stream position alone.
  CHECK(stream.Data() == content && stream.pos() == content.size());
  CHECK(stream.AsText() == content);

  ExerciseWriter(stream, content, choices);
  return 0;
}
