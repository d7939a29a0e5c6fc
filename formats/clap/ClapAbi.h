#pragma once

// Our own declarations of the part of the CLAP 1.2 binary interface that the
// Quenvale CLAP layer uses (and that its test host uses to drive it).
//
// Written from the public CLAP documentation: only the layouts, field order,
// string identifiers and constant values are the interface's; the names and
// the commentary are ours. Every struct here is a plain C-layout aggregate
// with natural alignment, exactly as the CLAP ABI lays it out; function
// pointers use the C calling convention (cdecl on 32-bit Windows).
//
// Threading tags used below, as the interface defines them:
//   [main]   the host's main thread (the same OS thread for the instance's life)
//   [audio]  the audio thread (never two at once; may be any OS thread)
//   [any]    thread-safe

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define QCLAP_CALL __cdecl
#else
#define QCLAP_CALL
#endif

#if defined(_WIN32)
#define QCLAP_EXPORT __declspec(dllexport)
#else
#define QCLAP_EXPORT __attribute__ ((visibility ("default")))
#endif

namespace qclap
{

using Id = std::uint32_t;
constexpr Id invalidId = 0xffffffffu;

constexpr std::size_t nameCapacity = 256;  // displayable names
constexpr std::size_t pathCapacity = 1024; // module paths

//==============================================================================
// Version triple carried by the entry, the descriptor and the host record.
struct Version
{
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t revision;
};

constexpr Version implementedVersion { 1, 2, 0 };

// A host or plug-in speaking any 1.x version can talk to us.
constexpr bool isCompatible (Version v) noexcept { return v.major >= 1; }

//==============================================================================
// Identifiers of factories and extensions.
namespace ids
{
constexpr const char* pluginFactory = "clap.plugin-factory";

constexpr const char* params = "clap.params";
constexpr const char* state = "clap.state";
constexpr const char* audioPorts = "clap.audio-ports";
constexpr const char* notePorts = "clap.note-ports";
constexpr const char* latency = "clap.latency";
constexpr const char* tail = "clap.tail";
constexpr const char* gui = "clap.gui";
constexpr const char* timerSupport = "clap.timer-support";
constexpr const char* posixFdSupport = "clap.posix-fd-support";
constexpr const char* threadCheck = "clap.thread-check";
constexpr const char* log = "clap.log";

constexpr const char* portMono = "mono";
constexpr const char* portStereo = "stereo";

constexpr const char* windowApiWin32 = "win32";
constexpr const char* windowApiCocoa = "cocoa";
constexpr const char* windowApiX11 = "x11";
constexpr const char* windowApiWayland = "wayland";
}

//==============================================================================
struct Host;
struct Plugin;

// Descriptor of one plug-in, as listed by the factory. Strings are UTF-8 and
// owned by the plug-in file; `features` is a null-terminated array.
struct PluginDescriptor
{
    Version version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manualUrl;
    const char* supportUrl;
    const char* versionText;
    const char* description;
    const char* const* features;
};

// The record the host hands to the plug-in at creation.
struct Host
{
    Version version;
    void* hostData;
    const char* name;
    const char* vendor;
    const char* url;
    const char* versionText;

    const void*(QCLAP_CALL* getExtension) (const Host*, const char* extensionId); // [any]
    void (QCLAP_CALL* requestRestart) (const Host*);                              // [any]
    void (QCLAP_CALL* requestProcess) (const Host*);                              // [any]
    void (QCLAP_CALL* requestCallback) (const Host*);                             // [any] -> plugin onMainThread
};

//==============================================================================
// Events. Every event starts with this header; `size` covers the whole event.
struct EventHeader
{
    std::uint32_t size;
    std::uint32_t time;    // sample offset inside the block
    std::uint16_t spaceId; // 0 = the core event space
    std::uint16_t type;
    std::uint32_t flags;
};

constexpr std::uint16_t coreEventSpace = 0;

namespace eventFlags
{
constexpr std::uint32_t isLive = 1u << 0;
constexpr std::uint32_t dontRecord = 1u << 1;
}

namespace eventTypes
{
constexpr std::uint16_t noteOn = 0;
constexpr std::uint16_t noteOff = 1;
constexpr std::uint16_t noteChoke = 2;
constexpr std::uint16_t noteEnd = 3;
constexpr std::uint16_t noteExpression = 4;
constexpr std::uint16_t paramValue = 5;
constexpr std::uint16_t paramMod = 6;
constexpr std::uint16_t paramGestureBegin = 7;
constexpr std::uint16_t paramGestureEnd = 8;
constexpr std::uint16_t transport = 9;
constexpr std::uint16_t midi = 10;
constexpr std::uint16_t midiSysex = 11;
constexpr std::uint16_t midi2 = 12;
}

// Sets a parameter to a plain value. The note address fields are -1 for "all".
struct ParamValueEvent
{
    EventHeader header;
    Id paramId;
    void* cookie;
    std::int32_t noteId;
    std::int16_t portIndex;
    std::int16_t channel;
    std::int16_t key;
    double value;
};

// Start or end of a user adjustment (gesture begin / end share the layout).
struct ParamGestureEvent
{
    EventHeader header;
    Id paramId;
};

// Transport information; only ever handled through a pointer here.
struct TransportEvent;

// Events delivered to the plug-in, sorted by time.
struct InputEvents
{
    void* context;
    std::uint32_t (QCLAP_CALL* size) (const InputEvents*);
    const EventHeader*(QCLAP_CALL* get) (const InputEvents*, std::uint32_t index);
};

// Events the plug-in sends; the host copies each pushed event.
struct OutputEvents
{
    void* context;
    bool (QCLAP_CALL* tryPush) (const OutputEvents*, const EventHeader* event);
};

//==============================================================================
// Audio for one port. Exactly one of the two sample pointers is set.
struct AudioBuffer
{
    float** data32;
    double** data64;
    std::uint32_t channelCount;
    std::uint32_t latency;
    std::uint64_t constantMask; // bit N set: channel N holds one constant value
};

using ProcessStatus = std::int32_t;

namespace processStatus
{
constexpr ProcessStatus error = 0;
constexpr ProcessStatus carryOn = 1;
constexpr ProcessStatus carryOnIfNotQuiet = 2;
constexpr ProcessStatus followTail = 3;
constexpr ProcessStatus sleep = 4;
}

struct Process
{
    std::int64_t steadyTime; // -1 when unknown
    std::uint32_t framesCount;
    const TransportEvent* transport; // null for a free-running host
    const AudioBuffer* audioInputs;
    AudioBuffer* audioOutputs;
    std::uint32_t audioInputsCount;
    std::uint32_t audioOutputsCount;
    const InputEvents* inEvents;
    const OutputEvents* outEvents;
};

//==============================================================================
// The plug-in instance as the host sees it. `pluginData` is ours.
struct Plugin
{
    const PluginDescriptor* descriptor;
    void* pluginData;

    bool (QCLAP_CALL* init) (const Plugin*);    // [main]
    void (QCLAP_CALL* destroy) (const Plugin*); // [main, inactive]
    bool (QCLAP_CALL* activate) (const Plugin*, double sampleRate,
                                 std::uint32_t minFrames, std::uint32_t maxFrames); // [main, inactive]
    void (QCLAP_CALL* deactivate) (const Plugin*);                                  // [main, active]
    bool (QCLAP_CALL* startProcessing) (const Plugin*);                             // [audio]
    void (QCLAP_CALL* stopProcessing) (const Plugin*);                              // [audio]
    void (QCLAP_CALL* reset) (const Plugin*);                                       // [audio, active]
    ProcessStatus (QCLAP_CALL* process) (const Plugin*, const Process*);            // [audio]
    const void*(QCLAP_CALL* getExtension) (const Plugin*, const char* id);          // [any]
    void (QCLAP_CALL* onMainThread) (const Plugin*);                                // [main]
};

// Every function of the factory is [any].
struct PluginFactory
{
    std::uint32_t (QCLAP_CALL* getPluginCount) (const PluginFactory*);
    const PluginDescriptor*(QCLAP_CALL* getPluginDescriptor) (const PluginFactory*, std::uint32_t index);
    const Plugin*(QCLAP_CALL* createPlugin) (const PluginFactory*, const Host*, const char* pluginId);
};

// The one exported symbol of a plug-in file ("clap_entry").
struct PluginEntry
{
    Version version;
    bool (QCLAP_CALL* init) (const char* pluginPath);
    void (QCLAP_CALL* deinit)();
    const void*(QCLAP_CALL* getFactory) (const char* factoryId);
};

//==============================================================================
// Extension "clap.params".
namespace paramFlags
{
constexpr std::uint32_t stepped = 1u << 0;
constexpr std::uint32_t periodic = 1u << 1;
constexpr std::uint32_t hidden = 1u << 2;
constexpr std::uint32_t readOnly = 1u << 3;
constexpr std::uint32_t bypass = 1u << 4;
constexpr std::uint32_t automatable = 1u << 5;
constexpr std::uint32_t automatablePerNoteId = 1u << 6;
constexpr std::uint32_t automatablePerKey = 1u << 7;
constexpr std::uint32_t automatablePerChannel = 1u << 8;
constexpr std::uint32_t automatablePerPort = 1u << 9;
constexpr std::uint32_t modulatable = 1u << 10;
constexpr std::uint32_t modulatablePerNoteId = 1u << 11;
constexpr std::uint32_t modulatablePerKey = 1u << 12;
constexpr std::uint32_t modulatablePerChannel = 1u << 13;
constexpr std::uint32_t modulatablePerPort = 1u << 14;
constexpr std::uint32_t requiresProcess = 1u << 15;
constexpr std::uint32_t isEnum = 1u << 16; // needs `stepped` too
}

namespace paramRescan
{
constexpr std::uint32_t values = 1u << 0;
constexpr std::uint32_t text = 1u << 1;
constexpr std::uint32_t info = 1u << 2;
constexpr std::uint32_t all = 1u << 3;
}

struct ParamInfo
{
    Id id;
    std::uint32_t flags;
    void* cookie;
    char name[nameCapacity];
    char module[pathCapacity];
    double minValue; // plain units
    double maxValue;
    double defaultValue;
};

struct PluginParams
{
    std::uint32_t (QCLAP_CALL* count) (const Plugin*);                                // [main]
    bool (QCLAP_CALL* getInfo) (const Plugin*, std::uint32_t index, ParamInfo* info); // [main]
    bool (QCLAP_CALL* getValue) (const Plugin*, Id paramId, double* plainValue);      // [main]
    bool (QCLAP_CALL* valueToText) (const Plugin*, Id paramId, double plainValue,
                                    char* text, std::uint32_t capacity); // [main]
    bool (QCLAP_CALL* textToValue) (const Plugin*, Id paramId, const char* text,
                                    double* plainValue);                                      // [main]
    void (QCLAP_CALL* flush) (const Plugin*, const InputEvents* in, const OutputEvents* out); // [active ? audio : main]
};

struct HostParams
{
    void (QCLAP_CALL* rescan) (const Host*, std::uint32_t rescanFlags);           // [main]
    void (QCLAP_CALL* clear) (const Host*, Id paramId, std::uint32_t clearFlags); // [main]
    void (QCLAP_CALL* requestFlush) (const Host*);                                // [any but audio]
};

//==============================================================================
// Extension "clap.state" and its byte streams.
struct InStream
{
    void* context;
    // Bytes read; 0 at the end, -1 on error.
    std::int64_t (QCLAP_CALL* read) (const InStream*, void* buffer, std::uint64_t size);
};

struct OutStream
{
    void* context;
    // Bytes written; -1 on error. May write fewer than asked.
    std::int64_t (QCLAP_CALL* write) (const OutStream*, const void* buffer, std::uint64_t size);
};

struct PluginState
{
    bool (QCLAP_CALL* save) (const Plugin*, const OutStream*); // [main]
    bool (QCLAP_CALL* load) (const Plugin*, const InStream*);  // [main]
};

struct HostState
{
    void (QCLAP_CALL* markDirty) (const Host*); // [main]
};

//==============================================================================
// Extension "clap.audio-ports".
namespace audioPortFlags
{
constexpr std::uint32_t isMain = 1u << 0;
constexpr std::uint32_t supports64Bits = 1u << 1;
constexpr std::uint32_t prefers64Bits = 1u << 2;
constexpr std::uint32_t requiresCommonSampleSize = 1u << 3;
}

struct AudioPortInfo
{
    Id id; // ids may repeat between inputs and outputs
    char name[nameCapacity];
    std::uint32_t flags;
    std::uint32_t channelCount;
    const char* portType; // "mono", "stereo", or null for anything else
    Id inPlacePair;       // id of the port on the other side, or invalidId
};

struct PluginAudioPorts
{
    std::uint32_t (QCLAP_CALL* count) (const Plugin*, bool isInput);                                // [main]
    bool (QCLAP_CALL* get) (const Plugin*, std::uint32_t index, bool isInput, AudioPortInfo* info); // [main]
};

//==============================================================================
// Extension "clap.note-ports".
struct NotePortInfo
{
    Id id;
    std::uint32_t supportedDialects;
    std::uint32_t preferredDialect;
    char name[nameCapacity];
};

struct PluginNotePorts
{
    std::uint32_t (QCLAP_CALL* count) (const Plugin*, bool isInput);                               // [main]
    bool (QCLAP_CALL* get) (const Plugin*, std::uint32_t index, bool isInput, NotePortInfo* info); // [main]
};

//==============================================================================
// Extensions "clap.latency" and "clap.tail".
struct PluginLatency
{
    std::uint32_t (QCLAP_CALL* get) (const Plugin*); // [main, being activated or active]
};

struct HostLatency
{
    void (QCLAP_CALL* changed) (const Host*); // [main, only inside activate]
};

struct PluginTail
{
    std::uint32_t (QCLAP_CALL* get) (const Plugin*); // [main, audio]; >= INT32_MAX means infinite
};

//==============================================================================
// Extension "clap.gui".
struct Window
{
    const char* api;
    union
    {
        void* cocoa;       // NSView*
        unsigned long x11; // X11 Window
        void* win32;       // HWND
        void* pointer;
    };
};

struct GuiResizeHints
{
    bool canResizeHorizontally;
    bool canResizeVertically;
    bool preserveAspectRatio;
    std::uint32_t aspectRatioWidth;
    std::uint32_t aspectRatioHeight;
};

struct PluginGui
{
    bool (QCLAP_CALL* isApiSupported) (const Plugin*, const char* api, bool isFloating);
    bool (QCLAP_CALL* getPreferredApi) (const Plugin*, const char** api, bool* isFloating);
    bool (QCLAP_CALL* create) (const Plugin*, const char* api, bool isFloating);
    void (QCLAP_CALL* destroy) (const Plugin*);
    bool (QCLAP_CALL* setScale) (const Plugin*, double scale);
    bool (QCLAP_CALL* getSize) (const Plugin*, std::uint32_t* width, std::uint32_t* height);
    bool (QCLAP_CALL* canResize) (const Plugin*);
    bool (QCLAP_CALL* getResizeHints) (const Plugin*, GuiResizeHints* hints);
    bool (QCLAP_CALL* adjustSize) (const Plugin*, std::uint32_t* width, std::uint32_t* height);
    bool (QCLAP_CALL* setSize) (const Plugin*, std::uint32_t width, std::uint32_t height);
    bool (QCLAP_CALL* setParent) (const Plugin*, const Window* window);
    bool (QCLAP_CALL* setTransient) (const Plugin*, const Window* window);
    void (QCLAP_CALL* suggestTitle) (const Plugin*, const char* title);
    bool (QCLAP_CALL* show) (const Plugin*);
    bool (QCLAP_CALL* hide) (const Plugin*);
}; // all [main]

struct HostGui
{
    void (QCLAP_CALL* resizeHintsChanged) (const Host*);
    bool (QCLAP_CALL* requestResize) (const Host*, std::uint32_t width, std::uint32_t height);
    bool (QCLAP_CALL* requestShow) (const Host*);
    bool (QCLAP_CALL* requestHide) (const Host*);
    void (QCLAP_CALL* closed) (const Host*, bool wasDestroyed);
};

//==============================================================================
// Extensions "clap.timer-support" and "clap.posix-fd-support".
struct PluginTimerSupport
{
    void (QCLAP_CALL* onTimer) (const Plugin*, Id timerId); // [main]
};

struct HostTimerSupport
{
    bool (QCLAP_CALL* registerTimer) (const Host*, std::uint32_t periodMs, Id* timerId); // [main]
    bool (QCLAP_CALL* unregisterTimer) (const Host*, Id timerId);                        // [main]
};

namespace fdFlags
{
constexpr std::uint32_t read = 1u << 0;
constexpr std::uint32_t write = 1u << 1;
constexpr std::uint32_t error = 1u << 2;
}

struct PluginPosixFdSupport
{
    void (QCLAP_CALL* onFd) (const Plugin*, int fd, std::uint32_t flags); // [main], level-triggered
};

struct HostPosixFdSupport
{
    bool (QCLAP_CALL* registerFd) (const Host*, int fd, std::uint32_t flags); // [main]
    bool (QCLAP_CALL* modifyFd) (const Host*, int fd, std::uint32_t flags);   // [main]
    bool (QCLAP_CALL* unregisterFd) (const Host*, int fd);                    // [main]
};

//==============================================================================
// Extension "clap.thread-check" (host side only).
struct HostThreadCheck
{
    bool (QCLAP_CALL* isMainThread) (const Host*);  // [any]
    bool (QCLAP_CALL* isAudioThread) (const Host*); // [any]
};

//==============================================================================
// Layout checks for the 64-bit ABIs this layer is built for.
#if UINTPTR_MAX == 0xffffffffffffffffull
static_assert (sizeof (Version) == 12);
static_assert (sizeof (PluginDescriptor) == 88);
static_assert (sizeof (Host) == 88);
static_assert (sizeof (EventHeader) == 16);
static_assert (sizeof (ParamValueEvent) == 56 && offsetof (ParamValueEvent, value) == 48);
static_assert (sizeof (ParamGestureEvent) == 20);
static_assert (sizeof (AudioBuffer) == 32);
static_assert (sizeof (Process) == 64);
static_assert (sizeof (Plugin) == 96);
static_assert (sizeof (PluginEntry) == 40);
static_assert (sizeof (ParamInfo) == 1320 && offsetof (ParamInfo, minValue) == 1296);
static_assert (sizeof (AudioPortInfo) == 288 && offsetof (AudioPortInfo, inPlacePair) == 280);
static_assert (sizeof (NotePortInfo) == 268);
static_assert (sizeof (Window) == 16);
static_assert (sizeof (GuiResizeHints) == 12);
#endif

} // namespace qclap
