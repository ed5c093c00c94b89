#include "SeekArithmetic.h"

#include "InvariantFormat.h"

#include <algorithm>
#include <limits>

namespace {

// The sizes come from the server; a hostile value must not overflow.
qint64 Minus(qint64 AValue, qint64 ASubtrahend) {
  qint64 result = 0;
  if (!__builtin_sub_overflow(AValue, ASubtrahend, &result))
    return result;
  return ASubtrahend > 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
}

} // namespace

qint64 OneSecondThreshold(double AByteRate) {
  return RoundHalfEven(AByteRate);
}

qint64 OneMinuteThreshold(double AByteRate) {
  return RoundHalfEven(60.0 * AByteRate);
}

qint64 SeekLength(double ASeconds, double AByteRate) {
  return RoundHalfEven(ASeconds * AByteRate);
}

TByteSeek ByteSeekFromEnd(qint64 ANumBytes, double AByteRate, double ASeconds) {
  const qint64 length = SeekLength(ASeconds, AByteRate);
  TByteSeek seek;
  seek.Start = Minus(ANumBytes, length);
  seek.ExpectedLength = Minus(ANumBytes, seek.Start);
  seek.RangeEnd = Minus(ANumBytes, 1);
  return seek;
}

TByteSeek ByteSeekFromStart(qint64 ANumBytes, double AByteRate, double ASeconds) {
  TByteSeek seek;
  seek.Start = SeekLength(ASeconds, AByteRate);
  seek.ExpectedLength = Minus(ANumBytes, seek.Start);
  seek.RangeEnd = Minus(ANumBytes, 1);
  return seek;
}

TByteSeek LastBlock(qint64 ANumBytes) {
  TByteSeek seek;
  // A negative first position would make an invalid range; a content smaller
  // than one block is asked for whole.
  seek.Start = std::max<qint64>(0, Minus(ANumBytes, BlockSize));
  seek.ExpectedLength = Minus(ANumBytes, seek.Start);
  seek.RangeEnd = Minus(ANumBytes, 1);
  return seek;
}
