// Enumerators over a snapshot taken when they are created.
#pragma once
#include <vector>

#include "media/com/com_ptr.h"
#include "media/interfaces/streams.h"

namespace plumtree {

// Hands out items from a vector of ComPtr copied in when the enumerator is created, so items added
// or removed later are not seen. m_pos is the index of the next item to return and never goes past
// the vector size.
template <class Interface, class Item>
class SnapshotEnum : public CUnknown, public Interface {
public:
    explicit SnapshotEnum(std::vector<ComPtr<Item>> items, size_t pos = 0)
        : CUnknown("enumerator", nullptr), m_items(std::move(items)), m_pos(pos) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == Interface::iid) return GetInterface(static_cast<Interface*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    // Fills up to c entries from the current position through CopyTo and returns S_FALSE when
    // fewer than c were left. For example, with three items and m_pos at 2, Next(2) fetches one
    // item and moves m_pos to 3. A null pcFetched is allowed only when asking for a single item.
    HRESULT Next(ULONG c, Item** pp, ULONG* pcFetched) override {
        if (!pp) return E_POINTER;
        if (!pcFetched && c > 1) return E_INVALIDARG;
        ULONG n = 0;
        while (n < c && m_pos < m_items.size()) m_items[m_pos++].CopyTo(&pp[n++]);
        if (pcFetched) *pcFetched = n;
        return n == c ? S_OK : S_FALSE;
    }
    // A skip past the end stops at the end and returns S_FALSE. For example, with five items at
    // position 3, Skip(4) finds 2 left and sets m_pos to 5.
    HRESULT Skip(ULONG c) override {
        size_t left = m_items.size() - m_pos;
        if (c > left) {
            m_pos = m_items.size();
            return S_FALSE;
        }
        m_pos += c;
        return S_OK;
    }
    HRESULT Reset() override {
        m_pos = 0;
        return S_OK;
    }
    // The clone copies both the snapshot and the position, so it moves on independently of this
    // enumerator. The QueryInterface call gives the caller its reference.
    HRESULT Clone(Interface** pp) override {
        if (!pp) return E_POINTER;
        auto* e = new SnapshotEnum(m_items, m_pos);
        return e->NonDelegatingQueryInterface(Interface::iid, reinterpret_cast<void**>(pp));
    }

private:
    std::vector<ComPtr<Item>> m_items;
    size_t m_pos;
};

using CEnumPins = SnapshotEnum<IEnumPins, IPin>;
using CEnumFilters = SnapshotEnum<IEnumFilters, IBaseFilter>;

class CEnumMediaTypes : public CUnknown, public IEnumMediaTypes {
public:
    explicit CEnumMediaTypes(std::vector<CMediaType> types, size_t pos = 0)
        : CUnknown("media type enumerator", nullptr), m_types(std::move(types)), m_pos(pos) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IEnumMediaTypes) return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    // Each fetched type is a new copy from CreateMediaType, which the caller frees (pin.cpp uses
    // DeleteMediaType). If a copy cannot be made, the loop stops without advancing, so that type
    // is offered again on the next call.
    HRESULT Next(ULONG c, AM_MEDIA_TYPE** pp, ULONG* pcFetched) override {
        if (!pp) return E_POINTER;
        if (!pcFetched && c > 1) return E_INVALIDARG;
        ULONG n = 0;
        while (n < c && m_pos < m_types.size()) {
            AM_MEDIA_TYPE* mt = CreateMediaType(&m_types[m_pos]);
            if (!mt) break;
            pp[n++] = mt;
            ++m_pos;
        }
        if (pcFetched) *pcFetched = n;
        return n == c ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG c) override {
        size_t left = m_types.size() - m_pos;
        if (c > left) {
            m_pos = m_types.size();
            return S_FALSE;
        }
        m_pos += c;
        return S_OK;
    }
    HRESULT Reset() override {
        m_pos = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumMediaTypes** pp) override {
        if (!pp) return E_POINTER;
        auto* e = new CEnumMediaTypes(m_types, m_pos);
        return e->NonDelegatingQueryInterface(IID_IEnumMediaTypes, reinterpret_cast<void**>(pp));
    }

private:
    std::vector<CMediaType> m_types;
    size_t m_pos;
};

}  // namespace plumtree
