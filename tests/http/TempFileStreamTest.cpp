// The body store: a fresh owner-only file "tmpXXXXXX.tmp" in the temporary
// folder, open for reading and writing, gone once the object is.
#include "TempFileStream.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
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

} // namespace
