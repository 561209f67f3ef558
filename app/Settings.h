#pragma once
// The application's settings: the build's values (BuildSettings.h, from CMake cache
// variables), with the run-time overrides a user may give (doriva-tv --channels / --ads, the
// environment variable DORIVA_TV_CHANNELS) applied by main before the interface is built.
//
// Main thread only.

#include <optional>
#include <string>

namespace app {

struct Settings {
    std::string channelListEndpoint;  // http(s) URL whose path is "/dorivatv"
    std::string website;              // the product web page
    std::string feedbackAddress;      // e-mail address
    std::string adUnitID;
    std::string adServer;             // empty: no ads
    // The guide of the endpoint's channels: a URL, or a reference resolved against the
    // endpoint; empty: none.
    std::string endpointGuide;

    // endpointGuide as an address: resolved against the endpoint when relative.
    std::string endpointGuideAddress() const;

    // The build's values.
    static Settings defaults();
    static Settings& shared();
};

// Whether the text is an http or https URL with a host.
bool isWebURL(const std::string& text);
// Whether the text names a channel list: an http(s) URL, a file: URL of this machine or a
// local path.
bool isChannelListLocation(const std::string& text);

}  // namespace app
