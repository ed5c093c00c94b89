#pragma once

// The runner's command line: what to test or do, and where the results go.
// Parsing only; nothing is read from the network here.

#include "WebService.h"

#include <QString>
#include <QStringList>

struct TRunnerOptions {
  enum class TMode {
    Help,      // print the help text
    Version,   // print the version
    Discover,  // search for servers and list them
    List,      // print the playlist of a host
    Host,      // test a track of a host's playlist
    Url,       // test a media URL directly
    Compare,   // compare two runs' JSON files (CompareOld, CompareNew)
    Batch,     // test many tracks of one or more hosts (Batch.h)
    Merge,     // merge the results of batches into one summary
    Browse,    // list a container of a media server's ContentDirectory (Device.h)
    Item,      // test a resource of one directory item
    Container, // test every item below a directory container, as a batch
  };
  TMode Mode = TMode::Help;
  QString Host;                                    // without a port: the media URL's host too
  int WebServicePort = WebService::WebServicePort; // --host HOST:PORT
  QString Track;                                   // empty: the first track of the playlist
  QString Url;
  QString Duration;     // seconds, in the user's regional number format
  QString ProtocolInfo; // --protocol-info: what the --url resource promises; empty: none given
  QString ReportFile;
  QString JUnitFile;
  QString JsonFile;
  QString HtmlFile;
  QString HarFile;
  // The run ends with its comparison to this JSON file; a batch compares each
  // track with its run in this folder of an earlier batch.
  QString BaselineFile;
  QString CompareOld;
  QString CompareNew;
  double TimingThreshold = 0.5; // --timing-threshold PCT, as a fraction
  bool Strict = false;          // a Warning fails the run like a FAIL
  bool Quiet = false;           // no log lines on standard output
  QStringList Checks;           // extended-check groups (section 7); empty: none
  int Repeat = 5;               // repetitions of the measured extended checks
  double DeadlineSeconds = 0;   // --deadline: the run's time; 0: the suite's default
  // Batches and their merge.
  QStringList Hosts;      // every --host, in order, without repeats
  QStringList Tracks;     // --tracks KEY,KEY...
  bool AllTracks = false; // --all-tracks
  bool DiscoverAll = false;
  bool MediaServers = false; // --discover lists every media server, not only Orvane ones
  QString OutDir;
  int Jobs = 0; // 0: one per server, at most 4
  QStringList MergeDirs;
  bool BatchPart = false; // internal: one host's part of a parallel batch
  bool BatchHar = false;  // --har in a batch: each track's HAR beside its other files
  // Any media server's ContentDirectory.
  QString Device;             // --device: a description URL, or HOST[:PORT] to search for
  QString ObjectId;           // --browse ID, --item ID, --container ID
  int Resource = 0;           // --res N: the resource's index (0 is the first)
  bool AllResources = false;  // --res all
  bool ResourceGiven = false; // --res given: no fall-back to the first testable one
  bool Recursive = false;     // --container: the containers below too
  qint64 MaxItems = 10000;    // --max-items: objects read per container, items run per batch
};

struct TParsedOptions {
  bool Ok = false;
  QString Error; // one line, when not Ok
  TRunnerOptions Options;
};

// A value of --host: HOST, HOST:PORT, [IPV6] or [IPV6]:PORT, where PORT is the
// web service's (the media port stays 52100); an IPv6 address without
// brackets takes no port. Host keeps the brackets it was given in.
struct THostOption {
  QString Host;
  int Port = WebService::WebServicePort;
};
// False, with the reason, for an empty host or a port that is no number from
// 1 to 65535.
bool ParseHostOption(const QString &AText, THostOption &AResult, QString &AError);

// AArguments as main() gets them, the program name first.
TParsedOptions ParseRunnerOptions(const QStringList &AArguments);

// The text of --help.
QString RunnerHelpText();

// ADuration as the suite reads it (the user's regional number format). A
// number written with "." is accepted in every locale and rewritten; empty
// when ADuration is no number at all.
QString RegionalDuration(const QString &ADuration);
