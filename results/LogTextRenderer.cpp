/*
 * Maps each result event to the texts the results log shows for it, by visiting the event variant
 * with TTexts, whose overload for each alternative builds the list. The static helpers build the
 * verdict, measurement, heading and skip lines that TTexts and other callers share. An empty list
 * means the event adds nothing to the log; an empty string in the list is an empty line.
 */
#include "LogTextRenderer.h"

using namespace Qt::StringLiterals;

namespace {

// The line of 53 "+" that opens every section and closes the last.
const QString Separator(53, u'+');

QString Digits(qint64 AValue) {
  return QString::number(AValue);
}

// Every kind but Received starts with the event's preformatted Stamp; Received and CutOff print
// Bytes, End prints Total.
QStringList ProgressTexts(const TProgressEvent &AEvent) {
  switch (AEvent.Kind) {
  case TProgressEvent::TKind::Begin:
    return {AEvent.Stamp + u" Start of receiving media"_s};
  case TProgressEvent::TKind::Received:
    return {u".. media received ( "_s + Digits(AEvent.Bytes) + u" bytes )"_s};
  case TProgressEvent::TKind::CutOff:
    return {AEvent.Stamp + u' ' + AEvent.Text + u" ( "_s + Digits(AEvent.Bytes) + u" bytes )"_s};
  case TProgressEvent::TKind::Closing:
    return {AEvent.Stamp + u" Closing HTTP connection"_s};
  case TProgressEvent::TKind::End:
    return {AEvent.Stamp + u" End of receiving media ( total "_s + Digits(AEvent.Total) +
            u" bytes )"_s};
  }
  // Reached only for a Kind outside the enumerators; it adds no line.
  return {};
}

struct TTexts {
  QStringList operator()(const TRunStartedEvent &) const {
    return {u"Ostrane OV Server Tester: Starting Test Suite"_s, QString(47, u'='), QString()};
  }
  QStringList operator()(const TSectionStartedEvent &AEvent) const {
    // Separator, empty line, heading "2. Title", empty line; with BlankBefore one more empty line
    // goes first, five texts in all.
    QStringList texts{Separator, QString(), AEvent.Number + u". "_s + AEvent.Title, QString()};
    if (AEvent.BlankBefore)
      texts.prepend(QString());
    return texts;
  }
  QStringList operator()(const TTestStartedEvent &AEvent) const {
    // A test skipped before its heading has no lines here; its skip line comes with its finished
    // event.
    if (!AEvent.Announced)
      return {};
    QStringList texts{TLogTextRenderer::HeadingText(AEvent.Number, AEvent.Title)};
    texts += AEvent.Description;
    texts += QString();
    return texts;
  }
  QStringList operator()(const TTrafficEvent &AEvent) const { return {AEvent.Text}; }
  // An exchange adds no line of its own to the log.
  QStringList operator()(const TExchangeEvent &) const { return {}; }
  QStringList operator()(const TProgressEvent &AEvent) const { return ProgressTexts(AEvent); }
  QStringList operator()(const TVerdictEvent &AEvent) const {
    return {TLogTextRenderer::VerdictText(AEvent)};
  }
  QStringList operator()(const TMeasurementEvent &AEvent) const {
    return {TLogTextRenderer::MeasurementText(AEvent)};
  }
  QStringList operator()(const TTestFinishedEvent &AEvent) const {
    // A skip ends with SkipText's CR LF instead of a separate empty text; an aborted test gets no
    // closing empty line; any other outcome ends with one empty line.
    if (AEvent.Outcome == TTestOutcome::Skipped)
      return {TLogTextRenderer::SkipText(AEvent.SkipReason, AEvent.AsPromised)};
    if (AEvent.Aborted)
      return {};
    return {QString()};
  }
  QStringList operator()(const TSectionsEndedEvent &) const { return {Separator, QString()}; }
  QStringList operator()(const TRunFinishedEvent &AEvent) const {
    if (AEvent.Interrupted)
      return {InterruptedLine.toString()};
    return {};
  }
};

} // namespace

QStringList TLogTextRenderer::Render(const TResultEvent &AEvent) {
  return std::visit(TTexts{}, AEvent);
}

QString TLogTextRenderer::KindText(TVerdictKind AKind) {
  switch (AKind) {
  case TVerdictKind::Pass:
    return u"Pass"_s;
  case TVerdictKind::Warning:
    return u"Warning"_s;
  case TVerdictKind::Fail:
    return u"FAIL"_s;
  case TVerdictKind::Information:
    return u"Information"_s;
  }
  return {};
}

QString TLogTextRenderer::VerdictText(const TVerdictEvent &AVerdict) {
  return u"Test result: "_s + KindText(AVerdict.Kind) + u" ( "_s + AVerdict.Text + u" )"_s;
}

QString TLogTextRenderer::MeasurementText(const TMeasurementEvent &AMeasurement) {
  return (AMeasurement.Parameter ? u"Test parameters: "_s : u"Test result: "_s) +
         AMeasurement.Name + u": "_s + AMeasurement.Value;
}

QString TLogTextRenderer::HeadingText(const QString &ANumber, const QString &ATitle) {
  return ANumber + u' ' + ATitle;
}

QString TLogTextRenderer::SkipText(const QString &AReason, bool AAsPromised) {
  // The CR LF inside the text leaves the empty line that ends the test.
  TVerdictEvent skip;
  skip.Kind = AAsPromised ? TVerdictKind::Information : TVerdictKind::Warning;
  skip.Text = u"Test skipped \""_s + AReason + u'"';
  return VerdictText(skip) + u"\r\n"_s;
}
