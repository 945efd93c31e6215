// SetFormat's decision on its own: whether a choice is taken as it is, needs a reconnection or is
// refused while the graph runs, checked against each promise over every state.
#include "filter/QLSilenceSourceOutputPin.h"

#include <gtest/gtest.h>

namespace {

using FormatChange = CQLSilenceSourceOutputPin::FormatChange;

// One SetFormat as the pin sees it. changesOffer: the pin would offer other types than now;
// fits: the connection's type is among those it would offer (never so while unconnected).
struct FormatChoice {
    bool changesOffer, connected, fits, stopped;
    // Nothing the stream carries changes: the same offer, or a connection that keeps its type.
    bool LeavesTheStream() const { return !changesOffer || (connected && fits); }
};

// SetFormat's promises (docs/using.md, "Choosing one"), each true of every choice and its outcome.
struct FormatRule {
    const char* promise;
    bool (*holds)(const FormatChoice& c, FormatChange outcome);
};

const FormatRule kFormatRules[] = {
    {"a choice that leaves the stream as it is is taken in any state",
     [](const FormatChoice& c, FormatChange outcome) {
         return !c.LeavesTheStream() || outcome == FormatChange::Take;
     }},
    {"paused or running, nothing the stream carries changes",
     [](const FormatChoice& c, FormatChange outcome) {
         return c.stopped || outcome == FormatChange::NotStopped || c.LeavesTheStream();
     }},
    {"stopped, a choice is never refused",
     [](const FormatChoice& c, FormatChange outcome) {
         return !c.stopped || outcome != FormatChange::NotStopped;
     }},
    {"a connection is kept only while it carries a type the pin offers",
     [](const FormatChoice& c, FormatChange outcome) {
         return outcome != FormatChange::Take || !c.connected || c.fits || !c.changesOffer;
     }},
    {"the pin reconnects only a connection whose type it would no longer offer",
     [](const FormatChoice& c, FormatChange outcome) {
         return outcome != FormatChange::Reconnect || (c.connected && !c.fits && c.changesOffer);
     }},
};

}  // namespace

TEST(SilencePinFormatChoice, SetFormatKeepsItsPromisesInEveryState) {
    for (const bool changesOffer : {false, true}) {
        for (const bool connected : {false, true}) {
            for (const bool fits : {false, true}) {
                if (fits && !connected) continue;  // an unconnected pin has no type to fit
                for (const bool stopped : {false, true}) {
                    const FormatChoice c{changesOffer, connected, fits, stopped};
                    const FormatChange outcome = CQLSilenceSourceOutputPin::DecideFormatChange(
                        changesOffer, connected, fits, stopped);
                    for (const FormatRule& rule : kFormatRules) {
                        EXPECT_TRUE(rule.holds(c, outcome))
                            << rule.promise << ": changes the offer " << changesOffer
                            << ", connected " << connected << ", fits " << fits << ", stopped "
                            << stopped << " gave " << static_cast<int>(outcome);
                    }
                }
            }
        }
    }
}
