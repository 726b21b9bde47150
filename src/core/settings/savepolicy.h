#pragma once

namespace vandrel {

// When a run writes the table back to the list file.
enum class SavePolicy {
    None,     // no choice made: timed saves only
    EachTest, // after every probe but those a Stop cut short
    EndAll,   // once, when the run is over
    EachTime, // after a probe, once more minutes than the interval have passed
    Never,    // not at all: for a front end that keeps the results elsewhere
};

} // namespace vandrel
