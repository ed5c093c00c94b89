// The curl command of a request: shell words that a POSIX shell reads back
// as exactly the bytes they stand for, whatever a server put into them, and
// a command that sends the same method, version, fields and target. The
// shell is the real one (sh -c); curl is replaced by a shell function that
// prints its arguments, so nothing here touches a network.
#include "CurlCommand.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// What sh prints for AScript (standard output, raw bytes).
QByteArray Shell(const QString &AScript) {
  QProcess shell;
  shell.start(u"sh"_s, {u"-c"_s, AScript});
  if (!shell.waitForFinished(20000)) {
    shell.kill();
    shell.waitForFinished();
    return "(sh did not finish)";
  }
  return shell.readAllStandardOutput();
}

// Texts that would end a quote, start a command or hide in a page.
const QByteArray Hostile[] = {
    "plain",
    "it's",
    "'; touch pwned; '",
    "$(touch pwned)`touch pwned`${HOME}",
    "\"double\" \\back\\slash",
    "cr\rbare",
    "esc\x1b[2K\x1b]0;title\x07",
    "rlo \xe2\x80\xae gnp.exe",
    "latin1 \xff\xfe",
    "%s %n %%",
    "line\nfeed",
    "''''",
    "",
};

} // namespace

TEST(ShellWord, TableOfWords) {
  const struct {
    QByteArray In;
    QString Out;
  } cases[] = {
      {"abc", u"'abc'"_s},
      {"", u"''"_s},
      {"it's", u"'it'\\''s'"_s},
      {"'", u"\\'"_s},
      {"a\rb", u"'a'\"$(printf '\\015')\"'b'"_s},
      {"\xe2\x80\xae", u"\"$(printf '\\342')\"\"$(printf '\\200')\"\"$(printf '\\256')\""_s},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ShellWord(c.In), c.Out) << c.In.toStdString();
}

TEST(ShellWord, TheShellReadsBackEveryByte) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const QByteArray &text : Hostile) {
    const QString word = ShellWord(text);
    // Nothing a page or a terminal would not show as itself (a line feed aside).
    for (const QChar c : word)
      EXPECT_TRUE((c.unicode() >= 0x20 && c.unicode() < 0x7F) || c == u'\n') << word.toStdString();
    EXPECT_EQ(Shell(u"cd '%1' && printf '%s' %2"_s.arg(dir.path(), word)), text)
        << word.toStdString();
  }
  EXPECT_FALSE(QFile::exists(dir.filePath(u"pwned"_s)));
}

TEST(CurlCommand, SendsTheSameMethodVersionFieldsAndTarget) {
  const struct {
    const char *What;
    QString Method;
    QString Url;
    QByteArray Head;
    TCurlBounds Bounds;
    QString Command;
  } cases[] = {
      {"a ranged GET with the run's time-outs",
       u"GET"_s,
       u"http://127.0.0.1:52100/Music/F1001"_s,
       "GET /Music/F1001 HTTP/1.1\r\nHost: 127.0.0.1:52100\r\nConnection: close\r\n"
       "Range: bytes=0-99\r\nUser-Agent: X/1.0\r\n\r\n",
       {5000, 5000},
       u"curl -sS -D - -o /dev/null -g --path-as-is --http1.1 --connect-timeout 5 --speed-limit 1 "
       "--speed-time 5 -H 'Accept:' -H 'Host: 127.0.0.1:52100' -H 'Connection: close' "
       "-H 'Range: bytes=0-99' -H 'User-Agent: X/1.0' 'http://127.0.0.1:52100/Music/F1001'"_s},
      {"a HEAD as HTTP/1.0 with an empty field",
       u"HEAD"_s,
       u"http://[::1]:8200/a%20b?x=1"_s,
       "HEAD /a%20b?x=1 HTTP/1.0\r\nHost: [::1]:8200\r\nAccept: */*\r\nUser-Agent: Y\r\n"
       "X-Empty:\r\nTimeSeekRange.dlna.org: npt=30.0-\r\n\r\n",
       {},
       u"curl -sS -D - -o /dev/null -g --path-as-is --http1.0 --head -H 'Host: [::1]:8200' "
       "-H 'Accept: */*' -H 'User-Agent: Y' -H 'X-Empty;' -H 'TimeSeekRange.dlna.org: npt=30.0-' "
       "'http://[::1]:8200/a%20b?x=1'"_s},
      {"the target as sent, not the user's password",
       u"GET"_s,
       u"http://user:secret@127.0.0.1:52100/Captions/F1.srt"_s,
       "GET /Captions/F1.srt HTTP/1.1\r\nHost: 127.0.0.1:52100\r\nUser-Agent: Z\r\n"
       "Accept: */*\r\n\r\n",
       {},
       u"curl -sS -D - -o /dev/null -g --path-as-is --http1.1 -H 'Host: 127.0.0.1:52100' "
       "-H 'User-Agent: Z' -H 'Accept: */*' 'http://127.0.0.1:52100/Captions/F1.srt'"_s},
      {"a request that was never sent", u"GET"_s, u"http://127.0.0.1/"_s, "", {}, QString()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    TExchangeEvent exchange;
    exchange.Method = c.Method;
    exchange.Url = c.Url;
    exchange.RequestHead = c.Head;
    EXPECT_EQ(CurlCommand(exchange, c.Bounds).toStdString(), c.Command.toStdString());
  }
}

TEST(CurlCommand, NoFieldOrTargetABreaksOutOfItsWord) {
  // Every hostile text as a field value and in the target: the shell hands
  // curl (here a function that prints its arguments) exactly one argument per
  // field, byte for byte, and runs nothing else.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const QByteArray &text : Hostile) {
    if (text.contains('\n') || text.contains('\r'))
      continue; // a head's line cannot hold them
    TExchangeEvent exchange;
    exchange.Method = u"GET"_s;
    exchange.Url = u"http://127.0.0.1:52100/x"_s;
    exchange.RequestHead = "GET /x?" + text +
                           " HTTP/1.1\r\nHost: 127.0.0.1:52100\r\nX-Note: " + text +
                           "\r\nUser-Agent: U\r\nAccept: */*\r\n\r\n";
    const QString command = CurlCommand(exchange);
    const QByteArray printed =
        Shell(u"cd '%1' && curl() { for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; }; %2"_s.arg(
            dir.path(), command));
    EXPECT_TRUE(printed.contains("\n[-H]\n[X-Note: " + text.trimmed() + "]\n") ||
                (text.trimmed().isEmpty() && printed.contains("\n[-H]\n[X-Note;]\n")))
        << command.toStdString() << "\n"
        << printed.toStdString();
    // The target: the bytes after "?" up to the first blank, as the request line has them.
    EXPECT_TRUE(printed.endsWith("[http://127.0.0.1:52100/x?" + text.split(' ').first() + "]\n"))
        << printed.toStdString();
  }
  EXPECT_FALSE(QFile::exists(dir.filePath(u"pwned"_s)));
}
