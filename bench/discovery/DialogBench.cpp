// Opens the server selection dialog several times with 20 simulated servers
// answering, and prints how long each opening took until the list was shown.
// Runs in a private network namespace of its own (the search sends multicast).
//
//   discovery_bench [ROUNDS] [SERVERS]     defaults: 5 rounds, 20 servers

#include "NetNamespace.h"
#include "SearchThread.h"
#include "SelectServerForm.h"
#include "SimServer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QListWidget>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

int main(int argc, char **argv) {
  // The namespace is entered first, before the simulated servers bind their addresses; without it
  // the run stops with exit code 1.
  if (const auto error = EnterPrivateNetworkNamespace(); !error.empty()) {
    std::fprintf(stderr, "cannot enter a private network namespace: %s\n", error.c_str());
    return 1;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // A non-numeric argument makes atoi return 0, so rounds becomes 1. The server count is clamped
  // to 0–200.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int count = argc > 2 ? std::clamp(std::atoi(argv[2]), 0, 200) : 20;

  std::vector<std::unique_ptr<TSimServer>> servers;
  for (int i = 0; i < count; ++i) {
    // The servers take loopback addresses one after another, starting at 127.0.6.101.
    servers.push_back(std::make_unique<TSimServer>(u"127.0.6.%1"_s.arg(101 + i)));
    if (!servers.back()->IsRunning()) {
      std::fprintf(stderr, "server %d: %s\n", i + 1, qPrintable(servers.back()->Error()));
      return 1;
    }
  }

  QWidget mainWindow;
  mainWindow.resize(1100, 700);
  mainWindow.show();
  std::vector<qint64> times;
  for (int round = 1; round <= rounds; ++round) {
    QElapsedTimer clock;
    clock.start();
    TSelectServerDialog dialog(&mainWindow);
    bool shown = false;
    // Stays -1 when the list is never shown within the time limit.
    qint64 elapsed = -1;
    QObject::connect(&dialog, &TSelectServerDialog::ServersShown, [&] {
      elapsed = clock.elapsed();
      shown = true;
    });
    dialog.open();
    const QDeadlineTimer limit(60000);
    while (!shown && !limit.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    const int rows = dialog.findChild<QListWidget *>(u"ListBox"_s)->count();
    std::printf("round %d: %lld ms to the list shown, %d rows\n", round,
                static_cast<long long>(elapsed), shown ? rows : 0);
    std::fflush(stdout);
    // Without servers the list holds its six hint rows.
    if (!shown || rows != (count > 0 ? count : 6)) {
      // A list that was not shown, or a wrong row count, ends the run with exit code 1.
      std::fprintf(stderr, "expected %d servers listed\n", count);
      return 1;
    }
    times.push_back(elapsed);
    // Lets this round's search threads end before the next dialog starts its own search.
    TSearchThread::WaitForAll(10000);
  }
  std::sort(times.begin(), times.end());
  // The median is the element at size/2 after sorting: with 5 rounds that is index 2, and with 4
  // rounds it is also index 2, the upper of the two middle values.
  std::printf("%d servers, %d rounds: min %lld ms, median %lld ms, max %lld ms\n", count, rounds,
              static_cast<long long>(times.front()),
              static_cast<long long>(times[times.size() / 2]),
              static_cast<long long>(times.back()));
  return 0;
}
