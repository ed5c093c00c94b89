#include "TempFileStream.h"

#include <QDir>

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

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
  // opens it for reading and writing, positioned at its start.
  open();
}

bool TTempFileStream::IsOpen() const {
  return isOpen();
}

QString TTempFileStream::ErrorString() const {
  return errorString();
}
