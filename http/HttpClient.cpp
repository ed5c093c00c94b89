#include "HttpClient.h"

#include "HttpLog.h"
#include "VisibleText.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QIODevice>
#include <QList>
#include <QLocale>
#include <QThread>
#include <QUrl>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#if LIBCURL_VERSION_NUM < 0x075500
#error "libcurl 7.85 or newer is needed (pre-request callback, protocol list as text)"
#endif

using namespace Qt::StringLiterals;

namespace {

using TClock = std::chrono::steady_clock;

constexpr auto UserAgent = "Ostrane/1.0, UPnP/1.0, OvServerTester/1.0";
// A real response head is a few hundred bytes; a server that sends more than
// this is broken or hostile, and the request ends with an error.
constexpr qint64 MaxResponseHead = 256 * 1024;
// Most bytes of a server's status line that a message echoes.
constexpr qsizetype MaxEchoedStatus = 256;
// Longest wait for socket activity before the read time-out and the cancel flag
// are looked at again.
constexpr int PollInterval = 50;
// Receive buffer when work events may be coalesced (an interval above 0): large
// reads keep a long download near the speed of the line. With an interval of 0
// libcurl's default (16 KiB) stays, so that a work event covers at most one such
// block, which the cut-off tests rely on.
constexpr long LargeReceiveBuffer = 512 * 1024;

std::atomic<bool> CurlInitialized{false};
std::atomic<qint64> FailMultiStepAfter{-1};

void InitCurlOnce() {
  // curl_global_init is not thread-safe; a function-local static runs it exactly once.
  static const CURLcode Result = [] {
    const QCoreApplication *app = QCoreApplication::instance();
    if (app != nullptr && QThread::currentThread() != app->thread())
      qWarning("HTTP library set up on a worker thread; call THttpClient::GlobalInit first");
    return curl_global_init(CURL_GLOBAL_DEFAULT);
  }();
  Q_UNUSED(Result);
  CurlInitialized = true;
}

struct TEasyDeleter {
  void operator()(CURL *AHandle) const { curl_easy_cleanup(AHandle); }
};
struct TMultiDeleter {
  void operator()(CURLM *AHandle) const { curl_multi_cleanup(AHandle); }
};
struct TListDeleter {
  void operator()(curl_slist *AList) const { curl_slist_free_all(AList); }
};
using TEasyHandle = std::unique_ptr<CURL, TEasyDeleter>;
using TMultiHandle = std::unique_ptr<CURLM, TMultiDeleter>;
using THeaderList = std::unique_ptr<curl_slist, TListDeleter>;

// A header value goes on the wire as one line: CR, LF and NUL would let a
// value start a header or a request of its own.
QByteArray OneLine(QByteArray AText) {
  for (char &c : AText) {
    if (c == '\r' || c == '\n' || c == '\0')
      c = ' ';
  }
  return AText;
}

// RFC 7231 IMF-fixdate of the current time, e.g. "Sun, 06 Nov 1994 08:49:37 GMT";
// day and month names are the fixed English ones whatever the user's locale.
QByteArray HttpDateNow() {
  return QLocale::c()
      .toString(QDateTime::currentDateTimeUtc(), u"ddd, dd MMM yyyy hh:mm:ss 'GMT'"_s)
      .toLatin1();
}

qint64 ParseNumber(const QByteArray &AText) {
  bool ok = false;
  const qint64 value = AText.trimmed().toLongLong(&ok);
  return ok ? value : -1;
}

} // namespace

struct THttpClient::TImpl {
  struct THeader {
    QByteArray Name;
    QByteArray Value;
  };

  THttpClient *FOwner;
  std::unique_ptr<THttpLog> FLog; // absent when the client was made without a callback
  int FConnectTimeout;
  int FReadTimeout;
  QByteArray FDate;
  QByteArray FRange;
  QList<THeader> FExtraHeaders;
  // Headers the client sends on its own, with another value or none.
  QList<QPair<QByteArray, std::optional<QByteArray>>> FReplacedHeaders;
  // The body of a POST while it runs; empty otherwise (a GET or a HEAD).
  std::optional<QByteArray> FPostBody;
  bool FBodyOnAnyStatus = false;
  qint64 FMaxBodySize = -1;
  qint64 FBodyCutOff = -1;
  bool FHttp10 = false;
  bool FReadToClose = false;
  qint64 FWorkReportInterval = 0;
  const std::atomic<bool> *FCancelFlag = nullptr;
  std::optional<TClock::time_point> FCancelAt;
  qint64 FTotalDeadline = 0;  // ms from the start of the request; 0: none
  qint64 FMinBodyRate = -1;   // bytes per second; -1: the default, 0: not checked
  qint64 FBodyRateWindow = 0; // ms; 0: the default from the read time-out

  // State of the running (or last) request.
  QIODevice *FTarget = nullptr;
  QByteArray FHeadText; // response head lines as received, for the traffic log
  qint64 FHeadBytes = 0;
  bool FHeadComplete = false;
  QByteArray FStatusLine;
  int FStatusCode = 0;
  QList<THeader> FResponseHeaders;
  bool FBodyBegun = false;
  qint64 FBodyCount = 0;
  qint64 FReportedCount = 0; // body count of the last work event
  bool FCloseRequested = false;
  bool FDisconnectPending = false; // "Disconnected." waits for the end of the body
  int FConnectedPort = -1;
  bool FConnected = false;
  TClock::time_point FLastArrival;
  TClock::time_point FStarted;     // the request began (total deadline)
  TClock::time_point FRequestSent; // the request head went out (head deadline)
  bool FRequestWasSent = false;
  qint64 FAnnounced = -1;          // Content-Length of the final head, once complete
  TClock::time_point FWindowStart; // body rate: the window being measured began ...
  qint64 FWindowStartCount = 0;    // ... with this many body bytes received
  QByteArray FRequestHead;         // as sent
  THttpTimings FTimings;
  bool FCutOff = false;
  bool FBeyondLength = false; // body bytes arrived past Content-Length
  THttpTraffic FTrafficKind = THttpTraffic::Status;
  QString FStopReason; // why a callback of ours stopped the transfer
  QString FErrorMessage;
  char FErrorBuffer[CURL_ERROR_SIZE] = {};

  TEasyHandle FEasy;
  TMultiHandle FMulti;

  TImpl(THttpClient *AOwner, TLogCallback AOnLog, int AConnectTimeout, int AReadTimeout)
      : FOwner(AOwner), FConnectTimeout(AConnectTimeout), FReadTimeout(AReadTimeout),
        FDate(HttpDateNow()) {
    if (AOnLog)
      FLog = std::make_unique<THttpLog>(
          [this, log = std::move(AOnLog)](const QString &AText) { log(AText, FTrafficKind); });
    InitCurlOnce();
    FEasy.reset(curl_easy_init());
    FMulti.reset(curl_multi_init());
  }

  ~TImpl() {
    // The handles go first: their clean-up may still close a socket and call back.
    FMulti.reset();
    FEasy.reset();
  }

  // Runs a handler or a log write from inside a libcurl callback. An exception
  // must not unwind through libcurl's C frames: it stops the transfer instead.
  template <typename TFunction> bool Guarded(TFunction &&AFunction) {
    try {
      AFunction();
      return true;
    } catch (const std::exception &AError) {
      FStopReason = QString::fromLocal8Bit(AError.what());
    } catch (...) {
      FStopReason = u"Unexpected failure in a transfer handler"_s;
    }
    return false;
  }

  void Log(THttpTraffic AKind, auto &&AWrite) {
    if (!FLog)
      return;
    FTrafficKind = AKind;
    Guarded(AWrite);
  }

  void ReadTimings() {
    CURL *easy = FEasy.get();
    const auto seconds = [easy](CURLINFO AInfo) {
      curl_off_t microseconds = -1;
      if (curl_easy_getinfo(easy, AInfo, &microseconds) != CURLE_OK || microseconds < 0)
        return -1.0;
      return double(microseconds) / 1e6;
    };
    FTimings.NameLookup = seconds(CURLINFO_NAMELOOKUP_TIME_T);
    FTimings.Connect = seconds(CURLINFO_CONNECT_TIME_T);
    FTimings.PreTransfer = seconds(CURLINFO_PRETRANSFER_TIME_T);
    FTimings.FirstByte = seconds(CURLINFO_STARTTRANSFER_TIME_T);
    FTimings.Total = seconds(CURLINFO_TOTAL_TIME_T);
  }

  void ResetResponse() {
    FHeadText.clear();
    FHeadBytes = 0;
    FHeadComplete = false;
    FStatusLine.clear();
    FStatusCode = 0;
    FResponseHeaders.clear();
    FBodyBegun = false;
    FBodyCount = 0;
    FReportedCount = 0;
    FCloseRequested = false;
    FDisconnectPending = false;
    FRequestHead.clear();
    FTimings = {};
    FCutOff = false;
    FBeyondLength = false;
    FConnectedPort = -1;
    FConnected = false;
    FRequestWasSent = false;
    FAnnounced = -1;
    FWindowStartCount = 0;
    FStarted = TClock::now();
    FStopReason.clear();
    FErrorMessage.clear();
    FErrorBuffer[0] = '\0';
  }

  const THeader *FindHeader(const QByteArray &AName) const {
    for (const THeader &header : FResponseHeaders) {
      if (header.Name.compare(AName, Qt::CaseInsensitive) == 0)
        return &header;
    }
    return nullptr;
  }

  // The status line as data: control characters escaped, its length capped.
  QString VisibleStatusLine() const { return VisibleLatin1(FStatusLine, MaxEchoedStatus); }

  QByteArray HeaderValue(const QByteArray &AName) const {
    const THeader *header = FindHeader(AName);
    return header ? header->Value : QByteArray();
  }

  qint64 ContentLength() const {
    const THeader *header = FindHeader("Content-Length");
    return header ? ParseNumber(header->Value) : -1;
  }

  // "bytes first-last/length": the three numbers, each -1 when it does not parse.
  void ContentRange(qint64 &AFirst, qint64 &ALast, qint64 &ALength) const {
    AFirst = ALast = ALength = -1;
    const THeader *header = FindHeader("Content-Range");
    if (!header)
      return;
    QByteArray value = header->Value.trimmed();
    if (value.size() < 5 || value.first(5).compare("bytes", Qt::CaseInsensitive) != 0)
      return;
    value = value.mid(5).trimmed();
    const qsizetype slash = value.indexOf('/');
    const QByteArray span = slash >= 0 ? value.first(slash) : value;
    if (slash >= 0)
      ALength = ParseNumber(value.mid(slash + 1));
    const qsizetype dash = span.indexOf('-');
    if (dash < 0)
      return;
    AFirst = ParseNumber(span.first(dash));
    ALast = ParseNumber(span.mid(dash + 1));
  }

  // The value given in place of a default header (the last one given), or null.
  const std::optional<QByteArray> *Replaced(QByteArrayView AName) const {
    const std::optional<QByteArray> *found = nullptr;
    for (const auto &[name, value] : FReplacedHeaders)
      if (name.compare(AName, Qt::CaseInsensitive) == 0)
        found = &value;
    return found;
  }

  // The line of a header the client sends on its own: ADefault or the value
  // given in its place; without a value "Name:", libcurl's way to send none.
  QByteArray DefaultLine(QByteArrayView AName, const std::optional<QByteArray> &ADefault) const {
    const std::optional<QByteArray> *replaced = Replaced(AName);
    const std::optional<QByteArray> &value = replaced ? *replaced : ADefault;
    const QByteArray name = AName.toByteArray();
    return value ? name + ": " + OneLine(*value) : name + ':';
  }

  THeaderList BuildHeaderList(const QUrl &AUrl) const {
    QList<QByteArray> lines;
    lines << "Connection: close";
    lines << "Date: " + FDate;
    for (const THeader &header : FExtraHeaders) {
      // "Name:" with nothing after it would tell libcurl to drop the header;
      // "Name;" is its way to send one with an empty value.
      if (header.Value.isEmpty())
        lines << OneLine(header.Name) + ';';
      else
        lines << OneLine(header.Name) + ": " + OneLine(header.Value);
    }
    if (Replaced("Host")) {
      lines << DefaultLine("Host", std::nullopt);
    } else if (!AUrl.host().isEmpty()) {
      QByteArray host = AUrl.host(QUrl::FullyEncoded).toLatin1();
      if (host.contains(':'))
        host = '[' + host + ']';
      lines << "Host: " + host + ':' + QByteArray::number(AUrl.port(80));
    }
    lines << DefaultLine("Accept-Encoding", "identity");
    lines << DefaultLine("User-Agent", UserAgent);
    if (!FRange.isEmpty())
      lines << "Range: " + OneLine(FRange);
    // Headers that libcurl would add on its own; an empty value removes them.
    lines << DefaultLine("Accept", std::nullopt);
    lines << "Expect:";

    curl_slist *list = nullptr;
    for (const QByteArray &line : std::as_const(lines)) {
      curl_slist *next = curl_slist_append(list, line.constData());
      if (!next) {
        curl_slist_free_all(list);
        return nullptr;
      }
      list = next;
    }
    return THeaderList(list);
  }

  bool Perform(const QString &AUrl, QIODevice *ATarget);
  // The request's options and callbacks on the easy handle; AGet: a GET, else a HEAD.
  void SetOptions(const QByteArray &AUrl, curl_slist *AHeaders, bool AGet);
  // Runs the added transfer to its end; the loop's failure, or CURLM_OK with
  // the transfer's result in AResult.
  CURLMcode RunTransfer(CURLcode &AResult);
  // Bytes that arrived after the last work event (a body of unknown length
  // ended, or the transfer broke off) are reported before the end. Every
  // ending, a failed step of the loop too, ends the body and the connection.
  void EndBodyAndConnection();
  // Whether the transfer that ended with AResult gave a usable response;
  // FErrorMessage says why not.
  bool Outcome(CURLcode AResult);

  // --- libcurl callbacks ---------------------------------------------------

  static int OnPrereq(void *AData, char *, char *, int, int ALocalPort) {
    auto *self = static_cast<TImpl *>(AData);
    // libcurl names no socket here; the local port tells the connected socket
    // apart from others it opened and closed on the way (refused attempts).
    self->FConnectedPort = ALocalPort;
    self->FConnected = true;
    self->FLastArrival = TClock::now();
    self->Log(THttpTraffic::Status, [self] { self->FLog->WriteStatus(u"Connected."_s); });
    return CURL_PREREQFUNC_OK;
  }

  static int LocalPort(curl_socket_t ASocket) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getsockname(ASocket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
      return -1;
    if (address.ss_family == AF_INET)
      return ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
      return ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
    return -1;
  }

  static int OnCloseSocket(void *AData, curl_socket_t ASocket) {
    auto *self = static_cast<TImpl *>(AData);
    // A socket that never connected (refused, timed out, or the loser of a
    // parallel connect attempt) has no "Disconnected." of its own.
    const bool connected = self->FConnected && LocalPort(ASocket) == self->FConnectedPort;
    const int result = ::close(ASocket);
    if (connected) {
      self->FConnected = false;
      // A head cut off by the close is written as far as it came, before the close.
      if (!self->FHeadComplete && !self->FHeadText.isEmpty())
        self->Log(THttpTraffic::ResponseHead,
                  [self] { self->FLog->WriteReceived(self->FHeadText); });
      // A body that ends by itself (or by an error) is finished first: its
      // last progress and its end are written before the connection's close,
      // as they happened for the request. Only a close that a work handler
      // asked for stands before the end of the body.
      if (self->FBodyBegun && !self->FCloseRequested)
        self->FDisconnectPending = true;
      else
        self->Log(THttpTraffic::Status, [self] { self->FLog->WriteStatus(u"Disconnected."_s); });
    }
    return result;
  }

  static int OnDebug(CURL *, curl_infotype AType, char *AData, size_t ASize, void *AUser) {
    auto *self = static_cast<TImpl *>(AUser);
    switch (AType) {
    case CURLINFO_HEADER_OUT:
      // The whole request head, exactly as it goes on the wire. The silence
      // that the read time-out measures starts once it is sent.
      self->FLastArrival = TClock::now();
      if (!self->FRequestWasSent) {
        self->FRequestWasSent = true;
        self->FRequestSent = self->FLastArrival;
      }
      self->FRequestHead.append(AData, static_cast<qsizetype>(ASize));
      self->Log(THttpTraffic::RequestHead, [self, AData, ASize] {
        self->FLog->WriteSent(QByteArray(AData, static_cast<qsizetype>(ASize)));
      });
      break;
    case CURLINFO_HEADER_IN:
    case CURLINFO_DATA_IN:
      self->FLastArrival = TClock::now();
      break;
    case CURLINFO_TEXT:
      // libcurl takes no body byte beyond Content-Length; bytes that came in
      // the same read as its last ones it names here (and closes the connection).
      if (QByteArrayView(AData, static_cast<qsizetype>(ASize)).startsWith("Excess found"))
        self->FBeyondLength = true;
      break;
    default:
      break;
    }
    return 0;
  }

  static size_t OnHeader(char *AData, size_t ASize, size_t ACount, void *AUser) {
    auto *self = static_cast<TImpl *>(AUser);
    const size_t length = ASize * ACount;
    self->FLastArrival = TClock::now();
    if (self->FHeadComplete)
      return length; // trailers of a chunked body: not part of the head
    self->FHeadBytes += static_cast<qint64>(length);
    if (self->FHeadBytes > MaxResponseHead) {
      self->FStopReason = u"Response head too large (more than %1 bytes)"_s.arg(MaxResponseHead);
      return 0;
    }
    const QByteArray line(AData, static_cast<qsizetype>(length));
    self->FHeadText += line;

    if (line == "\r\n" || line == "\n") {
      if (self->FStatusCode >= 100 && self->FStatusCode < 200) {
        // An interim answer (100 Continue): the real head follows.
        self->FStatusLine.clear();
        self->FStatusCode = 0;
        self->FResponseHeaders.clear();
        return length;
      }
      self->FHeadComplete = true;
      self->FAnnounced = self->ContentLength();
      self->FWindowStart = TClock::now();
      self->FWindowStartCount = 0;
      self->Log(THttpTraffic::ResponseHead, [self] { self->FLog->WriteReceived(self->FHeadText); });
      if ((self->FStatusCode < 200 || self->FStatusCode > 299) && !self->FBodyOnAnyStatus) {
        // Not followed, not read further: the status line is the error.
        self->FStopReason = self->VisibleStatusLine();
        return 0;
      }
      return length;
    }

    if (self->FStatusLine.isEmpty()) {
      // libcurl has checked the form "HTTP/x.y nnn ..." before handing the line over.
      // The line is kept as received, only its line end removed.
      QByteArray status = line;
      while (status.endsWith('\n') || status.endsWith('\r'))
        status.chop(1);
      self->FStatusLine = status;
      const QList<QByteArray> parts = status.simplified().split(' ');
      self->FStatusCode = parts.size() > 1 ? parts[1].toInt() : 0;
      return length;
    }
    const QByteArray text = line.trimmed();
    if ((line.startsWith(' ') || line.startsWith('\t')) && !self->FResponseHeaders.isEmpty()) {
      // An obsolete folded line continues the value of the header before it.
      self->FResponseHeaders.last().Value += ' ' + text;
      return length;
    }
    const qsizetype colon = text.indexOf(':');
    if (colon > 0)
      self->FResponseHeaders.append({text.first(colon).trimmed(), text.mid(colon + 1).trimmed()});
    return length;
  }

  static size_t OnBody(char *AData, size_t ASize, size_t ACount, void *AUser) {
    auto *self = static_cast<TImpl *>(AUser);
    const auto length = static_cast<qint64>(ASize * ACount);
    self->FLastArrival = TClock::now();
    if (!self->FBodyBegun) {
      self->FBodyBegun = true;
      if (self->FOwner->OnWorkBegin && !self->Guarded([self] {
            self->FOwner->OnWorkBegin(self->FOwner, self->ContentLength());
          }))
        return 0;
      if (self->FCloseRequested)
        return 0;
    }
    // The cut-off point: the block is taken up to it, then the connection is dropped.
    qint64 take = length;
    if (self->FBodyCutOff >= 0)
      take = std::clamp<qint64>(self->FBodyCutOff - self->FBodyCount, 0, length);
    if (self->FMaxBodySize >= 0 && self->FBodyCount + take > self->FMaxBodySize) {
      self->FStopReason = (BodyLimitError + u"%1 bytes"_s).arg(self->FMaxBodySize);
      return 0;
    }
    if (take > 0 && self->FTarget->write(AData, take) != take) {
      self->FStopReason = u"Cannot store the response body: %1"_s.arg(self->FTarget->errorString());
      return 0;
    }
    self->FBodyCount += take;
    const bool atCutOff = self->FBodyCutOff >= 0 && self->FBodyCount >= self->FBodyCutOff;
    if ((self->ReportDue() || (atCutOff && self->FBodyCount > self->FReportedCount)) &&
        !self->ReportWork())
      return 0;
    if (atCutOff)
      self->FCloseRequested = true;
    // A handler asked to close: the block is stored, now libcurl drops the connection.
    if (self->FCloseRequested)
      return 0;
    return static_cast<size_t>(length);
  }

  // A work event is due once the interval is full, and for the last byte of a
  // body whose length was announced.
  bool ReportDue() const {
    if (FBodyCount - FReportedCount >= FWorkReportInterval)
      return true;
    return FAnnounced >= 0 && FBodyCount >= FAnnounced;
  }

  bool ReportWork() {
    FReportedCount = FBodyCount;
    if (!FOwner->OnWork)
      return true;
    return Guarded([this] { FOwner->OnWork(FOwner, FBodyCount); });
  }

  static int OnProgress(void *AUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto *self = static_cast<TImpl *>(AUser);
    if (self->FCancelFlag && self->FCancelFlag->load()) {
      self->FStopReason = u"Request cancelled"_s;
      return 1;
    }
    const TClock::time_point now = TClock::now();
    if (self->FCancelAt && now >= *self->FCancelAt) {
      self->FStopReason = CancelledAtRunDeadline;
      return 1;
    }
    const QString bound = self->BoundReached(now);
    if (bound.isEmpty())
      return 0;
    self->FStopReason = bound;
    return 1;
  }

  static qint64 Milliseconds(TClock::duration ADuration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(ADuration).count();
  }

  // The first bound of time or progress that the request has run into at
  // ANow, as the text of its error; empty while every bound holds.
  QString BoundReached(TClock::time_point ANow) {
    if (FTotalDeadline > 0 && Milliseconds(ANow - FStarted) >= FTotalDeadline) {
      QString text = (DeadlineError + u"%1 ms"_s).arg(FTotalDeadline);
      if (FBodyBegun)
        text += u": %1 bytes of the body arrived"_s.arg(FBodyCount);
      return text;
    }
    if (FConnected && FReadTimeout > 0 && Milliseconds(ANow - FLastArrival) >= FReadTimeout) {
      const qint64 received = FHeadBytes + FBodyCount;
      if (received == 0)
        return u"Read timed out: no data for %1 ms"_s.arg(FReadTimeout);
      return u"Read timed out: %1 bytes of the response arrived, then nothing for %2 ms"_s
          .arg(received)
          .arg(FReadTimeout);
    }
    const qint64 headDeadline = qint64(HeadDeadlineFactor) * FReadTimeout;
    if (FRequestWasSent && !FHeadComplete && headDeadline > 0 &&
        Milliseconds(ANow - FRequestSent) >= headDeadline)
      return u"No complete response head within %1 ms (%2 bytes of head arrived)"_s
          .arg(headDeadline)
          .arg(FHeadBytes);
    const qint64 rate = FMinBodyRate < 0 ? DefaultMinBodyRate : FMinBodyRate;
    const qint64 window =
        FBodyRateWindow > 0 ? FBodyRateWindow : qint64(BodyRateWindowFactor) * FReadTimeout;
    // A body whose announced length has arrived is complete, however slowly
    // it came: what is left is libcurl's end of the transfer, not a trickle.
    const bool bodyComplete = FAnnounced >= 0 && FBodyCount >= FAnnounced;
    if (FTarget && FHeadComplete && !bodyComplete && rate > 0 && window > 0 &&
        Milliseconds(ANow - FWindowStart) >= window) {
      const qint64 arrived = FBodyCount - FWindowStartCount;
      if (arrived * 1000 < rate * window)
        return u"Body slower than %1 bytes/s over %2 ms: %3 bytes arrived in that time"_s.arg(rate)
            .arg(window)
            .arg(arrived);
      FWindowStart = ANow;
      FWindowStartCount = FBodyCount;
    }
    return QString();
  }
};

bool THttpClient::TImpl::Perform(const QString &AUrl, QIODevice *ATarget) {
  ResetResponse();
  FTarget = ATarget;
  CURL *easy = FEasy.get();
  CURLM *multi = FMulti.get();
  if (!easy || !multi) {
    FErrorMessage = u"Cannot create the HTTP client"_s;
    return false;
  }

  const QUrl url(AUrl);
  const THeaderList headers = BuildHeaderList(url);
  if (!headers) {
    FErrorMessage = u"Out of memory"_s;
    return false;
  }
  const QByteArray urlText = AUrl.toUtf8();
  SetOptions(urlText, headers.get(), ATarget != nullptr);

  // The multi interface instead of curl_easy_perform: its loop wakes up only
  // about once a second when the line is silent, which would let a read
  // time-out overrun by up to a second. Each perform runs the progress
  // callback, which checks the time-out and the cancel flag.
  if (const CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK) {
    FErrorMessage = QString::fromUtf8(curl_multi_strerror(added));
    return false;
  }
  CURLcode result = CURLE_OK;
  const CURLMcode failed = RunTransfer(result);
  // Removing a transfer that has not ended closes its connection.
  curl_multi_remove_handle(multi, easy);
  FTarget = nullptr;
  ReadTimings();
  EndBodyAndConnection();
  if (failed != CURLM_OK) {
    FErrorMessage = QString::fromUtf8(curl_multi_strerror(failed));
    return false;
  }
  return Outcome(result);
}

void THttpClient::TImpl::SetOptions(const QByteArray &AUrl, curl_slist *AHeaders, bool AGet) {
  CURL *easy = FEasy.get();
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_URL, AUrl.constData());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                   static_cast<long>(FHttp10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1));
  if (FReadToClose)
    curl_easy_setopt(easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  if (FPostBody) {
    // libcurl does not copy the body: it lives in FPostBody until Post returns.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(FPostBody->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, FPostBody->constData());
  } else if (AGet)
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  else
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, AHeaders);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // One connection per request, closed before the request returns.
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  // Never a proxy, whatever the environment says: the request goes where the URL says.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FConnectTimeout));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, FErrorBuffer);
  if (FWorkReportInterval > 0)
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, LargeReceiveBuffer);

  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &TImpl::OnPrereq);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &TImpl::OnCloseSocket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &TImpl::OnDebug);
  curl_easy_setopt(easy, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &TImpl::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TImpl::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &TImpl::OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
}

CURLMcode THttpClient::TImpl::RunTransfer(CURLcode &AResult) {
  CURL *easy = FEasy.get();
  CURLM *multi = FMulti.get();
  int running = 1;
  const qint64 failAfter = FailMultiStepAfter.exchange(-1);
  CURLMcode failed = CURLM_OK;
  while (running) {
    CURLMcode code = curl_multi_perform(multi, &running);
    if (code == CURLM_OK && running)
      code = curl_multi_poll(multi, nullptr, 0, PollInterval, nullptr);
    if (code == CURLM_OK && failAfter >= 0 && FBodyBegun && FBodyCount >= failAfter)
      code = CURLM_INTERNAL_ERROR;
    if (code != CURLM_OK) {
      failed = code;
      break;
    }
  }
  int pending = 0;
  while (CURLMsg *message = curl_multi_info_read(multi, &pending)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
      AResult = message->data.result;
  }
  return failed;
}

void THttpClient::TImpl::EndBodyAndConnection() {
  if (FBodyBegun && FBodyCount > FReportedCount)
    ReportWork();
  if (FBodyBegun && FOwner->OnWorkEnd)
    Guarded([this] { FOwner->OnWorkEnd(FOwner); });
  if (FDisconnectPending) {
    FDisconnectPending = false;
    Log(THttpTraffic::Status, [this] { FLog->WriteStatus(u"Disconnected."_s); });
  }
}

bool THttpClient::TImpl::Outcome(CURLcode AResult) {
  const bool cutOff = AResult == CURLE_WRITE_ERROR && FCloseRequested && FStopReason.isEmpty();
  FCutOff = cutOff;
  // A server that closes before the announced length has delivered a short
  // body: the request ends as after a cut-off, with what arrived, and the
  // caller compares the body's size with the announced length.
  const bool shortBody = AResult == CURLE_PARTIAL_FILE && FBodyBegun && FStopReason.isEmpty();
  if (AResult == CURLE_OK || cutOff || shortBody) {
    // libcurl takes a close in the middle of the head for the end of a response
    // without body; for the callers the response is incomplete.
    if (!FHeadComplete) {
      FErrorMessage = u"Connection closed before the response head was complete"_s;
      return false;
    }
    if (FStatusCode >= 200 && FStatusCode <= 299)
      return true;
    FErrorMessage = FStatusLine.isEmpty() ? u"No response status"_s : VisibleStatusLine();
    return false;
  }
  if (!FStopReason.isEmpty())
    FErrorMessage = FStopReason;
  else if (AResult == CURLE_OUT_OF_MEMORY && FRequestWasSent && !FHeadComplete)
    // libcurl refuses a single header line beyond its limit with this code.
    FErrorMessage = u"Response head too large (a header line of more than %1 bytes)"_s.arg(
        CURL_MAX_HTTP_HEADER);
  else if (FErrorBuffer[0] != '\0')
    FErrorMessage = QString::fromUtf8(FErrorBuffer);
  else
    FErrorMessage = QString::fromUtf8(curl_easy_strerror(AResult));
  return false;
}

// --- THttpClient -------------------------------------------------------------

THttpClient::THttpClient(TLogCallback AOnLog, int AConnectTimeout, int AReadTimeout)
    : FImpl(std::make_unique<TImpl>(this, std::move(AOnLog), AConnectTimeout, AReadTimeout)) {}

THttpClient::~THttpClient() = default;

void THttpClient::SetRange(const QByteArray &ARange) {
  FImpl->FRange = ARange;
}

void THttpClient::SetBodyOnAnyStatus(bool AOn) {
  FImpl->FBodyOnAnyStatus = AOn;
}

void THttpClient::AddHeader(const QByteArray &AName, const QByteArray &AValue) {
  FImpl->FExtraHeaders.append({AName, AValue});
}

void THttpClient::ReplaceDefaultHeader(const QByteArray &AName,
                                       const std::optional<QByteArray> &AValue) {
  static const QByteArrayView defaults[] = {"Host", "Accept-Encoding", "User-Agent", "Accept"};
  for (const QByteArrayView name : defaults)
    if (AName.compare(name, Qt::CaseInsensitive) == 0)
      FImpl->FReplacedHeaders.append({name.toByteArray(), AValue});
}

void THttpClient::GlobalInit() {
  InitCurlOnce();
}

bool THttpClient::GlobalInitDone() {
  return CurlInitialized;
}

void THttpClient::FailMultiStepForTesting(qint64 ABodyBytes) {
  FailMultiStepAfter = ABodyBytes;
}

QByteArray THttpClient::RequestHead() const {
  return FImpl->FRequestHead;
}

QByteArray THttpClient::ResponseHead() const {
  return FImpl->FHeadText;
}

THttpTimings THttpClient::Timings() const {
  return FImpl->FTimings;
}

qint64 THttpClient::BodyBytes() const {
  return FImpl->FBodyCount;
}

bool THttpClient::BodyBeyondLength() const {
  return FImpl->FBeyondLength;
}

bool THttpClient::CutOff() const {
  return FImpl->FCutOff;
}

void THttpClient::SetMaxBodySize(qint64 ABytes) {
  FImpl->FMaxBodySize = ABytes;
}

void THttpClient::SetBodyCutOff(qint64 ABytes) {
  FImpl->FBodyCutOff = ABytes < 0 ? -1 : ABytes;
}

void THttpClient::SetHttp10(bool AOn) {
  FImpl->FHttp10 = AOn;
}

void THttpClient::SetReadToClose(bool AOn) {
  FImpl->FReadToClose = AOn;
}

void THttpClient::SetWorkReportInterval(qint64 ABytes) {
  FImpl->FWorkReportInterval = std::max<qint64>(ABytes, 0);
}

void THttpClient::SetTotalDeadline(qint64 AMilliseconds) {
  FImpl->FTotalDeadline = std::max<qint64>(AMilliseconds, 0);
}

void THttpClient::SetMinBodyRate(qint64 ABytesPerSecond, qint64 AWindowMs) {
  FImpl->FMinBodyRate = std::max<qint64>(ABytesPerSecond, 0);
  FImpl->FBodyRateWindow = std::max<qint64>(AWindowMs, 0);
}

void THttpClient::SetCancelFlag(const std::atomic<bool> *AFlag) {
  FImpl->FCancelFlag = AFlag;
}

void THttpClient::SetCancelAt(std::chrono::steady_clock::time_point AMoment) {
  FImpl->FCancelAt = AMoment;
}

bool THttpClient::Head(const QString &AUrl) {
  return FImpl->Perform(AUrl, nullptr);
}

bool THttpClient::Get(const QString &AUrl, QIODevice &ATarget) {
  return FImpl->Perform(AUrl, &ATarget);
}

bool THttpClient::Post(const QString &AUrl, const QByteArray &ABody, QIODevice &ATarget) {
  FImpl->FPostBody = ABody;
  const bool done = FImpl->Perform(AUrl, &ATarget);
  FImpl->FPostBody.reset();
  return done;
}

QString THttpClient::ErrorMessage() const {
  return FImpl->FErrorMessage;
}

void THttpClient::CloseConnection() {
  FImpl->FCloseRequested = true;
}

int THttpClient::StatusCode() const {
  return FImpl->FStatusCode;
}

QString THttpClient::StatusLine() const {
  return FImpl->VisibleStatusLine();
}

QString THttpClient::Header(const QByteArray &AName) const {
  return QString::fromLatin1(FImpl->HeaderValue(AName));
}

qint64 THttpClient::ContentLength() const {
  return FImpl->ContentLength();
}

qint64 THttpClient::ContentRangeStart() const {
  qint64 first, last, length;
  FImpl->ContentRange(first, last, length);
  return first;
}

qint64 THttpClient::ContentRangeEnd() const {
  qint64 first, last, length;
  FImpl->ContentRange(first, last, length);
  return last;
}

qint64 THttpClient::ContentRangeInstanceLength() const {
  qint64 first, last, length;
  FImpl->ContentRange(first, last, length);
  return length;
}

QString THttpClient::AcceptRanges() const {
  return Header("Accept-Ranges");
}
