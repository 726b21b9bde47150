#include "core/settings/settings.h"

#include "core/settings/profilefile.h"

#include <algorithm>

namespace vandrel {

namespace {

// Where the settings live in their file.
const QString Section = QStringLiteral("Data");

// One key of the section, its kind given by the member it fills.
struct Key
{
    const char16_t *name;
    QString Settings::*text = nullptr;
    int Settings::*integer = nullptr;
    bool Settings::*flag = nullptr;
};

// In the order they are read and written.
const Key Keys[] = {
    {u"URL", &Settings::url},
    {u"Key", &Settings::key},
    {u"IP", &Settings::ip},
    {u"HostName", &Settings::hostName},
    {u"File", &Settings::file},
    {u"Test", nullptr, &Settings::test},
    {u"EachTest", nullptr, nullptr, &Settings::eachTest},
    {u"EndAll", nullptr, nullptr, &Settings::endAll},
    {u"EachTime", nullptr, nullptr, &Settings::eachTime},
};

constexpr int LastTestMode = int(TestMode::Chained);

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
        } else if (profile.readBool(Section, name, defaults.*key.flag)) {
            // Like a radio button: setting one clears the others.
            settings.eachTest = settings.endAll = settings.eachTime = false;
            settings.*key.flag = true;
        } else {
            settings.*key.flag = false;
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
            profile.writeBool(Section, name, settings.*key.flag);
    }
}

SavePolicy savePolicyOf(const Settings &settings)
{
    if (settings.eachTest)
        return SavePolicy::EachTest;
    if (settings.endAll)
        return SavePolicy::EndAll;
    if (settings.eachTime)
        return SavePolicy::EachTime;
    return SavePolicy::None;
}

ProbeInput probeInputOf(const Settings &settings)
{
    // Pages are compared byte for byte; what the user typed is taken as UTF-8,
    // which is plain ASCII for addresses and most key phrases.
    return {testModeFromIndex(settings.test), settings.url, settings.key.toUtf8(), settings.hostName.toUtf8(),
            settings.ip.toUtf8()};
}

} // namespace vandrel
