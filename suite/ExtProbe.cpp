/*
 * Runs the extended checks' HTTP requests and reports them. Fetch runs one request on an HTTP
 * client of its own and passes the body through a sink that keeps only digests. Emit turns the
 * collected answer into traffic and exchange events. Exchange either hands the request to the
 * run's exchanger (installed by ForExtendedRun) or calls Fetch then Emit, and along the way learns
 * the content size. BeginCheck, Verdict and EndCheck frame a check and fold each verdict's kind
 * into one outcome.
 */
#include "ExtProbe.h"

#include "ClientEvents.h"

#include "ExtendedChecks.h"
#include "HttpGrammar.h"
#include "UtcNow.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QIODevice>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A Fail always yields Failed. A Warning lowers only Passed. Every other kind keeps the outcome,
// so a Failed check stays Failed.
TTestOutcome Worse(TTestOutcome AOutcome, TVerdictKind AKind) {
  if (AKind == TVerdictKind::Fail)
    return TTestOutcome::Failed;
  if (AKind == TVerdictKind::Warning && AOutcome == TTestOutcome::Passed)
    return TTestOutcome::Warning;
  return AOutcome;
}

// Digests a body as it arrives; nothing of it is kept.
class TDigestSink : public QIODevice {
public:
  // AHashed: bytes digested at most; -1: all.
  explicit TDigestSink(qint64 AHashed) : FHashed(AHashed) {}
  // Hex SHA-256 of the digested bytes only, that is, the first FHashed bytes when a limit is set.
  QByteArray Digest() const { return FHash.result().toHex(); }
  QList<QByteArray> MiBDigests;
  // Example: a limit of 65536 with 100000 bytes seen gives 65536; with -1 it gives every byte
  // seen.
  qint64 Hashed() const { return FHashed < 0 ? FSeen : std::min(FSeen, FHashed); }

protected:
  // The sink is write-only; any read reports an error.
  qint64 readData(char *, qint64) override { return -1; }
  qint64 writeData(const char *AData, qint64 ASize) override {
    // Counts how much of this chunk still falls within the limit. Example: FHashed 1000, FSeen
    // 900, ASize 300 gives clamp(100, 0, 300) = 100; once FSeen passes the limit, the result is 0.
    const qint64 hash = FHashed < 0 ? ASize : std::clamp<qint64>(FHashed - FSeen, 0, ASize);
    FHash.addData(QByteArrayView(AData, hash));
    // Splits the digested bytes at MiB boundaries, so one chunk can close one block and start the
    // next. A trailing partial MiB never produces an entry in MiBDigests.
    for (qint64 done = 0; done < hash;) {
      const qint64 take = std::min(hash - done, MiB - FInBlock);
      FBlock.addData(QByteArrayView(AData + done, take));
      done += take;
      FInBlock += take;
      if (FInBlock == MiB) {
        MiBDigests += FBlock.result().toHex();
        FBlock.reset();
        FInBlock = 0;
      }
    }
    // FSeen counts bytes past the limit as well, and returning ASize tells the writer every byte
    // was accepted.
    FSeen += ASize;
    return ASize;
  }

private:
  static constexpr qint64 MiB = 1024 * 1024;
  qint64 FHashed;
  qint64 FSeen = 0;
  qint64 FInBlock = 0;
  QCryptographicHash FBlock{QCryptographicHash::Sha256};
  QCryptographicHash FHash{QCryptographicHash::Sha256};
};

} // namespace

QString TProbeAnswer::Header(const QByteArray &AName) const {
  const QList<QByteArray> lines = ResponseHead.split('\n');
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray &line = lines[i];
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
      continue;
    if (line.left(colon).trimmed().compare(AName, Qt::CaseInsensitive) == 0)
      return QString::fromLatin1(line.mid(colon + 1).trimmed());
  }
  return {};
}

// Same matching as Header, but a header with an empty value still counts as present here, while
// Header returns empty for it.
bool TProbeAnswer::HasHeader(const QByteArray &AName) const {
  const QList<QByteArray> lines = ResponseHead.split('\n');
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon > 0 && lines[i].left(colon).trimmed().compare(AName, Qt::CaseInsensitive) == 0)
      return true;
  }
  return false;
}

TExtProbe::TExtProbe(TRaise ARaise, const QString &AUrl, double ADurationSeconds,
                     int AConnectTimeoutMs, int AReadTimeoutMs, const std::atomic<bool> *ACancel)
    : FRaise(std::move(ARaise)), FUrl(AUrl), FDuration(ADurationSeconds),
      FConnectTime(AConnectTimeoutMs), FReadTime(AReadTimeoutMs), FCancel(ACancel) {}

TProbeAnswer TExtProbe::Fetch(const TProbeRequest &ARequest) const {
  TProbeAnswer answer;
  answer.Method = ARequest.Head ? u"HEAD"_s : u"GET"_s;
  answer.Url = ARequest.Url.isEmpty() ? FUrl : ARequest.Url;
  // The traffic callback has to exist before the client does, so it reaches the client through
  // this pointer. Any text raised before the pointer is set is tagged Status.
  THttpClient *current = nullptr;
  THttpClient client(
      [&answer, &current](const QString &AText) {
        answer.Traffic += {current ? current->TrafficKind() : THttpTraffic::Status, AText};
      },
      FConnectTime, FReadTime);
  current = &client;
  client.SetCancelFlag(FCancel);
  if (FCancelAt)
    client.SetCancelAt(*FCancelAt);
  if (!ARequest.Range.isEmpty())
    client.SetRange(ARequest.Range);
  for (const auto &[name, value] : ARequest.Headers)
    client.AddHeader(name, value);
  const qint64 read = ARequest.ReadBytes;
  // The body is read exactly to ReadBytes: the client takes no byte beyond it.
  if (read > 0)
    client.SetBodyCutOff(read);
  client.SetMaxBodySize(ARequest.MaxBodyBytes);
  // A body that should come at once but trickles is ended within the time-outs.
  client.SetTotalDeadline(qint64(FConnectTime) + 4 * qint64(FReadTime));
  // The digest limit matches ReadBytes. With ReadBytes 0, the whole body is digested, bounded only
  // by MaxBodySize.
  TDigestSink buffer(read > 0 ? read : -1);
  buffer.open(QIODevice::WriteOnly);
  bool first = true;
  QElapsedTimer reading;
  // The first body callback starts the ReadMs clock and runs OnFirstBody while this connection is
  // still open. From then on, the connection is closed once ReadMs has passed since the first body
  // bytes.
  client.OnWork = [&](THttpClient *ASender, qint64) {
    if (first) {
      first = false;
      reading.start();
      if (ARequest.OnFirstBody)
        ARequest.OnFirstBody();
    }
    if (ARequest.ReadMs > 0 && reading.elapsed() >= ARequest.ReadMs)
      ASender->CloseConnection();
  };
  answer.Started = UtcNow();
  const bool done = ARequest.Head ? client.Head(answer.Url) : client.Get(answer.Url, buffer);
  // The sink is closed before its digests are read. Every answer field is copied only after Get or
  // Head has returned.
  buffer.close();
  answer.Digest = buffer.Digest();
  answer.Hashed = buffer.Hashed();
  answer.MiBDigests = buffer.MiBDigests;
  answer.RequestHead = client.RequestHead();
  answer.ResponseHead = client.ResponseHead();
  answer.Status = client.StatusCode();
  answer.StatusLine = client.StatusLine();
  answer.Timings = client.Timings();
  answer.BodyBytes = client.BodyBytes();
  answer.CutOff = client.CutOff();
  answer.BeyondLength = client.BodyBeyondLength();
  answer.ContentLength = client.ContentLength();
  answer.RangeFirst = client.ContentRangeStart();
  answer.RangeLast = client.ContentRangeEnd();
  answer.RangeTotal = client.ContentRangeInstanceLength();
  // Error is filled only when Get or Head reported failure.
  if (!done)
    answer.Error = client.ErrorMessage();
  return answer;
}

// Traffic texts always go out before their exchange. Inside section 7, both go to the run through
// FEmitter; otherwise each is raised through FRaise.
void TExtProbe::Emit(const TProbeAnswer &AAnswer) {
  QList<TTrafficEvent> traffic;
  for (const auto &[kind, text] : AAnswer.Traffic)
    traffic += TTrafficEvent{TrafficKindOf(kind), text};
  TExchangeEvent exchange;
  exchange.Started = AAnswer.Started;
  exchange.Method = AAnswer.Method;
  exchange.Url = AAnswer.Url;
  exchange.RequestHead = AAnswer.RequestHead;
  exchange.ResponseHead = AAnswer.ResponseHead;
  exchange.StatusCode = AAnswer.Status;
  exchange.StatusLine = AAnswer.StatusLine;
  exchange.Timings = TimingsOf(AAnswer.Timings);
  exchange.BodyBytes = AAnswer.BodyBytes;
  exchange.CutOff = AAnswer.CutOff;
  exchange.BeyondLength = AAnswer.BeyondLength;
  exchange.Error = AAnswer.Error;
  if (FEmitter) {
    FEmitter(traffic, exchange);
    return;
  }
  for (const TTrafficEvent &text : traffic)
    FRaise(text);
  FRaise(exchange);
}

// The run's stop test wins when set; otherwise the cancel flag decides; with neither, the probe
// never stops.
bool TExtProbe::Stopping() const {
  if (FStopping)
    return FStopping();
  return FCancel && FCancel->load();
}

// The returned probe captures ARun by reference, so it must not outlive the run. Only verdict
// events reach the run; any other event raised through FRaise is dropped.
TExtProbe TExtProbe::ForExtendedRun(TExtendedRun &ARun) {
  const TSuiteFacts &facts = ARun.Facts();
  TExtProbe probe(
      [&ARun](const TResultEvent &AEvent) {
        if (const auto *verdict = std::get_if<TVerdictEvent>(&AEvent))
          ARun.Forward(*verdict);
      },
      facts.Url, facts.Duration, facts.ConnectTimeoutMs, facts.ReadTimeoutMs);
  probe.SetRepeat(ARun.Repeat());
  probe.FStopping = [&ARun] { return ARun.Stopping(); };
  probe.FCancelAt = ARun.RunEnd();
  // Without a positive size from initialized facts, FSize stays -2, so ContentSize still sends its
  // HEAD.
  if (facts.Initialized && facts.NumBytes > 0)
    probe.FSize = facts.NumBytes;
  if (facts.Initialized) {
    probe.FByteSeekFound = facts.CanByteSeek;
    probe.FTimeSeekFound = facts.CanTimeSeek;
  }
  probe.FExchanger = [&ARun](const TProbeRequest &ARequest) {
    TExtRequest request;
    request.Head = ARequest.Head;
    request.Range = ARequest.Range;
    request.Headers = ARequest.Headers;
    request.Url = ARequest.Url;
    // A ReadBytes of 0 means the whole body, so MaxBodyBytes becomes the limit.
    request.BodyLimit = ARequest.ReadBytes > 0 ? ARequest.ReadBytes : ARequest.MaxBodyBytes;
    // Timings and start time are taken from the last recorded exchange, but only when this Request
    // actually added one.
    const qsizetype before = ARun.Facts().Exchanges.size();
    const TExtReply reply = ARun.Request(request);
    TProbeAnswer answer;
    answer.Method = ARequest.Head ? u"HEAD"_s : u"GET"_s;
    answer.Url = request.Url.isEmpty() ? ARun.Facts().Url : request.Url;
    answer.RequestHead = reply.RequestHead;
    answer.ResponseHead = reply.ResponseHead;
    answer.Status = reply.Status;
    answer.StatusLine = reply.StatusLine;
    // No answer gives the reply's error, or "no answer" when that is empty. A status outside 2xx
    // gives the status line.
    if (!reply.Answered)
      answer.Error = reply.Error.isEmpty() ? u"no answer"_s : reply.Error;
    else if (reply.Status < 200 || reply.Status > 299)
      answer.Error = reply.StatusLine;
    const QList<TExchangeEvent> &exchanges = ARun.Facts().Exchanges;
    if (exchanges.size() > before) {
      const TExchangeTimings &t = exchanges.constLast().Timings;
      answer.Timings = {t.NameLookup, t.Connect, t.PreTransfer, t.FirstByte, t.Total};
      answer.Started = exchanges.constLast().Started;
    }
    answer.BodyBytes = reply.BodyBytes;
    answer.CutOff = reply.CutOff;
    answer.Hashed = reply.Hashed;
    answer.Digest = reply.Sha256.toHex();
    answer.ContentLength = reply.ContentLength();
    const TContentRange range = ParseContentRange(reply.Header("Content-Range"));
    // Fields are set only for a parsed, satisfied Content-Range. RangeTotal becomes -1 when no
    // complete length is stated.
    if (range.Ok && !range.Unsatisfied) {
      answer.RangeFirst = range.First;
      answer.RangeLast = range.Last;
      answer.RangeTotal = range.Length.value_or(-1);
    }
    return answer;
  };
  probe.FEmitter = [&ARun](const QList<TTrafficEvent> &ATraffic, const TExchangeEvent &AExchange) {
    ARun.RaiseExchange(ATraffic, AExchange);
  };
  // Inside the section, BeginCheck raises no heading and EndCheck no end event.
  probe.FInSection = true;
  return probe;
}

TProbeAnswer TExtProbe::Exchange(const TProbeRequest &ARequest) {
  TProbeAnswer answer;
  if (FExchanger) {
    answer = FExchanger(ARequest);
  } else {
    answer = Fetch(ARequest);
    Emit(answer);
  }
  // Size is learned from the first answer that states it. A Content-Range total wins; for example,
  // bytes 0-99/5000 sets 5000. Otherwise only a 200 without Range or a time-seek header counts,
  // since the body of a seek is not the whole content.
  if (FSize == -2 || FSize == -1) {
    if (answer.RangeTotal >= 0)
      FSize = answer.RangeTotal;
    else if (answer.Status == 200 && answer.ContentLength >= 0 && ARequest.Range.isEmpty() &&
             std::none_of(
                 ARequest.Headers.begin(), ARequest.Headers.end(),
                 [](const auto &AHeader) { return AHeader.first == "TimeSeekRange.dlna.org"; }))
      FSize = answer.ContentLength;
  }
  return answer;
}

qint64 TExtProbe::ContentSize() {
  // Setting -1 before asking means the HEAD is sent at most once, even when it fails. Exchange may
  // still set the size from that answer.
  if (FSize == -2) {
    FSize = -1;
    TProbeRequest head;
    head.Head = true;
    const TProbeAnswer answer = Exchange(head);
    if (answer.Status == 200 && answer.ContentLength >= 0)
      FSize = answer.ContentLength;
  }
  return FSize;
}

void TExtProbe::BeginCheck(const QString &ANumber, const QString &ATitle,
                           const QStringList &ADescription) {
  // The outcome resets even inside a section, where FInCheck stays false and EndCheck raises
  // nothing.
  FOutcome = TTestOutcome::Passed;
  if (FInSection)
    return; // the section writes the heading
  TTestStartedEvent heading;
  heading.Number = ANumber;
  heading.Title = ATitle;
  heading.Description = ADescription;
  FRaise(heading);
  FInCheck = true;
  FOutcome = TTestOutcome::Passed;
}

void TExtProbe::Verdict(const TJudgment &AJudgment, TCheck ACheck) {
  Verdict(AJudgment.Kind, AJudgment.Text, ACheck);
}

// Every verdict is kept, lowers the outcome through Worse, and is raised.
void TExtProbe::Verdict(TVerdictKind AKind, const QString &AText, TCheck ACheck) {
  TVerdictEvent verdict;
  verdict.Kind = AKind;
  verdict.Text = AText;
  verdict.Check = CheckId(ACheck);
  FVerdicts += verdict;
  FOutcome = Worse(FOutcome, AKind);
  FRaise(verdict);
}

void TExtProbe::EndCheck() {
  // Ends only a check opened outside a section; a second call raises nothing.
  if (FInSection || !FInCheck)
    return;
  FInCheck = false;
  TTestFinishedEvent end;
  end.Outcome = FOutcome;
  FRaise(end);
}

TRangeOutcome TExtProbe::RangeRequest(qint64 AFirst, qint64 ALast, bool AAskFeatures,
                                      TProbeAnswer *AAnswer) {
  TProbeRequest request;
  request.Range = "bytes=" + QByteArray::number(AFirst) + '-' + QByteArray::number(ALast);
  if (AAskFeatures)
    request.Add(AskFeatures, "1");
  // Example: bytes=0-4095 reads 4096 bytes, so the body stops exactly at the range's end.
  request.ReadBytes = ALast - AFirst + 1;
  const TProbeAnswer answer = Exchange(request);
  if (AAnswer)
    *AAnswer = answer;
  // A read cut off at ReadBytes is not counted as an error.
  const bool error = !answer.Error.isEmpty() && !answer.CutOff;
  TRangeOutcome outcome =
      ClassifyRangeAnswer(answer.Status, error, AFirst, ALast, answer.RangeFirst, answer.RangeLast);
  // A server that states the right range but sends, say, 100 of 4096 bytes is judged Wrong.
  if (outcome == TRangeOutcome::Honoured && answer.BodyBytes != ALast - AFirst + 1)
    outcome = TRangeOutcome::Wrong;
  return outcome;
}
