/*
 * Copies an open input's stream parameters into a layout, and passes the packets of one reader on
 * to a list of sinks. One mutex guards both the list and the layout. Attaching and detaching
 * change the list from any thread, while offering walks it on the reader's. A sink is told of its
 * end only after it has left the list and the lock is released.
 */
#include "qvplayer/QvPacketSink.h"

#include <algorithm>

namespace qvplayer {

std::shared_ptr<const QvStreamLayout> QvStreamLayout::of(const AVFormatContext* input) {
    if (!input || input->nb_streams == 0) return nullptr;
    auto layout = std::make_shared<QvStreamLayout>();
    layout->streams.reserve(input->nb_streams);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        Stream copy;
        copy.parameters.reset(avcodec_parameters_alloc());
        // One stream that cannot be copied voids the whole layout, since leaving it out would
        // shift the indexes of those after it.
        if (!copy.parameters || avcodec_parameters_copy(copy.parameters.get(), stream->codecpar) < 0) return nullptr;
        copy.timeBase = stream->time_base;
        layout->streams.push_back(std::move(copy));
    }
    return layout;
}

void QvPacketTap::attach(std::shared_ptr<QvPacketSink> sink) {
    if (!sink) return;
    std::lock_guard<std::mutex> lock(_mutex);
    if (std::find(_sinks.begin(), _sinks.end(), sink) == _sinks.end()) _sinks.push_back(std::move(sink));
}

bool QvPacketTap::detach(const std::shared_ptr<QvPacketSink>& sink) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto found = std::find(_sinks.begin(), _sinks.end(), sink);
        if (found == _sinks.end()) return false;
        _sinks.erase(found);
    }
    // Told outside the lock: the sink may attach itself elsewhere from inside.
    sink->sourceEnded(0, true);
    return true;
}

void QvPacketTap::detachAll(int error, bool detached) {
    std::vector<std::shared_ptr<QvPacketSink>> sinks;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        sinks.swap(_sinks);
    }
    for (const auto& sink : sinks) sink->sourceEnded(error, detached);
}

bool QvPacketTap::empty() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _sinks.empty();
}

bool QvPacketTap::has(const std::shared_ptr<QvPacketSink>& sink) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return std::find(_sinks.begin(), _sinks.end(), sink) != _sinks.end();
}

void QvPacketTap::setLayout(QvStreamLayoutRef layout) {
    std::lock_guard<std::mutex> lock(_mutex);
    _layout = std::move(layout);
}

void QvPacketTap::offer(const AVPacket& packet) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_sinks.empty() || !_layout) return;
    if (packet.stream_index < 0 || static_cast<size_t>(packet.stream_index) >= _layout->streams.size()) return;
    // Sinks run under the lock, so packetRead must not call back into this tap: the mutex is not
    // recursive. Once detach has erased a sink, this loop cannot still be handing it a packet.
    for (const auto& sink : _sinks) sink->packetRead(_layout, packet);
}

}  // namespace qvplayer
