/*
 * Records a live stream to disk without making the shared reader wait for the disk. Packets come
 * from that reader, or from a connection the recording opens for itself, pass through one bounded
 * queue, and are written by a single writer thread that also opens and closes the file. The first
 * end asked for is kept, and the writer carries it out after draining the queue, or ends at once
 * when writing fails. The state is shared by the recording and its threads, and one mutex with one
 * condition variable covers the queue, the ending and the handover between sources.
 */
#include "qvplayer/QvRecording.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "qvplayer/QvDiskSpace.h"
#include "qvplayer/QvMovieDecoder.h"

namespace qvplayer {

using platform::consoleLog;
namespace fs = std::filesystem;

namespace {

// What the writer may fall behind the reader by before packets are dropped: the reader is
// never held up by a slow disk.
constexpr size_t kQueueBytes = 16u << 20;  // bytes
// Bounds the count as well as the bytes: 4000 packets of 200 bytes are only 800,000 bytes, far
// below the byte limit.
constexpr size_t kQueuePackets = 4000;
// How often the disk's free space is asked, in seconds of the stream written.
constexpr double kFreeSpaceInterval = 1.0;  // seconds
// " (2)" up to this before giving up on a name.
constexpr int kLargestNameNumber = 9999;

std::string errorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// The file, or the first free "name (N).ext" beside it, created empty so that no other
// recording can take it meanwhile. Null, with the reason, when none can be made.
std::optional<fs::path> reserveFile(const fs::path& wanted, std::string* why) {
    const fs::path folder = wanted.parent_path();
    const std::string stem = wanted.stem().string();
    const std::string extension = wanted.extension().string();
    // Number 1 is the wanted name itself, so news.ts is followed by news (2).ts.
    for (int number = 1; number <= kLargestNameNumber; ++number) {
        const fs::path candidate =
            number == 1 ? wanted : folder / (stem + " (" + std::to_string(number) + ")" + extension);
        // O_EXCL makes the test and the creation one step: an existing name fails with EEXIST,
        // which moves on to the next number, while any other error ends the search.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) {
            *why = std::strerror(errno);
            return std::nullopt;
        }
    }
    *why = "every name is taken";
    return std::nullopt;
}

}  // namespace

// Kept alive by the recording and by each running thread, so a thread can finish its work after
// the recording object is gone.
struct QvRecording::State : std::enable_shared_from_this<State> {
    enum class Source { Shared, Own };

    // Each packet carries its layout, so the writer sees a change of source at exactly the packet
    // where it happens.
    struct Item {
        QvStreamLayoutRef layout;
        AVPacketPtr packet;
    };
    struct Ending {
        QvRecordingEnd end;
        std::string message;
    };

    // The packets of the recording's own connection, told apart from those of a reader it was
    // attached to: once it reads on its own, the shared reader's word no longer counts.
    class OwnSink : public QvPacketSink {
    public:
        explicit OwnSink(std::weak_ptr<State> state) : _state(std::move(state)) {}
        void packetRead(const QvStreamLayoutRef& layout, const AVPacket& packet) override {
            if (auto state = _state.lock()) state->enqueue(Source::Own, layout, packet);
        }
        void sourceEnded(int error, bool detached) override {
            if (auto state = _state.lock()) state->sourceEnded(Source::Own, error, detached);
        }

    private:
        // Weak, because the state holds the decoder, and a strong pointer from its sink back to
        // the state could keep both alive for good.
        std::weak_ptr<State> _state;
    };

    explicit State(QvRecordingRequest made) : request(std::move(made)), path(request.file) {
        if (!request.freeSpace) request.freeSpace = &freeBytesOnDisk;
    }

    // --- immutable once the writer runs
    QvRecordingRequest request;
    std::weak_ptr<QvRecording> owner;  // on_ended is read from it on the main queue

    // --- atomic
    std::atomic<bool> stopping{false};  // no more reading: stopped, or the recording ended
    std::atomic<double> recordedSeconds{0};
    std::atomic<uint64_t> bytesWritten{0};
    std::atomic<bool> finished{false};

    mutable std::mutex mutex;
    std::condition_variable changed;  // the queue, an end asked, finished
    // --- protected by mutex
    std::deque<Item> queue;
    size_t queuedBytes = 0;
    uint64_t droppedRun = 0;          // packets dropped since the queue last had room
    std::optional<Ending> endAsked;   // the writer ends so once the queue is drained
    // Set once by the writer after the file is closed. It can differ from endAsked, as finishing
    // the file may itself fail.
    std::optional<Ending> ended;
    fs::path path;
    bool ownConnection = false;       // connect() was called: the shared reader is done with
    std::shared_ptr<QvMovieDecoder> decoder;  // the own connection's, while it reads
    std::thread writer;
    std::thread connection;

    bool hasRoom() const { return queue.size() < kQueuePackets && queuedBytes < kQueueBytes; }

    void enqueue(Source source, const QvStreamLayoutRef& layout, const AVPacket& packet) {
        if (stopping.load() || !layout) return;
        // Takes a reference before locking, to keep the allocation out of the locked part. For
        // reference-counted data the payload is shared, not copied.
        AVPacketPtr reference(av_packet_clone(&packet));
        if (!reference) return;
        const size_t size = reference->size > 0 ? static_cast<size_t>(reference->size) : 0;
        uint64_t dropped = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (endAsked || ended) return;
            if (source == Source::Shared && ownConnection) return;
            // With 16,777,000 bytes queued, a packet of 1,000 is dropped, as 16,778,000 passes the
            // limit of 16,777,216.
            if (!hasRoom() || queuedBytes + size > kQueueBytes) {
                ++droppedRun;
                return;
            }
            dropped = std::exchange(droppedRun, 0);
            queuedBytes += size;
            queue.push_back(Item{layout, std::move(reference)});
        }
        changed.notify_all();
        if (dropped > 0) consoleLog("recording: the disk is behind; dropped %llu packets", static_cast<unsigned long long>(dropped));
    }

    void sourceEnded(Source source, int error, bool detached) {
        bool reconnect = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping.load() || endAsked || ended) return;
            // The shared reader's news once the recording reads on its own, and the own
            // decoder being closed or given up by us: nothing to act on.
            if (source == Source::Shared && ownConnection) return;
            if (detached) {
                if (source == Source::Own) return;
                reconnect = true;
            } else if (error == 0) {
                askEndLocked(QvRecordingEnd::StreamEnded, "The stream ended");
            } else {
                consoleLog("recording: the stream was lost (%s)", errorText(error).c_str());
                askEndLocked(QvRecordingEnd::StreamFailed, "The stream was lost");
            }
        }
        if (reconnect) {
            consoleLog("recording: the player left the stream; reading it on a connection of its own");
            connect();
        } else {
            changed.notify_all();
        }
    }

    // The caller holds the mutex. The first reason stands: if the stream is lost and stop follows,
    // the recording still ends as StreamFailed.
    void askEndLocked(QvRecordingEnd end, std::string message) {
        if (!endAsked) endAsked = Ending{end, std::move(message)};
    }

    // Asks for the end and returns without waiting; packets already queued are still to be
    // written. The copied pointer keeps the decoder alive for abortReading even if the connection
    // thread lets go of it meanwhile.
    void stop() {
        std::shared_ptr<QvMovieDecoder> reading;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            askEndLocked(QvRecordingEnd::Stopped, "");
            reading = decoder;
        }
        changed.notify_all();
        if (reading) reading->abortReading();
    }

    void connect() {
        std::lock_guard<std::mutex> lock(mutex);
        // ownConnection is never cleared, so there is at most one such connection in a recording's
        // life, and the thread member is assigned once.
        if (stopping.load() || endAsked || ended || ownConnection) return;
        ownConnection = true;
        connection = std::thread(&State::runConnection, shared_from_this());
    }

    // The own connection's thread.
    void runConnection() {
        auto reading = std::make_shared<QvMovieDecoder>();
        reading->setHttpHeaders(request.headers);
        reading->setInterruptCallback([this] { return stopping.load(); });
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Checked under the lock that stop takes: either stop finds the decoder and aborts it,
            // or this finds stopping set. Neither order misses the stop.
            if (stopping.load()) return;
            decoder = reading;
        }
        platform::Error error;
        if (!reading->openFile(request.url, &error)) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                decoder.reset();
                if (!stopping.load()) {
                    consoleLog("recording: the stream could not be opened (%s)", error.localizedDescription.c_str());
                    askEndLocked(QvRecordingEnd::StreamFailed, "The stream could not be opened");
                }
            }
            changed.notify_all();
            return;
        }
        reading->packetTap().attach(std::make_shared<OwnSink>(weak_from_this()));
        // readPacket is called with the mutex released, because the tap hands its packets to
        // OwnSink on this thread and enqueue locks the mutex.
        for (;;) {
            {
                // A reader of our own may wait for the disk: only the network buffers meanwhile.
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [this] { return stopping.load() || endAsked || hasRoom(); });
                if (stopping.load() || endAsked) break;
            }
            // At the end the sink is told why (sourceEnded), and that ends the recording.
            if (reading->readPacket() < 0) break;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A loss the sink was not told of still ends the recording; if it was told, the
            // earlier reason stands.
            if (!stopping.load() && !reading->isEOF()) askEndLocked(QvRecordingEnd::StreamFailed, "The stream was lost");
        }
        changed.notify_all();
        // Closed with the mutex free, as closing may call sourceEnded on the sink, which locks it.
        reading->closeFile();
        std::lock_guard<std::mutex> lock(mutex);
        decoder.reset();
    }

    // The writer's thread: everything that touches the disk.
    void runWriter() {
        Writer writer{*this};
        std::optional<Ending> ending;
        for (;;) {
            Item item;
            uint64_t dropped = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [this] { return !queue.empty() || endAsked.has_value(); });
                // The queue is looked at before the ending, so everything queued ahead of an
                // ordinary end goes to the writer first.
                if (queue.empty()) {
                    ending = *endAsked;
                    dropped = std::exchange(droppedRun, 0);
                } else {
                    item = std::move(queue.front());
                    queue.pop_front();
                    // Must mirror the size rule in enqueue, or the count would drift and hasRoom
                    // would be wrong.
                    queuedBytes -= item.packet->size > 0 ? static_cast<size_t>(item.packet->size) : 0;
                }
            }
            if (dropped > 0) consoleLog("recording: the disk is behind; dropped %llu packets", static_cast<unsigned long long>(dropped));
            if (ending) break;
            changed.notify_all();  // room for an own reader waiting
            // Written with the mutex free, so a slow disk does not block enqueue. An ending
            // returned here skips the rest of the queue.
            ending = writer.write(item);
            if (ending) break;
        }
        // The file is finished before end publishes anything, so whoever sees finished set no
        // longer races with the writer over it.
        writer.finish(*ending);
        end(std::move(*ending));
    }

    // Runs once, last on the writer's thread. The ended and finished fields change under one lock,
    // so a caller that sees the recording finished also gets a reason from QvRecording::end.
    void end(Ending ending) {
        std::shared_ptr<QvMovieDecoder> reading;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            askEndLocked(ending.end, ending.message);
            ended = ending;
            queue.clear();
            queuedBytes = 0;
            reading = decoder;
            finished = true;
        }
        changed.notify_all();
        if (reading) reading->abortReading();
        if (ending.end != QvRecordingEnd::Stopped) consoleLog("recording: ended: %s", ending.message.c_str());
        // The owner is held weakly: if the recording is destroyed before this runs, the callback
        // is skipped.
        platform::mainQueue()->async([owner = owner, ending = std::move(ending)] {
            const auto recording = owner.lock();
            if (recording && recording->on_ended) recording->on_ended(ending.end, ending.message);
        });
    }

    // The remuxer and what goes with it; the writer's thread only.
    struct Writer {
        State& state;
        std::unique_ptr<QvPacketRemuxer> remuxer;
        QvStreamLayoutRef layout;  // the source whose packets are being written
        double nextFreeSpaceCheck = 0;  // on the output's timeline, seconds

        // Gives an ending when the recording cannot go on, otherwise nothing. The first packet
        // opens the file; later ones compare layouts by pointer, so a new connection is noticed
        // even when its streams look the same.
        std::optional<Ending> write(const Item& item) {
            if (!remuxer) {
                if (auto failed = open(item.layout)) return failed;
            } else if (item.layout != layout) {
                if (!remuxer->sameShape(*item.layout)) {
                    consoleLog("recording: the stream changed its tracks; finishing the file");
                    return Ending{QvRecordingEnd::StreamFailed, "The stream changed"};
                }
                remuxer->followSource(item.layout);
                layout = item.layout;
            }
            int error = 0;
            remuxer->write(*item.packet, &error);
            state.bytesWritten = static_cast<uint64_t>(std::max<int64_t>(remuxer->bytesWritten(), 0));
            state.recordedSeconds = remuxer->lastTime() - remuxer->outputStart();
            if (error < 0) {
                if (error == AVERROR(ENOSPC)) return Ending{QvRecordingEnd::DiskFull, "The disk is full"};
                return Ending{QvRecordingEnd::WriteFailed, "The recording could not be written: " + errorText(error)};
            }
            // Timed by the stream, not the wall clock: a check at 10.2 s sets the next for 11.2 s.
            if (remuxer->lastTime() >= nextFreeSpaceCheck) {
                nextFreeSpaceCheck = remuxer->lastTime() + kFreeSpaceInterval;
                if (!enoughSpace(state.path)) return Ending{QvRecordingEnd::DiskFull, "The disk is full"};
            }
            return std::nullopt;
        }

        bool enoughSpace(const fs::path& file) const {
            const auto free = state.request.freeSpace(file.parent_path());
            // An unknown amount of free space counts as enough, so a failed query does not end the
            // recording.
            return !free || *free >= state.request.minFreeBytes;
        }

        // The file for the source's first packet.
        std::optional<Ending> open(const QvStreamLayoutRef& source) {
            // MPEG-TS is the choice unless a stream to be written does not fit; a single such
            // audio track moves the whole file to Matroska.
            QvContainer container = QvContainer::MpegTs;
            std::string leftOut;
            bool sawVideo = false;
            for (const auto& stream : source->streams) {
                const AVCodecParameters* parameters = stream.parameters.get();
                // The remuxer writes the first picture stream only.
                const bool video = parameters->codec_type == AVMEDIA_TYPE_VIDEO && !sawVideo;
                if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) sawVideo = true;
                if (!video && parameters->codec_type != AVMEDIA_TYPE_AUDIO) continue;
                if (QvPacketRemuxer::carries(QvContainer::MpegTs, parameters->codec_id)) continue;
                if (!leftOut.empty()) leftOut += ", ";
                leftOut += avcodec_get_name(parameters->codec_id);
            }
            if (!leftOut.empty()) {
                consoleLog("recording: %s cannot go in MPEG-TS; writing Matroska", leftOut.c_str());
                container = QvContainer::Matroska;
            }
            // Whether the container takes these streams at all, before anything is made on disk.
            std::string why;
            const auto nowhere = [](const uint8_t*, int size) { return size; };
            // A trial remuxer whose output is discarded: the callback reports every byte as taken.
            if (!QvPacketRemuxer::toBytes(source, container, nowhere, &why)) {
                return Ending{QvRecordingEnd::CannotRecord, "This channel cannot be recorded: " + why};
            }

            fs::path wanted = state.request.file;
            // The extension follows the container, whatever the request named, and must be set
            // before a free name is sought.
            wanted.replace_extension(QvPacketRemuxer::extension(container));
            std::error_code error;
            if (!wanted.parent_path().empty()) fs::create_directories(wanted.parent_path(), error);
            if (error) return writeFailed(error.message());
            // Asked before reserving, so a full disk leaves no empty file behind.
            if (!enoughSpace(wanted)) return Ending{QvRecordingEnd::DiskFull, "The disk is full"};
            const auto file = reserveFile(wanted, &why);
            if (!file) return writeFailed(why);
            remuxer = QvPacketRemuxer::toFile(source, container, file->string(), &why);
            if (!remuxer) {
                fs::remove(*file, error);
                return writeFailed(why);
            }
            layout = source;
            {
                std::lock_guard<std::mutex> lock(state.mutex);
                state.path = *file;
            }
            nextFreeSpaceCheck = remuxer->lastTime() + kFreeSpaceInterval;
            consoleLog("recording: started %s", file->c_str());
            return std::nullopt;
        }

        static Ending writeFailed(const std::string& why) {
            return Ending{QvRecordingEnd::WriteFailed, "The recording could not be written: " + why};
        }

        // Trailer and close, whatever the end; a file that cannot be finished is a write failure.
        void finish(Ending& ending) {
            if (!remuxer) return;
            const bool good = remuxer->finish();
            state.bytesWritten = static_cast<uint64_t>(std::max<int64_t>(remuxer->bytesWritten(), 0));
            remuxer.reset();
            fs::path file;
            {
                std::lock_guard<std::mutex> lock(state.mutex);
                file = state.path;
            }
            std::error_code error;
            // The size on disk replaces the remuxer's count; if it cannot be read, that count
            // stays.
            const auto size = fs::file_size(file, error);
            if (!error) state.bytesWritten = size;
            // A disk or write failure already says why and is kept; a plain stop or stream end
            // turns into WriteFailed.
            if (!good && ending.end != QvRecordingEnd::DiskFull && ending.end != QvRecordingEnd::WriteFailed) {
                ending = writeFailed("the file could not be finished");
            }
            consoleLog("recording: finished %s (%.0f s, %llu bytes)", file.c_str(), state.recordedSeconds.load(),
                       static_cast<unsigned long long>(state.bytesWritten.load()));
        }
    };
};

std::shared_ptr<QvRecording> QvRecording::make(QvRecordingRequest request) {
    std::shared_ptr<QvRecording> recording(new QvRecording(std::move(request)));
    State& state = *recording->_state;
    state.owner = recording;
    // The writer's first step is to take this mutex, so it cannot go on until its own thread
    // handle is stored. The owner is set before the thread starts, as the writer reads it without
    // the lock.
    std::lock_guard<std::mutex> lock(state.mutex);
    state.writer = std::thread(&State::runWriter, recording->_state);
    return recording;
}

QvRecording::QvRecording(QvRecordingRequest request) : _state(std::make_shared<State>(std::move(request))) {}

// Waits for the writer to drain the queue and finish the file, so it may take as long as the disk
// needs.
QvRecording::~QvRecording() {
    _state->stop();
    std::thread writer;
    std::thread connection;
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        // Moved out so the joins happen without the mutex, which both threads need to finish. It
        // also leaves no joinable thread in the state, whose destruction would end the program.
        writer = std::move(_state->writer);
        connection = std::move(_state->connection);
    }
    // Never joined from the thread itself: the thread then ends on its own, holding the state.
    for (std::thread* thread : {&connection, &writer}) {
        if (!thread->joinable()) continue;
        if (thread->get_id() == std::this_thread::get_id()) {
            thread->detach();
        } else {
            thread->join();
        }
    }
}

void QvRecording::connect() { _state->connect(); }

void QvRecording::stop() { _state->stop(); }

// A negative wait counts as 0 and just tests the flag. True means the writer is done with the
// file, though on_ended may still be waiting on the main queue.
bool QvRecording::waitFinished(double seconds) {
    std::unique_lock<std::mutex> lock(_state->mutex);
    return _state->changed.wait_for(lock, std::chrono::duration<double>(std::max(seconds, 0.0)),
                                    [this] { return _state->finished.load(); });
}

// This object is the sink for the shared reader, so its packets are marked Shared and are ignored
// once the recording has its own connection.
void QvRecording::packetRead(const QvStreamLayoutRef& layout, const AVPacket& packet) {
    _state->enqueue(State::Source::Shared, layout, packet);
}

void QvRecording::sourceEnded(int error, bool detached) { _state->sourceEnded(State::Source::Shared, error, detached); }

std::filesystem::path QvRecording::path() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->path;
}

double QvRecording::recordedSeconds() const { return _state->recordedSeconds.load(); }

uint64_t QvRecording::bytesWritten() const { return _state->bytesWritten.load(); }

bool QvRecording::finished() const { return _state->finished.load(); }

// Stays null after stop until the writer has finished; only then is the reason final.
std::optional<QvRecordingEnd> QvRecording::end() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    if (!_state->ended) return std::nullopt;
    return _state->ended->end;
}

}  // namespace qvplayer
