#include "TempFileStream.h"

#include <QDir>

using namespace Qt::StringLiterals;

TTempFileStream::TTempFileStream() : QTemporaryFile(QDir::tempPath() + u"/tmpXXXXXX.tmp"_s) {
  // QTemporaryFile creates the file exclusively with owner-only permissions and
  // opens it for reading and writing, positioned at its start.
  open();
}

TTempFileStream::~TTempFileStream() {
  // Closes the file, then deletes it; a failed deletion is ignored.
  remove();
}

bool TTempFileStream::IsOpen() const {
  return isOpen();
}

QString TTempFileStream::ErrorString() const {
  return errorString();
}
