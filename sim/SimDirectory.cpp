// The ContentDirectory on the web-service port: the service's description
// (SCPD), SOAP Browse over the track table as DIDL-Lite, the other read-only
// actions, and the directory faults.

#include "SimDirectory.h"

#include "SimContext.h"
#include "SimHttp.h"
#include "SimResponse.h"
#include "SimServices.h"
#include "SimSocket.h"
#include "SimText.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

namespace ovsim {

// Pairs each directory fault with its option name and a one-line description. FaultNote walks it
// in this order to name the active faults. It is built once, on first use, as a function-local
// static.
const std::vector<TDirectoryFaultInfo> &DirectoryFaultTable() {
  using enum TDirectoryFault;
  static const std::vector<TDirectoryFaultInfo> table = {
      {bhLyingTotal, "lying-total", "Browse states TotalMatches 100 above the true count"},
      {bhRepeatingPages, "repeating-pages",
       "BrowseDirectChildren ignores StartingIndex: every page is the first one"},
      {bhDoubleEscaped, "double-escaped", "the DIDL-Lite in Result is escaped twice"},
      {bhXmlDeclaration, "xml-declaration", "Result starts with an XML declaration"},
      {bhCdataResult, "cdata-result", "Result is a CDATA section instead of escaped text"},
      {bhSortFault, "sort-fault", "any non-empty SortCriteria gets fault 709"},
      {bhRootMetadata500, "root-metadata-500",
       "BrowseMetadata of \"0\" gets HTTP 500 with fault 501 (action failed)"},
      {bhUnquotedSoapAction, "unquoted-soapaction",
       "only an unquoted SOAPACTION is taken; the quoted form gets 400"},
      {bhResultNotXml, "result-not-xml", "Result holds text that is not XML"},
      {bhControlRedirect, "control-redirect",
       "the control URL answers 307 to /ContentDirectory/control-moved (which serves)"},
      {bhControlOffHost, "control-off-host",
       "the description's controlURL names another loopback host (127.0.0.254)"},
      {bhHugeAnswer, "huge-answer",
       "BrowseDirectChildren answered with 100000 generated items whatever was asked"},
      {bhEndlessAnswer, "endless-answer",
       "Browse answer without Content-Length whose Result never ends (stops after 1 GiB)"},
      {bhTrickleAnswer, "trickle-answer",
       "Browse answer head at once, then one body byte per 100 ms, cut off after 60 s"},
      {bhBillionLaughs, "billion-laughs",
       "the envelope declares nested entities (10^9 \"lol\") and Result refers to them"},
      {bhExternalEntity, "external-entity",
       "the envelope declares external entities (file:///etc/passwd and "
       "/ContentDirectory/entity-probe on this server) and Result refers to them"},
      {bhDidlEntities, "didl-entities",
       "the DIDL-Lite in Result declares both kinds of entities and an extra item refers "
       "to them"},
  };
  return table;
}

namespace {

using enum TDirectoryFault;

constexpr const char *CServiceType = "urn:schemas-upnp-org:service:ContentDirectory:1";
constexpr const char *CSoapNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char *CScpdPath = "/ContentDirectory/scpd.xml";
constexpr const char *CControlPath = "/ContentDirectory/control";
constexpr const char *CMovedControlPath = "/ContentDirectory/control-moved";
constexpr const char *CEventPath = "/ContentDirectory/event";
constexpr const char *CEntityProbePath = "/ContentDirectory/entity-probe";
constexpr const char *CXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr const char *CDidlOpen =
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\""
    " xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">";
constexpr const char *CDidlClose = "</DIDL-Lite>";
// Browse and GetSystemUpdateID both report this same UpdateID.
constexpr const char *CSystemUpdateId = "1";
// The only sort key: SortKeys accepts only criteria on it, and GetSortCapabilities reports it.
constexpr const char *CSortCapabilities = "dc:title";

// What a request may carry: real servers take a few KiB; more is refused (413).
constexpr std::size_t CMaxSoapBody = 64 * 1024;
// Added to the stated TotalMatches under lying-total.
constexpr int CLyingTotalExtra = 100;
// The endless answer stops once this many body bytes (prefix plus items) have gone out.
constexpr std::int64_t CEndlessAnswerBytes = std::int64_t{1} << 30;
// Trickle sends one byte per step. With the limit below, at most 600 bytes (60000 / 100) go out.
constexpr int CTrickleStepMs = 100;
constexpr int CTrickleLimitMs = 60000;

// ---- the object tree -------------------------------------------------------

struct TObject {
  // "0" for the root, a number for a type container, "<container>$<key>" for an item.
  std::string Id;
  std::string ParentId;
  std::string Title;
  std::string Class;
  bool Container = false;
  // Number of direct children. DirectoryObjects fills it for the root and the type containers.
  std::size_t ChildCount = 0;
  // Null for the root and the containers. For items it points into the options' track table, so an
  // object must not outlive that table.
  const TSimTrack *Track = nullptr;
};

// Any media type other than the three named falls back to plain object.item.
std::string ItemClass(const TSimTrack &ATrack) {
  if (ATrack.MediaType == "Audio")
    return "object.item.audioItem.musicTrack";
  if (ATrack.MediaType == "Video")
    return "object.item.videoItem";
  if (ATrack.MediaType == "Image")
    return "object.item.imageItem.photo";
  return "object.item";
}

// The root "0", one container per media type ("1", "2", ... in the order the
// types first appear in the track table), one item per track ("<container>$<key>").
std::vector<TObject> DirectoryObjects(const TSimOptions &AOptions) {
  // All containers are pushed before any item, so objects[1..types.size()] are exactly the type
  // containers, in table order.
  std::vector<TObject> objects;
  // The root's parent is "-1", the usual DIDL value for having no parent.
  objects.push_back({"0", "-1", "root", "object.container", true, 0, nullptr});
  std::vector<std::string> types;
  for (const auto &track : AOptions.Tracks)
    if (std::find(types.begin(), types.end(), track.MediaType) == types.end()) {
      types.push_back(track.MediaType);
      // The id is taken after the push_back, so the first type becomes "1", the second "2", and so
      // on.
      objects.push_back({std::to_string(types.size()), "0", track.UrlMediaType(),
                         "object.container.storageFolder", true, 0, nullptr});
    }
  objects[0].ChildCount = types.size();
  for (const auto &track : AOptions.Tracks) {
    // Position of the track's type in types. The +1 below skips the root at objects[0].
    const auto type = std::find(types.begin(), types.end(), track.MediaType) - types.begin();
    TObject &container = objects[static_cast<std::size_t>(type) + 1];
    ++container.ChildCount;
    // id-markup wraps the key in quote, markup and ampersand characters, so "a" becomes "\"'<a>&".
    // ObjectDidl escapes the id.
    const std::string key =
        track.Has(TBehaviour::bhIdMarkup) ? "\"'<" + track.Key + ">&" : track.Key;
    objects.push_back(
        {container.Id + "$" + key, container.Id, track.Name, ItemClass(track), false, 0, &track});
  }
  return objects;
}

// ---- DIDL-Lite --------------------------------------------------------------

// "H:MM:SS.mmm"; AOneDigit: minutes and seconds without their leading zero ("0:3:5.000").
std::string DidlDuration(double ASeconds, bool AOneDigit = false) {
  // Rounded to whole milliseconds first: 3725.5 s gives 3725500 ms, which prints "1:02:05.500", or
  // "1:2:5.500" with AOneDigit.
  const long long ms = std::llround(ASeconds * 1000);
  char text[64];
  std::snprintf(text, sizeof text,
                AOneDigit ? "%lld:%lld:%lld.%03lld" : "%lld:%02lld:%02lld.%03lld", ms / 3600000,
                ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return text;
}

std::string ResUrl(const TSimContext &AContext, const TSimTrack &ATrack) {
  const std::string url = AContext.MediaUrl(ATrack);
  const std::string path = url.substr(AContext.BaseUrl(AContext.Options.MediaPort).size());
  if (ATrack.Has(TBehaviour::bhResFileUrl))
    return "file:///srv/ovsim" + path;
  // Keeps the media port and path but names the other loopback host.
  if (ATrack.Has(TBehaviour::bhResOtherHost))
    return "http://" + AContext.OtherHost() + ":" + std::to_string(AContext.Options.MediaPort) +
           path;
  return url;
}

std::string ObjectDidl(const TSimContext &AContext, const TObject &AObject) {
  const std::string attributes =
      " id=\"" + XmlEscape(AObject.Id) + "\" parentID=\"" + XmlEscape(AObject.ParentId) + "\"";
  // Containers carry childCount and no res. The class string goes out unescaped, because it comes
  // only from the fixed set in ItemClass and DirectoryObjects.
  if (AObject.Container)
    return "<container" + attributes + " childCount=\"" + std::to_string(AObject.ChildCount) +
           "\" restricted=\"1\" searchable=\"0\"><dc:title>" + XmlEscape(AObject.Title) +
           "</dc:title><upnp:class>" + AObject.Class + "</upnp:class></container>";
  std::string title = AObject.Title;
  const TSimTrack *track = AObject.Track;
  if (track && track->Has(TBehaviour::bhTitleControls))
    title += " \x01\x07\x1b[2J";
  std::string didl = "<item" + attributes + " restricted=\"1\"><dc:title>" + XmlEscape(title) +
                     "</dc:title><upnp:class>" + AObject.Class + "</upnp:class>";
  // An item with no track (a generated item when the track table is empty) gets title and class
  // only.
  if (!track)
    return didl + "</item>";
  using enum TBehaviour;
  std::string mime = track->MimeType();
  // Keeps the major type and swaps the subtype, so "audio/x" becomes "audio/ogg".
  if (track->Has(bhResMimeDiffers))
    mime = mime.substr(0, mime.find('/')) + "/ogg";
  // Size is stated 1000 bytes too big and duration 5 s too long when these faults are set. Bitrate
  // below still uses the true values.
  const std::int64_t size = track->Size + (track->Has(bhResSizeWrong) ? 1000 : 0);
  const double duration = track->Duration + (track->Has(bhResDurationLong) ? 5.0 : 0.0);
  didl += "<res protocolInfo=\"http-get:*:" + XmlEscape(mime) + ":" +
          XmlEscape(track->DirectoryFeatures()) + "\" size=\"" + std::to_string(size) +
          "\" duration=\"" + DidlDuration(duration, track->Has(bhResDurationOneDigit)) + "\"";
  // Bytes per second, or bits with bitrate-in-bits: 4000000 bytes over 100 s gives 40000, or
  // 320000. Left out when the duration is zero, so there is no division by it.
  if (track->Duration > 0)
    didl += " bitrate=\"" +
            std::to_string(std::llround(static_cast<double>(track->Size) / track->Duration *
                                        (track->Has(bhBitrateInBits) ? 8 : 1))) +
            "\"";
  didl += ">" + XmlEscape(ResUrl(AContext, *track)) + "</res>";
  // A second res for the transcoded form, with duration only and no size or bitrate.
  if (track->OffersTranscode())
    didl +=
        "<res protocolInfo=\"http-get:*:" + XmlEscape(TSimTrack::TranscodeMime) + ":" +
        TSimTrack::TranscodeFeatures + "\" duration=\"" + DidlDuration(track->Duration) + "\">" +
        XmlEscape(AContext.BaseUrl(AContext.Options.MediaPort) + track->TranscodePath()) + "</res>";
  // Computed for every item but used only by the three caption behaviours below.
  const std::string captionUrl = XmlEscape(AContext.CaptionUrl(*track));
  // Announces the caption only through CaptionInfoEx, with no matching res.
  if (track->Has(bhCaptionPromiseUnserved))
    didl += "<sec:CaptionInfoEx xmlns:sec=\"http://www.sec.co.kr/\" sec:type=\"srt\">" +
            captionUrl + "</sec:CaptionInfoEx>";
  if (track->Has(TBehaviour::bhCaptionPromise))
    didl += "<res protocolInfo=\"http-get:*:text/srt:*\">" + captionUrl +
            "</res><sec:CaptionInfoEx xmlns:sec=\"http://www.sec.co.kr/\" sec:type=\"srt\">" +
            captionUrl + "</sec:CaptionInfoEx>";
  // Uses the sec: prefix without declaring its namespace, so this DIDL-Lite is not
  // namespace-well-formed.
  if (track->Has(TBehaviour::bhUndeclaredPrefix))
    didl += "<sec:CaptionInfoEx sec:type=\"srt\">" + captionUrl + "</sec:CaptionInfoEx>";
  return didl + "</item>";
}

// The internal DTD subset of the entity faults: nested entities that expand
// to 10^9 "lol", and external ones that a careless reader would fetch.
std::string EntityDeclarations(const TSimContext &AContext, bool ALaughs, bool AExternal) {
  // The result goes inside a DOCTYPE's brackets, either in the SOAP envelope or at the head of the
  // DIDL-Lite in Result.
  std::string subset;
  if (ALaughs) {
    subset += "<!ENTITY lol0 \"lol\">";
    // Each lolN holds ten references to lolN-1, so lol9 expands to 10^9 copies of lol0.
    for (int i = 1; i <= 9; ++i) {
      subset += "<!ENTITY lol" + std::to_string(i) + " \"";
      for (int k = 0; k < 10; ++k)
        subset += "&lol" + std::to_string(i - 1) + ";";
      subset += "\">";
    }
  }
  // The probe entity points at this server's own entity-probe path, so a reader that fetches it
  // shows up as a logged request.
  if (AExternal)
    subset += "<!ENTITY file SYSTEM \"file:///etc/passwd\"><!ENTITY probe SYSTEM \"" +
              AContext.BaseUrl(AContext.Options.WsPort) + CEntityProbePath + "\">";
  return subset;
}

std::string EntityReferences(bool ALaughs, bool AExternal) {
  // lol9 is the top of the nested chain. The result is empty when neither kind is asked for.
  return std::string(ALaughs ? "&lol9;" : "") + (AExternal ? "&file;&probe;" : "");
}

// ---- SOAP ---------------------------------------------------------------------

// The SOAP envelope up to the Body's content; ADtdSubset, when given, becomes
// a DOCTYPE's internal subset.
std::string EnvelopeOpen(const std::string &ADtdSubset = {}) {
  // The declaration comes first and the DOCTYPE before the root element, as XML requires. An empty
  // subset leaves the DOCTYPE out.
  std::string xml = std::string(CXmlDeclaration) + "\r\n";
  if (!ADtdSubset.empty())
    xml += "<!DOCTYPE s:Envelope [" + ADtdSubset + "]>\r\n";
  return xml + "<s:Envelope xmlns:s=\"" + CSoapNamespace +
         "\" s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";
}

constexpr const char *CEnvelopeClose = "</s:Body></s:Envelope>\r\n";

std::string Envelope(const std::string &ABody) {
  return EnvelopeOpen() + ABody + CEnvelopeClose;
}

std::string ActionResponseOpen(const std::string &AAction) {
  return "<u:" + AAction + "Response xmlns:u=\"" + CServiceType + "\">";
}

std::string ActionResponseClose(const std::string &AAction) {
  return "</u:" + AAction + "Response>";
}

struct TSoapCall {
  std::string Action;
  std::vector<std::pair<std::string, std::string>> Arguments;

  // Returns the first argument with this name, or nullptr when it is absent. A later duplicate is
  // never seen.
  const std::string *Argument(std::string_view AName) const {
    for (const auto &[name, value] : Arguments)
      if (name == AName)
        return &value;
    return nullptr;
  }
};

// Takes the action and its arguments out of a SOAP envelope, as a strict
// server does: a DTD, another envelope namespace, an action outside the
// service's namespace or an argument with child elements are refused.
std::optional<TSoapCall> ParseSoapCall(const std::string &ABody, std::string &AError) {
  // fromRawData does not copy, so ABody must outlive the reader. It does, since the reader is
  // local to this call.
  QXmlStreamReader reader(
      QByteArray::fromRawData(ABody.data(), static_cast<qsizetype>(ABody.size())));
  bool dtd = false;
  // Advances to the next child start element at the current depth. It returns false at the
  // parent's end, at the end of the document, or on a DTD, which also sets dtd. Text and comments
  // are skipped.
  auto nextElement = [&]() -> bool {
    while (!reader.atEnd()) {
      const auto token = reader.readNext();
      if (token == QXmlStreamReader::DTD) {
        dtd = true;
        return false;
      }
      if (token == QXmlStreamReader::StartElement)
        return true;
      if (token == QXmlStreamReader::EndElement)
        return false;
    }
    return false;
  };
  // The reason is chosen in order: a DTD, then any parser error, then AWhy. The empty AWhy calls
  // happen only when one of the first two holds.
  auto fail = [&](const std::string &AWhy) -> std::optional<TSoapCall> {
    AError = dtd                 ? "a DTD in the request"
             : reader.hasError() ? reader.errorString().toStdString()
                                 : AWhy;
    return std::nullopt;
  };
  // The document element must be Envelope in the SOAP 1.1 namespace.
  if (!nextElement() || reader.name() != u"Envelope" ||
      reader.namespaceUri() != QLatin1StringView(CSoapNamespace))
    return fail("not a SOAP envelope");
  // Header elements are skipped whole. Any other element before Body is refused.
  for (;;) {
    if (!nextElement())
      return fail("no SOAP Body");
    if (reader.namespaceUri() == QLatin1StringView(CSoapNamespace) && reader.name() == u"Header") {
      reader.skipCurrentElement();
      continue;
    }
    if (reader.namespaceUri() == QLatin1StringView(CSoapNamespace) && reader.name() == u"Body")
      break;
    return fail("an element other than Header or Body in the envelope");
  }
  // The first element in Body is the action, and it must be in the ContentDirectory service type's
  // namespace.
  if (!nextElement())
    return fail("no action in the SOAP Body");
  if (reader.namespaceUri() != QLatin1StringView(CServiceType))
    return fail("the action is not in the ContentDirectory's namespace");
  TSoapCall call;
  call.Action = reader.name().toString().toStdString();
  // Each child of the action is one argument. readElementText with ErrorOnUnexpectedElement turns
  // any nested element into a parser error. It leaves the reader on the argument's end element, so
  // the next nextElement moves to the following sibling.
  while (nextElement()) {
    const std::string name = reader.name().toString().toStdString();
    const QString value = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
    if (reader.hasError())
      return fail("");
    call.Arguments.emplace_back(name, value.toStdString());
  }
  // Reads the rest of the document, so a DTD or malformed XML after the action still fails the
  // call.
  while (!dtd && !reader.atEnd())
    if (reader.readNext() == QXmlStreamReader::DTD)
      dtd = true;
  if (dtd || reader.hasError())
    return fail("");
  return call;
}

// An unsigned 32-bit number in decimal digits only (the UPnP ui4 type).
std::optional<std::uint32_t> ParseUi4(const std::string &AText) {
  // At most 10 digits, so the value fits in 64 bits while it is built. "4294967295" passes and
  // "4294967296" fails the range check. Signs, spaces and an empty text are refused.
  if (AText.empty() || AText.size() > 10)
    return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : AText) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// ---- answering -----------------------------------------------------------------

struct TExchange {
  // The context, connection and request are held by reference and must outlive the exchange. What
  // is the prefix of every console line for this request.
  TSimContext &Context;
  TFd &Connection;
  const TRequest &Request;
  std::string What;

  bool IsHead() const { return Request.Method == "HEAD"; }

  // Logs, sends a body-less status with the extra headers, then closes. Status and Xml both close,
  // so each connection carries one answer.
  void Status(int AStatus, const std::string &ANote = {},
              const std::vector<std::pair<std::string, std::string>> &AExtra = {}) {
    Context.Log.Line(What + " -> " + std::to_string(AStatus) + ANote);
    SendStatus(Connection.Get(), AStatus, IsHead(), AExtra);
    LingeringClose(Connection);
  }

  // For HEAD, Content-Length still states the body's size but the body is not sent. The body also
  // goes out only if the head was sent in full.
  void Xml(int AStatus, const std::string &ABody, const std::string &ANote = {}) {
    TResponseHead head;
    head.Status = AStatus;
    head.Add("Content-Type", "text/xml; charset=\"utf-8\"");
    head.Add("Content-Length", std::to_string(ABody.size()));
    Context.Log.Line(What + " -> " + std::to_string(AStatus) + ANote);
    if (SendAll(Connection.Get(), head.Text()) && !IsHead())
      SendAll(Connection.Get(), ABody);
    LingeringClose(Connection);
  }

  // A UPnP error inside a SOAP Fault, always sent with HTTP status 500.
  void Fault(int ACode, const std::string &ADescription, const std::string &ANote = {}) {
    Xml(500,
        Envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                 "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                 std::to_string(ACode) + "</errorCode><errorDescription>" +
                 XmlEscape(ADescription) + "</errorDescription></UPnPError></detail></s:Fault>"),
        " fault " + std::to_string(ACode) + ANote);
  }
};

// With lying-total and sort-fault set, this gives " [lying-total,sort-fault]", in table order. It
// is empty when no fault is set.
std::string FaultNote(const TSimOptions &AOptions) {
  std::string names;
  for (const auto &info : DirectoryFaultTable())
    if (AOptions.Has(info.Fault))
      names.append(names.empty() ? "" : ",").append(info.Name);
  return names.empty() ? std::string() : " [" + names + "]";
}

// The Browse answer in pieces, so that a generated one of any length is never
// held whole: Prefix, Items pieces made on demand, Suffix.
struct TBrowseAnswer {
  // Text sent before the items: the envelope, the Result opening and the DIDL-Lite opening.
  std::string Prefix;
  std::size_t Items = 0;
  // Builds item i's Result text. It is called again each time that item is needed, so it must give
  // the same text every time for the length to match.
  std::function<std::string(std::size_t)> Item;
  std::string Suffix;
};

// Builds every item once only to measure it. SendBrowseAnswer then builds them again to send,
// which trades time for memory. This must not be called when Items is the maximum, as it is under
// endless-answer.
std::int64_t AnswerLength(const TBrowseAnswer &AAnswer) {
  std::int64_t length = static_cast<std::int64_t>(AAnswer.Prefix.size() + AAnswer.Suffix.size());
  for (std::size_t i = 0; i < AAnswer.Items; ++i)
    length += static_cast<std::int64_t>(AAnswer.Item(i).size());
  return length;
}

void SendBrowseAnswer(TExchange &AExchange, const TBrowseAnswer &AAnswer,
                      const std::string &ANote) {
  const TSimOptions &o = AExchange.Context.Options;
  const int fd = AExchange.Connection.Get();
  TResponseHead head;
  head.Add("Content-Type", "text/xml; charset=\"utf-8\"");
  // Endless answers state no Content-Length and never send Suffix. Items is ignored and the index
  // keeps growing until 1 GiB has gone out or a send fails.
  if (o.Has(bhEndlessAnswer)) {
    AExchange.Context.Log.Line(AExchange.What + " -> 200" + ANote + " (endless)");
    if (!SendAll(fd, head.Text()) || !SendAll(fd, AAnswer.Prefix))
      return;
    std::int64_t sent = static_cast<std::int64_t>(AAnswer.Prefix.size());
    for (std::size_t i = 0; sent < CEndlessAnswerBytes; ++i) {
      const std::string piece = AAnswer.Item(i);
      if (!SendAll(fd, piece))
        return;
      sent += static_cast<std::int64_t>(piece.size());
    }
    LingeringClose(AExchange.Connection);
    return;
  }
  // Content-Length is the full measured length even under trickle-answer, so a client cut off
  // there sees a short body.
  head.Add("Content-Length", std::to_string(AnswerLength(AAnswer)));
  AExchange.Context.Log.Line(AExchange.What + " -> 200" + ANote);
  if (!SendAll(fd, head.Text()))
    return;
  // Only here is the whole body joined in memory. Then one byte goes out per 100 ms step, stopping
  // at the 60 s limit, on a failed send, or when Pause returns false.
  if (o.Has(bhTrickleAnswer)) {
    std::string body = AAnswer.Prefix;
    for (std::size_t i = 0; i < AAnswer.Items; ++i)
      body += AAnswer.Item(i);
    body += AAnswer.Suffix;
    for (std::size_t at = 0, waited = 0; at < body.size(); ++at, waited += CTrickleStepMs)
      if (waited >= CTrickleLimitMs || !SendAll(fd, std::string_view(body).substr(at, 1)) ||
          !Pause(CTrickleStepMs))
        break;
    LingeringClose(AExchange.Connection);
    return;
  }
  // An early return on a failed send skips LingeringClose.
  if (!SendAll(fd, AAnswer.Prefix))
    return;
  for (std::size_t i = 0; i < AAnswer.Items; ++i)
    if (!SendAll(fd, AAnswer.Item(i)))
      return;
  SendAll(fd, AAnswer.Suffix);
  LingeringClose(AExchange.Connection);
}

// The text of Result for one piece of DIDL-Lite, in the form the faults ask for.
std::string ResultText(const TSimOptions &AOptions, std::string_view ADidl) {
  // Under cdata-result the text is sent raw. Each "]]>" would end the section early, so it is
  // split across two sections: "a]]>b" becomes "a]]]]><![CDATA[>b". Skipping 15 characters jumps
  // past the replacement.
  if (AOptions.Has(bhCdataResult)) {
    std::string text(ADidl);
    for (std::size_t at = 0; (at = text.find("]]>", at)) != std::string::npos; at += 15)
      text.replace(at, 3, "]]]]><![CDATA[>");
    return text;
  }
  // Double escaping turns "&" into "&amp;amp;", so one round of unescaping still leaves escaped
  // DIDL-Lite.
  return AOptions.Has(bhDoubleEscaped) ? XmlEscape(XmlEscape(ADidl)) : XmlEscape(ADidl);
}

// Checks SortCriteria ("+dc:title,-dc:title", empty for none) and returns the
// keys as (ascending) flags, or nullopt for fault 709.
std::optional<std::vector<bool>> SortKeys(const TSimOptions &AOptions,
                                          const std::string &ACriteria) {
  // An empty criteria string gives no keys even under sort-fault. Only a non-empty one triggers
  // that fault.
  std::vector<bool> keys;
  if (ACriteria.empty())
    return keys;
  if (AOptions.Has(bhSortFault))
    return std::nullopt;
  std::string_view rest = ACriteria;
  while (true) {
    const auto comma = rest.find(',');
    std::string_view key = rest.substr(0, comma);
    // Spaces around each key are trimmed. Each key must then be exactly "+dc:title" or
    // "-dc:title", so "+dc:title, -dc:title" gives {true, false}.
    while (!key.empty() && key.front() == ' ')
      key.remove_prefix(1);
    while (!key.empty() && key.back() == ' ')
      key.remove_suffix(1);
    if (key.size() < 2 || (key[0] != '+' && key[0] != '-') || key.substr(1) != CSortCapabilities)
      return std::nullopt;
    keys.push_back(key[0] == '+');
    if (comma == std::string_view::npos)
      break;
    rest.remove_prefix(comma + 1);
  }
  return keys;
}

void Browse(TExchange &AExchange, const TSoapCall &ACall) {
  const TSimContext &context = AExchange.Context;
  const TSimOptions &o = context.Options;
  const std::string *objectId = ACall.Argument("ObjectID");
  const std::string *flag = ACall.Argument("BrowseFlag");
  const std::string *filter = ACall.Argument("Filter");
  const std::string *startText = ACall.Argument("StartingIndex");
  const std::string *countText = ACall.Argument("RequestedCount");
  const std::string *sort = ACall.Argument("SortCriteria");
  // All six arguments must be present. Filter's value is never used.
  if (!objectId || !flag || !filter || !startText || !countText || !sort)
    return AExchange.Fault(402, "Invalid Args", " (an argument is missing)");
  const bool metadata = *flag == "BrowseMetadata";
  if (!metadata && *flag != "BrowseDirectChildren")
    return AExchange.Fault(402, "Invalid Args", " (BrowseFlag)");
  const auto start = ParseUi4(*startText);
  const auto count = ParseUi4(*countText);
  if (!start || !count)
    return AExchange.Fault(402, "Invalid Args", " (StartingIndex or RequestedCount)");

  // The object tree is rebuilt from the track table on every Browse.
  const std::vector<TObject> objects = DirectoryObjects(o);
  const auto found = std::find_if(objects.begin(), objects.end(),
                                  [&](const TObject &AObject) { return AObject.Id == *objectId; });
  if (found == objects.end())
    return AExchange.Fault(701, "No such object");
  std::string note = " " + *flag;
  std::vector<const TObject *> listed;
  std::size_t total = 0;
  std::size_t generated = 0;
  if (metadata) {
    // Under root-metadata-500 only BrowseMetadata of the root fails. Its children still browse.
    if (found->Id == "0" && o.Has(bhRootMetadata500))
      return AExchange.Fault(501, "Action Failed", FaultNote(o));
    listed.push_back(&*found);
    total = 1;
  } else {
    // BrowseDirectChildren on an item is fault 710, not 701.
    if (!found->Container)
      return AExchange.Fault(710, "No such container");
    const auto keys = SortKeys(o, *sort);
    if (!keys)
      return AExchange.Fault(709, "Unsupported or invalid sort criteria", FaultNote(o));
    std::vector<const TObject *> children;
    for (const auto &object : objects)
      if (object.ParentId == found->Id)
        children.push_back(&object);
    // Every key compares titles, so the first key always decides and later keys never matter. With
    // no keys the comparator always returns false and stable_sort keeps table order. "-dc:title"
    // lists "Z" before "A".
    std::stable_sort(children.begin(), children.end(), [&](const TObject *A, const TObject *B) {
      for (const bool ascending : *keys)
        if (A->Title != B->Title)
          return ascending ? A->Title < B->Title : A->Title > B->Title;
      return false;
    });
    total = children.size();
    // repeating-pages always starts at 0, whatever StartingIndex asked.
    const std::size_t first = o.Has(bhRepeatingPages) ? 0 : *start;
    // huge-answer replaces the real children with generated items, leaving listed empty.
    if (o.Has(bhHugeAnswer)) {
      total = generated = CHugeAnswerItems;
    } else if (first < children.size()) {
      // RequestedCount 0 means all the rest. With 5 children, start 2 and count 10, n = min(10, 3)
      // = 3.
      const std::size_t n = *count == 0 ? children.size() - first
                                        : std::min<std::size_t>(*count, children.size() - first);
      listed.assign(children.begin() + static_cast<std::ptrdiff_t>(first),
                    children.begin() + static_cast<std::ptrdiff_t>(first + n));
    }
    // The console note reads, for example, " BrowseDirectChildren 2+3 of 5".
    note += " " + std::to_string(first) + "+" + std::to_string(listed.size() + generated);
  }
  note += " of " + std::to_string(total) + FaultNote(o);

  // Generated items (huge-answer, endless-answer) point at a real track's media.
  const TSimTrack *sample = o.Tracks.empty() ? nullptr : &o.Tracks.front();
  // Captures the parent id by value and the context by reference, with ids "g0", "g1", ... in
  // index order.
  auto generatedItem = [&context, sample, parent = found->Id](std::size_t AIndex) {
    TObject item{"g" + std::to_string(AIndex),
                 parent,
                 "Generated item " + std::to_string(AIndex),
                 sample ? ItemClass(*sample) : "object.item",
                 false,
                 0,
                 sample};
    return ObjectDidl(context, item);
  };

  const bool laughs = o.Has(bhBillionLaughs);
  const bool external = o.Has(bhExternalEntity);
  TBrowseAnswer answer;
  // Entity references go into Result's text before the DIDL-Lite, so a parser that expands them
  // fills Result.
  answer.Prefix = EnvelopeOpen(EntityDeclarations(context, laughs, external)) +
                  ActionResponseOpen("Browse") + "<Result>" + EntityReferences(laughs, external);
  // The matching "]]>" is added to Suffix. Under CDATA, ResultText leaves the DIDL-Lite unescaped.
  if (o.Has(bhCdataResult))
    answer.Prefix += "<![CDATA[";
  std::string didlOpen;
  if (o.Has(bhXmlDeclaration))
    didlOpen += CXmlDeclaration;
  // The DOCTYPE and the entity item are part of the DIDL-Lite text, so the envelope escapes them
  // like every other item.
  if (o.Has(bhDidlEntities))
    didlOpen += "<!DOCTYPE DIDL-Lite [" + EntityDeclarations(context, true, true) + "]>";
  didlOpen += CDidlOpen;
  if (o.Has(bhDidlEntities))
    didlOpen += "<item id=\"entities\" parentID=\"" + XmlEscape(found->Id) +
                "\" restricted=\"1\"><dc:title>" + EntityReferences(true, true) +
                "</dc:title><upnp:class>object.item</upnp:class></item>";
  const std::size_t returned = listed.size() + generated;
  // The whole DIDL-Lite, including its close, is replaced by this text and Items stays 0.
  // NumberReturned below still reports what would have been listed.
  if (o.Has(bhResultNotXml)) {
    answer.Prefix += ResultText(o, "Internal error: <DIDL-Lite> is not available & never was");
  } else {
    answer.Prefix += ResultText(o, didlOpen);
    if (o.Has(bhEndlessAnswer)) {
      answer.Items = std::numeric_limits<std::size_t>::max();
      // Endless items are always generated items, even when the page had real children.
      answer.Item = [&o, generatedItem](std::size_t AIndex) {
        return ResultText(o, generatedItem(AIndex));
      };
    } else if (generated > 0) {
      answer.Items = generated;
      answer.Item = [&o, generatedItem](std::size_t AIndex) {
        return ResultText(o, generatedItem(AIndex));
      };
    } else {
      answer.Items = listed.size();
      // Captures listed by reference. That is sound only because the answer is sent before Browse
      // returns.
      answer.Item = [&o, &context, &listed](std::size_t AIndex) {
        return ResultText(o, ObjectDidl(context, *listed[AIndex]));
      };
    }
    answer.Suffix = ResultText(o, CDidlClose);
  }
  if (o.Has(bhCdataResult))
    answer.Suffix += "]]>";
  // Only TotalMatches is inflated. NumberReturned stays the true count.
  const std::size_t stated = total + (o.Has(bhLyingTotal) ? CLyingTotalExtra : 0);
  answer.Suffix += "</Result><NumberReturned>" + std::to_string(returned) +
                   "</NumberReturned><TotalMatches>" + std::to_string(stated) +
                   "</TotalMatches><UpdateID>" + CSystemUpdateId + "</UpdateID>" +
                   ActionResponseClose("Browse") + CEnvelopeClose;
  SendBrowseAnswer(AExchange, answer, note);
}

// A response of one action with its output arguments.
std::string ActionResponse(const std::string &AAction,
                           const std::vector<std::pair<std::string, std::string>> &AOut) {
  // Values are escaped. Names are used as given, since only fixed argument names are passed in.
  std::string body = ActionResponseOpen(AAction);
  for (const auto &[name, value] : AOut)
    body += "<" + name + ">" + XmlEscape(value) + "</" + name + ">";
  return Envelope(body + ActionResponseClose(AAction));
}

// Declares the same four actions that Control dispatches. Browse's ten arguments use the ui4 and
// string variables declared below.
std::string Scpd() {
  auto argument = [](const char *AName, const char *ADirection, const char *AVariable) {
    return std::string("<argument><name>") + AName + "</name><direction>" + ADirection +
           "</direction><relatedStateVariable>" + AVariable +
           "</relatedStateVariable></argument>\r\n";
  };
  auto variable = [](const char *AName, const char *AType, bool AEvents,
                     const std::string &AExtra = {}) {
    return std::string("<stateVariable sendEvents=\"") + (AEvents ? "yes" : "no") + "\"><name>" +
           AName + "</name><dataType>" + AType + "</dataType>" + AExtra + "</stateVariable>\r\n";
  };
  std::string xml = std::string(CXmlDeclaration) + "\r\n";
  xml += "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">\r\n"
         "<specVersion><major>1</major><minor>0</minor></specVersion>\r\n<actionList>\r\n";
  xml += "<action><name>GetSearchCapabilities</name><argumentList>\r\n" +
         argument("SearchCaps", "out", "SearchCapabilities") + "</argumentList></action>\r\n";
  xml += "<action><name>GetSortCapabilities</name><argumentList>\r\n" +
         argument("SortCaps", "out", "SortCapabilities") + "</argumentList></action>\r\n";
  xml += "<action><name>GetSystemUpdateID</name><argumentList>\r\n" +
         argument("Id", "out", "SystemUpdateID") + "</argumentList></action>\r\n";
  xml += "<action><name>Browse</name><argumentList>\r\n" +
         argument("ObjectID", "in", "A_ARG_TYPE_ObjectID") +
         argument("BrowseFlag", "in", "A_ARG_TYPE_BrowseFlag") +
         argument("Filter", "in", "A_ARG_TYPE_Filter") +
         argument("StartingIndex", "in", "A_ARG_TYPE_Index") +
         argument("RequestedCount", "in", "A_ARG_TYPE_Count") +
         argument("SortCriteria", "in", "A_ARG_TYPE_SortCriteria") +
         argument("Result", "out", "A_ARG_TYPE_Result") +
         argument("NumberReturned", "out", "A_ARG_TYPE_Count") +
         argument("TotalMatches", "out", "A_ARG_TYPE_Count") +
         argument("UpdateID", "out", "A_ARG_TYPE_UpdateID") + "</argumentList></action>\r\n";
  xml += "</actionList>\r\n<serviceStateTable>\r\n";
  xml += variable("SearchCapabilities", "string", false);
  xml += variable("SortCapabilities", "string", false);
  xml += variable("SystemUpdateID", "ui4", true);
  xml += variable("A_ARG_TYPE_ObjectID", "string", false);
  xml += variable("A_ARG_TYPE_Result", "string", false);
  xml += variable("A_ARG_TYPE_BrowseFlag", "string", false,
                  "<allowedValueList><allowedValue>BrowseMetadata</allowedValue>"
                  "<allowedValue>BrowseDirectChildren</allowedValue></allowedValueList>");
  xml += variable("A_ARG_TYPE_Filter", "string", false);
  xml += variable("A_ARG_TYPE_SortCriteria", "string", false);
  xml += variable("A_ARG_TYPE_Index", "ui4", false);
  xml += variable("A_ARG_TYPE_Count", "ui4", false);
  xml += variable("A_ARG_TYPE_UpdateID", "ui4", false);
  xml += "</serviceStateTable>\r\n</scpd>\r\n";
  return xml;
}

// POST to the control URL: the checks a strict server makes on the request,
// then the action.
void Control(TExchange &AExchange) {
  const TSimOptions &o = AExchange.Context.Options;
  const TRequest &request = AExchange.Request;
  // Only POST reaches the action. Other methods get 405 with an Allow header.
  if (request.Method != "POST")
    return AExchange.Status(405, {}, {{"Allow", "POST"}});
  const std::string *soapAction = request.Header("SOAPACTION");
  if (!soapAction)
    return AExchange.Status(400, " (no SOAPACTION)");
  std::string_view action = *soapAction;
  // A single '"' counts as unquoted. The quoted form is needed normally, and the unquoted one
  // under unquoted-soapaction; the other form gets 400.
  const bool quoted = action.size() >= 2 && action.front() == '"' && action.back() == '"';
  if (quoted == o.Has(bhUnquotedSoapAction))
    return AExchange.Status(400, quoted ? " (SOAPACTION quoted) [unquoted-soapaction]"
                                        : " (SOAPACTION not quoted)");
  if (quoted)
    action = action.substr(1, action.size() - 2);
  // The header must be "<service type>#<action>" with a non-empty action name after the '#'.
  const auto hash = action.find('#');
  if (hash == std::string_view::npos || action.substr(0, hash) != CServiceType ||
      hash + 1 == action.size())
    return AExchange.Status(400, " (SOAPACTION names no ContentDirectory action)");
  const std::string actionName(action.substr(hash + 1));

  const std::string *contentType = request.Header("Content-Type");
  std::string_view mediaType;
  if (contentType)
    mediaType = std::string_view(*contentType).substr(0, contentType->find(';'));
  while (!mediaType.empty() && (mediaType.back() == ' ' || mediaType.back() == '\t'))
    mediaType.remove_suffix(1);
  if (!EqualsNoCase(mediaType, "text/xml"))
    return AExchange.Status(415);
  const std::string *lengthText = request.Header("Content-Length");
  std::size_t length = 0;
  // Chunked bodies and a missing, empty, non-numeric or over-18-digit length all get 411. With 18
  // digits at most, stoull cannot overflow.
  if (request.Header("Transfer-Encoding") || !lengthText || lengthText->empty() ||
      lengthText->size() > 18 || lengthText->find_first_not_of("0123456789") != std::string::npos)
    return AExchange.Status(411);
  length = static_cast<std::size_t>(std::stoull(*lengthText));
  if (length > CMaxSoapBody)
    return AExchange.Status(413, " (body over 64 KiB)");
  // A client that waits for the interim answer before sending its body gets it.
  const std::string *expect = request.Header("Expect");
  // A failed interim send ends the exchange without an answer.
  if (expect && EqualsNoCase(*expect, "100-continue") &&
      !SendAll(AExchange.Connection.Get(), "HTTP/1.1 100 Continue\r\n\r\n"))
    return;
  std::string body;
  // Reads exactly Content-Length bytes. Anything short of a complete body is logged and gets no
  // answer.
  if (ReadRequestBody(AExchange.Connection.Get(), length, body) != TBodyStatus::bsComplete) {
    AExchange.Context.Log.Line(AExchange.What + " -> (body incomplete, closed)");
    return;
  }
  std::string error;
  const auto call = ParseSoapCall(body, error);
  if (!call)
    return AExchange.Status(400, " (" + error + ")");
  // The action named in SOAPACTION must match the action element in the body.
  if (call->Action != actionName)
    return AExchange.Status(400, " (SOAPACTION names " + actionName + ", the body " + call->Action +
                                     ")");
  // Later log lines for this exchange carry the action's name.
  AExchange.What += " " + actionName;
  if (actionName == "Browse")
    return Browse(AExchange, *call);
  if (actionName == "GetSearchCapabilities")
    return AExchange.Xml(200, ActionResponse(actionName, {{"SearchCaps", ""}}));
  if (actionName == "GetSortCapabilities")
    return AExchange.Xml(200, ActionResponse(actionName, {{"SortCaps", CSortCapabilities}}));
  if (actionName == "GetSystemUpdateID")
    return AExchange.Xml(200, ActionResponse(actionName, {{"Id", CSystemUpdateId}}));
  // Any other action that passed the checks gets UPnP fault 401.
  AExchange.Fault(401, "Invalid Action");
}

} // namespace

// SCPD and event URLs are relative to the device description. Under control-off-host the control
// URL becomes absolute and names the other loopback host on the same port.
std::string DirectoryServiceList(const TSimContext &AContext) {
  const TSimOptions &o = AContext.Options;
  const std::string control = o.Has(bhControlOffHost) ? "http://" + AContext.OtherHost() + ":" +
                                                            std::to_string(o.WsPort) + CControlPath
                                                      : std::string(CControlPath);
  return std::string("<serviceList>\r\n<service>\r\n<serviceType>") + CServiceType +
         "</serviceType>\r\n"
         "<serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId>\r\n"
         "<SCPDURL>" +
         CScpdPath + "</SCPDURL>\r\n<controlURL>" + XmlEscape(control) +
         "</controlURL>\r\n<eventSubURL>" + CEventPath +
         "</eventSubURL>\r\n</service>\r\n</serviceList>\r\n";
}

bool ServeDirectory(TSimContext &AContext, TFd &AConnection, const TRequest &ARequest,
                    const std::string &APeer, const std::string &APath) {
  // Returns false for paths outside /ContentDirectory/, so the caller can try other handlers. Any
  // path inside gets an answer here, if only 404.
  if (APath.rfind("/ContentDirectory/", 0) != 0)
    return false;
  TExchange exchange{AContext, AConnection, ARequest,
                     "cd " + APeer + " " + ARequest.Method + " " + ARequest.Target};
  // HEAD counts as GET here, and Xml later leaves out the body.
  const bool get = ARequest.Method == "GET" || exchange.IsHead();
  if (APath == CScpdPath) {
    if (!get)
      exchange.Status(405, {}, {{"Allow", "GET, HEAD"}});
    else
      exchange.Xml(200, Scpd());
  } else if (APath == CControlPath && AContext.Options.Has(bhControlRedirect)) {
    exchange.Status(307, " [control-redirect]",
                    {{"Location", AContext.BaseUrl(AContext.Options.WsPort) + CMovedControlPath}});
  } else if (APath == CControlPath || APath == CMovedControlPath) {
    Control(exchange);
  } else if (APath == CEventPath) {
    exchange.Status(501, " (no events)");
  } else if (APath == CEntityProbePath) {
    exchange.Status(200, " (the external entity was fetched)");
  } else {
    exchange.Status(404);
  }
  return true;
}

} // namespace ovsim
