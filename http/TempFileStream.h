#pragma once

// TTempFileStream: the body store of one test. A new unique file "tmpXXXXXX.tmp"
// in the user's temporary folder, readable and writable by the owner only,
// removed when the object is destroyed whatever happened (QTemporaryFile's
// auto-remove, which is never turned off).
//
// Every store of the process draws on one budget of bytes held at once
// (Budget, 512 MiB unless set otherwise): whatever a server announces or
// sends, the temporary files of a run never hold more. A write that would go
// beyond it fails with a text that names the budget, or, for a store that
// only has to count what it was given (SetDiscardBeyondBudget), is counted
// and dropped.

#include <QTemporaryFile>

class TTempFileStream : public QTemporaryFile {
public:
  // The bytes all stores of the process may hold at once, unless set otherwise.
  static constexpr qint64 DefaultBudget = qint64(512) * 1024 * 1024;

  TTempFileStream();
  ~TTempFileStream() override;
  TTempFileStream(const TTempFileStream &) = delete;
  TTempFileStream &operator=(const TTempFileStream &) = delete;

  // False when the file could not be made; ErrorString() then holds the system's reason.
  bool IsOpen() const;
  QString ErrorString() const;

  // On: bytes beyond the budget are counted (Discarded) and dropped, and the
  // write succeeds; the file then holds only the bytes before them. Off
  // (default): such a write fails.
  void SetDiscardBeyondBudget(bool AOn);
  // Bytes dropped for the budget.
  qint64 Discarded() const;

  // The budget and what the stores hold now and held at most (since the last
  // ResetPeak). SetBudget is for the program's start and for tests.
  static qint64 Budget();
  static void SetBudget(qint64 ABytes);
  static qint64 HeldBytes();
  static qint64 PeakHeldBytes();
  static void ResetPeak();

protected:
  qint64 writeData(const char *AData, qint64 ASize) override;

private:
  qint64 FHeld = 0;      // bytes of this store counted against the budget
  qint64 FDiscarded = 0; // bytes dropped for the budget
  bool FDiscardBeyondBudget = false;
};
