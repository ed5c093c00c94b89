// Extended check "shapes": the same requests (HEAD, the open range from 0, a
// range from the middle, a time seek when the content offers one) as the
// renderer families shape them, each answer held against the answer to the
// tester's own request of the same range. A server that serves the tester but
// refuses a television, compresses media for a media center or sends a
// television other bytes breaks those renderers although every fixed test
// passes.

#include "ExtShapes.h"

#include "ExtendedChecks.h"
#include "GrammarBasics.h"
#include "HttpGrammar.h"
#include "TempFileStream.h"

#include <QMap>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

using THeaders = QList<QPair<QByteArray, QByteArray>>;
using TReplaced = QList<QPair<QByteArray, std::optional<QByteArray>>>;

const QByteArray FeaturesHeader = "contentFeatures.dlna.org";
const QByteArray ModeHeader = "transferMode.dlna.org";
const QByteArray TimeSeekHeader = "TimeSeekRange.dlna.org";

// What the group asks for; every shape asks the same (a time seek only the
// shapes that speak DLNA).
enum class TAskKind { Head, Open, Middle, TimeSeek };

struct TAsk {
  TAskKind Kind = TAskKind::Head;
  QByteArray Range; // the Range value; empty: none
  QByteArray Npt;   // the TimeSeekRange.dlna.org value; empty: none
  qint64 BodyLimit = 0;
  QString Text; // as the verdicts name it: "GET with Range: bytes=0-"
};

// How a renderer family shapes its requests, on top of what every request of
// the tester has (Connection: close, Date).
struct TShape {
  QString Name;
  THeaders Headers;   // added
  TReplaced Replaced; // the client's own headers with another value, or left out
  bool Http10 = false;
  bool TimeSeeks = false; // sends a DLNA time seek

  std::optional<QByteArray> Agent() const {
    for (const auto &[name, value] : Replaced)
      if (name == "User-Agent")
        return value;
    return std::nullopt;
  }
  bool Sends(QByteArrayView AName) const {
    for (const auto &[name, value] : Headers)
      if (name.compare(AName, Qt::CaseInsensitive) == 0)
        return true;
    return false;
  }
  // The shape as the log names it: the version and every header that differs
  // from the tester's own requests.
  QString Summary() const {
    QStringList parts{Http10 ? u"HTTP/1.0"_s : u"HTTP/1.1"_s};
    for (const auto &[name, value] : Replaced)
      parts += value ? QString::fromLatin1(name + ": " + *value)
                     : u"no %1 header"_s.arg(QString::fromLatin1(name));
    for (const auto &[name, value] : Headers)
      parts += QString::fromLatin1(name + ": " + value);
    return u"%1: %2"_s.arg(Name, parts.join(u", "_s));
  }
};

// The tester's own requests: the suite's headers, asking for the content features.
TShape OurShape() {
  return {u"our own request"_s, {{AskFeatures, "1"}}, {}, false, true};
}

// The renderer families. Their User-Agents name the tester and the family, with
// the tokens that servers look for in a family's own User-Agent.
QList<TShape> RendererShapes() {
  return {
      {u"plain media player"_s,
       {},
       {{"Accept", "*/*"}, {"User-Agent", "OvServerTester/1.0 (plain media player shape)"}},
       false,
       false},
      {u"television"_s,
       {{AskFeatures, "1"}, {"getCaptionInfo.sec", "1"}, {ModeHeader, "Streaming"}},
       {{"User-Agent", "OvServerTester/1.0 (television shape) UPnP/1.0 DLNADOC/1.50"}},
       false,
       true},
      {u"media center"_s,
       {{"Accept-Charset", "utf-8"}, {"Icy-MetaData", "1"}},
       {{"Accept-Encoding", "gzip, deflate"},
        {"User-Agent", "OvServerTester/1.0 (media center shape)"}},
       false,
       false},
      {u"old client"_s, {}, {{"Host", std::nullopt}}, true, false},
  };
}

bool Served(const TExtReply &AReply) {
  return AReply.Answered && AReply.Status >= 200 && AReply.Status <= 299;
}

QString Outcome(const TExtReply &AReply) {
  if (!AReply.Answered)
    return u"no answer: "_s + AReply.Error;
  return QuotedEcho(AReply.StatusLine, 120);
}

// Content-Encoding values other than identity.
QStringList Encodings(const TExtReply &AReply) {
  QStringList out;
  for (const QString &value : AReply.Headers("Content-Encoding"))
    if (value.compare(u"identity"_s, Qt::CaseInsensitive) != 0)
      out += value;
  return out;
}

// Two bodies start at the same place of the content: the same status, the
// same Content-Range and (time seeks) the same TimeSeekRange answer.
bool SameStart(const TExtReply &A, const TExtReply &B) {
  return A.Status == B.Status && A.Header("Content-Range") == B.Header("Content-Range") &&
         A.Header(TimeSeekHeader) == B.Header(TimeSeekHeader);
}

// The first bytes both bodies hold, compared: the count compared, and whether
// they are equal. A body with none where the other has some differs.
struct TBodyComparison {
  qint64 Count = 0;
  bool Equal = true;
};
TBodyComparison CompareBodies(const TExtReply &A, const TExtReply &B) {
  TBodyComparison result;
  result.Count = std::min(A.Hashed, B.Hashed);
  if (result.Count == 0) {
    result.Equal = A.Hashed == B.Hashed;
    result.Count = std::max(A.Hashed, B.Hashed);
    return result;
  }
  if (A.Hashed == B.Hashed) {
    result.Equal = A.Sha256 == B.Sha256;
  } else if (A.Body && B.Body) {
    const QByteArray first = RegionSha256(*A.Body, 0, result.Count);
    result.Equal = !first.isEmpty() && first == RegionSha256(*B.Body, 0, result.Count);
  }
  return result;
}

QString FeaturesOf(const TExtReply &AReply) {
  return AReply.Header(FeaturesHeader);
}

// Everything a renderer acts on that differs between two answers to the same
// ask: the compared headers and status, contentFeatures when both carry it,
// and the body's first bytes when both start at the same place.
QStringList Changes(const TAsk &AAsk, const TExtReply &A, const TExtReply &B) {
  QStringList changes = HeadChanges(A.ResponseHead, B.ResponseHead);
  const QString featuresA = FeaturesOf(A);
  const QString featuresB = FeaturesOf(B);
  if (!featuresA.isEmpty() && !featuresB.isEmpty() && featuresA != featuresB)
    changes +=
        u"contentFeatures.dlna.org %1 → %2"_s.arg(QuotedEcho(featuresA), QuotedEcho(featuresB));
  if (AAsk.Kind != TAskKind::Head && Served(A) && Served(B) && SameStart(A, B) &&
      Encodings(A).isEmpty() && Encodings(B).isEmpty()) {
    const TBodyComparison bodies = CompareBodies(A, B);
    if (!bodies.Equal)
      changes += u"the body's first %1 bytes"_s.arg(bodies.Count);
  }
  return changes;
}

class TShapesRun {
public:
  explicit TShapesRun(TExtendedRun &ARun) : FRun(ARun) {}
  void Run();

private:
  TExtReply Send(const TShape &AShape, const TAsk &AAsk, const TReplaced &AAlso = {});
  void RunShape(const TShape &AShape);
  // The verdicts on one ask of a shape; false when it answered as ours.
  bool Judge(const TShape &AShape, qsizetype AIndex, const TExtReply &ATheirs);
  const TExtReply &OursAgain(qsizetype AIndex);
  void JudgeDlnaHeaders();

  TExtendedRun &FRun;
  QList<TAsk> FAsks;
  QList<TExtReply> FOurs;                                // per ask
  QMap<qsizetype, TExtReply> FOursAgain;                 // per ask, asked when an answer differed
  bool FFeaturesAsked = false, FFeaturesUnasked = false; // served answers carrying the header
  bool FModeAsked = false, FModeUnasked = false;
  int FAskedAnswers = 0, FUnaskedAnswers = 0, FModeAskedAnswers = 0;
};

TExtReply TShapesRun::Send(const TShape &AShape, const TAsk &AAsk, const TReplaced &AAlso) {
  TExtRequest request;
  request.Head = AAsk.Kind == TAskKind::Head;
  request.Range = AAsk.Range;
  request.Headers = AShape.Headers;
  if (!AAsk.Npt.isEmpty())
    request.Headers.append({TimeSeekHeader, AAsk.Npt});
  request.Replaced = AShape.Replaced + AAlso;
  request.Http10 = AShape.Http10;
  request.BodyLimit = AAsk.BodyLimit;
  request.KeepBody = !request.Head;
  request.RecordDigest = false;
  TExtReply reply = FRun.Request(request);
  if (Served(reply)) {
    const bool asksFeatures = AShape.Sends(AskFeatures);
    const bool hasFeatures = !reply.Headers(FeaturesHeader).isEmpty();
    (asksFeatures ? FAskedAnswers : FUnaskedAnswers) += 1;
    (asksFeatures ? FFeaturesAsked : FFeaturesUnasked) |= hasFeatures;
    const bool hasMode = !reply.Headers(ModeHeader).isEmpty();
    if (AShape.Sends(ModeHeader)) {
      ++FModeAskedAnswers;
      FModeAsked |= hasMode;
    } else {
      FModeUnasked |= hasMode;
    }
  }
  return reply;
}

const TExtReply &TShapesRun::OursAgain(qsizetype AIndex) {
  if (!FOursAgain.contains(AIndex)) {
    FRun.Measurement(u"Request shape"_s,
                     u"our own request once more (is its answer the same each time?)"_s);
    FOursAgain.insert(AIndex, Send(OurShape(), FAsks[AIndex]));
  }
  return FOursAgain[AIndex];
}

void TShapesRun::Run() {
  const TSuiteFacts &facts = FRun.Facts();
  const TShape ours = OurShape();
  FRun.Measurement(u"Request shape"_s, ours.Summary());

  // Our HEAD first: the content size for the middle range when the fixed suite found none.
  FAsks += {TAskKind::Head, {}, {}, 0, u"HEAD"_s};
  FOurs += Send(ours, FAsks.constLast());
  qint64 size = facts.Initialized && facts.NumBytes > 0 ? facts.NumBytes : -1;
  if (size < 0 && Served(FOurs.constLast()))
    size = FOurs.constLast().ContentLength();

  FAsks += {TAskKind::Open, "bytes=0-", {}, 64 * 1024, u"GET with Range: bytes=0-"_s};
  if (size > 0) {
    const qint64 first = size / 2;
    const QByteArray range = "bytes=" + QByteArray::number(first) + '-' +
                             QByteArray::number(std::min(size - 1, first + 4095));
    FAsks +=
        {TAskKind::Middle, range, {}, 4096, u"GET with Range: "_s + QString::fromLatin1(range)};
  } else {
    FRun.Information(u"No content size: no range from the middle is compared"_s,
                     TCheck::ShapesNotRun);
  }
  if (facts.CanTimeSeek && facts.Duration > 0) {
    const QByteArray npt =
        "npt=" + QByteArray::number(std::min(10.0, facts.Duration / 4), 'f', 3) + '-';
    FAsks += {TAskKind::TimeSeek,
              {},
              npt,
              16 * 1024,
              u"GET with TimeSeekRange.dlna.org: "_s + QString::fromLatin1(npt)};
  }
  for (qsizetype i = 1; i < FAsks.size() && !FRun.Stopping(); ++i)
    FOurs += Send(ours, FAsks[i]);
  for (qsizetype i = 0; i < FOurs.size(); ++i)
    if (!Served(FOurs[i]))
      FRun.Information(u"Our own %1 got %2: no shape is compared with it"_s.arg(FAsks[i].Text,
                                                                                Outcome(FOurs[i])),
                       TCheck::ShapesNotRun);

  for (const TShape &shape : RendererShapes()) {
    if (FRun.Stopping())
      return;
    RunShape(shape);
  }
  JudgeDlnaHeaders();
}

void TShapesRun::RunShape(const TShape &AShape) {
  FRun.Measurement(u"Request shape"_s, AShape.Summary());
  QStringList same;
  bool differed = false;
  for (qsizetype i = 0; i < FOurs.size(); ++i) {
    if (FRun.Stopping())
      return;
    if (FAsks[i].Kind == TAskKind::TimeSeek && !AShape.TimeSeeks)
      continue;
    const TExtReply theirs = Send(AShape, FAsks[i]);
    if (!Served(FOurs[i]))
      continue;
    if (Judge(AShape, i, theirs))
      differed = true;
    else
      same += FAsks[i].Text;
  }
  if (!same.isEmpty() && !differed)
    FRun.Pass(u"%1: %2 answered as our own requests (status, Content-Type, Content-Length, "
              u"Content-Range, Accept-Ranges, Content-Encoding, TimeSeekRange, contentFeatures and "
              u"the first bytes of each body)"_s.arg(AShape.Name, same.join(u", "_s)),
              TCheck::ShapesSame);
}

bool TShapesRun::Judge(const TShape &AShape, qsizetype AIndex, const TExtReply &ATheirs) {
  const TAsk &ask = FAsks[AIndex];
  const TExtReply &ours = FOurs[AIndex];
  const QString what = u"%1: %2"_s.arg(AShape.Name, ask.Text);
  if (!ATheirs.Answered || ATheirs.Status >= 400) {
    FRun.Fail(u"%1 got %2; our own request of the same range got %3: a well-formed request must "
              u"be served whoever sends it"_s.arg(what, Outcome(ATheirs), Outcome(ours)),
              TCheck::ShapesServed);
    return true;
  }
  bool judged = false;
  const QStringList encodings = Encodings(ATheirs);
  if (!encodings.isEmpty()) {
    FRun.Fail(u"%1 came with Content-Encoding %2: media must travel as its own bytes (ranges, "
              u"lengths and seeking count them)"_s.arg(what, QuotedEcho(encodings.join(u", "_s))),
              TCheck::ShapesEncoding);
    judged = true;
  }
  if (ask.Kind == TAskKind::Middle && ours.Status == 206 && ATheirs.Status == 200) {
    FRun.Warning(u"%1: the range was ignored (200 with the whole content) where ours got 206: "
                 u"that renderer cannot seek"_s.arg(what),
                 TCheck::ShapesSeek);
    judged = true;
  }
  if (ask.Kind == TAskKind::TimeSeek && !ours.Header(TimeSeekHeader).isEmpty() &&
      ATheirs.Header(TimeSeekHeader).isEmpty()) {
    FRun.Warning(u"%1: the time seek was ignored (no TimeSeekRange.dlna.org in the answer) where "
                 u"ours was answered: that renderer cannot seek by time"_s.arg(what),
                 TCheck::ShapesSeek);
    judged = true;
  }
  const QStringList changes = Changes(ask, ours, ATheirs);
  if (changes.isEmpty())
    return judged;

  // Before blaming the shape: does our own request get one answer each time?
  const TExtReply &again = OursAgain(AIndex);
  const QStringList drift = Changes(ask, ours, again);
  if (!drift.isEmpty()) {
    FRun.Information(u"%1 answered otherwise than ours (%2), but our own request got another "
                     u"answer the second time too (%3): nothing to judge by shape"_s.arg(
                         what, changes.join(u"; "_s), drift.join(u"; "_s)),
                     TCheck::ShapesStable);
    return true;
  }
  const bool bodyDiffers = std::any_of(changes.cbegin(), changes.cend(), [](const QString &A) {
    return A.startsWith(u"the body's"_s);
  });
  const QString featuresOurs = FeaturesOf(ours);
  const QString featuresTheirs = FeaturesOf(ATheirs);
  if (bodyDiffers) {
    FRun.Fail(u"%1: %2 differ from those our own request of the same range got"_s.arg(
                  what, changes.filter(u"the body's"_s).constFirst()),
              TCheck::ShapesBody);
    judged = true;
  }
  if (!featuresOurs.isEmpty() && !featuresTheirs.isEmpty() && featuresOurs != featuresTheirs) {
    FRun.Warning(u"%1 got contentFeatures.dlna.org %2, ours %3: renderers decide on playing and "
                 u"seeking by it"_s.arg(what, QuotedEcho(featuresTheirs), QuotedEcho(featuresOurs)),
                 TCheck::ShapesFeatures);
    judged = true;
  }
  bool byAgent = false;
  if (const std::optional<QByteArray> agent = AShape.Agent(); agent && !FRun.Stopping()) {
    FRun.Measurement(u"Request shape"_s,
                     u"our own request with the User-Agent of the %1"_s.arg(AShape.Name));
    const TExtReply withAgent = Send(OurShape(), ask, {{"User-Agent", agent}});
    const QStringList agentChanges = Changes(ask, ours, withAgent);
    if (!agentChanges.isEmpty()) {
      FRun.Information(u"User-Agent %1 alone changes the answer to %2 (ours → with that "
                       u"User-Agent): %3"_s.arg(QuotedEcho(QByteArrayView(*agent), 120), ask.Text,
                                                agentChanges.join(u"; "_s)),
                       TCheck::ShapesUserAgent);
      byAgent = true;
    }
  }
  if (!judged && !byAgent)
    FRun.Information(u"%1 answered otherwise than ours (ours → this shape's): %2"_s.arg(
                         what, changes.join(u"; "_s)),
                     TCheck::ShapesOther);
  return true;
}

void TShapesRun::JudgeDlnaHeaders() {
  QStringList onlyAsked;
  if (FFeaturesAsked && !FFeaturesUnasked && FUnaskedAnswers > 0)
    onlyAsked +=
        u"contentFeatures.dlna.org only after %1: 1"_s.arg(QString::fromLatin1(AskFeatures));
  if (FModeAsked && !FModeUnasked && FUnaskedAnswers > 0)
    onlyAsked += u"transferMode.dlna.org only after transferMode.dlna.org: Streaming"_s;
  if (!onlyAsked.isEmpty())
    FRun.Warning(u"DLNA headers only when the request asks for them (%1): renderers that do not "
                 u"ask cannot seek"_s.arg(onlyAsked.join(u", "_s)),
                 TCheck::ShapesDlnaWhenAsked);
  else if (FFeaturesUnasked || FModeUnasked)
    FRun.Pass(u"DLNA headers sent whether the request asks for them or not"_s,
              TCheck::ShapesDlnaWhenAsked);
  else if (FAskedAnswers > 0 && !FFeaturesAsked && !FModeAsked)
    FRun.Information(u"No DLNA headers in any answer, asked for or not"_s,
                     TCheck::ShapesDlnaWhenAsked);
}

void Run(TExtendedRun &ARun) {
  TShapesRun(ARun).Run();
}

} // namespace

const QList<QByteArray> &ComparedHeaders() {
  static const QList<QByteArray> headers = {"Content-Type",  "Content-Length",   "Content-Range",
                                            "Accept-Ranges", "Content-Encoding", TimeSeekHeader};
  return headers;
}

QStringList HeadChanges(const QByteArray &AOurs, const QByteArray &ATheirs) {
  QStringList changes;
  const auto statusOf = [](const QByteArray &AHead) {
    const QList<QByteArray> parts = StatusLineOf(AHead).simplified().split(' ');
    return parts.size() > 1 ? parts[1] : QByteArray();
  };
  const QByteArray ourStatus = statusOf(AOurs);
  const QByteArray theirStatus = statusOf(ATheirs);
  if (ourStatus != theirStatus)
    changes += u"status %1 → %2"_s.arg(QuotedEcho(QByteArrayView(ourStatus), 20),
                                       QuotedEcho(QByteArrayView(theirStatus), 20));
  for (const QByteArray &name : ComparedHeaders()) {
    const QString ours = HeaderValues(AOurs, name).join(u", "_s);
    const QString theirs = HeaderValues(ATheirs, name).join(u", "_s);
    if (ours == theirs)
      continue;
    const auto shown = [](const QString &AValue) {
      return AValue.isEmpty() ? u"none"_s : QuotedEcho(AValue);
    };
    changes += u"%1 %2 → %3"_s.arg(QString::fromLatin1(name), shown(ours), shown(theirs));
  }
  return changes;
}

TExtendedGroup ExtendedGroupShapes() {
  return {u"shapes"_s,
          u"The same requests as renderers shape them"_s,
          {u"HEAD, an open range from 0, a range from the middle and a time seek as a plain media "
           u"player, a television, a media center and an old client send them, each answer held "
           u"against the answer to our own request of the same range"_s},
          &Run};
}
