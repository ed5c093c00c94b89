#pragma once

// SIGINT and SIGTERM reach the event loop through a pipe, so that a run can be
// ended in order: its request is cancelled, its temporary file removed and the
// files of what ran are written before the program exits. A closed standard
// output (a pipe whose reader has gone) does not end the program either.

#include <QSocketNotifier>

#include <csignal>
#include <functional>
#include <memory>

class TInterruption {
public:
  // AOnSignal runs on the event loop's thread when a signal has arrived.
  explicit TInterruption(std::function<void()> AOnSignal);
  ~TInterruption();
  TInterruption(const TInterruption &) = delete;
  TInterruption &operator=(const TInterruption &) = delete;

  // A signal arrived (also one not yet seen by the event loop).
  bool Interrupted();

private:
  void Drain();

  std::unique_ptr<QSocketNotifier> FNotifier;
  std::function<void()> FOnSignal;
  struct sigaction FOldInt {};
  struct sigaction FOldTerm {};
  bool FInterrupted = false;
};

// Writing to a closed pipe gives EPIPE instead of ending the program.
void IgnoreBrokenPipe();
