// Streaming interfaces between filters, pins, allocators, clocks and graph.
// Names are UTF-8; a QueryPinInfo/QueryFilterInfo caller releases the
// pFilter/pGraph it gets.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "media/com/unknown.h"
#include "media/interfaces/sync.h"
#include "media/types/media_type.h"

namespace plumtree {
constexpr GUID QuartzIid(DWORD d1) {
    return GUID{d1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
}
}  // namespace plumtree

using LONG_PTR = std::intptr_t;
using DWORD_PTR = std::uintptr_t;

struct IBaseFilter;
struct IFilterGraph;
struct IPin;
struct IEnumPins;
struct IEnumMediaTypes;
struct IReferenceClock;
struct IMediaSample;
struct IMemAllocator;

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

struct PIN_INFO {
    IBaseFilter* pFilter;  // AddRef'd
    PIN_DIRECTION dir;
    std::string achName;
};

struct FILTER_INFO {
    std::string achName;
    IFilterGraph* pGraph;  // AddRef'd, null when not in a graph
};

struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
};

// GetBuffer flags.
constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
constexpr DWORD AM_GBF_NOWAIT = 4;

struct IPersist : IUnknown {
    static constexpr IID iid{0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    virtual HRESULT GetClassID(CLSID* pClsID) = 0;
};

struct IReferenceClock : IUnknown {
    static constexpr IID iid = plumtree::QuartzIid(0x56A86897);
    virtual HRESULT GetTime(REFERENCE_TIME* pTime) = 0;
    // Sets hEvent once at baseTime + streamTime.
    virtual HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                               DWORD_PTR* pdwAdviseCookie) = 0;
    // Releases hSemaphore at startTime and every periodTime after it.
    virtual HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                                   DWORD_PTR* pdwAdviseCookie) = 0;
    virtual HRESULT Unadvise(DWORD_PTR dwAdviseCookie) = 0;
};

struct IMediaFilter : IPersist {
    static constexpr IID iid = plumtree::QuartzIid(0x56A86899);
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Run(REFERENCE_TIME tStart) = 0;
    virtual HRESULT GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) = 0;
    virtual HRESULT SetSyncSource(IReferenceClock* pClock) = 0;
    virtual HRESULT GetSyncSource(IReferenceClock** pClock) = 0;
};

struct IBaseFilter : IMediaFilter {
    static constexpr IID iid = plumtree::QuartzIid(0x56A86895);
    virtual HRESULT EnumPins(IEnumPins** ppEnum) = 0;
    virtual HRESULT FindPin(const char* Id, IPin** ppPin) = 0;
    virtual HRESULT QueryFilterInfo(FILTER_INFO* pInfo) = 0;
    virtual HRESULT JoinFilterGraph(IFilterGraph* pGraph, const char* pName) = 0;
    virtual HRESULT QueryVendorInfo(std::string* pVendorInfo) = 0;
};

struct IEnumPins : IUnknown {
    static constexpr IID iid = plumtree::QuartzIid(0x56A86892);
    virtual HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cPins) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumPins** ppEnum) = 0;
};

struct IEnumMediaTypes : IUnknown {
    static constexpr IID iid{0x89C31040, 0x846B, 0x11CE, {0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
    // Each returned type is a CreateMediaType record: free with DeleteMediaType.
    virtual HRESULT Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cMediaTypes) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMediaTypes** ppEnum) = 0;
};

struct IPin : IUnknown {
    static constexpr IID iid = plumtree::QuartzIid(0x56A86891);
    virtual HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT ConnectedTo(IPin** pPin) = 0;
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT QueryPinInfo(PIN_INFO* pInfo) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* pPinDir) = 0;
    virtual HRESULT QueryId(std::string* Id) = 0;
    virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT EnumMediaTypes(IEnumMediaTypes** ppEnum) = 0;
    virtual HRESULT EndOfStream() = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) = 0;
};

struct IMediaSample : IUnknown {
    static constexpr IID iid = plumtree::QuartzIid(0x56A8689A);
    virtual HRESULT GetPointer(BYTE** ppBuffer) = 0;
    virtual LONG GetSize() = 0;
    // S_OK with both times; VFW_S_NO_STOP_TIME when only the start is set
    // (*pTimeEnd = start + 1); VFW_E_SAMPLE_TIME_NOT_SET when none is.
    virtual HRESULT GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
    // Null start clears both times; null end sets the start alone.
    virtual HRESULT SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
    virtual HRESULT IsSyncPoint() = 0;  // S_OK or S_FALSE
    virtual HRESULT SetSyncPoint(BOOL bIsSyncPoint) = 0;
    virtual HRESULT IsPreroll() = 0;
    virtual HRESULT SetPreroll(BOOL bIsPreroll) = 0;
    virtual LONG GetActualDataLength() = 0;
    virtual HRESULT SetActualDataLength(LONG lLen) = 0;  // VFW_E_BUFFER_OVERFLOW above the size
    // S_FALSE and null when the type did not change; else a copy to free
    // with DeleteMediaType.
    virtual HRESULT GetMediaType(AM_MEDIA_TYPE** ppMediaType) = 0;
    virtual HRESULT SetMediaType(AM_MEDIA_TYPE* pMediaType) = 0;  // null clears
    virtual HRESULT IsDiscontinuity() = 0;
    virtual HRESULT SetDiscontinuity(BOOL bDiscontinuity) = 0;
    virtual HRESULT GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;  // VFW_E_MEDIA_TIME_NOT_SET
    virtual HRESULT SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
};

struct IMemAllocator : IUnknown {
    static constexpr IID iid = plumtree::QuartzIid(0x56A8689C);
    virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) = 0;
    virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* pProps) = 0;
    virtual HRESULT Commit() = 0;
    virtual HRESULT Decommit() = 0;
    // Waits for a free sample; VFW_E_NOT_COMMITTED once decommitted.
    virtual HRESULT GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                              DWORD dwFlags) = 0;
    virtual HRESULT ReleaseBuffer(IMediaSample* pBuffer) = 0;
};

struct IMemInputPin : IUnknown {
    static constexpr IID iid = plumtree::QuartzIid(0x56A8689D);
    virtual HRESULT GetAllocator(IMemAllocator** ppAllocator) = 0;
    virtual HRESULT NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) = 0;
    virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) = 0;
    virtual HRESULT Receive(IMediaSample* pSample) = 0;
    virtual HRESULT ReceiveCanBlock() = 0;
};

// Ours, offered by input pins: a filter upstream asks before it spends work
// on a sample whether this pin would drop one with these times. S_OK: the
// pin has taken it as received and dropped; do not deliver it. S_FALSE:
// deliver it as usual.
struct ISampleGate : IUnknown {
    static constexpr IID iid{0x3B7F52C1, 0x9E04, 0x4D6A, {0xA1, 0x58, 0x2C, 0x90, 0x6E, 0x17, 0xD4, 0x3B}};
    virtual HRESULT SkipSample(REFERENCE_TIME tStart, REFERENCE_TIME tStop) = 0;
};

// Ours, offered by input pins that keep only the first timed sample of each
// cell of stream time `step` long, cells counted from the first sample
// with a start other than 0. S_OK with the step while no sample of the
// current run has reached the pin: a filter upstream that passes every
// sample on in time order, each one through ISampleGate or delivered, may
// then leave out the pictures of samples that share a cell with an
// earlier one (it still passes their times to SkipSample). S_FALSE: no
// such promise.
struct ISampleGrid : IUnknown {
    static constexpr IID iid{0x5E0A7C93, 0x2B6D, 0x4A81, {0xB4, 0x17, 0x93, 0xC2, 0x08, 0x6F, 0xA5, 0x3D}};
    virtual HRESULT GetSampleGrid(REFERENCE_TIME* step) = 0;
};

// Ours, offered by input pins of filters that read only part of each
// picture: the memory rows and pixel columns of a width x height picture
// they read while streaming, ascending. S_FALSE: any pixel may be read. A
// filter upstream may then leave the other pixels unwritten.
struct IPictureUse : IUnknown {
    static constexpr IID iid{0x7C2E9A14, 0x5B31, 0x4F08, {0x9D, 0x6A, 0x41, 0xE3, 0x0B, 0x7F, 0x22, 0xC5}};
    virtual HRESULT GetPictureUse(int width, int height, std::vector<int>* rows, std::vector<int>* columns) = 0;
};

// Ours, offered by samples: an object handed along with the sample, such as
// the decoded frame its bytes would have been packed from, for a receiver
// that knows what it is. Let go when the sample goes back to its allocator.
struct ISampleAttachment : IUnknown {
    static constexpr IID iid{0x1D93F6B2, 0x47A0, 0x4C55, {0x8E, 0x21, 0x6B, 0xD4, 0x90, 0x3A, 0x5F, 0x17}};
    virtual HRESULT SetAttachment(std::shared_ptr<void> attachment) = 0;
    // S_FALSE (and null) when nothing is attached.
    virtual HRESULT GetAttachment(std::shared_ptr<void>* attachment) = 0;
};

struct IEnumFilters : IUnknown {
    static constexpr IID iid = plumtree::QuartzIid(0x56A86893);
    virtual HRESULT Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cFilters) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumFilters** ppEnum) = 0;
};

struct IFilterGraph : IUnknown {
    static constexpr IID iid = plumtree::QuartzIid(0x56A8689F);
    // A name already in use gets " 0001" (and so on) appended and
    // VFW_S_DUPLICATE_NAME; a null name makes one up.
    virtual HRESULT AddFilter(IBaseFilter* pFilter, const char* pName) = 0;
    virtual HRESULT RemoveFilter(IBaseFilter* pFilter) = 0;
    virtual HRESULT EnumFilters(IEnumFilters** ppEnum) = 0;
    virtual HRESULT FindFilterByName(const char* pName, IBaseFilter** ppFilter) = 0;
    virtual HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT Reconnect(IPin* ppin) = 0;
    virtual HRESULT Disconnect(IPin* ppin) = 0;
    virtual HRESULT SetDefaultSyncSource() = 0;
};

struct IGraphBuilder : IFilterGraph {
    static constexpr IID iid = plumtree::QuartzIid(0x56A868A9);
    // Directly, or through filters of the graph and then registered ones.
    virtual HRESULT Connect(IPin* ppinOut, IPin* ppinIn) = 0;
    // Builds a chain from the output pin to renderers.
    virtual HRESULT Render(IPin* ppinOut) = 0;
    virtual HRESULT RenderFile(const char* lpcwstrFile, const char* lpcwstrPlayList) = 0;
    // The source registered for the extension, else the default file source;
    // the filter is named after the file unless a name is given.
    virtual HRESULT AddSourceFilter(const char* lpcwstrFileName, const char* lpcwstrFilterName,
                                    IBaseFilter** ppFilter) = 0;
    virtual HRESULT Abort() = 0;
    virtual HRESULT ShouldOperationContinue() = 0;
};

// What filters send to the graph (graph QueryInterface from JoinFilterGraph).
struct IMediaEventSink : IUnknown {
    static constexpr IID iid = plumtree::QuartzIid(0x56A868A2);
    virtual HRESULT Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) = 0;
};

// Seeking in REFERENCE_TIME units. A pushing output pin that can seek
// answers it; the graph seeks every connected output pin that does.
constexpr DWORD AM_SEEKING_NoPositioning = 0;
constexpr DWORD AM_SEEKING_AbsolutePositioning = 1;
constexpr DWORD AM_SEEKING_RelativePositioning = 2;
constexpr DWORD AM_SEEKING_PositioningBitsMask = 3;

constexpr DWORD AM_SEEKING_CanSeekAbsolute = 0x1;
constexpr DWORD AM_SEEKING_CanSeekForwards = 0x2;
constexpr DWORD AM_SEEKING_CanSeekBackwards = 0x4;
constexpr DWORD AM_SEEKING_CanGetCurrentPos = 0x8;
constexpr DWORD AM_SEEKING_CanGetStopPos = 0x10;
constexpr DWORD AM_SEEKING_CanGetDuration = 0x20;

struct IMediaSeeking : IUnknown {
    static constexpr IID iid{0x36B73880, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};
    virtual HRESULT GetCapabilities(DWORD* pCapabilities) = 0;
    virtual HRESULT GetDuration(LONGLONG* pDuration) = 0;
    virtual HRESULT GetStopPosition(LONGLONG* pStop) = 0;
    virtual HRESULT GetCurrentPosition(LONGLONG* pCurrent) = 0;
    virtual HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) = 0;
    virtual HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) = 0;
};

// A filter that reads a file named to it (file sources).
struct IFileSourceFilter : IUnknown {
    static constexpr IID iid = plumtree::QuartzIid(0x56A868A6);
    virtual HRESULT Load(const char* pszFileName, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT GetCurFile(std::string* ppszFileName, AM_MEDIA_TYPE* pmt) = 0;
};

// A filter's own registration.
struct IAMovieSetup : IUnknown {
    static constexpr IID iid{0xA3D8CEC0, 0x7E5A, 0x11CF, {0xBB, 0xC5, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x20}};
    virtual HRESULT Register() = 0;
    virtual HRESULT Unregister() = 0;
};

constexpr ULONG AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1;
constexpr ULONG AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2;

// Marks a renderer that has output pins; the graph counts renderers for
// EC_COMPLETE (filters with input pins and no output pins count anyway).
struct IAMFilterMiscFlags : IUnknown {
    static constexpr IID iid{0x2DD74950, 0xA890, 0x11D1, {0xAB, 0xE8, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75}};
    virtual ULONG GetMiscFlags() = 0;
};

inline constexpr IID IID_IPersist = IPersist::iid;
inline constexpr IID IID_IReferenceClock = IReferenceClock::iid;
inline constexpr IID IID_IMediaFilter = IMediaFilter::iid;
inline constexpr IID IID_IBaseFilter = IBaseFilter::iid;
inline constexpr IID IID_IEnumPins = IEnumPins::iid;
inline constexpr IID IID_IEnumMediaTypes = IEnumMediaTypes::iid;
inline constexpr IID IID_IPin = IPin::iid;
inline constexpr IID IID_IMediaSample = IMediaSample::iid;
inline constexpr IID IID_IMemAllocator = IMemAllocator::iid;
inline constexpr IID IID_IMemInputPin = IMemInputPin::iid;
inline constexpr IID IID_ISampleGate = ISampleGate::iid;
inline constexpr IID IID_ISampleGrid = ISampleGrid::iid;
inline constexpr IID IID_IPictureUse = IPictureUse::iid;
inline constexpr IID IID_ISampleAttachment = ISampleAttachment::iid;
inline constexpr IID IID_IEnumFilters = IEnumFilters::iid;
inline constexpr IID IID_IFilterGraph = IFilterGraph::iid;
inline constexpr IID IID_IGraphBuilder = IGraphBuilder::iid;
inline constexpr IID IID_IMediaEventSink = IMediaEventSink::iid;
inline constexpr IID IID_IMediaSeeking = IMediaSeeking::iid;
inline constexpr IID IID_IFileSourceFilter = IFileSourceFilter::iid;
inline constexpr IID IID_IAMovieSetup = IAMovieSetup::iid;
inline constexpr IID IID_IAMFilterMiscFlags = IAMFilterMiscFlags::iid;
