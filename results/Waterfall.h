#pragma once

// The waterfall of a run's requests in the HTML report: one row per request,
// in the order they started, each bar placed at its start from the run's
// start and split into connect, wait for the first byte and transfer (from
// libcurl's own times). A row is labelled with its test's number, the group
// of checks the test's verdicts name ("ranges", CheckGroupOf), its method and
// the Range or TimeSeekRange.dlna.org value it sent, so that the many GETs of
// one group can be told apart; hovering or focusing it shows its
// figures. Inline SVG and CSS only: no script, readable printed.
//
// One long download would shrink every other request to a sliver on a
// linear axis, so the time axis is broken: a stretch in which nothing starts,
// changes phase or ends, and which would take more than its share of the
// width, is drawn shorter and marked as cut, with the time it stands for.

#include "RunModel.h"

#include <QList>
#include <QString>

// The chart's part of the report's style sheet.
extern const QString WaterfallStyle;

// "12.3 ms"; "–" when negative (unknown).
QString Milliseconds(double ASeconds);

// The Range or TimeSeekRange.dlna.org value the request sent ("bytes=0-99",
// "npt=30.0-"); empty when it sent neither.
QString RequestRangeText(const TExchangeEvent &AExchange);

// Where a moment of the run lies on the broken axis.
class TTimeAxis {
public:
  // AMoments: every moment (seconds from the run's start) at which a bar
  // starts, changes phase or ends. No stretch between two neighbouring
  // moments is shown longer than about AMaxShare of the whole width, unless
  // there are too few stretches for that.
  explicit TTimeAxis(QList<double> AMoments, double AMaxShare = 0.12);

  // 0 at the first moment to 1 at the last; moments outside are clamped.
  double Position(double ASeconds) const;

  struct TCut {
    double From = 0; // seconds
    double To = 0;
  };
  // The stretches drawn shorter than they were, in order.
  const QList<TCut> &Cuts() const { return FCuts; }

private:
  QList<double> FMoments; // sorted, each once
  QList<double> FShown;   // the shown length up to each moment
  QList<TCut> FCuts;
};

// Appends the chart. Row n links to "#request-n", n counting from 1 over the
// run's exchanges outside the tests first, then each test's in order: the
// order of the report's details, which carry those ids.
void AppendWaterfall(QString &AHtml, const TRunModel &ARun);
