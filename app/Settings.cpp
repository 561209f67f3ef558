#include "app/Settings.h"

#include "app/BuildSettings.h"
#include "platform/net/UriScheme.h"

namespace app {

Settings Settings::defaults() {
    return Settings{build::kChannelListEndpoint, build::kWebsite, build::kFeedbackAddress, build::kAdUnitID,
                    build::kAdServer};
}

Settings& Settings::shared() {
    static Settings settings = defaults();
    return settings;
}

bool isWebURL(const std::string& text) { return platform::isWebUri(text); }

}  // namespace app
