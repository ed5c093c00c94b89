// libFuzzer target for the readers of a ContentDirectory's answers. The same
// bytes are read as a Browse answer (envelope, then the DIDL-Lite in its
// Result, or what was recovered of it), as a DIDL-Lite document alone and as
// a device description.
// Checked: reading ends; every list it hands out is bounded by the input (the
// observations by their per-kind limit); texts come from the document (no
// longer than it); durations read are finite and not negative; marking
// duplicates points only at earlier objects; a service found in a description
// is a ContentDirectory with a control URL.
#define FUZZ_TARGET_NAME "directory_fuzz"
#include "ContentDirectory.h"
#include "DidlReader.h"
#include "DirectoryService.h"
#include "FuzzCheck.h"

#include <QHash>
#include <QSet>

#include <cmath>
#include <cstdint>

namespace {

void CheckObservations(const QList<TDirObservation> &AList) {
  QHash<int, int> perKind;
  for (const TDirObservation &observation : AList) {
    CHECK(observation.Line >= 0 && observation.Column >= 0);
    ++perKind[int(observation.Kind)];
  }
  // The limit per kind, and one line that says how many more there were.
  for (const int count : std::as_const(perKind))
    CHECK(count <= TObservationSink::MaxPerKind + 1);
}

void CheckDocument(TDidlDocument &ADocument, qsizetype AInputSize) {
  // An object needs at least "<item/>" in the document after both decodings.
  CHECK(ADocument.Objects.size() <= AInputSize / 7 + 1);
  for (const TDidlObject &object : std::as_const(ADocument.Objects)) {
    CHECK(object.Id.size() <= AInputSize && object.Title.size() <= AInputSize);
    for (const TDidlResource &res : object.Resources) {
      CHECK(res.Url.size() <= AInputSize);
      if (res.DurationSeconds)
        CHECK(std::isfinite(*res.DurationSeconds) && *res.DurationSeconds >= 0);
      if (res.Testable())
        CHECK(res.ProtocolInfo.Protocol == QStringLiteral("http-get"));
      CHECK(res.ProtocolInfo.Features.Findings.size() <= TContentFeatures::MaxFindings + 1);
    }
  }
  CheckObservations(ADocument.Observations);
  QList<TDirObservation> duplicates;
  MarkDuplicates(ADocument.Objects, duplicates);
  CheckObservations(duplicates);
  QSet<QString> earlier;
  for (const TDidlObject &object : std::as_const(ADocument.Objects)) {
    if (!object.DuplicateOf.isEmpty())
      CHECK(earlier.contains(object.DuplicateOf));
    earlier.insert(object.Id);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *AData, std::size_t ASize) {
  const QByteArray input(reinterpret_cast<const char *>(AData), static_cast<qsizetype>(ASize));

  const TBrowseAnswer answer = ReadBrowseAnswer(input);
  CHECK(answer.Result.size() <= input.size());
  CHECK(answer.BrokenResult.size() <= input.size());
  CHECK(answer.Ok || !answer.Error.isEmpty());
  if (answer.Fault)
    CHECK(!answer.Fault->Message().isEmpty());
  CheckObservations(answer.Observations);
  TDidlDocument fromAnswer = ReadAnswerDidl(answer);
  CheckDocument(fromAnswer, input.size());

  TDidlDocument alone = ReadDidl(input);
  CheckDocument(alone, input.size());

  const TDirectoryServiceLookup lookup =
      ReadDirectoryService(input, QStringLiteral("http://127.0.0.1:8200/rootDesc.xml"));
  CHECK(lookup.Service.has_value() == lookup.Error.isEmpty());
  if (lookup.Service) {
    CHECK(!lookup.Service->ControlUrl.isEmpty());
    CHECK(lookup.Service->ServiceType.startsWith(
        QStringLiteral("urn:schemas-upnp-org:service:ContentDirectory:")));
  }
  return 0;
}
