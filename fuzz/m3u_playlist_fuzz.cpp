// The M3U reader on arbitrary bytes as a playlist server or file would hold them, against a web
// location and a file location: a list of channels with URLs, never a crash or a throw.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/ChannelListProvider.h"
#include "app/M3uPlaylist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const char* location : {"http://tv.example/lists/all.m3u", "/srv/tv/all.m3u"}) {
        const app::ChannelList channels = app::channelsFromM3u(text, location);
        for (const auto& channel : channels) {
            if (!channel || !channel->channelUrl() || channel->channelUrl()->empty()) __builtin_trap();
        }
    }
    // Through the provider, which tells M3U from JSON.
    try {
        (void)app::ChannelListProvider::channelsFromAnswer(std::string(text), "http://tv.example/lists/all.m3u");
    } catch (const app::ChannelListFormatError&) {
    }
    return 0;
}
