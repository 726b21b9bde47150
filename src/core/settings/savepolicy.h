#pragma once

namespace vandrel {

// When the results of a run are written back to the list file, the same for
// the window, the command line and the run's list-file output. The settings
// file keeps `when` as three flags (EachTest, EndAll, EachTime), turned into
// this type and back only where that file is read and written.
struct SavePolicy
{
    enum class When {
        // No choice made (none of the window's three set): the timed saves
        // alone, as with EachTime.
        TimedSavesOnly,
        EachTest, // after every probe but those a Stop cut short
        EndAll,   // once, when the run is over (after a Stop too)
        // After a probe, once more minutes than the interval have passed since
        // the run started or the last timed save.
        EachTime,
        // EachTime, and once more when the run is over (after a Stop too),
        // so that the last results are kept.
        EachTimeAndEnd,
        Never, // not at all: for a front end that keeps the results elsewhere
    };

    When when = When::EachTest;
    // The interval of the timed saves, for TimedSavesOnly, EachTime and
    // EachTimeAndEnd; 0 saves after every probe.
    int minutes = 60;

    bool operator==(const SavePolicy &) const = default;
};

} // namespace vandrel
