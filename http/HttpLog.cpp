#include "HttpLog.h"

#include "UtcNow.h"
#include "VisibleText.h"

#include <utility>

using namespace Qt::StringLiterals;

THttpLog::THttpLog(TWrite AOnLog) : FLog(std::move(AOnLog)) {}

void THttpLog::WriteStatus(const QString &AStatus) {
  if (!FLog)
    return;
  if (AStatus == u"Disconnected."_s)
    FLog(QString());
  FLog(u"%1 HTTP client %2"_s.arg(FormatTimeStamp(UtcNow()), AStatus));
  FLog(QString());
}

QString THttpLog::HiddenHeadLines(qint64 ALines, qint64 ABytes) {
  return u"(%1 more header lines, %2 bytes, not shown)"_s.arg(ALines).arg(ABytes);
}

void THttpLog::WriteReceived(const QByteArray &AData) {
  if (!FLog || FHeadersDone)
    return;
  // Whatever follows the end of the head in the same block is body: never written.
  const qsizetype end = AData.indexOf("\r\n\r\n");
  const QByteArrayView head =
      end >= 0 ? QByteArrayView(AData).first(end + 4) : QByteArrayView(AData);
  if (end >= 0)
    FHeadersDone = true;
  QString text;
  text.reserve(head.size());
  for (qsizetype i = 0; i < head.size(); ++i) {
    const auto c = static_cast<unsigned char>(head[i]);
    // A line end: LF, or CR LF. A CR without its LF in this block is data.
    const bool crLf = c == '\r' && i + 1 < head.size() && head[i + 1] == '\n';
    if (c == '\n' || crLf) {
      i += crLf ? 1 : 0;
      if (FHidingLine) {
        // A line beyond the bound: counted with its line end, not shown.
        FHidingLine = false;
        ++FHiddenLines;
        FHiddenBytes += crLf ? 2 : 1;
        FAfterEmptyLine = false;
        FAtLineStart = true;
        FInName = false;
        continue;
      }
      if (FAtLineStart) {
        // The empty line: the head ends; what was not shown is said before it.
        if (FHiddenLines > 0)
          text += HiddenHeadLines(FHiddenLines, FHiddenBytes) + u"\r\n"_s;
        FHeadLines = 0;
        FHiddenLines = 0;
        FHiddenBytes = 0;
      } else {
        ++FHeadLines;
      }
      text += crLf ? u"\r\n"_s : u"\n"_s;
      // An empty line ends a head; an interim head (100 Continue) is followed by another.
      FAfterEmptyLine = FAtLineStart;
      FAtLineStart = true;
      FInName = false;
      FStatusLineDone = true;
      continue;
    }
    if (FHidingLine) {
      ++FHiddenBytes;
      continue;
    }
    if (FAtLineStart && FHeadLines >= MaxLoggedHeadLines) {
      FAtLineStart = false;
      FHidingLine = true;
      ++FHiddenBytes;
      continue;
    }
    if (FAtLineStart) {
      FAtLineStart = false;
      // Header lines after the status line; a folded line continues a value.
      const bool statusLine =
          !FStatusLineDone || (FAfterEmptyLine && head.sliced(i).startsWith("HTTP/"));
      FInName = !statusLine && c != ' ' && c != '\t';
    }
    if (FInName) {
      if (c == ':') {
        FInName = false;
      } else if (c == ' ') {
        // A field name holds no space: a line with one is not a header line
        // and must not read as a line of the tester's own.
        text += u"\\x20"_s;
        continue;
      }
    }
    AppendVisible(text, c, {.AsInHead = true});
  }
  FLog(text);
}

void THttpLog::WriteSent(const QByteArray &AData) {
  if (!FLog)
    return;
  FLog(QString::fromLatin1(AData));
}
