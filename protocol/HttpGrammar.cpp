/*
 * Strict HTTP answer readers built on small character predicates. The status line and
 * Content-Range are walked left to right over a shrinking view, Content-Length elements are split
 * on commas and compared, and a media type is scanned by index. ReadByteRanges checks the
 * Content-Type with ParseMediaType and validates the boundary. It then hands the body to a
 * streaming reader that finds delimiters in a sliding buffer, parses each part's Content-Range
 * with ParseContentRange and feeds the part's bytes to the sink.
 */
#include "HttpGrammar.h"

#include "GrammarBasics.h"

#include <QBuffer>
#include <QIODevice>

using namespace Qt::StringLiterals;

namespace {

bool IsDigit(QChar AChar) {
  return AChar >= u'0' && AChar <= u'9';
}

bool IsBlank(QChar AChar) {
  return AChar == u' ' || AChar == u'\t';
}

// RFC 9110 section 5.6.2.
bool IsTokenChar(QChar AChar) {
  const char16_t c = AChar.unicode();
  if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
    return true;
  return c < 0x80 && QStringView(u"!#$%&'*+-.^_`|~").contains(AChar);
}

// Counts token characters from AFrom on. The count is 0 when AFrom is at the end or the first
// character is not a token character; for "text/html" from 0 it is 4.
qsizetype TokenLength(QStringView AText, qsizetype AFrom) {
  qsizetype end = AFrom;
  while (end < AText.size() && IsTokenChar(AText[end]))
    ++end;
  return end - AFrom;
}

// The value's visible characters, HTAB and SP, and obs-text (0x80 to 0xFF).
bool IsFieldText(QChar AChar) {
  const char16_t c = AChar.unicode();
  // Only the Latin-1 range passes. A character above 0xFF fails, as do DEL and every control
  // except HTAB.
  return c == u'\t' || (c >= 0x20 && c != 0x7F && c <= 0xFF);
}

} // namespace

TStatusLine CheckStatusLine(QStringView ALine) {
  TStatusLine status;
  QStringList &findings = status.Findings;
  QStringView rest = ALine;
  // A case-folded match such as "http/1.1" is only a finding, and reading goes on so that version
  // and code can still be read. Any other start ends reading here.
  if (rest.startsWith(u"HTTP/"_s, Qt::CaseInsensitive) && !rest.startsWith(u"HTTP/"_s)) {
    findings +=
        u"the protocol name must be upper-case \"HTTP\", got %1"_s.arg(QuotedEcho(rest.left(4)));
  } else if (!rest.startsWith(u"HTTP/"_s)) {
    findings += u"a status line must start with \"HTTP/\", got %1"_s.arg(QuotedEcho(ALine));
    return status;
  }
  rest = rest.mid(5);
  // Exactly DIGIT "." DIGIT is required. "HTTP/1.10 200" passes this test, then fails at the blank
  // check because "0" follows, and then at the code check.
  if (rest.size() < 3 || !IsDigit(rest[0]) || rest[1] != u'.' || !IsDigit(rest[2])) {
    findings += u"the version must be DIGIT.DIGIT, got %1"_s.arg(QuotedEcho(ALine));
    return status;
  }
  status.Major = rest[0].digitValue();
  status.Minor = rest[2].digitValue();
  // A major version other than 1 is only a finding; Major and Minor are still kept.
  if (status.Major != 1)
    findings +=
        u"the version must be HTTP/1.x, got HTTP/%1.%2"_s.arg(status.Major).arg(status.Minor);
  rest = rest.mid(3);
  if (rest.isEmpty() || !IsBlank(rest[0])) {
    findings += u"a blank must follow the version: %1"_s.arg(QuotedEcho(ALine));
  } else {
    if (rest[0] != u' ')
      findings += u"the blank after the version must be a space, not a tab"_s;
    if (rest.size() > 1 && IsBlank(rest[1]))
      findings += u"more than one blank after the version: %1"_s.arg(QuotedEcho(ALine));
  }
  // After a tab or repeated blanks has been reported, every leading blank is skipped so that the
  // code can still be read.
  while (!rest.isEmpty() && IsBlank(rest[0]))
    rest = rest.mid(1);
  if (rest.size() < 3 || !IsDigit(rest[0]) || !IsDigit(rest[1]) || !IsDigit(rest[2])) {
    findings += u"the status code must be three digits: %1"_s.arg(QuotedEcho(ALine));
    return status;
  }
  status.Code = rest.left(3).toInt();
  // Readable stays true through any later finding, so a caller can use Code even when Ok is false.
  status.Readable = true;
  // The range is checked on the number: "099" gives Code 99 plus a finding.
  if (status.Code < 100 || status.Code > 599)
    findings += u"the status code %1 is outside 100 to 599"_s.arg(rest.left(3));
  rest = rest.mid(3);
  if (rest.isEmpty()) {
    findings += u"a blank must follow the status code (the reason may be empty)"_s;
  } else if (rest[0] != u' ') {
    findings +=
        u"the status code must be three digits followed by a blank: %1"_s.arg(QuotedEcho(ALine));
  } else {
    rest = rest.mid(1);
    if (!rest.isEmpty() && IsBlank(rest[0]))
      findings += u"more than one blank after the status code: %1"_s.arg(QuotedEcho(ALine));
    // Reason is stored as sent even when it holds a bad character; the loop adds a finding only
    // for the first bad one.
    status.Reason = rest.toString();
    for (const QChar c : rest) {
      if (!IsFieldText(c)) {
        findings +=
            u"the reason holds a control or non-Latin-1 character: %1"_s.arg(QuotedEcho(rest));
        break;
      }
    }
  }
  // Ok depends only on Findings, so any finding above, including a lower-case protocol name,
  // clears it.
  status.Ok = findings.isEmpty();
  return status;
}

TContentRange ParseContentRange(QStringView AValue) {
  TContentRange range;
  const QString quoted = QuotedEcho(AValue);
  // The unit is matched ignoring case, with exactly one space. In "bytes  0-1/2" the second blank
  // lands in the first position and is reported as not digits.
  if (!AValue.startsWith(u"bytes "_s, Qt::CaseInsensitive)) {
    range.Error = u"Content-Range must start with \"bytes \", got %1"_s.arg(quoted);
    return range;
  }
  const QStringView rest = AValue.mid(6);
  // The first "/" splits the positions from the length. In "bytes 0-1/2/3" the length "2/3" is not
  // digits.
  const qsizetype slash = rest.indexOf(u'/');
  if (slash < 0) {
    range.Error = u"Content-Range has no \"/\": %1"_s.arg(quoted);
    return range;
  }
  // Reads one number and, on failure, writes the error naming AWhat into range. The caller only
  // returns when nullopt comes back.
  const auto number = [&](QStringView AText, const QString &AWhat) -> std::optional<qint64> {
    qint64 value = 0;
    switch (ParseDecimal(AText, value)) {
    case TDecimalResult::Ok:
      return value;
    case TDecimalResult::TooLarge:
      range.Error = u"the %1 of Content-Range %2 does not fit in 63 bits"_s.arg(AWhat, quoted);
      return std::nullopt;
    case TDecimalResult::NotDigits:
      break;
    }
    range.Error = u"the %1 of Content-Range %2 must be digits"_s.arg(AWhat, quoted);
    return std::nullopt;
  };
  const QStringView lengthText = rest.mid(slash + 1);
  std::optional<qint64> length;
  if (lengthText != u"*") {
    length = number(lengthText, u"complete length"_s);
    if (!length)
      return range;
  }
  const QStringView positions = rest.left(slash);
  if (positions == u"*") {
    if (!length) {
      range.Error = u"Content-Range \"bytes */*\" states nothing: %1"_s.arg(quoted);
      return range;
    }
    range.Unsatisfied = true;
    range.Length = length;
    range.Ok = true;
    return range;
  }
  // The first dash splits the positions. "bytes -1-2/3" has an empty first position, which is
  // reported as not digits.
  const qsizetype dash = positions.indexOf(u'-');
  if (dash < 0) {
    range.Error = u"Content-Range must read FIRST-LAST before its \"/\": %1"_s.arg(quoted);
    return range;
  }
  const auto first = number(positions.left(dash), u"first position"_s);
  if (!first)
    return range;
  const auto last = number(positions.mid(dash + 1), u"last position"_s);
  if (!last)
    return range;
  if (*last < *first) {
    range.Error = u"the last position of Content-Range %1 is before its first"_s.arg(quoted);
    return range;
  }
  // "bytes 0-499/500" passes because 499 < 500, giving Size 500; "bytes 0-500/500" fails. With a
  // "*" length only FIRST <= LAST is checked.
  if (length && *last >= *length) {
    range.Error =
        u"the last position of Content-Range %1 is not below its complete length"_s.arg(quoted);
    return range;
  }
  range.First = *first;
  range.Last = *last;
  range.Length = length;
  range.Ok = true;
  return range;
}

TContentLength CheckContentLength(const QStringList &AValues, bool ATransferEncoding) {
  TContentLength result;
  for (const QString &value : AValues) {
    // Each element is trimmed of SP and HTAB only. An empty element, as in "5,,5" or "5,", reaches
    // ParseDecimal empty and counts as not digits.
    for (QStringView element : QStringView(value).split(u',')) {
      while (!element.isEmpty() && IsBlank(element.front()))
        element = element.mid(1);
      while (!element.isEmpty() && IsBlank(element.back()))
        element.chop(1);
      qint64 length = 0;
      switch (ParseDecimal(element, length)) {
      case TDecimalResult::Ok:
        break;
      case TDecimalResult::TooLarge:
        result.Error = u"Content-Length %1 does not fit in 63 bits"_s.arg(QuotedEcho(element));
        // Length is reset on every error, so a failed result never carries a length.
        result.Length.reset();
        return result;
      case TDecimalResult::NotDigits:
        result.Error = u"Content-Length must be digits, got %1"_s.arg(QuotedEcho(element));
        result.Length.reset();
        return result;
      }
      if (result.Length && *result.Length != length) {
        result.Error =
            u"two Content-Length values differ: %1 and %2"_s.arg(*result.Length).arg(length);
        result.Length.reset();
        return result;
      }
      // Repeated becomes true from the second equal element on, whether it comes in the same field
      // or another one: ["5, 5"] gives Length 5 with Repeated true.
      result.Repeated = result.Repeated || result.Length.has_value();
      result.Length = length;
    }
  }
  // No values at all leaves Length empty and Ok true. Transfer-Encoding matters only when some
  // length was read.
  if (result.Length && ATransferEncoding) {
    result.Error = u"Content-Length must not be sent beside Transfer-Encoding"_s;
    return result;
  }
  result.Ok = true;
  return result;
}

// A linear search in which the first match wins, so later repeats of a name are ignored. An absent
// name gives an empty string, the same as an empty quoted value.
QString TMediaType::Parameter(QStringView AName) const {
  for (const auto &[name, value] : Parameters)
    if (name.compare(AName, Qt::CaseInsensitive) == 0)
      return value;
  return {};
}

TMediaType ParseMediaType(QStringView AValue) {
  TMediaType media;
  const QString quoted = QuotedEcho(AValue);
  qsizetype at = 0;
  const qsizetype typeLength = TokenLength(AValue, at);
  // Because at is 0 here, AValue[typeLength] is the character right after the type, and the size
  // test makes that index valid. A bare "text" fails, and so does "text /html".
  if (typeLength == 0 || at + typeLength >= AValue.size() || AValue[typeLength] != u'/') {
    media.Error = u"a media type must read type/subtype, got %1"_s.arg(quoted);
    return media;
  }
  const qsizetype subtypeLength = TokenLength(AValue, typeLength + 1);
  if (subtypeLength == 0) {
    media.Error = u"a media type must read type/subtype, got %1"_s.arg(quoted);
    return media;
  }
  // Type and subtype are lowered; parameter values keep their case.
  media.Type = AValue.left(typeLength).toString().toLower();
  media.Subtype = AValue.mid(typeLength + 1, subtypeLength).toString().toLower();
  at = typeLength + 1 + subtypeLength;
  const auto skipBlanks = [&] {
    while (at < AValue.size() && IsBlank(AValue[at]))
      ++at;
  };
  // Each round skips blanks, then needs ";" and either a parameter or nothing. So "text/html;" and
  // "text/html; ;charset=x" are both Ok.
  while (true) {
    skipBlanks();
    if (at == AValue.size())
      break;
    if (AValue[at] != u';') {
      media.Error = u"media type %1 has text that is not a \";\" parameter"_s.arg(quoted);
      return media;
    }
    ++at;
    skipBlanks();
    if (at == AValue.size() || AValue[at] == u';')
      continue; // an empty parameter is allowed
    const qsizetype nameLength = TokenLength(AValue, at);
    // No blank is allowed around "=": in "charset = x" the token stops at the blank, which is not
    // "=".
    if (nameLength == 0 || at + nameLength >= AValue.size() || AValue[at + nameLength] != u'=') {
      media.Error = u"a parameter of media type %1 must read name=value"_s.arg(quoted);
      return media;
    }
    const QString name = AValue.mid(at, nameLength).toString().toLower();
    at += nameLength + 1;
    QString value;
    // In a quoted string a backslash takes the next character as it is. A control or non-Latin-1
    // character stops the loop with closed still false.
    if (at < AValue.size() && AValue[at] == u'"') {
      ++at;
      bool closed = false;
      while (at < AValue.size()) {
        const QChar c = AValue[at++];
        if (c == u'"') {
          closed = true;
          break;
        }
        if (c == u'\\' && at < AValue.size())
          value += AValue[at++];
        else if (IsFieldText(c))
          value += c;
        else
          break;
      }
      if (!closed) {
        media.Error = u"a quoted parameter of media type %1 is not closed or holds a control"
                      " character"_s.arg(quoted);
        return media;
      }
    } else {
      // An unquoted value must be a token. "a=b c" stops at the blank, and the next round reports
      // "c" as text that is not a ";" parameter.
      const qsizetype valueLength = TokenLength(AValue, at);
      if (valueLength == 0) {
        media.Error =
            u"a parameter value of media type %1 must be a token or a quoted string"_s.arg(quoted);
        return media;
      }
      value = AValue.mid(at, valueLength).toString();
      at += valueLength;
    }
    media.Parameters.append({name, value});
  }
  media.Ok = true;
  return media;
}

namespace {

// Reads the body in blocks and keeps only what the current step needs.
class TByteRangesReader {
public:
  // FDelimiter is CR LF "--" plus the boundary. The sink and result are held by reference and must
  // outlive Run.
  TByteRangesReader(QIODevice &ABody, const QByteArray &ABoundary, const TPartDataSink &ASink,
                    TByteRangesBody &AResult)
      : FBody(ABody), FDelimiter("\r\n--" + ABoundary), FSink(ASink), FResult(AResult) {}

  // Runs FindFirstDelimiter, then ReadParts. When either fails, Error is set and Ok stays false.
  // Ok needs the closing delimiter and no finding on any part.
  void Run() {
    if (!FindFirstDelimiter() || !ReadParts())
      return;
    FResult.Ok = FResult.Closed;
    for (const TBodyPart &part : FResult.Parts)
      FResult.Ok = FResult.Ok && part.Findings.isEmpty();
  }

private:
  static constexpr qint64 BlockSize = 64 * 1024;

  // Appends one more block; false at the end of the body.
  bool Fill() {
    // Consumed bytes are dropped only once more than a block of them lies before FPosition, so the
    // copy stays rare while the buffer stays bounded. FBufferStart adds up what was dropped, so
    // that BodyOffset remains a position in the whole body.
    if (FPosition > BlockSize) {
      FBuffer.remove(0, FPosition);
      FBufferStart += FPosition;
      FPosition = 0;
    }
    const QByteArray block = FBody.read(BlockSize);
    if (block.isEmpty())
      return false;
    FBuffer += block;
    return true;
  }

  qint64 BodyOffset() const { return FBufferStart + FPosition; }

  bool Fail(const QString &AError) {
    FResult.Error = AError;
    return false;
  }

  // Makes at least ACount bytes available after FPosition; false at the end.
  bool Need(qsizetype ACount) {
    // Calls Fill until ACount bytes lie at or after FPosition.
    while (FBuffer.size() - FPosition < ACount)
      if (!Fill())
        return false;
    return true;
  }

  bool FindFirstDelimiter() {
    // The first delimiter may open the body without a CR LF before it.
    const QByteArrayView bare = QByteArrayView(FDelimiter).sliced(2);
    // If the body opens with "--boundary", there is no preamble and PreambleSize stays 0. When the
    // body is shorter than that, Need fails and the search below runs.
    if (Need(bare.size()) && QByteArrayView(FBuffer).sliced(FPosition).startsWith(bare)) {
      FPosition += bare.size();
      return true;
    }
    while (true) {
      const qsizetype found = FBuffer.indexOf(FDelimiter, FPosition);
      if (found >= 0) {
        // The CR LF before the boundary counts as part of the delimiter, not the preamble.
        // "ab\r\n--x" gives a PreambleSize of 2.
        FResult.PreambleSize = FBufferStart + found;
        FPosition = found + FDelimiter.size();
        return true;
      }
      // Before reading more, the search restarts where a delimiter split across blocks could still
      // begin. With a 12-byte delimiter and 100 buffered bytes it resumes at 89, and the 11 kept
      // bytes can join the next block.
      FPosition = std::max(FPosition, FBuffer.size() - FDelimiter.size() + 1);
      if (!Fill())
        return Fail(u"the body holds no delimiter %1"_s.arg(
            QuotedEcho(QByteArrayView(FDelimiter).sliced(2))));
    }
  }

  // After a delimiter: "--" closes, else blanks and CR LF open a part.
  bool ReadParts() {
    while (true) {
      if (!Need(2))
        return Fail(u"the body ends right after a delimiter"_s);
      // "--" right after a delimiter closes the body. Everything after it, including any CR LF, is
      // counted as epilogue while the rest of the device is read and thrown away.
      if (FBuffer.at(FPosition) == '-' && FBuffer.at(FPosition + 1) == '-') {
        FPosition += 2;
        FResult.Closed = true;
        qint64 epilogue = FBuffer.size() - FPosition;
        while (true) {
          const QByteArray block = FBody.read(BlockSize);
          if (block.isEmpty())
            break;
          epilogue += block.size();
        }
        FResult.EpilogueSize = epilogue;
        return true;
      }
      // Blanks after a boundary are skipped before the CR LF that must follow it. Anything else
      // stops reading with an error that names how many parts were read.
      while (Need(1) && (FBuffer.at(FPosition) == ' ' || FBuffer.at(FPosition) == '\t'))
        ++FPosition;
      if (!Need(2) || FBuffer.at(FPosition) != '\r' || FBuffer.at(FPosition + 1) != '\n')
        return Fail(u"a delimiter is not followed by CR LF or \"--\" after part %1"_s.arg(
            FResult.Parts.size()));
      FPosition += 2;
      // The limit is checked before appending, so a 65th part stops reading with 64 parts held.
      if (FResult.Parts.size() >= TByteRangesBody::MaxParts)
        return Fail(u"the body has more than %1 parts"_s.arg(TByteRangesBody::MaxParts));
      FResult.Parts.append(TBodyPart());
      if (!ReadPartHeader(FResult.Parts.back()) || !ReadPartData(FResult.Parts.back()))
        return false;
    }
  }

  // Reads header lines up to the empty line and looks only at Content-Range and Content-Type.
  // headerBytes adds up every line with its CR LF, so many short lines reach MaxPartHeader just as
  // one long line does. Lines without a name and repeated ranges are findings; only a missing line
  // end or an oversized header stops reading.
  bool ReadPartHeader(TBodyPart &APart) {
    const int index = int(FResult.Parts.size()) - 1;
    qsizetype headerBytes = 0;
    bool hasRange = false;
    while (true) {
      qsizetype end = -1;
      while ((end = FBuffer.indexOf("\r\n", FPosition)) < 0) {
        // While no CR LF is buffered, more is read. Once more than MaxPartHeader unread bytes are
        // held without one, end stays -1.
        if (FBuffer.size() - FPosition > TByteRangesBody::MaxPartHeader)
          break;
        if (!Fill())
          return Fail(u"the body ends inside the header of part %1"_s.arg(index));
      }
      // When end is -1, adding MaxPartHeader + 1 forces the limit check below to fail.
      headerBytes += end < 0 ? TByteRangesBody::MaxPartHeader + 1 : end - FPosition + 2;
      if (end < 0 || headerBytes > TByteRangesBody::MaxPartHeader)
        return Fail(u"the header of part %1 is longer than %2 bytes"_s.arg(index).arg(
            TByteRangesBody::MaxPartHeader));
      const QByteArrayView line = QByteArrayView(FBuffer).sliced(FPosition, end - FPosition);
      FPosition = end + 2;
      if (line.isEmpty())
        break;
      const qsizetype colon = line.indexOf(':');
      if (colon <= 0) {
        APart.Findings +=
            u"part %1 has a header line without a name: %2"_s.arg(index).arg(QuotedEcho(line));
        continue;
      }
      const QByteArray name = line.first(colon).toByteArray();
      // The value is read as Latin-1 and trimmed, so blanks around it are allowed before
      // ParseContentRange sees it.
      const QString value = QString::fromLatin1(line.sliced(colon + 1)).trimmed();
      if (name.compare("Content-Range", Qt::CaseInsensitive) == 0) {
        if (hasRange) {
          APart.Findings += u"part %1 has more than one Content-Range"_s.arg(index);
          continue;
        }
        hasRange = true;
        APart.Range = ParseContentRange(value);
        // An unsatisfied range parses as Ok but is still a finding inside a part.
        if (!APart.Range.Ok)
          APart.Findings += u"part %1: %2"_s.arg(index).arg(APart.Range.Error);
        else if (APart.Range.Unsatisfied)
          APart.Findings +=
              u"part %1 has an unsatisfied Content-Range %2"_s.arg(index).arg(QuotedEcho(value));
      } else if (name.compare("Content-Type", Qt::CaseInsensitive) == 0) {
        APart.ContentType = value;
      }
    }
    // Without a Content-Range, Range keeps Ok false, so ReadPartData skips its size comparison.
    if (!hasRange)
      APart.Findings += u"part %1 has no Content-Range"_s.arg(index);
    return true;
  }

  // Streams a part's bytes to the sink up to the next delimiter, handing on each stretch once it
  // is known not to start a delimiter, so the part is never held whole. Offset is the body
  // position right after the empty line that ends the part header.
  bool ReadPartData(TBodyPart &APart) {
    const int index = int(FResult.Parts.size()) - 1;
    APart.Offset = BodyOffset();
    while (true) {
      const qsizetype found = FBuffer.indexOf(FDelimiter, FPosition);
      // Without a delimiter in the buffer, bytes are passed on only up to where a delimiter could
      // begin. With a 12-byte delimiter and 100 bytes buffered from position 0, bytes 0 to 88 go
      // to the sink and 11 are held back.
      const qsizetype end =
          found >= 0 ? found : std::max(FPosition, FBuffer.size() - FDelimiter.size() + 1);
      if (end > FPosition) {
        const QByteArrayView data = QByteArrayView(FBuffer).sliced(FPosition, end - FPosition);
        APart.Size += data.size();
        if (FSink)
          FSink(index, data);
        FPosition = end;
      }
      if (found >= 0) {
        FPosition = found + FDelimiter.size();
        break;
      }
      if (!Fill()) {
        // What was held back in case it opened a delimiter belongs to the part.
        const QByteArrayView rest = QByteArrayView(FBuffer).sliced(FPosition);
        // At the end of the body, the held-back bytes are added to the part before failing, so
        // Size counts every byte after the header.
        APart.Size += rest.size();
        if (FSink && !rest.isEmpty())
          FSink(index, rest);
        return Fail(u"the body ends inside part %1 after %2 bytes"_s.arg(index).arg(APart.Size));
      }
    }
    // For "bytes 0-499/1000" the part must carry 500 bytes; 498 bytes gives a finding, not an
    // error.
    if (APart.Range.Ok && !APart.Range.Unsatisfied && APart.Size != APart.Range.Size())
      APart.Findings += u"part %1 carries %2 bytes, its Content-Range states %3"_s.arg(index)
                            .arg(APart.Size)
                            .arg(APart.Range.Size());
    return true;
  }

  QIODevice &FBody;
  const QByteArray FDelimiter; // CR LF "--" boundary
  const TPartDataSink &FSink;
  TByteRangesBody &FResult;
  QByteArray FBuffer;
  qsizetype FPosition = 0;
  qint64 FBufferStart = 0;
};

} // namespace

TByteRangesBody ReadByteRanges(QIODevice &ABody, QStringView AContentType,
                               const TPartDataSink &ASink) {
  TByteRangesBody result;
  const TMediaType media = ParseMediaType(AContentType);
  if (!media.Ok) {
    result.Error = media.Error;
    return result;
  }
  // The comparison uses lower case, as ParseMediaType returns type and subtype.
  if (media.Type != u"multipart" || media.Subtype != u"byteranges") {
    result.Error =
        u"the Content-Type is not multipart/byteranges: %1"_s.arg(QuotedEcho(AContentType));
    return result;
  }
  const QString boundary = media.Parameter(u"boundary");
  // The boundary must be 1 to 70 characters from 0x20 to 0x7E and must not end in a space. Being
  // ASCII, it passes through toLatin1 without loss.
  bool printable = !boundary.isEmpty() && boundary.size() <= 70 && !boundary.endsWith(u' ');
  for (const QChar c : boundary)
    printable = printable && c.unicode() >= 0x20 && c.unicode() < 0x7F;
  if (!printable) {
    result.Error = u"the boundary must be 1 to 70 printable ASCII characters, got %1"_s.arg(
        QuotedEcho(boundary));
    return result;
  }
  if (!ABody.isReadable()) {
    result.Error = u"the body cannot be read"_s;
    return result;
  }
  TByteRangesReader(ABody, boundary.toLatin1(), ASink, result).Run();
  return result;
}

TByteRangesBody ReadByteRanges(const QByteArray &ABody, QStringView AContentType,
                               const TPartDataSink &ASink) {
  // Wraps the bytes in a QBuffer so that one streaming reader serves both overloads.
  QBuffer buffer;
  buffer.setData(ABody);
  buffer.open(QIODevice::ReadOnly);
  return ReadByteRanges(buffer, AContentType, ASink);
}

QByteArray StatusLineOf(const QByteArray &AHead) {
  // Cuts at the first LF and drops one CR before it; a head without an LF comes back whole.
  qsizetype end = AHead.indexOf('\n');
  if (end < 0)
    end = AHead.size();
  QByteArray line = AHead.left(end);
  if (line.endsWith('\r'))
    line.chop(1);
  return line;
}

QStringList HeaderValues(const QByteArray &AHead, QByteArrayView AName) {
  QStringList values;
  // Splits on LF; a CR left at the end of a line goes away with trimmed(). Continuation lines are
  // not joined to the line before.
  const QList<QByteArray> lines = AHead.split('\n');
  for (qsizetype i = 1; i < lines.size(); ++i) { // the status line first
    const QByteArray &line = lines.at(i);
    const qsizetype colon = line.indexOf(':');
    // A line without a colon, or with one at position 0, is skipped. The name is trimmed, so "Name
    // :" still matches.
    if (colon <= 0)
      continue;
    if (line.left(colon).trimmed().compare(AName, Qt::CaseInsensitive) == 0)
      values.append(QString::fromLatin1(line.mid(colon + 1).trimmed()));
  }
  return values;
}
