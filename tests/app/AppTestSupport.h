#pragma once

// Helpers of the main window's tests: waiting in the event loop and driving
// modal windows from inside their own loops.

#include <QApplication>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

#include <sys/resource.h>

// Runs the event loop until APredicate holds or ATimeoutMs have passed;
// returns APredicate's last answer.
bool WaitUntil(const std::function<bool()> &APredicate, int ATimeoutMs);

// Watches for a modal widget that AMatch accepts and runs AAction on it once,
// from a timer, so it works while that widget's own modal loop runs. AAction
// returns false to be asked again later (the widget is not ready yet).
class TModalDriver : public QObject {
public:
  TModalDriver(std::function<bool(QWidget *)> AMatch, std::function<bool(QWidget *)> AAction);
  bool Done() const { return FDone; }

private:
  std::function<bool(QWidget *)> FMatch;
  std::function<bool(QWidget *)> FAction;
  QTimer FTimer;
  bool FDone = false;
};

// What a save that is meant to fail did.
struct TFailedSave {
  bool Saved = true;
  bool Answered = false; // an error box came and was closed with OK
  bool Critical = false; // it was a critical one
  QString Shown;         // its text
};

// Runs ASave with the files this process writes limited to ASizeLimit bytes
// (0: no limit) and answers the error box it shows with OK.
TFailedSave SaveAnsweringErrorBox(const std::function<bool()> &ASave, rlim_t ASizeLimit);
