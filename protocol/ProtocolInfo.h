#pragma once

// What a directory states about a resource in its attributes: the
// protocolInfo "PROTOCOL:NETWORK:CONTENTFORMAT:ADDITIONALINFO" and the
// duration "H+:MM:SS[.F+]". Read the same way by the directory client and the
// suite's targets.

#include "ContentFeatures.h"

#include <QString>

#include <optional>

// A protocolInfo in its four fields; Valid when it had all four (the last one
// may hold further ":").
struct TProtocolInfo {
  bool Valid = false;
  QString Protocol;          // "http-get", "internal", "rtsp-rtp-udp", ...
  QString Network;           // "*"
  QString ContentFormat;     // the MIME type with its parameters, as sent
  QString AdditionalInfo;    // the DLNA fields (contentFeatures), or "*"
  TContentFeatures Features; // the fourth field read as DLNA fields (http-get only)
};

TProtocolInfo ParseProtocolInfo(const QString &AText);

// A duration "H+:MM:SS[.F+]" or "H+:MM:SS.F0/F1" (F0 below F1) in seconds;
// minutes and seconds of one or two digits, as servers write both. Empty for
// anything else.
std::optional<double> ParseResourceDuration(const QString &AText);
