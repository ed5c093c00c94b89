// The web-service port: the playback playlist, the attributes of one file,
// and the UPnP device description, with the web-service faults.

#include "SimHttp.h"
#include "SimResponse.h"
#include "SimServices.h"
#include "SimSocket.h"
#include "SimText.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace ovsim {

namespace {

// The pause of the "slow" fault, taken after the first third of a service document has been sent
// and before the rest.
constexpr int CSlowPauseMs = 8000;
constexpr const char *CXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
// Both names hold characters that XML reserves ('&' here; '<' and '>' in CAlbum), so every
// document that carries them shows them escaped by Field.
constexpr const char *CArtist = "Simon & Friends";
constexpr const char *CAlbum = "Loopback <Live> Sessions";

// Builds one CRLF-ended element; the name and the value are escaped, the prefix is not. For
// example, Field("Album", CAlbum, "ov") gives an element tagged "ov:Field" with Name="Album",
// while an empty APrefix gives plain "Field".
std::string Field(const std::string &AName, const std::string &AValue,
                  const std::string &APrefix = {}) {
  const std::string tag = APrefix.empty() ? "Field" : APrefix + ":Field";
  return "<" + tag + " Name=\"" + XmlEscape(AName) + "\">" + XmlEscape(AValue) + "</" + tag +
         ">\r\n";
}

// One Item per configured track, in track order, each with Key, Name and the fixed Artist. With
// AEmpty (the empty-playlist fault) the Response is still Status="OK", only without items.
std::string Playlist(const TSimContext &AContext, bool AEmpty) {
  std::string xml = CXmlDeclaration;
  xml += "<Response Status=\"OK\">\r\n";
  if (!AEmpty)
    for (const auto &track : AContext.Options.Tracks) {
      xml += "<Item>\r\n";
      xml += Field("Key", track.Key);
      xml += Field("Name", track.Name);
      xml += Field("Artist", CArtist);
      xml += "</Item>\r\n";
    }
  xml += "</Response>\r\n";
  return xml;
}

std::string FileInfo(const TSimTrack &ATrack) {
  std::string xml = CXmlDeclaration;
  // The ov prefix is declared here because Album and File Type are written as ov:Field; Playlist
  // has no such fields and declares no prefix.
  xml += "<Response Status=\"OK\" xmlns:ov=\"urn:orvane-sim:fields\">\r\n<Item>\r\n";
  xml += Field("Key", ATrack.Key);
  xml += Field("Name", ATrack.Name);
  xml += Field("Artist", CArtist);
  xml += Field("Album", CAlbum, "ov");
  xml += Field("Media Type", ATrack.MediaType);
  xml += Field("Duration", FormatNumber(ATrack.Duration));
  xml += Field("File Size", std::to_string(ATrack.Size));
  // Only a media type of exactly "Audio" reports mp3; every other type, "Video" or any custom one,
  // reports mp4.
  xml += Field("File Type", ATrack.MediaType == "Audio" ? "mp3" : "mp4", "ov");
  // Kilobits per second, truncated: 10000000 bytes over 200 s gives 80000000 / 200 / 1000 = 400. A
  // duration of zero or less reports "0" instead of dividing by it.
  xml += Field("Bitrate", ATrack.Duration > 0
                              ? std::to_string(static_cast<long long>(
                                    static_cast<double>(ATrack.Size) * 8 / ATrack.Duration / 1000))
                              : "0");
  xml += "</Item>\r\n</Response>\r\n";
  return xml;
}

// The UPnP root document: URLBase points at the web-service port, friendlyName joins model and
// address, and the service list comes from DirectoryServiceList. The web-service faults never
// touch it.
std::string DeviceDescription(const TSimContext &AContext) {
  const TSimOptions &o = AContext.Options;
  std::string xml = CXmlDeclaration;
  xml += "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\r\n"
         "<specVersion><major>1</major><minor>0</minor></specVersion>\r\n";
  xml += "<URLBase>" + XmlEscape(AContext.BaseUrl(o.WsPort)) + "/</URLBase>\r\n";
  xml += "<device>\r\n"
         "<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>\r\n";
  xml += "<friendlyName>" + XmlEscape(o.Model + " (" + o.Address + ")") + "</friendlyName>\r\n";
  xml += "<manufacturer>Orvane</manufacturer>\r\n";
  xml += "<modelName>" + XmlEscape(o.Model) + "</modelName>\r\n";
  xml += "<modelDescription>" + XmlEscape(o.Description) + "</modelDescription>\r\n";
  xml += "<modelNumber>1.0</modelNumber>\r\n";
  xml += "<UDN>" + AContext.Udn() + "</UDN>\r\n";
  xml += DirectoryServiceList(AContext);
  xml += "</device>\r\n</root>\r\n";
  return xml;
}

} // namespace

// Serves one request per connection. After reading and percent-decoding it, the ContentDirectory
// gets the first chance. The remaining GET or HEAD requests get one of three documents. WsFault
// applies only to the playlist and file-info paths (the service flag), never to the device
// description or to unknown paths.
void ServeWebService(TSimContext &AContext, int AFd) {
  TFd connection(AFd);
  const TSimOptions &o = AContext.Options;
  const std::string peer = PeerName(AFd);
  TRequest request;
  if (!ReadServedRequest(AContext, connection, "ws", o.WsPort, peer, request))
    return;
  const std::string what = "ws " + peer + " " + request.Method + " " + request.Target;
  const bool isHead = request.Method == "HEAD";
  // Status-only reply used for every early exit: it logs the status and the note, sends the status
  // (head only for HEAD), and ends the connection.
  auto answer = [&](int AStatus, const std::string &ANote = {}) {
    AContext.Log.Line(what + " -> " + std::to_string(AStatus) + ANote);
    SendStatus(AFd, AStatus, isHead);
    LingeringClose(connection);
  };
  bool decoded = true;
  const std::string path = PercentDecode(request.Path(), decoded);
  // A path with escapes that do not decode is refused before any path is matched.
  if (!decoded)
    return answer(400);
  // Placed before the method check, so any request the directory takes, whatever its method, never
  // reaches the 405 below.
  if (ServeDirectory(AContext, connection, request, peer, path))
    return;
  if (request.Method != "GET" && !isHead)
    return answer(405);

  std::string body;
  bool service = false;
  if (path == "/DeviceDescription.xml") {
    body = DeviceDescription(AContext);
  } else if (path == "/OVWS/v1/Playback/Playlist") {
    service = true;
    body = Playlist(AContext, o.WsFault == "empty-playlist");
  } else if (path == "/OVWS/v1/File/GetInfo") {
    service = true;
    const auto key = QueryValue(request.Query(), "File");
    const TSimTrack *track = key ? AContext.FindByKey(*key) : nullptr;
    // An unknown or missing File key is a 404, except under status-204 and status-500, whose fault
    // status then wins. The body stays empty there but is never sent.
    if (!track && o.WsFault != "status-204" && o.WsFault != "status-500")
      return answer(404, " (unknown file)");
    if (track)
      body = FileInfo(*track);
  } else {
    return answer(404);
  }
  if (service && o.WsFault == "status-204")
    return answer(204, " [status-204]");
  if (service && o.WsFault == "status-500")
    return answer(500, " [status-500]");

  const bool truncated = service && o.WsFault == "truncated";
  const bool slow = service && o.WsFault == "slow";
  // Keeps the first three fifths, e.g. 1000 bytes become 600. Content-Length is computed
  // afterwards from the cut size, so the message is framed correctly while the XML inside is
  // unterminated.
  if (truncated)
    body.resize(body.size() * 3 / 5);
  TResponseHead head;
  head.Add("Content-Type", "text/xml; charset=\"utf-8\"");
  head.Add("Content-Length", std::to_string(body.size()));
  AContext.Log.Line(what + " -> 200" +
                    (service && !o.WsFault.empty() ? " [" + o.WsFault + "]" : ""));
  // HEAD gets only the head, whose Content-Length is that of the GET body.
  if (!SendAll(AFd, head.Text()) || isHead) {
    LingeringClose(connection);
    return;
  }
  if (slow) {
    // Part of the document, then silence beyond a client's read time-out.
    const size_t part = body.size() / 3;
    if (!SendAll(AFd, std::string_view(body).substr(0, part)) || !Pause(CSlowPauseMs))
      return;
    // When sending or the pause fails, the rest is dropped; otherwise the remaining two thirds
    // follow the pause.
    body.erase(0, part);
  }
  SendAll(AFd, body);
  LingeringClose(connection);
}

// The listener behind the dead-location fault: it reads and discards whatever arrives and never
// answers. It ends when the peer closes, a read fails with a real error, or WaitFor stops
// reporting the socket readable.
void ServeSilence(TSimContext &AContext, int AFd) {
  TFd connection(AFd);
  AContext.Log.Line("dead location " + PeerName(AFd) + " connected (never answered)");
  char sink[4096];
  while (WaitFor(AFd, POLLIN, -1) == TWaitResult::wrReady)
    if (const ssize_t n = ::recv(AFd, sink, sizeof sink, MSG_DONTWAIT);
        n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
      break;
}

} // namespace ovsim
