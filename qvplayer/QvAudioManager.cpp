/*
 * Makes the process-wide audio manager on first request and chooses the backend it plays through:
 * what an installed factory returns, else SDL's. A factory counts only if it was installed before
 * that request.
 */
#include "qvplayer/QvAudioManager.h"

#include <mutex>

#include "platform/audio/SdlAudioBackend.h"
#include "qvplayer/QvAudioManagerImpl.h"

namespace qvplayer {

namespace {

std::mutex factoryMutex;
// --- protected by factoryMutex
QvAudioManagerImpl::BackendFactory backendFactory;
bool sharedInstanceMade = false;

}  // namespace

std::shared_ptr<QvAudioManager> QvAudioManager::audioManager() {
    static std::once_flag once;
    // Never destroyed: the output's render thread may run until the process ends.
    static std::shared_ptr<QvAudioManager>* shared = nullptr;
    std::call_once(once, [] {
        shared = new std::shared_ptr<QvAudioManager>(
            std::make_shared<QvAudioManagerImpl>(QvAudioManagerImpl::makeBackend()));
    });
    return *shared;
}

bool QvAudioManagerImpl::setBackendFactory(BackendFactory factory) {
    std::lock_guard<std::mutex> lock(factoryMutex);
    if (sharedInstanceMade) return false;
    backendFactory = std::move(factory);
    return true;
}

std::shared_ptr<platform::AudioBackend> QvAudioManagerImpl::makeBackend() {
    BackendFactory factory;
    {
        std::lock_guard<std::mutex> lock(factoryMutex);
        sharedInstanceMade = true;
        // Copied so that the factory runs without the mutex held: one that calls
        // setBackendFactory() itself would otherwise lock it twice.
        factory = backendFactory;
    }
    if (factory) {
        // A factory that returns null falls through to SDL.
        if (auto backend = factory()) return backend;
    }
    return std::make_shared<platform::SdlAudioBackend>();
}

}  // namespace qvplayer
