#pragma once

namespace vandrel {

// How a proxy is tried. The settings file and the window keep it as the
// index of an item (settings.h turns one into the other).
enum class TestMode {
    None,     // nothing chosen: every fetch fails at once
    Proxy,    // the proxy is used as an HTTP proxy for the test URL
    Delegate, // the proxy is a gateway: http://host:port/-_-URL
    Chained,  // the proxy is a gateway: http://host:port/URL
};

} // namespace vandrel
