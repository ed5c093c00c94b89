// ovseektest: the seek test suite from the command line, for build pipelines
// and headless machines. No GUI module: it needs no display or window system.
#include "HttpClient.h"
#include "Interruption.h"
#include "Runner.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(u"ovseektest"_s);
  QCoreApplication::setApplicationVersion(QStringLiteral(OVT_VERSION));
  // The HTTP library's set-up belongs to this thread, before any worker exists.
  THttpClient::GlobalInit();
  // A closed standard output (ovseektest ... | head -1) must not end the run.
  IgnoreBrokenPipe();
  return RunRunner(QCoreApplication::arguments());
}
