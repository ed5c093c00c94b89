#include "TempFileStream.h"

#include <QDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

std::atomic<qint64> BudgetBytes{TTempFileStream::DefaultBudget};
std::atomic<qint64> HeldTotal{0};
std::atomic<qint64> PeakTotal{0};

// Takes ASize bytes of the budget; false (and nothing taken) when they do not fit.
bool Reserve(qint64 ASize) {
  const qint64 held = HeldTotal.fetch_add(ASize) + ASize;
  if (held > BudgetBytes.load()) {
    HeldTotal.fetch_sub(ASize);
    return false;
  }
  qint64 peak = PeakTotal.load();
  while (held > peak && !PeakTotal.compare_exchange_weak(peak, held)) {
  }
  return true;
}

} // namespace

TTempFileStream::TTempFileStream() {
  // QDir::tempPath() is empty when the configured folder does not exist; a
  // template without a folder would put the file in the working directory.
  const QString folder = QDir::tempPath();
  if (folder.isEmpty()) {
    setErrorString(u"Cannot find the temporary folder: %1"_s.arg(
        QString::fromLocal8Bit(std::strerror(ENOENT))));
    return;
  }
  setFileTemplate(folder + u"/tmpXXXXXX.tmp"_s);
  // QTemporaryFile creates the file exclusively with owner-only permissions and
  // opens it for reading and writing, positioned at its start. Unbuffered:
  // each write reaches the system at once, so that a full disk is reported by
  // the system's own reason (writeData).
  open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

TTempFileStream::~TTempFileStream() {
  // The file goes with the object (QTemporaryFile's destructor), and so does its share.
  HeldTotal.fetch_sub(FHeld);
}

bool TTempFileStream::IsOpen() const {
  return isOpen();
}

QString TTempFileStream::ErrorString() const {
  return errorString();
}

void TTempFileStream::SetDiscardBeyondBudget(bool AOn) {
  FDiscardBeyondBudget = AOn;
}

qint64 TTempFileStream::Discarded() const {
  return FDiscarded;
}

qint64 TTempFileStream::Budget() {
  return BudgetBytes.load();
}

void TTempFileStream::SetBudget(qint64 ABytes) {
  BudgetBytes.store(std::max<qint64>(ABytes, 0));
}

qint64 TTempFileStream::HeldBytes() {
  return HeldTotal.load();
}

qint64 TTempFileStream::PeakHeldBytes() {
  return PeakTotal.load();
}

void TTempFileStream::ResetPeak() {
  PeakTotal.store(HeldTotal.load());
}

qint64 TTempFileStream::writeData(const char *AData, qint64 ASize) {
  // Once bytes were dropped, the file holds a prefix; nothing after a gap is kept.
  if (FDiscarded > 0 || !Reserve(ASize)) {
    if (FDiscardBeyondBudget) {
      FDiscarded += ASize;
      return ASize;
    }
    setErrorString(u"Temporary files of the run at their limit of %1 bytes"_s.arg(Budget()));
    return -1;
  }
  // A write the system took only in part is continued: on a full disk the
  // next one fails at once, and with it comes the system's reason ("No space
  // left on device"), which a short write alone does not give.
  qint64 written = 0;
  while (written < ASize) {
    const qint64 step = QTemporaryFile::writeData(AData + written, ASize - written);
    if (step <= 0)
      break;
    written += step;
  }
  HeldTotal.fetch_sub(ASize - written);
  FHeld += written;
  return written < ASize ? -1 : written;
}
