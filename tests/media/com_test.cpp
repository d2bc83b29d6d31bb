/*
 * Checks the base object model. It covers HRESULT_FROM_WIN32 and the success macros, braced GUID
 * text in both directions, and aggregation through a CUnknown owner. It also covers QueryInterface
 * failures and deep copying and partial matching of CMediaType. OuterObject holds an InnerPart
 * built with the outer's owner, so the inner's IUnknown calls reach the outer. The aggregation
 * test checks that pointer identity, reference counts and destruction all follow the outer object.
 */
#include <gtest/gtest.h>

#include "media/com/com_ptr.h"
#include "media/interfaces/streams.h"
#include "media/types/media_type.h"

namespace {

// Zero maps to zero. Other codes keep their low 16 bits under the 0x8007 prefix, so 0x12345
// becomes 0x80072345, and a value that is already a failure HRESULT passes unchanged.
TEST(HResult, FromWin32KeepsLow16BitsAndZero) {
    struct Case {
        DWORD win32;
        HRESULT want;
    } cases[] = {
        {0, 0},
        {2, MakeHResult(0x80070002)},
        {5, MakeHResult(0x80070005)},
        {112, MakeHResult(0x80070070)},
        {0x12345, MakeHResult(0x80072345)},  // only the low 16 bits survive
        {0x80004005, MakeHResult(0x80004005)},  // already an HRESULT failure
    };
    for (const auto& c : cases) EXPECT_EQ(HRESULT_FROM_WIN32(c.win32), c.want) << c.win32;
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_TRUE(SUCCEEDED(VFW_S_NO_STOP_TIME));
    EXPECT_TRUE(FAILED(E_OUTOFMEMORY));
    // Checks the exact bit pattern, not just that it fails.
    EXPECT_EQ(static_cast<std::uint32_t>(CLASS_E_CLASSNOTAVAILABLE), 0x80040111u);
}

// GuidToString writes uppercase hex in braced 8-4-4-4-12 groups. GuidFromString also accepts
// lowercase, and gives an empty result for empty text, missing braces, a short last group, a wrong
// separator or a non-hex digit.
TEST(Guid, FormatsAndParsesBracedText) {
    const GUID encoder{0xF28300A0, 0xF0CC, 0x11CF, {0x93, 0xD5, 0xEC, 0x80, 0xC7, 0x95, 0x85, 0x7F}};
    EXPECT_EQ(plumtree::GuidToString(encoder), "{F28300A0-F0CC-11CF-93D5-EC80C795857F}");
    EXPECT_EQ(plumtree::GuidToString(MEDIATYPE_Video), "{73646976-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(plumtree::GuidToString(MEDIASUBTYPE_RGB24), "{E436EB7D-524F-11CE-9F53-0020AF0BA770}");
    EXPECT_EQ(plumtree::GuidToString(FORMAT_VideoInfo), "{05589F80-C356-11CE-BF01-00AA0055595A}");
    auto parsed = plumtree::GuidFromString("{f28300a0-f0cc-11cf-93d5-ec80c795857f}");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, encoder);
    for (const char* bad : {"", "F28300A0-F0CC-11CF-93D5-EC80C795857F", "{F28300A0-F0CC-11CF-93D5-EC80C795857}",
                            "{F28300A0-F0CC-11CF-93D5+EC80C795857F}", "{G28300A0-F0CC-11CF-93D5-EC80C795857F}"})
        EXPECT_FALSE(plumtree::GuidFromString(bad)) << bad;
}

// An inner object whose interface the owner hands out.
struct ITest : IUnknown {
    // An identifier used only by this test interface.
    static constexpr IID iid{0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
    virtual int Value() = 0;
};

class InnerPart : public CUnknown, public ITest {
public:
    // m_destroyed may be null, in which case destruction is not reported.
    InnerPart(IUnknown* owner, bool* destroyed) : CUnknown("inner", owner), m_destroyed(destroyed) {}
    ~InnerPart() override {
        if (m_destroyed) *m_destroyed = true;
    }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == ITest::iid) return GetInterface(static_cast<ITest*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    int Value() override { return 42; }
    // Reads this object's own count. References taken through an owner land on the owner, so when
    // aggregated this stays 0.
    LONG Count() const { return m_cRef; }

private:
    bool* m_destroyed;
};

class OuterObject : public CUnknown, public IPersist {
public:
    // m_inner gets this object's owner, so its delegating IUnknown reaches the outer. Its
    // destroyed pointer is null, so only the outer's destruction is recorded.
    explicit OuterObject(bool* destroyed) : CUnknown("outer", nullptr), m_inner(GetOwner(), nullptr), m_destroyed(destroyed) {}
    ~OuterObject() override { *m_destroyed = true; }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
        // The inner's non-delegating query hands out its own ITest pointer, while AddRef on that
        // pointer goes to the outer.
        if (riid == ITest::iid) return m_inner.NonDelegatingQueryInterface(riid, ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT GetClassID(CLSID* id) override {
        *id = GUID_NULL;
        return S_OK;
    }
    InnerPart m_inner;

private:
    bool* m_destroyed;
};

TEST(Unknown, ObjectWithOwnerAnswersAsItsOwner) {
    bool destroyed = false;
    auto* outer = new OuterObject(&destroyed);
    ComPtr<IPersist> persist;
    ASSERT_EQ(outer->NonDelegatingQueryInterface(IID_IPersist, persist.PutVoid()), S_OK);

    ComPtr<ITest> test = persist.As<ITest>();
    ASSERT_TRUE(test);
    EXPECT_EQ(test->Value(), 42);
    // Asked through the inner interface, QueryInterface reaches the owner.
    ComPtr<IPersist> back = test.As<IPersist>();
    // Querying for IPersist through the inner's ITest reaches the outer and gives the same
    // pointer.
    EXPECT_EQ(back.Get(), persist.Get());
    // References taken through the inner object count on the owner.
    EXPECT_EQ(outer->m_inner.Count(), 0);
    ComPtr<IUnknown> id1 = test.As<IUnknown>(), id2 = persist.As<IUnknown>();
    // Both routes to IUnknown give one identity.
    EXPECT_EQ(id1.Get(), id2.Get());

    persist.Reset();
    back.Reset();
    id1.Reset();
    id2.Reset();
    // The last remaining reference was taken through the inner interface, and it alone keeps the
    // outer alive.
    EXPECT_FALSE(destroyed);
    test.Reset();
    EXPECT_TRUE(destroyed);
}

TEST(Unknown, UnknownInterfaceGivesNoInterfaceAndNullsOut) {
    bool destroyed = false;
    auto* obj = new InnerPart(nullptr, &destroyed);
    ComPtr<ITest> test;
    ASSERT_EQ(obj->NonDelegatingQueryInterface(ITest::iid, test.PutVoid()), S_OK);
    // A non-null start value shows that a failed query writes null.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(test->QueryInterface(IID_IPin, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(test->QueryInterface(IID_IPin, nullptr), E_POINTER);
    // The copy adds a reference, so the object lives until both are released.
    ComPtr<ITest> copy = test;  // copies share one object
    test.Reset();
    EXPECT_FALSE(destroyed);
    copy.Reset();
    EXPECT_TRUE(destroyed);
}

TEST(MediaType, CopiesAreDeepAndFreed) {
    CMediaType a;
    a.SetType(&MEDIATYPE_Video);
    a.SetSubtype(&MEDIASUBTYPE_RGB24);
    a.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(a.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    ASSERT_NE(vih, nullptr);
    vih->bmiHeader.biWidth = 240;

    CMediaType b(a);
    // The copy allocates its own format block, yet compares equal by content.
    ASSERT_NE(b.Format(), a.Format());
    EXPECT_TRUE(a == b);
    reinterpret_cast<VIDEOINFOHEADER*>(b.Format())->bmiHeader.biWidth = 320;
    EXPECT_FALSE(a == b);
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(a.Format())->bmiHeader.biWidth, 240);

    AM_MEDIA_TYPE* c = CreateMediaType(&a);
    ASSERT_NE(c, nullptr);
    // cbFormat keeps the length given to AllocFormatBuffer, which the test expects to be 88. The
    // format block is a separate copy.
    EXPECT_EQ(c->cbFormat, 88u);
    EXPECT_NE(c->pbFormat, a.pbFormat);
    DeleteMediaType(c);

    // A pattern matches types that agree on the fields it sets.
    CMediaType pattern(&MEDIATYPE_Video);
    // The pattern sets only the major type, with a null format type, so it is partly specified.
    // Adding an RGB32 subtype disagrees with a's RGB24.
    pattern.SetFormatType(&GUID_NULL);
    EXPECT_TRUE(pattern.IsPartiallySpecified());
    EXPECT_TRUE(a.MatchesPartial(&pattern));
    pattern.SetSubtype(&MEDIASUBTYPE_RGB32);
    EXPECT_FALSE(a.MatchesPartial(&pattern));
}

}  // namespace
