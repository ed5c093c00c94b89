#pragma once

// Synthetic runs for the renderers' tests: a short, well-formed event stream
// with the shapes a real run has (a section, tests with exchanges, verdicts of
// every kind, a skipped test), and a variant whose server texts are hostile.

#include "ResultEvents.h"
#include "RunModel.h"

#include <QList>
#include <QString>
#include <QStringList>

// Texts a hostile server could put in a track name, header or URL.
inline const QString ScriptText = QStringLiteral("<script>document.title='owned'</script>");
inline const QString ImgText = QStringLiteral("\"><img src=x onerror=\"document.title='owned'\">");

struct TSampleRun {
  QList<TResultEvent> Events;
  QStringList LogLines; // a stand-in for the results log of the run
  int Pass = 0;
  int Warning = 0;
  int Fail = 0;
  int Information = 0;
  int Exchanges = 0;
};

// The model of AEvents as the recorder makes it, each event 10 ms after the
// one before.
TRunModel ModelOf(const QList<TResultEvent> &AEvents);

// AHostile puts ScriptText, ImgText, '&', quotes and control characters in
// the track URL, a response header, a verdict text and a log line.
TSampleRun SampleRun(bool AHostile = false);

// The names of the elements in AHtml (a page or a browser's DOM of it) that the
// HTML report never writes itself, in order.
QStringList ForeignElements(const QString &AHtml);

TExchangeEvent SampleExchange(const QString &AMethod, const QString &AUrl, int AStatus,
                              const QByteArray &AExtraHeaders, qint64 ABodyBytes,
                              const TExchangeTimings &ATimings);
