/*
 * Tracks where a run stands for progress display: the plan's size, the current test's place in it,
 * and the bytes and time of the current transfer. A run start resets everything and loads the
 * plan, so the counters are right only after Take has seen one. ByteCountText formats sizes in
 * binary units.
 */
#include "RunProgress.h"

using namespace Qt::StringLiterals;

void TRunProgress::Take(const TResultEvent &AEvent, qint64 ANowMs) {
  if (const auto *started = std::get_if<TRunStartedEvent>(&AEvent)) {
    *this = TRunProgress();
    FPlan = started->Tests;
    FCount = int(FPlan.size());
  } else if (const auto *test = std::get_if<TTestStartedEvent>(&AEvent)) {
    qsizetype index = 0;
    while (index < FPlan.size() && FPlan[index].Number != test->Number)
      ++index;
    // The test's place is 1-based, so the plan's first test is 1; 0 means the test is not in the
    // plan.
    FIndex = index < FPlan.size() ? int(index) + 1 : 0;
    FNumber = test->Number;
    FTitle = test->Title;
    FReceiving = false;
    FReceived = 0;
    FExpected = -1;
    FTransferStart = -1;
    FTransferMs = 0;
  } else if (const auto *progress = std::get_if<TProgressEvent>(&AEvent)) {
    switch (progress->Kind) {
    case TProgressEvent::TKind::Begin:
      FReceiving = true;
      FReceived = 0;
      FExpected = progress->Expected;
      FTransferStart = ANowMs;
      FTransferMs = 0;
      break;
    case TProgressEvent::TKind::Received:
      // Received is ignored unless a Begin came first; Total is the running sum of bytes.
      if (FReceiving)
        FReceived = progress->Total;
      break;
    case TProgressEvent::TKind::End:
      if (FReceiving)
        FTransferMs = ANowMs - FTransferStart;
      FReceiving = false;
      break;
    default:
      break;
    }
  } else if (std::holds_alternative<TRunFinishedEvent>(AEvent)) {
    FFinished = true;
    FReceiving = false;
  }
}

qint64 TRunProgress::TransferMs(qint64 ANowMs) const {
  if (FTransferStart < 0)
    return 0;
  // The time keeps running to ANowMs while receiving and is frozen after End. It is 0 before any
  // Begin.
  return FReceiving ? ANowMs - FTransferStart : FTransferMs;
}

double TRunProgress::Rate(qint64 ANowMs) const {
  const qint64 elapsed = TransferMs(ANowMs);
  if (elapsed <= 0 || FReceived <= 0)
    return 0;
  // For example, 512000 bytes over 2000 ms give 256000 bytes per second.
  return double(FReceived) * 1000.0 / double(elapsed);
}

QString ByteCountText(qint64 ABytes) {
  const double value = double(ABytes);
  // For example, 1536 gives "1.5 KiB" and 1023 gives "1023 B".
  if (ABytes >= 1024 * 1024 * 1024)
    return QString::number(value / (1024.0 * 1024 * 1024), 'f', 2) + u" GiB"_s;
  if (ABytes >= 1024 * 1024)
    return QString::number(value / (1024.0 * 1024), 'f', 1) + u" MiB"_s;
  if (ABytes >= 1024)
    return QString::number(value / 1024.0, 'f', 1) + u" KiB"_s;
  return QString::number(ABytes) + u" B"_s;
}
