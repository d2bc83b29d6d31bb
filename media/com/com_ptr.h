// Owning interface pointer: releases what it holds, AddRefs what it copies.
#pragma once
#include <utility>

#include "media/com/unknown.h"

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference to p.
    ComPtr(T* p) : m_p(p) {
        if (m_p) m_p->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.m_p) {}
    ComPtr(ComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    ~ComPtr() { Reset(); }
    ComPtr& operator=(const ComPtr& o) {
        ComPtr(o).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        ComPtr(std::move(o)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(T* p) {
        ComPtr(p).Swap(*this);
        return *this;
    }

    // Takes over a reference the caller already owns.
    static ComPtr Attach(T* p) {
        ComPtr r;
        r.m_p = p;
        return r;
    }
    // Gives up the reference without releasing it.
    T* Detach() { return std::exchange(m_p, nullptr); }

    void Reset() {
        if (T* p = std::exchange(m_p, nullptr)) p->Release();
    }
    // For out-parameters: releases the current pointer first.
    T** Put() {
        Reset();
        return &m_p;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void Swap(ComPtr& o) noexcept { std::swap(m_p, o.m_p); }

    // QueryInterface for U; empty when the object does not offer it.
    template <class U>
    ComPtr<U> As() const {
        ComPtr<U> r;
        if (m_p) m_p->QueryInterface(U::iid, r.PutVoid());
        return r;
    }
    // Copies a new reference into *pp (E_POINTER when pp is null).
    HRESULT CopyTo(T** pp) const {
        if (!pp) return E_POINTER;
        *pp = m_p;
        if (m_p) m_p->AddRef();
        return S_OK;
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.m_p == b.m_p; }
    friend bool operator==(const ComPtr& a, const T* b) { return a.m_p == b; }

private:
    T* m_p = nullptr;
};

// Queries p for U; empty when p is null or does not offer U.
template <class U, class T>
ComPtr<U> QueryAs(T* p) {
    ComPtr<U> r;
    if (p) p->QueryInterface(U::iid, r.PutVoid());
    return r;
}
