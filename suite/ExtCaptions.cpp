// "captions": the caption announcement and whether its URL serves text.

#include "ExtSeekGroups.h"
#include "ExtendedChecks.h"
#include "GrammarBasics.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

const QString GroupTitle = u"Captions"_s;
QStringList GroupDescription() {
  return {u"Ask for caption information and fetch the announced captions"_s};
}

// This is the port used when the URL states none. Any scheme other than https falls back to 80.
int DefaultPort(const QUrl &AUrl) {
  return AUrl.scheme() == u"https"_s ? 443 : 80;
}

} // namespace

bool IsCaptionType(const QString &AContentType) {
  const QString type = AContentType.section(u';', 0, 0).trimmed().toLower();
  return type.startsWith(u"text/"_s) || type == u"application/x-subrip"_s ||
         type == u"application/ttml+xml"_s;
}

TMediaServerUrl OnMediaServer(const QString &AAnnounced, const QString &AMediaUrl) {
  TMediaServerUrl fetch;
  // StrictMode leaves a malformed URL invalid. An invalid URL, a scheme other than http or https,
  // or an empty host returns the default-constructed result unchanged.
  QUrl url(AAnnounced, QUrl::StrictMode);
  const QUrl media(AMediaUrl);
  if (!url.isValid() || (url.scheme() != u"http"_s && url.scheme() != u"https"_s) ||
      url.host().isEmpty())
    return fetch;
  if (url.scheme() != media.scheme() ||
      url.host().compare(media.host(), Qt::CaseInsensitive) != 0 ||
      url.port(DefaultPort(url)) != media.port(DefaultPort(media))) {
    fetch.Kind = TMediaServerUrl::TKind::OtherServer;
    return fetch;
  }
  fetch.Kind = TMediaServerUrl::TKind::Fetch;
  // The user name and password are removed before fetching. The flag is kept so the caller can say
  // they were dropped.
  fetch.DroppedUserInfo = !url.userInfo().isEmpty();
  url.setUserInfo({});
  fetch.Url = url.toString(QUrl::FullyEncoded);
  return fetch;
}

void RunCaptionChecks(TExtendedRun &ARun) {
  TExtRequest head;
  head.Head = true;
  // A HEAD asking the server to announce its captions in a CaptionInfo.sec header. Without that
  // header the group stops with Information.
  head.Add("getCaptionInfo.sec", "1");
  const TExtReply answer = ARun.Request(head);
  if (!answer.HasHeader("CaptionInfo.sec")) {
    ARun.Verdict(TVerdictKind::Information,
                 u"no CaptionInfo.sec header: the server announces no captions"_s,
                 TCheck::CaptionsAnnounced);
    return;
  }
  const QString announced = answer.Header("CaptionInfo.sec");
  ARun.Verdict(TVerdictKind::Information, u"CaptionInfo.sec: "_s + QuotedEcho(announced, 200),
               TCheck::CaptionsAnnounced);
  // The announced URL is judged against the run's media URL. Only a Fetch result is requested.
  const TMediaServerUrl where = OnMediaServer(announced, ARun.Url());
  if (where.Kind == TMediaServerUrl::TKind::NotHttp) {
    ARun.Verdict(TVerdictKind::Warning,
                 u"CaptionInfo.sec %1 is not an http URL"_s.arg(QuotedEcho(announced)),
                 TCheck::CaptionsUrl);
    return;
  }
  if (where.Kind == TMediaServerUrl::TKind::OtherServer) {
    ARun.Verdict(TVerdictKind::Information,
                 u"the caption URL is on another server (scheme, host or port) than the media; "
                 u"not fetched"_s,
                 TCheck::CaptionsUrl);
    return;
  }
  if (where.DroppedUserInfo)
    ARun.Verdict(TVerdictKind::Information,
                 u"the caption URL holds a user name or password; fetched without them"_s,
                 TCheck::CaptionsUrl);
  // The caption body is read up to 64 KiB, enough to see that the URL serves.
  TExtRequest fetch;
  fetch.Url = where.Url;
  fetch.BodyLimit = 64 * 1024;
  const TExtReply captions = ARun.Request(fetch);
  const QString type = captions.Header("Content-Type");
  // A Pass needs a 200, no client error and a caption type. Otherwise the Warning shows the
  // client's error if there is one, else the status line, and "none" for a missing Content-Type.
  if (captions.Status == 200 && captions.Error.isEmpty() && IsCaptionType(type))
    ARun.Verdict(TVerdictKind::Pass,
                 u"the caption URL answered %1 with Content-Type %2"_s.arg(captions.StatusLine,
                                                                           QuotedEcho(type)),
                 TCheck::CaptionsUrl);
  else
    ARun.Verdict(
        TVerdictKind::Warning,
        u"the caption URL answered %1 with Content-Type %2 (expected 200 with a text type)"_s.arg(
            captions.Error.isEmpty() ? captions.StatusLine : captions.Error,
            type.isEmpty() ? u"none"_s : QuotedEcho(type)),
        TCheck::CaptionsUrl);
}

TExtendedGroup ExtendedGroupCaptions() {
  return {u"captions"_s, GroupTitle, GroupDescription(), &RunCaptionChecks};
}
