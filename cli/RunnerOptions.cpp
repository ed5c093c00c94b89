/*
 * Turns the runner's command line into a TParsedOptions, holding either the options of one mode or
 * the line that refuses them. ParseRunnerOptions registers the TOptions table with a
 * QCommandLineParser and parses the arguments after WithBatchFlags has rewritten a batch's --html
 * and --har. It then settles help and version, sends device options to ReadDevice, picks one
 * TRunMode with ModeOf and refuses any option that mode does not take, using the single Uses()
 * table. A reader per mode fills AResult.Options, writes AResult.Error and sets Ok only when no
 * error was found.
 */
#include "RunnerOptions.h"

#include "ExtendedChecks.h"

#include <QCommandLineParser>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;

// The usage text, filled in at run time with the names of the extended-check groups.
QString RunnerHelpText() {
  // arg fills every occurrence of the lowest-numbered place marker in the text, which is the one
  // %1 in the --checks line; any new %-and-digit in the text would change which marker gets the
  // group names.
  return uR"(Usage: ovseektest --host HOST [--track KEY] [options]
       ovseektest --url URL --duration SECONDS [options]
       ovseektest --host HOST --list
       ovseektest --discover [--media-servers]
       ovseektest --compare OLD.json NEW.json [--timing-threshold PCT]
       ovseektest (--host HOST... | --discover --all) (--all-tracks | --tracks KEY,...)
                  --out DIR [--jobs N] [--strict] [--har]
                  [--baseline DIR [--timing-threshold PCT]]
       ovseektest --merge DIR... --out DIR
       ovseektest --device URL|HOST[:PORT] --browse [ID]
       ovseektest --device URL|HOST[:PORT] --item ID [--res N|all] [options]
       ovseektest --device URL|HOST[:PORT] --container ID [--recursive] --out DIR

Runs the seek test suite of the OV Server Tester against one track of an
Orvane server, or against any DLNA media URL, without a window. The results
log lines go to standard output as they are written.

Targets (exactly one):
  --host HOST[:PORT]   read the playlist and the track's attributes from the
                       web service of HOST (port 52199, or PORT) and test the
                       track's media URL on port 52100; an IPv6 address may be
                       given with or without brackets, with a port only in
                       brackets: [::1]:8080
  --track KEY          with --host: test the track KEY instead of the first
                       track of the playlist
  --url URL            test this http:// media URL directly (any DLNA server)
  --duration SECONDS   with --url: the track's duration in seconds (at least
                       180 for the tests to run), e.g. 245.3
  --protocol-info TEXT with --url: what the resource promises, as its
                       protocolInfo ("http-get:*:audio/mpeg:DLNA.ORG_OP=01;...")
                       or just its DLNA fields; without it the
                       contentFeatures.dlna.org of the server's first answer
                       is the promise, if it sends one. A seek that was not
                       promised and is refused or ignored is an Information
                       line and its tests are skipped; a promised seek that
                       fails is a FAIL
  --list               with --host: print the playlist and exit: a line
                       naming the columns, then one track per line (key TAB
                       name TAB duration TAB size, from the track's
                       attributes; empty when they cannot be read)
  --discover           search the local network for Orvane servers (UPnP,
                       about 6 seconds), print one per line (host TAB
                       description) and exit
  --media-servers      with --discover: list every UPnP media server instead,
                       one per line (host TAB friendly name TAB model TAB
                       description URL)

Batches (see docs/batch-runs.md):
  --all-tracks         test every track of the playlist of each host
  --tracks KEY,KEY     test these tracks of each host, one after another
  --host HOST          may be given several times with a batch; the hosts are
                       tested in parallel
  --discover --all     test every server the search finds
  --out DIR            write per track DIR/HOST/KEY.txt, .json, .html and .xml
                       (.har with --har; file names percent-encoded), and
                       DIR/summary.json,
                       DIR/index.html and DIR/junit.xml (one testsuite per
                       track); the matrix of results goes to standard output
  --jobs N             at most N hosts at a time (default: one per host, at
                       most 4)
  --html, --har        in a batch: flags without a file name; each track's
                       .html (written in any case) and .har beside its other
                       files, linked from index.html
  --baseline DIR       in a batch: compare each track with the same host's
                       track in DIR, the --out folder of an earlier batch;
                       the comparisons follow the matrix; a worse track fails
                       the batch (exit 1, not its JUnit testsuite); a track
                       not in DIR is said and passes
  --merge DIR...       with --out: merge the results of several batches (for
                       example the jobs of a build matrix) into one summary,
                       index and JUnit file

Any media server (its ContentDirectory):
  --device URL|HOST[:PORT]
                       the media server: the URL of its device description,
                       or a host (and port) to search for on the local network
  --browse [ID]        list the children of container ID (default 0, the
                       root), one per line: id TAB class TAB title TAB the
                       number of resources; --report, --json and --html
                       write it with the verdicts on the directory's answers
                       (a Warning fails it only with --strict)
  --item ID            test a resource of item ID: the first testable one
                       (http-get, an http URL on the device's host)
  --res N|all          with --item: test resource N (1 is the first), or
                       each testable one in turn
  --container ID       test every item below container ID as a batch (one
                       resource each, duplicates once), with the files and the
                       matrix of --all-tracks; needs --out DIR
  --recursive          with --container: the containers below it too
  --max-items N        with --browse or --container: read at most N objects
                       per container and test at most N items (default 10000)

Results:
  --report FILE        write the results log as a text report: the same bytes
                       as the window's "Save the Results.." (CR LF line ends,
                       no byte-order mark, the locale's encoding)
  --junit FILE         write JUnit XML: one testsuite, one testcase per test
                       2.1 to 6.1; a failure per FAIL line; Warning lines in
                       system-out (and as failures with --strict); skipped
                       tests as skipped
  --json FILE          write the results as JSON: per test its number, title,
                       status, verdict lines, request and response heads,
                       duration and lines
  --html FILE          write the HTML report: one self-contained page with the
                       counts, a table of the tests, a timing chart of the
                       requests, each test's verdicts and heads, and the log
  --har FILE           write the requests as an HTTP Archive (HAR 1.2) with
                       their heads and timings, for a browser's network panel
  --baseline OLD.json  end the run with its comparison to OLD.json (a --json
                       file of an earlier run); anything worse fails the run
                       (exit 1); JUnit holds the suite's tests only, so a
                       worse run with every test passed has a green JUnit
  --strict             a Warning line (a skip included) fails the run too
  --deadline SECONDS   end the run after SECONDS (default: twice the media
                       duration plus one hour, at most a day; a correct server
                       never meets it): the request in flight is cancelled,
                       the tests after it are "not run: run deadline" with a
                       FAIL line, and every result file is written

Extended checks (section 7, after the fixed tests):
  --extended           run every group of extended checks
  --checks LIST        run the named groups (comma-separated): %1
  --repeat N           repetitions of each measured request (default 5)
  -q, --quiet          do not copy the results log to standard output

Comparing runs:
  --compare OLD.json NEW.json
                       print what changed between two --json files: tests
                       whose status changed, FAIL and Warning lines new or
                       gone, requests whose time to first byte or throughput
                       changed beyond the threshold; exit 1 when worse;
                       runs of different URLs or tracks are compared all
                       the same, after a line that says so
  --timing-threshold PCT
                       with --compare or --baseline (also a batch's): the
                       relative change of a request's timing that counts, in
                       percent (default 50)

An option that the mode given does not take (--jobs in a single run, --json
in a batch) is refused with one line that says so, and exit status 2.

Other:
  -h, --help           show this help and exit
  -v, --version        show the version and exit

When standard error is a terminal, a status line there shows the current test
and, while it receives a body, the bytes received, the rate and the time left
(with or without --quiet; lines of the log on the same terminal are never
mixed with it). A batch shows which track of how many and the time left.

Exit status:
  0  every test ran without a FAIL line (and without a Warning with --strict)
  1  a test failed (a FAIL line, or a Warning with --strict); with --compare
     or --baseline, the new run is worse than the old one
     What fails a pipeline (exit 1):
       always         a FAIL line of the fixed tests, or of section 7 when
                      --extended or --checks runs it
       --strict       also a Warning line (a skipped test included)
       --baseline F   also a run worse than F: a test's status worse, a new
                      FAIL or Warning line, a request slower beyond
                      --timing-threshold
     The fixed tests' verdicts are fixed: a short seek body or a
     Content-Encoding on the media is a Warning or nothing there; with
     --extended it is a FAIL, as is a Content-Range one byte off. A CI step
     should run --extended.
  2  usage error, no server found, or the target could not be read (no
     playlist, no such track, no attributes); a --compare or --baseline file
     that is not a --json file of this schema version; a result file could
     not be written; the run was interrupted

Examples:
  ovseektest --host 192.168.1.20 --junit seek-results.xml
  ovseektest --host 192.168.1.20 --track 1002 --report "OV Seek Test Report.txt"
  ovseektest --url http://10.0.0.5:8200/MediaItems/42.mp3 --duration 245.3 --json seek.json
  ovseektest --host 192.168.1.20 --json new.json --html report.html --baseline old.json
  ovseektest --device http://10.0.0.5:8200/rootDesc.xml --browse 0
  ovseektest --device 10.0.0.5 --container 1 --recursive --out results
)"_s.arg(ExtendedGroupNames().join(u','));
}

// The --duration value as the system locale writes numbers: the text unchanged when that locale
// reads it, else the C-locale reading rewritten in the system locale's form, else empty. Empty
// also stands for an infinite or NaN value.
QString RegionalDuration(const QString &ADuration) {
  const QLocale regional = QLocale::system();
  bool ok = false;
  // The regional reading gets the text untrimmed, so leading or trailing spaces make it fail and
  // fall through to the C-locale attempt below.
  double value = regional.toDouble(ADuration, &ok);
  // The user's own text is kept as given, e.g. "245.3" in an English locale.
  if (ok && std::isfinite(value))
    return ADuration;
  // Second chance: the C locale's dot decimal, trimmed. If a decimal-comma locale refused "245.3"
  // above, it is read here as 245.3.
  value = QLocale::c().toDouble(ADuration.trimmed(), &ok);
  if (!ok || !std::isfinite(value))
    return {};
  QLocale written = regional;
  // Without group separators, so a value of a thousand or more comes out as 1245.3 and not with a
  // thousands mark.
  written.setNumberOptions(QLocale::OmitGroupSeparator);
  // 'f' with FloatingPointShortest writes the fewest digits that read back to the same double:
  // 245.3, not 245.300000; a decimal-comma locale writes 245,3.
  return written.toString(value, 'f', QLocale::FloatingPointShortest);
}

// Splits --host HOST[:PORT] into a host and the web service's port; false with the reason in
// AError when the text is not of that form. Examples: "[::1]:8080" gives "[::1]" and 8080; "::1"
// has more than one colon and is the whole host with WebService::WebServicePort; "nas:8080" gives
// "nas" and 8080. Brackets are kept on an IPv6 host.
bool ParseHostOption(const QString &AText, THostOption &AResult, QString &AError) {
  const QString text = AText.trimmed();
  QString host = text;
  QString port;
  bool hasPort = false;
  if (text.startsWith(u'[')) {
    const qsizetype close = text.indexOf(u']');
    // "[::1" and similar: a bracket opened and never closed.
    if (close < 0) {
      AError = u"--host: the IPv6 address in \"%1\" lacks its \"]\""_s.arg(text);
      return false;
    }
    // close + 1 keeps the closing bracket, so the host is "[::1]" with both brackets.
    host = text.left(close + 1);
    const QString rest = text.mid(close + 1);
    // After "]" only ":PORT" may follow: "[::1]x" is refused, "[::1]" alone takes the default
    // port.
    if (!rest.isEmpty() && !rest.startsWith(u':')) {
      AError = u"--host takes [IPV6]:PORT, not \"%1\""_s.arg(text);
      return false;
    }
    // "[::1]:" counts as a port given; its empty text fails the digit check below.
    hasPort = !rest.isEmpty();
    port = rest.mid(1);
  } else if (text.count(u':') == 1) {
    // One colon: a name or IPv4 address and a port. More are an IPv6 address.
    host = text.section(u':', 0, 0);
    // section(':', 1) takes everything after the single colon; "nas:" leaves an empty port,
    // refused below.
    port = text.section(u':', 1);
    hasPort = true;
  }
  // Refuses "", ":8080" (an empty name before the colon) and "[]".
  if (host.isEmpty() || host == u"[]"_s) {
    AError = u"--host needs a host name or address"_s;
    return false;
  }
  // Host and default port are written before the port is checked, so a port error still leaves
  // these two filled in.
  AResult.Host = host;
  AResult.Port = WebService::WebServicePort;
  if (!hasPort)
    return true;
  // One to five ASCII digits only, so toInt never sees a sign or spaces; "080" passes as 80,
  // "99999" matches but is above 65535 and is refused below.
  static const QRegularExpression digits(u"^[0-9]{1,5}$"_s);
  // Text that is not digits becomes 0, which the range check below refuses with the same message
  // as an out-of-range number.
  const int number = digits.match(port).hasMatch() ? port.toInt() : 0;
  if (number < 1 || number > 65535) {
    AError = u"--host: the web service's port in \"%1\" is no number from 1 to 65535"_s.arg(text);
    return false;
  }
  AResult.Port = number;
  return true;
}

// The extended-check groups and their repetitions, for a single run or a batch.
bool ReadExtendedChecks(const QCommandLineParser &AParser, const QCommandLineOption &AExtended,
                        const QCommandLineOption &AChecks, const QCommandLineOption &ARepeat,
                        TRunnerOptions &AOptions, QString &AError) {
  // --extended means every group and --checks names some; the two together are refused before
  // either is read.
  if (AParser.isSet(AExtended) && AParser.isSet(AChecks)) {
    AError = u"--extended and --checks exclude each other"_s;
    return false;
  }
  if (AParser.isSet(AExtended))
    AOptions.Checks = ExtendedGroupNames();
  if (AParser.isSet(AChecks)) {
    // Names are trimmed and kept in first-seen order without repeats: "a, b,a" gives a, b. Empty
    // parts between commas are dropped by SkipEmptyParts.
    for (const QString &name : AParser.value(AChecks).split(u',', Qt::SkipEmptyParts)) {
      const QString check = name.trimmed();
      if (!AOptions.Checks.contains(check))
        AOptions.Checks.append(check);
    }
    QStringList unknown;
    // SelectExtendedGroups gets the list and puts in unknown the names that are no group; any such
    // name, or a list left empty, refuses --checks with the names it takes.
    SelectExtendedGroups(AOptions.Checks, &unknown);
    if (AOptions.Checks.isEmpty() || !unknown.isEmpty()) {
      AError = u"--checks takes a comma-separated list of: %1 (not \"%2\")"_s.arg(
          ExtendedGroupNames().join(u','), unknown.join(u','));
      return false;
    }
  }
  // --repeat given: a whole number from 1 to 1000; toInt fails on anything else, including "5.0".
  if (AParser.isSet(ARepeat)) {
    bool ok = false;
    AOptions.Repeat = AParser.value(ARepeat).toInt(&ok);
    if (!ok || AOptions.Repeat < 1 || AOptions.Repeat > 1000) {
      AError = u"--repeat needs a number from 1 to 1000, not \"%1\""_s.arg(AParser.value(ARepeat));
      return false;
    }
  }
  return true;
}

namespace {

// The modes of the runner as the option table names them.
enum class TRunMode : unsigned {
  // One bit per mode, so a set of modes (TRunModes) is one unsigned and NotTaken tests membership
  // with a bitwise and.
  Single = 1u << 0, // --host or --url: one run
  Batch = 1u << 1,  // --all-tracks, --tracks (--host..., --discover --all)
  Item = 1u << 2,   // --device ... --item
  Container = 1u << 3,
  Browse = 1u << 4,
  Compare = 1u << 5,
  List = 1u << 6,
  Discover = 1u << 7,
  Merge = 1u << 8,
};
// A set of modes.
using TRunModes = unsigned;
// Adds one more mode to a set, so M::Single | M::Batch | M::List chains: the first | is the one
// below, the rest are this one.
constexpr TRunModes operator|(TRunModes AModes, TRunMode AMode) {
  return AModes | unsigned(AMode);
}
// Starts a set from two modes; the result is a TRunModes, not a TRunMode.
constexpr TRunModes operator|(TRunMode ALeft, TRunMode ARight) {
  return unsigned(ALeft) | unsigned(ARight);
}

// The mode as NotTaken's refusal names it, e.g. "--jobs does not apply to a single run (--host or
// --url)".
QString ModeName(TRunMode AMode) {
  using enum TRunMode;
  switch (AMode) {
  case Single:
    return u"a single run (--host or --url)"_s;
  case Batch:
    return u"a batch (--all-tracks or --tracks)"_s;
  case Item:
    return u"--item"_s;
  case Container:
    return u"--container"_s;
  case Browse:
    return u"--browse"_s;
  case Compare:
    return u"--compare"_s;
  case List:
    return u"--list"_s;
  case Discover:
    return u"--discover"_s;
  case Merge:
    return u"--merge"_s;
  }
  // A value that is no enumerator gives an empty text.
  return {};
}

// The runner's options, registered with a parser.
struct TOptions {
  // Options with a value name (the third argument) take a value; those built from a name alone are
  // flags.
  QCommandLineOption Host{u"host"_s, QString(), u"HOST"_s};
  QCommandLineOption Track{u"track"_s, QString(), u"KEY"_s};
  QCommandLineOption Url{u"url"_s, QString(), u"URL"_s};
  QCommandLineOption Duration{u"duration"_s, QString(), u"SECONDS"_s};
  QCommandLineOption ProtocolInfo{u"protocol-info"_s, QString(), u"TEXT"_s};
  QCommandLineOption List{u"list"_s};
  QCommandLineOption Discover{u"discover"_s};
  QCommandLineOption MediaServers{u"media-servers"_s};
  QCommandLineOption Report{u"report"_s, QString(), u"FILE"_s};
  QCommandLineOption JUnit{u"junit"_s, QString(), u"FILE"_s};
  QCommandLineOption Json{u"json"_s, QString(), u"FILE"_s};
  QCommandLineOption Html{u"html"_s, QString(), u"FILE"_s};
  QCommandLineOption Har{u"har"_s, QString(), u"FILE"_s};
  QCommandLineOption Baseline{u"baseline"_s, QString(), u"FILE"_s};
  QCommandLineOption Compare{u"compare"_s, QString(), u"FILE"_s};
  QCommandLineOption Threshold{u"timing-threshold"_s, QString(), u"PCT"_s};
  QCommandLineOption Strict{u"strict"_s};
  QCommandLineOption Extended{u"extended"_s};
  QCommandLineOption Checks{u"checks"_s, QString(), u"LIST"_s};
  QCommandLineOption Repeat{u"repeat"_s, QString(), u"N"_s};
  QCommandLineOption Deadline{u"deadline"_s, QString(), u"SECONDS"_s};
  // Both -q and --quiet; names().constLast() gives "quiet" for messages, constFirst() gives "q".
  QCommandLineOption Quiet{QStringList{u"q"_s, u"quiet"_s}};
  QCommandLineOption Help{QStringList{u"h"_s, u"help"_s}};
  QCommandLineOption Version{QStringList{u"v"_s, u"version"_s}};
  QCommandLineOption AllTracks{u"all-tracks"_s};
  QCommandLineOption Tracks{u"tracks"_s, QString(), u"KEYS"_s};
  QCommandLineOption All{u"all"_s};
  QCommandLineOption Out{u"out"_s, QString(), u"DIR"_s};
  QCommandLineOption Jobs{u"jobs"_s, QString(), u"N"_s};
  // --merge takes its first folder as its value; ReadMerge picks up the folders after it from the
  // positional arguments.
  QCommandLineOption Merge{u"merge"_s, QString(), u"DIR"_s};
  // A flag read only in a batch, where ReadBatch copies it into options.BatchPart.
  QCommandLineOption BatchPart{u"batch-part"_s};
  QCommandLineOption Device{u"device"_s, QString(), u"URL|HOST"_s};
  QCommandLineOption Browse{u"browse"_s};
  QCommandLineOption Item{u"item"_s, QString(), u"ID"_s};
  QCommandLineOption Res{u"res"_s, QString(), u"N|all"_s};
  QCommandLineOption Container{u"container"_s, QString(), u"ID"_s};
  QCommandLineOption Recursive{u"recursive"_s};
  QCommandLineOption MaxItems{u"max-items"_s, QString(), u"N"_s};

  // Which modes take each option (TModeBit); the one place that says so.
  struct TUse {
    // Table entry for an option taken by a set of modes, e.g. M::Single | M::Batch.
    TUse(const QCommandLineOption *AOption, TRunModes AModes) : Option(AOption), Modes(AModes) {}
    // Table entry for an option taken by one mode only, so the table can write a lone TRunMode
    // without a cast.
    TUse(const QCommandLineOption *AOption, TRunMode AMode)
        : Option(AOption), Modes(unsigned(AMode)) {}
    // Points into the TOptions that built the table, so a TUse is good only while that object
    // lives.
    const QCommandLineOption *Option;
    // The bits of the modes that take Option; NotTaken refuses the option in any other mode.
    TRunModes Modes;
  };
  // Built afresh on each call. Help and Version are not in it, so NotTaken never refuses them and
  // WithBatchFlags does not see them as options; ParseRunnerOptions settles both before any mode
  // check.
  std::vector<TUse> Uses() const {
    using M = TRunMode;
    // The modes that run the test suite, which share its switches: deadline, extended checks,
    // repeat, quiet, strict.
    constexpr TRunModes Runs = M::Single | M::Batch | M::Item | M::Container; // runs of the suite
    return {
        {&Host, M::Single | M::Batch | M::List},
        {&Track, M::Single},
        {&Url, M::Single},
        {&Duration, M::Single},
        {&ProtocolInfo, M::Single},
        {&List, M::List},
        {&Discover, M::Discover | M::Batch},
        {&MediaServers, M::Discover},
        {&Report, M::Single | M::Item | M::Browse},
        {&JUnit, M::Single | M::Item},
        {&Json, M::Single | M::Item | M::Browse},
        {&Html, M::Single | M::Batch | M::Item | M::Browse},
        {&Har, M::Single | M::Batch | M::Item},
        {&Baseline, M::Single | M::Batch | M::Item},
        {&Threshold, M::Single | M::Batch | M::Item | M::Compare},
        {&Strict, Runs | M::Browse}, // a browse report's Warning fails it
        {&Extended, Runs},
        {&Checks, Runs},
        {&Repeat, Runs},
        {&Deadline, Runs},
        {&Quiet, Runs | M::Merge},
        {&Compare, M::Compare},
        {&AllTracks, M::Batch},
        {&Tracks, M::Batch},
        {&All, M::Batch},
        {&Out, M::Batch | M::Container | M::Merge},
        {&Jobs, M::Batch},
        {&Merge, M::Merge},
        {&BatchPart, M::Batch},
        {&Device, M::Browse | M::Item | M::Container},
        {&Browse, M::Browse},
        {&Item, M::Item},
        {&Res, M::Item},
        {&Container, M::Container},
        {&Recursive, M::Container},
        {&MaxItems, M::Browse | M::Container},
    };
  }

  // Registers each option with the parser. A member left out here is unknown to the parser, so
  // isSet and value never see it given, and a command line that uses it fails to parse.
  void AddTo(QCommandLineParser &AParser) const {
    AParser.addOptions(
        {Host, Track,     Url,       Duration,  List,         Discover,    Report, JUnit,
         Json, Strict,    Quiet,     Extended,  Checks,       Repeat,      Help,   Version,
         Html, Har,       Baseline,  Compare,   Threshold,    AllTracks,   Tracks, All,
         Out,  Jobs,      Merge,     BatchPart, MediaServers, Device,      Browse, Item,
         Res,  Container, Recursive, MaxItems,  Deadline,     ProtocolInfo});
  }
};

// --html and --har in a batch: flags, each track's file beside its others.
QString BatchFileNameError(const QCommandLineOption &AOption) {
  // The option's long name, "html" or "har", which also names the file extension in the message.
  const QString name = AOption.names().constLast();
  return u"in a batch --%1 takes no file name: each track's .%1 goes beside its other files in "
         u"--out"_s.arg(name);
}

// AArguments with --html and --har of a batch (--all-tracks, --tracks or
// --all among the options) made flags: "--html" becomes "--html=", so that
// the argument after it is not taken for its file name.
QStringList WithBatchFlags(const QStringList &AArguments, const TOptions &AOptions) {
  // Needed because the parser would take the argument after a bare "--html" as its file name: in
  // "--all-tracks --html --out d" it would swallow "--out". Only Html and Har are rewritten, and
  // only when the command line is a batch.
  const std::vector<TOptions::TUse> uses = AOptions.Uses();
  // The option an argument names, when it names one; null for a value.
  const auto optionOf = [&uses](const QString &AArgument) -> const QCommandLineOption * {
    // A lone "--" ends the options and is no option itself; a plain value does not start with "-".
    if (!AArgument.startsWith(u'-') || AArgument == u"--"_s)
      return nullptr;
    // Strips the leading "--" or "-" and any "=value": "--host=nas" and "-host" both look up
    // "host", as the parser does with ParseAsLongOptions.
    const QString name = AArgument.mid(AArgument.startsWith(u"--"_s) ? 2 : 1).section(u'=', 0, 0);
    for (const TOptions::TUse &use : uses)
      if (use.Option->names().contains(name))
        return use.Option;
    return nullptr;
  };
  // The options given, each value skipped.
  QList<std::pair<qsizetype, const QCommandLineOption *>> given;
  const auto isFlag = [&AOptions](const QCommandLineOption *AOption) {
    return AOption == &AOptions.Html || AOption == &AOptions.Har;
  };
  bool batch = false;
  // Starts at 1 because the first argument is the program name, as QCommandLineParser::parse
  // expects.
  for (qsizetype i = 1; i < AArguments.size(); ++i) {
    // Everything after "--" is positional for the parser, so it is not scanned for options either.
    if (AArguments[i] == u"--"_s)
      break;
    const QCommandLineOption *option = optionOf(AArguments[i]);
    if (!option)
      continue;
    given.append({i, option});
    // Any of --all-tracks, --tracks or --all makes a batch, the same test ModeOf uses.
    batch = batch || option == &AOptions.AllTracks || option == &AOptions.Tracks ||
            option == &AOptions.All;
    // Which arguments are values depends on the mode: --html's is the next
    // argument outside a batch only. Values of the other options are skipped.
    if (!option->valueName().isEmpty() && !AArguments[i].contains(u'=') && !isFlag(option))
      ++i;
  }
  // Not a batch: the arguments go to the parser unchanged, so "--html report.html" keeps its file
  // name.
  if (!batch)
    return AArguments;
  QStringList result = AArguments;
  // Only the bare forms are rewritten; "--html=NAME" is left for ReadBatch to refuse with
  // BatchFileNameError.
  for (const auto &[index, option] : given)
    if (isFlag(option) && !result[index].contains(u'='))
      result[index] += u'=';
  return result;
}

// The mode the command line asks for, as the option table knows it.
TRunMode ModeOf(const QCommandLineParser &AParser, const TOptions &AOptions) {
  using enum TRunMode;
  // Checked in this order, so the first match wins: "--discover --all" is a Batch although
  // --discover is set, and "--host h --list" is List. With no mode option at all the answer is
  // Single, and ReadSingleRun then reports the missing target.
  if (AParser.isSet(AOptions.Merge))
    return Merge;
  if (AParser.isSet(AOptions.Browse))
    return Browse;
  if (AParser.isSet(AOptions.Item))
    return Item;
  if (AParser.isSet(AOptions.Container))
    return Container;
  if (AParser.isSet(AOptions.Compare))
    return Compare;
  if (AParser.isSet(AOptions.AllTracks) || AParser.isSet(AOptions.Tracks) ||
      AParser.isSet(AOptions.All))
    return Batch;
  if (AParser.isSet(AOptions.List))
    return List;
  if (AParser.isSet(AOptions.Discover))
    return Discover;
  return Single;
}

// The first option given that AMode does not take, as the one line that
// refuses it; empty when every option applies.
QString NotTaken(const QCommandLineParser &AParser, const TOptions &AOptions, TRunMode AMode) {
  // Goes through the table in its own order, not the command line's, so when several options are
  // out of place the refusal names the first one in Uses().
  for (const TOptions::TUse &use : AOptions.Uses())
    if (AParser.isSet(*use.Option) && (use.Modes & unsigned(AMode)) == 0)
      return u"--%1 does not apply to %2"_s.arg(use.Option->names().constLast(), ModeName(AMode));
  return {};
}

// --deadline SECONDS: false (with the reason) when it is no positive number.
bool ReadDeadline(const QCommandLineParser &AParser, const TOptions &AOptions,
                  TRunnerOptions &AOptionsOut, QString &AError) {
  // A deadline not given leaves DeadlineSeconds as it was.
  if (!AParser.isSet(AOptions.Deadline))
    return true;
  bool ok = false;
  // Read with the C locale, so "1.5" means one and a half seconds whatever the system locale;
  // --duration, by contrast, goes through RegionalDuration.
  const double seconds = QLocale::c().toDouble(AParser.value(AOptions.Deadline).trimmed(), &ok);
  // Accepts (0, 1e9] seconds; 0, negative numbers, NaN and infinity are refused.
  if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > 1e9) {
    AError = u"--deadline needs a number of seconds above 0, not \"%1\""_s.arg(
        AParser.value(AOptions.Deadline));
    return false;
  }
  AOptionsOut.DeadlineSeconds = seconds;
  return true;
}

// Declared here because ReadBatch, below, calls it before its definition further down.
bool ReadThreshold(const QCommandLineParser &AParser, const TOptions &AOptions,
                   TParsedOptions &AResult);

// --merge A B C --out D: the folders after the first come as arguments.
void ReadMerge(const QCommandLineParser &AParser, const TOptions &AOptions,
               TParsedOptions &AResult) {
  // Batches to merge: "--merge A B C --out D" gives the parser "A" as the value of --merge and B
  // and C as positional arguments, so MergeDirs is A, B, C. A repeated "--merge A --merge B" adds
  // both values.
  TRunnerOptions &options = AResult.Options;
  options.MergeDirs = AParser.values(AOptions.Merge) + AParser.positionalArguments();
  options.OutDir = AParser.value(AOptions.Out);
  options.Quiet = AParser.isSet(AOptions.Quiet);
  options.Mode = TRunnerOptions::TMode::Merge;
  // Exactly one non-empty --out; "--out x --out y" or "--out=" is refused.
  if (options.OutDir.isEmpty() || AParser.values(AOptions.Out).size() > 1)
    AResult.Error = u"--merge needs one --out DIR"_s;
  // Ok only without an error, though MergeDirs and OutDir are filled either way.
  AResult.Ok = AResult.Error.isEmpty();
}

void ReadBatch(const QCommandLineParser &AParser, const TOptions &AOptions,
               TParsedOptions &AResult) {
  // A batch: hosts or a discovery, tracks, the output folder and the run switches; the checks that
  // tie these together come last, after every value has been read.
  TRunnerOptions &options = AResult.Options;
  options.Mode = TRunnerOptions::TMode::Batch;
  for (const QString &value : AParser.values(AOptions.Host)) {
    THostOption host;
    // Each host must parse as --host does; the first bad one ends the reading with its reason and
    // without setting Ok.
    if (!ParseHostOption(value, host, AResult.Error))
      return;
    // The trimmed text is kept, not the parsed host and port, and duplicates go by that text:
    // "nas" twice is one host, "nas" and "nas:52199" stay two.
    if (!options.Hosts.contains(value.trimmed()))
      options.Hosts.append(value.trimmed());
  }
  // Each --tracks value is split on commas and repeated options add up: "--tracks 1,2 --tracks 3"
  // gives 1, 2, 3.
  for (const QString &value : AParser.values(AOptions.Tracks))
    options.Tracks += value.split(u',');
  options.AllTracks = AParser.isSet(AOptions.AllTracks);
  options.DiscoverAll = AParser.isSet(AOptions.All);
  options.OutDir = AParser.value(AOptions.Out);
  options.Strict = AParser.isSet(AOptions.Strict);
  options.Quiet = AParser.isSet(AOptions.Quiet);
  options.BatchPart = AParser.isSet(AOptions.BatchPart);
  // Each track's HTML report is written anyway; --html and --har are flags
  // here (WithBatchFlags), and a file name would name one file for many runs.
  for (const QCommandLineOption *option : {&AOptions.Html, &AOptions.Har}) {
    // After WithBatchFlags a bare --html has the empty value, so a value here means "--html=NAME"
    // was written; one name cannot serve every track's file.
    if (!AParser.value(*option).isEmpty()) {
      AResult.Error = BatchFileNameError(*option);
      return;
    }
  }
  // Only --har changes a batch's output; --html is accepted as a flag but sets nothing.
  options.BatchHar = AParser.isSet(AOptions.Har);
  options.BaselineFile = AParser.value(AOptions.Baseline);
  if (!ReadDeadline(AParser, AOptions, options, AResult.Error) ||
      !ReadExtendedChecks(AParser, AOptions.Extended, AOptions.Checks, AOptions.Repeat, options,
                          AResult.Error))
    return;
  bool jobsOk = true;
  // Not given, Jobs is 0; a value that is no integer clears jobsOk and is refused below.
  options.Jobs = AParser.isSet(AOptions.Jobs) ? AParser.value(AOptions.Jobs).toInt(&jobsOk) : 0;
  // Equal means both or neither of --all-tracks and --tracks, each refused.
  if (options.AllTracks == AParser.isSet(AOptions.Tracks))
    AResult.Error = u"a batch takes either --all-tracks or --tracks KEY,KEY"_s;
  else if (options.DiscoverAll != AParser.isSet(AOptions.Discover) ||
           options.DiscoverAll == !options.Hosts.isEmpty())
    AResult.Error = u"a batch takes --host HOST (repeatable) or --discover --all"_s;
  else if (options.OutDir.isEmpty() || AParser.values(AOptions.Out).size() > 1)
    AResult.Error = u"a batch needs one --out DIR"_s;
  else if (!jobsOk || options.Jobs < 0 || options.Jobs > 64)
    AResult.Error = u"--jobs needs a number from 1 to 64"_s;
  else if (AParser.isSet(AOptions.Baseline) && options.BaselineFile.isEmpty())
    AResult.Error = u"--baseline needs the folder of an earlier batch"_s;
  else
    ReadThreshold(AParser, AOptions, AResult);
  AResult.Ok = AResult.Error.isEmpty();
}

// Options given twice: the reason, or an empty text.
QString Repeated(const QCommandLineParser &AParser, const TOptions &AOptions) {
  // Single-value options given twice, reported by their first name; used for compare and the
  // single-run modes, where --host may appear once only (a batch takes it several times).
  for (const QCommandLineOption *option :
       {&AOptions.Host, &AOptions.Track, &AOptions.Url, &AOptions.Duration, &AOptions.ProtocolInfo,
        &AOptions.Report, &AOptions.JUnit, &AOptions.Json, &AOptions.Checks, &AOptions.Repeat,
        &AOptions.Html, &AOptions.Har, &AOptions.Baseline, &AOptions.Compare, &AOptions.Threshold,
        &AOptions.Deadline}) {
    if (AParser.values(*option).size() > 1)
      return u"--%1 given more than once"_s.arg(option->names().constFirst());
  }
  return {};
}

// --timing-threshold PCT: false (with the reason) when it is no percentage or
// has nothing to go with.
bool ReadThreshold(const QCommandLineParser &AParser, const TOptions &AOptions,
                   TParsedOptions &AResult) {
  // Not given: TimingThreshold keeps its value and nothing is checked.
  if (!AParser.isSet(AOptions.Threshold))
    return true;
  bool ok = false;
  // C locale, so "12.5" means twelve and a half percent everywhere; 0 is accepted, negative values
  // are not.
  const double percent = QLocale::c().toDouble(AParser.value(AOptions.Threshold).trimmed(), &ok);
  if (!ok || !std::isfinite(percent) || percent < 0) {
    AResult.Error = u"--timing-threshold needs a percentage, not \"%1\""_s.arg(
        AParser.value(AOptions.Threshold));
    return false;
  }
  // A threshold without --compare or --baseline has nothing to apply to and is refused.
  if (!AParser.isSet(AOptions.Compare) && !AParser.isSet(AOptions.Baseline)) {
    AResult.Error = u"--timing-threshold goes with --compare or --baseline"_s;
    return false;
  }
  // Stored as a fraction: 50 becomes 0.5.
  AResult.Options.TimingThreshold = percent / 100.0;
  return true;
}

// "--compare OLD.json NEW.json": the old file is --compare's value and the new one the single
// positional argument; ParseRunnerOptions has already refused a second one.
void ReadCompare(const QCommandLineParser &AParser, const TOptions &AOptions,
                 TParsedOptions &AResult) {
  // Refuses a missing NEW file and empty names such as "--compare=" or "".
  if (AParser.positionalArguments().isEmpty() || AParser.value(AOptions.Compare).isEmpty() ||
      AParser.positionalArguments().first().isEmpty()) {
    AResult.Error = u"--compare needs two files: --compare OLD.json NEW.json"_s;
    return;
  }
  AResult.Options.CompareOld = AParser.value(AOptions.Compare);
  AResult.Options.CompareNew = AParser.positionalArguments().first();
  AResult.Options.Mode = TRunnerOptions::TMode::Compare;
  AResult.Ok = true;
}

// The result files and the run's switches; false (with the reason) when a
// file option has no name or the extended checks are wrong.
bool ReadRunOptions(const QCommandLineParser &AParser, const TOptions &AOptions,
                    TParsedOptions &AResult) {
  // Copies the result-file names and the run switches for a single run or --item, refusing a file
  // option given with an empty name ("--json="). Deadline and extended checks follow, and the
  // first refusal wins.
  TRunnerOptions &options = AResult.Options;
  options.ReportFile = AParser.value(AOptions.Report);
  options.JUnitFile = AParser.value(AOptions.JUnit);
  options.JsonFile = AParser.value(AOptions.Json);
  options.Strict = AParser.isSet(AOptions.Strict);
  options.Quiet = AParser.isSet(AOptions.Quiet);
  options.HtmlFile = AParser.value(AOptions.Html);
  options.HarFile = AParser.value(AOptions.Har);
  options.BaselineFile = AParser.value(AOptions.Baseline);
  for (const QCommandLineOption *option : {&AOptions.Report, &AOptions.JUnit, &AOptions.Json,
                                           &AOptions.Html, &AOptions.Har, &AOptions.Baseline}) {
    if (AParser.isSet(*option) && AParser.value(*option).isEmpty()) {
      AResult.Error = u"--%1 needs a file name"_s.arg(option->names().constFirst());
      return false;
    }
  }
  return ReadDeadline(AParser, AOptions, options, AResult.Error) &&
         ReadExtendedChecks(AParser, AOptions.Extended, AOptions.Checks, AOptions.Repeat, options,
                            AResult.Error);
}

// Options that go with one target only, given without it: the reason, or an
// empty text.
QString MissingTarget(const QCommandLineParser &AParser, const TOptions &AOptions) {
  // Options that belong to a target given without that target.
  if (AParser.isSet(AOptions.Track) && !AParser.isSet(AOptions.Host))
    return u"--track needs --host"_s;
  if (AParser.isSet(AOptions.List) && !AParser.isSet(AOptions.Host))
    return u"--list needs --host"_s;
  if (AParser.isSet(AOptions.Duration) && !AParser.isSet(AOptions.Url))
    return u"--duration goes with --url (with --host it comes from the server)"_s;
  if (AParser.isSet(AOptions.ProtocolInfo) && !AParser.isSet(AOptions.Url))
    return u"--protocol-info goes with --url"_s;
  return {};
}

// --host HOST, with --list or a track to test.
void ReadHost(const QCommandLineParser &AParser, const TOptions &AOptions,
              TParsedOptions &AResult) {
  // --host with --list prints the playlist; without it the track is tested. A Track left empty
  // means --track was not given.
  TRunnerOptions &options = AResult.Options;
  THostOption host;
  // A malformed host ends here with ParseHostOption's reason and without Ok.
  if (!ParseHostOption(AParser.value(AOptions.Host), host, AResult.Error))
    return;
  options.Host = host.Host;
  options.WebServicePort = host.Port;
  options.Track = AParser.value(AOptions.Track);
  if (AParser.isSet(AOptions.List)) {
    options.Mode = TRunnerOptions::TMode::List;
  } else {
    options.Mode = TRunnerOptions::TMode::Host;
  }
  AResult.Ok = true;
}

// --url URL --duration SECONDS.
void ReadUrl(const QCommandLineParser &AParser, const TOptions &AOptions, TParsedOptions &AResult) {
  // The URL is kept as typed; the parsed copy only checks it.
  TRunnerOptions &options = AResult.Options;
  options.Url = AParser.value(AOptions.Url);
  // StrictMode refuses URLs with characters that tolerant parsing would repair. A valid URL also
  // needs a host and an http or https scheme.
  const QUrl parsed(options.Url, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty() ||
      (parsed.scheme() != u"http"_s && parsed.scheme() != u"https"_s)) {
    AResult.Error = u"--url needs an http:// URL with a host, not \"%1\""_s.arg(options.Url);
    return;
  }
  if (!AParser.isSet(AOptions.Duration)) {
    AResult.Error = u"--url needs --duration SECONDS"_s;
    return;
  }
  // "245.3", or the system locale's "245,3", both pass; empty back means no finite number was
  // read.
  options.Duration = RegionalDuration(AParser.value(AOptions.Duration));
  if (options.Duration.isEmpty()) {
    AResult.Error =
        u"--duration needs a number of seconds, not \"%1\""_s.arg(AParser.value(AOptions.Duration));
    return;
  }
  options.ProtocolInfo = AParser.value(AOptions.ProtocolInfo);
  // A --protocol-info of only spaces is refused; without the option ProtocolInfo stays empty.
  if (AParser.isSet(AOptions.ProtocolInfo) && options.ProtocolInfo.trimmed().isEmpty()) {
    AResult.Error = u"--protocol-info needs a protocolInfo or its DLNA fields"_s;
    return;
  }
  options.Mode = TRunnerOptions::TMode::Url;
  AResult.Ok = true;
}

// One target: --discover, --host (with --list or a run) or --url, and the
// options of a single run.
void ReadSingleRun(const QCommandLineParser &AParser, const TOptions &AOptions,
                   TParsedOptions &AResult) {
  // Reached for the List and Discover modes as well as Single, so --discover counts as a target
  // here beside --host and --url.
  const int targets = int(AParser.isSet(AOptions.Host)) + int(AParser.isSet(AOptions.Url)) +
                      int(AParser.isSet(AOptions.Discover));
  if (targets == 0) {
    AResult.Error = u"no target: give --host HOST, --url URL --duration SECONDS, or --discover"_s;
    return;
  }
  if (targets > 1) {
    AResult.Error = u"--host, --url and --discover exclude each other"_s;
    return;
  }
  // File names, deadline and extended checks are read before the target rules, so their refusals
  // come first.
  if (!ReadRunOptions(AParser, AOptions, AResult))
    return;
  AResult.Error = MissingTarget(AParser, AOptions);
  if (!AResult.Error.isEmpty())
    return;
  // Discover wins when set; otherwise exactly one of --host and --url is left, as counted above.
  if (AParser.isSet(AOptions.Discover)) {
    AResult.Options.Mode = TRunnerOptions::TMode::Discover;
    AResult.Options.MediaServers = AParser.isSet(AOptions.MediaServers);
    AResult.Ok = true;
  } else if (AParser.isSet(AOptions.Host)) {
    ReadHost(AParser, AOptions, AResult);
  } else {
    ReadUrl(AParser, AOptions, AResult);
  }
}

// Any media server: --device with exactly one of --browse [ID], --item ID and
// --container ID. Every rule of these modes is here: which option goes with
// which, and the bounds of the numbers.
void ReadDevice(const QCommandLineParser &AParser, const TOptions &AOptions,
                TParsedOptions &AResult) {
  // Reached in two ways: from the device check in ParseRunnerOptions when device options are
  // present without exactly one mode, and after NotTaken when the mode is Browse, Item or
  // Container.
  TRunnerOptions &options = AResult.Options;
  QString &error = AResult.Error;
  const bool browse = AParser.isSet(AOptions.Browse);
  const bool item = AParser.isSet(AOptions.Item);
  const bool container = AParser.isSet(AOptions.Container);
  // These options take one value each; a second one is refused before anything else.
  for (const QCommandLineOption *option :
       {&AOptions.Device, &AOptions.Item, &AOptions.Res, &AOptions.Container, &AOptions.MaxItems,
        &AOptions.Out, &AOptions.Report, &AOptions.JUnit, &AOptions.Json, &AOptions.Html,
        &AOptions.Har, &AOptions.Baseline, &AOptions.Checks, &AOptions.Repeat}) {
    if (AParser.values(*option).size() > 1) {
      error = u"--%1 given more than once"_s.arg(option->names().constFirst());
      return;
    }
  }
  options.Device = AParser.value(AOptions.Device).trimmed();
  // "--item 5" or "--res 2" without --device comes here first.
  if (!AParser.isSet(AOptions.Device)) {
    error = u"--browse, --item and --container need --device URL|HOST[:PORT]"_s;
    return;
  }
  // "--device=" or a device of spaces only.
  if (options.Device.isEmpty()) {
    error = u"--device needs a description URL or HOST[:PORT]"_s;
    return;
  }
  // No mode, or two of --browse, --item and --container.
  if (int(browse) + int(item) + int(container) != 1) {
    error = u"--device takes one of --browse [ID], --item ID and --container ID"_s;
    return;
  }
  const QStringList positional = AParser.positionalArguments();
  // Only --browse may be followed by a positional argument, its object id: "--browse 5" gives "5".
  // --item and --container take their id as a value, so any positional is refused.
  if (positional.size() > int(browse)) {
    error = u"unexpected argument \"%1\""_s.arg(positional.last());
    return;
  }
  if (container && !AParser.isSet(AOptions.Out)) {
    error = u"--container needs --out DIR"_s;
    return;
  }
  if (AParser.isSet(AOptions.MaxItems)) {
    bool ok = false;
    // Given, --max-items is a whole number from 1 to 1000000; not given, MaxItems keeps its value.
    options.MaxItems = AParser.value(AOptions.MaxItems).toLongLong(&ok);
    if (!ok || options.MaxItems < 1 || options.MaxItems > 1000000) {
      error = u"--max-items needs a number from 1 to 1000000, not \"%1\""_s.arg(
          AParser.value(AOptions.MaxItems));
      return;
    }
  }
  if (browse) {
    // The browse report: the listing and the verdicts on the directory's answers.
    for (const QCommandLineOption *option : {&AOptions.Report, &AOptions.Json, &AOptions.Html}) {
      if (AParser.isSet(*option) && AParser.value(*option).isEmpty()) {
        error = u"--%1 needs a file name"_s.arg(option->names().constFirst());
        return;
      }
    }
    options.ReportFile = AParser.value(AOptions.Report);
    options.JsonFile = AParser.value(AOptions.Json);
    options.HtmlFile = AParser.value(AOptions.Html);
    options.Strict = AParser.isSet(AOptions.Strict);
    // No id after --browse means the root container, "0".
    options.ObjectId = positional.isEmpty() ? u"0"_s : positional.first();
    options.Mode = TRunnerOptions::TMode::Browse;
  } else if (item) {
    // The threshold is read first, so its refusal (such as one without --baseline) wins over a
    // refusal from the run options.
    if (!ReadThreshold(AParser, AOptions, AResult) || !ReadRunOptions(AParser, AOptions, AResult))
      return;
    options.ObjectId = AParser.value(AOptions.Item);
    if (AParser.isSet(AOptions.Res)) {
      const QString res = AParser.value(AOptions.Res).trimmed();
      options.ResourceGiven = true;
      // "all" tests each testable resource in turn; otherwise a number from 1 to 1000.
      options.AllResources = res == u"all"_s;
      bool ok = false;
      const int number = res.toInt(&ok);
      if (!options.AllResources && (!ok || number < 1 || number > 1000)) {
        error = u"--res needs a resource number from 1 to 1000, or all, not \"%1\""_s.arg(res);
        return;
      }
      // Stored from zero: "--res 1" gives Resource 0, and "all" stores 0 beside AllResources.
      options.Resource = options.AllResources ? 0 : number - 1;
      // Each resource's run would write over the one before.
      if (options.AllResources && !(options.ReportFile + options.JUnitFile + options.JsonFile +
                                    options.HtmlFile + options.HarFile + options.BaselineFile)
                                       .isEmpty()) {
        error = u"--res all writes no result files: give --res N, or test a container with "
                u"--container ID --out DIR"_s;
        return;
      }
    }
    options.Mode = TRunnerOptions::TMode::Item;
  } else {
    // A container's items run the suite, so they take the extended checks and the deadline too.
    if (!ReadExtendedChecks(AParser, AOptions.Extended, AOptions.Checks, AOptions.Repeat, options,
                            error))
      return;
    options.ObjectId = AParser.value(AOptions.Container);
    options.OutDir = AParser.value(AOptions.Out);
    options.Recursive = AParser.isSet(AOptions.Recursive);
    options.Strict = AParser.isSet(AOptions.Strict);
    options.Quiet = AParser.isSet(AOptions.Quiet);
    // Each item's run keeps to it, as each track of a batch does.
    if (!ReadDeadline(AParser, AOptions, options, error))
      return;
    if (options.OutDir.isEmpty()) {
      error = u"--container needs --out DIR"_s;
      return;
    }
    options.Mode = TRunnerOptions::TMode::Container;
  }
  // Any mode can end with an empty id, e.g. "--item=", "--container=" or an empty argument after
  // --browse.
  if (options.ObjectId.isEmpty()) {
    error = u"an object id is not empty (the root is 0)"_s;
    return;
  }
  AResult.Ok = true;
}

} // namespace

// Parses the command line into a TParsedOptions: Ok with the options of one mode, or an Error with
// one line that says why. Help and version come before any mode check, device options are sorted
// out next, and everything else goes through ModeOf and NotTaken before the mode's reader.
TParsedOptions ParseRunnerOptions(const QStringList &AArguments) {
  TParsedOptions result;
  QCommandLineParser parser;
  // Words after one dash are long options, so "-host" is read as "--host"; "-q", "-h" and "-v"
  // still work because "q", "h" and "v" are names of their options.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const TOptions options;
  options.AddTo(parser);

  // The parser sees the rewritten arguments, so in a batch a bare --html has the empty value.
  // Unknown options and missing values end here with the parser's own text.
  if (!parser.parse(WithBatchFlags(AArguments, options))) {
    result.Error = parser.errorText();
    return result;
  }
  // With both given, help wins.
  if (parser.isSet(options.Help) || parser.isSet(options.Version)) {
    result.Options.Mode =
        parser.isSet(options.Help) ? TRunnerOptions::TMode::Help : TRunnerOptions::TMode::Version;
    result.Ok = true;
    return result;
  }
  // Any media server: exactly one of its modes, whatever else is given.
  const bool device = parser.isSet(options.Device) || parser.isSet(options.Res) ||
                      parser.isSet(options.Recursive) || parser.isSet(options.MaxItems);
  const int deviceModes = int(parser.isSet(options.Browse)) + int(parser.isSet(options.Item)) +
                          int(parser.isSet(options.Container));
  // Device options without exactly one device mode go to ReadDevice, which names the rule broken
  // ("--device takes one of ...", "... need --device"). With exactly one mode the command line
  // goes on to NotTaken like any other. --merge is left to its own check.
  if (!parser.isSet(options.Merge) && (device || deviceModes > 0) && deviceModes != 1) {
    ReadDevice(parser, options, result);
    return result;
  }
  // An option the mode does not take is refused before anything else is read.
  const TRunMode mode = ModeOf(parser, options);
  // "--jobs 2 --host nas" is Single and stops here, before any value is read.
  result.Error = NotTaken(parser, options, mode);
  if (!result.Error.isEmpty())
    return result;
  switch (mode) {
  // Merge and the device modes read their own positional arguments, so they return before the
  // general check below.
  case TRunMode::Merge:
    ReadMerge(parser, options, result);
    return result;
  case TRunMode::Browse:
  case TRunMode::Item:
  case TRunMode::Container:
    ReadDevice(parser, options, result);
    return result;
  default:
    break;
  }
  // --compare OLD NEW: the new file is the one argument without an option.
  if (parser.positionalArguments().size() > int(parser.isSet(options.Compare))) {
    // In a batch "--html NAME" leaves NAME without an option.
    if (mode == TRunMode::Batch && (parser.isSet(options.Html) || parser.isSet(options.Har)))
      result.Error = BatchFileNameError(parser.isSet(options.Html) ? options.Html : options.Har);
    else
      result.Error = u"unexpected argument \"%1\""_s.arg(parser.positionalArguments().last());
    return result;
  }
  // A batch checks its own repeats: --host may be given several times.
  if (mode == TRunMode::Batch) {
    ReadBatch(parser, options, result);
    return result;
  }
  // Only the Single, List, Discover and Compare modes reach this, each refusing a repeated
  // single-value option and reading the threshold.
  result.Error = Repeated(parser, options);
  if (!result.Error.isEmpty() || !ReadThreshold(parser, options, result))
    return result;
  // List and Discover also go to ReadSingleRun, which tells them apart from a run by --list and
  // --discover.
  if (mode == TRunMode::Compare)
    ReadCompare(parser, options, result);
  else
    ReadSingleRun(parser, options, result);
  return result;
}
