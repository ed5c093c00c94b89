// The one writer of whole files: every way a file cannot be made leaves the
// old file as it was and no temporary file behind, and says which step failed
// with the system's reason.

#include "WholeFile.h"
#include "FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QByteArray OldBytes = "the old report\n";

QByteArray ReadAll(const QString &AFileName) {
  QFile file(AFileName);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteFile(const QString &AFileName, const QByteArray &AData) {
  QFile file(AFileName);
  return file.open(QIODevice::WriteOnly) && file.write(AData) == AData.size();
}

// Every entry of AFolder, recursively, hidden ones included.
QStringList Entries(const QString &AFolder) {
  QStringList entries;
  const QDir dir(AFolder);
  for (const QString &name :
       dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    entries.append(name);
    if (QFileInfo(dir.filePath(name)).isDir())
      for (const QString &inner : Entries(dir.filePath(name)))
        entries.append(name + u'/' + inner);
  }
  entries.sort();
  return entries;
}

} // namespace

TEST(WholeFile, FailuresLeaveTheOldFileAndNoTemporaryFile) {
  struct TCase {
    const char *Name;
    QString Target;                           // relative to the test's folder, or absolute
    qint64 SizeLimit;                         // bytes a file of this process may grow to; 0: none
    std::optional<TWriteFailure::TStep> Step; // the failing step; none: the write succeeds
    const char *Reason;                       // part of the system's reason
  };
  const QByteArray data(64 * 1024, 'x');
  const TCase cases[] = {
      {"a folder that does not exist", u"no such folder/report.txt"_s, 0,
       TWriteFailure::TStep::Create, "No such file"},
      {"a folder that is a plain file", u"plain/report.txt"_s, 0, TWriteFailure::TStep::Create,
       "Not a directory"},
      {"a folder nobody may write, root included", u"/proc/self/ovt-report.txt"_s, 0,
       TWriteFailure::TStep::Create, ""},
      {"a full disk", u"old.txt"_s, 4096, TWriteFailure::TStep::Write, "too large"},
      {"room for every byte", u"old.txt"_s, 0, std::nullopt, ""},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(WriteFile(dir.filePath(u"old.txt"_s), OldBytes));
    ASSERT_TRUE(WriteFile(dir.filePath(u"plain"_s), OldBytes));
    const QStringList before = Entries(dir.path());
    const QString target = QDir::isAbsolutePath(c.Target) ? c.Target : dir.filePath(c.Target);

    std::optional<TWriteFailure> failure;
    {
      std::optional<TFileSizeLimit> limit;
      if (c.SizeLimit > 0)
        limit.emplace(rlim_t(c.SizeLimit));
      failure = WriteWholeFile(target, data);
    }

    EXPECT_EQ(Entries(dir.path()), before); // no temporary file, nothing new
    if (!c.Step) {
      EXPECT_FALSE(failure) << failure->Reason.toStdString();
      EXPECT_EQ(ReadAll(target), data);
      continue;
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Step, *c.Step);
    EXPECT_FALSE(failure->Reason.isEmpty());
    EXPECT_TRUE(failure->Reason.contains(QLatin1StringView(c.Reason), Qt::CaseInsensitive))
        << failure->Reason.toStdString();
    EXPECT_EQ(ReadAll(dir.filePath(u"old.txt"_s)), OldBytes);
    EXPECT_EQ(ReadAll(dir.filePath(u"plain"_s)), OldBytes);
    EXPECT_FALSE(QFileInfo::exists(target) && !target.endsWith(u"old.txt"_s));
  }
}

// A file written piece by piece: a failure in the middle stops every later
// piece, and Commit then leaves the old file.
TEST(WholeFile, PiecesAfterAFailureAreNotWrittenAndNothingIsCommitted) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString target = dir.filePath(u"summary.json"_s);
  ASSERT_TRUE(WriteFile(target, OldBytes));
  {
    TFileSizeLimit limit(8192);
    TWholeFile file(target);
    ASSERT_TRUE(file.Open());
    file.Write(QByteArray(6000, 'a'));
    EXPECT_FALSE(file.Failure());
    file.Write(QByteArray(6000, 'b'));
    ASSERT_TRUE(file.Failure());
    EXPECT_EQ(file.Failure()->Step, TWriteFailure::TStep::Write);
    file.Write("more");
    EXPECT_FALSE(file.Commit());
  }
  EXPECT_EQ(ReadAll(target), OldBytes);
  EXPECT_EQ(Entries(dir.path()), QStringList{u"summary.json"_s});

  // Dropped without a commit: the same.
  {
    TWholeFile file(target);
    ASSERT_TRUE(file.Open());
    file.Write("never committed");
  }
  EXPECT_EQ(ReadAll(target), OldBytes);
  EXPECT_EQ(Entries(dir.path()), QStringList{u"summary.json"_s});
}

TEST(WholeFile, TheRunnersWordsNameTheStepAndTheReason) {
  EXPECT_EQ(WriteFailureText(u"/a/b.txt"_s, {TWriteFailure::TStep::Create, u"Why"_s}),
            u"cannot create /a/b.txt: Why"_s);
  EXPECT_EQ(WriteFailureText(u"/a/b.txt"_s, {TWriteFailure::TStep::Write, u"Why"_s}),
            u"cannot write /a/b.txt: Why"_s);
}
