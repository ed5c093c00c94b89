/*
 * Runs one extended group as if it were test 7.1. It raises a started event with the group's
 * title, builds facts and a setup from the settings, and wraps the sink. The wrapper collects
 * exchanges into the facts and folds each verdict into one outcome, which the final finished event
 * carries.
 */
#include "StandaloneGroup.h"

using namespace Qt::StringLiterals;

void RunGroupStandalone(void (*AGroup)(TExtendedRun &ARun), const TStandaloneGroup &ASettings,
                        const std::function<void(const TResultEvent &AEvent)> &ARaise) {
  TTestStartedEvent heading;
  heading.Number = u"7.1"_s;
  // The title is looked up by function pointer; with no match it stays empty, and with several
  // matches the last one wins.
  for (const TExtendedGroup &group : ExtendedGroups()) {
    if (group.Run == AGroup) {
      heading.Title = group.Title;
      heading.Description = group.Description;
    }
  }
  ARaise(heading);

  TSuiteFacts facts;
  facts.Url = ASettings.Url;
  facts.Duration = ASettings.Duration;
  facts.ConnectTimeoutMs = ASettings.ConnectTimeoutMs;
  facts.ReadTimeoutMs = ASettings.ReadTimeoutMs;
  TExtendedSetup setup;
  setup.Number = heading.Number;
  setup.Target.Url = ASettings.Url;
  setup.Repeat = ASettings.Repeat;
  TTestOutcome outcome = TTestOutcome::Passed;
  TExtendedHooks hooks;
  // Exchanges go into facts, which the lambda captures by reference, before the event itself is
  // passed on.
  hooks.Raise = [&](const TResultEvent &AEvent) {
    if (const auto *exchange = std::get_if<TExchangeEvent>(&AEvent))
      facts.Exchanges.append(*exchange);
    ARaise(AEvent);
  };
  hooks.Verdict = [&](const TVerdictEvent &AVerdict) {
    // The outcome starts as Passed and each verdict folds into it through OutcomeAfter.
    outcome = OutcomeAfter(outcome, AVerdict.Kind);
    ARaise(AVerdict);
  };
  TExtendedRun run(facts, std::move(setup), std::move(hooks));
  AGroup(run);
  ARaise(TTestFinishedEvent{outcome, QString()});
}
