#include "Interruption.h"

#include <QObject>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

int SignalPipe[2] = {-1, -1};

// The signal may land between a call that sets errno and the code that reads
// it on the interrupted thread: write() here may change errno (a full pipe
// gives EAGAIN), so the handler leaves errno as it found it.
extern "C" void OnSignal(int) {
  const int savedErrno = errno;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(SignalPipe[1], &byte, 1);
  errno = savedErrno;
}

} // namespace

TInterruption::TInterruption(std::function<void()> AOnSignal) : FOnSignal(std::move(AOnSignal)) {
  if (SignalPipe[0] < 0 && ::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  FNotifier = std::make_unique<QSocketNotifier>(SignalPipe[0], QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
    Drain();
    if (FInterrupted && FOnSignal)
      FOnSignal();
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &FOldInt);
  ::sigaction(SIGTERM, &action, &FOldTerm);
}

TInterruption::~TInterruption() {
  if (FNotifier) {
    ::sigaction(SIGINT, &FOldInt, nullptr);
    ::sigaction(SIGTERM, &FOldTerm, nullptr);
  }
}

void TInterruption::Drain() {
  char bytes[16];
  ssize_t count;
  while ((count = ::read(SignalPipe[0], bytes, sizeof(bytes))) > 0)
    FInterrupted = true;
}

bool TInterruption::Interrupted() {
  if (FNotifier)
    Drain();
  return FInterrupted;
}

void IgnoreBrokenPipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}
