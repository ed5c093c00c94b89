#include "UPnP_XmlStreamer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Bytes that end a tag name: control bytes and blanks, "/" and ">".
bool IsNameEnding(char AByte) {
  const auto b = static_cast<unsigned char>(AByte);
  return b <= 0x20 || b == '/' || b == '>';
}

// Bytes that may stand before an attribute name: blanks, or the colon of a prefix.
bool IsAttributeLead(char AByte) {
  return AByte == '\t' || AByte == '\n' || AByte == '\r' || AByte == ' ' || AByte == ':';
}

std::string_view View(const QByteArray &AText) {
  return {AText.constData(), static_cast<std::size_t>(AText.size())};
}

} // namespace

TUPnP_XmlStream::TUPnP_XmlStream(qint64 ASizeLimit)
    : FSizeLimit(std::clamp<qint64>(ASizeLimit, 0, MaxSize)) {
  // Unbuffered: reads and writes go straight to the content, so the position
  // and the bytes the reader sees never lag behind a write.
  QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

TUPnP_XmlStream::~TUPnP_XmlStream() = default;

// --- the stream ---------------------------------------------------------------

qint64 TUPnP_XmlStream::size() const {
  return FContent.size();
}

bool TUPnP_XmlStream::seek(qint64 APos) {
  if (APos < 0 || APos > FContent.size()) {
    setErrorString(QStringLiteral("Position outside the content"));
    return false;
  }
  return QIODevice::seek(APos);
}

qint64 TUPnP_XmlStream::readData(char *AData, qint64 AMaxSize) {
  const qint64 from = pos();
  const qint64 count = std::min<qint64>(AMaxSize, FContent.size() - from);
  if (count <= 0)
    return 0;
  std::memcpy(AData, FContent.constData() + from, static_cast<std::size_t>(count));
  return count;
}

qint64 TUPnP_XmlStream::writeData(const char *AData, qint64 ASize) {
  const qint64 at = pos();
  if (ASize < 0 || at < 0 || at > FContent.size())
    return -1;
  // Refuse the whole write rather than let an offset overflow or store half of it.
  if (ASize > FSizeLimit - at) {
    setErrorString(QStringLiteral("Content would exceed %1 bytes").arg(FSizeLimit));
    return -1;
  }
  ForgetSearches(); // the content changes: a remembered search no longer holds
  if (fPropertyAvailableFlags.Contains(TPropertyAvailableFlag::paTagValue) && !FTagValueCopied) {
    FTagValueCopy = Slice(FTagValueFrom, FTagValueSize).toByteArray();
    FTagValueCopied = true;
  }
  if (fPropertyAvailableFlags.Contains(TPropertyAvailableFlag::paTagName) &&
      !FExtendedTagNameCopied) {
    FExtendedTagNameCopy = Slice(FExtendedTagNameFrom, FExtendedTagNameSize).toByteArray();
    FExtendedTagNameCopied = true;
  }
  const qint64 overwrite = std::min<qint64>(ASize, FContent.size() - at);
  if (overwrite > 0)
    std::memcpy(FContent.data() + at, AData, static_cast<std::size_t>(overwrite));
  if (ASize > overwrite)
    FContent.append(AData + overwrite, ASize - overwrite);
  return ASize;
}

// --- the reader ---------------------------------------------------------------

bool TUPnP_XmlStream::Eof() const {
  const qint64 end = FContent.size();
  return qint64{fTokenStart} >= end || qint64{fTmp} >= end;
}

void TUPnP_XmlStream::ForgetSearches() {
  FNoCloseFrom = -1;
  FFoundCloseFrom = -1;
  FTagCloseScan[0] = {};
  FTagCloseScan[1] = {};
}

void TUPnP_XmlStream::ForgetCurrentTag() {
  FTagValueSize = 0;
  fTagName.clear();
  fFullTagName.clear();
  FExtendedTagNameSize = 0;
  FTagValueCopy.clear();
  FExtendedTagNameCopy.clear();
  FTagValueCopied = false;
  FExtendedTagNameCopied = false;
  fPropertyAvailableFlags.Exclude(TPropertyAvailableFlag::paTagValue);
  fPropertyAvailableFlags.Exclude(TPropertyAvailableFlag::paTagName);
  FTagEndFound = false;
}

QByteArray TUPnP_XmlStream::Cut(qint64 AFrom, qint64 ATo) const {
  AFrom = std::max<qint64>(AFrom, 0);
  ATo = std::min<qint64>(ATo, FContent.size());
  if (ATo <= AFrom)
    return {};
  return QByteArray(FContent.constData() + AFrom, ATo - AFrom);
}

QByteArrayView TUPnP_XmlStream::Slice(qint64 AFrom, qint64 ASize) const {
  if (ASize <= 0 || AFrom < 0 || AFrom + ASize > FContent.size())
    return {};
  return QByteArrayView(FContent.constData() + AFrom, ASize);
}

qint64 TUPnP_XmlStream::FindTagClose(qint64 AFrom, bool AStopAtZero) {
  TScan &scan = FTagCloseScan[AStopAtZero ? 1 : 0];
  // A scan from an earlier offset passed every byte up to where it ended.
  if (scan.From >= 0 && AFrom >= scan.From && AFrom <= scan.At)
    return scan.At;
  const qint64 end = FContent.size();
  const char *data = FContent.constData();
  qint64 at = AFrom;
  while (at < end && data[at] != '>' && !(AStopAtZero && data[at] == '\0'))
    ++at;
  scan = {AFrom, at};
  return at;
}

void TUPnP_XmlStream::ResetParser() {
  fTokenStart = 0;
  fTmp = 0;
  NextTag();
}

void TUPnP_XmlStream::NextTag() {
  ForgetCurrentTag();
  const qint64 end = FContent.size();
  for (;;) {
    while (fTokenStart < end && At(fTokenStart) != '<')
      ++fTokenStart;
    if (Eof())
      return;
    ++fTokenStart; // past the "<"
    if (fTokenStart >= end)
      return;
    const char first = At(fTokenStart);
    // Closing tag, comment, declaration, CDATA or processing instruction: only
    // its "<" is passed over, and the scan goes on from here.
    if (first == '!' || first == '/' || first == '?')
      continue;
    return;
  }
}

void TUPnP_XmlStream::MoveParser(qint32 APosition) {
  // A negative offset would address bytes before the content.
  APosition = std::max<qint32>(APosition, 0);
  fTokenStart = APosition;
  fTmp = APosition;
  ForgetCurrentTag();
}

void TUPnP_XmlStream::NextPeer() {
  CutTagValue();
  // fTagEnd lies after the start tag's ">" when it was found for this tag;
  // otherwise it may be left from an earlier element and must not be used.
  if (FTagEndFound)
    MoveParser(fTagEnd);
  NextTag();
}

bool TUPnP_XmlStream::GotoTagName(const QByteArray &ATokenName) {
  // Ends: every NextTag either moves the cursor forward or reaches the end.
  for (;;) {
    if (TagName() == ATokenName)
      return true;
    NextTag();
    if (Eof())
      return false;
  }
}

void TUPnP_XmlStream::CutTagNames() {
  if (fPropertyAvailableFlags.Contains(TPropertyAvailableFlag::paTagName))
    return;
  fPropertyAvailableFlags.Include(TPropertyAvailableFlag::paTagName);
  fTagName.clear();
  fFullTagName.clear();
  FExtendedTagNameSize = 0;
  if (Eof())
    return;

  const qint64 end = FContent.size();
  const char *data = FContent.constData();
  fTmp = fTokenStart;
  while (fTmp < end && !IsNameEnding(At(fTmp)))
    ++fTmp;
  if (Eof()) // the name ran to the end of the data
    return;

  const auto *colon = static_cast<const char *>(
      std::memchr(data + fTokenStart, ':', static_cast<std::size_t>(fTmp - fTokenStart)));
  const qint64 localStart = colon ? (colon - data) + 1 : fTokenStart;
  fTagName = Cut(localStart, fTmp);
  fFullTagName = Cut(fTokenStart, fTmp);

  const qint64 tagClose = FindTagClose(fTmp, true);
  FExtendedTagNameFrom = fTokenStart;
  FExtendedTagNameSize = tagClose - fTokenStart;
}

void TUPnP_XmlStream::CutTagValue() {
  if (fPropertyAvailableFlags.Contains(TPropertyAvailableFlag::paTagValue))
    return;
  CutTagNames();
  fPropertyAvailableFlags.Include(TPropertyAvailableFlag::paTagValue);
  FTagValueSize = 0;
  FTagEndFound = false;
  if (Eof() || fTagName.isEmpty())
    return;

  const qint64 end = FContent.size();
  const char *data = FContent.constData();
  fTmp = static_cast<qint32>(FindTagClose(fTokenStart, false));
  if (Eof())
    return;
  if (fTmp > 0 && At(fTmp - 1) == '/') // empty-element tag
    return;

  // The closing tag: "</" + the prefixed name + a blank, control byte or ">".
  // The search stops at a 0x00 byte. A name that reaches the very end of the
  // data is a cut-off closing tag and does not count.
  // A search that failed from an earlier offset fails from any later one up to
  // where it stopped: remembering that keeps a walk over many unclosed
  // elements of one name linear.
  if (FNoCloseFrom >= 0 && fTmp >= FNoCloseFrom && fTmp <= FNoCloseStop &&
      fFullTagName == FNoCloseName)
    return;
  // Likewise a search that succeeded finds the same closing tag from any
  // offset between its start and that tag: nested elements of one name that
  // all close at one far tag cost one search, not one each.
  if (FFoundCloseFrom >= 0 && fTmp >= FFoundCloseFrom && fTmp < FFoundCloseAt - 2 &&
      fFullTagName == FFoundCloseName) {
    fTagEnd = static_cast<qint32>(FFoundCloseAt - 2);
    FTagEndFound = true;
    FTagValueFrom = qint64{fTmp} + 1;
    FTagValueSize = std::max<qint64>(0, fTagEnd - FTagValueFrom);
    return;
  }
  const std::string_view content = View(FContent);
  const std::string_view name = View(fFullTagName);
  qint64 from = fTmp;
  for (;;) {
    const std::size_t hit = content.find(name, static_cast<std::size_t>(from));
    qint64 stop = end;
    if (hit != std::string_view::npos) {
      // Only the stretch up to the hit is checked for a 0x00 byte, so a
      // successful search costs no more than the distance to its closing tag.
      const auto *zero = static_cast<const char *>(
          std::memchr(data + from, '\0', static_cast<std::size_t>(qint64(hit) - from)));
      if (zero)
        stop = zero - data;
    }
    if (hit == std::string_view::npos || stop < end) {
      FNoCloseName = fFullTagName;
      FNoCloseFrom = fTmp;
      FNoCloseStop = stop;
      return;
    }
    const qint64 at = static_cast<qint64>(hit);
    const qint64 after = at + static_cast<qint64>(name.size());
    if (at >= 2 && At(at - 2) == '<' && At(at - 1) == '/' && after < end &&
        (static_cast<unsigned char>(At(after)) <= 0x20 || At(after) == '>')) {
      fTagEnd = static_cast<qint32>(at - 2);
      FTagEndFound = true;
      FTagValueFrom = qint64{fTmp} + 1;
      FTagValueSize = std::max<qint64>(0, fTagEnd - FTagValueFrom);
      FFoundCloseName = fFullTagName;
      FFoundCloseFrom = fTmp;
      FFoundCloseAt = at;
      return;
    }
    from = at + 1;
  }
}

QByteArray TUPnP_XmlStream::TagName() {
  CutTagNames();
  return fTagName;
}

QByteArray TUPnP_XmlStream::FullTagName() {
  CutTagNames();
  return fFullTagName;
}

QByteArray TUPnP_XmlStream::ExtendedTagName() {
  return ExtendedTagNameView().toByteArray();
}

QByteArrayView TUPnP_XmlStream::ExtendedTagNameView() {
  CutTagNames();
  if (FExtendedTagNameCopied)
    return FExtendedTagNameCopy;
  return Slice(FExtendedTagNameFrom, FExtendedTagNameSize);
}

QByteArray TUPnP_XmlStream::TagValue() {
  return TagValueView().toByteArray();
}

QByteArrayView TUPnP_XmlStream::TagValueView() {
  CutTagValue();
  if (FTagValueCopied)
    return FTagValueCopy;
  return Slice(FTagValueFrom, FTagValueSize);
}

QByteArray TUPnP_XmlStream::FullTagValue() {
  CutTagValue();
  if (!FTagEndFound)
    return {};
  const qint64 end = FContent.size();
  qint64 close = fTagEnd;
  while (close < end && At(close) != '>')
    ++close;
  // From the start tag's "<" (none before offset 0 after MoveParser(0)) through
  // the closing tag's ">", or to the end when that ">" is missing.
  return Cut(qint64{fTokenStart} - 1, close + 1);
}

QByteArray TUPnP_XmlStream::GetTagAttributeValue(const QByteArray &AAttName) {
  if (AAttName.isEmpty())
    return {};
  const QByteArrayView extended = ExtendedTagNameView();
  const std::string_view tag(extended.data(), static_cast<std::size_t>(extended.size()));
  const std::string_view name = View(AAttName);
  std::size_t from = 0;
  for (;;) {
    const std::size_t hit = tag.find(name, from);
    if (hit == std::string_view::npos)
      return {};
    const std::size_t after = hit + name.size();
    // Only name="value": the name stands after a blank or a prefix's colon and
    // is followed directly by "=" and a quotation mark.
    if (hit > 0 && IsAttributeLead(tag[hit - 1]) && after + 1 < tag.size() && tag[after] == '=' &&
        tag[after + 1] == '"') {
      const std::size_t valueStart = after + 2;
      const std::size_t valueEnd = tag.find('"', valueStart);
      if (valueEnd == std::string_view::npos)
        return {};
      return extended
          .sliced(static_cast<qsizetype>(valueStart), static_cast<qsizetype>(valueEnd - valueStart))
          .toByteArray();
    }
    from = hit + 1;
  }
}

QByteArray TUPnP_XmlStream::AsText() const {
  return FContent;
}

void TUPnP_XmlStream::Clear() {
  fTokenStart = 0;
  fTmp = 0;
  ForgetCurrentTag();
  fPropertyAvailableFlags.Clear();
  FContent = QByteArray(); // releases the buffer
  ForgetSearches();
  QIODevice::seek(0);
}

// --- the writer ---------------------------------------------------------------

bool TUPnP_XmlStream::WriteValues(const QList<QByteArray> &AValues) {
  qint64 total = 0;
  for (const auto &value : AValues)
    total += value.size();
  if (total > FSizeLimit - pos()) {
    setErrorString(QStringLiteral("Content would exceed %1 bytes").arg(FSizeLimit));
    return false;
  }
  for (const auto &value : AValues) {
    if (!value.isEmpty() && write(value) != value.size())
      return false;
  }
  return true;
}

void TUPnP_XmlStream::AppendAttributes(QList<QByteArray> &APieces,
                                       const QList<QByteArray> &AAttributes) {
  for (const auto &attribute : AAttributes) {
    APieces.append(QByteArrayLiteral(" "));
    APieces.append(attribute);
  }
}

void TUPnP_XmlStream::AppendAttributes(QList<QByteArray> &APieces,
                                       const QList<QByteArray> &AAttNames,
                                       const QList<QByteArray> &AAttValues) {
  for (qsizetype i = 0; i < AAttNames.size(); ++i) {
    if (AAttNames[i].isEmpty() || i >= AAttValues.size() || AAttValues[i].isEmpty())
      continue;
    APieces.append(QByteArrayLiteral(" "));
    APieces.append(AAttNames[i]);
    APieces.append(QByteArrayLiteral("=\""));
    APieces.append(AAttValues[i]);
    APieces.append(QByteArrayLiteral("\""));
  }
}

bool TUPnP_XmlStream::WriteTagStart(const QByteArray &ATagName) {
  return WriteValues({QByteArrayLiteral("<"), ATagName, QByteArrayLiteral(">")});
}

bool TUPnP_XmlStream::WriteTagEnd(const QByteArray &ATagName) {
  return WriteValues({QByteArrayLiteral("</"), ATagName, QByteArrayLiteral(">")});
}

bool TUPnP_XmlStream::WriteTagAndValue(const QByteArray &ATagName, const QByteArray &ATagValue) {
  return WriteValues({QByteArrayLiteral("<"), ATagName, QByteArrayLiteral(">"), ATagValue,
                      QByteArrayLiteral("</"), ATagName, QByteArrayLiteral(">")});
}

bool TUPnP_XmlStream::WriteTagStartAndAttributes(const QByteArray &ATagName,
                                                 const QList<QByteArray> &AAttributes) {
  QList<QByteArray> pieces{QByteArrayLiteral("<"), ATagName};
  AppendAttributes(pieces, AAttributes);
  pieces.append(QByteArrayLiteral(">"));
  return WriteValues(pieces);
}

bool TUPnP_XmlStream::WriteTagStartAndAttributes(const QByteArray &ATagName,
                                                 const QList<QByteArray> &AAttNames,
                                                 const QList<QByteArray> &AAttValues) {
  QList<QByteArray> pieces{QByteArrayLiteral("<"), ATagName};
  AppendAttributes(pieces, AAttNames, AAttValues);
  pieces.append(QByteArrayLiteral(">"));
  return WriteValues(pieces);
}

bool TUPnP_XmlStream::WriteTagAttributesAndValue(const QByteArray &ATagName,
                                                 const QList<QByteArray> &AAttributes,
                                                 const QByteArray &ATagValue) {
  // One call of WriteValues, so the element is written whole or not at all.
  QList<QByteArray> pieces{QByteArrayLiteral("<"), ATagName};
  AppendAttributes(pieces, AAttributes);
  pieces << QByteArrayLiteral(">") << ATagValue << QByteArrayLiteral("</") << ATagName
         << QByteArrayLiteral(">");
  return WriteValues(pieces);
}

bool TUPnP_XmlStream::WriteTagAttributesAndValue(const QByteArray &ATagName,
                                                 const QList<QByteArray> &AAttNames,
                                                 const QList<QByteArray> &AAttValues,
                                                 const QByteArray &ATagValue) {
  QList<QByteArray> pieces{QByteArrayLiteral("<"), ATagName};
  AppendAttributes(pieces, AAttNames, AAttValues);
  pieces << QByteArrayLiteral(">") << ATagValue << QByteArrayLiteral("</") << ATagName
         << QByteArrayLiteral(">");
  return WriteValues(pieces);
}

bool TUPnP_XmlStream::WriteLN(const QByteArray &AString) {
  return WriteValues({AString, QByteArrayLiteral("\r\n")});
}

bool TUPnP_XmlStream::WriteNewLine() {
  return WriteValues({QByteArrayLiteral("\r\n")});
}

bool TUPnP_XmlStream::WriteStream(QIODevice &AStream) {
  if (!AStream.isReadable()) {
    setErrorString(QStringLiteral("Source stream is not readable"));
    return false;
  }
  if (!AStream.isSequential()) {
    // Check the size before reading, so that a source too big is never loaded.
    if (AStream.size() > FSizeLimit - pos()) {
      setErrorString(QStringLiteral("Content would exceed %1 bytes").arg(FSizeLimit));
      return false;
    }
    if (!AStream.seek(0))
      return false;
  }
  // Read first, then write: the source may be this stream itself.
  const QByteArray buffer = AStream.readAll();
  return WriteValues({buffer});
}
