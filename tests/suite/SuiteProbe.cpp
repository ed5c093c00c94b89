// A run of the suite outside the test program, so a test can give it an
// environment of its own (a regional format with a comma, another time
// separator). Usage: suite_probe URL DURATION. Writes every line of the
// results log to stdout and ends when the run has finished and its thread has ended.

#include "SuiteSink.h"
#include "TestingThread.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

class TStdoutSink : public ISuiteSink {
public:
  void AppendLogLine(const QString &AText) override {
    const QStringList lines = AText.split(u"\r\n"_s);
    for (const QString &line : lines)
      std::fprintf(stdout, "%s\n", line.toUtf8().constData());
  }
  void SuiteFinished() override { std::fflush(stdout); }
};

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: suite_probe URL DURATION\n");
    return 2;
  }
  TStdoutSink sink;
  // The program ends once the thread has ended and deleted itself, not at
  // SuiteFinished: the thread still has to release what it holds.
  TTestingThread *thread = StartTextRun(&sink, OrvaneTarget(args[1], args[2]));
  QObject::connect(thread, &QObject::destroyed, &app, &QCoreApplication::quit);
  return app.exec();
}
