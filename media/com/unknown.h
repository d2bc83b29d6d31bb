// Reference-counted objects with interface lookup, delegating to an owner
// when one is given (the owner then answers QueryInterface for them).
#pragma once
#include <atomic>

#include "media/com/guid.h"
#include "media/com/hresult.h"

// Each interface names its own IID as `iid`, so ComPtr can query by type.
struct IUnknown {
    static constexpr IID iid{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;
inline constexpr IID IID_IUnknown = IUnknown::iid;

struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

// Stores pUnk in *ppv after an AddRef.
HRESULT GetInterface(IUnknown* pUnk, void** ppv);

namespace plumtree {
// Objects alive and server locks, for DllCanUnloadNow. Each module that
// creates objects through its class factory counts them separately (see
// registry/module.h); objects made elsewhere count in the framework's own.
struct ModuleCounts {
    std::atomic<long> objects{0};
    std::atomic<long> locks{0};
    std::atomic<bool> initDone{false};  // init routines of the table have run
};
ModuleCounts& FrameworkCounts();
}  // namespace plumtree

// Base of every object: a reference count and the owner's IUnknown. An
// object made with an owner forwards QueryInterface, AddRef and Release to
// it; the owner reaches the object through its non-delegating unknown.
class CUnknown : public INonDelegatingUnknown {
public:
    CUnknown(const char* pName, IUnknown* pUnk);
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;
    virtual ~CUnknown();

    // The owner, or this object's own non-delegating IUnknown.
    IUnknown* GetOwner() const { return m_pUnknown; }
    const char* Name() const { return m_pName; }

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    // Called when the count reaches zero; deletes the object.
    virtual void Destroy() { delete this; }

protected:
    std::atomic<LONG> m_cRef{0};

private:
    // Presents the non-delegating calls as an IUnknown.
    struct Inner final : IUnknown {
        CUnknown* self;
        explicit Inner(CUnknown* s) : self(s) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override { return self->NonDelegatingQueryInterface(riid, ppv); }
        ULONG AddRef() override { return self->NonDelegatingAddRef(); }
        ULONG Release() override { return self->NonDelegatingRelease(); }
    };
    Inner m_inner{this};
    IUnknown* m_pUnknown;
    const char* m_pName;
    plumtree::ModuleCounts* m_pCounts;
};

// Implements IUnknown's three calls by forwarding to the owner.
#define DECLARE_IUNKNOWN                                                                  \
    HRESULT QueryInterface(REFIID riid, void** ppv) override {                            \
        return GetOwner()->QueryInterface(riid, ppv);                                      \
    }                                                                                      \
    ULONG AddRef() override { return GetOwner()->AddRef(); }                               \
    ULONG Release() override { return GetOwner()->Release(); }
