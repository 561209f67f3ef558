/*
 * Fills the settings from the build's constants and tells which texts can serve as addresses. The
 * shared settings begin as a copy of the defaults, made on first use.
 */
#include "app/Settings.h"

#include "app/BuildSettings.h"
#include "platform/net/HttpGet.h"
#include "platform/net/UriScheme.h"

namespace app {

Settings Settings::defaults() {
    return Settings{build::kChannelListEndpoint, build::kWebsite, build::kFeedbackAddress, build::kAdUnitID,
                    build::kAdServer, build::kEndpointGuide};
}

std::string Settings::endpointGuideAddress() const {
    if (endpointGuide.empty() || platform::uriScheme(endpointGuide)) return endpointGuide;
    // A reference that cannot be resolved gives an empty address, the same as no guide.
    return platform::resolveURL(channelListEndpoint, endpointGuide).value_or(std::string());
}

Settings& Settings::shared() {
    static Settings settings = defaults();
    return settings;
}

bool isWebURL(const std::string& text) { return platform::isWebUri(text); }

bool isChannelListLocation(const std::string& text) {
    if (isWebURL(text)) return true;
    const auto scheme = platform::uriScheme(text);
    if (scheme == "file") return platform::localPathFromUri(text).has_value();
    // Any other scheme is not one the list is read from; a path is anything else.
    return !text.empty() && !scheme;
}

}  // namespace app
