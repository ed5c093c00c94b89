/*
 * Reaches a media server's ContentDirectory and turns its answers into work for the runner.
 * ResolveDevice either reads a description URL or searches the local network for HOST[:PORT], and
 * yields a TDevice that every later step browses through. Each Browse runs through
 * BrowseInterruptibly, on a worker thread while this thread's event loop waits, so that SIGINT or
 * SIGTERM can cancel it. BrowseDevice prints one listing and writes its files. ItemTargets and
 * ContainerEntries keep only the resources ResourceProblem accepts and wrap them with
 * ResourceTarget. ContainerEntries walks containers breadth-first and leaves each item's target to
 * be made when the batch reaches it.
 */
#include "Device.h"

#include "BrowseListing.h"
#include "WholeFile.h"

#include "ConsoleText.h"
#include "GrammarBasics.h"
#include "Interruption.h"
#include "ItemTarget.h"
#include "Runner.h"
#include "SearchThread.h"
#include "VisibleText.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QSet>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Containers below the one asked for, at most this deep (a directory that
// lists a container inside itself ends here, as does a very deep one), and
// containers browsed at most in one batch.
constexpr int MaxContainerDepth = 16;
constexpr int MaxContainers = 10000;

// Keeps the last result the search hands over; SearchDevice reads it once the loop has ended.
class TMediaServerCollector : public QObject, public ISearchReceiver {
public:
  void AddServers(const TSearchResult &AResult) override { Result = AResult; }
  TSearchResult Result;
};

// Two host names or addresses naming the same host.
bool SameHost(const QString &AOne, const QString &AOther) {
  // When both texts parse as addresses they are compared as addresses, so two spellings of one
  // IPv6 address match. Otherwise the texts are compared without regard to case, so "NAS" and
  // "nas" match.
  const QHostAddress one(AOne), other(AOther);
  if (!one.isNull() && !other.isNull())
    return one.isEqual(other);
  return AOne.compare(AOther, Qt::CaseInsensitive) == 0;
}

// A ContentDirectory with no stated service type gets the default TDirectoryService's type. The
// host that results are filed under comes from the description URL, not from how --device was
// written.
TDevice DeviceOf(const QString &ADocumentUrl, const TUPnPService &AService,
                 const QString &AFriendlyName) {
  return {{ADocumentUrl, AService.ControlUrl,
           AService.ServiceType.isEmpty() ? TDirectoryService().ServiceType : AService.ServiceType},
          QUrl(ADocumentUrl).host(),
          AFriendlyName};
}

bool SearchDevice(const QString &ADevice, TDevice &AResult, QString &AError) {
  // HOST, HOST:PORT, [V6] or [V6]:PORT; a bare IPv6 address has no port.
  QString host = ADevice;
  int port = -1;
  // A text with at most one colon, or one starting with '[', is parsed as an http authority:
  // "nas:8200" gives host nas and port 8200, and "[fe80::1]:8200" gives host fe80::1. Without
  // brackets, two or more colons, as in fe80::1, mean a bare IPv6 address, taken whole as the host
  // with no port. Input that leaves a path, such as "nas/x", is refused.
  if (const QUrl url(u"http://"_s + ADevice);
      ADevice.count(u':') <= 1 || ADevice.startsWith(u'[')) {
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty()) {
      AError =
          u"--device needs a description URL or HOST[:PORT], not %1"_s.arg(VisibleText(ADevice));
      return false;
    }
    host = url.host();
    port = url.port(-1);
  }
  // The search thread reports into collector. The loop runs until the search object is destroyed;
  // the queued connection delivers quit to the loop on this thread.
  TMediaServerCollector collector;
  auto *search = new TWinApiSearchThread(&collector);
  search->SetScope(TServerScope::AllMediaServers);
  QEventLoop loop;
  QObject::connect(search, &QObject::destroyed, &loop, &QEventLoop::quit, Qt::QueuedConnection);
  // Ctrl-C stops every search thread; Interrupted, asked afterwards, tells an interrupted search
  // from one that finished.
  TInterruption interruption([] { TSearchThread::StopAll(); });
  search->start();
  loop.exec();
  if (interruption.Interrupted()) {
    AError = u"interrupted"_s;
    return false;
  }
  // This flag only picks the wording of the error. A matching server without a ContentDirectory
  // does not end the scan, so a later match that has one still wins.
  bool withoutDirectory = false;
  for (const TServerRecord &server : collector.Result.Servers) {
    if (!server.DescriptionRead() || !SameHost(server.Host, host))
      continue;
    // A description URL that names no port counts as port 80, so --device nas:80 matches a server
    // whose description URL gives no port.
    if (port >= 0 && QUrl(server.DocumentUrl).port(80) != port)
      continue;
    if (server.ContentDirectory.ControlUrl.isEmpty()) {
      withoutDirectory = true;
      continue;
    }
    AResult = DeviceOf(server.DocumentUrl, server.ContentDirectory, server.FriendlyName);
    return true;
  }
  AError =
      withoutDirectory
          ? u"the media server at %1 has no ContentDirectory service"_s.arg(VisibleText(ADevice))
          : u"no media server found at %1"_s.arg(VisibleText(ADevice));
  return false;
}

// A Browse on a worker thread, so that Ctrl-C reaches the event loop and
// cancels it; AInterrupted tells.
TBrowseResult BrowseInterruptibly(const TDevice &ADevice, const QString &AObjectId,
                                  TBrowseFlag AFlag, TBrowseOptions AOptions, bool &AInterrupted) {
  // The flag lives on this stack and reaches the worker through AOptions, which is a copy, so the
  // caller's options never point at it.
  std::atomic<bool> cancel{false};
  AOptions.Cancel = &cancel;
  TBrowseResult result;
  QEventLoop loop;
  // The lambda writes result by reference. worker->wait() below keeps this frame, with result and
  // cancel, alive until the thread has returned.
  std::unique_ptr<QThread> worker(QThread::create(
      [&] { result = BrowseContentDirectory(ADevice.Service, AObjectId, AFlag, AOptions); }));
  // The connection is queued, so quit reaches the loop on this thread even though finished is
  // emitted from the worker.
  QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit,
                   Qt::QueuedConnection);
  // A signal only raises the flag. The loop still waits for the worker's finished, so the Browse
  // has returned before this function reads result.
  TInterruption interruption([&cancel] { cancel = true; });
  worker->start();
  loop.exec();
  worker->wait();
  AInterrupted = interruption.Interrupted();
  return result;
}

// Only --max-items is carried over; Cancel and StatedChildCount are set later by the callers that
// need them.
TBrowseOptions BrowseOptionsOf(const TRunnerOptions &AOptions) {
  TBrowseOptions options;
  options.MaxItems = AOptions.MaxItems;
  return options;
}

// What a listing noticed, on standard error, server text shown safely.
void PrintObservations(const TBrowseResult &AResult) {
  for (const TDirObservation &observation : AResult.Observations)
    WriteText(stderr, u"ovseektest: note: "_s + VisibleText(observation.Text) + u'\n');
  if (AResult.Capped)
    WriteText(stderr, u"ovseektest: note: the listing stopped at its cap (--max-items)\n"_s);
}

QString BrowseProblem(const QString &AObjectId, const TBrowseResult &AResult) {
  // A fault the server returned is reported in preference to the Error text.
  return u"cannot browse %1: %2"_s.arg(QuotedEcho(AObjectId),
                                       AResult.Fault ? AResult.Fault->Message() : AResult.Error);
}

// The resources of AItem that may be tested, by index; AReasons the others'.
QList<int> TestableResources(const TDidlObject &AItem, const QString &ADeviceHost,
                             QStringList *AReasons = nullptr) {
  // Indexes are 0-based, but reasons number resources from 1. For example, a second resource that
  // is a caption reads "resource 2: it is a caption file, not media".
  QList<int> testable;
  for (qsizetype i = 0; i < AItem.Resources.size(); ++i) {
    const QString problem = ResourceProblem(AItem.Resources[i], ADeviceHost);
    if (problem.isEmpty())
      testable.append(int(i));
    else if (AReasons)
      AReasons->append(u"resource %1: %2"_s.arg(i + 1).arg(problem));
  }
  return testable;
}

QString ItemLine(const TDidlObject &AItem, qsizetype AResource) {
  // Resources are shown from 1, e.g. "resource 2 of 3", and the echo of the URL is capped at
  // MaxEchoedServerText.
  return u"item %1 %2, resource %3 of %4: %5"_s.arg(QuotedEcho(AItem.Id), QuotedEcho(AItem.Title))
      .arg(AResource + 1)
      .arg(AItem.Resources.size())
      .arg(QuotedEcho(AItem.Resources[AResource].Url, MaxEchoedServerText));
}

} // namespace

bool ResolveDevice(const QString &ADevice, TDevice &AResult, QString &AError) {
  // Only a text with a scheme separator is read as a description URL; anything else is searched
  // for on the network.
  if (!ADevice.contains(u"://"_s))
    return SearchDevice(ADevice, AResult, AError);
  QString error;
  const std::optional<TUPnPDevice> device =
      ReadDeviceAt(ADevice, TWinApiSearchThread::MediaServerType().toLatin1(), {}, nullptr, error);
  if (!device) {
    AError = u"no media server description at %1: %2"_s.arg(VisibleText(ADevice), error);
    return false;
  }
  if (device->ContentDirectory.ControlUrl.isEmpty()) {
    AError = u"the media server at %1 has no ContentDirectory service"_s.arg(VisibleText(ADevice));
    return false;
  }
  AResult = DeviceOf(device->DocumentUrl, device->ContentDirectory, device->FriendlyName);
  return true;
}

int BrowseDevice(const TRunnerOptions &AOptions, const TDevice &ADevice) {
  bool interrupted = false;
  // The container's own metadata first: its childCount is held against the
  // listing, and a fault to it is a note of its own.
  TBrowseOptions options = BrowseOptionsOf(AOptions);
  const TBrowseResult metadata =
      BrowseInterruptibly(ADevice, AOptions.ObjectId, TBrowseFlag::Metadata, options, interrupted);
  if (interrupted)
    return Trouble(u"interrupted"_s);
  // The stated childCount is taken only from a clean answer with exactly one object. Otherwise
  // StatedChildCount keeps the value BrowseOptionsOf gave it, and the listing is not checked
  // against a count.
  if (metadata.Ok && !metadata.Fault && metadata.Objects.size() == 1)
    options.StatedChildCount = metadata.Objects.first().ChildCount;
  TBrowseResult result = BrowseInterruptibly(ADevice, AOptions.ObjectId,
                                             TBrowseFlag::DirectChildren, options, interrupted);
  if (interrupted)
    return Trouble(u"interrupted"_s);
  // A container that lists but refuses its own metadata (a missing one refuses both).
  if (metadata.Fault && result.Ok && !result.Fault)
    result.Observations.prepend({TDirObservationKind::MetadataFault,
                                 u"BrowseMetadata of %1 got %2"_s.arg(QuotedEcho(AOptions.ObjectId),
                                                                      metadata.Fault->Message()),
                                 0, 0, AOptions.ObjectId});
  // Server texts as visible escapes: no line, tab or terminal command from them.
  QString text;
  // The lines are gathered first and written in one call, so one encode and one flush cover the
  // whole listing.
  for (const TDidlObject &object : result.Objects)
    text += ListingLine(ListedObjectOf(object)) + u'\n';
  WriteText(stdout, text);
  // The notes go to standard error only after the listing has reached standard output.
  PrintObservations(result);
  TBrowseListing listing = BrowseListingOf(result, AOptions.ObjectId);
  listing.DeviceName = ADevice.FriendlyName;
  listing.DescriptionUrl = ADevice.Service.DescriptionUrl;
  // A failed listing still has its files written below; the failure only decides the status at the
  // end.
  const bool failed = !result.Ok || result.Fault;
  const int exitCode = listing.ExitCode(AOptions.Strict);
  const QString program = u"ovseektest "_s + QCoreApplication::applicationVersion();
  // A file's content is made only when its name was given. The first file that cannot be written
  // ends the run through Trouble, and the files after it are not written.
  const std::pair<const QString &, std::function<QByteArray()>> files[] = {
      {AOptions.ReportFile, [&] { return BrowseReportText(listing); }},
      {AOptions.JsonFile, [&] { return BrowseJson(listing, AOptions.Strict, exitCode); }},
      {AOptions.HtmlFile, [&] { return BrowseHtml(listing, program); }},
  };
  for (const auto &[fileName, make] : files) {
    if (fileName.isEmpty())
      continue;
    if (const std::optional<TWriteFailure> failure = WriteWholeFile(fileName, make()))
      return Trouble(WriteFailureText(fileName, *failure));
  }
  // (A listing that read is whole: Browse is Ok only without an error.)
  if (failed)
    return Trouble(BrowseProblem(AOptions.ObjectId, result));
  return exitCode;
}

QString ResourceProblem(const TDidlResource &AResource, const QString &ADeviceHost) {
  // The resource's own UntestableReason comes first; the caption and host checks run only when it
  // is empty.
  if (QString reason = AResource.UntestableReason(); !reason.isEmpty())
    return reason;
  if (AResource.Caption)
    return u"it is a caption file, not media"_s;
  // A directory names what to fetch, but only on the device it describes.
  const QString host = QUrl(AResource.Url.trimmed()).host();
  // A URL that names a host other than the description URL's is refused. The URL is trimmed here
  // as ResourceTarget trims it, so surrounding blanks do not change the host.
  if (!SameHost(host, ADeviceHost))
    return u"its URL names the host %1, not the device's %2"_s.arg(QuotedEcho(host),
                                                                   QuotedEcho(ADeviceHost));
  return {};
}

TRunnerTarget ResourceTarget(const TDevice &ADevice, const TDidlObject &AItem, int AIndex,
                             const QList<TDirObservation> &AObservations) {
  const TDidlResource &resource = AItem.Resources.at(AIndex);
  const QString url = resource.Url.trimmed();
  // A DurationSeconds of 61.5 becomes "61.500" before RegionalDuration sees it. An absent duration
  // gives an empty text, and so does an absent size.
  const QString duration =
      resource.DurationSeconds
          ? RegionalDuration(QString::number(*resource.DurationSeconds, 'f', 3))
          : QString();
  const QString size = resource.Size ? QString::number(*resource.Size) : QString();
  TTargetOrigin origin;
  origin.DeviceName = ADevice.FriendlyName;
  origin.DescriptionUrl = ADevice.Service.DescriptionUrl;
  origin.ItemId = AItem.Id;
  origin.Title = AItem.Title;
  origin.ResourceIndex = AIndex;
  // The second part files the run under the device's host and the item's id, with the directory's
  // duration and size as given.
  return {ItemResourceTarget(AItem, AIndex, AObservations, std::move(origin)),
          {url, duration, size, ADevice.Host, AItem.Id}};
}

bool ItemTargets(const TRunnerOptions &AOptions, const TDevice &ADevice,
                 QList<TItemTarget> &ATargets, QString &AError) {
  bool interrupted = false;
  // Asks for the Metadata of ObjectId itself, so only that one object is expected back.
  const TBrowseResult result = BrowseInterruptibly(
      ADevice, AOptions.ObjectId, TBrowseFlag::Metadata, BrowseOptionsOf(AOptions), interrupted);
  if (interrupted) {
    AError = u"interrupted"_s;
    return false;
  }
  // A clean answer with no object means the id is unknown; a failed answer reports the server's
  // problem.
  if (!result.Ok || result.Fault || result.Objects.isEmpty()) {
    AError = result.Ok && !result.Fault
                 ? u"no object %1 in the directory"_s.arg(QuotedEcho(AOptions.ObjectId))
                 : BrowseProblem(AOptions.ObjectId, result);
    return false;
  }
  PrintObservations(result);
  const TDidlObject &item = result.Objects.first();
  if (item.Container) {
    AError = u"%1 is a container: list it with --browse, test it with --container"_s.arg(
        QuotedEcho(item.Id));
    return false;
  }
  QStringList reasons;
  // reasons collects why each of the other resources is out; it reaches AError only when nothing
  // is chosen.
  const QList<int> testable = TestableResources(item, ADevice.Host, &reasons);
  QList<int> chosen;
  // With --res all, every testable resource is taken, possibly none. With --res N, that resource
  // must exist and be testable itself. Otherwise the first testable resource is used.
  if (AOptions.AllResources) {
    chosen = testable;
  } else if (AOptions.ResourceGiven) {
    // Resource is 0-based. With 3 resources, --res 4 arrives as 3 and is refused as "no resource
    // 4".
    if (AOptions.Resource >= item.Resources.size()) {
      AError = u"item %1 has %2 resources, no resource %3"_s.arg(QuotedEcho(item.Id))
                   .arg(item.Resources.size())
                   .arg(AOptions.Resource + 1);
      return false;
    }
    if (const QString problem = ResourceProblem(item.Resources[AOptions.Resource], ADevice.Host);
        !problem.isEmpty()) {
      AError = u"resource %1 of item %2 cannot be tested: %3"_s.arg(AOptions.Resource + 1)
                   .arg(QuotedEcho(item.Id), problem);
      return false;
    }
    chosen = {AOptions.Resource};
  } else if (!testable.isEmpty()) {
    chosen = {testable.first()};
  }
  if (chosen.isEmpty()) {
    AError = u"item %1 has no resource that can be tested%2"_s.arg(
        QuotedEcho(item.Id), reasons.isEmpty() ? QString() : u": "_s + reasons.join(u"; "_s));
    return false;
  }
  // Every chosen resource carries the observations of the one Metadata answer.
  for (const int index : chosen)
    ATargets.append(
        {ResourceTarget(ADevice, item, index, result.Observations), ItemLine(item, index)});
  return true;
}

bool ContainerEntries(const TRunnerOptions &AOptions, const TDevice &ADevice,
                      QList<TBatchEntry> &AEntries, QList<TVerdictEvent> &AFindings,
                      QString &AError) {
  // items and itemNotes grow together, so index i of one belongs to index i of the other.
  QList<TDidlObject> items;
  // For each item, what the reader noticed in its container's listing (for its run).
  QList<QList<TDirObservation>> itemNotes;
  QList<TDirObservation> observations;
  // Every listing's notes, for the batch's summary, at most MaxPerKind of a kind.
  QList<TDirObservation> allNotes;
  TObservationSink allSink(allNotes);
  // A breadth-first queue of container ids with their depths; the container asked for is at depth
  // 0.
  QList<QPair<QString, int>> waiting{{AOptions.ObjectId, 0}};
  // Stops a container that is listed in several places, or inside itself, from being browsed
  // twice.
  QSet<QString> browsed;
  bool depthCapped = false;
  // Once MaxItems items are held, no further container is browsed.
  while (!waiting.isEmpty() && items.size() < AOptions.MaxItems) {
    const auto [id, depth] = waiting.takeFirst();
    if (browsed.contains(id))
      continue;
    // The check comes before the Browse, so at most MaxContainers Browse calls are made.
    if (browsed.size() >= MaxContainers) {
      WriteText(stderr, u"ovseektest: note: stopped after %1 containers\n"_s.arg(MaxContainers));
      break;
    }
    browsed.insert(id);
    bool interrupted = false;
    const TBrowseResult result = BrowseInterruptibly(ADevice, id, TBrowseFlag::DirectChildren,
                                                     BrowseOptionsOf(AOptions), interrupted);
    if (interrupted) {
      AError = u"interrupted"_s;
      return false;
    }
    PrintObservations(result);
    for (const TDirObservation &observation : result.Observations)
      allSink.Add(observation);
    if (!result.Ok || result.Fault) {
      // The container asked for must be readable; one below it is noted and left out.
      if (depth == 0) {
        AError = BrowseProblem(id, result);
        return false;
      }
      WriteText(stderr, u"ovseektest: note: %1; its items are left out\n"_s.arg(
                            VisibleText(BrowseProblem(id, result))));
      continue;
    }
    for (const TDidlObject &object : result.Objects) {
      // With --recursive, a child container at depth 16 is still queued, and one at depth 17 only
      // sets depthCapped. Without --recursive, child containers are passed over with no note.
      if (!object.Container) {
        // Items beyond the cap in the same listing are dropped, along with their notes.
        if (items.size() < AOptions.MaxItems) {
          items.append(object);
          itemNotes.append(result.Observations);
        }
      } else if (AOptions.Recursive && depth + 1 <= MaxContainerDepth) {
        waiting.append({object.Id, depth + 1});
      } else if (AOptions.Recursive) {
        depthCapped = true;
      }
    }
  }
  if (depthCapped)
    WriteText(stderr, u"ovseektest: note: containers deeper than %1 levels are left out\n"_s.arg(
                          MaxContainerDepth));
  // The note appears only when containers were still waiting, not when the last listing happened
  // to fill the cap.
  if (items.size() >= AOptions.MaxItems && !waiting.isEmpty())
    WriteText(stderr,
              u"ovseektest: note: stopped at %1 items (--max-items)\n"_s.arg(AOptions.MaxItems));
  // MarkDuplicates looks across all the collected items. Its notes are printed and added to the
  // summary just as the listings' notes are.
  MarkDuplicates(items, observations);
  for (const TDirObservation &observation : observations)
    WriteText(stderr, u"ovseektest: note: "_s + VisibleText(observation.Text) + u'\n');
  for (const TDirObservation &observation : observations)
    allSink.Add(observation);
  allSink.Close();
  AFindings = ObservationVerdicts(allNotes);
  for (qsizetype i = 0; i < items.size(); ++i) {
    const TDidlObject &item = items.at(i);
    // Items that MarkDuplicates gave a DuplicateOf get no entry, so each duplicate runs once.
    if (!item.DuplicateOf.isEmpty())
      continue;
    // The lambda holds copies of the device, the item and its listing's notes, so it can run
    // later, when the batch reaches this entry. The first resource that is testable at that point
    // becomes the target.
    AEntries.append({item.Id, item.Title,
                     [ADevice, item,
                      notes = itemNotes.at(i)](QString &AProblem) -> std::optional<TRunnerTarget> {
                       QStringList reasons;
                       const QList<int> testable = TestableResources(item, ADevice.Host, &reasons);
                       if (testable.isEmpty()) {
                         AProblem = u"no resource that can be tested"_s;
                         if (!reasons.isEmpty())
                           AProblem += u": "_s + reasons.join(u"; "_s);
                         return std::nullopt;
                       }
                       return ResourceTarget(ADevice, item, testable.first(), notes);
                     }});
  }
  // Empty when the tree holds no item at all, or when only duplicates were found.
  if (AEntries.isEmpty()) {
    AError = u"no item below %1"_s.arg(QuotedEcho(AOptions.ObjectId));
    return false;
  }
  return true;
}
