#pragma once

// The objects a ContentDirectory lists, as plain values: containers and items
// with every resource as sent, and the observations made while reading them
// (for the directory hygiene checks). Server text is kept as sent; numbers are
// parsed alongside it, never instead of it.

#include "ProtocolInfo.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// Something a server did that a reader copes with but a check may report.
enum class TDirObservationKind {
  DoubleEscaped,       // an entity still in the text after both decodings
  UndeclaredPrefix,    // an element or attribute prefix without a namespace declaration
  ControlCharacter,    // a control character XML does not allow
  MalformedDidl,       // the DIDL-Lite document breaks off; what came before is kept
  CountMismatch,       // TotalMatches or NumberReturned against what the pages held
  RepeatedPage,        // a page listed the same objects as an earlier one
  ForeignResourceHost, // a resource URL names another host than the device's
  Duplicate,           // the same object again (same refID or same resource URL)
  MetadataFault,       // BrowseMetadata of an object got a SOAP fault
};

struct TDirObservation {
  TDirObservationKind Kind = TDirObservationKind::MalformedDidl;
  QString Text;    // plain English; server text quoted and bounded
  qint64 Line = 0; // in the DIDL-Lite text (or the answer); 0 when not tied to a place
  qint64 Column = 0;
  QString ObjectId; // the object it concerns, when one
};

// Appends observations with at most MaxPerKind of each kind, so that a
// hostile document gives a bounded list; Close adds, for each kind that
// overflowed, how many were left out.
class TObservationSink {
public:
  static constexpr int MaxPerKind = 16;
  explicit TObservationSink(QList<TDirObservation> &AList) : FList(AList) {}
  void Add(TDirObservationKind AKind, const QString &AText, qint64 ALine = 0, qint64 AColumn = 0,
           const QString &AObjectId = {});
  void Add(const TDirObservation &AObservation) {
    Add(AObservation.Kind, AObservation.Text, AObservation.Line, AObservation.Column,
        AObservation.ObjectId);
  }
  void Close();

private:
  QList<TDirObservation> &FList;
  QHash<int, int> FCounts;
};

// The four fields of a protocolInfo value "protocol:network:contentFormat:additionalInfo".
struct TDidlResource {
  QString Url;              // the element's text exactly as sent
  QString ProtocolInfoText; // the attribute as sent
  TProtocolInfo ProtocolInfo;
  std::optional<qint64> Size;
  QString DurationText;                  // as sent
  std::optional<double> DurationSeconds; // when it reads as H+:MM:SS[.F+] or H+:MM:SS.F0/F1
  std::optional<qint64> Bitrate;         // as the server states it (bytes/s by the UPnP rule)
  std::optional<qint64> SampleFrequency;
  std::optional<qint64> NrAudioChannels;
  QString Resolution;
  QList<QPair<QString, QString>> OtherAttributes; // every other attribute, qualified name and value
  bool Caption = false; // a caption file (text/srt, smi, ...) rather than media

  // Only http-get resources with an http URL are fetched; the reason otherwise.
  bool Testable() const { return UntestableReason().isEmpty(); }
  QString UntestableReason() const;
};

// A caption the item promises outside its resources, e.g. sec:CaptionInfoEx.
struct TCaptionPromise {
  QString Element; // qualified name as sent
  QString Url;
  QString Type; // e.g. "srt", from the element's type attribute
};

struct TDidlObject {
  bool Container = false;
  QString Id;
  QString ParentId;
  QString RefId;
  QString Title;
  QString Class;
  std::optional<qint64> ChildCount; // containers
  QString Creator;
  QString Artist;
  QString Album;
  QList<TDidlResource> Resources;
  QList<TCaptionPromise> Captions;
  // The id of an earlier object of the same listing that this one repeats
  // (same refID, or the same resource URL); empty when none.
  QString DuplicateOf;
};
