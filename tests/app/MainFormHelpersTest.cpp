// The main window's text helpers: entity decoding, URL building, trimming,
// the attribute lookup and column fitting.

#include "MainForm.h"
#include "WebService.h"

#include <QFontMetrics>
#include <QTableWidget>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace WebService;

namespace {

// Pairs one input with the exact bytes XmlUnescape must return; the multi-byte table below reuses
// it.
struct TUnescapeCase {
  QByteArray Input;
  QByteArray Expected;
};

// Only &lt; &gt; &amp; &quot; &apos; are replaced, and only with their closing semicolon. The
// output is not scanned again, so "&amp;lt;" loses one level and gives "&lt;".
TEST(XmlUnescape, DecodesTheFiveEntitiesOnlyWhenComplete) {
  const TUnescapeCase cases[] = {
      {"&lt;&gt;", "<>"},
      {"&lt", "&lt"},
      {"&amp;", "&"},
      {"&amp", "&amp"},
      {"&quot;", "\""},
      {"&apos;", "'"},
      {"&quot", "&quot"},
      {"&apos", "&apos"},
      {"&gt", "&gt"},
      {"a&lt;b&gt;c", "a<b>c"},
      {"Simon &amp; Friends", "Simon & Friends"},
      {"&amp;lt;", "&lt;"}, // one level only
      {"&#38;", "&#38;"},   // character references stay
      {"&#x26;", "&#x26;"},
      {"&nbsp;", "&nbsp;"}, // not one of the five
      {"&", "&"},
      {"&&&;", "&&&;"},
      {"&LT;", "&LT;"}, // case-sensitive
      {"", ""},
      {"plain text 123", "plain text 123"},
  };
  // The input is streamed with each failure, so a failing row names itself.
  for (const auto &c : cases)
    EXPECT_EQ(XmlUnescape(c.Input), c.Expected) << c.Input.toStdString();
}

// Each of the 256 byte values is checked alone, so a byte's result cannot depend on its
// neighbours.
TEST(XmlUnescape, MapsEveryByteAsItsTableSays) {
  // Rows of the table for single bytes: which come out unchanged, which as "?".
  for (int byte = 0; byte < 256; ++byte) {
    // The cast lets 128 to 255 fit a char. Byte 0 gives a one-byte array holding zero, not an
    // empty one.
    const QByteArray input(1, static_cast<char>(byte));
    // Kept are tab, LF, CR, 0x20 to 0x7F, 0x80 to 0xBF and 0xC2 to 0xFD. That leaves the other C0
    // controls, 0xC0, 0xC1, 0xFE and 0xFF to be replaced.
    const bool kept = byte == 0x09 || byte == 0x0A || byte == 0x0D ||
                      (byte >= 0x20 && byte <= 0x7F) || (byte >= 0x80 && byte <= 0xBF) ||
                      (byte >= 0xC2 && byte <= 0xFD);
    // A replaced byte becomes exactly one "?", so single-byte inputs keep their length.
    const QByteArray expected = kept ? input : QByteArray("?");
    EXPECT_EQ(XmlUnescape(input), expected) << "byte 0x" << std::hex << byte;
  }
}

// Sequences are not checked as a whole: each byte follows the single-byte rule. So a lone 0xC3
// survives, and in "x\xC0\xAFy" only 0xC0 becomes "?" while 0xAF stays.
TEST(XmlUnescape, CopiesMultiByteSequencesByteByByte) {
  const TUnescapeCase cases[] = {
      {"\xC3\xA9", "\xC3\xA9"},         // é
      {"\xE2\x87\x92", "\xE2\x87\x92"}, // ⇒
      {"\xC3", "\xC3"},                 // incomplete, copied anyway
      {"x\xC0\xAFy", "x?\xAFy"},        // overlong lead byte
      {QByteArray("a\0b", 3), "a?b"},   // an embedded zero byte
      {"\x01\x08\x0B\x0C\x0E\x1F", "??????"},
      {"tab\there\r\nnext", "tab\there\r\nnext"},
      {"\xFE\xFF\xFD", "??\xFD"},
  };
  // Failures print the input as hex because it holds control and high bytes.
  for (const auto &c : cases)
    EXPECT_EQ(XmlUnescape(c.Input), c.Expected) << c.Input.toHex().toStdString();
}

// An entity always shrinks ("&lt;" is four bytes, "<" one), and a replaced byte stays one byte, so
// the size can only drop or stay.
TEST(XmlUnescape, NeverGrowsTheText) {
  // The inputs mix complete entities, bare ampersands, a replaced control byte, 0xFF, an
  // unfinished entity and plain text.
  const QByteArray inputs[] = {"&lt;&gt;&amp;&quot;&apos;", "&&&&", "\x01\xFF&lt", "abc"};
  for (const auto &input : inputs)
    EXPECT_LE(XmlUnescape(input).size(), input.size());
}

// Host, media type and key with the URL expected from them. The track-info cases leave MediaType
// empty.
struct TUrlCase {
  QString Host;
  QString MediaType;
  QString Key;
  QString Expected;
};

// Per the rows: port 52100, exactly "Audio" becomes the segment "Music" ("audio" and "Audio " pass
// through), and the key gets an "F" prefix. Every part is percent-encoded ("/" as %2F, "%" as %25,
// "é" as %C3%A9), so none can leave its own segment.
TEST(MediaUrl, IsBuiltFromHostMediaTypeAndKey) {
  const TUrlCase cases[] = {
      {u"192.168.1.20"_s, u"Audio"_s, u"1234"_s, u"http://192.168.1.20:52100/Music/F1234"_s},
      {u"192.168.1.20"_s, u"audio"_s, u"1234"_s, u"http://192.168.1.20:52100/audio/F1234"_s},
      {u"192.168.1.20"_s, u"Video"_s, u"77"_s, u"http://192.168.1.20:52100/Video/F77"_s},
      {u"192.168.1.20"_s, u"Audio "_s, u"1"_s, u"http://192.168.1.20:52100/Audio%20/F1"_s},
      {u"192.168.1.20"_s, u""_s, u""_s, u"http://192.168.1.20:52100//F"_s},
      {u""_s, u""_s, u""_s, u"http://:52100//F"_s},
      {u"media-server.local"_s, u"Image"_s, u"aZ09-._~"_s,
       u"http://media-server.local:52100/Image/FaZ09-._~"_s},
      // Nothing from the server can change what the URL asks for.
      {u"10.0.0.1"_s, u"Audio"_s, u"a b\r\n#&?/%"_s,
       u"http://10.0.0.1:52100/Music/Fa%20b%0D%0A%23%26%3F%2F%25"_s},
      {u"10.0.0.1"_s, u"../x?y#z"_s, u"1"_s, u"http://10.0.0.1:52100/..%2Fx%3Fy%23z/F1"_s},
      {u"10.0.0.1"_s, u"Audio"_s, u"caf\u00e9"_s, u"http://10.0.0.1:52100/Music/Fcaf%C3%A9"_s},
      // IPv6 literals go in brackets.
      {u"::1"_s, u"Audio"_s, u"5"_s, u"http://[::1]:52100/Music/F5"_s},
      {u"[fe80::1]"_s, u"Audio"_s, u"5"_s, u"http://[fe80::1]:52100/Music/F5"_s},
      {u"fe80::1%eth0"_s, u"Audio"_s, u"5"_s, u"http://[fe80::1%25eth0]:52100/Music/F5"_s},
      // A host can never become a path, a user or a port.
      {u"evil/x?"_s, u"Audio"_s, u"5"_s, u"http://evil%2Fx%3F:52100/Music/F5"_s},
      {u"user@host"_s, u"Audio"_s, u"5"_s, u"http://user%40host:52100/Music/F5"_s},
  };
  for (const auto &c : cases)
    EXPECT_EQ(BuildMediaUrl(c.Host, c.MediaType, c.Key), c.Expected)
        << c.Host.toStdString() << " | " << c.MediaType.toStdString() << " | "
        << c.Key.toStdString();
}

TEST(WebServiceUrl, PlaylistAndTrackInfo) {
  // The playlist URL uses port 52199 with the fixed query Zone=-1.
  EXPECT_EQ(BuildPlaylistUrl(u"127.0.0.5"_s),
            u"http://127.0.0.5:52199/OVWS/v1/Playback/Playlist?Zone=-1"_s);
  // IPv6 hosts are bracketed here just as in media URLs.
  EXPECT_EQ(BuildPlaylistUrl(u"::1"_s), u"http://[::1]:52199/OVWS/v1/Playback/Playlist?Zone=-1"_s);
  // The key is encoded as one query value: in "1&Zone=2#x" the "&", "=" and "#" are escaped, so it
  // cannot add a parameter or a fragment. CR LF is escaped too.
  const TUrlCase cases[] = {
      {u"127.0.0.5"_s, {}, u"1001"_s, u"http://127.0.0.5:52199/OVWS/v1/File/GetInfo?File=1001"_s},
      {u"127.0.0.5"_s, {}, u""_s, u"http://127.0.0.5:52199/OVWS/v1/File/GetInfo?File="_s},
      {u"127.0.0.5"_s,
       {},
       u"1&Zone=2#x"_s,
       u"http://127.0.0.5:52199/OVWS/v1/File/GetInfo?File=1%26Zone%3D2%23x"_s},
      {u"127.0.0.5"_s,
       {},
       u"a b\r\nHost: x"_s,
       u"http://127.0.0.5:52199/OVWS/v1/File/GetInfo?File=a%20b%0D%0AHost%3A%20x"_s},
      {u"fe80::2"_s, {}, u"9"_s, u"http://[fe80::2]:52199/OVWS/v1/File/GetInfo?File=9"_s},
  };
  for (const auto &c : cases)
    EXPECT_EQ(BuildTrackInfoUrl(c.Host, c.Key), c.Expected) << c.Key.toStdString();
}

// Only blanks and control characters are stripped, and only at the ends. Inner spaces and no-break
// spaces stay; an all-blank input gives an empty string.
TEST(TrimControls, RemovesBlanksAndControlCharactersAtBothEnds) {
  const std::pair<QString, QString> cases[] = {
      {u"  245.5  "_s, u"245.5"_s},
      {u"\t\r\n245\x01"_s, u"245"_s},
      {u"a b"_s, u"a b"_s},
      {u" \u00a0x\u00a0 "_s, u"\u00a0x\u00a0"_s}, // a no-break space is not a control
      {u"   "_s, u""_s},
      {u""_s, u""_s},
  };
  for (const auto &[input, expected] : cases)
    EXPECT_EQ(TrimControls(input), expected);
}

TEST(GetAttribute, MatchesTheNameExactlyAndTrimsTheValue) {
  TMainFormClass form(TMainFormClass::TFirstActivation::Nothing);
  const std::pair<QString, QString> rows[] = {
      {u"Key "_s, u"with blank"_s}, {u"key"_s, u"lower case"_s},
      {u"Key"_s, u" 4711 "_s},      {u"Duration"_s, u"\t 245.5 \r\n"_s},
      {u"Key"_s, u"second key"_s},  {u"Media Type"_s, u"Audio"_s},
      {u"File Size"_s, u"  "_s},
  };
  // Row 0 is the heading row, so the count is one more than the data rows. SetAttrsCell takes the
  // column first: column 0 holds the name.
  form.SetAttrsRowCount(1 + static_cast<int>(std::size(rows)));
  int row = 1;
  for (const auto &[name, value] : rows) {
    form.SetAttrsCell(0, row, name);
    form.SetAttrsCell(1, row, value);
    ++row;
  }
  // The first row whose name is exactly equal wins: "Key" finds row 3, not row 5. A value of
  // blanks trims to empty, the same as a missing name.
  const std::pair<QString, QString> lookups[] = {
      {u"Key"_s, u"4711"_s},        // the first exact match
      {u"Key "_s, u"with blank"_s}, // "Key " is not "Key"
      {u"key"_s, u"lower case"_s},  // case-sensitive
      {u"KEY"_s, u""_s},
      {u"Duration"_s, u"245.5"_s},
      {u"Media Type"_s, u"Audio"_s},
      {u"File Size"_s, u""_s},
      {u"Missing"_s, u""_s},
      {u"Name"_s, u"Value"_s}, // the heading row takes part too
  };
  for (const auto &[name, expected] : lookups)
    EXPECT_EQ(form.GetAttribute(name), expected) << name.toStdString();
}

// A text of exactly ATarget pixels in AMetrics, made of at most two kinds of
// characters; empty when there is none.
QString TextOfWidth(const QFontMetrics &AMetrics, int ATarget) {
  // The characters vary in width, so some pair of them is likely to add up to any target width.
  const QString pool = u"il.:|!'1IftjrxaeonmwMW0-_"_s;
  for (const QChar a : pool)
    for (const QChar b : pool)
      for (int countA = 0; countA <= ATarget; ++countA) {
        QString text(countA, a);
        if (AMetrics.horizontalAdvance(text) > ATarget)
          break;
        while (AMetrics.horizontalAdvance(text) < ATarget)
          text.append(b);
        if (AMetrics.horizontalAdvance(text) == ATarget)
          return text;
      }
  return {};
}

TEST(FitColumnWidth, TakesTheWidestTextAtLeastTenPixelsPlusTwelve) {
  TMainFormClass form(TMainFormClass::TFirstActivation::Nothing);
  const QFontMetrics metrics(form.AttrsGrid->font());
  // Texts narrower than 10 pixels count as 10, so this check makes "." exercise that floor: 10 +
  // 12 = 22.
  ASSERT_LT(metrics.horizontalAdvance(u"."_s), 10);
  const QString hundred = TextOfWidth(metrics, 100);
  const QString fifty = TextOfWidth(metrics, 50);
  const QString twoHundred = TextOfWidth(metrics, 200);
  ASSERT_FALSE(hundred.isEmpty());
  ASSERT_FALSE(fifty.isEmpty());
  ASSERT_FALSE(twoHundred.isEmpty());

  // Each expected width is max(10, widest text) + 12. An empty list or "" gives 22, the
  // hundred-pixel text 112, fifty gives 62 and two hundred gives 212.
  const std::pair<QStringList, int> cases[] = {
      {{}, 22},
      {{u""_s}, 22},
      {{u"."_s, u""_s, u"."_s}, 22},
      {{hundred}, 112},
      {{u"."_s, hundred, fifty}, 112},
      {{fifty}, 62},
      {{twoHundred, hundred}, 212},
  };
  for (const auto &[texts, expected] : cases)
    EXPECT_EQ(FitColumnWidth(metrics, texts), expected) << texts.join(u'|').toStdString();
}

} // namespace
