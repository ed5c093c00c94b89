/*
 * Turns text into HTML character data one UTF-16 unit at a time: a surrogate pair is joined first
 * so ShownAsIs judges the whole character, then markup characters become references and control or
 * invisible characters become visible forms.
 */
#include "HtmlText.h"

#include "VisibleText.h"

using namespace Qt::StringLiterals;

QString HtmlEscape(QStringView AText) {
  QString out;
  // Reserves an eighth extra, since most characters copy as one unit and only a few grow into
  // references.
  out.reserve(AText.size() + AText.size() / 8);
  for (qsizetype i = 0; i < AText.size(); ++i) {
    const QChar c = AText[i];
    const char16_t u = c.unicode();
    if (c.isHighSurrogate() && i + 1 < AText.size() && AText[i + 1].isLowSurrogate()) {
      const char32_t code = QChar::surrogateToUcs4(c, AText[++i]);
      if (ShownAsIs(code))
        out += QStringView(QChar::fromUcs4(code));
      else
        AppendVisible(out, code);
      continue;
    }
    switch (u) {
    case u'&':
      out += u"&amp;"_s;
      continue;
    case u'<':
      out += u"&lt;"_s;
      continue;
    case u'>':
      out += u"&gt;"_s;
      continue;
    case u'"':
      out += u"&quot;"_s;
      continue;
    case u'\'':
      out += u"&#39;"_s;
      continue;
    case u'\t':
    case u'\n':
      out += c;
      continue;
    default:
      break;
    }
    if (u < 0x20)
      out += QChar(char16_t(0x2400 + u));
    else if (u == 0x7F)
      out += QChar(char16_t(0x2421));
    else if (c.isSurrogate())
      out += QChar::ReplacementCharacter;
    else if (!ShownAsIs(u)) // a C1 control, a bidirectional override: as a visible escape
      AppendVisible(out, u);
    else
      out += c;
  }
  return out;
}
