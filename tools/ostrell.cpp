// Ostrell: records the default audio input into an audio file.

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "AudioHardware.h"
#include "AudioServices.h"
#include "CAAudioFileFormats.h"
#include "CAStreamBasicDescription.h"
#include "CAXException.h"
#include "DeviceOption.h"
#include "NaturalFormat.h"
#include "PlainError.h"
#include "PropertyCopies.h"
#include "RecordingBuffers.h"
#include "RecordingProgress.h"
#include "SampleDepth.h"
#include "StopSignals.h"
#include "TerminalEcho.h"
#include "ToolExit.h"

// Shared between the main flow and the queue's callbacks, which run on the
// queue's own thread.
struct RecorderState {
    AudioQueueRef queue = nullptr;
    std::atomic<CFAbsoluteTime> queueStartTime{0.0};
    AudioFileID recordFile = nullptr;
    SInt64 recordPacket = 0;
    std::atomic<bool> running{false};
    Boolean verbose = false;
};

static const int kNumberRecordBuffers = 3;
static const Float64 kBufferSeconds = 0.5;

static const char* gRecordFileName = nullptr;
// Where the lines of a recording go: standard output, or standard error
// while the audio goes to standard output.
static FILE* gReport = stdout;

// Ends the process on any failed call, from whichever thread. _exit, so that
// the other thread never runs into destructors of static objects.
static void CheckError(OSStatus error, const char* operation)
{
    if (error == 0)
        return;
    char statusText[CAXException::kFormatErrorBufferSize];
    CAXException::FormatError(statusText, error);
    LeaveTerminal();
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s (%s)\n", operation, statusText);
    PrintPlainError("Ostrell", gRecordFileName, error);
    std::fflush(stderr);
    _exit(1);
}

static void MyGetDefaultInputDeviceSampleRate(Float64& rate)
{
    AudioObjectPropertyAddress address = {kAudioHardwarePropertyDefaultInputDevice, kAudioObjectPropertyScopeGlobal,
                                          kAudioObjectPropertyElementMaster};
    AudioObjectID deviceID = 0;
    UInt32 size = sizeof(deviceID);
    if (AudioHardwareServiceGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, &deviceID) != 0)
        return;

    address.mSelector = kAudioDevicePropertyNominalSampleRate;
    size = sizeof(rate);
    AudioHardwareServiceGetPropertyData(deviceID, &address, 0, nullptr, &size, &rate);
}

static void MyCopyEncoderCookieToFile(AudioQueueRef queue, AudioFileID file)
{
    CopyQueuePropertyToFile(queue, kAudioConverterCompressionMagicCookie, file, kAudioFilePropertyMagicCookieData,
                            CheckError, "get audio converter's magic cookie");
}

static void MyInputBufferHandler(void* userData, AudioQueueRef queue, AudioQueueBufferRef buffer,
                                 const AudioTimeStamp* /*startTime*/, UInt32 numPackets,
                                 const AudioStreamPacketDescription* packetDescriptions)
{
    RecorderState* state = static_cast<RecorderState*>(userData);
    if (state->verbose)
        std::fprintf(gReport, "buf data %p, 0x%x bytes, 0x%x packets\n", buffer->mAudioData,
                     unsigned(buffer->mAudioDataByteSize), unsigned(numPackets));

    if (numPackets > 0) {
        CheckError(AudioFileWritePackets(state->recordFile, false, buffer->mAudioDataByteSize, packetDescriptions,
                                         state->recordPacket, &numPackets, buffer->mAudioData),
                   "AudioFileWritePackets failed");
        state->recordPacket += numPackets;
    }

    if (state->running)
        CheckError(AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr), "AudioQueueEnqueueBuffer failed");
}

static void MyPropertyListener(void* userData, AudioQueueRef /*queue*/, AudioQueuePropertyID property)
{
    RecorderState* state = static_cast<RecorderState*>(userData);
    if (property == kAudioQueueProperty_IsRunning)
        state->queueStartTime = CFAbsoluteTimeGetCurrent();
}

// The recording is shorter than its time when the input stalled (the
// server froze, the source was suspended): a warning says by how much.
static void MyReportInputGap(AudioQueueRef queue)
{
    Float64 gap = 0;
    UInt32 size = sizeof(gap);
    if (AudioQueueGetProperty(queue, kAudioQueueProperty_InputGapSeconds, &gap, &size) == 0 && gap >= 0.5)
        std::fprintf(stderr, "Warning: input stalled for %.1f s; the recording is that much shorter\n", gap);
}

static void PrintUsage(FILE* stream)
{
    std::fprintf(stream,
                 "usage: Ostrell [options] <recordfile>\n"
                 "options:\n"
                 "  -d <format>       specify file audio data format (e.g. 'lpcm', 'aac ' etc.; defaults to 16-bit "
                 "big endian PCM)\n"
                 "  -c <nchannels>    specify number of channels to record (2/stereo is the default)\n"
                 "  -r <sample_rate>  specify sample rate; default is to use the hardware rate\n"
                 "  -s <seconds>      record for a fixed period of time\n"
                 "  -v                show verbose progress\n");
}

[[noreturn]] static void usage()
{
    PrintUsage(stderr);
    std::exit(2);
}

[[noreturn]] static void MissingArgument(const char* option)
{
    std::fprintf(stderr, "Missing argument for option '%s'\n\n", option);
    usage();
}

[[noreturn]] static void ParseError(const char* option, const char* argument)
{
    std::fprintf(stderr, "Couldn't parse argument '%s' for option '%s'\n\n", argument, option);
    usage();
}

// The text after the last "." of the name, directories included; null when
// there is none. A name that is not UTF-8 as a whole still has an extension
// when the bytes after its last "." are.
static CFStringRef CopyExtension(const char* recordFileName)
{
    CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, recordFileName, kCFStringEncodingUTF8);
    if (name == nullptr) {
        const char* dot = std::strrchr(recordFileName, '.');
        return dot ? CFStringCreateWithCString(kCFAllocatorDefault, dot + 1, kCFStringEncodingUTF8) : nullptr;
    }
    CFStringRef dot = CFStringCreateWithCString(kCFAllocatorDefault, ".", kCFStringEncodingUTF8);
    const CFRange range = CFStringFind(name, dot, kCFCompareBackwards);
    CFStringRef extension = nullptr;
    if (range.location != kCFNotFound) {
        const CFIndex start = range.location + 1;
        extension =
            CFStringCreateWithSubstring(kCFAllocatorDefault, name, CFRangeMake(start, CFStringGetLength(name) - start));
    }
    CFRelease(dot);
    CFRelease(name);
    return extension;
}

// The first of the file types the audio file services list for an
// extension; false when they list none. Releases the extension.
static bool FileTypeForExtension(CFStringRef extension, AudioFileTypeID* fileType)
{
    if (extension == nullptr)
        return false;
    AudioFileTypeID firstType = 0;
    UInt32 size = sizeof(firstType);
    const bool found = AudioFileGetGlobalInfo(kAudioFileGlobalInfo_TypesForExtension, sizeof(CFStringRef), &extension,
                                              &size, &firstType) == 0 &&
                       size >= sizeof(firstType);
    CFRelease(extension);
    if (found)
        *fileType = firstType;
    return found;
}

// The type of the name's extension; "caff" when there is none.
static AudioFileTypeID FileTypeForName(const char* recordFileName)
{
    AudioFileTypeID fileType = kAudioFileCAFType;
    FileTypeForExtension(CopyExtension(recordFileName), &fileType);
    return fileType;
}

// The queue stops on its own when the sound server goes away; reading its
// running state then fails, with the status that says why.
static OSStatus QueueLost(AudioQueueRef queue)
{
    UInt32 isRunning = 0;
    UInt32 size = sizeof(isRunning);
    return AudioQueueGetProperty(queue, kAudioQueueProperty_IsRunning, &isRunning, &size);
}

// Any report of the queue's running state ends the main thread's wait in
// the run loop, so that a queue that stopped on its own is noticed at once.
static void MyWakeRunLoop(void* runLoop, AudioQueueRef /*queue*/, AudioQueuePropertyID /*property*/)
{
    CFRunLoopStop(static_cast<CFRunLoopRef>(runLoop));
}

// The run loop until endTime, in one sleep, or in quarter-second slices
// while a progress line is redrawn. A stop request and a report of the
// queue's running state stop the run loop at once.
static OSStatus RunLoopUntil(CFAbsoluteTime endTime, AudioQueueRef queue, bool showingProgress)
{
    const CFTimeInterval progressSeconds = 0.25;
    for (;;) {
        const CFTimeInterval remaining = endTime - CFAbsoluteTimeGetCurrent();
        if (remaining <= 0 || StopSignalsRequested())
            return 0;
        if (OSStatus lost = QueueLost(queue))
            return lost;
        CFRunLoopRunInMode(kCFRunLoopDefaultMode,
                           showingProgress && progressSeconds < remaining ? progressSeconds : remaining, false);
        RecordingProgressShow();
    }
}

// A job in the background of an interactive shell: what is typed on the
// terminal is the shell's, and reading it would stop the job (SIGTTIN).
static bool InputIsAnotherJobsTerminal()
{
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground > 0 && foreground != getpgrp();
}

// Until a character arrives on standard input (or Ctrl-D on a terminal), a
// stop is requested, or the queue is lost. An input that is not a terminal
// and ends before any character (a script's background job, nohup,
// </dev/null) was never meant to stop the recording: then only a stop
// request does, as it does while the recorder is a background job on the
// terminal.
static OSStatus WaitForReturn(AudioQueueRef queue)
{
    bool inputEnded = false;
    for (;;) {
        if (StopSignalsRequested())
            return 0;
        if (OSStatus lost = QueueLost(queue))
            return lost;
        // poll() passes over a negative descriptor.
        const int input = inputEnded || InputIsAnotherJobsTerminal() ? -1 : STDIN_FILENO;
        struct pollfd waits[2] = {{input, POLLIN, 0}, {StopSignalsWakeDescriptor(), POLLIN, 0}};
        const int ready = poll(waits, 2, 250);
        if (ready < 0 && errno != EINTR && input >= 0) {
            std::getchar();  // cannot poll: fall back on the plain read
            return 0;
        }
        if (ready > 0 && waits[0].revents != 0) {
            if (std::getchar() != EOF || isatty(STDIN_FILENO) == 1)
                return 0;
            inputEnded = true;
        }
        RecordingProgressShow();
    }
}

int main(int argc, const char* argv[])
{
    const char* recordFileName = nullptr;
    CAStreamBasicDescription recordFormat;
    Float32 seconds = 0;
    SampleDepth depth;
    RecorderState state;
    const char* deviceName = nullptr;
    bool listDevices = false;
    AudioFileTypeID namedFileType = 0;  // -t; 0: from the file name
    bool optionsEnded = false;

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // "-" alone is standard output; after "--" every argument is a name.
        if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
            if (recordFileName != nullptr) {
                std::fprintf(stderr, "may only specify one file to record\n\n");
                usage();
            }
            recordFileName = arg;
            continue;
        }
        if (std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        const DeviceOption deviceOption = ReadDeviceOption(argc, argv, &i, &deviceName);
        if (deviceOption == DeviceOption::MissingName)
            MissingArgument(arg);
        if (deviceOption == DeviceOption::List)
            listDevices = true;
        if (deviceOption != DeviceOption::None)
            continue;
        // The two long options every command answers, whole words only.
        if (std::strcmp(arg, "--help") == 0) {
            PrintUsage(stdout);
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::printf("Ostrell %s\n", AUDIO_TOOLS_VERSION);
            return 0;
        }
        switch (arg[1]) {
        case 'b':
            if (++i == argc)
                MissingArgument(arg);
            if (!ParseSampleDepth(argv[i], &depth))
                ParseError(arg, argv[i]);
            break;
        case 'c': {
            if (++i == argc)
                MissingArgument(arg);
            int channels;
            // NOLINTNEXTLINE(cert-err34-c): a leading number counts and what follows it is ignored
            if (std::sscanf(argv[i], "%d", &channels) != 1)
                usage();
            recordFormat.mChannelsPerFrame = UInt32(channels);
            break;
        }
        case 'd':
            if (++i == argc)
                MissingArgument(arg);
            if (StrToOSType(argv[i], recordFormat.mFormatID) == 0)
                ParseError(arg, argv[i]);
            break;
        case 'r':
            if (++i == argc)
                MissingArgument(arg);
            // NOLINTNEXTLINE(cert-err34-c): a leading number counts and what follows it is ignored
            if (std::sscanf(argv[i], "%lf", &recordFormat.mSampleRate) != 1)
                ParseError(arg, argv[i]);
            break;
        case 's':
            if (++i == argc)
                MissingArgument(arg);
            // NOLINTNEXTLINE(cert-err34-c): a leading number counts and what follows it is ignored
            if (std::sscanf(argv[i], "%f", &seconds) != 1)
                ParseError(arg, argv[i]);
            break;
        case 't': {
            if (++i == argc)
                MissingArgument(arg);
            CFStringRef extension = CFStringCreateWithCString(kCFAllocatorDefault, argv[i], kCFStringEncodingUTF8);
            if (!FileTypeForExtension(extension, &namedFileType))
                ParseError(arg, argv[i]);
            break;
        }
        case 'v': state.verbose = true; break;
        default: std::fprintf(stderr, "unknown option: '%s'\n\n", arg); usage();
        }
    }
    if (listDevices) {
        PrintDeviceList(true);
        return 0;
    }
    if (recordFileName == nullptr)
        usage();
    gRecordFileName = recordFileName;
    const bool toStandardOutput = std::strcmp(recordFileName, "-") == 0;
    AudioHardwareChooseDevice(true, deviceName);
    if (toStandardOutput) {
        gReport = stderr;
        // A reader that goes away fails the next write ('pipe'), which ends
        // the recording with its error line.
        std::signal(SIGPIPE, SIG_IGN);
    }

    // Lines reach a pipe as soon as they are written, as they do a terminal.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    StopSignalsWatch(LeaveTerminal);
    // Past a file size limit a write fails with EFBIG ('full') instead of
    // ending the process.
    std::signal(SIGXFSZ, SIG_IGN);

    // The file type from the name, then the format: the device's rate, two
    // channels and linear PCM of the depth asked, 16 bits by default (or the
    // type's own format, for a type that holds no linear PCM) where nothing
    // was asked for.
    const AudioFileTypeID fileType = namedFileType ? namedFileType : FileTypeForName(recordFileName);
    if (recordFormat.mFormatID == 0)
        recordFormat.mFormatID = NaturalFormatForFileType(fileType);

    if (recordFormat.mSampleRate == 0.)
        MyGetDefaultInputDeviceSampleRate(recordFormat.mSampleRate);
    if (recordFormat.mChannelsPerFrame == 0)
        recordFormat.mChannelsPerFrame = 2;
    if (recordFormat.mFormatID == 0 || recordFormat.mFormatID == kAudioFormatLinearPCM)
        SetLinearPcmFormat(recordFormat, fileType, depth);
    else
        SetEncodedDepth(recordFormat, depth);

    CheckError(AudioQueueNewInput(&recordFormat, MyInputBufferHandler, &state, nullptr, nullptr, 0, &state.queue),
               "AudioQueueNewInput failed");

    // The queue's complete format: an encoder fills in its packet layout.
    UInt32 size = sizeof(recordFormat);
    CheckError(AudioQueueGetProperty(state.queue, kAudioConverterCurrentOutputStreamDescription, &recordFormat, &size),
               "couldn't get queue's format");

    if (toStandardOutput) {
        CheckError(AudioFileCreateWithDescriptor(STDOUT_FILENO, fileType, &recordFormat, &state.recordFile),
                   "AudioFileCreateWithDescriptor failed");
    } else {
        CFURLRef url =
            CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(recordFileName),
                                                    CFIndex(std::strlen(recordFileName)), false);
        CheckError(AudioFileCreateWithURL(url, fileType, &recordFormat, kAudioFileFlags_EraseFile, &state.recordFile),
                   "AudioFileCreateWithURL failed");
        CFRelease(url);
    }

    MyCopyEncoderCookieToFile(state.queue, state.recordFile);
    // The queue asks the server for the channels in the order the file states.
    CopyFilePropertyToQueue(state.recordFile, kAudioFilePropertyChannelLayout, state.queue,
                            kAudioQueueProperty_ChannelLayout, CheckError, "get file's channel layout",
                            "set queue's channel layout");
    CopyPrimeInfoToFile(state.queue, state.recordFile);

    UInt32 largestPacketSize = 0;
    if (RecordBufferNeedsMaxPacketSize(recordFormat)) {
        size = sizeof(largestPacketSize);
        CheckError(AudioQueueGetProperty(state.queue, kAudioConverterPropertyMaximumOutputPacketSize,
                                         &largestPacketSize, &size),
                   "couldn't get queue's maximum output packet size");
    }
    const UInt32 bufferByteSize = RecordBufferByteSize(recordFormat, kBufferSeconds, largestPacketSize);
    for (int i = 0; i < kNumberRecordBuffers; ++i) {
        AudioQueueBufferRef buffer = nullptr;
        CheckError(AudioQueueAllocateBuffer(state.queue, bufferByteSize, &buffer), "AudioQueueAllocateBuffer failed");
        CheckError(AudioQueueEnqueueBuffer(state.queue, buffer, 0, nullptr), "AudioQueueEnqueueBuffer failed");
    }

    OSStatus queueLost = 0;
    if (seconds > 0) {
        CheckError(
            AudioQueueAddPropertyListener(state.queue, kAudioQueueProperty_IsRunning, MyPropertyListener, &state),
            "AudioQueueAddPropertyListener failed");
        CheckError(AudioQueueAddPropertyListener(state.queue, kAudioQueueProperty_IsRunning, MyWakeRunLoop,
                                                 CFRunLoopGetCurrent()),
                   "AudioQueueAddPropertyListener failed");
        state.running = true;
        CheckError(AudioQueueStart(state.queue, nullptr), "AudioQueueStart failed");

        // The recording time counts from the queue's report that it runs.
        const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + 10.0;
        while (state.queueStartTime == 0.0 && !StopSignalsRequested()) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false);
            if (CFAbsoluteTimeGetCurrent() >= deadline) {
                // Nothing was recorded: a failure, which a script can tell.
                std::fprintf(stderr, "Timeout waiting for the queue's IsRunning notification\n");
                AudioQueueDispose(state.queue, true);
                CheckError(AudioFileClose(state.recordFile), "AudioFileClose failed");
                return 1;
            }
        }
        if (!StopSignalsRequested()) {
            std::fprintf(gReport, "Recording...\n");
            const bool showingProgress = RecordingProgressStart(
                state.queue, recordFormat.mChannelsPerFrame, state.queueStartTime, state.verbose ? gReport : nullptr);
            if (showingProgress)
                TerminalEchoOff();
            queueLost = RunLoopUntil(state.queueStartTime + Float64(seconds), state.queue, showingProgress);
        }
    } else {
        state.running = true;
        CheckError(AudioQueueStart(state.queue, nullptr), "AudioQueueStart failed");
        std::fprintf(gReport, "Recording, press <return> to stop:\n");
        if (RecordingProgressStart(state.queue, recordFormat.mChannelsPerFrame, CFAbsoluteTimeGetCurrent(),
                                   state.verbose ? gReport : nullptr))
            TerminalEchoOff();
        queueLost = WaitForReturn(state.queue);
    }

    RecordingProgressEnd();
    // The file is finished whatever became of standard output: a reader
    // that went with the terminal (SIGHUP) must not end the process here.
    std::signal(SIGPIPE, SIG_IGN);
    std::fprintf(gReport, "* recording done *\n");
    state.running = false;
    CheckError(AudioQueueStop(state.queue, true), "AudioQueueStop failed");
    if (queueLost == 0)
        MyReportInputGap(state.queue);
    MyCopyEncoderCookieToFile(state.queue, state.recordFile);
    CopyPrimeInfoToFile(state.queue, state.recordFile);
    AudioQueueDispose(state.queue, true);
    // Closing writes what the file type keeps for the end (an index, sizes):
    // when that fails, the file is not what was recorded.
    CheckError(AudioFileClose(state.recordFile), "AudioFileClose failed");
    // A recording cut short by a lost sound server is complete on disk, and
    // still a failure.
    CheckError(queueLost, "recording stopped early");
    return 0;
}
