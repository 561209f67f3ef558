// The channel-list reader on arbitrary bytes as an endpoint would send them: a list, nothing, or
// the format error that sends the screen to its built-in list; never anything else.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/ChannelListProvider.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<std::string> body(std::in_place, reinterpret_cast<const char*>(data), size);
    try {
        const app::ChannelList channels = app::ChannelListProvider::channelsFromBody(body);
        for (const auto& channel : channels) {
            if (!channel) __builtin_trap();
        }
    } catch (const app::ChannelListFormatError&) {
        // The answer had the wrong shape: the built-in list takes over.
    }
    return 0;
}
