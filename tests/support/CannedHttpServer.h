#pragma once

// A tiny loopback HTTP server with fixed answers, for documents and faults
// the simulated server does not make.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>

#include <atomic>
#include <thread>

// Serves fixed HTTP answers on one loopback address and port from a thread of
// its own (so it also answers while the main thread blocks in a query). An
// answer is chosen by the longest path prefix of the request target that has
// one; unknown targets get 404. Records every request head. Everything is
// bounded: one connection at a time, a client that neither reads nor closes
// is dropped, an endless answer stops after its limit.
class TCannedHttpServer {
public:
  TCannedHttpServer(const QString &AAddress, int APort);
  // Answers every request with AAnswer (the whole response, head and body).
  TCannedHttpServer(const QString &AAddress, int APort, const QByteArray &AAnswer);
  ~TCannedHttpServer();
  TCannedHttpServer(const TCannedHttpServer &) = delete;
  TCannedHttpServer &operator=(const TCannedHttpServer &) = delete;

  bool IsListening() const { return FListenFd >= 0; }
  // A 200 answer with Content-Length carrying ABody.
  void SetDocument(const QByteArray &APathPrefix, const QByteArray &ABody);
  // AAnswer as it stands: the whole response, head and body.
  void SetAnswer(const QByteArray &APathPrefix, const QByteArray &AAnswer);
  // The head AHead (ending with the empty line), then AChunk again and again
  // until ALimit body bytes have gone out or the client has gone.
  void SetStream(const QByteArray &APathPrefix, const QByteArray &AHead, const QByteArray &AChunk,
                 qint64 ALimit);
  QList<QByteArray> Requests() const;
  // Body bytes sent for the last streamed answer.
  qint64 StreamedBytes() const { return FStreamed; }

  // A whole response of status AStatus with an XML body (and Content-Length).
  static QByteArray XmlAnswer(const QByteArray &ABody, int AStatus = 200);

private:
  struct TAnswer {
    QByteArray Head;
    QByteArray Chunk;
    qint64 Limit = 0; // body bytes; for a document the chunk's size
  };
  void Serve();
  void Answer(int AFd);

  int FListenFd = -1;
  std::atomic<bool> FStop{false};
  std::atomic<qint64> FStreamed{0};
  mutable QMutex FMutex;
  QMap<QByteArray, TAnswer> FAnswers;
  QList<QByteArray> FRequests;
  std::thread FThread;
};
