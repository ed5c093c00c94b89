#pragma once

// TUPnP_XmlStream: an in-memory, growable byte stream with a small forward XML
// tokenizer on top, and a handful of operations that write XML text into it.
//
// The stream is a QIODevice, open for reading and writing from construction, so
// anything that writes to a QIODevice (the HTTP client writing a response body)
// can fill it. The bytes stay exactly as written: no character-set conversion.
//
// The reader builds no tree and validates nothing. It keeps a cursor on the
// current start tag and, on demand, cuts the tag's name, attributes and the text
// up to the matching closing tag straight out of the buffer. Each cut is cached
// until the cursor moves, so reading the same property twice costs one scan.
// Every text handed out is a copy of a stretch of the content (UTF-8 bytes);
// names and attribute names are compared byte for byte, case-sensitively.
// Missing or malformed pieces give empty texts; the reader raises no errors.
//
// Texts are QByteArray throughout, in and out: UTF-8 bytes, no terminating zero.
//
// Offsets are signed 32-bit, so the content never grows beyond MaxSize bytes:
// a write that would pass that size (or a smaller limit given at construction)
// is refused as a whole and writes nothing.
//
// Cost: a walk over any content is linear in its size: every search that
// reaches far ahead (a tag's ">", a closing tag) remembers where it ended, so
// the next tag inside that stretch reuses the answer instead of scanning again.
// Names, values and whole tags are found as offsets and copied only when asked
// for: TagValueView and ExtendedTagNameView read them without a copy, so a
// walk over thousands of nested or unclosed tags (each value then reaching far
// ahead) keeps only what its caller copies.
//
// Used by one thread at a time; no locks.

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QList>

#include <cstdint>
#include <initializer_list>
#include <limits>

// Members of TPropertyAvailableFlags; the ordinal is the bit number in the set.
// Only paTagValue and paTagName are used by the stream. The others are never
// set or tested; they keep their places because the set's layout (bit n for
// ordinal n, as PropertyAvailableFlags().Bits() shows it) is part of the
// stream's interface.
enum class TPropertyAvailableFlag : std::uint8_t {
  paHttpPathName = 0,
  paHttpMethod = 1,
  paTagValue = 2,
  paTagName = 3,
  paBodyOffset = 4,
  paContentLength = 5,
  paTransferEncoding = 6,
};

// A set of TPropertyAvailableFlag stored in one byte, bit n for the member of ordinal n.
class TPropertyAvailableFlags {
public:
  constexpr TPropertyAvailableFlags() = default;
  constexpr TPropertyAvailableFlags(std::initializer_list<TPropertyAvailableFlag> AFlags) {
    for (const auto flag : AFlags)
      Include(flag);
  }

  constexpr void Include(TPropertyAvailableFlag AFlag) { FBits |= Bit(AFlag); }
  constexpr void Exclude(TPropertyAvailableFlag AFlag) {
    FBits = static_cast<std::uint8_t>(FBits & ~Bit(AFlag));
  }
  constexpr bool Contains(TPropertyAvailableFlag AFlag) const { return (FBits & Bit(AFlag)) != 0; }
  constexpr void Clear() { FBits = 0; }
  constexpr bool IsEmpty() const { return FBits == 0; }
  constexpr std::uint8_t Bits() const { return FBits; }

  constexpr bool operator==(const TPropertyAvailableFlags &) const = default;

private:
  static constexpr std::uint8_t Bit(TPropertyAvailableFlag AFlag) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(AFlag));
  }
  std::uint8_t FBits = 0;
};
static_assert(sizeof(TPropertyAvailableFlags) == 1);

class TUPnP_XmlStream : public QIODevice {
  Q_OBJECT

public:
  // Largest content: every offset from 0 to the size must fit a signed 32-bit integer.
  static constexpr qint64 MaxSize = std::numeric_limits<qint32>::max();

  // An empty stream, open for ReadWrite, position 0, cursor at 0, nothing cached.
  // ASizeLimit lowers the largest content accepted (clamped to 0..MaxSize).
  explicit TUPnP_XmlStream(qint64 ASizeLimit = MaxSize);
  ~TUPnP_XmlStream() override;
  Q_DISABLE_COPY_MOVE(TUPnP_XmlStream)

  // --- the stream ----------------------------------------------------------
  // The content bytes, offsets 0 to size()-1, without a copy.
  const QByteArray &Data() const { return FContent; }
  qint64 SizeLimit() const { return FSizeLimit; }
  qint64 size() const override;
  // Positions from 0 to size() only: the content never has gaps.
  bool seek(qint64 APos) override;

  // --- the reader ----------------------------------------------------------
  // Cursor to offset 0, then on to the first start tag as NextTag does.
  void ResetParser();
  // On to the next start tag. Closing tags, comments, declarations, CDATA
  // sections and processing instructions are passed over by their opening "<"
  // only, so a "<" inside one of them starts a tag like any other.
  void NextTag();
  // Past the current element's closing tag to the next start tag after it,
  // skipping the element's children. Without a closing tag of its own (an
  // empty-element tag, an unterminated element, the end of the data) it behaves
  // as NextTag: it never reads outside the content and never moves backwards.
  void NextPeer();
  // Cursor to APosition without scanning (a value read from TokenStart returns
  // to that tag). At or beyond the end gives Eof; a negative offset counts as 0.
  void MoveParser(qint32 APosition);
  // Forward to the first start tag whose TagName is ATokenName, the current tag
  // included. False, with Eof true, when there is none.
  bool GotoTagName(const QByteArray &ATokenName);
  // Value of the attribute AAttName of the current tag, written as
  // AAttName="value" (a prefixed attribute answers for its local name);
  // empty when there is none.
  QByteArray GetTagAttributeValue(const QByteArray &AAttName);
  // The same under its property name, the one the readers use.
  QByteArray TagAttributeValue(const QByteArray &AAttName) {
    return GetTagAttributeValue(AAttName);
  }
  // True when the cursor has reached the end of the data. Named Eof rather
  // than EOF because EOF is a macro of the C library.
  bool Eof() const;
  // Local name of the current tag (prefix cut off).
  QByteArray TagName();
  // Name of the current tag with its prefix.
  QByteArray FullTagName();
  // Everything from the name's first byte up to the tag's ">": name,
  // attributes, and the "/" of an empty-element tag.
  QByteArray ExtendedTagName();
  // Raw text between the start tag and the first matching closing tag (nesting
  // is not counted); empty for an empty-element tag or without a closing tag.
  QByteArray TagValue();
  // The same bytes without a copy: a view into the content, valid until the
  // content changes or is cleared.
  QByteArrayView TagValueView();
  // ExtendedTagName without a copy, valid as TagValueView.
  QByteArrayView ExtendedTagNameView();
  // Whole element text from the start tag's "<" through the closing tag's ">";
  // empty when the current element has no closing tag.
  QByteArray FullTagValue();
  qint32 TokenStart() const { return fTokenStart; }
  // A copy of the whole content.
  QByteArray AsText() const;
  // Empties the content (releasing the buffer), position 0, and resets the
  // reader: cursor 0, nothing cached. fTagEnd is left alone.
  void Clear();

  // For tests and diagnostics: which cached values belong to the current tag,
  // and the offset of the last closing tag found.
  TPropertyAvailableFlags PropertyAvailableFlags() const { return fPropertyAvailableFlags; }
  qint32 TagEnd() const { return fTagEnd; }

  // --- the writer ----------------------------------------------------------
  // Every operation writes at the stream position and hands its pieces to
  // WriteValues. A call either writes all its bytes or, when they would pass
  // the size limit, nothing (result false, errorString() set). Nothing is
  // escaped or checked; the reader's cursor and caches are not touched.
  bool WriteValues(const QList<QByteArray> &AValues);
  bool WriteTagStart(const QByteArray &ATagName);
  bool WriteTagEnd(const QByteArray &ATagName);
  // Always a start tag and an end tag, never an empty-element tag.
  bool WriteTagAndValue(const QByteArray &ATagName, const QByteArray &ATagValue);
  // "<" name, then a space and each whole attribute text, then ">".
  bool WriteTagStartAndAttributes(const QByteArray &ATagName, const QList<QByteArray> &AAttributes);
  // "<" name, then name="value" for each index whose name and value are both
  // present and non-empty, then ">". Values beyond the names are ignored.
  bool WriteTagStartAndAttributes(const QByteArray &ATagName, const QList<QByteArray> &AAttNames,
                                  const QList<QByteArray> &AAttValues);
  bool WriteTagAttributesAndValue(const QByteArray &ATagName, const QList<QByteArray> &AAttributes,
                                  const QByteArray &ATagValue);
  bool WriteTagAttributesAndValue(const QByteArray &ATagName, const QList<QByteArray> &AAttNames,
                                  const QList<QByteArray> &AAttValues, const QByteArray &ATagValue);
  // AString, then CR LF.
  bool WriteLN(const QByteArray &AString);
  bool WriteNewLine();
  // The whole of AStream from its start; AStream is left at its end.
  bool WriteStream(QIODevice &AStream);

protected:
  qint64 readData(char *AData, qint64 AMaxSize) override;
  qint64 writeData(const char *AData, qint64 ASize) override;

  // Byte offset of the first byte of the current tag's name (the byte after its "<").
  qint32 fTokenStart = 0;
  // Scan cursor: just past the name after the name is cut, at the start tag's
  // ">" after the value is cut. Part of the end test.
  qint32 fTmp = 0;
  // Offset of the "<" of the current element's closing tag; set only when a
  // value cut finds one.
  qint32 fTagEnd = 0;
  // The current tag's value and extended name as offsets into the content
  // (from, size); copied only when asked for.
  qint64 FTagValueFrom = 0;
  qint64 FTagValueSize = 0;
  qint64 FExtendedTagNameFrom = 0;
  qint64 FExtendedTagNameSize = 0;
  // Copies of both, taken only when the content is written to while they are
  // cached (a cached text keeps answering as it was cut).
  QByteArray FTagValueCopy;
  QByteArray FExtendedTagNameCopy;
  bool FTagValueCopied = false;
  bool FExtendedTagNameCopied = false;
  QByteArray fFullTagName;
  QByteArray fTagName;
  TPropertyAvailableFlags fPropertyAvailableFlags;

private:
  void ForgetCurrentTag();
  void CutTagNames();
  void CutTagValue();
  QByteArray Cut(qint64 AFrom, qint64 ATo) const;
  QByteArrayView Slice(qint64 AFrom, qint64 ASize) const;
  // Offset of the first byte from AFrom on that is ">" (and, with AStopAtZero,
  // 0x00), or the end; remembers the stretch it scanned (see below).
  qint64 FindTagClose(qint64 AFrom, bool AStopAtZero);
  // One content byte; the offset is checked in debug builds (and so by the fuzzer).
  char At(qint64 AOffset) const { return FContent.at(AOffset); }
  // Fragments of pieces for the tag operations.
  static void AppendAttributes(QList<QByteArray> &APieces, const QList<QByteArray> &AAttributes);
  static void AppendAttributes(QList<QByteArray> &APieces, const QList<QByteArray> &AAttNames,
                               const QList<QByteArray> &AAttValues);

  QByteArray FContent;
  qint64 FSizeLimit;
  // True when the last value cut of the current tag found its closing tag, so
  // fTagEnd belongs to this tag (FullTagValue and NextPeer rely on it).
  bool FTagEndFound = false;
  // The last closing-tag search that found nothing: for the name
  // FNoCloseName, every search starting from FNoCloseFrom up to FNoCloseStop
  // (a 0x00 byte or the end) finds nothing too. FNoCloseFrom -1: none.
  QByteArray FNoCloseName;
  qint64 FNoCloseFrom = -1;
  qint64 FNoCloseStop = -1;
  // The last closing-tag search that succeeded: for the name FFoundCloseName,
  // every search starting from FFoundCloseFrom up to the name's offset
  // FFoundCloseAt finds that same closing tag. FFoundCloseFrom -1: none.
  QByteArray FFoundCloseName;
  qint64 FFoundCloseFrom = -1;
  qint64 FFoundCloseAt = -1;
  // The last tag-close scans, one per kind (index: AStopAtZero): a scan from
  // any offset in [From, At] ends at At. From -1: none.
  struct TScan {
    qint64 From = -1;
    qint64 At = -1;
  };
  TScan FTagCloseScan[2];
  // Forgets every remembered search (the content changed).
  void ForgetSearches();
};
