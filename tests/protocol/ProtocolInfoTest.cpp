// What a directory states about a resource: protocolInfo and res@duration.

#include "ProtocolInfo.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

// Each case checks that the text splits at its first three colons only: a colon in the fourth
// field stays there ("a:b"), and semicolons in the format are kept. A text with fewer than three
// colons is invalid and has all three fields empty.
TEST(ProtocolInfo, SplitsAtTheFirstThreeColons) {
  // Text is the protocolInfo. The three strings are the expected fields, and they are empty when
  // Valid is false.
  const struct {
    const char *Text;
    bool Valid;
    const char *Protocol;
    const char *Format;
    const char *Additional;
  } cases[] = {
      {"http-get:*:audio/mpeg:DLNA.ORG_OP=01", true, "http-get", "audio/mpeg", "DLNA.ORG_OP=01"},
      {"http-get:*:audio/L16;rate=44100;channels=2:*", true, "http-get",
       "audio/L16;rate=44100;channels=2", "*"},
      {"rtsp-rtp-udp:*:video/mp4:a:b", true, "rtsp-rtp-udp", "video/mp4", "a:b"},
      {"http-get:*:audio/mpeg", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const auto &c : cases) {
    const TProtocolInfo info = ParseProtocolInfo(QString::fromLatin1(c.Text));
    EXPECT_EQ(info.Valid, c.Valid) << c.Text;
    EXPECT_EQ(info.Protocol, QString::fromLatin1(c.Protocol)) << c.Text;
    EXPECT_EQ(info.ContentFormat, QString::fromLatin1(c.Format)) << c.Text;
    EXPECT_EQ(info.AdditionalInfo, QString::fromLatin1(c.Additional)) << c.Text;
  }
  // The DLNA fields are read only for http-get, where they mean contentFeatures.
  EXPECT_TRUE(ParseProtocolInfo(u"http-get:*:audio/mpeg:DLNA.ORG_OP=01"_s).Features.HasOperations);
  EXPECT_FALSE(ParseProtocolInfo(u"internal:*:audio/mpeg:DLNA.ORG_OP=01"_s).Features.HasOperations);
}

// Hours may have any number of digits. Minutes and seconds may have one or two digits and must be
// below 60. A fraction is optional and is either decimal or F0/F1 with F0 below F1, so
// "0:00:10.1/4" gives 10 + 1/4 = 10.25 s. Missing hours, a sign, whitespace or a bare dot give no
// value.
TEST(ProtocolInfo, ResourceDurations) {
  const struct {
    const char *Text;
    std::optional<double> Seconds;
  } cases[] = {
      {"0:03:25", 205.0},
      {"0:03:25.500", 205.5},
      {"00:03:25.500", 205.5},
      {"1:00:00", 3600.0},
      {"1:00:00.123456", 3600.123456},
      {"12:00:00.5", 43200.5},
      {"123:59:59", 123 * 3600.0 + 59 * 60 + 59},
      {"0:00:01.1/2", 1.5},
      {"0:00:10.1/4", 10.25},
      {"0:3:5", 185.0},
      {"0:00:01.2/2", std::nullopt}, // F0 must be below F1
      {"0:00:10.4/4", std::nullopt},
      {"0:00:01.1/0", std::nullopt},
      {"0:60:00", std::nullopt},
      {"0:61:00", std::nullopt},
      {"0:00:60", std::nullopt},
      {"3:25", std::nullopt},
      {"03:25", std::nullopt},
      {"205", std::nullopt},
      {" 0:03:25", std::nullopt},
      {"0:03:25\n", std::nullopt}, // nothing after the seconds, not even a line break
      {"0:03:25.5\n", std::nullopt},
      {"0:03:25.", std::nullopt},
      {"0:00:01.", std::nullopt},
      {"-0:03:25", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &c : cases) {
    const std::optional<double> seconds = ParseResourceDuration(QString::fromLatin1(c.Text));
    // ASSERT ends the test at the first case whose presence differs, so the dereference below
    // never reads an empty optional.
    ASSERT_EQ(seconds.has_value(), c.Seconds.has_value()) << c.Text;
    if (c.Seconds) {
      EXPECT_DOUBLE_EQ(*seconds, *c.Seconds) << c.Text;
    }
  }
}
