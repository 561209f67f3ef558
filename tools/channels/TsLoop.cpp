/*
 * Loops transport stream files by rewriting header fields, not by making the packets anew. One
 * read of the files gives what later passes need: the bytes in a pass, its length in 90 kHz ticks
 * and the payload packets of each PID modulo 16. Every shift is computed from those and the pass
 * number, so nothing is remembered between calls and passes may be asked for in any order.
 */
#include "tools/channels/TsLoop.h"

#include <cmath>
#include <fstream>
#include <vector>

namespace channels {
namespace {

constexpr uint8_t kSyncByte = 0x47;
constexpr uint64_t kTimestampModulus = uint64_t{1} << 33;  // PTS, DTS and the PCR base wrap at 33 bits
constexpr uint64_t kTicksPerSecond = 90000;

uint16_t pidOf(const uint8_t* packet) {
    return static_cast<uint16_t>(((packet[1] & 0x1f) << 8) | packet[2]);
}

bool hasPayload(const uint8_t* packet) {
    return (packet[3] & 0x10) != 0;
}

bool hasAdaptationField(const uint8_t* packet) {
    return (packet[3] & 0x20) != 0;
}

// A 33-bit timestamp in the five-byte PES layout, moved on by `ticks`, marker bits kept.
void addToTimestamp(uint8_t* field, uint64_t ticks) {
    // The 33 bits lie in groups of 3, 15 and 15, each followed by a marker bit. The masks drop the
    // markers here and keep them, with the four prefix bits, on writing back.
    uint64_t value = (static_cast<uint64_t>(field[0] & 0x0e) << 29) | (static_cast<uint64_t>(field[1]) << 22) |
                     (static_cast<uint64_t>(field[2] & 0xfe) << 14) | (static_cast<uint64_t>(field[3]) << 7) |
                     (static_cast<uint64_t>(field[4]) >> 1);
    value = (value + ticks) % kTimestampModulus;
    field[0] = static_cast<uint8_t>((field[0] & 0xf1) | ((value >> 29) & 0x0e));
    field[1] = static_cast<uint8_t>(value >> 22);
    field[2] = static_cast<uint8_t>((field[2] & 0x01) | ((value >> 14) & 0xfe));
    field[3] = static_cast<uint8_t>(value >> 7);
    field[4] = static_cast<uint8_t>((field[4] & 0x01) | ((value << 1) & 0xfe));
}

// The PCR base (33 bits of 90 kHz) in the six-byte adaptation-field layout; the 27 MHz
// extension stays as it is.
void addToPcr(uint8_t* field, uint64_t ticks) {
    uint64_t base = (static_cast<uint64_t>(field[0]) << 25) | (static_cast<uint64_t>(field[1]) << 17) |
                    (static_cast<uint64_t>(field[2]) << 9) | (static_cast<uint64_t>(field[3]) << 1) |
                    (static_cast<uint64_t>(field[4]) >> 7);
    base = (base + ticks) % kTimestampModulus;
    field[0] = static_cast<uint8_t>(base >> 25);
    field[1] = static_cast<uint8_t>(base >> 17);
    field[2] = static_cast<uint8_t>(base >> 9);
    field[3] = static_cast<uint8_t>(base >> 1);
    field[4] = static_cast<uint8_t>((field[4] & 0x7f) | ((base << 7) & 0x80));
}

// Audio, video and the other PES streams whose header carries the optional fields.
bool hasOptionalPesHeader(uint8_t streamId) {
    // Streams with these ids have no flags or timestamps after the length field, so a change there
    // would hit their data.
    return streamId != 0xbc && streamId != 0xbe && streamId != 0xbf && streamId != 0xf0 && streamId != 0xf1 &&
           streamId != 0xf2 && streamId != 0xf8 && streamId != 0xff;
}

}  // namespace

std::optional<TsLoop> TsLoop::analyse(const std::vector<std::string>& paths, double duration) {
    if (duration <= 0) return std::nullopt;
    TsLoop loop;
    // A pass of 2 seconds is 180000 ticks. Rounding happens once, so pass n is shifted by exactly
    // n times this number.
    loop._passTicks = static_cast<uint64_t>(std::llround(duration * kTicksPerSecond));
    std::vector<uint8_t> packet(kTsPacketSize);
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        while (in.read(reinterpret_cast<char*>(packet.data()), kTsPacketSize)) {
            if (packet[0] != kSyncByte) return std::nullopt;
            if (hasPayload(packet.data())) {
                // Packets with an adaptation field alone are left out, because the continuity
                // counter does not advance on them.
                uint8_t& count = loop._payloadPacketsPerPass[pidOf(packet.data())];
                count = static_cast<uint8_t>((count + 1) & 0x0f);
            }
            loop._size += kTsPacketSize;
        }
        if (in.gcount() != 0) return std::nullopt;  // a torn last packet
    }
    if (loop._size == 0) return std::nullopt;
    return loop;
}

void TsLoop::adjust(uint8_t* bytes, size_t length, uint64_t pass) const {
    if (pass == 0) return;
    // The product may pass 64 bits, but unsigned arithmetic wraps at 2^64, a multiple of 2^33, so
    // the remainder is still right.
    const uint64_t ticks = (pass % kTimestampModulus) * _passTicks % kTimestampModulus;
    for (size_t at = 0; at + kTsPacketSize <= length; at += kTsPacketSize) {
        uint8_t* packet = bytes + at;
        if (packet[0] != kSyncByte) continue;
        const uint16_t pid = pidOf(packet);
        if (hasPayload(packet)) {
            // With 5 payload packets per pass, pass 3 adds 15: counter 4 becomes 19 and is stored
            // as 3. The sum is at most 15 + 15 * 15 = 240, which fits the byte.
            const uint8_t counter = static_cast<uint8_t>((packet[3] & 0x0f) + (pass % 16) * _payloadPacketsPerPass[pid]);
            packet[3] = static_cast<uint8_t>((packet[3] & 0xf0) | (counter & 0x0f));
        }
        size_t payload = 4;
        if (hasAdaptationField(packet)) {
            const size_t adaptationLength = packet[4];
            // Flags byte, then the PCR when its flag is set.
            if (adaptationLength >= 7 && (packet[5] & 0x10) != 0) addToPcr(packet + 6, ticks);
            payload = 5 + adaptationLength;
        }
        const bool unitStart = (packet[1] & 0x40) != 0;
        // 14 bytes are the 9 fixed ones of the PES header and a five-byte PTS. The test also drops
        // a packet whose adaptation length runs past its end, before `pes` is formed.
        if (!unitStart || !hasPayload(packet) || payload + 14 > kTsPacketSize) continue;
        uint8_t* pes = packet + payload;
        if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !hasOptionalPesHeader(pes[3])) continue;
        const uint8_t timestamps = pes[7] >> 6;  // 2: PTS, 3: PTS and DTS
        if (timestamps >= 2) addToTimestamp(pes + 9, ticks);
        if (timestamps == 3 && payload + 19 <= kTsPacketSize) addToTimestamp(pes + 14, ticks);
    }
}

}  // namespace channels
