#pragma once

// TWebServiceQueries: runs web-service queries (or any bounded work) on
// worker threads for an object of another thread (the window, on the main
// thread), and hands each result back to that object's thread, queued.
//
// The owner is the receiver itself (or something the receiver outlives): the
// destructor raises every running query's cancel flag and waits for its
// worker, so no worker outlives this object and no result reaches a receiver
// that is gone (a result still queued when the receiver goes is dropped with
// the receiver's events). A cancelled query ends within about a second (the
// HTTP client checks its flag while it waits).

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

class TWebServiceQueries {
public:
  explicit TWebServiceQueries(QObject *AReceiver);
  ~TWebServiceQueries();
  TWebServiceQueries(const TWebServiceQueries &) = delete;
  TWebServiceQueries &operator=(const TWebServiceQueries &) = delete;

  // Runs AWork(cancel flag) on a worker of its own; then ADone(result) on the
  // receiver's thread. An exception from AWork hands over a default TResult.
  template <class TResult>
  void Start(std::function<TResult(const std::atomic<bool> &ACancel)> AWork,
             std::function<void(TResult)> ADone) {
    StartJob([AWork = std::move(AWork),
              ADone = std::move(ADone)](const std::atomic<bool> &ACancel) -> std::function<void()> {
      TResult result{};
      try {
        result = AWork(ACancel);
      } catch (...) {
        result = TResult{};
      }
      return [ADone, result = std::move(result)]() mutable { ADone(std::move(result)); };
    });
  }

  // Raises the cancel flag of every query still running; their results still
  // come (with whatever a cancelled query gives), the caller decides whether
  // they count.
  void CancelAll();
  // Workers not yet ended (for tests and diagnostics).
  int Running();

private:
  struct TJob {
    std::atomic<bool> Cancel{false};
    std::atomic<bool> Ended{false};
    std::thread Worker;
  };
  void StartJob(std::function<std::function<void()>(const std::atomic<bool> &)> AWork);
  // Joins and forgets the workers that have ended.
  void Reap();

  QObject *FReceiver;
  std::mutex FMutex;
  std::list<std::unique_ptr<TJob>> FJobs;
};
