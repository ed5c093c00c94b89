/*
 * Encodes the runner's text in the system's encoding for standard streams, and reports run-ending
 * problems on standard error.
 */
#include "ConsoleText.h"

#include "Runner.h"

#include <QByteArray>
#include <QStringEncoder>

using namespace Qt::StringLiterals;

bool WriteText(std::FILE *AStream, const QString &AText) {
  QStringEncoder encoder(QStringConverter::System);
  const QByteArray data = encoder.encode(AText);
  const bool written =
      std::fwrite(data.constData(), 1, size_t(data.size()), AStream) == size_t(data.size());
  // A failed flush counts as a failed write, too.
  return std::fflush(AStream) == 0 && written;
}

int Trouble(const QString &AMessage) {
  WriteText(stderr, u"ovseektest: "_s + AMessage + u'\n');
  return ExitTrouble;
}
