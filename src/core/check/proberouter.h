#pragma once

#include "core/check/probe.h"
#include "core/check/proberesult.h"

namespace vandrel {

// Decides for a check run what it cannot know alone: through which test page
// each try of a row goes, whether a try may start at all now, and what
// becomes of a result: handed to the outputs, tried again, or held until the
// test page it went through is known to have been up (CheckRun::release(),
// CheckRun::rerun()). A run without a router hands every result on as it
// comes and keeps to its one test page.
//
// Every call comes from the run's event loop, never from inside a probe.
class ProbeRouter
{
public:
    enum class Disposition {
        Release, // to the outputs, as it is
        Retry,   // tried again; the outputs get this one as superseded
        Hold,    // kept by the run until the router releases or reruns it
    };

    virtual ~ProbeRouter();

    // Whether a probe may start now: false while no test page is up. The
    // router calls CheckRun::resume() once one is again.
    virtual bool mayStart() const = 0;
    // Sets the test page (and whatever else goes with it) of the next try
    // of `row`; `triesBefore` tries of it went before this one.
    virtual void route(qsizetype row, int triesBefore, ProbeInput &input) = 0;
    // What becomes of a try's result; `result.tries` counts every try of
    // the row so far, this one included. Not asked for results of probes
    // cut short by a Stop, which go to the outputs as they are.
    virtual Disposition dispose(const ProbeResult &result) = 0;
    // A held result, or one waiting for its next try, goes to the outputs as
    // it is, since the run ends (a Stop, a failed output): the router may
    // say whose fault it was.
    virtual void settle(ProbeResult &result);
};

} // namespace vandrel
