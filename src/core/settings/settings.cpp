#include "core/settings/settings.h"

#include "core/check/probe.h"
#include "core/settings/profilefile.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace vandrel {

namespace {

// Where the settings live in their file.
const QString Section = QStringLiteral("Data");

// One key of the section, its kind given by the member it fills; a flag of
// the save policy stands for the policy it chooses.
struct Key
{
    const char16_t *name;
    QString Settings::*text = nullptr;
    int Settings::*integer = nullptr;
    std::optional<SavePolicy::When> flag{};
};

// In the order they are read and written.
const Key Keys[] = {
    {u"URL", &Settings::url},
    {u"Key", &Settings::key},
    {u"IP", &Settings::ip},
    {u"HostName", &Settings::hostName},
    {u"File", &Settings::file},
    {u"Test", nullptr, &Settings::test},
    {u"EachTest", nullptr, nullptr, SavePolicy::When::EachTest},
    {u"EndAll", nullptr, nullptr, SavePolicy::When::EndAll},
    {u"EachTime", nullptr, nullptr, SavePolicy::When::EachTime},
};

// The modes in the order of their items, from index 0.
constexpr TestMode TestModeItems[] = {TestMode::Proxy, TestMode::Delegate, TestMode::Chained};
constexpr int LastTestMode = int(std::size(TestModeItems)) - 1;

// The flag that stands for a policy in the file, if one does.
std::optional<SavePolicy::When> flagOf(SavePolicy::When when)
{
    switch (when) {
    case SavePolicy::When::EachTest:
    case SavePolicy::When::EndAll:
    case SavePolicy::When::EachTime:
        return when;
    case SavePolicy::When::EachTimeAndEnd:
        return SavePolicy::When::EachTime;
    case SavePolicy::When::TimedSavesOnly:
    case SavePolicy::When::Never:
        break;
    }
    return std::nullopt;
}

} // namespace

Settings readSettings(const ProfileFile &profile)
{
    const Settings defaults;
    Settings settings;
    for (const Key &key : Keys) {
        const QString name = QString::fromUtf16(key.name);
        if (key.text) {
            settings.*key.text = profile.readString(Section, name, defaults.*key.text);
        } else if (key.integer) {
            settings.*key.integer = profile.readInteger(Section, name, defaults.*key.integer);
        } else if (profile.readBool(Section, name, defaults.save == *key.flag)) {
            // Like a radio button: setting one clears the others.
            settings.save = *key.flag;
        } else if (settings.save == *key.flag) {
            settings.save = SavePolicy::When::TimedSavesOnly;
        }
    }
    settings.test = std::clamp(settings.test, -1, LastTestMode);
    return settings;
}

void writeSettings(ProfileFile &profile, const Settings &settings)
{
    for (const Key &key : Keys) {
        const QString name = QString::fromUtf16(key.name);
        if (key.text)
            profile.writeString(Section, name, settings.*key.text);
        else if (key.integer)
            profile.writeInteger(Section, name, settings.*key.integer);
        else
            profile.writeBool(Section, name, flagOf(settings.save) == *key.flag);
    }
}

TestMode testModeOfSetting(int test)
{
    return test >= 0 && test <= LastTestMode ? TestModeItems[test] : TestMode::None;
}

int testSettingOf(TestMode mode)
{
    for (int index = 0; index <= LastTestMode; ++index) {
        if (TestModeItems[index] == mode)
            return index;
    }
    return -1;
}

ProbeInput probeInputOf(const Settings &settings)
{
    // Pages are compared byte for byte; what the user typed is taken as UTF-8,
    // which is plain ASCII for addresses and most key phrases.
    return {testModeOfSetting(settings.test), settings.url, settings.key.toUtf8(), settings.hostName.toUtf8(),
            settings.ip.toUtf8()};
}

} // namespace vandrel
