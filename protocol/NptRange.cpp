/*
 * Parses DLNA time seek header values into milliseconds and byte positions. ParseNptTimeMs reads
 * one time, either plain seconds or H:MM:SS, each with an optional fraction. ParseNptRequest and
 * ParseNptAnswer split their forms at "npt=", "-", "/" and a blank, hand each time to
 * ParseNptTimeMs and check the order of the parts. Errors travel through the Error field or the
 * AError pointer. Each parser stops at its first failure, so fields read before it may already be
 * set while Ok stays false.
 */
#include "NptRange.h"

#include "GrammarBasics.h"

using namespace Qt::StringLiterals;

namespace {

// Ten digits keep the results exact: 9999999999 hours is about 3.6e16 ms, far inside qint64.
constexpr qsizetype MaxWholeDigits = 10;

// Empty text is not digits, so an empty hours part, seconds part or fraction after "." is
// rejected; only ASCII digits count.
bool IsDigits(QStringView AText) {
  if (AText.isEmpty())
    return false;
  for (const QChar c : AText)
    if (c < u'0' || c > u'9')
      return false;
  return true;
}

// "DIGITS" of at most MaxWholeDigits as a number; empty and an error otherwise.
std::optional<qint64> ReadWhole(QStringView AText, const QString &AWhat, QString &AError) {
  if (!IsDigits(AText)) {
    AError = u"%1 must be digits, got %2"_s.arg(AWhat, QuotedEcho(AText));
    return std::nullopt;
  }
  if (AText.size() > MaxWholeDigits) {
    AError =
        u"%1 has more than %2 digits: %3"_s.arg(AWhat).arg(MaxWholeDigits).arg(QuotedEcho(AText));
    return std::nullopt;
  }
  // The text is already checked as at most ten digits, so ParseDecimal's result needs no check
  // here.
  qint64 value = 0;
  ParseDecimal(AText, value);
  return value;
}

// A byte position of the " bytes=" part: digits that fit 63 bits.
std::optional<qint64> ReadBytePosition(QStringView AText, const QString &AWhat, QString &AError) {
  // Unlike ReadWhole there is no digit count; ParseDecimal decides, and a value past 63 bits comes
  // back as TooLarge.
  qint64 value = 0;
  switch (ParseDecimal(AText, value)) {
  case TDecimalResult::Ok:
    return value;
  case TDecimalResult::TooLarge:
    AError = u"%1 does not fit in 63 bits: %2"_s.arg(AWhat, QuotedEcho(AText));
    return std::nullopt;
  case TDecimalResult::NotDigits:
    break;
  }
  AError = u"%1 must be digits, got %2"_s.arg(AWhat, QuotedEcho(AText));
  return std::nullopt;
}

} // namespace

std::optional<qint64> ParseNptTimeMs(QStringView AText, QString *AError) {
  QString error;
  // Every failure goes through here, so AError is written only on failure and may be null.
  const auto fail = [&](const QString &AText) -> std::optional<qint64> {
    if (AError)
      *AError = AText;
    return std::nullopt;
  };
  const QString quoted = QuotedEcho(AText);
  if (AText.isEmpty())
    return fail(u"an npt time is empty"_s);

  QStringView whole = AText;
  qint64 fractionMs = 0;
  // The fraction is cut off first, so the colon search below sees only the whole part.
  if (const qsizetype dot = AText.indexOf(u'.'); dot >= 0) {
    const QStringView fraction = AText.mid(dot + 1);
    whole = AText.left(dot);
    if (!IsDigits(fraction) || fraction.size() > 3)
      return fail(u"the fraction of npt time %1 must be one to three digits"_s.arg(quoted));
    // Padded on the right to milliseconds: "5" becomes "500" and "25" becomes "250".
    fractionMs = fraction.toString().leftJustified(3, u'0').toLongLong();
  }

  const qsizetype colon = whole.indexOf(u':');
  // No colon means plain seconds: "30.5" gives 30 * 1000 + 500 = 30500.
  if (colon < 0) {
    const auto seconds = ReadWhole(whole, u"npt time %1"_s.arg(quoted), error);
    if (!seconds)
      return fail(error);
    return *seconds * 1000 + fractionMs;
  }

  // Exactly two colons are allowed; "5:00" and "1:2:3:4" both fail here.
  const qsizetype colon2 = whole.indexOf(u':', colon + 1);
  if (colon2 < 0 || whole.indexOf(u':', colon2 + 1) >= 0)
    return fail(u"npt time %1 must be seconds or H:MM:SS"_s.arg(quoted));
  const auto hours = ReadWhole(whole.left(colon), u"the hours of npt time %1"_s.arg(quoted), error);
  if (!hours)
    return fail(error);
  const QStringView minutesText = whole.mid(colon + 1, colon2 - colon - 1);
  const QStringView secondsText = whole.mid(colon2 + 1);
  if (minutesText.size() != 2 || !IsDigits(minutesText) || secondsText.size() != 2 ||
      !IsDigits(secondsText))
    return fail(u"npt time %1 must have two-digit minutes and seconds"_s.arg(quoted));
  const int minutes = minutesText.toInt();
  const int seconds = secondsText.toInt();
  if (minutes > 59 || seconds > 59)
    return fail(u"npt time %1 has minutes or seconds above 59"_s.arg(quoted));
  // For "01:02:03.250": ((1 * 60 + 2) * 60 + 3) * 1000 + 250 = 3723250.
  return ((*hours * 60 + minutes) * 60 + seconds) * 1000 + fractionMs;
}

TNptRequest ParseNptRequest(QStringView AValue) {
  TNptRequest request;
  const QString quoted = QuotedEcho(AValue);
  if (!AValue.startsWith(u"npt="_s)) {
    request.Error = u"a time seek request must start with \"npt=\", got %1"_s.arg(quoted);
    return request;
  }
  // Skips the four characters of "npt=".
  const QStringView range = AValue.mid(4);
  const qsizetype dash = range.indexOf(u'-');
  if (dash < 0) {
    request.Error = u"a time seek request needs a \"-\" after its start, got %1"_s.arg(quoted);
    return request;
  }
  // A parse error is written straight into request.Error.
  const auto start = ParseNptTimeMs(range.left(dash), &request.Error);
  if (!start)
    return request;
  request.StartMs = *start;
  // An empty END, as in "npt=10-", is an open range and leaves EndMs empty.
  if (const QStringView endText = range.mid(dash + 1); !endText.isEmpty()) {
    const auto end = ParseNptTimeMs(endText, &request.Error);
    if (!end)
      return request;
    if (*end < *start) {
      request.Error = u"the end of time seek request %1 is before its start"_s.arg(quoted);
      return request;
    }
    request.EndMs = end;
  }
  request.Ok = true;
  return request;
}

TNptAnswer ParseNptAnswer(QStringView AValue) {
  TNptAnswer answer;
  const QString quoted = QuotedEcho(AValue);
  if (!AValue.startsWith(u"npt="_s)) {
    answer.Error = u"a time seek answer must start with \"npt=\", got %1"_s.arg(quoted);
    return answer;
  }
  QStringView rest = AValue.mid(4);
  QStringView bytesPart;
  // The byte part follows the first blank: "npt=0-10/20 bytes=0-99/100" splits into "0-10/20" and
  // "bytes=0-99/100".
  if (const qsizetype blank = rest.indexOf(u' '); blank >= 0) {
    bytesPart = rest.mid(blank + 1);
    rest = rest.left(blank);
    if (!bytesPart.startsWith(u"bytes="_s)) {
      answer.Error =
          u"only \" bytes=FIRST-LAST/SIZE\" may follow the npt range, got %1"_s.arg(quoted);
      return answer;
    }
  }
  const qsizetype dash = rest.indexOf(u'-');
  const qsizetype slash = rest.indexOf(u'/');
  // A missing "/" gives -1, which is below any found dash, so one test covers both a missing slash
  // and a slash before the dash.
  if (dash < 0 || slash < dash) {
    answer.Error = u"a time seek answer must read npt=START-END/DURATION, got %1"_s.arg(quoted);
    return answer;
  }
  const auto start = ParseNptTimeMs(rest.left(dash), &answer.Error);
  if (!start)
    return answer;
  const auto end = ParseNptTimeMs(rest.mid(dash + 1, slash - dash - 1), &answer.Error);
  if (!end)
    return answer;
  answer.StartMs = *start;
  answer.EndMs = *end;
  if (*end < *start) {
    answer.Error = u"the end of time seek answer %1 is before its start"_s.arg(quoted);
    return answer;
  }
  // "*" leaves DurationMs empty; a known duration must not be below END.
  if (const QStringView durationText = rest.mid(slash + 1); durationText != u"*") {
    const auto duration = ParseNptTimeMs(durationText, &answer.Error);
    if (!duration)
      return answer;
    if (*duration < *end) {
      answer.Error = u"the end of time seek answer %1 is beyond its duration"_s.arg(quoted);
      return answer;
    }
    answer.DurationMs = duration;
  }

  if (!bytesPart.isNull()) {
    // Skips "bytes=", which was checked at the split.
    const QStringView bytes = bytesPart.mid(6);
    const qsizetype bytesDash = bytes.indexOf(u'-');
    const qsizetype bytesSlash = bytes.indexOf(u'/');
    if (bytesDash < 0 || bytesSlash < bytesDash) {
      answer.Error =
          u"the byte part of time seek answer %1 must read bytes=FIRST-LAST/SIZE"_s.arg(quoted);
      return answer;
    }
    const auto first = ReadBytePosition(bytes.left(bytesDash), u"the first byte"_s, answer.Error);
    if (!first)
      return answer;
    const auto last = ReadBytePosition(bytes.mid(bytesDash + 1, bytesSlash - bytesDash - 1),
                                       u"the last byte"_s, answer.Error);
    if (!last)
      return answer;
    if (*last < *first) {
      answer.Error = u"the last byte of time seek answer %1 is before its first"_s.arg(quoted);
      return answer;
    }
    answer.HasBytes = true;
    answer.FirstByte = *first;
    answer.LastByte = *last;
    if (const QStringView sizeText = bytes.mid(bytesSlash + 1); sizeText != u"*") {
      const auto size = ReadBytePosition(sizeText, u"the size"_s, answer.Error);
      if (!size)
        return answer;
      // SIZE counts bytes and LAST is a position, so LAST must be at most SIZE - 1: "0-99/100"
      // passes, "0-100/100" fails.
      if (*size <= *last) {
        answer.Error = u"the last byte of time seek answer %1 is not below its size"_s.arg(quoted);
        return answer;
      }
      answer.TotalBytes = size;
    }
  }
  answer.Ok = true;
  // The sub-parsers write Error only on failure; clearing it keeps an Ok answer's Error empty.
  answer.Error.clear();
  return answer;
}
