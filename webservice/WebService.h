#pragma once

// The client of the server's web service (port 52199, paths under /OVWS/v1/):
// the current playlist and the attributes of one track, and the media URL of a
// track on the media port (52100). Widget-free, so the window and the headless
// runner read a server the same way.
//
// Every query is synchronous (WebServiceQueries.h runs them on workers), uses a
// client of its own without a traffic log, is bounded by its connect and read
// time-outs and by a total deadline, reads at most MaxWebServiceAnswer bytes
// and keeps at most that many bytes of texts from it. A query never fails
// loudly: whatever goes wrong (refused, timed out, too large, cut off,
// malformed) leaves the result with what was read before it and says why in
// its Problem; a status other than 200 gives an empty result.

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>

namespace WebService {

// Largest web-service answer read; a larger one ends the query.
inline constexpr qint64 MaxWebServiceAnswer = 16 * 1024 * 1024;
// Longest walk over one answer, in milliseconds. Reading a tag's attributes
// costs up to the rest of the answer when its ">" never comes, so a crafted
// answer of many unclosed tags would take time growing with the square of its
// size; the walk then ends with what it has read, like any other failure.
inline constexpr int MaxWalkTime = 5000;
// The web service's port, unless the user names another one.
inline constexpr int WebServicePort = 52199;
// Time-outs of a web-service query, in milliseconds.
inline constexpr int WebServiceConnectTimeout = 5000;
inline constexpr int WebServiceReadTimeout = 5000;
// Longest whole query (connect, answer, walk), in milliseconds: a server that
// trickles its answer slower than the read time-out notices is ended here.
inline constexpr int WebServiceDeadline = 30000;
// Most tracks of a playlist and attributes of a track read; more are dropped
// with a Problem saying so.
inline constexpr qsizetype MaxPlaylistItems = 100000;
inline constexpr qsizetype MaxTrackAttributes = 10000;

// The bounds of one query. Tests and benchmarks lower them; everything else
// takes the defaults.
struct TQueryLimits {
  int ConnectTimeout = WebServiceConnectTimeout;
  int ReadTimeout = WebServiceReadTimeout;
  int Deadline = WebServiceDeadline;
  qint64 MaxAnswer = MaxWebServiceAnswer;
  int WalkTime = MaxWalkTime;
  qsizetype MaxItems = -1; // -1: MaxPlaylistItems or MaxTrackAttributes
  // Set by another thread to end the query soon (checked while the answer
  // comes and during the walk); may be null.
  const std::atomic<bool> *Cancel = nullptr;
};

// The separator between track key and track name in a track-list item.
inline constexpr QChar NoBreakSpace(0x00A0);

// --- texts and URLs -------------------------------------------------------------

// Decodes the five predefined XML entities, one output byte per step, and only
// when the entity is complete (its semicolon included); control bytes other
// than TAB, LF and CR and the bytes that never occur in UTF-8 (0xC0, 0xC1,
// 0xFE, 0xFF) become "?", everything else is copied. Character references are
// not decoded. The result is never longer than AText.
QByteArray XmlUnescape(const QByteArray &AText);

// A server's text as shown where no bytes are fixed: the five predefined XML
// entities decoded in one pass, everything else kept; escape it for HTML once,
// after this.
QString DisplayName(const QString &AText);

// AText without the characters up to U+0020 (blanks and control characters)
// at either end.
QString TrimControls(const QString &AText);

// Every byte of AText's UTF-8 form outside the URL's unreserved set
// (letters, digits, "-", ".", "_", "~") as %XX; the rest unchanged.
QString PercentEncoded(const QString &AText);

// AHost as it goes into a URL: an IPv6 literal in brackets (a zone's "%" as
// %25; a host already in brackets is taken as such), any other host with the
// bytes that could end the authority encoded, so a host never becomes a path,
// a query or a port.
QString HostForUrl(const QString &AHost);

// The media URL of a track: "http://HOST:52100/MEDIATYPE/FKEY". Media type
// "Audio" is served as "Music"; any other value (lower-case "audio" included)
// is used as it is. Media type and key are percent-encoded.
QString BuildMediaUrl(const QString &AHost, const QString &AMediaType, const QString &AKey);
// The web service's current playlist.
QString BuildPlaylistUrl(const QString &AHost, int APort = WebServicePort);
// The web service's attributes of the track AKey (percent-encoded).
QString BuildTrackInfoUrl(const QString &AHost, const QString &AKey, int APort = WebServicePort);

// --- playlist -------------------------------------------------------------------

// One track of the playlist as the track list shows it. The key is its
// element text through XmlUnescape (so "R&amp;B" is the key "R&B"); the name
// is the element text as it stands (UTF-8, not trimmed, entities not decoded).
struct TPlaylistItem {
  QString Key;
  QString Name;

  // The track-list text: key, U+00A0, name.
  QString ItemText() const { return Key + NoBreakSpace + Name; }
  // The name for texts that are not fixed (the runner's list, batch files,
  // HTML): "Simon &amp; Friends" is "Simon & Friends" (DisplayName).
  QString ShownName() const;
  bool operator==(const TPlaylistItem &) const = default;
};

// The key a track-list item's text stands for: the text before its first
// U+00A0, trimmed with TrimControls; empty when the item holds no U+00A0. (A
// key that itself holds U+00A0 is cut there: the window's track list keeps
// each item's key beside its text instead.)
QString TrackKeyOfItem(const QString &AItemText);

// What a query read, and why it is empty or incomplete.
template <class TItems> struct TQueryResult {
  TItems Items;
  // Empty when the answer was read to its end and held something; otherwise
  // the reason, in words: the status, the size cap, the deadline, a failed
  // transfer, a malformed answer, the count cap, or an answer without items.
  // Server texts in it pass through VisibleText (VisibleText.h).
  QString Problem;
};
using TPlaylistResult = TQueryResult<QList<TPlaylistItem>>;

// Reads the playlist of AHost. Every "Field" element (any prefix, any depth)
// named "Key" sets the pending key (a second one replaces the first); every
// one named "Name" completes an item with the pending key (empty when none
// came) and clears it. The texts kept never add up to more than the answer's
// size (a well-formed answer's texts never overlap): a walk over nested or
// unclosed elements whose texts would ends there with a Problem. An empty host
// sends no request and gives no items, with the Problem "no server chosen".
// APort: the web service's port (the media port stays 52100).
TPlaylistResult ReadPlaylist(const QString &AHost, const TQueryLimits &ALimits = {},
                             int APort = WebServicePort);

// --- track attributes -----------------------------------------------------------

// (name, value) in the order of the answer; repeated names stay repeated.
using TTrackAttributes = QList<QPair<QString, QString>>;

using TAttributesResult = TQueryResult<TTrackAttributes>;

// Reads the attributes of track AKey on AHost: one row per "Field" element
// with a non-empty "Name" attribute; the name is taken as it stands, the value
// through XmlUnescape. Bounded as ReadPlaylist. An empty host sends no request
// and gives no rows.
TAttributesResult ReadTrackAttributes(const QString &AHost, const QString &AKey,
                                      const TQueryLimits &ALimits = {}, int APort = WebServicePort);

// The value of the first attribute named exactly AName (case-sensitive),
// trimmed with TrimControls; empty when there is none.
QString AttributeValue(const TTrackAttributes &AAttributes, const QString &AName);

// The test target of a track, from its attributes as the window hands it to
// the test thread.
struct TTestTarget {
  QString Url;      // BuildMediaUrl of host, "Media Type" and "Key"
  QString Duration; // "Duration", as text
  QString Size;     // "File Size", as text
};
TTestTarget TestTargetOf(const QString &AHost, const TTrackAttributes &AAttributes);

} // namespace WebService
