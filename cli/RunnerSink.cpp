#include "RunnerSink.h"

#include "ConsoleText.h"

#include "LogTextRenderer.h"
#include "ReportText.h"

#include <QStringEncoder>

#include <unistd.h>

using namespace Qt::StringLiterals;

TRunnerSink::TRunnerSink(std::FILE *AOut, TTerminalProgress &AProgress)
    : FOut(AOut), FProgress(AProgress),
      // Only a terminal shared with the status line needs it wiped for each line.
      FOutIsTerminal(AOut && ::isatty(::fileno(AOut)) == 1) {}

void TRunnerSink::Write(const TResultEvent &AEvent) {
  if (!FOut)
    return;
  const QStringList texts = TLogTextRenderer::Render(AEvent);
  if (texts.isEmpty())
    return;
  // The same lines as the report, with the line ends of the platform; flushed
  // at once so that a pipeline's log follows the run.
  QString lines;
  for (const QString &text : texts) {
    for (const QString &line : SplitLogText(text))
      lines += line + u'\n';
  }
  if (FOutIsTerminal)
    FProgress.Hide();
  // A reader that has gone (a closed pipe) ends the copying, not the run.
  if (!WriteText(FOut, lines))
    FOut = nullptr;
}

void TRunnerSink::Take(const TResultEvent &AEvent) {
  FRecorder.Take(AEvent);
  Write(AEvent);
  if (std::holds_alternative<TRunFinishedEvent>(AEvent)) {
    FProgress.Finish();
    return;
  }
  FProgress.Take(AEvent);
}

void TRunnerSink::Interrupt() {
  if (FRecorder.Model().End)
    return;
  FRecorder.Interrupt();
  Write(*FRecorder.Model().End);
  FProgress.Finish();
}
