/*
 * Renders each result event as log lines for the sink and reports the run's end after its last
 * line.
 */
#include "SuiteSink.h"

#include "LogText.h"

void TTextResultSink::Take(const TResultEvent &AEvent) {
  for (const QString &text : TLogTextRenderer::Render(AEvent)) {
    // Checked before each line, so a stop midway drops the event's remaining lines.
    if (Stopped())
      return;
    FSink->AppendLogLine(text);
  }
  if (std::holds_alternative<TRunFinishedEvent>(AEvent) && !Stopped())
    FSink->SuiteFinished();
}
