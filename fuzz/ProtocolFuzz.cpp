// libFuzzer target for the readers of header values and bodies that servers
// send: the HTTP grammar (status line, Content-Range, Content-Length, media
// type, multipart/byteranges body), npt times and ranges, contentFeatures and
// the DLNA fields, protocolInfo and resource durations, the shared decimal
// reader and quoting, and the seek arithmetic on the times read.
// The same bytes are read as each value (Latin-1, so that every byte reaches
// the readers as sent, and UTF-8); for the list and body readers they are
// split at the first line break (content type, then body) or at every one
// (one Content-Length field per line).
// Checked: reading ends; a reader is Ok exactly when it has no error; what it
// accepts keeps the order its grammar promises (FIRST <= LAST < LENGTH, START
// <= END <= DURATION, ...); findings are bounded in number and length; the
// parts of a body lie within it; durations are finite and not negative; a
// decimal read agrees with Qt's own reading of the same digits.
#define FUZZ_TARGET_NAME "protocol_fuzz"
#include "ContentFeatures.h"
#include "DlnaFields.h"
#include "FuzzCheck.h"
#include "GrammarBasics.h"
#include "HttpGrammar.h"
#include "InvariantFormat.h"
#include "NptRange.h"
#include "ProtocolInfo.h"
#include "SeekArithmetic.h"

#include <QStringList>

#include <cmath>
#include <cstdint>

namespace {

// A finding or error quotes server text through QuotedEcho (at most 80
// characters, each escaped to at most 10) around a sentence of its own.
constexpr qsizetype MaxMessage = 2048;

void CheckMessage(const QString &AMessage) {
  CHECK(AMessage.size() <= MaxMessage);
}

void CheckMessages(const QStringList &AMessages, qsizetype AMaxCount) {
  CHECK(AMessages.size() <= AMaxCount);
  for (const QString &message : AMessages)
    CheckMessage(message);
}

void CheckEcho(QStringView AText, QByteArrayView ABytes) {
  // The quotes, at most the limit of characters (each escaped to at most 10)
  // and "..." when cut.
  for (const qsizetype limit : {qsizetype(0), qsizetype(1), qsizetype(80)}) {
    const QString echo = QuotedEcho(AText, limit);
    CHECK(echo.startsWith(u'"') && echo.endsWith(u'"'));
    CHECK(echo.size() <= 2 + 10 * limit + 3);
    const QString bytesEcho = QuotedEcho(ABytes, limit);
    CHECK(bytesEcho.size() <= 2 + 10 * limit + 3);
  }
}

void CheckDecimal(QStringView AText, QByteArrayView ABytes) {
  qint64 value = -1;
  const TDecimalResult result = ParseDecimal(AText, value);
  qint64 bytesValue = -1;
  CHECK(ParseDecimal(ABytes, bytesValue) == result || AText.size() != ABytes.size());
  bool allDigits = !AText.isEmpty();
  for (const QChar c : AText)
    allDigits = allDigits && c >= u'0' && c <= u'9';
  CHECK((result != TDecimalResult::NotDigits) == allDigits);
  bool ok = false;
  const qlonglong qtValue = AText.toLongLong(&ok);
  if (result == TDecimalResult::Ok) {
    CHECK(ok && value == qtValue && value >= 0);
  } else {
    CHECK(value == 0);
    if (result == TDecimalResult::TooLarge)
      CHECK(!ok);
  }
}

void CheckContentRange(const TContentRange &ARange) {
  CHECK(ARange.Ok == ARange.Error.isEmpty());
  CheckMessage(ARange.Error);
  if (!ARange.Ok)
    return;
  if (ARange.Unsatisfied) {
    CHECK(ARange.Length.has_value() && *ARange.Length >= 0);
    return;
  }
  CHECK(ARange.First >= 0 && ARange.First <= ARange.Last);
  if (ARange.Length)
    CHECK(ARange.Last < *ARange.Length);
  CHECK(ARange.Size() >= 1);
}

void CheckHttpGrammar(const QString &AText, const QByteArray &ABytes) {
  const TStatusLine status = CheckStatusLine(AText);
  CHECK(status.Ok == status.Findings.isEmpty());
  if (status.Ok)
    CHECK(status.Readable && status.Code >= 100 && status.Code <= 999);
  CHECK(status.Reason.size() <= AText.size());
  CheckMessages(status.Findings, AText.size() + 8);

  CheckContentRange(ParseContentRange(AText));

  const QStringList fields = AText.split(u'\n');
  for (const bool transferEncoding : {false, true}) {
    const TContentLength length = CheckContentLength(fields, transferEncoding);
    CHECK(length.Ok == length.Error.isEmpty());
    CheckMessage(length.Error);
    // Beside Transfer-Encoding the length is kept with the error.
    if (length.Length)
      CHECK(*length.Length >= 0 && (length.Ok || transferEncoding));
  }

  const TMediaType type = ParseMediaType(AText);
  CHECK(type.Ok == type.Error.isEmpty());
  CheckMessage(type.Error);
  if (type.Ok) {
    CHECK(!type.Type.isEmpty() && !type.Subtype.isEmpty());
    CHECK(type.Type == type.Type.toLower() && type.Subtype == type.Subtype.toLower());
    CHECK(type.Parameters.size() <= AText.size());
  }

  // First line: the Content-Type; the rest: the body.
  const qsizetype lineEnd = ABytes.indexOf('\n');
  const QString contentType = lineEnd < 0 ? QString() : QString::fromLatin1(ABytes.left(lineEnd));
  const QByteArray body = lineEnd < 0 ? ABytes : ABytes.mid(lineEnd + 1);
  qint64 sunk = 0;
  int lastPart = -1;
  const TByteRangesBody ranges =
      ReadByteRanges(body, contentType, [&](int APart, QByteArrayView AData) {
        CHECK(APart >= lastPart && APart < TByteRangesBody::MaxParts);
        lastPart = APart;
        sunk += AData.size();
      });
  CHECK(!ranges.Ok || ranges.Error.isEmpty());
  CheckMessage(ranges.Error);
  CHECK(ranges.Parts.size() <= TByteRangesBody::MaxParts);
  CHECK(ranges.PreambleSize >= 0 && ranges.EpilogueSize >= 0);
  CHECK(ranges.PreambleSize + ranges.EpilogueSize <= body.size());
  qint64 partBytes = 0;
  for (const TBodyPart &part : ranges.Parts) {
    CHECK(part.Offset >= 0 && part.Size >= 0 && part.Offset + part.Size <= body.size());
    CHECK(part.ContentType.size() <= body.size());
    CheckMessages(part.Findings, 8);
    if (part.Range.Ok)
      CheckContentRange(part.Range);
    partBytes += part.Size;
  }
  CHECK(sunk <= body.size());
  CHECK(partBytes <= sunk);
}

void CheckNpt(const QString &AText) {
  QString error;
  const std::optional<qint64> time = ParseNptTimeMs(AText, &error);
  CHECK(time.has_value() == error.isEmpty());
  CheckMessage(error);
  if (time)
    CHECK(*time >= 0);

  const TNptRequest request = ParseNptRequest(AText);
  CHECK(request.Ok == request.Error.isEmpty());
  CheckMessage(request.Error);
  if (request.Ok) {
    CHECK(request.StartMs >= 0);
    if (request.EndMs)
      CHECK(*request.EndMs >= request.StartMs);
  }

  const TNptAnswer answer = ParseNptAnswer(AText);
  CHECK(answer.Ok == answer.Error.isEmpty());
  CheckMessage(answer.Error);
  if (answer.Ok) {
    CHECK(answer.StartMs >= 0 && answer.EndMs >= answer.StartMs);
    if (answer.DurationMs)
      CHECK(*answer.DurationMs >= answer.EndMs);
    if (answer.HasBytes) {
      CHECK(answer.FirstByte >= 0 && answer.LastByte >= answer.FirstByte);
      if (answer.TotalBytes)
        CHECK(*answer.TotalBytes > answer.LastByte);
    }
  }

  // The looser reader of the answered header the fixed suite uses, and the
  // arithmetic the suite does with what it read.
  const TTimeRange range = ParseTimeSeekRange(AText);
  CHECK(range.FieldCount >= 0 && range.FieldCount <= 3);
  const double seconds = ParseSeconds(AText);
  for (const double value : {range.Start, range.End, range.Duration, seconds}) {
    (void)RoundHalfEven(value);
    (void)TruncateToInt64(value);
    (void)OneSecondThreshold(value);
    (void)OneMinuteThreshold(value);
    const qint64 size = TruncateToInt64(value * 1000.0);
    (void)ByteSeekFromEnd(size, value, seconds);
    (void)ByteSeekFromStart(size, value, seconds);
    (void)LastBlock(size);
  }
}

void CheckFeatures(const TContentFeatures &AFeatures, qsizetype AInputSize) {
  CheckMessages(AFeatures.Findings, TContentFeatures::MaxFindings + 1);
  CHECK(AFeatures.SetFlagBits.size() == AFeatures.SetFlagNames.size());
  CHECK(AFeatures.SetFlagBits.size() <= 32);
  for (const int bit : AFeatures.SetFlagBits)
    CHECK(bit >= 0 && bit <= 31 && AFeatures.Flag(bit));
  if (!AFeatures.HasFlags)
    CHECK(AFeatures.SetFlagBits.isEmpty());
  if (!AFeatures.HasOperations)
    CHECK(!AFeatures.TimeSeek && !AFeatures.ByteSeek);
  CHECK(AFeatures.Fields.size() <= AInputSize / 2 + 1);
  CHECK(AFeatures.UnknownFields.size() <= AFeatures.Fields.size());
  for (const TFeatureField &field : AFeatures.Fields)
    CHECK(field.Name.size() + field.Value.size() <= AInputSize);
}

void CheckDirectoryText(const QString &AText) {
  CheckFeatures(DecodeContentFeatures(AText), AText.size());

  const TOperationFlags operations = ParseOperationFlags(AText);
  if (!operations.Found)
    CHECK(operations.Value.isEmpty() && !operations.TimeSeek && !operations.ByteSeek);
  CHECK(operations.Value.size() <= AText.size());

  const TProtocolInfo info = ParseProtocolInfo(AText);
  CHECK(info.Protocol.size() + info.Network.size() + info.ContentFormat.size() +
            info.AdditionalInfo.size() <=
        AText.size());
  if (!info.Valid)
    CHECK(info.Features.Fields.isEmpty());
  CheckFeatures(info.Features, AText.size());

  if (const std::optional<double> duration = ParseResourceDuration(AText)) {
    CHECK(std::isfinite(*duration) && *duration >= 0);
    // A duration accepted is digits and its separators, nothing else.
    for (const QChar c : AText)
      CHECK((c >= u'0' && c <= u'9') || c == u':' || c == u'.' || c == u'/');
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *AData, std::size_t ASize) {
  const QByteArray bytes(reinterpret_cast<const char *>(AData), static_cast<qsizetype>(ASize));
  const QString latin1 = QString::fromLatin1(bytes);
  const QString utf8 = QString::fromUtf8(bytes);

  CheckEcho(latin1, bytes);
  CheckDecimal(latin1, bytes);
  for (const QString &text : {latin1, utf8}) {
    CheckHttpGrammar(text, bytes);
    CheckNpt(text);
    CheckDirectoryText(text);
  }
  return 0;
}
