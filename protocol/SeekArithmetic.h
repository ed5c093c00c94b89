#pragma once

// The byte arithmetic of the seek suite: the cut-off thresholds of the work
// handlers and the positions of the byte-range requests. Byte counts and
// offsets are signed 64-bit throughout; reals become integers by rounding half
// to even (RoundHalfEven).

#include <QtGlobal>

// The block of the capability tests and the one-block cut-off.
inline constexpr qint64 BlockSize = 16384;

// The most a cut-off test reads: a server whose announced size or rate makes
// "one second" or "one minute" of media more than this is not believed, and
// the test is cut off here instead.
inline constexpr qint64 MaxCutOffBytes = qint64(256) * 1024 * 1024;

// What a request may store beyond the bytes its test can use (the announced
// length of the full track, a cut-off point), and, without a usable length,
// the byte rate (a generous one: 256 Mbit/s) that bounds the full track with
// its duration.
inline constexpr qint64 BodyMargin = qint64(1024) * 1024;
inline constexpr qint64 GenerousByteRate = qint64(32) * 1024 * 1024;

// The most bytes per second of duration that any media has: a content size
// that makes more is impossible (a size announced to lift every bound).
inline constexpr double MaxMediaByteRate = 1e9;

// One second of media in bytes at AByteRate bytes per second.
qint64 OneSecondThreshold(double AByteRate);
// One minute of media; the product is formed in double before rounding.
qint64 OneMinuteThreshold(double AByteRate);
// ASeconds of media in bytes.
qint64 SeekLength(double ASeconds, double AByteRate);

// What one byte-seek request asks for and expects back.
struct TByteSeek {
  qint64 Start = 0;          // first byte position of the "bytes=%d-" range
  qint64 ExpectedLength = 0; // the Content-Length from Start to the end of the content
  qint64 RangeEnd = 0;       // the last byte position: content size minus 1
};

// A seek ASeconds before the end of the content.
TByteSeek ByteSeekFromEnd(qint64 ANumBytes, double AByteRate, double ASeconds);
// A seek ASeconds after the start of the content.
TByteSeek ByteSeekFromStart(qint64 ANumBytes, double AByteRate, double ASeconds);
// The last block: the final BlockSize bytes, or the whole content when it is
// smaller than one block (the start never goes below 0).
TByteSeek LastBlock(qint64 ANumBytes);
