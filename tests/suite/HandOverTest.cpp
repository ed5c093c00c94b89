// The ends of a run that must hold on every path: the hand-over releases its
// worker whatever the receiving side does, and every ending of a run, a throw
// included, ends with the run's end.

#include "SinkGate.h"
#include "SuiteTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Takes every event by throwing.
class TThrowingSink : public IResultSink {
public:
  void Take(const TResultEvent &) override {
    ++Calls;
    throw std::runtime_error("the sink broke");
  }
  int Calls = 0;
};

TEST(SinkGateTest, AThrowingSinkReleasesTheWorker) {
  TThrowingSink sink;
  const std::shared_ptr<TSinkGate> gate = TSinkGate::Make(&sink);
  std::atomic<int> handedOver{0};
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      gate->Take(TVerdictEvent{TVerdictKind::Pass, u"x"_s, u"status"_s, {}, {}});
      ++handedOver;
    }
  });
  QElapsedTimer clock;
  clock.start();
  bool escaped = false;
  // A hang guard, not a measurement: the worker needs no time of its own.
  while (handedOver < 3 && clock.elapsed() < 10000) {
    try {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    } catch (...) {
      escaped = true; // nothing may unwind into the event loop either
    }
  }
  const int released = handedOver;
  gate->Detach(); // frees a worker that still waits, so the test ends either way
  worker.join();
  EXPECT_EQ(released, 3);
  EXPECT_EQ(sink.Calls, 3);
  EXPECT_FALSE(escaped);
}

TEST(SinkGateTest, StepsRunInOrderOnTheSinksThread) {
  TRecordingSink lines;
  TTextResultSink sink(&lines);
  const std::shared_ptr<TSinkGate> gate = TSinkGate::Make(&sink);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i)
      gate->Take(TTrafficEvent{TTrafficEvent::TKind::Status, QString::number(i)});
    gate->Take(TRunFinishedEvent{true});
    done = true;
  });
  QElapsedTimer clock;
  clock.start();
  while (!done && clock.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  gate->Detach();
  worker.join();
  ASSERT_EQ(lines.Texts.size(), 50);
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(lines.Texts[i], QString::number(i));
  EXPECT_EQ(lines.FinishedCalls, 1);
  EXPECT_EQ(lines.CallsOffMainThread, 0);
}

// A run whose work throws at the start of its first test.
struct TThrowCase {
  const char *Name;
  std::function<void()> Throw;
  QString FailLine;
};

TEST(RunEndTest, EveryEndingRaisesTheRunsEnd) {
  const QList<TThrowCase> cases = {
      {"standard exception", [] { throw std::runtime_error("out of luck"); },
       u"Test result: FAIL ( \"out of luck\" )"_s},
      {"anything else", [] { throw 7; }, u"Test result: FAIL ( \"Unexpected failure\" )"_s},
  };
  for (const TThrowCase &item : cases) {
    SCOPED_TRACE(item.Name);
    TRecordingSink sink;
    TTestableSuite suite(&sink, u"http://127.0.2.9:52100/Music/F1"_s, u"200"_s);
    int finished = 0;
    suite.OnEvent = [&](const TResultEvent &AEvent) {
      if (std::holds_alternative<TTestStartedEvent>(AEvent))
        item.Throw();
      if (std::holds_alternative<TRunFinishedEvent>(AEvent))
        ++finished;
    };
    suite.Run(); // nothing escapes
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(sink.FinishedCalls, 1);
    ASSERT_GE(sink.Texts.size(), 2);
    EXPECT_EQ(sink.Texts[sink.Texts.size() - 2], item.FailLine);
    EXPECT_EQ(sink.Texts.last(), u"Test result: Information ( Test suite terminated )"_s);
  }
}

TEST(RunEndTest, ARunTooShortToStartEndsWithTheRunsEnd) {
  TRecordingSink sink;
  TTestableSuite suite(&sink, u"http://127.0.2.9:52100/Music/F1"_s, u"100"_s);
  suite.Run();
  EXPECT_EQ(sink.FinishedCalls, 1);
  EXPECT_EQ(sink.Texts.last(), u"Test result: Information ( Test suite terminated )"_s);
}

} // namespace
