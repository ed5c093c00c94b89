/*
 * Cuts log texts into lines and turns lines into report bytes.
 */
#include "ReportText.h"

#include <QStringEncoder>

using namespace Qt::StringLiterals;

QStringList SplitLogText(const QString &AText) {
  if (!AText.contains(u'\n') && !AText.contains(u'\r'))
    return {AText};
  // CR LF pairs are replaced first so each is one break, not two: "a\r\nb\rc" gives a, b, c.
  return QString(AText).replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n').split(u'\n');
}

QByteArray ReportBytes(const QStringList &ALines) {
  QStringEncoder encoder(QStringConverter::System);
  QByteArray data;
  for (const QString &line : ALines) {
    data += QByteArray(encoder.encode(line));
    data.append("\r\n");
  }
  return data;
}
