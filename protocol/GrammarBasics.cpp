/*
 * Implements the shared decimal reader and the quoted echo. One digit loop, written as a template
 * over the text type, serves both UTF-16 views and raw byte views. For bytes, a small adapter
 * makes each byte answer unicode() the way a QChar does. Both echo overloads wrap VisibleText or
 * VisibleLatin1 in double quotes, with quote escaping turned on.
 */
#include "GrammarBasics.h"

#include "VisibleText.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace {

template <typename TView> TDecimalResult ParseDigits(TView AText, qint64 &AValue) {
  AValue = 0;
  if (AText.isEmpty())
    return TDecimalResult::NotDigits;
  bool tooLarge = false;
  qint64 value = 0;
  for (const auto c : AText) {
    const int code = int(c.unicode());
    if (code < '0' || code > '9')
      return TDecimalResult::NotDigits;
    const int digit = code - '0';
    // The overflow test runs before the multiply. With digit 8, (max - 8) / 10 is
    // 922337203685477579, so a value of 922337203685477580 is marked too large. After that, the
    // remaining characters are still checked, so "99999999999999999999x" reports NotDigits, not
    // TooLarge.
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
  return u'"' + VisibleText(AText, AMaxChars, {.EscapeQuote = true}) + u'"';
}

QString QuotedEcho(QByteArrayView AText, qsizetype AMaxChars) {
  return u'"' + VisibleLatin1(AText, AMaxChars, {.EscapeQuote = true}) + u'"';
}
