/*
 * Reads runs of decimal digits into a qint64 and quotes foreign text for findings, each with a
 * UTF-16 and a byte overload. Both ParseDecimal overloads share one template; the byte one wraps
 * its view in a small adapter whose elements answer unicode() as QChar does. The byte QuotedEcho
 * widens its bytes as Latin-1 and hands them to the string QuotedEcho, so both escape alike.
 */
#include "GrammarBasics.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// AValue is zeroed first and written again only on Ok, so a caller never sees a partial or wrapped
// number.
template <typename TView> TDecimalResult ParseDigits(TView AText, qint64 &AValue) {
  AValue = 0;
  if (AText.isEmpty())
    return TDecimalResult::NotDigits;
  // An overflow does not end the scan: a later non-digit still makes the result NotDigits, so
  // TooLarge means digits only, just too many.
  bool tooLarge = false;
  qint64 value = 0;
  for (const auto c : AText) {
    const int code = int(c.unicode());
    if (code < '0' || code > '9')
      return TDecimalResult::NotDigits;
    const int digit = code - '0';
    // Tested before multiplying so nothing wraps. With value 922337203685477580, digit 7 passes
    // ((max - 7) / 10 equals value) and gives the qint64 maximum, while digit 8 fails ((max - 8) /
    // 10 is one less).
    if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
      tooLarge = true;
    else
      value = value * 10 + digit;
  }
  if (tooLarge)
    return TDecimalResult::TooLarge;
  AValue = value;
  return TDecimalResult::Ok;
}

// A view of bytes whose elements answer unicode() like QChar does.
struct TByteChar {
  char Byte;
  unsigned unicode() const { return static_cast<unsigned char>(Byte); }
};

// Gives the byte view just what ParseDigits uses: isEmpty and a begin/end pair for the range-for
// loop.
struct TByteChars {
  QByteArrayView Bytes;
  bool isEmpty() const { return Bytes.isEmpty(); }
  struct TIterator {
    const char *Position;
    TByteChar operator*() const { return {*Position}; }
    TIterator &operator++() {
      ++Position;
      return *this;
    }
    bool operator!=(const TIterator &AOther) const { return Position != AOther.Position; }
  };
  TIterator begin() const { return {Bytes.data()}; }
  TIterator end() const { return {Bytes.data() + Bytes.size()}; }
};

} // namespace

TDecimalResult ParseDecimal(QStringView AText, qint64 &AValue) {
  return ParseDigits(AText, AValue);
}

TDecimalResult ParseDecimal(QByteArrayView AText, qint64 &AValue) {
  return ParseDigits(TByteChars{AText}, AValue);
}

QString QuotedEcho(QStringView AText, qsizetype AMaxChars) {
  // The cut counts source characters, not the escaped output, so the echo can be longer than
  // AMaxChars once escapes are added.
  const bool cut = AText.size() > AMaxChars;
  const QStringView shown = cut ? AText.left(AMaxChars) : AText;
  QString echo;
  // Eight extra covers the two quotes, the dots and a few escapes before the string has to grow.
  echo.reserve(shown.size() + 8);
  echo += u'"';
  for (const QChar c : shown) {
    const char16_t u = c.unicode();
    if (u == u'\r')
      echo += u"\\r"_s;
    else if (u == u'\n')
      echo += u"\\n"_s;
    else if (u == u'\t')
      echo += u"\\t"_s;
    else if (u == u'"' || u == u'\\')
      echo += QChar(u'\\'), echo += c;
    else if (u < 0x20 || (u >= 0x7F && u < 0xA0))
      echo += u"\\x"_s + QString::number(u, 16).rightJustified(2, u'0');
    else if (u > 0xFF && (!c.isPrint() || c.isSurrogate()))
      echo += u"\\u"_s + QString::number(u, 16).rightJustified(4, u'0');
    else
      echo += c;
  }
  if (cut)
    echo += u"..."_s;
  echo += u'"';
  return echo;
}

// The bytes are cut here, before widening. The string overload then gets a text no longer than
// AMaxChars and adds no dots of its own. So the dots are inserted here, just before the closing
// quote.
QString QuotedEcho(QByteArrayView AText, qsizetype AMaxChars) {
  const bool cut = AText.size() > AMaxChars;
  QString text = QString::fromLatin1(cut ? AText.first(AMaxChars) : AText);
  QString echo = QuotedEcho(QStringView(text), AMaxChars);
  if (cut)
    echo.insert(echo.size() - 1, u"..."_s);
  return echo;
}
