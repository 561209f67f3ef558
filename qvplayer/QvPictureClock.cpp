/*
 * Publishes a small state from one writing thread to readers that take no lock, using a counter
 * that is odd during a change. Each change except start reads the state, edits a few fields and
 * writes all of them back. From that state cueAt works out whether the sound runs free, holds or
 * follows a position.
 */
#include "qvplayer/QvPictureClock.h"

namespace qvplayer {

void QvPictureClock::write(const State& state) {
    // The acquire half keeps the stores below after the odd count that marks them.
    _sequence.fetch_add(1, std::memory_order_acq_rel);
    _anchored.store(state.anchored, std::memory_order_relaxed);
    _anchorTime.store(state.anchorTime, std::memory_order_relaxed);
    _anchorPosition.store(state.anchorPosition, std::memory_order_relaxed);
    _pictureTime.store(state.pictureTime, std::memory_order_relaxed);
    _holding.store(state.holding, std::memory_order_relaxed);
    _sequence.fetch_add(1, std::memory_order_release);
}

QvPictureClock::State QvPictureClock::read() const {
    for (;;) {
        const uint32_t before = _sequence.load(std::memory_order_acquire);
        if (before & 1u) continue;
        State state;
        state.anchored = _anchored.load(std::memory_order_relaxed);
        state.anchorTime = _anchorTime.load(std::memory_order_relaxed);
        state.anchorPosition = _anchorPosition.load(std::memory_order_relaxed);
        state.pictureTime = _pictureTime.load(std::memory_order_relaxed);
        state.holding = _holding.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        // An unchanged count means no write began or ended in between, so the fields belong
        // together. The fence keeps the field loads from sliding past this check.
        if (_sequence.load(std::memory_order_relaxed) == before) return state;
    }
}

void QvPictureClock::start(double now) {
    State state;
    state.pictureTime = now;
    state.holding = true;
    write(state);
}

void QvPictureClock::anchor(double now, double position) {
    State state = read();
    state.anchored = true;
    state.anchorTime = now;
    state.anchorPosition = position;
    state.holding = false;
    write(state);
}

void QvPictureClock::unanchor() {
    State state = read();
    state.anchored = false;
    write(state);
}

void QvPictureClock::picturePresented(double now) {
    State state = read();
    state.pictureTime = now;
    write(state);
}

QvSoundCue QvPictureClock::cueAt(double now, double ahead) const {
    const State state = read();
    // Staleness is tested first, so it overrides both an anchor and a hold.
    if (now - state.pictureTime > kStaleAfter) return {};
    // Anchored at time 100 with position 40, a call with now 102 and ahead 0.1 gives 42.1.
    if (state.anchored) return {QvSoundCue::Position, state.anchorPosition + (now + ahead - state.anchorTime)};
    if (state.holding) return {QvSoundCue::Hold, 0};
    return {};
}

}  // namespace qvplayer
