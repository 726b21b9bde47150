#pragma once

#include <QLatin1StringView>

// What the About dialog says and where its links lead. All addresses lie under
// the reserved example.org domain.
namespace AboutText {

// The product label opens this page.
inline constexpr QLatin1StringView ProductPage{"http://vandrel.example.org/"};

// The four contact links, top to bottom. Each caption is the whole link.
inline constexpr QLatin1StringView ContactLinks[] = {
    QLatin1StringView{"mailto:author@example.org"},
    QLatin1StringView{"mailto:support@example.org"},
    QLatin1StringView{"http://vandrel.example.org/"},
    QLatin1StringView{"http://www.example.org/"},
};

// Two lines under the product label.
inline constexpr QLatin1StringView Notice{"Tests HTTP proxies: which\nwork, which hide who you are."};

// The two lines above the contact links.
inline constexpr QLatin1StringView Maker{"The Vandrel developers"};
inline constexpr QLatin1StringView ContactIntro{"Questions, bug reports and ideas:"};

} // namespace AboutText
