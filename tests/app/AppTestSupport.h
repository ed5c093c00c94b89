#pragma once

// Helpers of the main window's tests: waiting in the event loop, driving modal
// windows from inside their own loops, and a tiny loopback HTTP server with
// fixed answers for web-service documents the simulated server does not make.

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

#include <sys/resource.h>

// Runs the event loop until APredicate holds or ATimeoutMs have passed;
// returns APredicate's last answer.
bool WaitUntil(const std::function<bool()> &APredicate, int ATimeoutMs);

// Watches for a modal widget that AMatch accepts and runs AAction on it once,
// from a timer, so it works while that widget's own modal loop runs. AAction
// returns false to be asked again later (the widget is not ready yet).
class TModalDriver : public QObject {
public:
  TModalDriver(std::function<bool(QWidget *)> AMatch, std::function<bool(QWidget *)> AAction);
  bool Done() const { return FDone; }

private:
  std::function<bool(QWidget *)> FMatch;
  std::function<bool(QWidget *)> FAction;
  QTimer FTimer;
  bool FDone = false;
};

// Serves fixed HTTP answers on one loopback address and port from a thread of
// its own (the window's queries block the main thread). An answer is chosen by
// the longest path prefix of the request target that has one; unknown targets
// get 404. Records every request head. Everything is bounded: one connection at
// a time, an endless answer stops after its limit.
class TCannedHttpServer {
public:
  TCannedHttpServer(const QString &AAddress, int APort);
  ~TCannedHttpServer();
  TCannedHttpServer(const TCannedHttpServer &) = delete;
  TCannedHttpServer &operator=(const TCannedHttpServer &) = delete;

  bool IsListening() const { return FListenFd >= 0; }
  // A 200 answer with Content-Length carrying ABody.
  void SetDocument(const QByteArray &APathPrefix, const QByteArray &ABody);
  // The head AHead (ending with the empty line), then AChunk again and again
  // until ALimit body bytes have gone out or the client has gone.
  void SetStream(const QByteArray &APathPrefix, const QByteArray &AHead, const QByteArray &AChunk,
                 qint64 ALimit);
  QList<QByteArray> Requests() const;
  // Body bytes sent for the last streamed answer.
  qint64 StreamedBytes() const { return FStreamed; }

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

// Limits the size of files this process may write, for one scope.
class TFileSizeLimit {
public:
  explicit TFileSizeLimit(rlim_t ABytes) {
    getrlimit(RLIMIT_FSIZE, &FOld);
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails, no signal
    rlimit limit = FOld;
    limit.rlim_cur = ABytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
  }

private:
  rlimit FOld{};
  void (*FOldHandler)(int) = nullptr;
};
