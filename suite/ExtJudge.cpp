/*
 * Turns what the extended checks observed into TJudgment verdicts, each a kind plus a text. The
 * Classify functions first reduce an answer's status, transport error and returned range or header
 * to a TRangeOutcome or TTimeSeekOutcome. The Judge functions then weigh those outcomes against
 * what the server promised. Each Judge function builds a sentence of what was seen, usually
 * followed by a reason, and tests its cases in an order where a broken answer is reported before a
 * broken promise, and that before an advertising mismatch. Time seek samples go through
 * JudgeTimeSeekAnswer one by one and JudgeTimeSeekMovement as a set, Percentile feeds
 * JudgeLatency, and none of these functions makes a request.
 */
#include "ExtJudge.h"

#include "GrammarBasics.h"
#include "NptRange.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

TJudgment Make(TVerdictKind AKind, const QString &AText) {
  return TJudgment{AKind, AText};
}

// Only an exact 206 counts as a working seek; Wrong, Ignored, Refused and Broken all count as no
// seeking.
bool Seeks(TRangeOutcome AOutcome) {
  return AOutcome == TRangeOutcome::Honoured;
}

} // namespace

// Always three decimals, so 0.3 becomes 0.300 s and 1.23456 becomes 1.235 s.
QString SecondsText(double ASeconds) {
  return u"%1 s"_s.arg(ASeconds, 0, 'f', 3);
}

QString RangeOutcomeText(TRangeOutcome AOutcome) {
  switch (AOutcome) {
  case TRangeOutcome::Honoured:
    return u"answered 206 with the asked range"_s;
  case TRangeOutcome::Ignored:
    return u"answered 200 with the whole content"_s;
  case TRangeOutcome::Wrong:
    return u"answered 206 with another range than asked"_s;
  case TRangeOutcome::Refused:
    return u"refused with a 4xx status"_s;
  case TRangeOutcome::Broken:
    return u"answered with a 5xx status, a reset or not at all"_s;
  }
  // Reached only for a value outside the listed enumerators, giving an empty text.
  return {};
}

QString TimeSeekOutcomeText(TTimeSeekOutcome AOutcome) {
  switch (AOutcome) {
  case TTimeSeekOutcome::Answered:
    return u"answered with a TimeSeekRange.dlna.org header"_s;
  case TTimeSeekOutcome::Ignored:
    return u"answered 200 without a TimeSeekRange.dlna.org header"_s;
  case TTimeSeekOutcome::Refused:
    return u"refused with a 4xx status"_s;
  case TTimeSeekOutcome::Broken:
    return u"answered with a 5xx status, a reset or not at all"_s;
  }
  return {};
}

TRangeOutcome ClassifyRangeAnswer(int AStatus, bool AError, qint64 AAskedFirst, qint64 AAskedLast,
                                  qint64 ARangeFirst, qint64 ARangeLast) {
  // Status 0 stands for no answer and joins the 5xx as Broken; 4xx is tested before AError, so a
  // 404 cut off mid-transfer is still Refused, while a 2xx with a transport error is Broken.
  if (AStatus >= 500 || AStatus == 0)
    return TRangeOutcome::Broken;
  if (AStatus >= 400)
    return TRangeOutcome::Refused;
  if (AError)
    return TRangeOutcome::Broken;
  // Both bounds must match exactly: asking 0-99 and getting 0-199 is Wrong.
  if (AStatus == 206)
    return ARangeFirst == AAskedFirst && ARangeLast == AAskedLast ? TRangeOutcome::Honoured
                                                                  : TRangeOutcome::Wrong;
  if (AStatus == 200)
    return TRangeOutcome::Ignored;
  // Every remaining status below 400, such as 204 or a 3xx, is Wrong.
  return TRangeOutcome::Wrong;
}

TTimeSeekOutcome ClassifyTimeSeekAnswer(int AStatus, bool AError, bool AHasTimeSeekHeader) {
  if (AStatus >= 500 || AStatus == 0)
    return TTimeSeekOutcome::Broken;
  if (AStatus >= 400)
    return TTimeSeekOutcome::Refused;
  if (AError)
    return TTimeSeekOutcome::Broken;
  // Below 400 and without error only the header decides, so even a 3xx carrying it counts as
  // Answered.
  return AHasTimeSeekHeader ? TTimeSeekOutcome::Answered : TTimeSeekOutcome::Ignored;
}

TJudgment JudgeByteSeekPromise(bool AByteSeekBit, const QString &AAcceptRanges,
                               TRangeOutcome AOutcome) {
  // Only the whole value bytes, in any case, advertises ranges; none or an empty value does not.
  const bool advertised = AAcceptRanges.compare(u"bytes"_s, Qt::CaseInsensitive) == 0;
  const QString seen = u"DLNA.ORG_OP byte-seek bit %1, Accept-Ranges %2, a range request %3"_s.arg(
      AByteSeekBit ? u"1"_s : u"0"_s,
      AAcceptRanges.isEmpty() ? u"absent"_s : QuotedEcho(AAcceptRanges),
      RangeOutcomeText(AOutcome));
  // A broken or wrong range answer fails whatever the bit says, so it is tested first.
  if (AOutcome == TRangeOutcome::Broken || AOutcome == TRangeOutcome::Wrong)
    return Make(TVerdictKind::Fail, seen + u"; a well-formed range request must be served right"_s);
  // Bit set but the request was ignored with a 200 or refused with a 4xx: the promise is false.
  if (AByteSeekBit && !Seeks(AOutcome))
    return Make(TVerdictKind::Fail, seen + u"; the byte-seek bit promises ranges"_s);
  if (!AByteSeekBit && Seeks(AOutcome))
    return Make(
        TVerdictKind::Warning,
        seen + u"; ranges work but the byte-seek bit hides them: renderers offer no seeking"_s);
  // From here the bit and the outcome agree and only Accept-Ranges can still disagree; bit 1,
  // Honoured and bytes reach the Pass at the end.
  if (AByteSeekBit && !advertised)
    return Make(TVerdictKind::Warning, seen + u"; expected Accept-Ranges: bytes beside the bit"_s);
  if (!AByteSeekBit && advertised)
    return Make(TVerdictKind::Warning,
                seen + u"; Accept-Ranges: bytes is sent although ranges are not served"_s);
  if (!AByteSeekBit)
    return Make(TVerdictKind::Information, seen + u"; no byte seek, and none promised"_s);
  return Make(TVerdictKind::Pass, seen);
}

TJudgment JudgeTimeSeekPromise(bool ATimeSeekBit, TTimeSeekOutcome AOutcome) {
  const QString seen = u"DLNA.ORG_OP time-seek bit %1, a time seek %2"_s.arg(
      ATimeSeekBit ? u"1"_s : u"0"_s, TimeSeekOutcomeText(AOutcome));
  // Refused with the bit clear is not a break and ends as Information below.
  if (AOutcome == TTimeSeekOutcome::Broken)
    return Make(TVerdictKind::Fail, seen + u"; a well-formed request must not break"_s);
  const bool works = AOutcome == TTimeSeekOutcome::Answered;
  if (ATimeSeekBit && !works)
    return Make(TVerdictKind::Fail, seen + u"; the time-seek bit promises time seek"_s);
  // Unlike an unpromised byte seek, an unpromised working time seek is only Information.
  if (!ATimeSeekBit && works)
    return Make(TVerdictKind::Information,
                seen + u"; time seek works but is not promised: renderers will not use it"_s);
  if (!ATimeSeekBit)
    return Make(TVerdictKind::Information, seen + u"; no time seek, and none promised"_s);
  return Make(TVerdictKind::Pass, seen);
}

TJudgment JudgeConversion(std::optional<bool> AConverted, qint64 AFirstLength,
                          qint64 ASecondLength) {
  // nullopt means the CI parameter was not sent, which is kept apart from CI=0.
  const QString ci = !AConverted   ? u"DLNA.ORG_CI absent"_s
                     : *AConverted ? u"DLNA.ORG_CI=1 (converted)"_s
                                   : u"DLNA.ORG_CI=0 (not converted)"_s;
  const auto length = [](qint64 AValue) {
    return AValue < 0 ? u"none"_s : QString::number(AValue);
  };
  const QString seen = u"%1, Content-Length of two answers to the same request %2 and %3"_s.arg(
      ci, length(AFirstLength), length(ASecondLength));
  // Two missing lengths (-1 and -1) are not stable: stability needs a known length seen twice.
  const bool stable = AFirstLength >= 0 && AFirstLength == ASecondLength;
  // Converted content never gets more than Information, whether its length holds or not.
  if (AConverted.value_or(false))
    return Make(TVerdictKind::Information,
                seen + (stable ? u"; converted content of stable length"_s
                               : u"; converted content may change between answers"_s));
  // AConverted can only hold false here, since true returned above; an explicit CI=0 with a
  // changing length fails, while an absent CI at the next test is only a Warning.
  if (!stable && AConverted)
    return Make(TVerdictKind::Fail,
                seen + u"; content stated as not converted must have one length"_s);
  if (!stable)
    return Make(TVerdictKind::Warning,
                seen + u"; the length changes between answers: renderers cannot seek by it"_s);
  return Make(TVerdictKind::Pass, seen);
}

TJudgment JudgeTransferMode(bool AHasFlags, bool AStreamingFlag, int AStatus,
                            const QString &AAnswer) {
  const QString seen =
      u"streaming transfer flag %1, the answer to transferMode.dlna.org: Streaming: status %2, transferMode.dlna.org %3"_s
          .arg(!AHasFlags       ? u"unknown (no DLNA.ORG_FLAGS)"_s
               : AStreamingFlag ? u"set"_s
                                : u"not set"_s)
          .arg(AStatus)
          .arg(AAnswer.isEmpty() ? u"absent"_s : QuotedEcho(AAnswer));
  // Only the exact mode Streaming, ignoring case, counts as echoed.
  const bool echoed = AAnswer.compare(u"Streaming"_s, Qt::CaseInsensitive) == 0;
  if (AStatus >= 500 || AStatus == 0)
    return Make(TVerdictKind::Fail, seen + u"; a well-formed request must not break"_s);
  // The streaming flag counts only when FLAGS could be read; with unknown flags an echoed
  // Streaming is not held against the flag either.
  if (AStreamingFlag && AHasFlags) {
    if (AStatus >= 400)
      return Make(TVerdictKind::Fail, seen + u"; the flag promises streaming transfer"_s);
    // A 2xx or 3xx without the echo is only a Warning; a 4xx has already failed.
    if (!echoed)
      return Make(TVerdictKind::Warning,
                  seen + u"; expected transferMode.dlna.org: Streaming in the answer"_s);
    return Make(TVerdictKind::Pass, seen);
  }
  if (echoed && AHasFlags)
    return Make(TVerdictKind::Warning,
                seen + u"; streaming transfer is served but the flag does not say so"_s);
  // A 2xx naming another mode, such as Interactive, is a Warning; a 3xx or 4xx naming another mode
  // falls to Information.
  if (!echoed && AStatus < 300 && !AAnswer.isEmpty())
    return Make(TVerdictKind::Warning, seen + u"; the answer names another mode than asked"_s);
  return Make(TVerdictKind::Information, seen);
}

std::optional<QString> RealTimeInfoError(const QString &AValue) {
  static const QString prefix = u"DLNA.ORG_TLAG="_s;
  if (!AValue.startsWith(prefix))
    return u"%1 does not start with \"DLNA.ORG_TLAG=\""_s.arg(QuotedEcho(AValue));
  const QStringView lag = QStringView(AValue).mid(prefix.size());
  if (lag == u"*")
    return std::nullopt;
  // Lags longer than 40 characters are rejected before the parser sees them, so that message
  // carries no parser detail.
  if (lag.size() > 40)
    return u"%1: the lag is neither \"*\" nor an npt time"_s.arg(QuotedEcho(AValue));
  QString error;
  // Only success or failure of the parse is used; the parsed time is discarded and the parser's
  // error text is quoted.
  if (!ParseNptTimeMs(lag, &error))
    return u"%1: the lag is neither \"*\" nor an npt time (%2)"_s.arg(QuotedEcho(AValue), error);
  return std::nullopt;
}

TJudgment JudgeAskedVsUnasked(TRangeOutcome AWith, TRangeOutcome AWithout, bool AFeaturesWith,
                              bool AFeaturesWithout) {
  const QString seen =
      u"a range request with getcontentFeatures.dlna.org: 1 %1, without it %2"_s.arg(
          RangeOutcomeText(AWith), RangeOutcomeText(AWithout));
  // Only the unasked answer's break fails here; a break that happens only when asked differs from
  // the unasked outcome and becomes the Warning below.
  if (AWithout == TRangeOutcome::Broken || AWithout == TRangeOutcome::Wrong)
    return Make(TVerdictKind::Fail, seen + u"; a well-formed range request must be served right"_s);
  if (AWith != AWithout)
    return Make(
        TVerdictKind::Warning,
        seen +
            u"; seeking must not depend on that header: renderers that do not send it cannot seek"_s);
  // Legal, but a renderer that does not ask then sees no promises and offers no seeking.
  if (AFeaturesWith != AFeaturesWithout)
    return Make(TVerdictKind::Warning,
                seen + u"; contentFeatures.dlna.org is sent only %1: renderers that do not ask "
                       u"see no DLNA promises"_s.arg(AFeaturesWith ? u"when asked for"_s
                                                                   : u"when not asked for"_s));
  return Make(TVerdictKind::Pass, seen + u"; the same seeking either way"_s);
}

QList<TJudgment> JudgeTimeSeekAnswer(const TTimeSeekSample &ASample) {
  QList<TJudgment> out;
  const QString asked = u"npt=%1-"_s.arg(NptSeconds(ASample.AskedMs), 0, 'f', 3);
  // No TimeSeekRange.dlna.org header yields no judgments at all.
  if (ASample.AnswerHeader.isEmpty())
    return out;
  const TNptAnswer answer = ParseNptAnswer(ASample.AnswerHeader);
  // A header that does not parse is a Warning and stops here, so no start or byte checks follow.
  if (!answer.Ok) {
    out += Make(TVerdictKind::Warning, u"asked %1, TimeSeekRange.dlna.org answered %2: %3"_s.arg(
                                           asked, QuotedEcho(ASample.AnswerHeader), answer.Error));
    return out;
  }
  // The start may miss by up to 1000 ms inclusive: asked 10000 and stated 11000 passes, while
  // stated 11200 gives a drift of 1200 and fails.
  const qint64 drift = std::llabs(answer.StartMs - ASample.AskedMs);
  if (drift > 1000)
    out +=
        Make(TVerdictKind::Fail,
             u"asked %1, the answer states a start of %2 s, %3 s away (at most 1 s expected)"_s.arg(
                 asked, QString::number(NptSeconds(answer.StartMs), 'f', 3),
                 QString::number(NptSeconds(drift), 'f', 3)));
  else
    out +=
        Make(TVerdictKind::Pass, u"asked %1, the answer states a start of %2 s"_s.arg(
                                     asked, QString::number(NptSeconds(answer.StartMs), 'f', 3)));
  if (answer.HasBytes) {
    // Byte ranges are inclusive, so bytes=100-199 spans 100 bytes.
    const qint64 span = answer.LastByte - answer.FirstByte + 1;
    // The Content-Length comparison wins; the body count is checked only when the length is
    // unknown or agrees, and only when BodyComplete is set.
    if (ASample.ContentLength >= 0 && span != ASample.ContentLength)
      out += Make(TVerdictKind::Fail,
                  u"asked %1, bytes=%2-%3 states %4 bytes, Content-Length is %5"_s.arg(asked)
                      .arg(answer.FirstByte)
                      .arg(answer.LastByte)
                      .arg(span)
                      .arg(ASample.ContentLength));
    else if (ASample.BodyComplete && ASample.BodyBytes != span)
      out += Make(TVerdictKind::Fail,
                  u"asked %1, bytes=%2-%3 states %4 bytes, the body held %5"_s.arg(asked)
                      .arg(answer.FirstByte)
                      .arg(answer.LastByte)
                      .arg(span)
                      .arg(ASample.BodyBytes));
  }
  return out;
}

QList<TJudgment> JudgeTimeSeekMovement(const QList<TTimeSeekSample> &ASamples) {
  QList<TJudgment> out;
  // Every pair is compared once: five samples give 10 pairs, so one repeated body can produce
  // several Fails.
  for (qsizetype i = 0; i < ASamples.size(); ++i)
    for (qsizetype j = i + 1; j < ASamples.size(); ++j) {
      const TTimeSeekSample &a = ASamples[i];
      const TTimeSeekSample &b = ASamples[j];
      // Pairs with no answer on either side, or asked for the same start, say nothing about
      // movement.
      if (a.AnswerHeader.isEmpty() || b.AnswerHeader.isEmpty() || a.AskedMs == b.AskedMs)
        continue;
      const TNptAnswer first = ParseNptAnswer(a.AnswerHeader);
      const TNptAnswer second = ParseNptAnswer(b.AnswerHeader);
      if (!first.Ok || !second.Ok || first.StartMs == second.StartMs)
        continue;
      // An empty digest never matches, so a sample without one is never blamed; equal digests mean
      // the claimed move sent identical bytes.
      if (!a.BodyDigest.isEmpty() && a.BodyDigest == b.BodyDigest)
        out += Make(
            TVerdictKind::Fail,
            u"time seeks to npt %1 s and %2 s state different starts (%3 s and %4 s) but send the same bytes"_s
                .arg(QString::number(NptSeconds(a.AskedMs), 'f', 3),
                     QString::number(NptSeconds(b.AskedMs), 'f', 3),
                     QString::number(NptSeconds(first.StartMs), 'f', 3),
                     QString::number(NptSeconds(second.StartMs), 'f', 3)));
    }
  return out;
}

TJudgment JudgeTimeSeekOffset(qint64 AAskedMs, double AByteRate, qint64 AFoundOffset) {
  // Rounded to the nearest byte: an NptSeconds of 10 at 50000 bytes/s expects byte 500000.
  const qint64 expected = std::llround(NptSeconds(AAskedMs) * AByteRate);
  // A negative AFoundOffset is read as variable byte rate; both outcomes are Information, never a
  // Fail.
  if (AFoundOffset < 0)
    return Make(
        TVerdictKind::Information,
        u"the body of npt %1 s does not start at %2 × byte rate (byte %3): content of variable byte rate"_s
            .arg(QString::number(NptSeconds(AAskedMs), 'f', 3),
                 QString::number(NptSeconds(AAskedMs), 'f', 3))
            .arg(expected));
  // The offset is signed: found 498000 against expected 500000 prints -2000.
  return Make(
      TVerdictKind::Information,
      u"the body of npt %1 s starts at byte %2; %1 × byte rate is byte %3 (offset %4 bytes)"_s
          .arg(QString::number(NptSeconds(AAskedMs), 'f', 3))
          .arg(AFoundOffset)
          .arg(expected)
          .arg(AFoundOffset - expected));
}

TJudgment JudgeNegativeTimeSeek(TNegativeTimeSeek AKind, int AStatus, const QString &AError,
                                bool AHasTimeSeekHeader) {
  QString what;
  QList<int> expected;
  // Each kind fixes the wording and the accepted statuses; only BeyondDuration accepts two.
  switch (AKind) {
  case TNegativeTimeSeek::WithoutTimeSeekBit:
    what = u"a time seek to content without the time-seek bit"_s;
    expected = {406};
    break;
  case TNegativeTimeSeek::MalformedNpt:
    what = u"a time seek to \"npt=abc-\""_s;
    expected = {400};
    break;
  case TNegativeTimeSeek::BeyondDuration:
    what = u"a time seek beyond the duration"_s;
    expected = {416, 400};
    break;
  }
  QStringList expectedText;
  for (int status : expected)
    expectedText += QString::number(status);
  // Status 0 means no answer, so the transport error is shown in place of a status.
  const QString seen = u"%1 got %2 (expected %3)"_s.arg(
      what, AStatus == 0 ? u"no answer: %1"_s.arg(AError) : u"status %1"_s.arg(AStatus),
      expectedText.join(u" or "_s));
  // An expected status passes first, even when a TimeSeekRange.dlna.org header came with it.
  if (expected.contains(AStatus))
    return Make(TVerdictKind::Pass, seen);
  if (AStatus == 0 || AStatus >= 500)
    return Make(TVerdictKind::Fail, seen + u"; never a 5xx or a reset"_s);
  // A header on any other non-5xx answer past the end fails; the same for malformed npt is only a
  // Warning.
  if (AKind == TNegativeTimeSeek::BeyondDuration && AHasTimeSeekHeader)
    return Make(TVerdictKind::Fail, seen + u"; the answer claims a time beyond the content"_s);
  if (AKind == TNegativeTimeSeek::MalformedNpt && AHasTimeSeekHeader)
    return Make(TVerdictKind::Warning, seen + u"; a malformed time was answered as a time seek"_s);
  // Remaining 2xx answers without the header ignored the seek; a 3xx or another 4xx ends as plain
  // Information.
  if (!AHasTimeSeekHeader && AStatus < 300)
    return Make(TVerdictKind::Information, seen + u"; the time seek header was ignored"_s);
  return Make(TVerdictKind::Information, seen);
}

// Sorts its own by-value copy. Nearest rank: ten samples at p95 give rank ceil(9.5) = 10 and index
// 9, at p50 rank 5 and index 4; p0 gives rank 0, clamped to index 0.
std::optional<double> Percentile(QList<double> ASamples, double AP) {
  if (ASamples.isEmpty())
    return std::nullopt;
  std::sort(ASamples.begin(), ASamples.end());
  const double rank = std::ceil(std::clamp(AP, 0.0, 100.0) / 100.0 * double(ASamples.size()));
  const qsizetype index = std::clamp<qsizetype>(qsizetype(rank) - 1, 0, ASamples.size() - 1);
  return ASamples[index];
}

QList<TJudgment> JudgeLatency(const TLatencyFigures &AFigures) {
  QList<TJudgment> out;
  const auto line = [&](const QString &AName, const QList<double> &ASamples, bool ARate) {
    const auto p50 = Percentile(ASamples, 50);
    const auto p95 = Percentile(ASamples, 95);
    // An empty figure produces no line; p95 is then empty as well, so it needs no separate test.
    if (!p50)
      return;
    const auto text = [ARate](double AValue) {
      // Throughput is rounded to whole bytes per second; times go through SecondsText.
      return ARate ? u"%1 bytes/s"_s.arg(qint64(std::llround(AValue))) : SecondsText(AValue);
    };
    out += Make(TVerdictKind::Information,
                u"%1, %2 over %3 seeks: p50 %4, p95 %5"_s.arg(AFigures.Kind, AName)
                    .arg(ASamples.size())
                    .arg(text(*p50), text(*p95)));
  };
  line(u"connect"_s, AFigures.Connect, false);
  line(u"time to first byte"_s, AFigures.FirstByte, false);
  line(u"time to the first second of media"_s, AFigures.FirstSecond, false);
  line(u"throughput"_s, AFigures.BytesPerSecond, true);
  // The limit is strict, so a p95 of exactly 1.000 s raises nothing; connect time and throughput
  // never raise a Warning.
  if (const auto p95 = Percentile(AFigures.FirstByte, 95); p95 && *p95 > LatencyLimitSeconds)
    out += Make(TVerdictKind::Warning,
                u"%1: p95 time to first byte %2 exceeds %3; renderers give up on slow seeks"_s.arg(
                    AFigures.Kind, SecondsText(*p95), SecondsText(LatencyLimitSeconds)));
  // An empty FirstSecond, meaning unknown, yields neither a line nor a Warning.
  if (const auto p95 = Percentile(AFigures.FirstSecond, 95); p95 && *p95 > LatencyLimitSeconds)
    out += Make(
        TVerdictKind::Warning,
        u"%1: p95 time to the first second of media %2 exceeds %3; a renderer's buffer runs dry"_s
            .arg(AFigures.Kind, SecondsText(*p95), SecondsText(LatencyLimitSeconds)));
  return out;
}
