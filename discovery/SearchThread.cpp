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

TSearchThread::TSearchThread(QObject *AGuard, ISearchReceiver *AReceiver)
    : FSelectServerDialog(AGuard), FReceiver(AReceiver) {
  // The hand-over runs on the thread that created this object (its affinity),
  // after run() has returned; the deletion is queued behind it, so the list
  // lives until the hand-over is done.
  connect(this, &QThread::finished, this, &TSearchThread::ThreadTerminate, Qt::QueuedConnection);
  connect(this, &QThread::finished, this, &QObject::deleteLater, Qt::QueuedConnection);
  {
    QMutexLocker lock(&LiveMutex);
    LiveThreads().insert(this);
  }
}

TSearchThread::~TSearchThread() {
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
  // The guard is cleared when the receiver is destroyed (on this thread).
  if (!FSelectServerDialog || !FReceiver)
    return;
  try {
    FReceiver->AddServers({FServerList, FCounts});
  } catch (...) {
  }
}

QString TWinApiSearchThread::MediaServerType() {
  return u"urn:schemas-upnp-org:device:MediaServer:1"_s;
}

QString TWinApiSearchThread::OrvaneModelName() {
  return u"Orvane"_s;
}

bool TServerRecord::IsOrvane() const {
  return ModelName == TWinApiSearchThread::OrvaneModelName();
}

TServerRecord TWinApiSearchThread::ServerRecord(const TUPnPDevice &ADevice) {
  const QString host = ADevice.DocumentUrl.isEmpty() ? QString() : QUrl(ADevice.DocumentUrl).host();
  return {ADevice.Description, ADevice.ModelName,    ADevice.DocumentUrl, host,
          ADevice.DeviceType,  ADevice.FriendlyName, ADevice.Udn,         ADevice.ContentDirectory};
}

void TWinApiSearchThread::Execute() {
  TSearchThread::Execute();
  TDeviceFinder finder;
  finder.SetCancelFlag(StopFlag());
  const QList<TUPnPDevice> devices = finder.FindByType(MediaServerType(), &FCounts);
  for (const auto &device : devices) {
    TServerRecord record = ServerRecord(device);
    if (FScope == TServerScope::AllMediaServers || record.IsOrvane())
      FServerList.append(std::move(record));
  }
}
