// Description objects of the graph for applications: collections of
// registered filters, filters in the graph, their pins and media types.
#pragma once
#include <string>

#include "media/interfaces/control.h"

struct IPinInfo;
struct IMediaTypeInfo;

struct IAMCollection : IUnknown {
    static constexpr IID iid = plumtree::QuartzIid(0x56A868B9);
    virtual HRESULT get_Count(LONG* plCount) = 0;
    // E_INVALIDARG outside 0 .. Count - 1.
    virtual HRESULT Item(LONG lItem, IUnknown** ppUnk) = 0;
};

struct IFilterInfo : IUnknown {
    static constexpr IID iid = plumtree::QuartzIid(0x56A868BA);
    virtual HRESULT FindPin(const std::string& strPinID, IPinInfo** ppUnk) = 0;
    virtual HRESULT get_Name(std::string* strName) = 0;
    virtual HRESULT get_VendorInfo(std::string* strVendorInfo) = 0;  // "" when the filter has none
    virtual HRESULT get_Filter(IUnknown** ppUnk) = 0;
    virtual HRESULT get_Pins(IAMCollection** ppUnk) = 0;                 // of IPinInfo
    virtual HRESULT get_IsFileSource(LONG* pbIsSource) = 0;              // -1 true, 0 false
    virtual HRESULT get_Filename(std::string* pstrFilename) = 0;
    virtual HRESULT put_Filename(const std::string& strFilename) = 0;
};

struct IRegFilterInfo : IUnknown {
    static constexpr IID iid = plumtree::QuartzIid(0x56A868BB);
    virtual HRESULT get_Name(std::string* strName) = 0;
    // Creates the filter, adds it to the graph and describes it.
    virtual HRESULT Filter(IFilterInfo** ppUnk) = 0;
};

struct IMediaTypeInfo : IUnknown {
    static constexpr IID iid = plumtree::QuartzIid(0x56A868BC);
    virtual HRESULT get_Type(std::string* strType) = 0;        // "{...}"
    virtual HRESULT get_Subtype(std::string* strType) = 0;     // "{...}"
};

struct IPinInfo : IUnknown {
    static constexpr IID iid = plumtree::QuartzIid(0x56A868BD);
    virtual HRESULT get_Pin(IUnknown** ppUnk) = 0;
    virtual HRESULT get_ConnectedTo(IPinInfo** ppUnk) = 0;            // VFW_E_NOT_CONNECTED
    virtual HRESULT get_ConnectionMediaType(IMediaTypeInfo** ppUnk) = 0;
    virtual HRESULT get_FilterInfo(IFilterInfo** ppUnk) = 0;
    virtual HRESULT get_Name(std::string* ppUnk) = 0;
    virtual HRESULT get_Direction(LONG* ppDirection) = 0;              // PIN_DIRECTION
    virtual HRESULT get_PinID(std::string* strPinID) = 0;
    virtual HRESULT get_MediaTypes(IAMCollection** ppUnk) = 0;         // of IMediaTypeInfo
    // pPin: an IPinInfo or an IPin. Connect may insert filters; ConnectDirect does not.
    virtual HRESULT Connect(IUnknown* pPin) = 0;
    virtual HRESULT ConnectDirect(IUnknown* pPin) = 0;
    virtual HRESULT Disconnect() = 0;  // this pin and its peer
    virtual HRESULT Render() = 0;
};

inline constexpr IID IID_IAMCollection = IAMCollection::iid;
inline constexpr IID IID_IFilterInfo = IFilterInfo::iid;
inline constexpr IID IID_IRegFilterInfo = IRegFilterInfo::iid;
inline constexpr IID IID_IMediaTypeInfo = IMediaTypeInfo::iid;
inline constexpr IID IID_IPinInfo = IPinInfo::iid;
