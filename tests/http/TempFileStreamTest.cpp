// The body store: a fresh owner-only file "tmpXXXXXX.tmp" in the temporary
// folder, open for reading and writing, gone once the object is.
#include "TempFileStream.h"
#include "FileSizeLimit.h"
#include "StoreBudget.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

TEST(TempFileStream, CreatesAnOwnerOnlyFileInTheTemporaryFolder) {
  QString name;
  {
    TTempFileStream stream;
    ASSERT_TRUE(stream.IsOpen()) << stream.ErrorString().toStdString();
    name = stream.fileName();
    const QFileInfo info(name);
    EXPECT_EQ(info.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    EXPECT_TRUE(
        QRegularExpression(u"^tmp[A-Za-z0-9]{6}\\.tmp$"_s).match(info.fileName()).hasMatch())
        << info.fileName().toStdString();
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_size, 0);

    // Open for reading and writing, at its start.
    EXPECT_EQ(stream.pos(), 0);
    EXPECT_TRUE(stream.isReadable());
    EXPECT_TRUE(stream.isWritable());
    ASSERT_EQ(stream.write("media bytes"), 11);
    ASSERT_TRUE(stream.seek(0));
    EXPECT_EQ(stream.readAll(), QByteArray("media bytes"));
  }
  EXPECT_FALSE(QFile::exists(name));
}

TEST(TempFileStream, EachStoreHasAFileOfItsOwn) {
  TTempFileStream first;
  TTempFileStream second;
  ASSERT_TRUE(first.IsOpen());
  ASSERT_TRUE(second.IsOpen());
  EXPECT_NE(first.fileName(), second.fileName());
}

TEST(TempFileStream, FileIsRemovedEvenWhenStillOpenAndWrittenTo) {
  auto stream = std::make_unique<TTempFileStream>();
  ASSERT_TRUE(stream->IsOpen());
  const QString name = stream->fileName();
  stream->write(QByteArray(100000, 'x'));
  ASSERT_TRUE(QFile::exists(name));
  stream.reset();
  EXPECT_FALSE(QFile::exists(name));
}

// Restores TMPDIR when the test ends, whatever happens.
class TTmpDirOverride {
public:
  explicit TTmpDirOverride(const QByteArray &AValue)
      : FHad(qEnvironmentVariableIsSet("TMPDIR")), FOld(qgetenv("TMPDIR")) {
    qputenv("TMPDIR", AValue);
  }
  ~TTmpDirOverride() {
    if (FHad)
      qputenv("TMPDIR", FOld);
    else
      qunsetenv("TMPDIR");
  }

private:
  bool FHad;
  QByteArray FOld;
};

struct TBadFolderCase {
  const char *Name;
  QByteArray Folder;
  const char *Reason;
};

TEST(TempFileStream, AnUnusableFolderGivesTheSystemsReason) {
  // A plain file where the folder should be.
  TTempFileStream blocker;
  ASSERT_TRUE(blocker.IsOpen());
  const QList<TBadFolderCase> cases = {
      {"folder missing", "/nonexistent-folder-for-body-store-test", "No such file or directory"},
      {"file instead of folder", QFile::encodeName(blocker.fileName()), "Not a directory"},
  };
  for (const TBadFolderCase &item : cases) {
    const TTmpDirOverride tmpDir(item.Folder);
    TTempFileStream stream;
    EXPECT_FALSE(stream.IsOpen()) << item.Name;
    EXPECT_TRUE(stream.ErrorString().contains(QString::fromLatin1(item.Reason)))
        << item.Name << ": " << stream.ErrorString().toStdString();
  }
}

// All stores together hold no more than the budget: a write beyond it fails
// with a text that names it, or, for a store that only counts, is counted and
// dropped; a store that goes gives its share back.
TEST(TempFileStream, StoresTogetherHoldNoMoreThanTheBudget) {
  const qint64 held = TTempFileStream::HeldBytes();
  const TStoreBudget budget(held + 100000);
  const QByteArray block(30000, 'b');
  {
    TTempFileStream first;
    TTempFileStream second;
    ASSERT_TRUE(first.IsOpen() && second.IsOpen());
    EXPECT_EQ(first.write(block), block.size());
    EXPECT_EQ(first.write(block), block.size());
    EXPECT_EQ(second.write(block), block.size());
    EXPECT_EQ(TTempFileStream::HeldBytes(), held + 90000);
    // 10000 bytes are left: the next block does not fit.
    EXPECT_EQ(second.write(block), -1);
    EXPECT_EQ(second.ErrorString(),
              u"Temporary files of the run at their limit of %1 bytes"_s.arg(held + 100000));
    EXPECT_EQ(second.size(), 30000);

    TTempFileStream counting;
    counting.SetDiscardBeyondBudget(true);
    EXPECT_EQ(counting.write(QByteArray(5000, 'c')), 5000);
    EXPECT_EQ(counting.write(block), block.size());
    // Once one block was dropped nothing after it is kept, though it would fit.
    EXPECT_EQ(counting.write(QByteArray(10, 'c')), 10);
    EXPECT_EQ(counting.size(), 5000);
    EXPECT_EQ(counting.Discarded(), 30010);
    EXPECT_LE(TTempFileStream::PeakHeldBytes() - held, 100000);
  }
  EXPECT_EQ(TTempFileStream::HeldBytes(), held);
}

// A write the system refuses (a file-size limit here, a full disk alike)
// gives the system's reason, whether it fails at once or after a part.
TEST(TempFileStream, AFailedWriteGivesTheSystemsReason) {
  TTempFileStream stream;
  ASSERT_TRUE(stream.IsOpen());
  const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG));
  const TFileSizeLimit limit(100000);
  // 80000 fit; of the next block only a part: the rest then fails.
  ASSERT_EQ(stream.write(QByteArray(80000, 'a')), 80000);
  EXPECT_EQ(stream.write(QByteArray(50000, 'a')), -1);
  EXPECT_EQ(stream.ErrorString(), reason);
  EXPECT_EQ(stream.write(QByteArray(10, 'a')), -1);
  EXPECT_EQ(stream.ErrorString(), reason);
}

} // namespace
