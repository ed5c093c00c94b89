// Extended check "large": offsets at the 2 GiB and 4 GiB marks, where
// 32-bit arithmetic wraps. Each range is read twice: on its own, and inside
// a range that starts 4 KiB before the mark; each Content-Range must be the
// one asked for, and the bytes must equal the same offsets of section 6's
// full download (without one, the two reads must agree). Content-Length
// values of every answer must fit 63 bits.

#include "ExtendedChecks.h"
#include "GrammarBasics.h"
#include "HttpGrammar.h"
#include "TempFileStream.h"

#include <QCryptographicHash>
#include <QIODevice>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 Span = 4096; // bytes read at each mark, and before it

QString Echo(const QString &AText) {
  return QuotedEcho(AText, 120);
}

// One range request; its bytes (at most 2 × Span) or an error text.
struct TRead {
  bool Ok = false;
  QByteArray Bytes;
};

TRead ReadRange(TExtendedRun &ARun, qint64 AFirst, qint64 ALast) {
  const QByteArray range = "bytes=" + QByteArray::number(AFirst) + '-' + QByteArray::number(ALast);
  const QString sent = u"Range: "_s + QString::fromLatin1(range);
  const TCheck check = TCheck::LargeRange;
  TExtRequest request;
  request.Range = range;
  request.KeepBody = true;
  request.BodyLimit = 2 * Span;
  const TExtReply reply = ARun.Request(request);
  if (!reply.Answered) {
    ARun.Fail(sent + u": no answer: "_s + reply.Error, check);
    return {};
  }
  if (reply.Status != 206) {
    ARun.Fail(sent + u" answered "_s + Echo(reply.StatusLine) + u"; expected 206"_s, check);
    return {};
  }
  const QString value = reply.Header("Content-Range");
  const TContentRange parsed = ParseContentRange(value);
  const qint64 size = ARun.Facts().NumBytes;
  if (!parsed.Ok || parsed.Unsatisfied || parsed.First != AFirst || parsed.Last != ALast ||
      (parsed.Length && *parsed.Length != size)) {
    ARun.Verdict(TVerdictKind::Fail,
                 sent + u": Content-Range "_s + Echo(value) +
                     u", expected bytes %1-%2/%3"_s.arg(AFirst).arg(ALast).arg(size),
                 check, double(AFirst),
                 parsed.Ok ? std::optional<double>(parsed.First) : std::nullopt);
    return {};
  }
  const qint64 expected = ALast - AFirst + 1;
  if (reply.BodyBytes != expected || !reply.Body) {
    ARun.Fail(sent + u": body of %1 bytes, expected %2"_s.arg(reply.BodyBytes).arg(expected),
              check);
    return {};
  }
  return {true, reply.Body->readAll()};
}

void CheckLengths(TExtendedRun &ARun) {
  for (const TExchangeEvent &exchange : ARun.Facts().Exchanges) {
    for (const QString &value : HeaderValues(exchange.ResponseHead, "Content-Length")) {
      for (const QString &item : value.split(u',')) {
        qint64 number = 0;
        const TDecimalResult result = ParseDecimal(QStringView(item).trimmed(), number);
        if (result == TDecimalResult::TooLarge)
          ARun.Fail(u"Content-Length "_s + Echo(value) + u" does not fit 63 bits"_s,
                    TCheck::LargeContentLength);
        else if (item.trimmed().startsWith(u'-'))
          ARun.Fail(u"Content-Length "_s + Echo(value) + u" is negative"_s,
                    TCheck::LargeContentLength);
      }
    }
  }
}

void Run(TExtendedRun &ARun) {
  CheckLengths(ARun);
  const qint64 size = ARun.Facts().NumBytes;
  constexpr qint64 TwoGiB = qint64(1) << 31;
  if (size <= TwoGiB) {
    ARun.Information(u"Content of %1 bytes: no offsets beyond 2 GiB to check"_s.arg(size),
                     TCheck::LargeNotRun);
    return;
  }
  const qint64 marks[] = {TwoGiB - 1, TwoGiB, 2 * TwoGiB - 1, 2 * TwoGiB};
  for (const qint64 mark : marks) {
    if (ARun.Stopping())
      return;
    if (mark >= size)
      continue;
    const qint64 last = std::min(mark + Span - 1, size - 1);
    const TRead own = ReadRange(ARun, mark, last);
    if (!own.Ok)
      continue;
    const TRead around = ReadRange(ARun, mark - Span, last);
    if (!around.Ok)
      continue;
    const TCheck check = TCheck::LargeOffsets;
    // Against the full download when there is one: a server whose offsets
    // wrap answers both ranges from the same wrong place.
    if (QIODevice *full = ARun.FullBody(); full != nullptr && full->size() > last) {
      const QByteArray reference = RegionSha256(*full, mark - Span, last - mark + 1 + Span);
      const QByteArray ownSha = QCryptographicHash::hash(own.Bytes, QCryptographicHash::Sha256);
      const QByteArray aroundSha =
          QCryptographicHash::hash(around.Bytes, QCryptographicHash::Sha256);
      const QByteArray ownReference = RegionSha256(*full, mark, last - mark + 1);
      if (reference.isEmpty() || ownReference.isEmpty())
        ARun.Fail(u"Bytes from offset %1: the full content cannot be read back"_s.arg(mark), check);
      else if (ownSha != ownReference)
        ARun.Fail(u"Bytes from offset %1 differ from the same offsets of the full content "
                  u"(offsets wrap?)"_s.arg(mark),
                  check);
      else if (aroundSha != reference)
        ARun.Fail(u"Bytes from offset %1 inside a range starting %2 bytes before differ from "
                  u"the same offsets of the full content (offsets wrap?)"_s.arg(mark)
                      .arg(Span),
                  check);
      else
        ARun.Pass(u"Bytes from offset %1 equal the same offsets of the full content, alone and "
                  u"inside a range starting %2 bytes before"_s.arg(mark)
                      .arg(Span),
                  check);
      continue;
    }
    if (around.Bytes.mid(Span) == own.Bytes)
      ARun.Pass(
          u"Bytes from offset %1 equal those of a range starting %2 bytes before"_s.arg(mark).arg(
              Span),
          check);
    else
      ARun.Fail(u"Bytes from offset %1 differ from those of a range starting %2 bytes before "
                u"(offsets wrap?)"_s.arg(mark)
                    .arg(Span),
                check);
  }
}

} // namespace

TExtendedGroup ExtendedGroupLarge() {
  return {u"large"_s,
          u"Offsets beyond 2 GiB and 4 GiB"_s,
          {u"Issue GET commands with Range requests that start at 2^31-1, 2^31, 2^32-1 and 2^32"_s},
          &Run};
}
