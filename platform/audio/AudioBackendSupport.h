#pragma once
// Pieces that every audio backend implements the same way: reading a property value into the
// caller's buffer, and the session's list of property listeners. Main thread, like the
// backends' session calls.

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/audio/AudioBackend.h"

namespace platform {

// Copies a property value into data, checking the caller's size; the size read is written back.
template <typename Value>
OSStatus readPropertyValue(const Value& value, uint32_t* ioDataSize, void* data) {
    if (!ioDataSize || !data) return kAudioStatusParamError;
    if (*ioDataSize < sizeof(Value)) return kAudioStatusBadPropertySize;
    std::memcpy(data, &value, sizeof(Value));
    *ioDataSize = sizeof(Value);
    return kAudioStatusNoError;
}

// The listeners of session properties; the same listener and client data are kept once per
// property.
struct AudioPropertyListener {
    AudioSessionPropertyID property;
    AudioSessionPropertyListener listener;
    void* clientData;

    bool operator==(const AudioPropertyListener&) const = default;
};

class AudioPropertyListeners {
public:
    void add(const AudioPropertyListener& entry) {
        if (std::find(_entries.begin(), _entries.end(), entry) == _entries.end()) _entries.push_back(entry);
    }
    void remove(const AudioPropertyListener& entry) { std::erase(_entries, entry); }
    bool contains(const AudioPropertyListener& entry) const {
        return std::find(_entries.begin(), _entries.end(), entry) != _entries.end();
    }
    const std::vector<AudioPropertyListener>& entries() const { return _entries; }

private:
    std::vector<AudioPropertyListener> _entries;
};

}  // namespace platform
