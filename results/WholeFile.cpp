#include "WholeFile.h"

#include <QDir>

using namespace Qt::StringLiterals;

TWholeFile::TWholeFile(const QString &AFileName) : FFile(AFileName) {}

bool TWholeFile::Open() {
  // Unbuffered: a failing write (a full disk) reports the system's reason at
  // once, not at a later flush.
  if (FFile.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
    return true;
  Fail(TWriteFailure::TStep::Create);
  return false;
}

void TWholeFile::Write(QByteArrayView AData) {
  if (FFailure || !FFile.isOpen())
    return;
  // A short write is tried again for the rest, so that a full disk shows as
  // the system's own error on the next attempt.
  qint64 written = 0;
  while (written < AData.size()) {
    const qint64 step = FFile.write(AData.data() + written, AData.size() - written);
    if (step <= 0) {
      Fail(TWriteFailure::TStep::Write);
      return;
    }
    written += step;
  }
}

bool TWholeFile::Commit() {
  if (!FFile.isOpen())
    return false;
  if (!FFailure && FFile.commit())
    return true;
  if (!FFailure)
    Fail(TWriteFailure::TStep::Write);
  FFile.cancelWriting();
  return false;
}

void TWholeFile::Fail(TWriteFailure::TStep AStep) {
  FFailure = TWriteFailure{AStep, FFile.errorString()};
}

std::optional<TWriteFailure> WriteWholeFile(const QString &AFileName, QByteArrayView AData) {
  TWholeFile file(AFileName);
  if (file.Open()) {
    file.Write(AData);
    file.Commit();
  }
  return file.Failure();
}

QString WriteFailureText(const QString &AFileName, const TWriteFailure &AFailure) {
  return (AFailure.Step == TWriteFailure::TStep::Create ? u"cannot create %1: %2"_s
                                                        : u"cannot write %1: %2"_s)
      .arg(QDir::toNativeSeparators(AFileName), AFailure.Reason);
}
