#include "TerminalProgress.h"

#include "ConsoleText.h"

#include <QStringEncoder>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QString Bytes(qint64 ABytes) {
  const double value = double(ABytes);
  if (ABytes >= 1024 * 1024 * 1024)
    return QString::number(value / (1024.0 * 1024 * 1024), 'f', 2) + u" GiB"_s;
  if (ABytes >= 1024 * 1024)
    return QString::number(value / (1024.0 * 1024), 'f', 1) + u" MiB"_s;
  if (ABytes >= 1024)
    return QString::number(value / 1024.0, 'f', 1) + u" KiB"_s;
  return QString::number(ABytes) + u" B"_s;
}

QString Clock(qint64 ASeconds) {
  return u"%1:%2:%3"_s.arg(ASeconds / 3600)
      .arg(ASeconds / 60 % 60, 2, 10, QChar(u'0'))
      .arg(ASeconds % 60, 2, 10, QChar(u'0'));
}

int TerminalWidth() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  return 80;
}

void WriteError(const QString &AText) {
  WriteText(stderr, AText);
}

} // namespace

TTerminalProgress::TTerminalProgress(bool AEnabled) : FEnabled(AEnabled) {
  FSteady.start();
}

TTerminalProgress::~TTerminalProgress() {
  Finish();
}

bool TTerminalProgress::StandardErrorIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

QString TTerminalProgress::TransferText(qint64 AReceived, qint64 ATotal, qint64 AElapsedMs) {
  constexpr int BarWidth = 24;
  QString text;
  if (ATotal > 0) {
    const double share = std::clamp(double(AReceived) / double(ATotal), 0.0, 1.0);
    const int filled = int(share * BarWidth);
    text = u'[' + QString(filled, u'#') + QString(BarWidth - filled, u'.') + u"] "_s +
           Bytes(AReceived) + u" / "_s + Bytes(ATotal);
  } else {
    text = Bytes(AReceived);
  }
  if (AElapsedMs > 0 && AReceived > 0) {
    const double rate = double(AReceived) * 1000.0 / double(AElapsedMs);
    text += u"  "_s + Bytes(qint64(rate)) + u"/s"_s;
    if (ATotal > AReceived)
      text += u"  "_s + Clock(qint64(double(ATotal - AReceived) / rate + 0.5)) + u" left"_s;
  }
  return text;
}

qint64 TTerminalProgress::Now() const {
  return FClock ? FClock() : FSteady.elapsed();
}

void TTerminalProgress::Take(const TResultEvent &AEvent) {
  if (FDone)
    return;
  // The bar is drawn at once when the transfer starts, with its first bytes and
  // at its end; in between at the usual pace.
  bool redraw = false;
  if (const auto *started = std::get_if<TRunStartedEvent>(&AEvent)) {
    FPlan = started->Tests;
  } else if (const auto *test = std::get_if<TTestStartedEvent>(&AEvent)) {
    qsizetype index = 0;
    while (index < FPlan.size() && FPlan[index].Number != test->Number)
      ++index;
    FTest = test->Number + u' ' + test->Title;
    FNumber = test->Number;
    FTitle = test->Title;
    FCounter = u"[%1/%2]"_s.arg(index + 1).arg(FPlan.size());
    FFullDownload = !FPlan.isEmpty() && index == FPlan.size() - 1;
    FReceiving = false;
    FTransferStart = -1;
    FDrawClock.invalidate();
  } else if (const auto *progress = std::get_if<TProgressEvent>(&AEvent)) {
    switch (progress->Kind) {
    case TProgressEvent::TKind::Begin:
      FReceiving = true;
      FReceived = 0;
      FTotal = progress->Expected;
      FTransferStart = Now();
      redraw = true;
      break;
    case TProgressEvent::TKind::Received:
      if (FReceiving) {
        redraw = FReceived == 0;
        FReceived = progress->Total;
      }
      break;
    case TProgressEvent::TKind::End:
      if (FReceiving)
        FTransferMs = Now() - FTransferStart;
      FReceiving = false;
      redraw = true;
      break;
    default:
      break;
    }
  }
  if (redraw && FFullDownload)
    FDrawClock.invalidate();
  Show();
}

QString TTerminalProgress::StatusText() const {
  if (FTest.isEmpty())
    return {};
  if (!FFullDownload || FTransferStart < 0)
    return FCounter + u' ' + FTest;
  // The numbers first: on a narrow terminal the title is what gets cut.
  return FCounter + u' ' + FNumber + u"  "_s +
         TransferText(FReceived, FTotal, FReceiving ? Now() - FTransferStart : FTransferMs) +
         u"  "_s + FTitle;
}

void TTerminalProgress::Hide() {
  if (!FEnabled || !FVisible)
    return;
  WriteError(u"\r\x1b[K"_s);
  FVisible = false;
}

void TTerminalProgress::Show() {
  if (!FEnabled || FDone || FTest.isEmpty())
    return;
  if (FVisible && FDrawClock.isValid() && FDrawClock.elapsed() < 100)
    return;
  QString text = StatusText();
  const int width = TerminalWidth() - 1;
  if (text.size() > width)
    text.truncate(std::max(width, 0));
  WriteError(u"\r\x1b[K"_s + text);
  FVisible = true;
  FDrawClock.start();
}

void TTerminalProgress::Finish() {
  Hide();
  FDone = true;
}
