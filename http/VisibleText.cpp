/*
 * Turns server code points into text that shows controls, format characters and separators as
 * visible escapes. AppendVisible handles one code point. TBoundedText gathers its pieces and stops
 * before a limit, so VisibleText (UTF-16, pairs joined) and VisibleLatin1 (one code per byte)
 * never cut inside an escape. VisibleJson uses ShownAsIs alone.
 */
#include "VisibleText.h"

using namespace Qt::StringLiterals;

bool ShownAsIs(char32_t ACode) {
  // The range checks catch C0, DEL and C1 first; the category covers the rest, such as U+202E
  // (format) or a lone U+D800 (surrogate).
  if (ACode < 0x20 || (ACode >= 0x7F && ACode < 0xA0))
    return false;
  switch (QChar::category(ACode)) {
  case QChar::Other_Control:
  case QChar::Other_Format:
  case QChar::Other_Surrogate:
  case QChar::Other_PrivateUse:
  case QChar::Other_NotAssigned:
  case QChar::Separator_Line:
  case QChar::Separator_Paragraph:
    return false;
  default:
    return true;
  }
}

namespace {

// A text built piece by piece that stops, at a piece's boundary, before it
// would grow past its limit.
class TBoundedText {
public:
  explicit TBoundedText(qsizetype AMaxChars) : FMaxChars(AMaxChars) {}

  // False once the piece for ACode did not fit: the text is then complete.
  bool Add(char32_t ACode, TVisibleRules ARules) {
    FPiece.clear();
    AppendVisible(FPiece, ACode, ARules);
    // The whole piece is tested: with a limit of 5 and "abcd" held, an ESC (piece "\x1b", 4
    // characters) gives "abcd...", never a split escape; the "..." may pass the limit.
    if (FMaxChars >= 0 && FText.size() + FPiece.size() > FMaxChars) {
      FText += u"..."_s;
      return false;
    }
    FText += FPiece;
    return true;
  }

  QString Text() const { return FText; }

private:
  qsizetype FMaxChars;
  QString FText;
  QString FPiece;
};

} // namespace

void AppendVisible(QString &AOut, char32_t ACode, TVisibleRules ARules) {
  // In a head these keep their byte even where the common rules escape it: 0xAD, a format
  // character, is otherwise shown as "\xad".
  if (ARules.AsInHead && (ACode == U'\t' || ACode == U'\\' || (ACode >= 0xA0 && ACode < 0x100))) {
    AOut += QChar(char16_t(ACode));
    return;
  }
  switch (ACode) {
  case U'\\':
    AOut += u"\\\\"_s;
    return;
  case U'\n':
    AOut += u"\\n"_s;
    return;
  case U'\r':
    AOut += u"\\r"_s;
    return;
  case U'\t':
    AOut += u"\\t"_s;
    return;
  case U'"':
    AOut += ARules.EscapeQuote ? u"\\\""_s : u"\""_s;
    return;
  default:
    break;
  }
  if (ACode >= 0x20 && ACode < 0x7F)
    AOut += QChar(char16_t(ACode));
  else if (ShownAsIs(ACode))
    AOut += QStringView(QChar::fromUcs4(ACode));
  else if (ACode < 0x100)
    AOut += u"\\x%1"_s.arg(uint(ACode), 2, 16, QChar(u'0'));
  else if (ACode < 0x10000)
    AOut += u"\\u%1"_s.arg(uint(ACode), 4, 16, QChar(u'0'));
  else
    AOut += u"\\U%1"_s.arg(uint(ACode), 8, 16, QChar(u'0'));
}

QString VisibleText(QStringView AText, qsizetype AMaxChars, TVisibleRules ARules) {
  TBoundedText visible(AMaxChars);
  for (qsizetype i = 0; i < AText.size();) {
    char32_t code = AText[i].unicode();
    qsizetype units = 1;
    // A high surrogate with no low one after it stays a code of its own and is escaped alone.
    if (AText[i].isHighSurrogate() && i + 1 < AText.size() && AText[i + 1].isLowSurrogate()) {
      code = QChar::surrogateToUcs4(AText[i], AText[i + 1]);
      units = 2;
    }
    if (!visible.Add(code, ARules))
      break;
    i += units;
  }
  return visible.Text();
}

QString VisibleLatin1(QByteArrayView AText, qsizetype AMaxChars, TVisibleRules ARules) {
  TBoundedText visible(AMaxChars);
  for (const char byte : AText)
    if (!visible.Add(static_cast<unsigned char>(byte), ARules))
      break;
  return visible.Text();
}

QByteArray VisibleJson(QByteArrayView AJson) {
  const QString text = QString::fromUtf8(AJson);
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.unicode() < 0x7F) { // QJsonDocument escapes the C0 controls itself
      out += c;
      continue;
    }
    char32_t code = c.unicode();
    const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
    if (pair)
      code = QChar::surrogateToUcs4(c, text[i + 1]);
    if (ShownAsIs(code)) {
      out += c;
      if (pair)
        out += text[++i];
      continue;
    }
    // Above U+FFFF each half of the pair is escaped, as JSON has no longer escape.
    out += u"\\u%1"_s.arg(uint(c.unicode()), 4, 16, QChar(u'0'));
    if (pair)
      out += u"\\u%1"_s.arg(uint(text[++i].unicode()), 4, 16, QChar(u'0'));
  }
  return out.toUtf8();
}
