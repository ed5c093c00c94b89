#pragma once

// Strict readers for the parts of an HTTP/1.1 answer the extended checks judge
// (RFC 9110, RFC 9112): the status line, Content-Range, the Content-Length
// values, a media type, and a multipart/byteranges body. Each returns its
// values and plain-English findings or an error; none throws, and every text
// quoted from the server is bounded and escaped.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

class QIODevice;

// (a) The status line, without its CR LF: "HTTP/1.x NNN reason". The reason
// may be empty, but the blank before it may not be missing.
struct TStatusLine {
  bool Ok = false;       // Findings is empty
  bool Readable = false; // version and code could be read despite findings
  int Major = 0;
  int Minor = 0;
  int Code = 0;
  QString Reason;
  QStringList Findings;
};
TStatusLine CheckStatusLine(QStringView ALine);

// (b) A Content-Range value: "bytes FIRST-LAST/LENGTH", "bytes FIRST-LAST/*"
// or "bytes */LENGTH" (RFC 9110 section 14.4); the unit is read ignoring letter
// case, exactly one blank follows it, numbers must fit in 63 bits,
// FIRST <= LAST < LENGTH.
struct TContentRange {
  bool Ok = false;
  QString Error;
  bool Unsatisfied = false; // "bytes */LENGTH"
  qint64 First = 0;
  qint64 Last = 0;
  std::optional<qint64> Length; // empty for "*"
  qint64 Size() const { return Unsatisfied ? 0 : Last - First + 1; }
};
TContentRange ParseContentRange(QStringView AValue);

// (c) Every Content-Length field value of one answer (each may itself be a
// comma-separated list). Values that differ, one that is not digits or does
// not fit in 63 bits, or any Content-Length beside Transfer-Encoding
// (RFC 9112 section 6.3) is an error. No value at all is Ok without a length.
struct TContentLength {
  bool Ok = false;
  QString Error;
  std::optional<qint64> Length;
  bool Repeated = false; // the same value came more than once (legal)
};
TContentLength CheckContentLength(const QStringList &AValues, bool ATransferEncoding = false);

// (d) A media type: type "/" subtype, tokens, then any "; name=value"
// parameters (value a token or quoted string), optional whitespace around
// the ";". Type, subtype and parameter names come back in lower case.
struct TMediaType {
  bool Ok = false;
  QString Error;
  QString Type;
  QString Subtype;
  QList<std::pair<QString, QString>> Parameters; // quoted values unquoted
  QString Parameter(QStringView AName) const;    // first by name, case ignored
};
TMediaType ParseMediaType(QStringView AValue);

// (e) A multipart/byteranges body (RFC 9110 section 14.6), read as a stream in
// small blocks: memory stays bounded by the block and a part's headers
// whatever the body's size. The boundary comes from AContentType; a
// preamble and an epilogue are skipped; at most MaxParts parts are read.
struct TBodyPart {
  TContentRange Range;  // its Content-Range; Ok false when missing or malformed
  QString ContentType;  // as sent; empty when missing
  qint64 Offset = 0;    // where its bytes begin within the body
  qint64 Size = 0;      // how many bytes it carried
  QStringList Findings; // a missing or malformed Content-Range, a size other than the range's
};

struct TByteRangesBody {
  bool Ok = false; // read to the closing delimiter, every part without findings
  QString Error;   // why reading stopped early (empty when it did not)
  QList<TBodyPart> Parts;
  qint64 PreambleSize = 0;
  qint64 EpilogueSize = 0;
  bool Closed = false; // the closing "--BOUNDARY--" was found
  static constexpr int MaxParts = 64;
  static constexpr qsizetype MaxPartHeader = 8192;
};

// Called with each part's bytes as they are read (part index from 0), so
// that a check can hash or compare them without holding them.
using TPartDataSink = std::function<void(int APart, QByteArrayView AData)>;

TByteRangesBody ReadByteRanges(QIODevice &ABody, QStringView AContentType,
                               const TPartDataSink &ASink = {});
TByteRangesBody ReadByteRanges(const QByteArray &ABody, QStringView AContentType,
                               const TPartDataSink &ASink = {});

// Readers of an HTTP head as it went over the wire (request or response,
// CR LF or LF line ends), without judging it.
// Every value of the header AName (case ignored), in order, trimmed; the first
// line (the status or request line) is skipped.
QStringList HeaderValues(const QByteArray &AHead, QByteArrayView AName);
// The first line of a head without its line end.
QByteArray StatusLineOf(const QByteArray &AHead);
