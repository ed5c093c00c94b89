#pragma once

// Any media server through its ContentDirectory: finding the device
// (--device), listing a container (--browse), the targets of an item
// (--item) and the items below a container (--container). The runs
// themselves go the one way every target goes: RunSuite for a single run,
// the batch for a container.

#include "Batch.h"
#include "ContentDirectory.h"
#include "RunnerOptions.h"
#include "RunnerTarget.h"

#include <QList>
#include <QString>

// A media server's ContentDirectory and the host its results are filed under.
struct TDevice {
  TDirectoryService Service;
  QString Host; // the description URL's host
  QString FriendlyName;
};

// --device: a description URL is read; HOST[:PORT] is searched for on the
// local network (every media server). False, with AError, when no device
// with a ContentDirectory was found or the search was interrupted.
bool ResolveDevice(const QString &ADevice, TDevice &AResult, QString &AError);

// --browse ID: prints the container's children, one line each; the exit status.
int BrowseDevice(const TRunnerOptions &AOptions, const TDevice &ADevice);

// A resource that the suite may fetch: testable (http-get, an http URL) and
// on the device's own host. The reason it may not, or an empty text.
QString ResourceProblem(const TDidlResource &AResource, const QString &ADeviceHost);

// The target of resource AIndex of an item: judged against what the
// directory promised for it (res@protocolInfo, res@size, res@duration, and
// what the rest of the item and AObservations, those of the listing it came
// from, state), and filed under the device's host and the item's id.
TRunnerTarget ResourceTarget(const TDevice &ADevice, const TDidlObject &AItem, int AIndex,
                             const QList<TDirObservation> &AObservations = {});

// The targets --item ID [--res N|all] asks for, each with a line naming the
// item and resource for standard error. False, with AError, when the item
// cannot be read or the chosen resource cannot be tested.
struct TItemTarget {
  TRunnerTarget Target;
  QString Description;
};
bool ItemTargets(const TRunnerOptions &AOptions, const TDevice &ADevice,
                 QList<TItemTarget> &ATargets, QString &AError);

// --container ID [--recursive]: every item below, duplicates once, as batch
// entries, and in AFindings the verdicts on the directory's answers while
// listing them (for the batch's summary). False, with AError, when the
// container itself cannot be browsed.
bool ContainerEntries(const TRunnerOptions &AOptions, const TDevice &ADevice,
                      QList<TBatchEntry> &AEntries, QList<TVerdictEvent> &AFindings,
                      QString &AError);
