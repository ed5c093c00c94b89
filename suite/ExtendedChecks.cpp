#include "ExtendedChecks.h"

#include "HttpClient.h"
#include "HttpGrammar.h"
#include "SeekSuite.h"
#include "TempFileStream.h"
#include "UtcNow.h"
#include "VisibleText.h"

#include <QCryptographicHash>
#include <QIODevice>

#include <exception>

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

#define OVT_DECLARE_GROUP(AName) TExtendedGroup ExtendedGroup##AName();
OVT_EXTENDED_GROUPS(OVT_DECLARE_GROUP)
#undef OVT_DECLARE_GROUP

const QList<TExtendedGroup> &ExtendedGroups() {
#define OVT_LIST_GROUP(AName) ExtendedGroup##AName(),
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

QByteArray StatusLineOf(const QByteArray &AHead) {
  qsizetype end = AHead.indexOf('\n');
  if (end < 0)
    end = AHead.size();
  QByteArray line = AHead.left(end);
  if (line.endsWith('\r'))
    line.chop(1);
  return line;
}

QStringList HeaderValues(const QByteArray &AHead, QByteArrayView AName) {
  QStringList values;
  const QList<QByteArray> lines = AHead.split('\n');
  for (qsizetype i = 1; i < lines.size(); ++i) { // the status line first
    const QByteArray &line = lines.at(i);
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
      continue;
    if (line.left(colon).trimmed().compare(AName, Qt::CaseInsensitive) == 0)
      values.append(QString::fromLatin1(line.mid(colon + 1).trimmed()));
  }
  return values;
}

QString TExtReply::Header(QByteArrayView AName) const {
  const QStringList values = Headers(AName);
  return values.isEmpty() ? QString() : values.constFirst();
}

qint64 TExtReply::ContentLength() const {
  const TContentLength length =
      CheckContentLength(Headers("Content-Length"), !Headers("Transfer-Encoding").isEmpty());
  return length.Ok && length.Length ? *length.Length : -1;
}

namespace {

// The body of an extended request: hashed up to a limit, optionally kept.
class TDigestDevice : public QIODevice {
public:
  TDigestDevice(qint64 ALimit, QIODevice *AKeep) : FLimit(ALimit), FKeep(AKeep) {
    open(QIODevice::WriteOnly);
  }
  qint64 Hashed() const { return FHashed; }
  QByteArray Result() { return FHash.result(); }

protected:
  qint64 readData(char *, qint64) override { return -1; }
  qint64 writeData(const char *AData, qint64 ASize) override {
    qint64 take = ASize;
    if (FLimit >= 0)
      take = std::clamp<qint64>(FLimit - FHashed, 0, ASize);
    if (take > 0) {
      FHash.addData(QByteArrayView(AData, take));
      if (FKeep != nullptr && FKeep->write(AData, take) != take) {
        // The store's reason ("No space left on device", its budget) becomes
        // the request's.
        setErrorString(FKeep->errorString());
        return -1;
      }
      FHashed += take;
    }
    return ASize;
  }

private:
  qint64 FLimit;
  QIODevice *FKeep;
  qint64 FHashed = 0;
  QCryptographicHash FHash{QCryptographicHash::Sha256};
};

} // namespace

// --- the run's side of the API ---------------------------------------------------

const TSuiteFacts &TExtendedRun::Facts() const {
  return FSuite.Facts();
}

const TMediaTarget &TExtendedRun::Target() const {
  return FSuite.FTarget;
}

int TExtendedRun::Repeat() const {
  return FSuite.FOptions.Repeat;
}

bool TExtendedRun::Stopping() const {
  return FSuite.Stopping();
}

std::chrono::steady_clock::time_point TExtendedRun::RunEnd() const {
  return FSuite.FRunEnd;
}

TExtReply TExtendedRun::Request(const TExtRequest &ARequest) {
  return FSuite.ExtendedRequest(ARequest);
}

void TExtendedRun::RaiseExchange(const QList<TTrafficEvent> &ATraffic,
                                 const TExchangeEvent &AExchange) {
  for (const TTrafficEvent &traffic : ATraffic)
    FSuite.Raise(traffic);
  FSuite.Raise(AExchange);
  FSuite.RaiseHygiene(AExchange);
}

QIODevice *TExtendedRun::FullBody() {
  if (!FSuite.FFullBody || !FSuite.FFullBody->seek(0))
    return nullptr;
  return FSuite.FFullBody.get();
}

void TExtendedRun::RecordBody(const TBodyDigest &ADigest) {
  FSuite.FFacts.Bodies.append(ADigest);
}

void TExtendedRun::Verdict(TVerdictKind AKind, const QString &AText, TCheck ACheck,
                           std::optional<double> AExpected, std::optional<double> AMeasured) {
  FSuite.Verdict(AKind, OnOneLine(AText), ACheck, AExpected, AMeasured);
}

void TExtendedRun::Forward(const TVerdictEvent &AVerdict) {
  FSuite.RaiseVerdict(TVerdictEvent{AVerdict.Kind, OnOneLine(AVerdict.Text), AVerdict.Check,
                                    AVerdict.Expected, AVerdict.Measured});
}

TExchangeHygiene &TExtendedRun::Hygiene() {
  return FSuite.FFacts.Hygiene;
}

void TExtendedRun::Measurement(const QString &AName, const QString &AValue) {
  FSuite.Measurement(OnOneLine(AName), OnOneLine(AValue));
}

// --- the suite's side --------------------------------------------------------------

const TSuiteFacts &TSeekSuite::Facts() {
  FFacts.Url = FUrl;
  FFacts.Duration = FDuration;
  FFacts.Initialized = FInitialized;
  FFacts.NumBytes = FNumBytes;
  FFacts.ByteRate = FByteRate;
  FFacts.CanByteSeek = FCanByteSeek;
  FFacts.CanTimeSeek = FCanTimeSeek;
  FFacts.ConnectTimeoutMs = FConnectTime;
  FFacts.ReadTimeoutMs = FReadTime;
  FFacts.FullTrack = FullTrackBounds();
  return FFacts;
}

void TSeekSuite::KeepForExtendedChecks(const QString &ANumber, const THttpClient &AClient,
                                       bool ADone, std::unique_ptr<TTempFileStream> &AStore) {
  if (!AStore || !AStore->flush())
    return;
  if (AClient.StatusCode() == 206 && AClient.ContentRangeStart() >= 0 && AStore->size() > 0) {
    const QByteArray sha = RegionSha256(*AStore, 0, AStore->size());
    if (!sha.isEmpty())
      FFacts.Bodies.append({ANumber, AClient.ContentRangeStart(), AStore->size(), sha, true});
  } else if (ANumber == u"6.1"_s && ADone && AClient.StatusCode() == 200 && !AClient.CutOff()) {
    if (AStore->size() == AClient.BodyBytes())
      FFullBody = std::move(AStore);
    else if (AStore->Discarded() > 0 && AStore->size() + AStore->Discarded() == AClient.BodyBytes())
      FFacts.FullBodyBeyondBudget = true;
  }
}

TExtReply TSeekSuite::ExtendedRequest(const TExtRequest &ARequest) {
  TExtReply reply;
  const QString url = ARequest.Url.isEmpty() ? FUrl : ARequest.Url;
  THttpClient *current = nullptr;
  THttpClient client(
      [this, &current](const QString &AText) {
        Log(AText, current ? current->TrafficKind() : THttpTraffic::Status);
      },
      FConnectTime, FReadTime);
  current = &client;
  client.SetCancelFlag(FCancel);
  client.SetCancelAt(FRunEnd);
  client.SetHttp10(ARequest.Http10);
  client.SetReadToClose(ARequest.ReadToClose);
  client.SetWorkReportInterval(1024 * 1024);
  client.SetTotalDeadline(ARequest.TotalDeadlineMs < 0 ? 4LL * FReadTime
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
  client.OnWorkBegin = [this](THttpClient *ASender, qint64 AExpected) {
    DoWorkBegin(ASender, AExpected);
  };
  client.OnWork = [this, limit](THttpClient *ASender, qint64 ACount) {
    ProgressStep(ACount);
    if (limit >= 0)
      CutOffStep(ASender, ACount, limit, u"Enough of the body received"_s);
  };
  client.OnWorkEnd = [this](THttpClient *ASender) { DoWorkEnd(ASender); };

  std::shared_ptr<TTempFileStream> keep;
  if (ARequest.KeepBody && !ARequest.Head) {
    keep = std::make_shared<TTempFileStream>();
    if (!keep->IsOpen()) {
      reply.Error = u"Cannot create a temporary file: "_s + keep->ErrorString();
      return reply;
    }
  }
  TDigestDevice sink(limit, keep.get());
  const QDateTime started = UtcNow();
  const bool done = ARequest.Head ? client.Head(url) : client.Get(url, sink);
  RaiseExchange(client, ARequest.Head ? u"HEAD"_s : u"GET"_s, url, started, done);
  RaiseHygiene(FFacts.Exchanges.constLast());

  reply.Status = client.StatusCode();
  reply.StatusLine = client.StatusLine();
  reply.RequestHead = client.RequestHead();
  reply.ResponseHead = client.ResponseHead();
  reply.BodyBytes = client.BodyBytes();
  reply.CutOff = client.CutOff();
  reply.Hashed = sink.Hashed();
  reply.Sha256 = sink.Result();
  // A status outside 2xx is an answer too: the client then reports its status line.
  const bool statusOnly = !done && reply.Status != 0 && client.ErrorMessage() == reply.StatusLine;
  reply.Answered = done || statusOnly;
  if (!reply.Answered)
    reply.Error = client.ErrorMessage();
  if (keep) {
    keep->flush();
    keep->seek(0);
    reply.Body = keep;
  }
  if (reply.Answered && ARequest.RecordDigest && reply.Status == 206 && reply.Hashed > 0) {
    const TContentRange range = ParseContentRange(reply.Header("Content-Range"));
    if (range.Ok && !range.Unsatisfied)
      FFacts.Bodies.append({FInTestNumber, range.First, reply.Hashed, reply.Sha256, true});
  }
  return reply;
}

void TSeekSuite::RaiseHygiene(const TExchangeEvent &AExchange) {
  for (const THygieneFinding &finding : FFacts.Hygiene.Raise(AExchange))
    Verdict(finding.Kind, finding.Text, finding.Check);
}

void TSeekSuite::RunExtendedChecks() {
  Raise(TSectionStartedEvent{u"7"_s, u"Extended checks"_s});
  // The promises of sections 1 to 6 are what later answers are held against.
  for (const TExchangeEvent &exchange : FFacts.Exchanges)
    FFacts.Hygiene.Check(exchange);
  int number = 0;
  for (const TExtendedGroup &group : SelectExtendedGroups(FOptions.Checks)) {
    if (Stopping())
      break;
    TTestStartedEvent heading;
    heading.Number = u"7.%1"_s.arg(++number);
    heading.Title = group.Title;
    heading.Description = group.Description;
    FOutcome = TTestOutcome::Passed;
    FInTestNumber = heading.Number;
    Raise(heading);
    FInTest = true;
    TExtendedRun run(*this);
    // A group that throws ends with a FAIL of its own; the next group still runs.
    try {
      group.Run(run);
    } catch (const std::exception &error) {
      ReportFail(QString::fromLocal8Bit(error.what()), TCheck::RunGroupFailure);
    } catch (...) {
      ReportFail(u"Unexpected failure"_s, TCheck::RunGroupFailure);
    }
    FinishTest(FOutcome);
  }
}
