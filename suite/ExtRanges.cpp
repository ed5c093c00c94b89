// Extended check "ranges": the range matrix. Every Range form a renderer
// sends, and the forms it must survive: open, middle, suffix, an end beyond
// the content, a start at or beyond it, two ranges, malformed ranges.

#include "ExtendedChecks.h"
#include "GrammarBasics.h"
#include "HttpGrammar.h"
#include "TempFileStream.h"

#include <QCryptographicHash>
#include <QIODevice>

#include <memory>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// What one case expects of a 206.
struct TCase {
  // The Range header value exactly as it is sent, for example "bytes=0-"; it also starts every
  // verdict message for the case.
  QByteArray Range;
  qint64 First = -1; // the expected Content-Range; First < 0: unsatisfiable
  qint64 Last = -1;
  // Only a default: every case built in Run and in RunTwoRanges sets its own check.
  TCheck Check = TCheck::RangesOpenStart;
};

// The prefix of every verdict in this group, so the log shows the exact header that drew the
// answer; the bytes are read as Latin-1, as header bytes.
QString Sent(const QByteArray &ARange) {
  return u"Range: "_s + QString::fromLatin1(ARange);
}

QString Echo(const QString &AText) {
  // Server text (status lines, header values) always goes through here, so every echo in this
  // group uses the same limit of 120.
  return QuotedEcho(AText, 120);
}

bool RangesAdvertised(const TExtendedRun &ARun) {
  // The fixed suite's finding on byte seeking; here it only decides whether a 200 to a satisfiable
  // range is a Warning or just Information.
  return ARun.Facts().CanByteSeek;
}

// A 5xx or no answer at all to a well-formed request: FAIL. True when the
// case may go on reading the answer.
bool Answered(TExtendedRun &ARun, const QByteArray &ARange, TCheck ACheck,
              const TExtReply &AReply) {
  // Error holds the transport's reason, which is appended to the Fail.
  if (!AReply.Answered) {
    ARun.Fail(Sent(ARange) + u": no answer: "_s + AReply.Error, ACheck);
    return false;
  }
  // Only 5xx is judged here; a 4xx goes back to the caller, because a 416 is the right answer for
  // some cases and wrong for others.
  if (AReply.Status >= 500) {
    ARun.Fail(Sent(ARange) + u" answered "_s + Echo(AReply.StatusLine) +
                  u"; a server error to a well-formed request"_s,
              ACheck);
    return false;
  }
  return true;
}

// A 206 to a single range: Content-Range as expected, Content-Length its size.
// True when all holds (then a Pass line, unless AWritePass is false).
bool CheckPartial(TExtendedRun &ARun, const TCase &ACase, const TExtReply &AReply,
                  bool AWritePass = true) {
  // The expected Content-Range comes from the case, the complete length from the fixed suite's
  // NumBytes; each mismatch below writes its own Fail and clears ok, so one answer can draw
  // several Fails.
  const TCheck check = ACase.Check;
  const qint64 size = ARun.Facts().NumBytes;
  const QString value = AReply.Header("Content-Range");
  if (value.isEmpty()) {
    ARun.Fail(Sent(ACase.Range) + u" answered 206 without Content-Range"_s, check);
    return false;
  }
  const TContentRange range = ParseContentRange(value);
  if (!range.Ok) {
    ARun.Fail(Sent(ACase.Range) + u": Content-Range "_s + Echo(value) + u": "_s + range.Error,
              check);
    return false;
  }
  bool ok = true;
  if (range.Unsatisfied || range.First != ACase.First || range.Last != ACase.Last) {
    ok = false;
    ARun.Verdict(TVerdictKind::Fail,
                 Sent(ACase.Range) + u": Content-Range "_s + Echo(value) + u", expected bytes "_s +
                     u"%1-%2/%3"_s.arg(ACase.First).arg(ACase.Last).arg(size),
                 check, double(ACase.First), double(range.First));
  }
  // A complete length of "*" leaves Length empty and is not checked; only a stated length must
  // equal the content size.
  if (range.Length && *range.Length != size) {
    ok = false;
    ARun.Verdict(
        TVerdictKind::Fail,
        Sent(ACase.Range) +
            u": Content-Range complete length %1, content size %2"_s.arg(*range.Length).arg(size),
        check, double(size), double(*range.Length));
  }
  // A negative value means no Content-Length, which is not judged; otherwise 2500-4999 needs
  // Content-Length 2500.
  const qint64 length = AReply.ContentLength();
  if (length >= 0 && length != range.Size()) {
    ok = false;
    ARun.Verdict(
        TVerdictKind::Fail,
        Sent(ACase.Range) +
            u": Content-Length %1 does not match Content-Range %2"_s.arg(length).arg(Echo(value)),
        check, double(range.Size()), double(length));
  }
  // A body cut off at our limit is short by our doing, but one that ran past
  // the range before the limit is the server's.
  if (AReply.BodyBytes > range.Size() || (!AReply.CutOff && AReply.BodyBytes != range.Size())) {
    // Range 0-999: a 1200-byte body always fails, while an 800-byte body fails only when the read
    // was not cut off at the limit.
    ok = false;
    ARun.Verdict(TVerdictKind::Fail,
                 Sent(ACase.Range) + u": body of %1%2 bytes for Content-Range %3"_s
                                         .arg(AReply.CutOff ? u"at least "_s : QString())
                                         .arg(AReply.BodyBytes)
                                         .arg(Echo(value)),
                 check, double(range.Size()), double(AReply.BodyBytes));
  }
  // RunTwoRanges passes false to reuse these checks and then writes a Warning of its own instead
  // of a Pass.
  if (ok && AWritePass)
    ARun.Pass(Sent(ACase.Range) + u" answered 206, Content-Range "_s + Echo(value), check);
  return ok;
}

// A 200 to a satisfiable range: legal, but a renderer that was promised
// ranges cannot seek.
void CheckWhole(TExtendedRun &ARun, const TCase &ACase, const TExtReply &AReply) {
  const TCheck check = ACase.Check;
  const qint64 length = AReply.ContentLength();
  // A 200 must carry the whole content; a wrong Content-Length is a Fail, and no Warning or
  // Information follows it.
  if (length >= 0 && length != ARun.Facts().NumBytes) {
    ARun.Verdict(TVerdictKind::Fail,
                 Sent(ACase.Range) +
                     u" answered 200 with Content-Length %1, content size %2"_s.arg(length).arg(
                         ARun.Facts().NumBytes),
                 check, double(ARun.Facts().NumBytes), double(length));
    return;
  }
  // Ignoring Range is legal, so this is never a Fail; it only becomes a Warning when the server
  // advertised byte ranges.
  if (RangesAdvertised(ARun))
    ARun.Warning(Sent(ACase.Range) +
                     u" answered 200 with the whole content although Accept-Ranges: bytes"_s,
                 check);
  else
    ARun.Information(Sent(ACase.Range) + u" answered 200 with the whole content"_s, check);
}

// A satisfiable single range.
void RunSatisfiable(TExtendedRun &ARun, const TCase &ACase, const QString &AWhat) {
  // The label is kept in the case table only for readability; verdicts name the case by its Range
  // value.
  Q_UNUSED(AWhat);
  TExtRequest request;
  request.Range = ACase.Range;
  // Apart from Range, the request keeps every other TExtRequest default.
  const TExtReply reply = ARun.Request(request);
  if (!Answered(ARun, ACase.Range, ACase.Check, reply))
    return;
  const TCheck check = ACase.Check;
  // A 416 is a Fail here because every case in the satisfiable table lies inside the content.
  if (reply.Status == 206)
    CheckPartial(ARun, ACase, reply);
  else if (reply.Status == 200)
    CheckWhole(ARun, ACase, reply);
  else if (reply.Status == 416)
    ARun.Fail(Sent(ACase.Range) +
                  u" answered 416 although bytes %1-%2 of %3 exist"_s.arg(ACase.First)
                      .arg(ACase.Last)
                      .arg(ARun.Facts().NumBytes),
              check);
  else
    ARun.Fail(Sent(ACase.Range) + u" answered "_s + Echo(reply.StatusLine) +
                  u"; expected 206 (or 200 with the whole content)"_s,
              check);
}

// A start at or beyond the content: 416 with Content-Range: bytes */SIZE.
void RunUnsatisfiable(TExtendedRun &ARun, const QByteArray &ARange, TCheck ACheck) {
  TExtRequest request;
  request.Range = ARange;
  const TExtReply reply = ARun.Request(request);
  if (!Answered(ARun, ARange, ACheck, reply))
    return;
  // Each case here starts at or past NumBytes, so the only fully right answer is 416 with a
  // complete length equal to that size.
  const qint64 size = ARun.Facts().NumBytes;
  if (reply.Status == 416) {
    const QString value = reply.Header("Content-Range");
    const TContentRange range = ParseContentRange(value);
    // A 416 without Content-Range is only a Warning; a present but wrong Content-Range is a Fail.
    if (value.isEmpty())
      ARun.Warning(Sent(ARange) + u" answered 416 without Content-Range: bytes */%1"_s.arg(size),
                   ACheck);
    else if (!range.Ok || !range.Unsatisfied || !range.Length || *range.Length != size)
      ARun.Fail(Sent(ARange) + u" answered 416 with Content-Range "_s + Echo(value) +
                    u", expected bytes */%1"_s.arg(size),
                ACheck);
    else
      ARun.Pass(Sent(ARange) + u" answered 416, Content-Range "_s + Echo(value), ACheck);
  } else if (reply.Status == 200) {
    // Ignoring the Range header is legal, so this is only Information.
    ARun.Information(Sent(ARange) + u" (beyond the content) answered 200 with the whole content"_s,
                     ACheck);
  } else if (reply.Status == 206) {
    // No byte at or past the end exists, so any 206 is a false answer.
    ARun.Fail(Sent(ARange) +
                  u" answered 206 for a start at or beyond the content size %1"_s.arg(size),
              ACheck);
  } else {
    ARun.Fail(Sent(ARange) + u" answered "_s + Echo(reply.StatusLine) +
                  u"; expected 416 with Content-Range: bytes */%1"_s.arg(size),
              ACheck);
  }
}

// Two ranges: multipart/byteranges with the right parts, or 200 with the whole content.
void RunTwoRanges(TExtendedRun &ARun, qint64 AFirstEnd, qint64 ASecondStart, qint64 ASecondEnd) {
  // Run passes 99, 200, 299, which gives "bytes=0-99,200-299".
  const QByteArray ranges = "bytes=0-" + QByteArray::number(AFirstEnd) + ',' +
                            QByteArray::number(ASecondStart) + '-' + QByteArray::number(ASecondEnd);
  TExtRequest request;
  request.Range = ranges;
  // The body is kept so the multipart parts can be read; the reply's own digest is not recorded,
  // since the per-part digests are recorded below instead.
  request.KeepBody = true;
  request.RecordDigest = false;
  const TExtReply reply = ARun.Request(request);
  const TCheck check = TCheck::RangesTwo;
  if (!Answered(ARun, ranges, check, reply))
    return;
  const qint64 size = ARun.Facts().NumBytes;
  if (reply.Status == 200) {
    // Several ranges answered with the whole content: a legitimate choice.
    const qint64 length = reply.ContentLength();
    if (length >= 0 && length != size)
      ARun.Fail(
          Sent(ranges) +
              u" answered 200 with Content-Length %1, content size %2"_s.arg(length).arg(size),
          check);
    else
      ARun.Information(Sent(ranges) + u" answered 200 with the whole content"_s, check);
    return;
  }
  // Every other status, 4xx included, is a Fail, because Answered already ruled out 5xx.
  if (reply.Status != 206) {
    ARun.Fail(Sent(ranges) + u" answered "_s + Echo(reply.StatusLine) +
                  u"; expected 206 multipart/byteranges or 200"_s,
              check);
    return;
  }
  const QString type = reply.Header("Content-Type");
  const TMediaType media = ParseMediaType(type);
  // A 206 that is not multipart/byteranges is judged as a single range below.
  if (!media.Ok || media.Type != u"multipart"_s || media.Subtype != u"byteranges"_s) {
    // One range that covers both is a legal answer.
    const TContentRange range = ParseContentRange(reply.Header("Content-Range"));
    // Example: "0-299" or "0-(size-1)" covers both; the answer's own bounds become the expected
    // case, so only lengths and body are checked against it.
    if (range.Ok && !range.Unsatisfied && range.First <= 0 && range.Last >= ASecondEnd) {
      CheckPartial(ARun, TCase{ranges, range.First, range.Last, check}, reply);
      return;
    }
    // One of the ranges alone, stated as it was sent: nothing false, but a
    // client that needs both must ask again.
    const bool firstAlone = range.Ok && range.First == 0 && range.Last == AFirstEnd;
    const bool secondAlone = range.Ok && range.First == ASecondStart && range.Last == ASecondEnd;
    // Both flags also require Ok, and an unsatisfied form never counts as one range alone.
    if (!range.Unsatisfied && (firstAlone || secondAlone)) {
      // The Warning is written only when every single-range check held; otherwise CheckPartial has
      // already written the Fails.
      if (CheckPartial(ARun, TCase{ranges, range.First, range.Last, check}, reply, false))
        ARun.Warning(
            Sent(ranges) + u" answered 206 with Content-Range "_s +
                Echo(reply.Header("Content-Range")) +
                u": served the %1 of two ranges"_s.arg(firstAlone ? u"first"_s : u"second"_s),
            check);
      return;
    }
    ARun.Fail(Sent(ranges) + u" answered 206 with Content-Type "_s + Echo(type) +
                  u" and Content-Range "_s + Echo(reply.Header("Content-Range")) +
                  u"; neither multipart/byteranges nor one range covering both"_s,
              check);
    return;
  }
  // A cut-off or missing body cannot be split into parts, so nothing is judged.
  if (reply.CutOff || !reply.Body) {
    ARun.Information(Sent(ranges) + u": multipart body too large to read"_s, check);
    return;
  }
  // Each part's bytes go into the digests that the byte comparison reads.
  std::vector<std::unique_ptr<QCryptographicHash>> hashes;
  const TByteRangesBody body =
      ReadByteRanges(*reply.Body, type, [&hashes](int APart, QByteArrayView AData) {
        // Parts are indexed from 0, and a hash is created for each part the first time its data
        // arrives; a part delivered in several pieces adds to the same hash.
        while (int(hashes.size()) <= APart)
          hashes.push_back(std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256));
        hashes[APart]->addData(AData);
      });
  // The reasons are the parser's error, each part's findings and a count mismatch, joined and cut
  // to 300 characters.
  if (!body.Ok || body.Parts.size() != 2) {
    QStringList why;
    if (!body.Error.isEmpty())
      why << body.Error;
    for (const TBodyPart &part : body.Parts)
      why << part.Findings;
    if (body.Parts.size() != 2)
      why << u"%1 parts instead of 2"_s.arg(body.Parts.size());
    ARun.Fail(Sent(ranges) + u" answered multipart/byteranges that does not hold the ranges: "_s +
                  why.join(u"; "_s).left(300),
              check);
    return;
  }
  // Row i holds the first and last byte expected of part i: 0-99 and 200-299 as called from Run.
  const qint64 expected[2][2] = {{0, AFirstEnd}, {ASecondStart, ASecondEnd}};
  for (int i = 0; i < 2; ++i) {
    const TContentRange &range = body.Parts.at(i).Range;
    // A part whose complete length is "*" has no Length and passes that test.
    if (range.First != expected[i][0] || range.Last != expected[i][1] ||
        (range.Length && *range.Length != size)) {
      ARun.Fail(Sent(ranges) +
                    u": part %1 has Content-Range bytes %2-%3, expected %4-%5/%6"_s.arg(i + 1)
                        .arg(range.First)
                        .arg(range.Last)
                        .arg(expected[i][0])
                        .arg(expected[i][1])
                        .arg(size),
                check);
      return;
    }
  }
  // Bounded by hashes.size() as well, because a part that delivered no data has no hash.
  for (int i = 0; i < 2 && i < int(hashes.size()); ++i) {
    const TBodyPart &part = body.Parts.at(i);
    ARun.RecordBody({u"Range "_s + QString::fromLatin1(ranges) + u" part %1"_s.arg(i + 1),
                     part.Range.First, part.Size, hashes[i]->result(), true});
  }
  ARun.Pass(Sent(ranges) + u" answered 206 multipart/byteranges with both parts"_s, check);
}

// Malformed: 200 (Range ignored) or 416; never a 5xx or a reset.
void RunMalformed(TExtendedRun &ARun, const QByteArray &ARange, TCheck ACheck) {
  TExtRequest request;
  request.Range = ARange;
  // No digest is recorded for malformed requests; only the status is judged.
  request.RecordDigest = false;
  const TExtReply reply = ARun.Request(request);
  // Answered is not used here because a 5xx needs the malformed wording and the expected statuses.
  if (!reply.Answered) {
    ARun.Fail(Sent(ARange) + u" (malformed): no answer: "_s + reply.Error, ACheck);
    return;
  }
  // Any other status, such as 206 or 400, is only a Warning.
  if (reply.Status == 200 || reply.Status == 416)
    ARun.Pass(Sent(ARange) + u" (malformed) answered "_s + Echo(reply.StatusLine), ACheck);
  else if (reply.Status >= 500)
    ARun.Fail(Sent(ARange) + u" (malformed) answered "_s + Echo(reply.StatusLine) +
                  u"; expected 200 or 416"_s,
              ACheck);
  else
    ARun.Warning(Sent(ARange) + u" (malformed) answered "_s + Echo(reply.StatusLine) +
                     u"; expected 200 or 416"_s,
                 ACheck);
}

void Run(TExtendedRun &ARun) {
  const qint64 size = ARun.Facts().NumBytes;
  // The smallest cases need room: a 1000-byte suffix, a tail of 100 bytes and two ranges ending at
  // byte 299.
  if (!ARun.Facts().Initialized || size < 1024) {
    ARun.Information(u"Content size unknown or below 1024 bytes: range matrix not run"_s,
                     TCheck::RangesNotRun);
    return;
  }
  // Example: size 5000 gives "bytes=2500-" expecting 2500-4999, "bytes=-1000" expecting 4000-4999,
  // and "bytes=4900-6000" clipped to 4900-4999.
  const qint64 middle = size / 2;
  const qint64 suffix = 1000;
  const qint64 tailStart = size - 100;
  const struct {
    TCase Case;
    QString What;
  } satisfiable[] = {
      {{"bytes=0-", 0, size - 1, TCheck::RangesOpenStart}, u"open range from the start"_s},
      {{"bytes=" + QByteArray::number(middle) + '-', middle, size - 1, TCheck::RangesOpen},
       u"open range"_s},
      {{"bytes=-" + QByteArray::number(suffix), size - suffix, size - 1, TCheck::RangesSuffix},
       u"suffix range"_s},
      {{"bytes=" + QByteArray::number(tailStart) + '-' + QByteArray::number(size + 1000), tailStart,
        size - 1, TCheck::RangesEndBeyond},
       u"end beyond the content"_s},
  };
  for (const auto &item : satisfiable) {
    // Stopping is checked before each request, so a stopped run ends between requests and never in
    // the middle of one.
    if (ARun.Stopping())
      return;
    RunSatisfiable(ARun, item.Case, item.What);
  }
  // For size 5000 these are "bytes=5000-", the first offset past the last byte, and "bytes=6000-".
  const std::pair<QByteArray, TCheck> unsatisfiable[] = {
      {"bytes=" + QByteArray::number(size) + '-', TCheck::RangesStartAtEnd},
      {"bytes=" + QByteArray::number(size + 1000) + '-', TCheck::RangesStartBeyond}};
  for (const auto &[range, check] : unsatisfiable) {
    if (ARun.Stopping())
      return;
    RunUnsatisfiable(ARun, range, check);
  }
  if (ARun.Stopping())
    return;
  // Both ranges lie inside the 1024 bytes that the guard above requires.
  RunTwoRanges(ARun, 99, 200, 299);
  const std::pair<QByteArray, TCheck> malformed[] = {
      {"bytes=abc", TCheck::RangesMalformedText}, {"bytes=5-3", TCheck::RangesMalformedReversed}};
  for (const auto &[range, check] : malformed) {
    if (ARun.Stopping())
      return;
    RunMalformed(ARun, range, check);
  }
}

} // namespace

// The group's name, title, description lines and the Run function it calls.
TExtendedGroup ExtendedGroupRanges() {
  return {u"ranges"_s,
          u"Range requests: the range matrix"_s,
          {u"Issue GET commands with open, middle, suffix, clipped, unsatisfiable, multiple and "
           u"malformed Range requests"_s},
          &Run};
}
