/*
 * Reads a Browse SOAP answer and the DIDL-Lite document inside it into plain values, noting what
 * the server did wrong instead of stopping at it. ReadBrowseAnswer walks the envelope with
 * QXmlStreamReader and takes either the fault or the response's Result, NumberReturned,
 * TotalMatches and UpdateID. When the XML breaks off, it recovers the Result text from the raw
 * bytes. ReadAnswerDidl picks between that recovered text, a Result escaped once too often and the
 * plain Result. It then calls ReadDidl, which cuts the bytes at the first bad UTF-8 sequence
 * before ReadDidlFrom builds the objects. Observations go through TObservationSink, and
 * TPrefixScope tracks prefixes as the reader enters and leaves elements.
 */
#include "DidlReader.h"

#include "GrammarBasics.h"
#include "XmlReading.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace {

// Namespace processing is off (so that an undeclared prefix does not end the
// document); this keeps the declarations in scope and names the prefixes used
// without one.
class TPrefixScope {
public:
  // At a start element: its declarations enter the scope; returns the
  // undeclared prefixes it uses that were not reported before.
  QStringList Enter(const QXmlStreamReader &AReader) {
    // A declaration is an attribute with the prefix xmlns, and its local name is the prefix
    // declared: xmlns:dc declares "dc". A default xmlns declares no prefix.
    QStringList declared;
    const QXmlStreamAttributes attributes = AReader.attributes();
    for (const QXmlStreamAttribute &attribute : attributes)
      if (attribute.prefix() == "xmlns"_L1)
        declared << attribute.name().toString();
    // Pushed before the checks, so an element that declares a prefix and uses it at once counts as
    // declared.
    FStack.append(declared);
    QStringList undeclared;
    Check(AReader.prefix(), undeclared);
    for (const QXmlStreamAttribute &attribute : attributes)
      if (attribute.prefix() != "xmlns"_L1)
        Check(attribute.prefix(), undeclared);
    return undeclared;
  }
  void Leave() {
    // Guarded, so an end element with no matching level pops nothing.
    if (!FStack.isEmpty())
      FStack.removeLast();
  }

private:
  void Check(QStringView APrefix, QStringList &AUndeclared) {
    // "xml" and "xmlns" are bound by XML itself and never need declaring.
    if (APrefix.isEmpty() || APrefix == "xml"_L1 || APrefix == "xmlns"_L1)
      return;
    const QString prefix = APrefix.toString();
    for (const QStringList &level : std::as_const(FStack))
      if (level.contains(prefix))
        return;
    // FReported keeps each undeclared prefix to one report per scope, however many elements use
    // it.
    if (!FReported.contains(prefix)) {
      FReported.insert(prefix);
      AUndeclared << prefix;
    }
  }
  QList<QStringList> FStack;
  QSet<QString> FReported;
};

// AObjectId: the object whose element it is, when inside one.
void NoteUndeclared(TPrefixScope &AScope, const QXmlStreamReader &AReader, TObservationSink &AOut,
                    const QString &AObjectId = {}) {
  // Called for every start element, even one that leads to no note, because Enter pushes the level
  // that the matching Leave pops.
  const QStringList undeclared = AScope.Enter(AReader);
  for (const QString &prefix : undeclared)
    AOut.Add(TDirObservationKind::UndeclaredPrefix,
             u"the prefix %1 is used without a namespace declaration (first in %2)"_s.arg(
                 QuotedEcho(prefix), QuotedEcho(AReader.qualifiedName())),
             AReader.lineNumber(), AReader.columnNumber(), AObjectId);
}

std::optional<qint64> Number(const QString &AText) {
  bool ok = false;
  // The whole trimmed text must be an integer: " 42 " gives 42, while "4.2" and "" give nothing.
  const qint64 value = AText.trimmed().toLongLong(&ok);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Used only when a fault has a code but no errorDescription. Other codes give an empty text, and
// the message then shows the code alone.
QString KnownFaultMeaning(int ACode) {
  switch (ACode) {
  case 401:
    return u"Invalid action"_s;
  case 402:
    return u"Invalid arguments"_s;
  case 501:
    return u"Action failed"_s;
  case 701:
    return u"No such object"_s;
  case 709:
    return u"Unsupported or invalid sort criteria"_s;
  case 710:
    return u"No such container"_s;
  case 720:
    return u"Cannot process the request"_s;
  default:
    return {};
  }
}

// Control characters XML does not allow, with their line and column (1-based,
// as QXmlStreamReader counts them).
void NoteControlCharacters(const QString &AText, const QString &AWhere, TObservationSink &AOut) {
  qint64 line = 1;
  qint64 column = 0;
  for (const QChar c : AText) {
    ++column;
    // A newline starts a new line and the next character gets column 1. Columns count UTF-16
    // units, as the reader does.
    if (c == u'\n') {
      ++line;
      column = 0;
      continue;
    }
    const char16_t code = c.unicode();
    if ((code < 0x20 && code != u'\t' && code != u'\r') || code == 0xFFFE || code == 0xFFFF)
      AOut.Add(TDirObservationKind::ControlCharacter,
               u"control character U+%1 in the %2"_s.arg(int(code), 4, 16, QChar(u'0')).arg(AWhere),
               line, column);
  }
}

// Where bytes stop being UTF-8: the first byte of the first sequence that is
// not well-formed (overlong, surrogate, beyond U+10FFFF, cut short); -1 when all are.
qsizetype FirstBadUtf8(QByteArrayView ABytes) {
  const qsizetype size = ABytes.size();
  qsizetype at = 0;
  while (at < size) {
    const uchar lead = uchar(ABytes[at]);
    if (lead < 0x80) {
      ++at;
      continue;
    }
    int length = 0;
    char32_t code = 0;
    // The lead byte gives the length: 110xxxxx means 2, 1110xxxx means 3, 11110xxx means 4. A
    // stray continuation byte or a byte from F8 up fails at once.
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07;
    } else {
      return at;
    }
    // A sequence that runs past the end is cut short and counts as bad.
    if (at + length > size)
      return at;
    for (int k = 1; k < length; ++k) {
      const uchar next = uchar(ABytes[at + k]);
      if ((next & 0xC0) != 0x80)
        return at;
      code = code << 6 | (next & 0x3F);
    }
    // C0 80 decodes to 0 in two bytes (overlong), ED A0 80 to U+D800 (a surrogate), F4 90 80 80 to
    // 0x110000 (beyond the range); each returns its first byte.
    if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF)) || (code >= 0xD800 && code <= 0xDFFF))
      return at;
    at += length;
  }
  return -1;
}

// Bytes up to the first one that is not UTF-8 (all of them when the XML
// declaration names another encoding): QXmlStreamReader decodes ahead and
// would stop long before the fault, losing what came before it.
struct TUtf8Cut {
  QByteArray Valid;
  QString Error; // empty when every byte is UTF-8
  qint64 Line = 0;
  qint64 Column = 0;
};

TUtf8Cut CutAtBadUtf8(const QByteArray &ABytes, const QString &AWhat) {
  TUtf8Cut cut;
  static const QRegularExpression declared(u"^\\s*<\\?xml[^>]*encoding\\s*=\\s*[\"']([^\"']*)"_s);
  // Only the first 200 bytes are searched, read as Latin-1. When another encoding is declared, no
  // cut is made and the reader decodes on its own. With no declaration, or "utf-8" in any case,
  // the bytes are scanned.
  const QRegularExpressionMatch declaration = declared.match(QString::fromLatin1(ABytes.left(200)));
  const qsizetype bad = declaration.hasMatch() && declaration.captured(1).compare(
                                                      "utf-8"_L1, Qt::CaseInsensitive) != 0
                            ? -1
                            : FirstBadUtf8(ABytes);
  if (bad < 0) {
    cut.Valid = ABytes;
    return cut;
  }
  cut.Valid = ABytes.first(bad);
  const QString before = QString::fromUtf8(cut.Valid);
  cut.Line = before.count(u'\n') + 1;
  cut.Column = before.size() - (before.lastIndexOf(u'\n') + 1) + 1;
  cut.Error = u"the %1 is not UTF-8 at line %2, column %3 (byte 0x%4)"_s.arg(AWhat)
                  .arg(cut.Line)
                  .arg(cut.Column)
                  .arg(uint(uchar(ABytes.at(bad))), 2, 16, QChar(u'0'));
  return cut;
}

// Text with the predefined entities and character references decoded once;
// anything else (an unknown or unfinished reference) stays as it is.
QByteArray DecodeEntities(const QByteArray &AText) {
  QByteArray decoded;
  decoded.reserve(AText.size());
  // An '&' is decoded only when a ';' follows within 12 bytes and the name is one of the five
  // predefined entities or a numeric reference. Otherwise the '&' is copied and scanning goes on
  // from the next byte, so "&foo;" passes through unchanged.
  for (qsizetype at = 0; at < AText.size(); ++at) {
    const char c = AText.at(at);
    const qsizetype semicolon = c == '&' ? AText.indexOf(';', at) : -1;
    if (semicolon < 0 || semicolon - at > 12) {
      decoded += c;
      continue;
    }
    const QByteArray name = AText.mid(at + 1, semicolon - at - 1);
    static const QHash<QByteArray, char> named{
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    if (named.contains(name)) {
      decoded += named.value(name);
    } else if (name.startsWith('#')) {
      bool ok = false;
      // "#x41" reads as hex and "#65" as decimal; both give "A" in UTF-8.
      const uint code =
          name.startsWith("#x") ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok);
      if (!ok || code > 0x10FFFF) {
        decoded += c;
        continue;
      }
      decoded += QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1).toUtf8();
    } else {
      decoded += c;
      continue;
    }
    // Jumps to the semicolon, and the loop's increment moves past it. One call decodes one level
    // only: "&amp;lt;" becomes "&lt;".
    at = semicolon;
  }
  return decoded;
}

// The Result element's content from the raw answer, up to its end tag or the
// end of the answer: a CDATA section as it stands, escaped text with the
// predefined entities and character references decoded.
QByteArray RawResult(const QByteArray &AEnvelope) {
  static const QRegularExpression open(u"<([A-Za-z_][A-Za-z0-9_.-]*:)?Result(\\s[^>]*)?>"_s);
  // Matched on a Latin-1 view, where each character is one byte, so capturedEnd is also an offset
  // into the raw bytes.
  const QString latin = QString::fromLatin1(AEnvelope);
  const QRegularExpressionMatch match = open.match(latin);
  if (!match.hasMatch())
    return {};
  QByteArray content = AEnvelope.mid(match.capturedEnd());
  static const QRegularExpression close(u"</([A-Za-z_][A-Za-z0-9_.-]*:)?Result\\s*>"_s);
  // Without a closing tag, the content runs to the end of the answer.
  if (const QRegularExpressionMatch end = close.match(QString::fromLatin1(content)); end.hasMatch())
    content.truncate(end.capturedStart());
  // A CDATA section is returned without decoding: the 9 characters of "<![CDATA[" are dropped, and
  // everything from "]]>" on when present.
  if (content.startsWith("<![CDATA[")) {
    content.remove(0, 9);
    if (const qsizetype end = content.indexOf("]]>"); end >= 0)
      content.truncate(end);
    return content;
  }
  return DecodeEntities(content);
}

} // namespace

namespace {
TDidlDocument ReadDidlFrom(QXmlStreamReader &reader, const QString &AText);
} // namespace

QString TSoapFault::Message() const {
  QString description = ErrorDescription.trimmed();
  // A UPnP errorCode takes precedence over the SOAP faultstring. Code 701 without a description
  // reads as UPnP error 701 with the quoted meaning "No such object".
  if (ErrorCode) {
    if (description.isEmpty())
      description = KnownFaultMeaning(*ErrorCode);
    const QString head = u"UPnP error %1"_s.arg(*ErrorCode);
    return description.isEmpty() ? head : head + u" ("_s + QuotedEcho(description, 200) + u')';
  }
  // Without a code, the faultstring is used, or the faultcode when the faultstring is blank.
  const QString text = FaultString.trimmed().isEmpty() ? FaultCode : FaultString;
  return u"SOAP fault %1 without a UPnP error code"_s.arg(QuotedEcho(text, 200));
}

TBrowseAnswer ReadBrowseAnswer(const QByteArray &AEnvelope) {
  TBrowseAnswer answer;
  TObservationSink notes(answer.Observations);
  // A raw control character ends the envelope inside Result, before the
  // DIDL-Lite reader could see it: placed here in the answer's lines.
  NoteControlCharacters(QString::fromUtf8(AEnvelope), u"SOAP answer"_s, notes);
  TPrefixScope scope;
  const TUtf8Cut cut = CutAtBadUtf8(AEnvelope, u"SOAP answer"_s);
  QXmlStreamReader reader(cut.Valid);
  PrepareReader(reader);

  // Where the reader is: the local names of the open elements.
  QStringList path;
  bool inResponse = false;
  bool inFault = false;
  bool sawBody = false;
  QString text;
  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (token == QXmlStreamReader::DTD) {
      RefuseDtd(reader);
      break;
    }
    if (token == QXmlStreamReader::StartElement) {
      NoteUndeclared(scope, reader, notes);
      const QString name = reader.name().toString();
      path << name;
      text.clear();
      // Body is recognised by local name at depth 2, under the envelope's root.
      if (name == "Body"_L1 && path.size() == 2)
        sawBody = true;
      // A Fault anywhere once Body has been seen starts the fault. Its fields are filled as their
      // end tags close.
      if (name == "Fault"_L1 && sawBody) {
        inFault = true;
        answer.Fault = TSoapFault{};
      }
      // The response element is named after the action: BrowseResponse.
      if (name.endsWith("Response"_L1) && path.size() == 3 && sawBody)
        inResponse = true;
    } else if (token == QXmlStreamReader::Characters) {
      // text is cleared at every start and end tag, so at an end tag it holds only the closing
      // element's own character content.
      text += reader.text();
    } else if (token == QXmlStreamReader::EndElement) {
      scope.Leave();
      const QString name = path.isEmpty() ? QString() : path.takeLast();
      if (inFault) {
        if (name == "faultcode"_L1)
          answer.Fault->FaultCode = text.trimmed();
        else if (name == "faultstring"_L1)
          answer.Fault->FaultString = text.trimmed();
        else if (name == "errorCode"_L1) {
          // An errorCode outside the int range is left unset rather than truncated.
          if (const auto code = Number(text); code && *code >= INT_MIN && *code <= INT_MAX)
            answer.Fault->ErrorCode = int(*code);
        } else if (name == "errorDescription"_L1)
          answer.Fault->ErrorDescription = text.trimmed();
        else if (name == "Fault"_L1)
          inFault = false;
      } else if (inResponse && path.size() == 3) {
        if (name == "Result"_L1)
          answer.Result = text;
        else if (name == "NumberReturned"_L1)
          answer.NumberReturned = Number(text);
        else if (name == "TotalMatches"_L1)
          answer.TotalMatches = Number(text);
        else if (name == "UpdateID"_L1)
          answer.UpdateId = Number(text);
      } else if (inResponse && path.size() == 2) {
        inResponse = false;
        answer.Ok = true;
      }
      text.clear();
    }
  }
  if (reader.hasError()) {
    answer.Error = cut.Error.isEmpty()
                       ? u"The SOAP answer is not well-formed XML at "_s + WhereAndWhy(reader)
                       : u"The SOAP answer breaks off: "_s + cut.Error;
    // A Result that broke off is still read for the objects it completed:
    // the reader gives no text of a token it could not finish, so the text
    // comes from the raw bytes.
    if (answer.Result.isEmpty())
      answer.BrokenResult = RawResult(cut.Valid);
    answer.Ok = false;
  } else if (answer.Fault) {
    // A fault is a valid answer: Ok holds, and the caller looks at Fault before Ok.
    answer.Ok = true;
  } else if (!answer.Ok) {
    answer.Error = sawBody ? u"The SOAP answer holds no Browse response"_s
                           : u"The answer is not a SOAP envelope"_s;
  }
  notes.Close();
  return answer;
}

namespace {

// An entity reference left in text that has been decoded twice (envelope,
// then DIDL-Lite): the server escaped the text once more than it should.
bool LooksEscapedTwice(const QString &AText) {
  // "Tom &amp; Jerry" after both decodings still holds "&amp;" and is flagged. A bare ampersand,
  // as in "R&B", is not.
  static const QRegularExpression entity(u"&(amp|lt|gt|quot|apos|#[0-9]+|#x[0-9A-Fa-f]+);"_s);
  return AText.contains(u'&') && entity.match(AText).hasMatch();
}

bool IsCaptionFormat(const QString &AContentFormat) {
  // Only the MIME type before any ';' counts, lowercased.
  const QString type = AContentFormat.section(u';', 0, 0).trimmed().toLower();
  return type == "text/srt"_L1 || type == "application/x-subrip"_L1 || type == "text/vtt"_L1 ||
         type == "smi/caption"_L1 || type == "text/smi"_L1 || type == "application/smil"_L1 ||
         type.endsWith("/x-sami"_L1);
}

// Known attributes are matched by local name, whatever their prefix. Namespace declarations are
// dropped, and everything else is kept under its qualified name.
TDidlResource ReadResourceAttributes(const QXmlStreamAttributes &AAttributes) {
  TDidlResource res;
  for (const QXmlStreamAttribute &attribute : AAttributes) {
    const QStringView name = attribute.name();
    const QString value = attribute.value().toString();
    if (attribute.prefix() == "xmlns"_L1 || attribute.qualifiedName() == "xmlns"_L1)
      continue;
    if (name == "protocolInfo"_L1) {
      res.ProtocolInfoText = value;
      res.ProtocolInfo = ParseProtocolInfo(value);
    } else if (name == "size"_L1)
      res.Size = Number(value);
    else if (name == "duration"_L1) {
      res.DurationText = value;
      res.DurationSeconds = ParseResourceDuration(value.trimmed());
    } else if (name == "bitrate"_L1)
      res.Bitrate = Number(value);
    else if (name == "sampleFrequency"_L1)
      res.SampleFrequency = Number(value);
    else if (name == "nrAudioChannels"_L1)
      res.NrAudioChannels = Number(value);
    else if (name == "resolution"_L1)
      res.Resolution = value;
    else
      res.OtherAttributes.append({attribute.qualifiedName().toString(), value});
  }
  res.Caption = IsCaptionFormat(res.ProtocolInfo.ContentFormat);
  return res;
}

} // namespace

TDidlDocument ReadDidl(const QString &ADidl) {
  // Text that is already decoded gets no UTF-8 cut.
  QXmlStreamReader reader(ADidl);
  return ReadDidlFrom(reader, ADidl);
}

TDidlDocument ReadDidl(const QByteArray &ADidl) {
  const TUtf8Cut cut = CutAtBadUtf8(ADidl, u"DIDL-Lite text"_s);
  QXmlStreamReader reader(cut.Valid);
  TDidlDocument document = ReadDidlFrom(reader, QString::fromUtf8(cut.Valid));
  if (!cut.Error.isEmpty()) {
    // The cut makes the reader see a premature end; the cause is the encoding.
    document.Observations.removeIf([](const TDirObservation &AObservation) {
      return AObservation.Kind == TDirObservationKind::MalformedDidl;
    });
    document.Error = u"The DIDL-Lite document breaks off: "_s + cut.Error +
                     u"; %1 objects before it are kept"_s.arg(document.Objects.size());
    document.Observations.append(
        {TDirObservationKind::MalformedDidl, document.Error, cut.Line, cut.Column, {}});
  }
  return document;
}

TDidlDocument ReadAnswerDidl(const TBrowseAnswer &AAnswer) {
  // BrokenResult is set only when the envelope broke before Result completed, so it takes
  // precedence over an empty Result.
  if (!AAnswer.BrokenResult.isEmpty())
    return ReadDidl(AAnswer.BrokenResult);
  const QString result = AAnswer.Result.trimmed();
  // After trimming, a Result starting with "&lt;" is decoded once more before being read as
  // DIDL-Lite.
  if (result.startsWith("&lt;"_L1)) {
    // The whole document escaped once more than it should be: read after one
    // more decoding, and say so.
    TDidlDocument document = ReadDidl(DecodeEntities(result.toUtf8()));
    document.Observations.prepend(
        {TDirObservationKind::DoubleEscaped,
         u"Result is escaped twice (once decoded it still begins with \"&lt;\"); read after one more decoding"_s,
         0,
         0,
         {}});
    return document;
  }
  return ReadDidl(AAnswer.Result);
}

namespace {

TDidlDocument ReadDidlFrom(QXmlStreamReader &reader, const QString &AText) {
  TDidlDocument document;
  TObservationSink notes(document.Observations);
  NoteControlCharacters(AText, u"DIDL-Lite text"_s, notes);
  TPrefixScope scope;
  PrepareReader(reader);

  bool rootSeen = false;
  std::optional<TDidlObject> current;
  int objectDepth = 0; // depth of the open object's element
  int depth = 0;
  QString text;
  QString *field = nullptr; // the object's text field being read, if any
  std::optional<TDidlResource> resource;
  // A text that still holds an entity is noted with the current object's id.
  auto checkText = [&](const QString &AText, const QString &AWhat) {
    if (LooksEscapedTwice(AText))
      notes.Add(TDirObservationKind::DoubleEscaped,
                u"%1 %2 still holds an entity after decoding: escaped twice"_s.arg(
                    AWhat, QuotedEcho(AText)),
                reader.lineNumber(), reader.columnNumber(), current ? current->Id : QString());
  };

  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (token == QXmlStreamReader::DTD) {
      RefuseDtd(reader);
      break;
    }
    if (token == QXmlStreamReader::StartElement) {
      ++depth;
      NoteUndeclared(scope, reader, notes, current ? current->Id : QString());
      const QStringView name = reader.name();
      const QXmlStreamAttributes attributes = reader.attributes();
      text.clear();
      // The first start element must be DIDL-Lite; anything else ends the read with an error.
      if (!rootSeen) {
        rootSeen = true;
        if (name != "DIDL-Lite"_L1) {
          document.Error = u"Result is not a DIDL-Lite document (its root element is %1)"_s.arg(
              QuotedEcho(reader.qualifiedName()));
          break;
        }
        continue;
      }
      // Only one object is open at a time, so an item nested inside another item is not read as an
      // object of its own.
      if (!current && (name == "item"_L1 || name == "container"_L1)) {
        current = TDidlObject{};
        objectDepth = depth;
        current->Container = name == "container"_L1;
        current->Id = attributes.value("id"_L1).toString();
        current->ParentId = attributes.value("parentID"_L1).toString();
        current->RefId = attributes.value("refID"_L1).toString();
        if (attributes.hasAttribute("childCount"_L1))
          current->ChildCount = Number(attributes.value("childCount"_L1).toString());
        continue;
      }
      // Only direct children of the object's element fill its fields; deeper elements are skipped.
      if (!current || depth != objectDepth + 1)
        continue;
      if (name == "title"_L1)
        field = &current->Title;
      else if (name == "class"_L1)
        field = &current->Class;
      else if (name == "creator"_L1)
        field = &current->Creator;
      else if (name == "artist"_L1 && current->Artist.isEmpty())
        field = &current->Artist;
      else if (name == "album"_L1)
        field = &current->Album;
      else if (name == "res"_L1)
        resource = ReadResourceAttributes(attributes);
      else if (name.startsWith("CaptionInfo"_L1))
        current->Captions.append(
            {reader.qualifiedName().toString(), {}, attributes.value("type"_L1).toString()});
    } else if (token == QXmlStreamReader::Characters) {
      text += reader.text();
    } else if (token == QXmlStreamReader::EndElement) {
      scope.Leave();
      // The object is appended when its own element closes. An object still open when the document
      // breaks off is dropped.
      if (current && depth == objectDepth) {
        document.Objects.append(*current);
        current.reset();
      } else if (current && depth == objectDepth + 1) {
        const QStringView name = reader.name();
        // field points into the open object and is reset after use, so text is never written to
        // another element.
        if (field) {
          *field = text;
          checkText(text, name.toString());
          field = nullptr;
        } else if (resource && name == "res"_L1) {
          resource->Url = text;
          checkText(text, u"res"_s);
          current->Resources.append(*resource);
          resource.reset();
        } else if (name.startsWith("CaptionInfo"_L1) && !current->Captions.isEmpty()) {
          current->Captions.last().Url = text;
        }
      }
      text.clear();
      --depth;
    }
  }
  // With the root seen, the objects completed before the break are kept; without it, the text was
  // not XML at all.
  if (reader.hasError()) {
    document.Error = rootSeen
                         ? u"The DIDL-Lite document breaks off at "_s + WhereAndWhy(reader) +
                               u"; %1 objects before it are kept"_s.arg(document.Objects.size())
                         : u"Result is not an XML document: "_s + WhereAndWhy(reader);
    notes.Add(TDirObservationKind::MalformedDidl, document.Error, reader.lineNumber(),
              reader.columnNumber(), current ? current->Id : QString());
  } else if (!rootSeen && document.Error.isEmpty()) {
    document.Error = u"Result holds no DIDL-Lite document"_s;
  }
  notes.Close();
  return document;
}

} // namespace
