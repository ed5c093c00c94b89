#include "ReportText.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct TSplitCase {
  QString Text;
  QStringList Lines;
};

TEST(ReportText, SplitLogTextCutsAtCrLfAndLoneLf) {
  const QList<TSplitCase> cases = {
      {QString(), {QString()}},
      {u"one line"_s, {u"one line"_s}},
      {u"a\r\nb"_s, {u"a"_s, u"b"_s}},
      // A skip text ends with CR LF: an empty line follows it.
      {u"skip\r\n"_s, {u"skip"_s, QString()}},
      // A response head ends with its empty line, then the text's own end.
      {u"HTTP/1.1 200 OK\r\nA: 1\r\n\r\n"_s,
       {u"HTTP/1.1 200 OK"_s, u"A: 1"_s, QString(), QString()}},
      // A server's bare LF or CR starts a line too, as it does in the window.
      {u"a\nb\rc\r\n"_s, {u"a"_s, u"b"_s, u"c"_s, QString()}},
  };
  for (const TSplitCase &item : cases) {
    SCOPED_TRACE(item.Text.toStdString());
    EXPECT_EQ(SplitLogText(item.Text), item.Lines);
  }
}

TEST(ReportText, ReportBytesEndEveryLineWithCrLfWithoutByteOrderMark) {
  EXPECT_EQ(ReportBytes({}), QByteArray());
  EXPECT_EQ(ReportBytes({QString()}), QByteArray("\r\n"));
  EXPECT_EQ(ReportBytes({u"Test result: Pass"_s, QString(), u"x"_s}),
            QByteArray("Test result: Pass\r\n\r\nx\r\n"));
}

} // namespace
