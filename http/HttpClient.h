#pragma once

// THttpClient: the one HTTP/1.1 client configuration that every request of the
// tester uses (web-service queries and every request of the seek suite).
// A small RAII wrapper over one libcurl easy handle; one client serves one
// request: create it, set its range and extra headers, run HEAD or GET once,
// read the response items, destroy it.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;

// What a text of the traffic log is.
enum class THttpTraffic { Status, RequestHead, ResponseHead };

// Receives one text of the traffic log (bytes turned into characters one per
// byte) and what it is.
using TLogCallback = std::function<void(const QString &AText, THttpTraffic AKind)>;

// libcurl's own times of a request, in seconds from its start; -1 when unknown.
struct THttpTimings {
  double NameLookup = -1;
  double Connect = -1;
  double PreTransfer = -1;
  double FirstByte = -1; // the first byte of the response
  double Total = -1;
};

class THttpClient {
public:
  // Default least body rate: a body that delivers less than this many bytes per
  // second over a window of BodyRateWindowFactor read time-outs is ended.
  static constexpr qint64 DefaultMinBodyRate = 256;
  static constexpr int BodyRateWindowFactor = 4;
  // The response head must be complete within this many read time-outs after
  // the request was sent, however the server spaces its lines.
  static constexpr int HeadDeadlineFactor = 2;

  // AOnLog may be empty: then no traffic log is attached and nothing is written.
  THttpClient(TLogCallback AOnLog, int AConnectTimeout, int AReadTimeout);
  ~THttpClient();
  THttpClient(const THttpClient &) = delete;
  THttpClient &operator=(const THttpClient &) = delete;

  // Sets up the HTTP library once per process. Clients do it themselves when
  // needed; a program calls it on its main thread before it starts workers that
  // make clients, so that the set-up's per-thread state does not belong to a
  // worker whose clean-up may race the program's exit. A client that has to do
  // it on another thread says so on the program's warning channel.
  static void GlobalInit();
  // The set-up has run (on any thread).
  static bool GlobalInitDone();

  // --- request settings -------------------------------------------------
  // The Range header value, e.g. "bytes=0-16383" or "bytes=100-"; empty: no Range header.
  void SetRange(const QByteArray &ARange);
  // Extra request header, sent in the order added.
  void AddHeader(const QByteArray &AName, const QByteArray &AValue);
  // The headers the client sends on its own (Host from the URL, "Accept-Encoding:
  // identity", the tester's User-Agent, and no Accept) with another value in
  // their place, or left out (no value): a request shaped as another client
  // would send it. Other names are ignored.
  void ReplaceDefaultHeader(const QByteArray &AName, const std::optional<QByteArray> &AValue);
  // Largest body accepted, whether its length is announced, chunked or open; a
  // larger body ends the request with an error that states the limit, and no
  // byte beyond the limit is stored. -1: no limit (default).
  void SetMaxBodySize(qint64 ABytes);
  // Body bytes taken at most, as a cut-off (not an error): the block that
  // reaches it is stored only up to it, a work event reports exactly ABytes
  // (whatever the work report interval), and the connection is then dropped
  // as by CloseConnection. BodyBytes() never exceeds it. -1: none (default).
  void SetBodyCutOff(qint64 ABytes);
  // Read the body of an answer outside 2xx as well (a SOAP fault comes with
  // status 500); the request still fails with the status line as its error.
  // Off (default): such an answer ends at its head. Redirects are never followed.
  void SetBodyOnAnyStatus(bool AOn);
  // Send the request as HTTP/1.0 instead of HTTP/1.1.
  void SetHttp10(bool AOn);
  // Read the body until the server closes the connection, whatever its
  // Content-Length says: BodyBytes() then counts every byte the server sent
  // (a chunked body is still read by its chunks).
  void SetReadToClose(bool AOn);
  // Work events come at most once per ABytes of body (and always for the last
  // byte of a body of known length, and at its end). 0 (default): one per block
  // that libcurl hands over (at most 16 KiB). A larger interval keeps a long
  // download from writing one progress line per block; a cut-off may then
  // overshoot its threshold by up to one interval.
  void SetWorkReportInterval(qint64 ABytes);
  // Bounds of time and progress; a request that runs into one ends with an
  // error that names the bound and its figures. Always in force: the read
  // time-out (silence) and a response head complete within twice the read
  // time-out after the request was sent.
  // Total time from the start of the request (connecting included) to the end of
  // its body, in ms. 0 (default): none.
  void SetTotalDeadline(qint64 AMilliseconds);
  // Least body rate: a body that delivers fewer than ABytesPerSecond over any
  // window of AWindowMs (counted from the end of the head, window after window)
  // is ended; a body whose announced length has arrived is complete and never
  // ended by it. Default: 256 bytes/s over four read time-outs. ABytesPerSecond
  // 0: not checked (a small answer that may come slowly is better bounded by a
  // total deadline); AWindowMs 0: the default window.
  void SetMinBodyRate(qint64 ABytesPerSecond, qint64 AWindowMs = 0);
  // Flag checked while a request runs (another thread may set it): the request then
  // ends soon with an error. Used when the program closes during a run.
  void SetCancelFlag(const std::atomic<bool> *AFlag);
  // A moment (of the steady clock) at which the request, if still running, is
  // cancelled with the error CancelledAtRunDeadline: the end of a run's time.
  void SetCancelAt(std::chrono::steady_clock::time_point AMoment);
  static inline const QString CancelledAtRunDeadline =
      QStringLiteral("Request cancelled at the run deadline");
  // The beginnings of the errors of the body limit and of the total deadline.
  static inline const QString BodyLimitError =
      QStringLiteral("Response body larger than the limit of ");
  static inline const QString DeadlineError =
      QStringLiteral("Request not complete within its total deadline of ");

  // --- requests ---------------------------------------------------------
  // Both return true when the request completed with a 2xx status (also after a
  // CloseConnection cut-off); false on any failure, with ErrorMessage() set:
  // the status line (as StatusLine() shows it) for a status outside 2xx, the
  // bound that was hit, or libcurl's message otherwise.
  bool Head(const QString &AUrl);
  bool Get(const QString &AUrl, QIODevice &ATarget);
  // A POST of ABody (sent with its Content-Length; the content type is an
  // extra header of the caller's), the answer's body into ATarget. Used for
  // SOAP actions of UPnP services.
  bool Post(const QString &AUrl, const QByteArray &ABody, QIODevice &ATarget);
  QString ErrorMessage() const;

  // --- transfer events (raised on the thread that runs the request) -----
  // Work begin: a response body starts; AExpected is Content-Length or -1.
  std::function<void(THttpClient *ASender, qint64 AExpected)> OnWorkBegin;
  // Work: ACount body bytes received since the work began (cumulative). Raised
  // after a block is stored, once the work report interval is full (interval 0:
  // for every block libcurl hands over, at most 16 KiB) and for the last byte of
  // a body of announced length; a cut-off at N bytes may therefore see up to
  // one block (or interval) more than N.
  std::function<void(THttpClient *ASender, qint64 ACount)> OnWork;
  // Work end: the body transfer has ended (normally, by error, or cut off).
  std::function<void(THttpClient *ASender)> OnWorkEnd;

  // Called from a work handler: drop the connection at once. The GET then ends
  // without an error, with the status line, headers and the bytes received so far.
  void CloseConnection();

  // --- response items ---------------------------------------------------
  int StatusCode() const; // 0 when no status line arrived
  // e.g. "HTTP/1.1 206 Partial Content", without its line end; server text as
  // data: control characters shown escaped (VisibleLatin1 of VisibleText.h), at most 256 bytes.
  QString StatusLine() const;
  // First header of that name (case-insensitive), value trimmed; empty when absent.
  QString Header(const QByteArray &AName) const;
  qint64 ContentLength() const;              // -1 when absent or not a number
  qint64 ContentRangeStart() const;          // -1 when absent or unparsable
  qint64 ContentRangeEnd() const;            // -1 when absent or unparsable
  qint64 ContentRangeInstanceLength() const; // -1 when absent or unparsable
  QString AcceptRanges() const;

  // --- the last exchange, as it went over the wire ----------------------
  QByteArray RequestHead() const;  // as sent; empty when nothing was sent
  QByteArray ResponseHead() const; // as received, up to its empty line (or as far as it came)
  THttpTimings Timings() const;
  qint64 BodyBytes() const; // body bytes received
  bool CutOff() const;      // ended by CloseConnection
  // Bytes arrived beyond the announced Content-Length together with the body's
  // last bytes (in the same read; later ones are not waited for). They are
  // not part of the body: BodyBytes() stops at the announced length.
  bool BodyBeyondLength() const;

  // For tests: the next request's transfer loop fails as if a step of
  // libcurl's multi interface had failed, at the first step after ABodyBytes
  // of the body have arrived; -1: never.
  static void FailMultiStepForTesting(qint64 ABodyBytes);

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
