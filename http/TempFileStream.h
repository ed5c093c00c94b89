#pragma once

// TTempFileStream: the body store of one test. A new unique file "tmpXXXXXX.tmp"
// in the user's temporary folder, readable and writable by the owner only,
// removed when the object is destroyed whatever happened (QTemporaryFile's
// auto-remove, which is never turned off).

#include <QTemporaryFile>

class TTempFileStream : public QTemporaryFile {
public:
  TTempFileStream();
  // False when the file could not be made; ErrorString() then holds the system's reason.
  bool IsOpen() const;
  QString ErrorString() const;
};
