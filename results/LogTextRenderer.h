#pragma once

// TLogTextRenderer: the results log's texts of a run, made from its events.
// Each event gives the texts the sink has always received for it, in order;
// a text may hold CR LF pairs (one line each) and an empty text is an empty
// line. The window, the runner and every test render through this one class,
// so the log reads the same wherever it is shown.

#include "ResultEvents.h"

#include <QString>
#include <QStringList>
#include <QStringView>

// The last line of an interrupted run's log (its end event says so).
inline constexpr QStringView InterruptedLine = u"Run interrupted: the files hold what ran";

class TLogTextRenderer {
public:
  // The texts of one event; none for the events the log does not show.
  static QStringList Render(const TResultEvent &AEvent);

  // The verdict's word in the log: "Pass", "Warning", "FAIL", "Information".
  static QString KindText(TVerdictKind AKind);
  // "Test result: <Kind> ( <Text> )".
  static QString VerdictText(const TVerdictEvent &AVerdict);
  // "Test result: <Name>: <Value>" (or "Test parameters: ...").
  static QString MeasurementText(const TMeasurementEvent &AMeasurement);
  // The heading line of a test: its number, a blank, its title.
  static QString HeadingText(const QString &ANumber, const QString &ATitle);
  // The skip line of a test, with the CR LF that leaves its empty line: a
  // Warning, or Information when the target promised no more (AAsPromised).
  static QString SkipText(const QString &AReason, bool AAsPromised = false);
};
