/*
 * Runs the extended check groups against one server, with each request, its events and its
 * verdicts going through a TExtendedRun. A registry lists the groups in running order and selects
 * them by name. Exchange sends one HEAD or GET through THttpClient and streams the body into a
 * TDigestDevice that hashes it, can keep it in a temporary file and can digest each MiB. Request
 * raises traffic live and learns the content size as a side effect. Fetch only collects traffic,
 * so FetchAtOnce can run requests on threads and emit their events afterwards in request order.
 * Verdicts and measurements pass through OnOneLine before reaching the hooks.
 */
#include "ExtendedChecks.h"

#include "ClientEvents.h"
#include "HttpGrammar.h"
#include "TempFileStream.h"
#include "UtcNow.h"
#include "VisibleText.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QIODevice>
#include <QScopeGuard>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// A group's text as it becomes a line. Each group quotes server text through
// QuotedEcho; this is the floor under all of them: whatever control or
// invisible format character a quote missed is escaped here, so no text of a
// group can start a line of its own, forge a verdict or reach a terminal.
// What is already escaped (a backslash and what follows) is left as it is.
QString OnOneLine(const QString &AText) {
  return VisibleText(AText, -1, {.AsInHead = true});
}

} // namespace

// --- the registry: one line per group, in the order they run ---------------------

#define OVT_EXTENDED_GROUPS(X)                                                                     \
  X(Ranges)                                                                                        \
  X(Bytes)                                                                                         \
  X(Head)                                                                                          \
  X(Http)                                                                                          \
  X(Large)                                                                                         \
  X(Dlna)                                                                                          \
  X(TimeSeek)                                                                                      \
  X(Latency)                                                                                       \
  X(Parallel)                                                                                      \
  X(Captions)                                                                                      \
  X(Shapes)                                                                                        \
  X(Directory)

// Each registry entry declares a factory named ExtendedGroup plus the entry name, such as the
// ExtendedGroupTimeSeek of ExtTimeSeek.cpp.
#define OVT_DECLARE_GROUP(AName) TExtendedGroup ExtendedGroup##AName();
OVT_EXTENDED_GROUPS(OVT_DECLARE_GROUP)
#undef OVT_DECLARE_GROUP

const QList<TExtendedGroup> &ExtendedGroups() {
#define OVT_LIST_GROUP(AName) ExtendedGroup##AName(),
  // Built once, on the first call, from the registry in its order.
  static const QList<TExtendedGroup> groups = {OVT_EXTENDED_GROUPS(OVT_LIST_GROUP)};
#undef OVT_LIST_GROUP
  return groups;
}

QStringList ExtendedGroupNames() {
  QStringList names;
  for (const TExtendedGroup &group : ExtendedGroups())
    names.append(group.Name);
  return names;
}

// Selection keeps registry order, not the order of AChecks, and a name asked twice selects its
// group once. Unknown names are appended as often as they appear.
QList<TExtendedGroup> SelectExtendedGroups(const QStringList &AChecks, QStringList *AUnknown) {
  QList<TExtendedGroup> selected;
  for (const TExtendedGroup &group : ExtendedGroups()) {
    if (AChecks.contains(group.Name))
      selected.append(group);
  }
  if (AUnknown != nullptr) {
    const QStringList names = ExtendedGroupNames();
    for (const QString &check : AChecks) {
      if (!names.contains(check))
        AUnknown->append(check);
    }
  }
  return selected;
}

// A negative argument, a failed seek or a short read gives an empty result. A size of 0 gives the
// SHA-256 of no bytes, which is not empty.
QByteArray RegionSha256(QIODevice &ADevice, qint64 AStart, qint64 ASize) {
  if (AStart < 0 || ASize < 0 || !ADevice.seek(AStart))
    return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  QByteArray block(64 * 1024, Qt::Uninitialized);
  qint64 left = ASize;
  while (left > 0) {
    const qint64 got = ADevice.read(block.data(), std::min<qint64>(left, block.size()));
    if (got <= 0)
      return {};
    hash.addData(QByteArrayView(block.constData(), got));
    left -= got;
  }
  return hash.result();
}

// --- the reply -------------------------------------------------------------------

QStringList TExtReply::Headers(QByteArrayView AName) const {
  return HeaderValues(ResponseHead, AName);
}

QString TExtReply::Header(QByteArrayView AName) const {
  const QStringList values = Headers(AName);
  return values.isEmpty() ? QString() : values.constFirst();
}

qint64 TExtReply::ContentLength() const {
  const TContentLength length =
      CheckContentLength(Headers("Content-Length"), !Headers("Transfer-Encoding").isEmpty());
  // -1 when Content-Length is absent or rejected by CheckContentLength, which also knows whether
  // Transfer-Encoding came.
  return length.Ok && length.Length ? *length.Length : -1;
}

qint64 DefaultTotalDeadlineMs(int AConnectTimeoutMs, int AReadTimeoutMs) {
  // For example, a 5000 ms connect and a 10000 ms read timeout give 45000 ms.
  return qint64(AConnectTimeoutMs) + 4 * qint64(AReadTimeoutMs);
}

namespace {

// The body of an extended request: hashed up to a limit, optionally kept and
// optionally digested MiB by MiB. Bytes beyond the limit are taken and dropped.
class TDigestDevice : public QIODevice {
public:
  // ALimit: bytes hashed at most, -1: all; AKeep: where they are kept too (may be null).
  TDigestDevice(qint64 ALimit, QIODevice *AKeep, bool AMiBs)
      : FLimit(ALimit), FKeep(AKeep), FMiBs(AMiBs) {
    open(QIODevice::WriteOnly);
  }
  qint64 Hashed() const { return FHashed; }
  QByteArray Sha256() const { return FHash.result(); }
  const QList<QByteArray> &MiBDigests() const { return FMiBDigests; }

protected:
  qint64 readData(char *, qint64) override { return -1; }
  // Always reports all ASize bytes as written, so the client keeps reading. With a limit of 4096
  // and 4000 already hashed, a 200-byte write hashes 96 and drops 104. Only a failed keep returns
  // -1.
  qint64 writeData(const char *AData, qint64 ASize) override {
    qint64 take = ASize;
    if (FLimit >= 0)
      take = std::clamp<qint64>(FLimit - FHashed, 0, ASize);
    if (take <= 0)
      return ASize;
    FHash.addData(QByteArrayView(AData, take));
    if (FKeep != nullptr && FKeep->write(AData, take) != take) {
      // The store's reason ("No space left on device", its budget) becomes
      // the request's.
      setErrorString(FKeep->errorString());
      return -1;
    }
    // A MiB block can span writes, with FInBlock carrying the partial count across them. A final
    // block shorter than a MiB gets no digest.
    for (qint64 done = 0; FMiBs && done < take;) {
      const qint64 part = std::min(take - done, MiB - FInBlock);
      FBlock.addData(QByteArrayView(AData + done, part));
      done += part;
      FInBlock += part;
      if (FInBlock == MiB) {
        FMiBDigests += FBlock.result();
        FBlock.reset();
        FInBlock = 0;
      }
    }
    FHashed += take;
    return ASize;
  }

private:
  static constexpr qint64 MiB = 1024 * 1024;
  qint64 FLimit;
  QIODevice *FKeep;
  bool FMiBs;
  qint64 FHashed = 0;
  qint64 FInBlock = 0;
  QList<QByteArray> FMiBDigests;
  QCryptographicHash FHash{QCryptographicHash::Sha256};
  QCryptographicHash FBlock{QCryptographicHash::Sha256};
};

// FetchAtOnce's seams; set only by tests.
TExtendedRun::TAtOnceSeams &AtOnceSeams() {
  static TExtendedRun::TAtOnceSeams seams;
  return seams;
}

QString WhatOf(const std::exception_ptr &AError) {
  try {
    std::rethrow_exception(AError);
  } catch (const std::exception &error) {
    return QString::fromLocal8Bit(error.what());
  } catch (...) {
    return u"unexpected failure"_s;
  }
}

} // namespace

// --- the context -------------------------------------------------------------------

TExtendedRun::TExtendedRun(TSuiteFacts &AFacts, TExtendedSetup ASetup, TExtendedHooks AHooks)
    : FFacts(AFacts), FSetup(std::move(ASetup)), FHooks(std::move(AHooks)) {
  // A size known from the suite's facts is taken at once. Otherwise ContentSize and Request learn
  // it later, where -2 means not yet probed and -1 means probed without result.
  if (FFacts.Initialized && FFacts.NumBytes > 0)
    FSize = FFacts.NumBytes;
}

bool TExtendedRun::Stopping() const {
  // A hook, when set, replaces both the cancel flag and the run-end deadline.
  if (FHooks.Stopping)
    return FHooks.Stopping();
  return (FSetup.Cancel != nullptr && FSetup.Cancel->load()) ||
         std::chrono::steady_clock::now() >= FSetup.RunEnd;
}

void TExtendedRun::SetAtOnceSeamsForTesting(TAtOnceSeams ASeams) {
  AtOnceSeams() = std::move(ASeams);
}

TExtReply TExtendedRun::Exchange(const TExtRequest &ARequest, TLogCallback ALog,
                                 bool AWatch) const {
  TExtReply reply;
  reply.Method = ARequest.Head ? u"HEAD"_s : u"GET"_s;
  reply.Url = ARequest.Url.isEmpty() ? FFacts.Url : ARequest.Url;
  std::shared_ptr<TTempFileStream> keep;
  // A temporary file is made only for a kept GET body. If it cannot be created, the reply returns
  // with Started unset, so Request and Emit raise nothing for it.
  if (ARequest.KeepBody && !ARequest.Head) {
    keep = std::make_shared<TTempFileStream>();
    if (!keep->IsOpen()) {
      reply.Error = u"Cannot create a temporary file: "_s + keep->ErrorString();
      return reply;
    }
  }

  THttpClient client(std::move(ALog), FFacts.ConnectTimeoutMs, FFacts.ReadTimeoutMs);
  client.SetCancelFlag(FSetup.Cancel);
  client.SetCancelAt(FSetup.RunEnd);
  client.SetHttp10(ARequest.Http10);
  client.SetReadToClose(ARequest.ReadToClose);
  client.SetTotalDeadline(
      ARequest.TotalDeadlineMs < 0
          ? DefaultTotalDeadlineMs(FFacts.ConnectTimeoutMs, FFacts.ReadTimeoutMs)
          : ARequest.TotalDeadlineMs);
  if (!ARequest.Range.isEmpty())
    client.SetRange(ARequest.Range);
  for (const auto &[name, value] : ARequest.Headers)
    client.AddHeader(name, value);
  for (const auto &[name, value] : ARequest.Replaced)
    client.ReplaceDefaultHeader(name, value);
  // The body is read exactly to its limit: the client takes no byte beyond it.
  const qint64 limit = ARequest.BodyLimit;
  if (limit >= 0 && !ARequest.Head)
    client.SetBodyCutOff(limit);
  if (ARequest.ReadMs > 0 || ARequest.OnFirstBody) {
    // ARequest is captured by reference, and the client that calls OnWork lives only within this
    // call. The timer starts at the first progress report, and the connection is closed once
    // ReadMs has passed since then.
    client.OnWork = [&ARequest, first = true, reading = QElapsedTimer()](THttpClient *ASender,
                                                                         qint64) mutable {
      if (std::exchange(first, false)) {
        reading.start();
        if (ARequest.OnFirstBody)
          ARequest.OnFirstBody();
      }
      if (ARequest.ReadMs > 0 && reading.elapsed() >= ARequest.ReadMs)
        ASender->CloseConnection();
    };
  }
  if (AWatch && FHooks.WatchBody) {
    client.SetWorkReportInterval(1024 * 1024);
    // HEAD requests report a body limit of -1.
    FHooks.WatchBody(client, ARequest.Head ? -1 : limit);
  }

  TDigestDevice sink(limit, keep.get(), ARequest.MiBDigests);
  reply.Started = UtcNow();
  const bool done = ARequest.Head ? client.Head(reply.Url) : client.Get(reply.Url, sink);
  reply.Status = client.StatusCode();
  reply.StatusLine = client.StatusLine();
  reply.RequestHead = client.RequestHead();
  reply.ResponseHead = client.ResponseHead();
  reply.Timings = client.Timings();
  reply.BodyBytes = client.BodyBytes();
  reply.CutOff = client.CutOff();
  reply.BeyondLength = client.BodyBeyondLength();
  if (!done)
    reply.Error = client.ErrorMessage();
  reply.Event = ExchangeOf(client, reply.Method, reply.Url, reply.Started, done);
  // A status outside 2xx is an answer too: the client then reports its status line.
  reply.Answered = done || (reply.Status != 0 && reply.Error == reply.StatusLine);
  reply.Hashed = sink.Hashed();
  reply.Sha256 = sink.Sha256();
  reply.MiBDigests = sink.MiBDigests();
  if (keep) {
    keep->flush();
    keep->seek(0);
    reply.Body = keep;
  }
  // The range fields are set only from a satisfiable 206 Content-Range. A missing total becomes
  // -1.
  if (reply.Status == 206) {
    const TContentRange range = ParseContentRange(reply.Header("Content-Range"));
    if (range.Ok && !range.Unsatisfied) {
      reply.RangeFirst = range.First;
      reply.RangeLast = range.Last;
      reply.RangeTotal = range.Length.value_or(-1);
    }
  }
  return reply;
}

TExtReply TExtendedRun::Request(const TExtRequest &ARequest) {
  TExtReply reply = Exchange(
      ARequest,
      [this](const QString &AText, THttpTraffic AKind) {
        FHooks.Raise(TTrafficEvent{TrafficKindOf(AKind), AText});
      },
      true);
  if (!reply.Started.isValid())
    return reply; // never sent
  RaiseExchange(reply);
  // Only a 206 with hashed bytes at a known first byte is recorded, under this run's number.
  if (reply.Answered && ARequest.RecordDigest && reply.Status == 206 && reply.Hashed > 0 &&
      reply.RangeFirst >= 0)
    FFacts.Bodies.append({FSetup.Number, reply.RangeFirst, reply.Hashed, reply.Sha256, true});
  // The content size, from the first answer that states it.
  if (FSize == -2 || FSize == -1) {
    if (reply.RangeTotal >= 0)
      FSize = reply.RangeTotal;
    else if (reply.Status == 200 && reply.ContentLength() >= 0 && ARequest.Range.isEmpty() &&
             std::none_of(
                 ARequest.Headers.begin(), ARequest.Headers.end(),
                 [](const auto &AHeader) { return AHeader.first == "TimeSeekRange.dlna.org"; }))
      FSize = reply.ContentLength();
  }
  return reply;
}

TExtReply TExtendedRun::Fetch(const TExtRequest &ARequest) const {
  QList<TTrafficEvent> traffic;
  TExtReply reply = Exchange(
      ARequest,
      [&traffic](const QString &AText, THttpTraffic AKind) {
        traffic += TTrafficEvent{TrafficKindOf(AKind), AText};
      },
      false);
  reply.Traffic = std::move(traffic);
  return reply;
}

// Replays traffic collected by Fetch, then the exchange, through the same path as Request.
void TExtendedRun::Emit(const TExtReply &AReply) {
  if (!AReply.Started.isValid())
    return; // never sent: nothing went over the wire
  for (const TTrafficEvent &traffic : AReply.Traffic)
    FHooks.Raise(traffic);
  RaiseExchange(AReply);
}

void TExtendedRun::RaiseExchange(const TExtReply &AReply) {
  FHooks.Raise(AReply.Event);
  // The findings are the suite's own texts: raised as they are.
  for (const THygieneFinding &finding : FFacts.Hygiene.Raise(AReply.Event))
    FHooks.Verdict(TVerdictEvent{finding.Kind, finding.Text, CheckId(finding.Check), {}, {}});
}

QList<TExtReply> TExtendedRun::FetchAtOnce(const QList<TExtRequest> &ARequests) {
  // One element per thread, each written by its own thread only.
  std::vector<TExtReply> replies(size_t(ARequests.size()));
  std::vector<QString> failures(size_t(ARequests.size()));
  {
    std::vector<std::thread> threads;
    threads.reserve(replies.size()); // no reallocation once a thread runs
    // Every thread started is joined, whatever happens after it started.
    const auto joinAll = qScopeGuard([&threads] {
      for (std::thread &thread : threads)
        if (thread.joinable())
          thread.join();
    });
    for (size_t i = 0; i < replies.size(); ++i) {
      // replies and failures are captured by reference and outlive every thread, because joinAll
      // runs first.
      auto job = [this, &ARequests, &replies, &failures, i] {
        try {
          if (AtOnceSeams().BeforeFetch)
            AtOnceSeams().BeforeFetch(qsizetype(i));
          replies[i] = Fetch(ARequests[qsizetype(i)]);
        } catch (...) {
          failures[i] = u"the request failed: "_s + WhatOf(std::current_exception());
        }
      };
      try {
        const TThreadStarter &starter = AtOnceSeams().Start;
        threads.push_back(starter ? starter(std::move(job)) : std::thread(std::move(job)));
      } catch (...) {
        failures[i] =
            u"cannot start a thread for the request: "_s + WhatOf(std::current_exception());
      }
    }
  }
  QList<TExtReply> result;
  for (size_t i = 0; i < replies.size(); ++i) {
    // A failed request gets a bare reply with Started unset, so Emit raises no events for it, but
    // it still takes its place in the result.
    if (!failures[i].isEmpty()) {
      // Nothing of the request is known but that it was asked for and why it failed.
      const TExtRequest &request = ARequests[qsizetype(i)];
      replies[i] = TExtReply{};
      replies[i].Method = request.Head ? u"HEAD"_s : u"GET"_s;
      replies[i].Url = request.Url.isEmpty() ? FFacts.Url : request.Url;
      replies[i].Error = failures[i];
    }
    // Events are raised on the calling thread, after all joins, in request order.
    Emit(replies[i]);
    result.append(std::move(replies[i]));
  }
  return result;
}

TRangeOutcome TExtendedRun::RangeRequest(qint64 AFirst, qint64 ALast, bool AAskFeatures,
                                         TExtReply *AReply) {
  TExtRequest request;
  // For example, 100 to 199 asks "bytes=100-199" with a body limit of 100.
  request.Range = "bytes=" + QByteArray::number(AFirst) + '-' + QByteArray::number(ALast);
  if (AAskFeatures)
    request.Add(AskFeatures, "1");
  request.BodyLimit = ALast - AFirst + 1;
  const TExtReply reply = Request(request);
  if (AReply)
    *AReply = reply;
  // The cut-off at the body limit is expected, so it is not an error.
  const bool error = !reply.Error.isEmpty() && !reply.CutOff;
  TRangeOutcome outcome =
      ClassifyRangeAnswer(reply.Status, error, AFirst, ALast, reply.RangeFirst, reply.RangeLast);
  // An honoured answer whose body is not exactly the asked length is downgraded to Wrong.
  if (outcome == TRangeOutcome::Honoured && reply.BodyBytes != ALast - AFirst + 1)
    outcome = TRangeOutcome::Wrong;
  return outcome;
}

qint64 TExtendedRun::ContentSize() {
  if (FSize == -2) {
    // Set to -1 before probing, so a failed HEAD is not retried on later calls.
    FSize = -1;
    TExtRequest head;
    head.Head = true;
    const TExtReply reply = Request(head);
    if (reply.Status == 200 && reply.ContentLength() >= 0)
      FSize = reply.ContentLength();
  }
  return FSize;
}

std::optional<bool> TExtendedRun::ByteSeekFound() const {
  return FFacts.Initialized ? std::optional<bool>(FFacts.CanByteSeek) : std::nullopt;
}

std::optional<bool> TExtendedRun::TimeSeekFound() const {
  return FFacts.Initialized ? std::optional<bool>(FFacts.CanTimeSeek) : std::nullopt;
}

QIODevice *TExtendedRun::FullBody() {
  // Rewinds the device on every call. Returns null when there is no full body or the seek fails.
  if (FSetup.FullBody == nullptr || !FSetup.FullBody->seek(0))
    return nullptr;
  return FSetup.FullBody;
}

void TExtendedRun::RecordBody(const TBodyDigest &ADigest) {
  FFacts.Bodies.append(ADigest);
}

void TExtendedRun::Verdict(TVerdictKind AKind, const QString &AText, TCheck ACheck,
                           std::optional<double> AExpected, std::optional<double> AMeasured) {
  // Every verdict text goes through OnOneLine, so no group's text can break a line or forge a
  // verdict.
  FHooks.Verdict(TVerdictEvent{AKind, OnOneLine(AText), CheckId(ACheck), AExpected, AMeasured});
}

void TExtendedRun::Measurement(const QString &AName, const QString &AValue) {
  FHooks.Raise(TMeasurementEvent{OnOneLine(AName), OnOneLine(AValue), false});
}
