#pragma once

// Plain-socket HTTP for the simulator's tests: one request written as given,
// the answer read as it comes, with no HTTP library in between, so what the
// tests see is exactly what the simulator sent.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>

struct TRawResponse {
  bool Connected = false;
  QByteArray Raw; // every byte received (up to the read limit)
  bool HeadComplete = false;
  QByteArray Head; // up to and including the empty line
  QByteArray Body; // bytes after the head (chunked bodies decoded)
  int Status = 0;
  QList<QPair<QByteArray, QByteArray>> Headers;

  bool HasHeader(const QByteArray &AName) const;
  QByteArray Header(const QByteArray &AName) const; // first of that name, case ignored
  std::int64_t ContentLength() const;               // -1 when absent
};

struct TRawOptions {
  int TimeoutMs = 5000;             // silence that ends the read
  std::int64_t MaxBytes = 64 << 20; // stop reading after this many bytes
};

// Connects to AAddress:APort, writes ARequest, reads until the peer closes,
// the limit or the time-out. Chunked bodies are decoded into Body.
TRawResponse RawExchange(const QString &AAddress, int APort, const QByteArray &ARequest,
                         const TRawOptions &AOptions = {});

// A request head: "METHOD PATH HTTP/1.1", Host, Connection: close, the extra
// header lines (each "Name: value"), empty line.
QByteArray RequestHead(const QByteArray &AMethod, const QByteArray &APath, const QString &AHost,
                       int APort, const QList<QByteArray> &AExtra = {});

// Byte AOffset of every simulated track.
inline unsigned char SimContentByte(std::int64_t AOffset) {
  return static_cast<unsigned char>((AOffset * 7 + AOffset / 251) & 0xFF);
}

// True when ABody equals the simulated content from AOffset on.
bool MatchesContent(const QByteArray &ABody, std::int64_t AOffset);

// A connected TCP socket (or -1), for tests that hold a connection open.
int ConnectTo(const QString &AAddress, int APort);
