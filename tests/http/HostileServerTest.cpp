// THttpClient against scripted hostile servers on loopback: a server that
// trickles its head, repeats an interim answer, trickles or never ends its
// body, or goes silent. Each request ends by the bound it ran into, with an
// error that names that bound and its figures, and stores no more than allowed.
#include "HttpClient.h"
#include "TempFileStream.h"

#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Loopback address of these servers (inside this program's 127.0.1.x range).
constexpr const char *ScriptAddress = "127.0.1.50";
// Every script ends by itself after this long, whatever the client does.
constexpr auto ScriptBound = std::chrono::seconds(60);

// One connection's sending side, for a script.
class TScriptConnection {
public:
  TScriptConnection(int ASocket, const std::atomic<bool> &AStop)
      : FSocket(ASocket), FStop(AStop), FStart(std::chrono::steady_clock::now()) {}

  // False once the peer has gone, the server is stopping, or the script ran out of time.
  bool Send(const QByteArray &AData) {
    qsizetype sent = 0;
    while (sent < AData.size()) {
      if (!Alive())
        return false;
      pollfd item{FSocket, POLLOUT, 0};
      if (::poll(&item, 1, 100) <= 0)
        continue;
      const ssize_t count =
          ::send(FSocket, AData.constData() + sent, size_t(AData.size() - sent), MSG_NOSIGNAL);
      if (count <= 0)
        return false;
      sent += count;
    }
    return true;
  }

  bool Pause(int AMilliseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMilliseconds);
    while (std::chrono::steady_clock::now() < until) {
      if (!Alive())
        return false;
      // A closed peer makes the socket readable (end of file).
      pollfd item{FSocket, POLLIN, 0};
      if (::poll(&item, 1, 10) > 0) {
        char byte;
        if (::recv(FSocket, &byte, 1, MSG_DONTWAIT) <= 0)
          return false;
      }
    }
    return true;
  }

private:
  bool Alive() const {
    return !FStop.load() && std::chrono::steady_clock::now() - FStart < ScriptBound;
  }

  int FSocket;
  const std::atomic<bool> &FStop;
  std::chrono::steady_clock::time_point FStart;
};

using TScript = std::function<void(TScriptConnection &)>;

// Accepts one connection, reads the request head, then runs the script.
class TScriptServer {
public:
  explicit TScriptServer(TScript AScript) : FScript(std::move(AScript)) {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, ScriptAddress, &address.sin_addr);
    socklen_t length = sizeof(address);
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(FListen, 1) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr *>(&address), &length) != 0)
      return;
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this] { Serve(); });
  }

  ~TScriptServer() {
    FStop = true;
    if (FThread.joinable())
      FThread.join();
    if (FListen >= 0)
      ::close(FListen);
  }

  bool IsListening() const { return FPort > 0; }
  QString Url() const {
    return u"http://%1:%2/Music/F1"_s.arg(QLatin1String(ScriptAddress)).arg(FPort);
  }

private:
  void Serve() {
    pollfd item{FListen, POLLIN, 0};
    for (int waited = 0; !FStop && waited < 10000; waited += 100) {
      if (::poll(&item, 1, 100) > 0)
        break;
    }
    if (FStop || !(item.revents & POLLIN))
      return;
    const int socket = ::accept(FListen, nullptr, nullptr);
    if (socket < 0)
      return;
    QByteArray request;
    while (!request.contains("\r\n\r\n") && request.size() < 65536 && !FStop) {
      pollfd in{socket, POLLIN, 0};
      if (::poll(&in, 1, 100) <= 0)
        continue;
      char buffer[4096];
      const ssize_t count = ::recv(socket, buffer, sizeof(buffer), 0);
      if (count <= 0)
        break;
      request.append(buffer, count);
    }
    TScriptConnection connection(socket, FStop);
    FScript(connection);
    ::close(socket);
  }

  TScript FScript;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// --- scripts ---------------------------------------------------------------------

void HeaderLinesTrickle(TScriptConnection &AConnection) {
  if (!AConnection.Send("HTTP/1.1 200 OK\r\n"))
    return;
  for (int i = 0; AConnection.Pause(100); ++i) {
    if (!AConnection.Send("X-Line: " + QByteArray::number(i) + "\r\n"))
      return;
  }
}

void ContinueRepeated(TScriptConnection &AConnection) {
  while (AConnection.Send("HTTP/1.1 100 Continue\r\n\r\n") && AConnection.Pause(100)) {
  }
}

void BodyTrickles(TScriptConnection &AConnection) {
  if (!AConnection.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n"))
    return;
  while (AConnection.Send("x") && AConnection.Pause(100)) {
  }
}

// A healthy pace (about 80 KB/s) that only a total deadline stops.
void BodySteady(TScriptConnection &AConnection) {
  if (!AConnection.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n"))
    return;
  while (AConnection.Send(QByteArray(4096, 'y')) && AConnection.Pause(50)) {
  }
}

void EndlessWithoutLength(TScriptConnection &AConnection) {
  if (!AConnection.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"))
    return;
  while (AConnection.Send(QByteArray(16384, 'z'))) {
  }
}

void EndlessChunked(TScriptConnection &AConnection) {
  if (!AConnection.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"))
    return;
  while (AConnection.Send("4000\r\n" + QByteArray(16384, 'c') + "\r\n")) {
  }
}

void SilentAfterHead(TScriptConnection &AConnection) {
  if (AConnection.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + QByteArray(100, 'b')))
    AConnection.Pause(60000);
}

void SilentAtOnce(TScriptConnection &AConnection) {
  AConnection.Pause(60000);
}

void OneEndlessHeaderLine(TScriptConnection &AConnection) {
  if (!AConnection.Send("HTTP/1.1 200 OK\r\nX-Long: "))
    return;
  for (int i = 0; i < 64 && AConnection.Send(QByteArray(16384, 'h')); ++i) {
  }
  AConnection.Pause(60000);
}

struct THostileCase {
  const char *Name;
  TScript Script;
  qint64 MaxBodySize;   // -1: none
  qint64 TotalDeadline; // 0: none
  const char *Message;  // the whole error, or its start when it ends in '*'
  qint64 MaxStored;     // most body bytes the store may hold
  qint64 MinRate = -1;  // >= 0: the least body rate set, over RateWindow ms
  qint64 RateWindow = 0;
};

TEST(HostileServer, EachRequestEndsByItsBoundWithItsFigures) {
  // Read time-out 300 ms: the head is due within 600 ms, the body at 256
  // bytes/s over 1200 ms windows.
  const QList<THostileCase> cases = {
      {"header lines trickle", HeaderLinesTrickle, -1, 0,
       "No complete response head within 600 ms (*", 0},
      {"one interim answer repeated", ContinueRepeated, -1, 0,
       "No complete response head within 600 ms (*", 0},
      {"body trickles", BodyTrickles, -1, 0, "Body slower than 256 bytes/s over 1200 ms: *", 1000},
      {"body trickles below a rate the caller set", BodyTrickles, -1, 0,
       "Body slower than 100 bytes/s over 500 ms: *", 1000, 100, 500},
      {"steady body past a total deadline", BodySteady, -1, 1500,
       "Request not complete within its total deadline of 1500 ms: *", 100000000},
      {"endless body without length", EndlessWithoutLength, 1 << 20, 0,
       "Response body larger than the limit of 1048576 bytes", 1 << 20},
      {"endless chunked body", EndlessChunked, 1 << 20, 0,
       "Response body larger than the limit of 1048576 bytes", 1 << 20},
      {"silent after part of the body", SilentAfterHead, -1, 0,
       "Read timed out: 141 bytes of the response arrived, then nothing for 300 ms", 100},
      {"silent from the start", SilentAtOnce, -1, 0, "Read timed out: no data for 300 ms", 0},
      {"one endless header line", OneEndlessHeaderLine, -1, 0, "Response head too large*", 0},
  };
  for (const THostileCase &item : cases) {
    SCOPED_TRACE(item.Name);
    TScriptServer server(item.Script);
    ASSERT_TRUE(server.IsListening());
    THttpClient client(TLogCallback(), 5000, 300);
    client.SetMaxBodySize(item.MaxBodySize);
    client.SetTotalDeadline(item.TotalDeadline);
    if (item.MinRate >= 0)
      client.SetMinBodyRate(item.MinRate, item.RateWindow);
    QString storeName;
    {
      TTempFileStream store;
      ASSERT_TRUE(store.IsOpen());
      storeName = store.fileName();
      QElapsedTimer timer;
      timer.start();
      EXPECT_FALSE(client.Get(server.Url(), store));
      const qint64 elapsed = timer.elapsed();
      std::printf("[ measured ] %s: ended after %lld ms: %s\n", item.Name,
                  static_cast<long long>(elapsed), qPrintable(client.ErrorMessage()));
      // Each script runs for a minute: only the client's bound can have ended it early.
      EXPECT_LT(elapsed, 30000);
      const QString expected = QString::fromLatin1(item.Message);
      if (expected.endsWith(u'*')) {
        EXPECT_TRUE(client.ErrorMessage().startsWith(expected.chopped(1)))
            << client.ErrorMessage().toStdString();
      } else {
        EXPECT_EQ(client.ErrorMessage(), expected);
      }
      EXPECT_LE(store.size(), item.MaxStored);
    }
    EXPECT_FALSE(QFile::exists(storeName));
  }
}

// --- server text in the log and in messages --------------------------------------------

struct TForgeCase {
  const char *Name;
  QByteArray Head;
  bool Succeeds;
  QString StatusLine; // as the client shows it, and as its error when it fails
};

TEST(HostileServer, ServerTextCannotForgeALineOrReachATerminal) {
  const QByteArray forged = "Test result: FAIL ( \"forged\" )";
  const QList<TForgeCase> cases = {
      {"bare CR in the status line and in values, a verdict as a header line, an escape sequence",
       "HTTP/1.1 200 OK\r" + forged + "\r\nContent-Length: 0\r\nX: a\r" + forged + "\r\n" + forged +
           "\r\nY: \x1b[31mred\r\n\r\n",
       true, u"HTTP/1.1 200 OK\\rTest result: FAIL ( \"forged\" )"_s},
      {"bare LF line ends", "HTTP/1.1 200 OK\nContent-Length: 0\n" + forged + "\n\n", true,
       u"HTTP/1.1 200 OK"_s},
      {"error status with a bare CR and a bell", "HTTP/1.1 404 Gone\x07\r" + forged + "\r\n\r\n",
       false, u"HTTP/1.1 404 Gone\\x07\\rTest result: FAIL ( \"forged\" )"_s},
      // libcurl refuses a NUL in a head itself; its message has no server text.
      {"NUL in the status line", QByteArray("HTTP/1.1 200 OK\x00\r\n\r\n", 20), false, QString()},
      {"error status of 1000 bytes", "HTTP/1.1 500 " + QByteArray(987, 'e') + "\r\n\r\n", false,
       u"HTTP/1.1 500 "_s + QString(243, u'e') + u"..."_s},
  };
  for (const TForgeCase &item : cases) {
    SCOPED_TRACE(item.Name);
    const QByteArray head = item.Head;
    TScriptServer server([head](TScriptConnection &AConnection) { AConnection.Send(head); });
    ASSERT_TRUE(server.IsListening());
    QStringList texts;
    THttpClient client([&texts](const QString &AText, THttpTraffic) { texts << AText; }, 5000,
                       5000);
    TTempFileStream store;
    ASSERT_TRUE(store.IsOpen());
    EXPECT_EQ(client.Get(server.Url(), store), item.Succeeds)
        << client.ErrorMessage().toStdString();
    EXPECT_EQ(client.StatusLine(), item.StatusLine);
    if (!item.StatusLine.isEmpty()) {
      EXPECT_EQ(client.ErrorMessage(), item.Succeeds ? QString() : item.StatusLine)
          << client.ErrorMessage().toStdString();
    }
    // The log's lines as a report cuts them: at CR LF, and at a lone CR or LF.
    QStringList lines;
    for (const QString &text : std::as_const(texts))
      lines << QString(text).replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n').split(u'\n');
    const qsizetype headLines = lines.size();
    ASSERT_GT(headLines, 3);
    for (const QString &line : std::as_const(lines)) {
      EXPECT_FALSE(line.startsWith(u"Test result:"_s)) << line.toStdString();
      for (const QChar c : line)
        EXPECT_TRUE(c == u'\t' || (c >= u' ' && c != u'\x7f')) << line.toStdString();
    }
    // Every header line of the server's head is in the log, as data.
    EXPECT_TRUE(texts.join(QString()).contains(u"Test\\x20result: FAIL ( \"forged\" )"_s) ||
                !item.Succeeds);
  }
}

} // namespace
