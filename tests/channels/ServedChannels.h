#pragma once
// The service in process over the least media it loads (one transport-stream packet per live
// segment), on a virtual clock whose wall time starts at kWall. A suite derives from it and
// overrides configure to set the server up (catch-up, Xtream) before it loads.

#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "platform/foundation/Clock.h"
#include "tests/channels/ChannelsTestSupport.h"
#include "tools/channels/ChannelServer.h"

namespace doriva::test {

class ServedChannels : public ::testing::Test {
public:
    static constexpr int64_t kWall = 1780315200;  // 2026-06-01 12:00:00 UTC
    static constexpr const char* kHost = "tv.example:8080";
    static constexpr const char* kBase = "http://tv.example:8080";

protected:

    virtual void configure(channels::ChannelServer&) {}

    void SetUp() override {
        std::string packet(188, '\0');
        packet[0] = 0x47;
        packet[1] = 0x41;  // PID 0x100, unit start
        packet[3] = 0x10;  // payload only
        for (const std::string folder : {"testcard", "radio", "synctest"}) {
            _media.write(folder + "/seg000.ts", packet);
            _media.write(folder + "/index.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nseg000.ts\n#EXT-X-ENDLIST\n");
        }
        _media.write("news/night-news.ts", packet);
        _clock = std::make_shared<platform::VirtualClock>(100.0, static_cast<double>(kWall));
        _server = std::make_unique<channels::ChannelServer>(_clock, channels::RequestLog::None);
        configure(*_server);
        ASSERT_FALSE(_server->bind("127.0.0.1", 0));
        ASSERT_FALSE(_server->load({_media / "testcard", _media / "radio", _media / "synctest", _media / "film",
                                    _media / "news", _media / "images", 1.0, 2.0, 2.0}));
        _running = std::async(std::launch::async, [this] { return _server->run(); });
    }

    void TearDown() override {
        if (!_server) return;
        _server->stop();
        ASSERT_EQ(_running.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the server did not stop";
        EXPECT_TRUE(_running.get());
    }

    // A path, or a URL on kBase (its path is asked for), as from a client that came to kHost.
    httplib::Result get(const std::string& pathOrUrl) const {
        httplib::Client client("127.0.0.1", _server->port());
        client.set_read_timeout(5, 0);
        const std::string base = kBase;
        const std::string path = pathOrUrl.starts_with(base) ? pathOrUrl.substr(base.size()) : pathOrUrl;
        return client.Get(path, {{"Host", kHost}});
    }

    int status(const std::string& pathOrUrl) const {
        const auto answer = get(pathOrUrl);
        return answer ? answer->status : -1;
    }

    ScratchFolder _media;
    std::shared_ptr<platform::VirtualClock> _clock;
    std::unique_ptr<channels::ChannelServer> _server;
    std::future<bool> _running;
};

}  // namespace doriva::test
