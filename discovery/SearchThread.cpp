#include "SearchThread.h"

#include "DeviceFinder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

// Every search thread that exists, so that a shut-down can stop and wait for them.
QMutex LiveMutex;
QSet<TSearchThread *> &LiveThreads() {
  static QSet<TSearchThread *> threads;
  return threads;
}

} // namespace

TSearchThread::TSearchThread(QObject *ADialog)
    : FSelectServerDialog(ADialog), FServerList(std::make_unique<QStringList>()) {
  // The hand-over runs on the thread that created this object (its affinity),
  // after run() has returned; the deletion is queued behind it, so the list
  // lives until the hand-over is done.
  connect(this, &QThread::finished, this, &TSearchThread::ThreadTerminate, Qt::QueuedConnection);
  connect(this, &QThread::finished, this, &QObject::deleteLater, Qt::QueuedConnection);
  {
    QMutexLocker lock(&LiveMutex);
    LiveThreads().insert(this);
  }
  AfterCreate();
}

TSearchThread::~TSearchThread() {
  BeforeDestroy();
  FStop = true;
  wait();
  QMutexLocker lock(&LiveMutex);
  LiveThreads().remove(this);
}

int TSearchThread::LiveCount() {
  QMutexLocker lock(&LiveMutex);
  return static_cast<int>(LiveThreads().size());
}

void TSearchThread::StopAll() {
  QMutexLocker lock(&LiveMutex);
  for (auto *thread : LiveThreads())
    thread->FStop = true;
}

bool TSearchThread::WaitForAll(int AMsecs) {
  const QDeadlineTimer deadline(AMsecs);
  while (LiveCount() > 0 && !deadline.hasExpired()) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return LiveCount() == 0;
}

void TSearchThread::run() {
  // Failures never leave the thread: whatever was found before one is handed over.
  try {
    Execute();
  } catch (...) {
  }
}

void TSearchThread::ThreadTerminate() {
  auto *receiver = dynamic_cast<TServerListReceiver *>(FSelectServerDialog.data());
  if (!receiver)
    return;
  try {
    receiver->AddServers(*FServerList);
  } catch (...) {
  }
}

QString TWinApiSearchThread::MediaServerType() {
  return u"urn:schemas-upnp-org:device:MediaServer:1"_s;
}

QString TWinApiSearchThread::OrvaneModelName() {
  return u"Orvane"_s;
}

QString TWinApiSearchThread::ServerEntry(const QString &ADescription, const QString &ADocumentUrl) {
  const QString host = ADocumentUrl.isEmpty() ? QString() : QUrl(ADocumentUrl).host();
  // Plain concatenation: a "%" in the description must stay as it is.
  return u"  "_s + ADescription + u" on"_s + QChar(0x00A0) + host;
}

void TWinApiSearchThread::Execute() {
  TSearchThread::Execute();
  TDeviceFinder finder;
  finder.SetCancelFlag(StopFlag());
  const QList<TUPnPDevice> devices = finder.FindByType(MediaServerType());
  for (const auto &device : devices) {
    if (device.ModelName != OrvaneModelName())
      continue;
    FServerList->append(ServerEntry(device.Description, device.DocumentUrl));
  }
}
