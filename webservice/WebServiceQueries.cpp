/*
 * Runs each query on a thread of its own: StartJob stores a job, the work gets that job's cancel
 * flag and returns a call that is queued to the receiver's thread, and then the job is marked
 * ended. Each start first reaps the ended jobs, and the destructor cancels all jobs and joins
 * every remaining thread.
 */
#include "WebServiceQueries.h"

TWebServiceQueries::TWebServiceQueries(QObject *AReceiver) : FReceiver(AReceiver) {}

TWebServiceQueries::~TWebServiceQueries() {
  CancelAll();
  const std::lock_guard lock(FMutex);
  for (const auto &job : FJobs)
    job->Worker.join();
  FJobs.clear();
}

void TWebServiceQueries::StartJob(
    std::function<std::function<void()>(const std::atomic<bool> &)> AWork) {
  Reap();
  auto job = std::make_unique<TJob>();
  TJob *raw = job.get();
  QObject *receiver = FReceiver;
  // The lock is held until Worker is assigned, so Reap or the destructor never joins a thread
  // object that is not yet set.
  const std::lock_guard lock(FMutex);
  FJobs.push_back(std::move(job));
  // raw stays valid, because a job is erased only after its thread has been joined.
  raw->Worker = std::thread([raw, receiver, AWork = std::move(AWork)] {
    std::function<void()> deliver = AWork(raw->Cancel);
    // The receiver is alive: the owner's destructor waits for this thread
    // before the receiver can go. A call still queued when it goes is dropped.
    QMetaObject::invokeMethod(receiver, std::move(deliver), Qt::QueuedConnection);
    raw->Ended = true;
  });
}

void TWebServiceQueries::CancelAll() {
  const std::lock_guard lock(FMutex);
  for (const auto &job : FJobs)
    job->Cancel = true;
}

int TWebServiceQueries::Running() {
  const std::lock_guard lock(FMutex);
  int running = 0;
  for (const auto &job : FJobs)
    running += job->Ended ? 0 : 1;
  return running;
}

void TWebServiceQueries::Reap() {
  const std::lock_guard lock(FMutex);
  for (auto it = FJobs.begin(); it != FJobs.end();) {
    if ((*it)->Ended) {
      (*it)->Worker.join();
      it = FJobs.erase(it);
    } else {
      ++it;
    }
  }
}
