/*
 * Builds the description objects that automation callers get for collections, filters, registered
 * filters, pins and media types. Each object keeps the graph and the filter, pin or record it
 * describes. A question about a pin or filter becomes a call on that object, and the answer is
 * wrapped in a new info object through the Create functions at the end. Every creator goes through
 * Make, which clears the out pointer first, so it is null on every failure. Pin infos turn Connect
 * and Disconnect into calls on the graph.
 */
#include "media/automation/info_objects.h"

#include <new>

#include "media/registry/module_loader.h"

namespace plumtree {

namespace {

template <class T, class I, class... Args>
HRESULT Make(I** pp, Args&&... args) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    // Allocation failure becomes E_OUTOFMEMORY and is never thrown.
    auto* obj = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!obj) return E_OUTOFMEMORY;
    // The caller's pointer comes only from querying the new object for I.
    return obj->NonDelegatingQueryInterface(I::iid, reinterpret_cast<void**>(pp));
}

class CCollection : public CUnknown, public IAMCollection {
public:
    // The items are moved in, so the collection keeps its own references for as long as it lives.
    explicit CCollection(std::vector<ComPtr<IUnknown>> items) : CUnknown("collection", nullptr), m_items(std::move(items)) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IAMCollection) return GetInterface(static_cast<IAMCollection*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT get_Count(LONG* plCount) override {
        if (!plCount) return E_POINTER;
        *plCount = static_cast<LONG>(m_items.size());
        return S_OK;
    }
    HRESULT Item(LONG lItem, IUnknown** ppUnk) override {
        if (!ppUnk) return E_POINTER;
        *ppUnk = nullptr;
        // Indices run from 0 to count minus one. With 3 items, both 3 and -1 give E_INVALIDARG.
        if (lItem < 0 || static_cast<size_t>(lItem) >= m_items.size()) return E_INVALIDARG;
        // CopyTo hands the caller its own reference to the stored item.
        return m_items[static_cast<size_t>(lItem)].CopyTo(ppUnk);
    }

private:
    std::vector<ComPtr<IUnknown>> m_items;
};

class CMediaTypeInfo : public CUnknown, public IMediaTypeInfo {
public:
    // Only the major and sub type GUIDs are kept, so the info does not depend on the caller's
    // format block after construction.
    explicit CMediaTypeInfo(const AM_MEDIA_TYPE& mt) : CUnknown("media type info", nullptr), m_major(mt.majortype), m_sub(mt.subtype) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IMediaTypeInfo) return GetInterface(static_cast<IMediaTypeInfo*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT get_Type(std::string* s) override {
        if (!s) return E_POINTER;
        *s = GuidToString(m_major);
        return S_OK;
    }
    HRESULT get_Subtype(std::string* s) override {
        if (!s) return E_POINTER;
        *s = GuidToString(m_sub);
        return S_OK;
    }

private:
    GUID m_major, m_sub;
};

class CFilterInfo : public CUnknown, public IFilterInfo {
public:
    CFilterInfo(IGraphBuilder* graph, IBaseFilter* filter)
        : CUnknown("filter info", nullptr), m_graph(graph), m_filter(filter) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IFilterInfo) return GetInterface(static_cast<IFilterInfo*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT FindPin(const std::string& id, IPinInfo** pp) override {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        ComPtr<IPin> pin;
        HRESULT hr = m_filter->FindPin(id.c_str(), pin.Put());
        if (FAILED(hr)) return hr;
        return CreatePinInfo(m_graph.Get(), pin.Get(), pp);
    }
    HRESULT get_Name(std::string* s) override {
        if (!s) return E_POINTER;
        FILTER_INFO fi{};
        HRESULT hr = m_filter->QueryFilterInfo(&fi);
        if (FAILED(hr)) return hr;
        // QueryFilterInfo returns a referenced graph pointer, which is released here because only
        // the name is used.
        if (fi.pGraph) fi.pGraph->Release();
        *s = fi.achName;
        return S_OK;
    }
    HRESULT get_VendorInfo(std::string* s) override {
        if (!s) return E_POINTER;
        // A filter that gives no vendor information yields an empty string, and the call still
        // returns S_OK.
        if (FAILED(m_filter->QueryVendorInfo(s))) s->clear();
        return S_OK;
    }
    HRESULT get_Filter(IUnknown** pp) override {
        if (!pp) return E_POINTER;
        return m_filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(pp));
    }
    HRESULT get_Pins(IAMCollection** pp) override {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        ComPtr<IEnumPins> e;
        HRESULT hr = m_filter->EnumPins(e.Put());
        if (FAILED(hr)) return hr;
        std::vector<ComPtr<IUnknown>> items;
        IPin* raw = nullptr;
        // The loop stops at the first result from Next other than S_OK. Pins gathered up to that
        // point become the collection.
        while (e->Next(1, &raw, nullptr) == S_OK) {
            // Attach takes over the reference Next returned, so the pin is released on every path,
            // early return included.
            ComPtr<IPin> pin = ComPtr<IPin>::Attach(raw);
            ComPtr<IPinInfo> info;
            hr = CreatePinInfo(m_graph.Get(), pin.Get(), info.Put());
            if (FAILED(hr)) return hr;
            items.emplace_back(info.Get());
        }
        return CreateCollection(std::move(items), pp);
    }
    HRESULT get_IsFileSource(LONG* p) override {
        if (!p) return E_POINTER;
        *p = QueryAs<IFileSourceFilter>(m_filter.Get()) ? -1 : 0;
        return S_OK;
    }
    HRESULT get_Filename(std::string* s) override {
        if (!s) return E_POINTER;
        auto src = QueryAs<IFileSourceFilter>(m_filter.Get());
        if (!src) return E_NOINTERFACE;
        CMediaType mt;
        // GetCurFile also fills the media type, which is then dropped.
        return src->GetCurFile(s, &mt);
    }
    HRESULT put_Filename(const std::string& name) override {
        auto src = QueryAs<IFileSourceFilter>(m_filter.Get());
        if (!src) return E_NOINTERFACE;
        return src->Load(name.c_str(), nullptr);
    }

private:
    ComPtr<IGraphBuilder> m_graph;
    ComPtr<IBaseFilter> m_filter;
};

class CRegFilterInfo : public CUnknown, public IRegFilterInfo {
public:
    CRegFilterInfo(IGraphBuilder* graph, RegisteredFilter record)
        : CUnknown("registered filter info", nullptr), m_graph(graph), m_record(std::move(record)) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IRegFilterInfo) return GetInterface(static_cast<IRegFilterInfo*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT get_Name(std::string* s) override {
        if (!s) return E_POINTER;
        *s = m_record.name;
        return S_OK;
    }
    HRESULT Filter(IFilterInfo** pp) override {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        ComPtr<IBaseFilter> filter;
        // Each call creates a new instance from the registered class id. That instance is added to
        // the graph under the registered name, so two calls add two filters.
        HRESULT hr = CoCreateInstance(m_record.clsid, nullptr, IID_IBaseFilter, filter.PutVoid());
        if (FAILED(hr)) return hr;
        hr = m_graph->AddFilter(filter.Get(), m_record.name.c_str());
        if (FAILED(hr)) return hr;
        return CreateFilterInfo(m_graph.Get(), filter.Get(), pp);
    }

private:
    ComPtr<IGraphBuilder> m_graph;
    RegisteredFilter m_record;
};

// The IPin behind an IPinInfo or an IPin.
ComPtr<IPin> PinOf(IUnknown* p) {
    if (!p) return {};
    // A pin info is unwrapped through get_Pin. If get_Pin fails, the result is empty, and p is not
    // then queried as a pin.
    if (auto info = QueryAs<IPinInfo>(p)) {
        ComPtr<IUnknown> unk;
        if (SUCCEEDED(info->get_Pin(unk.Put()))) return QueryAs<IPin>(unk.Get());
        return {};
    }
    return QueryAs<IPin>(p);
}

class CPinInfo : public CUnknown, public IPinInfo {
public:
    CPinInfo(IGraphBuilder* graph, IPin* pin) : CUnknown("pin info", nullptr), m_graph(graph), m_pin(pin) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IPinInfo) return GetInterface(static_cast<IPinInfo*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT get_Pin(IUnknown** pp) override {
        if (!pp) return E_POINTER;
        return m_pin->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(pp));
    }
    HRESULT get_ConnectedTo(IPinInfo** pp) override {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        ComPtr<IPin> peer;
        HRESULT hr = m_pin->ConnectedTo(peer.Put());
        if (FAILED(hr)) return hr;
        return CreatePinInfo(m_graph.Get(), peer.Get(), pp);
    }
    HRESULT get_ConnectionMediaType(IMediaTypeInfo** pp) override {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        CMediaType mt;
        FreeMediaType(mt);
        HRESULT hr = m_pin->ConnectionMediaType(&mt);
        if (FAILED(hr)) return hr;
        return CreateMediaTypeInfo(mt, pp);
    }
    HRESULT get_FilterInfo(IFilterInfo** pp) override {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        PIN_INFO pi{};
        HRESULT hr = m_pin->QueryPinInfo(&pi);
        if (FAILED(hr)) return hr;
        // Attach takes the filter reference from QueryPinInfo. A pin that reports no filter gives
        // E_FAIL.
        ComPtr<IBaseFilter> filter = ComPtr<IBaseFilter>::Attach(pi.pFilter);
        if (!filter) return E_FAIL;
        return CreateFilterInfo(m_graph.Get(), filter.Get(), pp);
    }
    HRESULT get_Name(std::string* s) override {
        if (!s) return E_POINTER;
        PIN_INFO pi{};
        HRESULT hr = m_pin->QueryPinInfo(&pi);
        if (FAILED(hr)) return hr;
        // Only the name is wanted, so the filter reference that QueryPinInfo returned is released.
        if (pi.pFilter) pi.pFilter->Release();
        *s = pi.achName;
        return S_OK;
    }
    HRESULT get_Direction(LONG* p) override {
        if (!p) return E_POINTER;
        PIN_DIRECTION d;
        HRESULT hr = m_pin->QueryDirection(&d);
        if (FAILED(hr)) return hr;
        *p = d;
        return S_OK;
    }
    HRESULT get_PinID(std::string* s) override {
        if (!s) return E_POINTER;
        return m_pin->QueryId(s);
    }
    HRESULT get_MediaTypes(IAMCollection** pp) override {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        ComPtr<IEnumMediaTypes> e;
        HRESULT hr = m_pin->EnumMediaTypes(e.Put());
        if (FAILED(hr)) return hr;
        std::vector<ComPtr<IUnknown>> items;
        AM_MEDIA_TYPE* mt = nullptr;
        while (e->Next(1, &mt, nullptr) == S_OK) {
            ComPtr<IMediaTypeInfo> info;
            // The info copies the two GUIDs here.
            hr = CreateMediaTypeInfo(*mt, info.Put());
            // The type from Next is deleted before the error check, so a failed info does not keep
            // it alive.
            DeleteMediaType(mt);
            if (FAILED(hr)) return hr;
            items.emplace_back(info.Get());
        }
        return CreateCollection(std::move(items), pp);
    }
    HRESULT Connect(IUnknown* pOther) override { return ConnectTo(pOther, false); }
    HRESULT ConnectDirect(IUnknown* pOther) override { return ConnectTo(pOther, true); }
    HRESULT Disconnect() override {
        ComPtr<IPin> peer;
        // The peer is read before the graph disconnects this pin. The result is not checked, so an
        // unconnected pin just leaves peer empty.
        m_pin->ConnectedTo(peer.Put());
        HRESULT hr = m_graph->Disconnect(m_pin.Get());
        if (FAILED(hr)) return hr;
        // Each end is disconnected through the graph, and the peer's result is the one returned.
        if (peer) hr = m_graph->Disconnect(peer.Get());
        return hr;
    }
    HRESULT Render() override { return m_graph->Render(m_pin.Get()); }

private:
    HRESULT ConnectTo(IUnknown* pOther, bool direct) {
        ComPtr<IPin> other = PinOf(pOther);
        // Anything that is neither a pin info nor a pin, null included, gives E_POINTER.
        if (!other) return E_POINTER;
        PIN_DIRECTION d;
        HRESULT hr = m_pin->QueryDirection(&d);
        if (FAILED(hr)) return hr;
        // The graph takes the output pin first and the input second, so the pair is ordered by
        // this pin's direction. If this pin is an output, the other is used as the input;
        // otherwise the roles are reversed.
        IPin* out = d == PINDIR_OUTPUT ? m_pin.Get() : other.Get();
        IPin* in = d == PINDIR_OUTPUT ? other.Get() : m_pin.Get();
        return direct ? m_graph->ConnectDirect(out, in, nullptr) : m_graph->Connect(out, in);
    }

    ComPtr<IGraphBuilder> m_graph;
    ComPtr<IPin> m_pin;
};

}  // namespace

HRESULT CreateCollection(std::vector<ComPtr<IUnknown>> items, IAMCollection** pp) {
    return Make<CCollection>(pp, std::move(items));
}
HRESULT CreateFilterInfo(IGraphBuilder* graph, IBaseFilter* filter, IFilterInfo** pp) {
    // A null filter or pin is refused here, before any info object could keep it.
    if (!filter) return E_POINTER;
    return Make<CFilterInfo>(pp, graph, filter);
}
HRESULT CreateRegFilterInfo(IGraphBuilder* graph, const RegisteredFilter& record, IRegFilterInfo** pp) {
    return Make<CRegFilterInfo>(pp, graph, record);
}
HRESULT CreatePinInfo(IGraphBuilder* graph, IPin* pin, IPinInfo** pp) {
    if (!pin) return E_POINTER;
    return Make<CPinInfo>(pp, graph, pin);
}
HRESULT CreateMediaTypeInfo(const AM_MEDIA_TYPE& mt, IMediaTypeInfo** pp) { return Make<CMediaTypeInfo>(pp, mt); }

}  // namespace plumtree
