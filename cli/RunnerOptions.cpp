#include "RunnerOptions.h"

#include "ExtendedChecks.h"

#include <QCommandLineParser>
#include <QLocale>
#include <QUrl>

#include <cmath>

using namespace Qt::StringLiterals;

QString RunnerHelpText() {
  return uR"(Usage: ovseektest --host HOST [--track KEY] [options]
       ovseektest --url URL --duration SECONDS [options]
       ovseektest --host HOST --list
       ovseektest --discover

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
  --strict             a Warning line (a skip included) fails the run too

Extended checks (section 7, after the fixed tests):
  --extended           run every group of extended checks
  --checks LIST        run the named groups (comma-separated): %1
  --repeat N           repetitions of each measured request (default 5)
  -q, --quiet          do not copy the results log to standard output

Other:
  -h, --help           show this help and exit
  -v, --version        show the version and exit

When standard error is a terminal, a status line there shows the current test
and, during the full download, the bytes received, the rate and the time left.

Exit status:
  0  every test ran without a FAIL line (and without a Warning with --strict)
  1  a test failed (a FAIL line, or a Warning with --strict)
  2  usage error, no server found, or the target could not be read (no
     playlist, no such track, no attributes); a result file could not be
     written; the run was interrupted

Examples:
  ovseektest --host 192.168.1.20 --junit seek-results.xml
  ovseektest --host 192.168.1.20 --track 1002 --report "OV Seek Test Report.txt"
  ovseektest --url http://10.0.0.5:8200/MediaItems/42.mp3 --duration 245.3 --json seek.json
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
  const QCommandLineOption strict(u"strict"_s);
  const QCommandLineOption extended(u"extended"_s);
  const QCommandLineOption checks(u"checks"_s, QString(), u"LIST"_s);
  const QCommandLineOption repeat(u"repeat"_s, QString(), u"N"_s);
  const QCommandLineOption quiet(QStringList{u"q"_s, u"quiet"_s});
  const QCommandLineOption help(QStringList{u"h"_s, u"help"_s});
  const QCommandLineOption version(QStringList{u"v"_s, u"version"_s});
  parser.addOptions({host, track, url, duration, list, discover, report, junit, json, strict, quiet,
                     extended, checks, repeat, help, version});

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
  if (!parser.positionalArguments().isEmpty()) {
    result.Error = u"unexpected argument \"%1\""_s.arg(parser.positionalArguments().first());
    return result;
  }
  for (const QCommandLineOption *option :
       {&host, &track, &url, &duration, &report, &junit, &json, &checks, &repeat}) {
    if (parser.values(*option).size() > 1) {
      result.Error = u"--%1 given more than once"_s.arg(option->names().constFirst());
      return result;
    }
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
  for (const QCommandLineOption *option : {&report, &junit, &json}) {
    if (parser.isSet(*option) && parser.value(*option).isEmpty()) {
      result.Error = u"--%1 needs a file name"_s.arg(option->names().constFirst());
      return result;
    }
  }
  if (parser.isSet(extended) && parser.isSet(checks)) {
    result.Error = u"--extended and --checks exclude each other"_s;
    return result;
  }
  if (parser.isSet(extended))
    options.Checks = ExtendedGroupNames();
  if (parser.isSet(checks)) {
    for (const QString &name : parser.value(checks).split(u',', Qt::SkipEmptyParts)) {
      const QString check = name.trimmed();
      if (!options.Checks.contains(check))
        options.Checks.append(check);
    }
    QStringList unknown;
    SelectExtendedGroups(options.Checks, &unknown);
    if (options.Checks.isEmpty() || !unknown.isEmpty()) {
      result.Error = u"--checks takes a comma-separated list of: %1 (not \"%2\")"_s.arg(
          ExtendedGroupNames().join(u','), unknown.join(u','));
      return result;
    }
  }
  if (parser.isSet(repeat)) {
    bool ok = false;
    options.Repeat = parser.value(repeat).toInt(&ok);
    if (!ok || options.Repeat < 1 || options.Repeat > 1000) {
      result.Error =
          u"--repeat needs a number from 1 to 1000, not \"%1\""_s.arg(parser.value(repeat));
      return result;
    }
  }
  const bool runOptions = parser.isSet(report) || parser.isSet(junit) || parser.isSet(json) ||
                          parser.isSet(strict) || parser.isSet(quiet) || parser.isSet(extended) ||
                          parser.isSet(checks) || parser.isSet(repeat);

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
