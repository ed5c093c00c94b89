#pragma once

// The runner's command line: what to test or do, and where the results go.
// Parsing only; nothing is read from the network here.

#include <QString>
#include <QStringList>

struct TRunnerOptions {
  enum class TMode {
    Help,     // print the help text
    Version,  // print the version
    Discover, // search for servers and list them
    List,     // print the playlist of a host
    Host,     // test a track of a host's playlist
    Url,      // test a media URL directly
    Compare,  // compare two runs' JSON files (CompareOld, CompareNew)
    Batch,    // test many tracks of one or more hosts (Batch.h)
    Merge,    // merge the results of batches into one summary
  };
  TMode Mode = TMode::Help;
  QString Host;
  QString Track; // empty: the first track of the playlist
  QString Url;
  QString Duration;     // seconds, in the user's regional number format
  QString ProtocolInfo; // --protocol-info: what the --url resource promises; empty: none given
  QString ReportFile;
  QString JUnitFile;
  QString JsonFile;
  QString HtmlFile;
  QString HarFile;
  QString BaselineFile; // the run ends with its comparison to this JSON file
  QString CompareOld;
  QString CompareNew;
  double TimingThreshold = 0.5; // --timing-threshold PCT, as a fraction
  bool Strict = false;          // a Warning fails the run like a FAIL
  bool Quiet = false;           // no log lines on standard output
  QStringList Checks;           // extended-check groups (section 7); empty: none
  int Repeat = 5;               // repetitions of the measured extended checks
  // Batches and their merge.
  QStringList Hosts;      // every --host, in order, without repeats
  QStringList Tracks;     // --tracks KEY,KEY...
  bool AllTracks = false; // --all-tracks
  bool DiscoverAll = false;
  QString OutDir;
  int Jobs = 0; // 0: one per server, at most 4
  QStringList MergeDirs;
  bool BatchPart = false; // internal: one host's part of a parallel batch
};

struct TParsedOptions {
  bool Ok = false;
  QString Error; // one line, when not Ok
  TRunnerOptions Options;
};

// AArguments as main() gets them, the program name first.
TParsedOptions ParseRunnerOptions(const QStringList &AArguments);

// The text of --help.
QString RunnerHelpText();

// ADuration as the suite reads it (the user's regional number format). A
// number written with "." is accepted in every locale and rewritten; empty
// when ADuration is no number at all.
QString RegionalDuration(const QString &ADuration);
