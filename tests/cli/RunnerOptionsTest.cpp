// The runner's command line read without running anything: the values of
// --host (a web service's port beside the host, IPv6 in brackets) and their
// errors.

#include "RunnerOptions.h"

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Each value of --host is read alone. With no port the web-service port is 52199. A bare IPv6
// address such as ::1 or fe80::1%eth0 is taken whole, without a port. Brackets stay in Host, and a
// port follows only after "]:". Surrounding spaces are trimmed. A port must be plain decimal
// digits from 1 to 65535, with no sign. "0080000" is refused because it is 80000. An empty host,
// as in ":8080", "[]:8080" or "", is refused.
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
    // A case with an empty Host expects a refusal, and its Error text must appear in the reason.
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
  // A batch keeps each --host value as given, port included, in Hosts.
  EXPECT_EQ(batch.Options.Hosts, (QStringList{u"a:81"_s, u"[::1]:82"_s}));
  const TParsedOptions badBatch = ParseRunnerOptions(
      {u"ovseektest"_s, u"--host"_s, u"a:99999"_s, u"--all-tracks"_s, u"--out"_s, u"dir"_s});
  // The port rule also holds in a batch: 99999 is refused there.
  EXPECT_FALSE(badBatch.Ok);
  EXPECT_TRUE(badBatch.Error.contains(u"no number from 1 to 65535"_s))
      << badBatch.Error.toStdString();
}

// Every mode takes only its own options: one given where it does not apply
// is refused with one line that names the option and the mode. Options that
// a batch now honours are taken there.
TEST(RunnerOptions, AnOptionOutsideItsModesIsRefused) {
  struct TCase {
    QStringList Arguments;
    QString Error; // empty: taken
  };
  // This value only has to be an acceptable device URL. Nothing is fetched, since only parsing
  // runs.
  const QString device = u"http://127.0.0.1:1/d.xml"_s;
  // --host with --all-tracks and --out makes the run a batch. Each case adds one option to it.
  const QStringList batch{u"--host"_s, u"h"_s, u"--all-tracks"_s, u"--out"_s, u"o"_s};
  // In a batch, --html and --har are flags and take no file name. --timing-threshold needs
  // --compare or --baseline. Single runs, --compare, --list, --discover, --merge, --browse, --item
  // and --container each refuse options that belong to other modes.
  const TCase cases[] = {
      {{u"--host"_s, u"h"_s, u"--jobs"_s, u"2"_s},
       u"--jobs does not apply to a single run (--host or --url)"_s},
      {{u"--url"_s, u"http://a/b"_s, u"--duration"_s, u"200"_s, u"--out"_s, u"o"_s},
       u"--out does not apply to a single run"_s},
      {batch + QStringList{u"--track"_s, u"1"_s}, u"--track does not apply to a batch"_s},
      {batch + QStringList{u"--json"_s, u"f"_s}, u"--json does not apply to a batch"_s},
      {batch + QStringList{u"--report"_s, u"f"_s}, u"--report does not apply to a batch"_s},
      {batch + QStringList{u"--html"_s, u"--har"_s}, {}},
      {batch + QStringList{u"--baseline"_s, u"old"_s, u"--timing-threshold"_s, u"20"_s}, {}},
      {batch + QStringList{u"--html"_s, u"x.html"_s}, u"in a batch --html takes no file name"_s},
      {batch + QStringList{u"--har=x.har"_s}, u"in a batch --har takes no file name"_s},
      {batch + QStringList{u"--timing-threshold"_s, u"20"_s},
       u"--timing-threshold goes with --compare or --baseline"_s},
      {{u"--compare"_s, u"a"_s, u"b"_s, u"--strict"_s}, u"--strict does not apply to --compare"_s},
      {{u"--compare"_s, u"a"_s, u"b"_s, u"--timing-threshold"_s, u"5"_s}, {}},
      {{u"--host"_s, u"h"_s, u"--list"_s, u"--json"_s, u"f"_s},
       u"--json does not apply to --list"_s},
      {{u"--discover"_s, u"-q"_s}, u"--quiet does not apply to --discover"_s},
      {{u"--merge"_s, u"a"_s, u"--out"_s, u"o"_s, u"--url"_s, u"http://a/b"_s},
       u"--url does not apply to --merge"_s},
      {{u"--merge"_s, u"a"_s, u"--out"_s, u"o"_s, u"--quiet"_s}, {}},
      {{u"--device"_s, device, u"--browse"_s, u"--strict"_s}, {}},
      {{u"--device"_s, device, u"--browse"_s, u"--har"_s, u"h"_s},
       u"--har does not apply to --browse"_s},
      {{u"--device"_s, device, u"--item"_s, u"1"_s, u"--jobs"_s, u"2"_s},
       u"--jobs does not apply to --item"_s},
      {{u"--device"_s, device, u"--container"_s, u"1"_s, u"--out"_s, u"o"_s, u"--junit"_s, u"j"_s},
       u"--junit does not apply to --container"_s},
      {{u"--device"_s, device, u"--item"_s, u"1"_s, u"--html"_s, u"h.html"_s}, {}},
  };
  for (const TCase &c : cases) {
    const TParsedOptions parsed = ParseRunnerOptions(QStringList{u"ovseektest"_s} + c.Arguments);
    const std::string what = c.Arguments.join(u' ').toStdString();
    if (c.Error.isEmpty()) {
      EXPECT_TRUE(parsed.Ok) << what << ": " << parsed.Error.toStdString();
      continue;
    }
    EXPECT_FALSE(parsed.Ok) << what;
    // The expected text is the start of the error. The check on the next line confirms the error
    // is a single line.
    EXPECT_TRUE(parsed.Error.startsWith(c.Error)) << what << ": " << parsed.Error.toStdString();
    EXPECT_FALSE(parsed.Error.contains(u'\n')) << what;
  }
  // In a batch --html and --har are flags: the options after them stay options.
  const TParsedOptions flags = ParseRunnerOptions(QStringList{u"ovseektest"_s} + batch +
                                                  QStringList{u"--har"_s, u"--strict"_s});
  // If --har were taking a value, it would swallow --strict as a file name. Both flags being set
  // proves it does not.
  ASSERT_TRUE(flags.Ok) << flags.Error.toStdString();
  EXPECT_TRUE(flags.Options.BatchHar);
  EXPECT_TRUE(flags.Options.Strict);
}
