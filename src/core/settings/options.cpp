/*
 * Moves the options between the struct and the profile held in memory. The integer keys are driven
 * by one table of name, member and range, which reading and writing both walk, so a new integer
 * key needs just a new entry there. Writing first reads the profile back and compares.
 */
#include "core/settings/options.h"

#include "core/settings/profilefile.h"

namespace vandrel {

namespace {

// One integer key of the section and the range it must lie in.
struct IntegerKey
{
    const char16_t *name;
    // A pointer to member, so one loop can serve different fields of Options.
    int Options::*value;
    int min;
    int max;
};

const IntegerKey IntegerKeys[] = {
    {u"Parallel", &Options::parallel, Options::MinParallel, Options::MaxParallel},
    {u"Timeout", &Options::timeoutSeconds, Options::MinTimeoutSeconds, Options::MaxTimeoutSeconds},
};

int readInRange(const ProfileFile &profile, const IntegerKey &key, int fallback)
{
    const int value = profile.readInteger(optionsSection(), QString::fromUtf16(key.name), fallback);
    // Out of range gives the fallback, not the nearest limit: Parallel=5000 reads as 1, not 1000.
    return value >= key.min && value <= key.max ? value : fallback;
}

QString judgeSecretFileKey()
{
    return QStringLiteral("JudgeSecretFile");
}

} // namespace

QString optionsSection()
{
    return QStringLiteral("Options");
}

Options readOptions(const ProfileFile &profile)
{
    const Options defaults;
    Options options;
    for (const IntegerKey &key : IntegerKeys)
        options.*key.value = readInRange(profile, key, defaults.*key.value);
    options.judgeSecretFile = profile.readString(optionsSection(), judgeSecretFileKey(), defaults.judgeSecretFile);
    return options;
}

void writeOptions(ProfileFile &profile, const Options &options)
{
    // With Parallel=5000 in the file this holds 1, so writing 1 leaves that line alone and writing
    // 4 replaces it.
    const Options stored = readOptions(profile);
    for (const IntegerKey &key : IntegerKeys) {
        if (options.*key.value != stored.*key.value)
            profile.writeInteger(optionsSection(), QString::fromUtf16(key.name), options.*key.value);
    }
    if (options.judgeSecretFile != stored.judgeSecretFile)
        profile.writeString(optionsSection(), judgeSecretFileKey(), options.judgeSecretFile);
}

} // namespace vandrel
