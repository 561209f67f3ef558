#include "app/Settings.h"

#include "app/BuildSettings.h"

namespace app {

Settings Settings::defaults() {
    return Settings{build::kChannelListEndpoint, build::kWebsite, build::kFeedbackAddress, build::kAdUnitID,
                    build::kAdServer};
}

Settings& Settings::shared() {
    static Settings settings = defaults();
    return settings;
}

bool isWebURL(const std::string& text) {
    for (const char* scheme : {"http://", "https://"}) {
        const std::string prefix = scheme;
        if (text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0 && text[prefix.size()] != '/') {
            return true;
        }
    }
    return false;
}

}  // namespace app
