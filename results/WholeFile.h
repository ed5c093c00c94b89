#pragma once

// TWholeFile: a file written whole or not at all. The bytes go to a temporary
// file beside the target; only once every byte has been written does the
// temporary file replace the target, so an old file stays as it was, and no
// temporary file stays behind, whatever fails (a folder that does not exist or
// cannot be written, a full disk). The window, the runner and the batch write
// every file they make through it and say in their own words what failed.

#include <QByteArrayView>
#include <QSaveFile>
#include <QString>

#include <optional>

// What failed, and the system's reason for it.
struct TWriteFailure {
  enum class TStep { Create, Write };
  TStep Step = TStep::Write;
  QString Reason;
};

class TWholeFile {
public:
  explicit TWholeFile(const QString &AFileName);
  // Not committed: the temporary file goes, the target stays as it was.
  ~TWholeFile() = default;
  TWholeFile(const TWholeFile &) = delete;
  TWholeFile &operator=(const TWholeFile &) = delete;

  // Creates the temporary file; false (a Create failure) when it cannot be.
  bool Open();
  // Writes every byte of AData, a short write tried again for the rest. After
  // a failure (a Write failure) nothing more is written.
  void Write(QByteArrayView AData);
  // Replaces the target when every write succeeded; otherwise, or when the
  // replacement fails, drops the temporary file and returns false.
  bool Commit();

  const std::optional<TWriteFailure> &Failure() const { return FFailure; }

private:
  void Fail(TWriteFailure::TStep AStep);

  QSaveFile FFile;
  std::optional<TWriteFailure> FFailure;
};

// Writes AData to AFileName whole or not at all; nothing when it succeeded.
std::optional<TWriteFailure> WriteWholeFile(const QString &AFileName, QByteArrayView AData);

// The runner's words for a failure: "cannot create NAME: REASON" or "cannot
// write NAME: REASON", the name with the system's separators.
QString WriteFailureText(const QString &AFileName, const TWriteFailure &AFailure);
