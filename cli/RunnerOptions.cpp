#include "RunnerOptions.h"

#include "ExtendedChecks.h"

#include <QCommandLineParser>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>

using namespace Qt::StringLiterals;

QString RunnerHelpText() {
  return uR"(Usage: ovseektest --host HOST [--track KEY] [options]
       ovseektest --url URL --duration SECONDS [options]
       ovseektest --host HOST --list
       ovseektest --discover
       ovseektest --compare OLD.json NEW.json [--timing-threshold PCT]
       ovseektest (--host HOST... | --discover --all) (--all-tracks | --tracks KEY,...)
                  --out DIR [--jobs N] [--strict]
       ovseektest --merge DIR... --out DIR

Runs the seek test suite of the OV Server Tester against one track of an
Orvane server, or against any DLNA media URL, without a window. The results
log lines go to standard output as they are written.

Targets (exactly one):
  --host HOST          read the playlist and the track's attributes from the
                       web service of HOST (port 52199) and test the track's
                       media URL on port 52100; an IPv6 address may be given
                       with or without brackets
  --track KEY          with --host: test the track KEY instead of the first
                       track of the playlist
  --url URL            test this http:// media URL directly (any DLNA server)
  --duration SECONDS   with --url: the track's duration in seconds (at least
                       180 for the tests to run), e.g. 245.3
  --list               with --host: print the playlist (key TAB name, one
                       track per line) and exit
  --discover           search the local network for Orvane servers (UPnP,
                       about 6 seconds), print one per line (host TAB
                       description) and exit

Batches (see docs/batch-runs.md):
  --all-tracks         test every track of the playlist of each host
  --tracks KEY,KEY     test these tracks of each host, one after another
  --host HOST          may be given several times with a batch; the hosts are
                       tested in parallel
  --discover --all     test every server the search finds
  --out DIR            write per track DIR/HOST/KEY.txt, .json, .html and .xml
                       (file names percent-encoded), and DIR/summary.json,
                       DIR/index.html and DIR/junit.xml (one testsuite per
                       track); the matrix of results goes to standard output
  --jobs N             at most N hosts at a time (default: one per host, at
                       most 4)
  --merge DIR...       with --out: merge the results of several batches (for
                       example the jobs of a build matrix) into one summary,
                       index and JUnit file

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
  --strict             a Warning line (a skip included) fails the run too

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
                       changed beyond the threshold; exit 1 when worse
  --timing-threshold PCT
                       with --compare or --baseline: the relative change of a
                       request's timing that counts, in percent (default 50)

Other:
  -h, --help           show this help and exit
  -v, --version        show the version and exit

When standard error is a terminal, a status line there shows the current test
and, during the full download, the bytes received, the rate and the time left.

Exit status:
  0  every test ran without a FAIL line (and without a Warning with --strict)
  1  a test failed (a FAIL line, or a Warning with --strict); with --compare
     or --baseline, the new run is worse than the old one
  2  usage error, no server found, or the target could not be read (no
     playlist, no such track, no attributes); a --compare or --baseline file
     that is not a --json file of this schema version; a result file could
     not be written; the run was interrupted

Examples:
  ovseektest --host 192.168.1.20 --junit seek-results.xml
  ovseektest --host 192.168.1.20 --track 1002 --report "OV Seek Test Report.txt"
  ovseektest --url http://10.0.0.5:8200/MediaItems/42.mp3 --duration 245.3 --json seek.json
  ovseektest --host 192.168.1.20 --json new.json --html report.html --baseline old.json
)"_s.arg(ExtendedGroupNames().join(u','));
}

QString RegionalDuration(const QString &ADuration) {
  const QLocale regional = QLocale::system();
  bool ok = false;
  double value = regional.toDouble(ADuration, &ok);
  if (ok && std::isfinite(value))
    return ADuration;
  value = QLocale::c().toDouble(ADuration.trimmed(), &ok);
  if (!ok || !std::isfinite(value))
    return {};
  QLocale written = regional;
  written.setNumberOptions(QLocale::OmitGroupSeparator);
  return written.toString(value, 'f', QLocale::FloatingPointShortest);
}

// The extended-check groups and their repetitions, for a single run or a batch.
bool ReadExtendedChecks(const QCommandLineParser &AParser, const QCommandLineOption &AExtended,
                        const QCommandLineOption &AChecks, const QCommandLineOption &ARepeat,
                        TRunnerOptions &AOptions, QString &AError) {
  if (AParser.isSet(AExtended) && AParser.isSet(AChecks)) {
    AError = u"--extended and --checks exclude each other"_s;
    return false;
  }
  if (AParser.isSet(AExtended))
    AOptions.Checks = ExtendedGroupNames();
  if (AParser.isSet(AChecks)) {
    for (const QString &name : AParser.value(AChecks).split(u',', Qt::SkipEmptyParts)) {
      const QString check = name.trimmed();
      if (!AOptions.Checks.contains(check))
        AOptions.Checks.append(check);
    }
    QStringList unknown;
    SelectExtendedGroups(AOptions.Checks, &unknown);
    if (AOptions.Checks.isEmpty() || !unknown.isEmpty()) {
      AError = u"--checks takes a comma-separated list of: %1 (not \"%2\")"_s.arg(
          ExtendedGroupNames().join(u','), unknown.join(u','));
      return false;
    }
  }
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

TParsedOptions ParseRunnerOptions(const QStringList &AArguments) {
  TParsedOptions result;
  TRunnerOptions &options = result.Options;

  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption host(u"host"_s, QString(), u"HOST"_s);
  const QCommandLineOption track(u"track"_s, QString(), u"KEY"_s);
  const QCommandLineOption url(u"url"_s, QString(), u"URL"_s);
  const QCommandLineOption duration(u"duration"_s, QString(), u"SECONDS"_s);
  const QCommandLineOption list(u"list"_s);
  const QCommandLineOption discover(u"discover"_s);
  const QCommandLineOption report(u"report"_s, QString(), u"FILE"_s);
  const QCommandLineOption junit(u"junit"_s, QString(), u"FILE"_s);
  const QCommandLineOption json(u"json"_s, QString(), u"FILE"_s);
  const QCommandLineOption html(u"html"_s, QString(), u"FILE"_s);
  const QCommandLineOption har(u"har"_s, QString(), u"FILE"_s);
  const QCommandLineOption baseline(u"baseline"_s, QString(), u"FILE"_s);
  const QCommandLineOption compare(u"compare"_s, QString(), u"FILE"_s);
  const QCommandLineOption threshold(u"timing-threshold"_s, QString(), u"PCT"_s);
  const QCommandLineOption strict(u"strict"_s);
  const QCommandLineOption extended(u"extended"_s);
  const QCommandLineOption checks(u"checks"_s, QString(), u"LIST"_s);
  const QCommandLineOption repeat(u"repeat"_s, QString(), u"N"_s);
  const QCommandLineOption quiet(QStringList{u"q"_s, u"quiet"_s});
  const QCommandLineOption help(QStringList{u"h"_s, u"help"_s});
  const QCommandLineOption version(QStringList{u"v"_s, u"version"_s});
  const QCommandLineOption allTracks(u"all-tracks"_s);
  const QCommandLineOption tracks(u"tracks"_s, QString(), u"KEYS"_s);
  const QCommandLineOption all(u"all"_s);
  const QCommandLineOption out(u"out"_s, QString(), u"DIR"_s);
  const QCommandLineOption jobs(u"jobs"_s, QString(), u"N"_s);
  const QCommandLineOption merge(u"merge"_s, QString(), u"DIR"_s);
  const QCommandLineOption batchPart(u"batch-part"_s);
  parser.addOptions({host,      track,   url,    duration, list,     discover, report,
                     junit,     json,    strict, quiet,    extended, checks,   repeat,
                     help,      version, html,   har,      baseline, compare,  threshold,
                     allTracks, tracks,  all,    out,      jobs,     merge,    batchPart});

  if (!parser.parse(AArguments)) {
    result.Error = parser.errorText();
    return result;
  }
  if (parser.isSet(help)) {
    options.Mode = TRunnerOptions::TMode::Help;
    result.Ok = true;
    return result;
  }
  if (parser.isSet(version)) {
    options.Mode = TRunnerOptions::TMode::Version;
    result.Ok = true;
    return result;
  }
  if (parser.isSet(merge)) {
    // --merge A B C --out D: the folders after the first come as arguments.
    options.MergeDirs = parser.values(merge) + parser.positionalArguments();
    options.OutDir = parser.value(out);
    options.Mode = TRunnerOptions::TMode::Merge;
    if (options.OutDir.isEmpty() || parser.values(out).size() > 1)
      result.Error = u"--merge needs one --out DIR"_s;
    else if (parser.isSet(host) || parser.isSet(url) || parser.isSet(discover))
      result.Error = u"--merge runs no tests: no --host, --url or --discover"_s;
    result.Ok = result.Error.isEmpty();
    return result;
  }
  // --compare OLD NEW: the new file is the one argument without an option.
  if (parser.positionalArguments().size() > int(parser.isSet(compare))) {
    result.Error = u"unexpected argument \"%1\""_s.arg(parser.positionalArguments().last());
    return result;
  }
  if (parser.isSet(allTracks) || parser.isSet(tracks) || parser.isSet(all)) {
    options.Mode = TRunnerOptions::TMode::Batch;
    for (const QString &value : parser.values(host))
      if (!value.trimmed().isEmpty() && !options.Hosts.contains(value.trimmed()))
        options.Hosts.append(value.trimmed());
    for (const QString &value : parser.values(tracks))
      options.Tracks += value.split(u',');
    options.AllTracks = parser.isSet(allTracks);
    options.DiscoverAll = parser.isSet(all);
    options.OutDir = parser.value(out);
    options.Strict = parser.isSet(strict);
    options.Quiet = parser.isSet(quiet);
    options.BatchPart = parser.isSet(batchPart);
    if (!ReadExtendedChecks(parser, extended, checks, repeat, options, result.Error))
      return result;
    bool jobsOk = true;
    options.Jobs = parser.isSet(jobs) ? parser.value(jobs).toInt(&jobsOk) : 0;
    if (options.AllTracks == parser.isSet(tracks))
      result.Error = u"a batch takes either --all-tracks or --tracks KEY,KEY"_s;
    else if (options.DiscoverAll != parser.isSet(discover) ||
             options.DiscoverAll == !options.Hosts.isEmpty())
      result.Error = u"a batch takes --host HOST (repeatable) or --discover --all"_s;
    else if (options.OutDir.isEmpty() || parser.values(out).size() > 1)
      result.Error = u"a batch needs one --out DIR"_s;
    else if (!jobsOk || options.Jobs < 0 || options.Jobs > 64)
      result.Error = u"--jobs needs a number from 1 to 64"_s;
    else if (parser.isSet(track) || parser.isSet(url) || parser.isSet(list) ||
             parser.isSet(report) || parser.isSet(junit) || parser.isSet(json))
      result.Error = u"a batch writes into --out: no --track, --url, --list, --report, --junit "
                     u"or --json"_s;
    result.Ok = result.Error.isEmpty();
    return result;
  }
  for (const QCommandLineOption *option : {&all, &out, &jobs, &batchPart}) {
    if (parser.isSet(*option)) {
      result.Error =
          u"--%1 goes with a batch (--all-tracks or --tracks)"_s.arg(option->names().constFirst());
      return result;
    }
  }
  for (const QCommandLineOption *option :
       {&host, &track, &url, &duration, &report, &junit, &json, &checks, &repeat, &html, &har,
        &baseline, &compare, &threshold}) {
    if (parser.values(*option).size() > 1) {
      result.Error = u"--%1 given more than once"_s.arg(option->names().constFirst());
      return result;
    }
  }

  if (parser.isSet(threshold)) {
    bool ok = false;
    const double percent = QLocale::c().toDouble(parser.value(threshold).trimmed(), &ok);
    if (!ok || !std::isfinite(percent) || percent < 0) {
      result.Error =
          u"--timing-threshold needs a percentage, not \"%1\""_s.arg(parser.value(threshold));
      return result;
    }
    if (!parser.isSet(compare) && !parser.isSet(baseline)) {
      result.Error = u"--timing-threshold goes with --compare or --baseline"_s;
      return result;
    }
    options.TimingThreshold = percent / 100.0;
  }
  if (parser.isSet(compare)) {
    const QStringList others =
        parser.optionNames().filter(QRegularExpression(u"^(?!compare$|timing-threshold$)"_s));
    if (parser.positionalArguments().isEmpty() || parser.value(compare).isEmpty() ||
        parser.positionalArguments().first().isEmpty()) {
      result.Error = u"--compare needs two files: --compare OLD.json NEW.json"_s;
      return result;
    }
    if (!others.isEmpty()) {
      result.Error = u"--compare runs no tests: it takes only --timing-threshold"_s;
      return result;
    }
    options.CompareOld = parser.value(compare);
    options.CompareNew = parser.positionalArguments().first();
    options.Mode = TRunnerOptions::TMode::Compare;
    result.Ok = true;
    return result;
  }

  const int targets =
      int(parser.isSet(host)) + int(parser.isSet(url)) + int(parser.isSet(discover));
  if (targets == 0) {
    result.Error = u"no target: give --host HOST, --url URL --duration SECONDS, or --discover"_s;
    return result;
  }
  if (targets > 1) {
    result.Error = u"--host, --url and --discover exclude each other"_s;
    return result;
  }

  options.ReportFile = parser.value(report);
  options.JUnitFile = parser.value(junit);
  options.JsonFile = parser.value(json);
  options.Strict = parser.isSet(strict);
  options.Quiet = parser.isSet(quiet);
  options.HtmlFile = parser.value(html);
  options.HarFile = parser.value(har);
  options.BaselineFile = parser.value(baseline);
  for (const QCommandLineOption *option : {&report, &junit, &json, &html, &har, &baseline}) {
    if (parser.isSet(*option) && parser.value(*option).isEmpty()) {
      result.Error = u"--%1 needs a file name"_s.arg(option->names().constFirst());
      return result;
    }
  }
  if (!ReadExtendedChecks(parser, extended, checks, repeat, options, result.Error))
    return result;
  const bool runOptions = parser.isSet(report) || parser.isSet(junit) || parser.isSet(json) ||
                          parser.isSet(strict) || parser.isSet(quiet) || parser.isSet(extended) ||
                          parser.isSet(checks) || parser.isSet(repeat) || parser.isSet(html) ||
                          parser.isSet(har) || parser.isSet(baseline);

  if (parser.isSet(track) && !parser.isSet(host)) {
    result.Error = u"--track needs --host"_s;
    return result;
  }
  if (parser.isSet(list) && !parser.isSet(host)) {
    result.Error = u"--list needs --host"_s;
    return result;
  }
  if (parser.isSet(duration) && !parser.isSet(url)) {
    result.Error = u"--duration goes with --url (with --host it comes from the server)"_s;
    return result;
  }

  if (parser.isSet(discover)) {
    if (runOptions) {
      result.Error = u"--discover runs no tests: no --report, --junit, --json, --strict, --quiet "
                     u"or extended checks"_s;
      return result;
    }
    options.Mode = TRunnerOptions::TMode::Discover;
  } else if (parser.isSet(host)) {
    options.Host = parser.value(host).trimmed();
    options.Track = parser.value(track);
    if (options.Host.isEmpty()) {
      result.Error = u"--host needs a host name or address"_s;
      return result;
    }
    if (parser.isSet(list)) {
      if (runOptions || parser.isSet(track)) {
        result.Error = u"--list runs no tests: it takes only --host"_s;
        return result;
      }
      options.Mode = TRunnerOptions::TMode::List;
    } else {
      options.Mode = TRunnerOptions::TMode::Host;
    }
  } else {
    options.Url = parser.value(url);
    const QUrl parsed(options.Url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty() ||
        (parsed.scheme() != u"http"_s && parsed.scheme() != u"https"_s)) {
      result.Error = u"--url needs an http:// URL with a host, not \"%1\""_s.arg(options.Url);
      return result;
    }
    if (!parser.isSet(duration)) {
      result.Error = u"--url needs --duration SECONDS"_s;
      return result;
    }
    options.Duration = RegionalDuration(parser.value(duration));
    if (options.Duration.isEmpty()) {
      result.Error =
          u"--duration needs a number of seconds, not \"%1\""_s.arg(parser.value(duration));
      return result;
    }
    options.Mode = TRunnerOptions::TMode::Url;
  }
  result.Ok = true;
  return result;
}
