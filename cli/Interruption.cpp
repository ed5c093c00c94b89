#include "Interruption.h"

#include <QObject>

#include <fcntl.h>
#include <unistd.h>

namespace {

int SignalPipe[2] = {-1, -1};

extern "C" void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(SignalPipe[1], &byte, 1);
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
