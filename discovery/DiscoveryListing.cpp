#include "DiscoveryListing.h"

using namespace Qt::StringLiterals;

namespace {

// Characters shown as themselves: everything but controls (C0, DEL, C1),
// format characters (bidirectional overrides, zero-width ones), line and
// paragraph separators, unpaired surrogates and unassigned code points.
bool Plain(char32_t ACode) {
  if (ACode < 0x20 || (ACode >= 0x7F && ACode < 0xA0))
    return false;
  switch (QChar::category(ACode)) {
  case QChar::Other_Control:
  case QChar::Other_Format:
  case QChar::Other_Surrogate:
  case QChar::Other_NotAssigned:
  case QChar::Separator_Line:
  case QChar::Separator_Paragraph:
    return false;
  default:
    return true;
  }
}

QString Escaped(char32_t ACode) {
  switch (ACode) {
  case U'\\':
    return u"\\\\"_s;
  case U'\n':
    return u"\\n"_s;
  case U'\r':
    return u"\\r"_s;
  case U'\t':
    return u"\\t"_s;
  default:
    break;
  }
  if (ACode < 0x100)
    return u"\\x%1"_s.arg(uint(ACode), 2, 16, QChar(u'0'));
  if (ACode < 0x10000)
    return u"\\u%1"_s.arg(uint(ACode), 4, 16, QChar(u'0'));
  return u"\\U%1"_s.arg(uint(ACode), 8, 16, QChar(u'0'));
}

} // namespace

QString VisibleServerText(const QString &AText, qsizetype AMaxChars) {
  QString visible;
  visible.reserve(std::min(AText.size(), AMaxChars) + 3);
  for (qsizetype i = 0; i < AText.size();) {
    char32_t code = AText[i].unicode();
    qsizetype units = 1;
    if (AText[i].isHighSurrogate() && i + 1 < AText.size() && AText[i + 1].isLowSurrogate()) {
      code = QChar::surrogateToUcs4(AText[i], AText[i + 1]);
      units = 2;
    }
    const QString piece = code == U'\\' || !Plain(code) ? Escaped(code) : AText.mid(i, units);
    if (visible.size() + piece.size() > AMaxChars)
      return visible + u"..."_s;
    visible += piece;
    i += units;
  }
  return visible;
}

QStringList DiscoveryLines(const TSearchResult &AResult) {
  QStringList lines;
  for (const TServerRecord &server : AResult.Servers)
    if (server.DescriptionRead())
      lines.append(VisibleServerText(server.Host) + u'\t' + VisibleServerText(server.Description) +
                   u'\n');
  return lines;
}

QString DiscoveryNote(const TSearchResult &AResult) {
  qsizetype unlisted = 0;
  for (const TServerRecord &server : AResult.Servers)
    unlisted += !server.DescriptionRead();
  const TSearchCounts &counts = AResult.Counts;
  if (counts.Dropped == 0 && counts.Unread == 0)
    return {};
  return u"%1 search answers dropped over the limits; %2 device descriptions not read "
         u"(%3 servers known only by their answer not listed)\n"_s.arg(counts.Dropped)
             .arg(counts.Unread)
             .arg(unlisted);
}
