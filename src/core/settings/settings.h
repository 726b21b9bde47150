#pragma once

#include "core/net/testmode.h"
#include "core/settings/savepolicy.h"

#include <QString>

namespace vandrel {

class ProfileFile;
struct ProbeInput;

// The inputs of a check as the settings file keeps them between starts: the
// nine keys of its [Data] section.
struct Settings
{
    QString url = QStringLiteral("http://");
    QString key;
    QString ip;
    QString hostName;
    QString file; // the proxy list file
    // The test mode as the window's item index: -1 for none, then Proxy,
    // Delegate, Chained (testModeOfSetting()).
    int test = 0;
    // The save policy, kept in the file as three flags ("EachTest",
    // "EndAll", "EachTime"): TimedSavesOnly when none of them is set. Its
    // interval is not kept: every start begins with 60 minutes.
    SavePolicy::When save = SavePolicy::When::EachTest;
};

// Reads the keys in their order, each with its default when it is missing or
// not readable. Integers and booleans read as ProfileFile reads them (a
// boolean is true when its integer is not 0). "Test" is brought into range:
// below -1 gives -1, beyond the last mode gives the last. Of the save
// policy's three flags the last one read as true wins; none read as true
// gives TimedSavesOnly.
Settings readSettings(const ProfileFile &profile);

// Writes the nine keys, in their order, into the profile held in memory; the
// caller saves it. The save policy sets at most one of its three flags:
// EachTimeAndEnd as EachTime, TimedSavesOnly and Never as none.
void writeSettings(ProfileFile &profile, const Settings &settings);

// The test mode an item index stands for; anything out of range is None.
TestMode testModeOfSetting(int test);
// The item index of a mode.
int testSettingOf(TestMode mode);

// What every probe is told: the test mode, the URL and the texts to search,
// as UTF-8 bytes.
ProbeInput probeInputOf(const Settings &settings);

} // namespace vandrel
