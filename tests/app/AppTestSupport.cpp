#include "AppTestSupport.h"

#include "FileSizeLimit.h"

#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPushButton>

#include <optional>

bool WaitUntil(const std::function<bool()> &APredicate, int ATimeoutMs) {
  if (APredicate())
    return true;
  // The predicate's first success counts: events handled between the quit and
  // the loop's return may already have changed what it reads (a query that
  // the window starts next, say).
  bool held = false;
  const QDeadlineTimer deadline(ATimeoutMs);
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (held || deadline.hasExpired() || APredicate()) {
      held = held || !deadline.hasExpired();
      loop.quit();
    }
  });
  poll.start();
  // A modal dialog's own loop, run from inside this one, can end this loop
  // early as it closes: enter it again until the predicate held or time is up.
  while (!held && !deadline.hasExpired())
    loop.exec();
  return held || APredicate();
}

TModalDriver::TModalDriver(std::function<bool(QWidget *)> AMatch,
                           std::function<bool(QWidget *)> AAction)
    : FMatch(std::move(AMatch)), FAction(std::move(AAction)) {
  FTimer.setInterval(20);
  QObject::connect(&FTimer, &QTimer::timeout, this, [this] {
    QWidget *modal = QApplication::activeModalWidget();
    if (FDone || !modal || !FMatch(modal))
      return;
    if (FAction(modal)) {
      FDone = true;
      FTimer.stop();
    }
  });
  FTimer.start();
}

TFailedSave SaveAnsweringErrorBox(const std::function<bool()> &ASave, rlim_t ASizeLimit) {
  TFailedSave result;
  TModalDriver errorBox(
      [](QWidget *AWidget) { return qobject_cast<QMessageBox *>(AWidget) != nullptr; },
      [&result](QWidget *AWidget) {
        auto *box = qobject_cast<QMessageBox *>(AWidget);
        result.Shown = box->text();
        result.Critical = box->icon() == QMessageBox::Critical;
        box->button(QMessageBox::Ok)->click();
        return true;
      });
  {
    std::optional<TFileSizeLimit> limit;
    if (ASizeLimit > 0)
      limit.emplace(ASizeLimit);
    result.Saved = ASave();
  }
  result.Answered = errorBox.Done();
  return result;
}
