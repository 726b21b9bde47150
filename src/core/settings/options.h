#pragma once

#include <QString>

namespace vandrel {

class ProfileFile;

// What the settings file keeps beyond the window's nine inputs: the section
// [Options], next to [Data], which stays the nine keys alone. Every key has a
// default that leaves the window as it was without the section.
struct Options
{
    // "Parallel": probes in flight at most.
    static constexpr int MinParallel = 1;
    static constexpr int MaxParallel = 1000;
    int parallel = 1;
    // "Timeout": seconds a probe may take, its connection included.
    static constexpr int MinTimeoutSeconds = 1;
    static constexpr int MaxTimeoutSeconds = 180;
    int timeoutSeconds = 180;
    // "JudgeSecretFile": the file holding the secret vandrel-judge signs its
    // pages with (its --secret-file); empty: pages are taken unsigned.
    QString judgeSecretFile;
};

// The section's name in the settings file.
QString optionsSection();

// Reads the keys as the [Data] keys are read: a missing key, one that is not
// a number or one out of its range gives the default.
Options readOptions(const ProfileFile &profile);

// Writes into the profile held in memory only the keys whose value differs
// from what reading the profile gives now: options never changed add no line,
// and a key the user spoiled by hand stays as it is until its value changes.
// The caller saves the profile.
void writeOptions(ProfileFile &profile, const Options &options);

} // namespace vandrel
