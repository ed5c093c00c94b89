#pragma once

// A ContentDirectory client: Browse over SOAP 1.1, page after page, into the
// typed DIDL-Lite model, with every bound a hostile or broken server needs
// (answer bytes, items, pages, a deadline per call, a cancel flag). Errors are
// values on the result; nothing here throws.

#include "DidlModel.h"
#include "DidlReader.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <optional>

// What Browse needs of a device: its description's URL (whose authority the
// requests name as Host, and against which a relative control URL resolves)
// and the ContentDirectory service's control URL and type.
struct TDirectoryService {
  QString DescriptionUrl;
  QString ControlUrl;
  QString ServiceType = QStringLiteral("urn:schemas-upnp-org:service:ContentDirectory:1");
};

enum class TBrowseFlag { DirectChildren, Metadata };

struct TBrowseOptions {
  int PageSize = 200;                       // RequestedCount of each page
  int MaxPages = 1000;                      // pages asked for at most
  qint64 MaxItems = 10000;                  // objects kept at most per call
  qint64 DeadlineMs = 30000;                // the whole call, every page included
  qint64 MaxAnswerBytes = 16 * 1024 * 1024; // one page's answer
  int ConnectTimeoutMs = 5000;
  int ReadTimeoutMs = 5000;
  const std::atomic<bool> *Cancel = nullptr; // set by another thread: the call ends soon
  // The childCount the parent's listing stated for the browsed container:
  // compared with the children the pages held (a CountMismatch when not equal).
  std::optional<qint64> StatedChildCount;
};

struct TBrowseResult {
  bool Ok = false;
  QString Error; // why the listing is missing or incomplete
  std::optional<TSoapFault> Fault;
  QList<TDidlObject> Objects;
  QList<TDirObservation> Observations;
  std::optional<qint64> TotalMatches; // as the last page stated it
  int Pages = 0;                      // answers read
  bool Capped = false;                // stopped at MaxItems or MaxPages
  QString UserAgent;                  // the User-Agent the requests sent
  QList<QByteArray> RequestHeads;     // each request's head as sent
  QList<QByteArray> RequestBodies;    // each request's SOAP body
};

// Browses AObjectId (sent XML-escaped, never interpreted). Only an http
// control URL on the description's host and port is used; a redirect is not
// followed.
TBrowseResult BrowseContentDirectory(const TDirectoryService &AService, const QString &AObjectId,
                                     TBrowseFlag AFlag, const TBrowseOptions &AOptions = {});

// The SOAP body of one Browse request.
QByteArray BrowseRequestBody(const QString &AServiceType, const QString &AObjectId,
                             TBrowseFlag AFlag, qint64 AStartingIndex, qint64 ARequestedCount);

// Marks objects that repeat an earlier one (same refID, or a resource URL
// already listed) and notes each as a Duplicate observation.
void MarkDuplicates(QList<TDidlObject> &AObjects, QList<TDirObservation> &AObservations);
