/*
 * Simulates an audio session and its output units in memory, so that code written against
 * AudioBackend can be driven and observed without a device. Nearly all backend operations pass
 * through enter, which counts the call and may return a scripted status before arguments or state
 * are checked. Starting a unit needs the unit initialised and the session active, and activating
 * needs the session initialised. render and the injection methods copy what they need under _mutex
 * and call the client's function after releasing it, so that function may call back into the
 * backend.
 */
#include "platform/audio/FakeAudioBackend.h"

#include "platform/audio/AudioBackendSupport.h"

#include <algorithm>
#include <cstring>

namespace platform {

// The state behind an AudioUnit handle. The handle is this object's address, and _units holds
// pointers, so it stays valid while the vector grows and until the unit is disposed.
struct FakeAudioBackend::Unit final : AudioUnitRecord {
    AudioStreamBasicDescription format{};
    AURenderCallbackStruct callback{};
    bool initialized = false;
    // True only while initialized is true: starting requires it, and uninitialising clears both.
    bool started = false;
    double sampleTime = 0;  // frames rendered so far
};

namespace {

// The one component the fake offers: the output unit.
class FakeComponent final : public AudioComponentRecord {};
// Recognised by address: audioComponentInstanceNew accepts this object and no other.
const FakeComponent kOutputComponent;


// Reads a value the caller passes to a property setter. The size must match exactly, whereas
// readPropertyValue accepts a larger buffer. Null data also gives false, so the setters report it
// as a bad size; value is left untouched on failure.
template <typename Value>
bool writtenValue(uint32_t dataSize, const void* data, Value* value) {
    if (!data || dataSize != sizeof(Value)) return false;
    std::memcpy(value, data, sizeof(Value));
    return true;
}

}  // namespace

// Constructor and destructor are defined here because destroying _units needs the complete Unit
// type, which the header only declares.
FakeAudioBackend::FakeAudioBackend() = default;
FakeAudioBackend::~FakeAudioBackend() = default;

// --- scripting and inspection

void FakeAudioBackend::setHardwareFormat(double samplingRate, uint32_t channels, uint32_t bytesPerSample) {
    std::lock_guard<std::mutex> lock(_mutex);
    _samplingRate = samplingRate;
    _channels = channels;
    _bytesPerSample = bytesPerSample;
}

void FakeAudioBackend::setOutputLatency(float seconds) {
    std::lock_guard<std::mutex> lock(_mutex);
    _outputLatency = seconds;
}

// Changes what later reads return without telling the listeners; changeOutputVolume does both.
void FakeAudioBackend::setOutputVolume(float volume) {
    std::lock_guard<std::mutex> lock(_mutex);
    _outputVolume = volume;
}

// Silent as well; changeRoute also notifies.
void FakeAudioBackend::setRoute(std::string route) {
    std::lock_guard<std::mutex> lock(_mutex);
    _route = std::move(route);
}

void FakeAudioBackend::setStatus(Operation operation, OSStatus status, uint32_t property) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Success is stored as the absence of an entry, and only the exact key is lifted. After a
    // failure set with kAnyProperty, passing 0 for one property leaves that property failing,
    // because enter still finds the general entry.
    if (status == kAudioStatusNoError) {
        _statuses.erase({operation, property});
    } else {
        _statuses[{operation, property}] = status;
    }
}

void FakeAudioBackend::setComponentAvailable(bool available) {
    std::lock_guard<std::mutex> lock(_mutex);
    _componentAvailable = available;
}

// Includes calls that failed, since enter counts before anything is checked. An operation never
// called gives 0.
int FakeAudioBackend::calls(Operation operation) const {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _calls.find(operation);
    return found == _calls.end() ? 0 : found->second;
}

// audioComponentFindNext and render are not part of this sum, as neither goes through enter.
int FakeAudioBackend::totalCalls() const {
    std::lock_guard<std::mutex> lock(_mutex);
    int total = 0;
    for (const auto& [operation, count] : _calls) total += count;
    return total;
}

bool FakeAudioBackend::sessionInitialized() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _initialized;
}

bool FakeAudioBackend::sessionActive() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _active;
}

// Empty until a category has been written successfully; deactivating the session does not clear
// it.
std::optional<uint32_t> FakeAudioBackend::category() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _category;
}

std::optional<float> FakeAudioBackend::preferredBufferDuration() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _preferredBufferDuration;
}

// Counts distinct pairs of listener and client data, because adding the same pair twice keeps one
// entry.
int FakeAudioBackend::listenerCount(AudioSessionPropertyID property) const {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto& entries = _listeners.entries();
    return static_cast<int>(std::count_if(entries.begin(), entries.end(),
                                          [property](const auto& l) { return l.property == property; }));
}

// Units created and not yet disposed, whether started or not.
int FakeAudioBackend::liveUnits() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<int>(_units.size());
}

bool FakeAudioBackend::unitRunning() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return std::any_of(_units.begin(), _units.end(), [](const auto& unit) { return unit->started; });
}

std::optional<AudioStreamBasicDescription> FakeAudioBackend::unitStreamFormat() const {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_units.empty()) return std::nullopt;
    return _units.back()->format;
}

// --- injection

void FakeAudioBackend::interrupt(uint32_t interruptionState) {
    // Only the listener learns of the interruption: the active flag and the units' started flags
    // stay as they are, unless the listener changes them through the backend.
    AudioSessionInterruptionListener listener;
    void* clientData;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        listener = _interruptionListener;
        clientData = _interruptionClientData;
    }
    // Called with the mutex released, because std::mutex is not recursive and a listener that
    // calls, say, audioSessionSetActive would lock it again. Before the session is initialised
    // there is no listener and nothing happens.
    if (listener) listener(clientData, interruptionState);
}

void FakeAudioBackend::changeProperty(AudioSessionPropertyID property, uint32_t dataSize, const void* data) {
    // A snapshot, so a listener may add or remove listeners while being notified. One removed
    // during the round is still called in it, and one added waits for the next change.
    std::vector<AudioPropertyListener> listeners;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const auto& l : _listeners.entries()) {
            if (l.property == property) listeners.push_back(l);
        }
    }
    for (const auto& l : listeners) l.listener(l.clientData, property, dataSize, data);
}

// The value is stored before the notification, so a listener that reads the volume back gets the
// new one.
void FakeAudioBackend::changeOutputVolume(float volume) {
    setOutputVolume(volume);
    changeProperty(kAudioSessionProperty_CurrentHardwareOutputVolume, sizeof(volume), &volume);
}

void FakeAudioBackend::changeRoute(std::string route) {
    setRoute(std::move(route));
    // The notification carries no value; a listener learns the new route by reading
    // kAudioSessionProperty_AudioRoute.
    changeProperty(kAudioSessionProperty_AudioRouteChange, 0, nullptr);
}

// --- render pump

OSStatus FakeAudioBackend::render(uint32_t numberFrames, AudioBufferList* ioData) {
    AURenderCallbackStruct callback{};
    AudioTimeStamp timeStamp{};
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Searches from the newest unit back, skipping units without a callback, so an older unit
        // can serve the request.
        for (auto unit = _units.rbegin(); unit != _units.rend(); ++unit) {
            if ((*unit)->callback.inputProc) {
                callback = (*unit)->callback;
                // The time is taken before the frames are added: two requests of 512 frames see 0
                // and then 512. The count advances whatever status the callback returns.
                timeStamp.mSampleTime = (*unit)->sampleTime;
                (*unit)->sampleTime += numberFrames;
                break;
            }
        }
    }
    if (!callback.inputProc) return kAudioStatusUnitNotInitialized;
    AudioUnitRenderActionFlags flags = 0;
    // Uses the copied callback, so replacing it on the unit from here on affects later requests
    // only.
    return callback.inputProc(callback.inputProcRefCon, &flags, &timeStamp, 0, numberFrames, ioData);
}

FakeAudioBackend::Rendered FakeAudioBackend::render(uint32_t numberFrames, const std::vector<uint32_t>& channelsPerBuffer,
                                                    uint32_t bytesPerSample) {
    Rendered rendered;
    std::vector<AudioBuffer> buffers;
    for (const uint32_t channels : channelsPerBuffer) {
        // For 512 frames of 4-byte samples, {2} gives one buffer of 4096 bytes and {1, 1} gives
        // two of 2048. Bytes the callback leaves alone keep the pattern, which tells them apart
        // from silence written as zeros.
        rendered.buffers.emplace_back(size_t{numberFrames} * channels * bytesPerSample, uint8_t{0xA5});
        // The data pointer stays valid when rendered.buffers grows, because moving an inner vector
        // hands over its storage without copying it.
        buffers.push_back({channels, static_cast<uint32_t>(rendered.buffers.back().size()),
                           rendered.buffers.back().data()});
    }
    // The list points into local storage, so the callback must not keep it after returning.
    AudioBufferList list{static_cast<uint32_t>(buffers.size()), buffers.data()};
    rendered.status = render(numberFrames, &list);
    return rendered;
}

// --- session

OSStatus FakeAudioBackend::enter(Operation operation, uint32_t property) {
    ++_calls[operation];
    // A status set for the exact property wins over one set with kAnyProperty.
    for (const uint32_t key : {property, kAnyProperty}) {
        const auto found = _statuses.find({operation, key});
        if (found != _statuses.end()) return found->second;
    }
    return kAudioStatusNoError;
}

OSStatus FakeAudioBackend::audioSessionInitialize(AudioSessionInterruptionListener listener, void* clientData) {
    std::lock_guard<std::mutex> lock(_mutex);
    // A status of 0 converts to false, so this returns only for a scripted failure, before any
    // state has changed. The other operations start the same way.
    if (const OSStatus status = enter(Operation::SessionInitialize)) return status;
    // A second call leaves the first listener and its client data in place.
    if (_initialized) return kAudioStatusAlreadyInitialized;
    _initialized = true;
    _interruptionListener = listener;
    _interruptionClientData = clientData;
    return kAudioStatusNoError;
}

OSStatus FakeAudioBackend::audioSessionSetProperty(AudioSessionPropertyID property, uint32_t dataSize,
                                                   const void* data) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (const OSStatus status = enter(Operation::SessionSetProperty, property)) return status;
    if (!_initialized) return kAudioStatusNotInitialized;
    if (property == kAudioSessionProperty_AudioCategory) {
        uint32_t category;
        if (!writtenValue(dataSize, data, &category)) return kAudioStatusBadPropertySize;
        // Any 4-byte value is accepted and kept for category() to report.
        _category = category;
        return kAudioStatusNoError;
    }
    if (property == kAudioSessionProperty_PreferredHardwareIOBufferDuration) {
        float duration;
        if (!writtenValue(dataSize, data, &duration)) return kAudioStatusBadPropertySize;
        _preferredBufferDuration = duration;
        return kAudioStatusNoError;
    }
    // Properties that can be read but not written, such as the volume, also end here.
    return kAudioStatusUnknownProperty;
}

OSStatus FakeAudioBackend::audioSessionGetProperty(AudioSessionPropertyID property, uint32_t* ioDataSize, void* data) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (const OSStatus status = enter(Operation::SessionGetProperty, property)) return status;
    if (!_initialized) return kAudioStatusNotInitialized;
    switch (property) {
    case kAudioSessionProperty_CurrentHardwareSampleRate:
        return readPropertyValue(_samplingRate, ioDataSize, data);
    case kAudioSessionProperty_CurrentHardwareOutputNumberChannels:
        return readPropertyValue(_channels, ioDataSize, data);
    case kAudioSessionProperty_CurrentHardwareOutputVolume:
        return readPropertyValue(_outputVolume, ioDataSize, data);
    case kAudioSessionProperty_CurrentHardwareOutputLatency:
        return readPropertyValue(_outputLatency, ioDataSize, data);
    case kAudioSessionProperty_AudioRoute: {
        // Size and pointers are checked before the string is allocated. readPropertyValue repeats
        // the checks, but a failure there would leave the new string without an owner.
        if (!ioDataSize || !data) return kAudioStatusParamError;
        if (*ioDataSize < sizeof(AudioStringRef)) return kAudioStatusBadPropertySize;
        const AudioStringRef route = new std::string(_route);
        // Copies the pointer, not the text; the caller now owns the string and must delete it.
        return readPropertyValue(route, ioDataSize, data);
    }
    default:
        return kAudioStatusUnknownProperty;
    }
}

OSStatus FakeAudioBackend::audioSessionAddPropertyListener(AudioSessionPropertyID property,
                                                           AudioSessionPropertyListener listener, void* clientData) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (const OSStatus status = enter(Operation::SessionAddPropertyListener, property)) return status;
    if (!_initialized) return kAudioStatusNotInitialized;
    if (!listener) return kAudioStatusParamError;
    // Adding an entry already present succeeds and changes nothing. The property itself is not
    // checked, so listening to an unknown one succeeds too.
    _listeners.add({property, listener, clientData});
    return kAudioStatusNoError;
}

OSStatus FakeAudioBackend::audioSessionRemovePropertyListenerWithUserData(AudioSessionPropertyID property,
                                                                          AudioSessionPropertyListener listener,
                                                                          void* clientData) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (const OSStatus status = enter(Operation::SessionRemovePropertyListener, property)) return status;
    if (!_initialized) return kAudioStatusNotInitialized;
    // Property, listener and client data must all match. Removing an entry that is not there still
    // returns success.
    _listeners.remove({property, listener, clientData});
    return kAudioStatusNoError;
}

OSStatus FakeAudioBackend::audioSessionSetActive(bool active) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (const OSStatus status = enter(Operation::SessionSetActive)) return status;
    if (!_initialized) return kAudioStatusNotInitialized;
    // Units are not touched: one already started stays started when the session is deactivated.
    _active = active;
    return kAudioStatusNoError;
}

// --- output unit

FakeAudioBackend::Unit* FakeAudioBackend::find(AudioUnit unit) const {
    // Compares addresses without reading through the handle, so a null or foreign one simply
    // yields nullptr.
    for (const auto& candidate : _units) {
        if (candidate.get() == unit) return candidate.get();
    }
    return nullptr;
}

AudioComponent FakeAudioBackend::audioComponentFindNext(AudioComponent previous,
                                                        const AudioComponentDescription& description) {
    std::lock_guard<std::mutex> lock(_mutex);
    const bool matches = description.componentType == kAudioUnitType_Output &&
                         description.componentSubType == kAudioUnitSubType_RemoteIO &&
                         description.componentManufacturer == kAudioUnitManufacturer_Apple;
    // There is a single component, so passing any previous one ends the search. The description's
    // flags and mask are ignored.
    if (!_componentAvailable || !matches || previous) return nullptr;
    return &kOutputComponent;
}

OSStatus FakeAudioBackend::audioComponentInstanceNew(AudioComponent component, AudioUnit* outUnit) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (const OSStatus status = enter(Operation::ComponentInstanceNew)) return status;
    if (component != &kOutputComponent || !outUnit) return kAudioStatusParamError;
    auto unit = std::make_unique<Unit>();
    // Copies the current hardware format, so a later setHardwareFormat leaves this unit's format
    // alone.
    unit->format = makeLinearPCMFormat(_samplingRate, _channels, _bytesPerSample);
    *outUnit = unit.get();
    // The handle had to be taken before this move, which leaves unit null.
    _units.push_back(std::move(unit));
    return kAudioStatusNoError;
}

OSStatus FakeAudioBackend::audioComponentInstanceDispose(AudioUnit unit) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (const OSStatus status = enter(Operation::ComponentInstanceDispose)) return status;
    if (!find(unit)) return kAudioStatusParamError;
    // Destroys the unit even if it is started, and its handle is invalid from here on. After a
    // scripted failure this line is not reached and liveUnits still counts it.
    std::erase_if(_units, [unit](const auto& candidate) { return candidate.get() == unit; });
    return kAudioStatusNoError;
}

OSStatus FakeAudioBackend::audioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                                                AudioUnitElement element, void* data, uint32_t* ioDataSize) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (const OSStatus status = enter(Operation::UnitGetProperty, property)) return status;
    Unit* const record = find(unit);
    // Both properties exist only on the input scope of element 0.
    if (!record || scope != kAudioUnitScope_Input || element != 0) return kAudioStatusParamError;
    if (property == kAudioUnitProperty_StreamFormat) return readPropertyValue(record->format, ioDataSize, data);
    if (property == kAudioUnitProperty_SetRenderCallback) return readPropertyValue(record->callback, ioDataSize, data);
    return kAudioStatusUnknownProperty;
}

OSStatus FakeAudioBackend::audioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                                                AudioUnitElement element, const void* data, uint32_t dataSize) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (const OSStatus status = enter(Operation::UnitSetProperty, property)) return status;
    Unit* const record = find(unit);
    if (!record || scope != kAudioUnitScope_Input || element != 0) return kAudioStatusParamError;
    if (property == kAudioUnitProperty_StreamFormat) {
        AudioStreamBasicDescription format;
        if (!writtenValue(dataSize, data, &format)) return kAudioStatusBadPropertySize;
        // Checked after the size, so a wrong size is reported first even on an initialised unit.
        if (record->initialized) return kAudioStatusFormatNotSupported;  // fixed once initialised
        record->format = format;
        return kAudioStatusNoError;
    }
    if (property == kAudioUnitProperty_SetRenderCallback) {
        AURenderCallbackStruct callback;
        if (!writtenValue(dataSize, data, &callback)) return kAudioStatusBadPropertySize;
        // May be replaced at any time, even on a started unit. Setting a null inputProc makes
        // render pass over this unit.
        record->callback = callback;
        return kAudioStatusNoError;
    }
    return kAudioStatusUnknownProperty;
}

OSStatus FakeAudioBackend::audioUnitInitialize(AudioUnit unit) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (const OSStatus status = enter(Operation::UnitInitialize)) return status;
    Unit* const record = find(unit);
    if (!record) return kAudioStatusParamError;
    // Initialising twice succeeds, and from here the stream format is fixed until
    // audioUnitUninitialize.
    record->initialized = true;
    return kAudioStatusNoError;
}

OSStatus FakeAudioBackend::audioUnitUninitialize(AudioUnit unit) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (const OSStatus status = enter(Operation::UnitUninitialize)) return status;
    Unit* const record = find(unit);
    if (!record) return kAudioStatusParamError;
    record->initialized = false;
    // Initialising again does not resume output; the unit has to be started anew. Its format,
    // callback and frame count are kept.
    record->started = false;
    return kAudioStatusNoError;
}

OSStatus FakeAudioBackend::audioOutputUnitStart(AudioUnit unit) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (const OSStatus status = enter(Operation::OutputUnitStart)) return status;
    Unit* const record = find(unit);
    if (!record) return kAudioStatusParamError;
    // The unit is checked before the session, so when neither is ready the caller is told about
    // the unit.
    if (!record->initialized) return kAudioStatusUnitNotInitialized;
    if (!_active) return kAudioStatusSessionNotActive;
    // Only sets the flag that unitRunning reports; the callback runs when render is called.
    record->started = true;
    return kAudioStatusNoError;
}

OSStatus FakeAudioBackend::audioOutputUnitStop(AudioUnit unit) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (const OSStatus status = enter(Operation::OutputUnitStop)) return status;
    Unit* const record = find(unit);
    if (!record) return kAudioStatusParamError;
    // Stopping a unit that is not started succeeds. The frame count is not reset, so sample times
    // continue after the next start.
    record->started = false;
    return kAudioStatusNoError;
}

}  // namespace platform
