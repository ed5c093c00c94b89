#pragma once

// Reads a ContentDirectory's answers with QXmlStreamReader: the SOAP envelope
// of a Browse answer (or its fault) and the DIDL-Lite document in its Result.
// Elements are matched by local name, whatever prefix a server uses; prefixes
// without a declaration are noted, not fatal. A document type declaration
// ends the reading (no entity it declares is ever expanded); entity expansion
// stays within a small bound besides. A document that breaks off
// keeps the objects completed before the break.

#include "DidlModel.h"

#include <QByteArray>
#include <QString>

#include <optional>

// A SOAP fault with its UPnPError detail.
struct TSoapFault {
  QString FaultCode;
  QString FaultString;
  std::optional<int> ErrorCode; // UPnPError/errorCode
  QString ErrorDescription;
  // "UPnP error 701 (No such object)" and the like; the codes known to
  // ContentDirectory get their meaning when the server gives no description.
  QString Message() const;
};

struct TBrowseAnswer {
  bool Ok = false; // an envelope with a BrowseResponse (or a fault) was read
  QString Error;   // when not Ok, or when the envelope broke off after Result
  std::optional<TSoapFault> Fault;
  QString Result; // the DIDL-Lite text, decoded once
  // When the envelope broke off inside Result: its content recovered from the
  // raw bytes (read it with ReadAnswerDidl); empty otherwise.
  QByteArray BrokenResult;
  std::optional<qint64> NumberReturned;
  std::optional<qint64> TotalMatches;
  std::optional<qint64> UpdateId;
  QList<TDirObservation> Observations;
};

struct TDidlDocument {
  QList<TDidlObject> Objects;
  QList<TDirObservation> Observations;
  QString Error; // the document broke off: where and why (its objects before are kept)
};

// Entity expansion allowed while reading (characters); beyond it the document is an error.
inline constexpr int DidlEntityExpansionLimit = 65536;

TBrowseAnswer ReadBrowseAnswer(const QByteArray &AEnvelope);
TDidlDocument ReadDidl(const QString &ADidl);
TDidlDocument ReadDidl(const QByteArray &ADidl);
// The DIDL-Lite document of an answer: its Result, or what was recovered of it.
TDidlDocument ReadAnswerDidl(const TBrowseAnswer &AAnswer);
