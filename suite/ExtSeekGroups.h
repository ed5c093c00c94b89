#pragma once

// The extended check groups on media promises, time seeks, seek latency,
// parallel connections and captions. Each runs one check (heading, traffic,
// verdicts, end) numbered ANumber through the probe.

#include "ExtProbe.h"

#include <QString>

// "dlna": contentFeatures.dlna.org decoded, each promise against behaviour.
void RunDlnaChecks(TExtProbe &AProbe, const QString &ANumber);
// "timeseek": time seeks that really move; the negative time seeks.
void RunTimeSeekChecks(TExtProbe &AProbe, const QString &ANumber);
// "latency": connect, first byte, first second of media and throughput per seek.
void RunLatencyChecks(TExtProbe &AProbe, const QString &ANumber);
// "parallel": two connections at once, a burst of seeks, a new request after a cut.
void RunParallelChecks(TExtProbe &AProbe, const QString &ANumber);
// "captions": the caption announcement and its URL.
void RunCaptionChecks(TExtProbe &AProbe, const QString &ANumber);

// A group's run in section 7: AChecks through a probe on the run, numbered by it.
template <void (*AChecks)(TExtProbe &, const QString &)> void RunThroughProbe(TExtendedRun &ARun) {
  TExtProbe probe = TExtProbe::ForExtendedRun(ARun);
  AChecks(probe, QString());
}
