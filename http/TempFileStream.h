#pragma once

// TTempFileStream: the body store of one test. A new unique file "tmpXXXXXX.tmp"
// in the user's temporary folder, readable and writable by the owner only,
// removed when the object is destroyed whatever happened.

#include <QTemporaryFile>

class TTempFileStream : public QTemporaryFile {
public:
  TTempFileStream();
  ~TTempFileStream() override;
  // False when the file could not be made; ErrorString() then holds the system's reason.
  bool IsOpen() const;
  QString ErrorString() const;
};
