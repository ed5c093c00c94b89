/*
 * Fetches a device description with the test HTTP client and reads its ContentDirectory, and walks
 * that directory from the root with a stack of pending containers. Each pass pops the last entry,
 * browses its direct children and sorts them into items and containers. The walk stops at the
 * first failed browse or when the budget is exceeded, keeping what it has gathered so far.
 */
#include "DirectoryWalk.h"

#include "HttpClient.h"

#include <QBuffer>

using namespace Qt::StringLiterals;

namespace {

constexpr int TimeoutMs = 5000;
constexpr qint64 MaxDescriptionBytes = 1024 * 1024;

} // namespace

TDirectoryServiceLookup LookUpDirectoryService(const QString &ADescriptionUrl) {
  THttpClient client({}, TimeoutMs, TimeoutMs);
  client.SetMaxBodySize(MaxDescriptionBytes);
  QBuffer body;
  body.open(QIODevice::WriteOnly);
  if (!client.Get(ADescriptionUrl, body))
    return {std::nullopt, {}, ADescriptionUrl + u": "_s + client.ErrorMessage()};
  if (client.StatusCode() != 200)
    return {std::nullopt, {}, u"%1 answered %2"_s.arg(ADescriptionUrl).arg(client.StatusCode())};
  return ReadDirectoryService(body.data(), ADescriptionUrl);
}

TDirectoryWalk WalkDirectory(const TDirectoryService &AService, int AMaxContainers, int AMaxDepth) {
  TDirectoryWalk walk;
  struct TPending {
    QString Id;
    int Depth;
  };
  QList<TPending> pending{{u"0"_s, 0}};
  int browsed = 0;
  while (!pending.isEmpty()) {
    const TPending next = pending.takeLast();
    // The root counts too: with AMaxContainers 200, the 201st browse is refused before it is made.
    if (++browsed > AMaxContainers) {
      walk.Error = u"more than %1 containers"_s.arg(AMaxContainers);
      return walk;
    }
    const TBrowseResult result =
        BrowseContentDirectory(AService, next.Id, TBrowseFlag::DirectChildren);
    if (!result.Ok || result.Fault || !result.Error.isEmpty()) {
      walk.Error =
          u"browsing %1: %2"_s.arg(next.Id, result.Fault ? result.Fault->Message() : result.Error);
      return walk;
    }
    QList<TPending> below;
    for (const TDidlObject &child : result.Objects) {
      if (!child.Container) {
        walk.Items.append(child);
        continue;
      }
      walk.Containers.append(child);
      // A server that lists a container as its own descendant would loop.
      if (next.Depth + 1 < AMaxDepth && child.Id != next.Id)
        below.append({child.Id, next.Depth + 1});
    }
    // Depth first, in the server's order.
    for (auto it = below.rbegin(); it != below.rend(); ++it)
      pending.append(*it);
  }
  return walk;
}
