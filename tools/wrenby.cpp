// wrenby: plays one audio file to the default audio output.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "AudioHardware.h"
#include "AudioServices.h"
#include "CAStreamBasicDescription.h"
#include "CAXException.h"
#include "CallbackFailure.h"
#include "DeviceOption.h"
#include "PlainError.h"
#include "PlaybackBuffers.h"
#include "PlaybackProgress.h"
#include "PropertyCopies.h"
#include "StopSignals.h"
#include "TerminalEcho.h"
#include "TerminalLine.h"
#include "ToolExit.h"

static const int kNumberBuffers = 3;

struct PlayerState {
    AudioFileID file = nullptr;
    CAStreamBasicDescription format;
    AudioQueueRef queue = nullptr;
    AudioQueueBufferRef buffers[kNumberBuffers] = {};
    SInt64 nextPacket = 0;
    UInt32 packetsPerRead = 0;
    AudioStreamPacketDescription* packetDescriptions = nullptr;
    bool isDone = false;
};

// The queue's running state as the listener last read it, and whether it
// has ever been seen running.
static std::atomic<UInt32> gIsRunning{0};
static std::atomic<bool> gHasRun{false};

// Frames handed to the queue so far, to bound the wait for the last ones.
static UInt64 gFramesEnqueued = 0;

static void ThrowIfError(OSStatus status, const char* operation)
{
    if (status != 0)
        throw CAXException(operation, status);
}

static void RefillBuffer(PlayerState* state, AudioQueueRef queue, AudioQueueBufferRef buffer)
{
    if (state->isDone)
        return;

    UInt32 numBytes = 0;
    UInt32 numPackets = state->packetsPerRead;
    ThrowIfError(AudioFileReadPackets(state->file, false, &numBytes, state->packetDescriptions, state->nextPacket,
                                      &numPackets, buffer->mAudioData),
                 "AudioFileReadPackets failed");

    if (numPackets > 0) {
        buffer->mAudioDataByteSize = numBytes;
        AudioQueueEnqueueBuffer(queue, buffer, state->packetDescriptions ? numPackets : 0, state->packetDescriptions);
        state->nextPacket += numPackets;

        if (state->format.mFramesPerPacket != 0) {
            gFramesEnqueued += UInt64(numPackets) * state->format.mFramesPerPacket;
        } else if (state->packetDescriptions != nullptr) {
            for (UInt32 i = 0; i < numPackets; ++i)
                gFramesEnqueued += state->packetDescriptions[i].mVariableFramesInPacket;
        }
    } else {
        // The end of the file: the queue plays what it holds, then stops.
        ThrowIfError(AudioQueueStop(state->queue, false), "AudioQueueStop(false) failed");
        state->isDone = true;
    }
}

static void AQTestBufferCallback(void* userData, AudioQueueRef queue, AudioQueueBufferRef buffer)
{
    if (CallbackFailed())
        return;
    try {
        RefillBuffer(static_cast<PlayerState*>(userData), queue, buffer);
    } catch (const CAXException& failure) {
        KeepCallbackFailure(failure);
    }
}

static void MyAudioQueuePropertyListenerProc(void* /*userData*/, AudioQueueRef queue, AudioQueuePropertyID /*property*/)
{
    try {
        UInt32 isRunning = 0;
        UInt32 size = sizeof(isRunning);
        ThrowIfError(AudioQueueGetProperty(queue, kAudioQueueProperty_IsRunning, &isRunning, &size), "is running");
        gIsRunning = isRunning;
        if (isRunning != 0)
            gHasRun = true;
        // The last sample has been heard: end the wait now rather than at
        // the end of the current slice.
        else if (gHasRun)
            CFRunLoopStop(CFRunLoopGetCurrent());
    } catch (const CAXException& failure) {
        KeepCallbackFailure(failure);
    }
}

// True once the queue, having run, reports that it runs no longer.
static bool QueueHasStopped() { return gHasRun && gIsRunning == 0; }

// Ctrl-C, SIGTERM or SIGHUP ends playback at once: the queue goes without
// playing what it holds, and the process ends by the signal, as an
// interrupted program does.
static void EndIfStopRequested(AudioQueueRef queue)
{
    if (!StopSignalsRequested())
        return;
    AudioQueueDispose(queue, true);
    LeaveTerminal();
    std::fflush(stdout);
    StopSignalsEndByRequest();
}

static void PrintUsage(FILE* stream)
{
    std::fprintf(stream,
                 "Usage:\n%s [option...] audio_file\n\nOptions: (may appear before or after arguments)\n"
                 "  {-v | --volume} VOLUME\n    set the volume for playback of the file\n"
                 "  {-h | --help}\n    print help\n",
                 "wrenby");
}

[[noreturn]] static void usage()
{
    PrintUsage(stderr);
    std::exit(1);
}

[[noreturn]] static void MissingArgument()
{
    std::fprintf(stderr, "Missing argument\n");
    usage();
}

int main(int argc, const char* argv[])
{
    const char* filePath = nullptr;
    Float32 volume = 1.0f;
    const char* deviceName = nullptr;
    bool listDevices = false;

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] == '-') {
            const DeviceOption deviceOption = ReadDeviceOption(argc, argv, &i, &deviceName);
            if (deviceOption == DeviceOption::MissingName)
                MissingArgument();
            if (deviceOption == DeviceOption::List)
                listDevices = true;
            if (deviceOption != DeviceOption::None)
                continue;
            if (std::strcmp(arg, "--version") == 0) {
                std::printf("wrenby %s\n", AUDIO_TOOLS_VERSION);
                return 0;
            }
            // --help answers on standard output, so that a pager shows it;
            // -h prints the usage as a command-line error does.
            if (std::strcmp(arg, "--help") == 0) {
                PrintUsage(stdout);
                return 0;
            }
            if (arg[1] == 'v' || std::strcmp(arg + 1, "-volume") == 0) {
                if (++i == argc)
                    MissingArgument();
                // NOLINTNEXTLINE(cert-err34-c): a leading number counts; without one the volume is left as it was
                std::sscanf(argv[i], "%f", &volume);
            } else if (arg[1] == 'h') {
                usage();
            } else {
                std::fprintf(stderr, "unknown argument: %s\n\n", arg);
                usage();
            }
        } else {
            if (filePath != nullptr) {
                std::fprintf(stderr, "may only specify one file to play\n");
                usage();
            }
            filePath = arg;
        }
    }
    if (listDevices) {
        PrintDeviceList(false);
        return 0;
    }
    if (filePath == nullptr)
        usage();
    AudioHardwareChooseDevice(false, deviceName);

    // Lines reach a pipe as soon as they are written, as they do a terminal.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Under a file size limit, the sound server library's sizing of its
    // shared-memory file fails (and it falls back on private memory)
    // instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    StopSignalsWatch(LeaveTerminal);
    try {
        std::printf("Playing file: %s\n", filePath);
        PlayerState state;

        CFURLRef url = CFURLCreateFromFileSystemRepresentation(
            kCFAllocatorDefault, reinterpret_cast<const UInt8*>(filePath), CFIndex(std::strlen(filePath)), false);
        if (url == nullptr)
            throw CAXException("can't parse file path", 1);
        OSStatus status = AudioFileOpenURL(url, kAudioFileReadPermission, 0, &state.file);
        CFRelease(url);
        ThrowIfError(status, "AudioFileOpen failed");

        UInt32 size = sizeof(state.format);
        ThrowIfError(AudioFileGetProperty(state.file, kAudioFilePropertyDataFormat, &size, &state.format),
                     "couldn't get file's data format");
        std::printf("File format: ");
        state.format.PrintFormat(stdout, "", "AudioStreamBasicDescription:");

        ThrowIfError(AudioQueueNewOutput(&state.format, AQTestBufferCallback, &state, CFRunLoopGetCurrent(),
                                         kCFRunLoopCommonModes, 0, &state.queue),
                     "AudioQueueNew failed");

        const bool needsPacketDescriptions = PacketDescriptionsNeeded(state.format);
        UInt32 maxPacketSize = 0;
        size = sizeof(maxPacketSize);
        ThrowIfError(AudioFileGetProperty(state.file, kAudioFilePropertyPacketSizeUpperBound, &size, &maxPacketSize),
                     "couldn't get file's max packet size");
        UInt32 bufferByteSize = 0;
        CalculateBytesForTime(state.format, maxPacketSize, 0.5, &bufferByteSize, &state.packetsPerRead);
        if (needsPacketDescriptions)
            state.packetDescriptions = new AudioStreamPacketDescription[state.packetsPerRead];
        std::printf("Buffer Byte Size: %d, Num Packets to Read: %d\n", int(bufferByteSize), int(state.packetsPerRead));

        // The decoder's set-up data travels from the file to the queue.
        CopyFilePropertyToQueue(state.file, kAudioFilePropertyMagicCookieData, state.queue,
                                kAudioQueueProperty_MagicCookie, ThrowIfError, "get cookie from file",
                                "set cookie on queue");
        // Each channel goes to the speaker the file names for it.
        CopyFilePropertyToQueue(state.file, kAudioFilePropertyChannelLayout, state.queue,
                                kAudioQueueProperty_ChannelLayout, ThrowIfError, "get channel layout from file",
                                "set channel layout on queue");
        // The encoder's priming and remainder frames in the file are not played.
        CopyTrimToQueue(state.file, state.queue, ThrowIfError);

        state.isDone = false;
        state.nextPacket = 0;
        for (int i = 0; i < kNumberBuffers; ++i) {
            ThrowIfError(AudioQueueAllocateBuffer(state.queue, bufferByteSize, &state.buffers[i]),
                         "AudioQueueAllocateBuffer failed");
            AQTestBufferCallback(&state, state.queue, state.buffers[i]);
            RethrowCallbackFailure();
            if (state.isDone)
                break;
        }

        ThrowIfError(AudioQueueSetParameter(state.queue, kAudioQueueParam_Volume, volume), "set queue volume");
        ThrowIfError(AudioQueueAddPropertyListener(state.queue, kAudioQueueProperty_IsRunning,
                                                   MyAudioQueuePropertyListenerProc, nullptr),
                     "add listener");
        ThrowIfError(AudioQueueStart(state.queue, nullptr), "AudioQueueStart failed");
        const CFAbsoluteTime startTime = CFAbsoluteTimeGetCurrent();
        const Float64 totalSeconds = TerminalLineEnabled() ? PlaybackTotalSeconds(state.file) : 0;
        if (TerminalLineEnabled())
            TerminalEchoOff();

        // Until the end of the file; a queue that stops on its own (the
        // sound server went away) ends the wait as well.
        do {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.25, false);
            EndIfStopRequested(state.queue);
            RethrowCallbackFailure();
            ShowPlaybackProgress(startTime, totalSeconds);
        } while (!state.isDone && !QueueHasStopped());

        // The buffers still queued play out: one second, then more while the
        // queue still runs, up to the audio handed to it plus a margin. A
        // queue that has played everything ends either wait at once.
        if (!QueueHasStopped())
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, false);
        EndIfStopRequested(state.queue);
        RethrowCallbackFailure();
        const Float64 secondsEnqueued =
            state.format.mSampleRate > 0 ? Float64(gFramesEnqueued) / state.format.mSampleRate : 0;
        const CFAbsoluteTime playOutLimit = startTime + secondsEnqueued + 2.0;
        while (!QueueHasStopped() && CFAbsoluteTimeGetCurrent() < playOutLimit) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.25, false);
            EndIfStopRequested(state.queue);
            RethrowCallbackFailure();
            ShowPlaybackProgress(startTime, totalSeconds);
        }
        TerminalLineClear();

        ThrowIfError(AudioQueueDispose(state.queue, true), "AudioQueueDispose(true) failed");
        ThrowIfError(AudioFileClose(state.file), "AudioFileClose failed");
        delete[] state.packetDescriptions;
    } catch (CAXException failure) {
        char statusText[CAXException::kFormatErrorBufferSize];
        CAXException::FormatError(statusText, failure.status);
        LeaveTerminal();
        std::fprintf(stderr, "Error: %s (%s)\n", failure.operation, statusText);
        PrintPlainError("wrenby", filePath, failure.status);
        // The queue and the file are left as they are: end without running
        // destructors that the queue's threads might still reach. A failed
        // play ends with status 1, so that scripts can tell it from a good one.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(1);
    }
    return 0;
}
