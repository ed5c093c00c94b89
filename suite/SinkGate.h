#pragma once

// TSinkGate: the blocking hand-over from the test thread to the sink's thread.
// Every step (hand over one result event) is posted to the application
// object's thread and the worker waits until it has run, so events arrive in
// the worker's exact order. A step that throws on the sink's side still
// releases the worker (the exception ends there, with a warning). Detach() (on the sink's thread)
// cuts the sink off: a waiting worker is released at once, steps still queued do nothing, and the
// sink is never called again.

#include "ResultEvents.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class TSinkGate : public std::enable_shared_from_this<TSinkGate> {
public:
  using TStep = std::function<void(IResultSink &ASink)>;

  // Use Make: posted steps hold the gate alive through a shared pointer.
  static std::shared_ptr<TSinkGate> Make(IResultSink *ASink);

  // Runs AStep with the sink on the application's thread and waits until it has
  // run. On that thread itself the step runs at once. Returns without running
  // it when the gate is detached (also while waiting) or there is no
  // application object to post to.
  void Run(TStep AStep);

  // Hands one event to the sink (Run with a step that calls Take).
  void Take(const TResultEvent &AEvent);

  // Sink's thread only. Idempotent.
  void Detach();
  bool IsDetached() const;

private:
  explicit TSinkGate(IResultSink *ASink) : FSink(ASink) {}
  void RunPosted(unsigned long long ATicket, const TStep &AStep);

  mutable std::mutex FMutex;
  std::condition_variable FWake;
  IResultSink *FSink;               // null once detached
  unsigned long long FPosted = 0;   // tickets handed out
  unsigned long long FFinished = 0; // last ticket whose step has run
};
