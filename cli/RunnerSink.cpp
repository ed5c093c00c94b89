#include "RunnerSink.h"

#include "ReportText.h"

#include <QStringEncoder>

#include <unistd.h>

using namespace Qt::StringLiterals;

TRunnerSink::TRunnerSink(std::FILE *AOut, TTerminalProgress &AProgress)
    : FOut(AOut), FProgress(AProgress),
      // Only a terminal shared with the status line needs it wiped for each line.
      FOutIsTerminal(AOut && ::isatty(::fileno(AOut)) == 1) {
  FClock.start();
}

void TRunnerSink::AppendLogLine(const QString &AText) {
  FRecorder.Add(AText, FClock.elapsed());
  if (FOut) {
    // The same lines as the report, with the line ends of the platform; flushed
    // at once so that a pipeline's log follows the run.
    QStringEncoder encoder(QStringConverter::System);
    QByteArray data;
    for (const QString &line : SplitLogText(AText)) {
      data += QByteArray(encoder.encode(line));
      data.append('\n');
    }
    if (FOutIsTerminal)
      FProgress.Hide();
    std::fwrite(data.constData(), 1, size_t(data.size()), FOut);
    std::fflush(FOut);
  }
  FProgress.Take(FRecorder, AText);
}

void TRunnerSink::SuiteFinished() {
  FRecorder.Finish(FClock.elapsed());
  FFinished = true;
  FProgress.Finish();
}
