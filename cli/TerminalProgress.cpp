/*
 * Keeps one status line on standard error and redraws it in place with a carriage return and an
 * erase-to-end-of-line escape. Take feeds each event with the current time into the TRunProgress
 * model, then calls Show. Show redraws at most every 100 ms, unless the draw clock was invalidated
 * by a notable change. Hide wipes the line so a log line can be printed in its place. Finish hides
 * the line and sets FDone, after which Take and Show do nothing; the destructor calls Finish. When
 * FEnabled is false, Hide and Show return at once, but Take still updates the model.
 */
#include "TerminalProgress.h"

#include "ConsoleText.h"

#include <QStringEncoder>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QString Clock(qint64 ASeconds) {
  // Hours are not padded; minutes and seconds take two digits each: 3725 seconds gives "1:02:05".
  return u"%1:%2:%3"_s.arg(ASeconds / 3600)
      .arg(ASeconds / 60 % 60, 2, 10, QChar(u'0'))
      .arg(ASeconds % 60, 2, 10, QChar(u'0'));
}

int TerminalWidth() {
  winsize size{};
  // The size is asked of standard error because the line is drawn there. A failed call, or a width
  // of 0, falls back to 80 columns.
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
    // The share is clamped, so more bytes than announced still give a full bar. For 3 of 8 bytes
    // the share is 0.375, which gives 9 '#' and 15 '.'.
    const double share = std::clamp(double(AReceived) / double(ATotal), 0.0, 1.0);
    const int filled = int(share * BarWidth);
    text = u'[' + QString(filled, u'#') + QString(BarWidth - filled, u'.') + u"] "_s +
           ByteCountText(AReceived) + u" / "_s + ByteCountText(ATotal);
  } else {
    text = ByteCountText(AReceived);
  }
  if (AElapsedMs > 0 && AReceived > 0) {
    // Bytes per second from milliseconds: 1000 bytes in 2000 ms give 500 B/s. With 3000 bytes
    // announced, 2000 bytes remain, so 4 seconds are left and the text shows "0:00:04 left".
    const double rate = double(AReceived) * 1000.0 / double(AElapsedMs);
    text += u"  "_s + ByteCountText(qint64(rate)) + u"/s"_s;
    // Never "0:00:00 left" while bytes are still to come.
    if (ATotal > AReceived)
      text += u"  "_s +
              Clock(std::max<qint64>(1, qint64(double(ATotal - AReceived) / rate + 0.5))) +
              u" left"_s;
  }
  return text;
}

qint64 TTerminalProgress::Now() const {
  // A clock set through SetClock takes precedence; otherwise the steady timer started in the
  // constructor is used.
  return FClock ? FClock() : FSteady.elapsed();
}

void TTerminalProgress::Take(const TResultEvent &AEvent) {
  if (FDone)
    return;
  // The state is taken before the event is applied, so the comparisons below can tell which
  // changes this event brought.
  const bool hadTransfer = FProgress.HasTransfer();
  const bool wasReceiving = FProgress.Receiving();
  const qint64 hadReceived = FProgress.Received();
  FProgress.Take(AEvent, Now());
  // A new test, a transfer's start, its first bytes and its end are drawn at
  // once; the steps in between at the usual pace.
  if (std::holds_alternative<TTestStartedEvent>(AEvent) || FProgress.HasTransfer() != hadTransfer ||
      FProgress.Receiving() != wasReceiving || (hadReceived == 0 && FProgress.Received() > 0))
    FDrawClock.invalidate();
  Show();
}

QString TTerminalProgress::StatusText() const {
  const QString prefix = FPrefix ? FPrefix() : QString();
  // Before the first test only the prefix is shown. If that is empty, Show draws nothing.
  if (!FProgress.HasTest())
    return prefix;
  QString text = prefix.isEmpty() ? QString() : prefix + u"  "_s;
  // An index of 0 means no counter is known, so no "[i/n]" is shown.
  if (FProgress.Index() > 0)
    text += u"[%1/%2] "_s.arg(FProgress.Index()).arg(FProgress.Count());
  if (!FProgress.HasTransfer())
    return text + FProgress.Number() + u' ' + FProgress.Title();
  // The numbers first: on a narrow terminal the title is what gets cut.
  return text + FProgress.Number() + u"  "_s +
         TransferText(FProgress.Received(), FProgress.Expected(), FProgress.TransferMs(Now())) +
         u"  "_s + FProgress.Title();
}

void TTerminalProgress::SetPrefix(std::function<QString()> APrefix) {
  FPrefix = std::move(APrefix);
  // Invalidating the draw clock makes the next Show skip the 100 ms wait, so the new prefix
  // appears at once.
  FDrawClock.invalidate();
  Show();
}

void TTerminalProgress::Hide() {
  if (!FEnabled || !FVisible)
    return;
  WriteError(u"\r\x1b[K"_s);
  FVisible = false;
}

void TTerminalProgress::Show() {
  if (!FEnabled || FDone)
    return;
  if (StatusText().isEmpty())
    return;
  // The wait applies only while the line is visible: after Hide, the line is drawn again at the
  // next call.
  if (FVisible && FDrawClock.isValid() && FDrawClock.elapsed() < 100)
    return;
  QString text = StatusText();
  // One column is left free, so an 80-column terminal gets at most 79 characters and the title at
  // the end is what gets cut.
  const int width = TerminalWidth() - 1;
  if (text.size() > width)
    text.truncate(std::max(width, 0));
  WriteError(u"\r\x1b[K"_s + text);
  FVisible = true;
  FDrawClock.start();
}

void TTerminalProgress::Finish() {
  Hide();
  // FDone is set after Hide so the wipe still happens; from then on Take and Show return early.
  FDone = true;
}
