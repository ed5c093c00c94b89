#include "SinkGate.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <exception>

std::shared_ptr<TSinkGate> TSinkGate::Make(IResultSink *ASink) {
  return std::shared_ptr<TSinkGate>(new TSinkGate(ASink));
}

void TSinkGate::Run(TStep AStep) {
  QCoreApplication *app = QCoreApplication::instance();
  if (app == nullptr)
    return;
  if (QThread::currentThread() == app->thread()) {
    IResultSink *sink = nullptr;
    {
      const std::lock_guard lock(FMutex);
      sink = FSink;
    }
    if (sink != nullptr)
      AStep(*sink);
    return;
  }
  std::unique_lock lock(FMutex);
  if (FSink == nullptr)
    return;
  const unsigned long long ticket = ++FPosted;
  // Queued: the step must run on the sink's thread, never on this one; the
  // posted call keeps the gate alive even when the run is long gone.
  QMetaObject::invokeMethod(
      app,
      [gate = shared_from_this(), ticket, step = std::move(AStep)] {
        gate->RunPosted(ticket, step);
      },
      Qt::QueuedConnection);
  FWake.wait(lock, [&] { return FFinished >= ticket || FSink == nullptr; });
}

void TSinkGate::RunPosted(unsigned long long ATicket, const TStep &AStep) {
  IResultSink *sink = nullptr;
  {
    const std::lock_guard lock(FMutex);
    sink = FSink;
  }
  // Not detached means the worker is still waiting for this very step, so
  // whatever the step refers to on its side is alive. Detach runs on this
  // thread too, so it cannot happen while the step runs.
  // The worker waits for this ticket whatever the step does: it is published
  // and the worker woken on every path, a throwing step included (nothing may
  // unwind into the event loop either).
  try {
    if (sink != nullptr)
      AStep(*sink);
  } catch (const std::exception &AError) {
    qWarning("Result sink failed: %s", AError.what());
  } catch (...) {
    qWarning("Result sink failed");
  }
  {
    const std::lock_guard lock(FMutex);
    FFinished = std::max(FFinished, ATicket);
  }
  FWake.notify_all();
}

void TSinkGate::Take(const TResultEvent &AEvent) {
  // The worker waits until the step has run (or the gate is detached, when
  // the step never runs), so the event outlives every use of it.
  Run([&AEvent](IResultSink &ASink) { ASink.Take(AEvent); });
}

void TSinkGate::Detach() {
  {
    const std::lock_guard lock(FMutex);
    FSink = nullptr;
  }
  FWake.notify_all();
}

bool TSinkGate::IsDetached() const {
  const std::lock_guard lock(FMutex);
  return FSink == nullptr;
}
