// The runner's command line read without running anything: the values of
// --host (a web service's port beside the host, IPv6 in brackets) and their
// errors.

#include "RunnerOptions.h"

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(RunnerOptions, HostTakesAWebServicePort) {
  struct TCase {
    QString Value;
    QString Host; // empty: refused
    int Port;
    QString Error; // a part of the reason
  };
  const TCase cases[] = {
      {u"192.168.1.20"_s, u"192.168.1.20"_s, 52199, {}},
      {u"192.168.1.20:8080"_s, u"192.168.1.20"_s, 8080, {}},
      {u" server.local:1 "_s, u"server.local"_s, 1, {}},
      {u"server.local:65535"_s, u"server.local"_s, 65535, {}},
      {u"::1"_s, u"::1"_s, 52199, {}},
      {u"fe80::1%eth0"_s, u"fe80::1%eth0"_s, 52199, {}},
      {u"[::1]"_s, u"[::1]"_s, 52199, {}},
      {u"[::1]:8123"_s, u"[::1]"_s, 8123, {}},
      {u"host:0"_s, {}, 0, u"port in \"host:0\" is no number from 1 to 65535"_s},
      {u"host:65536"_s, {}, 0, u"no number from 1 to 65535"_s},
      {u"host:http"_s, {}, 0, u"no number from 1 to 65535"_s},
      {u"host:"_s, {}, 0, u"no number from 1 to 65535"_s},
      {u"host:+80"_s, {}, 0, u"no number from 1 to 65535"_s},
      {u"host:0080000"_s, {}, 0, u"no number from 1 to 65535"_s},
      {u"[::1]:x"_s, {}, 0, u"no number from 1 to 65535"_s},
      {u"[::1]8080"_s, {}, 0, u"[IPV6]:PORT"_s},
      {u"[::1"_s, {}, 0, u"lacks its \"]\""_s},
      {u":8080"_s, {}, 0, u"needs a host name or address"_s},
      {u"[]:8080"_s, {}, 0, u"needs a host name or address"_s},
      {u""_s, {}, 0, u"needs a host name or address"_s},
  };
  for (const TCase &c : cases) {
    const TParsedOptions parsed =
        ParseRunnerOptions({u"ovseektest"_s, u"--host"_s, c.Value, u"--list"_s});
    EXPECT_EQ(parsed.Ok, !c.Host.isEmpty()) << c.Value.toStdString();
    if (c.Host.isEmpty()) {
      EXPECT_TRUE(parsed.Error.contains(c.Error))
          << c.Value.toStdString() << ": " << parsed.Error.toStdString();
      continue;
    }
    EXPECT_EQ(parsed.Options.Mode, TRunnerOptions::TMode::List);
    EXPECT_EQ(parsed.Options.Host, c.Host) << c.Value.toStdString();
    EXPECT_EQ(parsed.Options.WebServicePort, c.Port) << c.Value.toStdString();
  }

  // A batch checks every host it is given; each keeps its port.
  const TParsedOptions batch =
      ParseRunnerOptions({u"ovseektest"_s, u"--host"_s, u"a:81"_s, u"--host"_s, u"[::1]:82"_s,
                          u"--all-tracks"_s, u"--out"_s, u"dir"_s});
  ASSERT_TRUE(batch.Ok) << batch.Error.toStdString();
  EXPECT_EQ(batch.Options.Hosts, (QStringList{u"a:81"_s, u"[::1]:82"_s}));
  const TParsedOptions badBatch = ParseRunnerOptions(
      {u"ovseektest"_s, u"--host"_s, u"a:99999"_s, u"--all-tracks"_s, u"--out"_s, u"dir"_s});
  EXPECT_FALSE(badBatch.Ok);
  EXPECT_TRUE(badBatch.Error.contains(u"no number from 1 to 65535"_s))
      << badBatch.Error.toStdString();
}
