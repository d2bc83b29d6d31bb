/*
 * Tests media samples and the memory allocator that hands them out. Allocator prepares a pool with
 * a given buffer count and size; one test walks a sample's times, flags, data length and media
 * type and then checks the sample comes back from the pool with them cleared, the other checks
 * that GetBuffer blocks while the pool is empty and that Decommit wakes blocked callers.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "media/base/allocator.h"
#include "media/com/com_ptr.h"

namespace {

// Not a result any call gives: "still waiting".
constexpr HRESULT E_PENDING_TEST = MakeHResult(0x8000000A);

// Asks for count buffers of size bytes, alignment 1 and no prefix; the allocator may round the
// size up but must give exactly count buffers.
ComPtr<IMemAllocator> Allocator(LONG count, LONG size) {
    ComPtr<IMemAllocator> a;
    EXPECT_EQ(CreateMemoryAllocator(a.Put()), S_OK);
    ALLOCATOR_PROPERTIES want{count, size, 1, 0}, got{};
    EXPECT_EQ(a->SetProperties(&want, &got), S_OK);
    EXPECT_EQ(got.cBuffers, count);
    EXPECT_GE(got.cbBuffer, size);
    return a;
}

TEST(MediaSample, TimesAndFlags) {
    auto alloc = Allocator(1, 16);
    ASSERT_EQ(alloc->Commit(), S_OK);
    ComPtr<IMediaSample> s;
    ASSERT_EQ(alloc->GetBuffer(s.Put(), nullptr, nullptr, 0), S_OK);

    REFERENCE_TIME t0 = -1, t1 = -1;
    EXPECT_EQ(s->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);
    REFERENCE_TIME a = 1000, b = 2000;
    s->SetTime(&a, nullptr);
    // With only a start time, GetTime reports VFW_S_NO_STOP_TIME and gives a stop one unit after
    // the start: 1000 gives 1001.
    EXPECT_EQ(s->GetTime(&t0, &t1), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(t0, 1000);
    EXPECT_EQ(t1, 1001);
    s->SetTime(&a, &b);
    EXPECT_EQ(s->GetTime(&t0, &t1), S_OK);
    EXPECT_EQ(t1, 2000);
    // Null for both times clears them.
    s->SetTime(nullptr, nullptr);
    EXPECT_EQ(s->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);

    LONGLONG m0 = 0, m1 = 0;
    EXPECT_EQ(s->GetMediaTime(&m0, &m1), VFW_E_MEDIA_TIME_NOT_SET);
    LONGLONG ma = 5, mb = 9;
    s->SetMediaTime(&ma, &mb);
    EXPECT_EQ(s->GetMediaTime(&m0, &m1), S_OK);
    EXPECT_EQ(m0, 5);
    EXPECT_EQ(m1, 9);

    struct Flag {
        HRESULT (IMediaSample::*get)();
        HRESULT (IMediaSample::*set)(BOOL);
    } flags[] = {{&IMediaSample::IsSyncPoint, &IMediaSample::SetSyncPoint},
                 {&IMediaSample::IsPreroll, &IMediaSample::SetPreroll},
                 {&IMediaSample::IsDiscontinuity, &IMediaSample::SetDiscontinuity}};
    // Each flag starts clear (S_FALSE) and reads S_OK once set.
    for (const auto& f : flags) {
        EXPECT_EQ((s.Get()->*f.get)(), S_FALSE);
        (s.Get()->*f.set)(TRUE);
        EXPECT_EQ((s.Get()->*f.get)(), S_OK);
    }

    EXPECT_EQ(s->SetActualDataLength(16), S_OK);
    // 17 bytes exceed the 16-byte buffer, and the length keeps its last valid value.
    EXPECT_EQ(s->SetActualDataLength(17), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(s->GetActualDataLength(), 16);

    // A non-null junk value proves GetMediaType writes null when the sample has no type.
    AM_MEDIA_TYPE* pmt = reinterpret_cast<AM_MEDIA_TYPE*>(1);
    EXPECT_EQ(s->GetMediaType(&pmt), S_FALSE);
    EXPECT_EQ(pmt, nullptr);
    CMediaType mt(&MEDIATYPE_Video);
    EXPECT_EQ(s->SetMediaType(&mt), S_OK);
    ASSERT_EQ(s->GetMediaType(&pmt), S_OK);
    EXPECT_EQ(pmt->majortype, MEDIATYPE_Video);
    // GetMediaType hands out a copy that the caller frees.
    DeleteMediaType(pmt);

    // Back in the pool the properties are cleared for the next user.
    s.Reset();
    // With a single buffer the pool can only hand back the same sample.
    ASSERT_EQ(alloc->GetBuffer(s.Put(), nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(s->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(s->GetMediaType(&pmt), S_FALSE);
    s.Reset();
    alloc->Decommit();
}

TEST(MemAllocator, GetBufferWaitsAndDecommitReleasesWaiters) {
    auto alloc = Allocator(1, 64);
    IMediaSample* none = nullptr;
    EXPECT_EQ(alloc->GetBuffer(&none, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    ASSERT_EQ(alloc->Commit(), S_OK);

    ComPtr<IMediaSample> held;
    ASSERT_EQ(alloc->GetBuffer(held.Put(), nullptr, nullptr, 0), S_OK);
    // The only buffer is held, so with AM_GBF_NOWAIT the call returns VFW_E_TIMEOUT at once.
    EXPECT_EQ(alloc->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    ALLOCATOR_PROPERTIES want{2, 64, 1, 0}, got{};
    // Properties cannot change while the pool is committed.
    EXPECT_EQ(alloc->SetProperties(&want, &got), VFW_E_ALREADY_COMMITTED);

    // A waiter gets the sample once it is released ...
    std::atomic<HRESULT> waited{E_PENDING_TEST};
    std::thread t([&] {
        ComPtr<IMediaSample> s;
        waited = alloc->GetBuffer(s.Put(), nullptr, nullptr, 0);
    });
    // The sentinel still being there after 20 ms shows the other thread is blocked in GetBuffer
    // rather than failed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(waited.load(), E_PENDING_TEST);
    // Releasing the held sample returns it to the pool and lets the waiter through.
    held.Reset();
    t.join();
    EXPECT_EQ(waited.load(), S_OK);

    // ... and a decommit wakes one that would wait for ever.
    ASSERT_EQ(alloc->GetBuffer(held.Put(), nullptr, nullptr, 0), S_OK);
    waited = E_PENDING_TEST;
    std::thread t2([&] {
        ComPtr<IMediaSample> s;
        waited = alloc->GetBuffer(s.Put(), nullptr, nullptr, 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The waiter would block for ever; Decommit makes it return VFW_E_NOT_COMMITTED.
    alloc->Decommit();
    t2.join();
    EXPECT_EQ(waited.load(), VFW_E_NOT_COMMITTED);
    // The outstanding sample stays usable until released.
    BYTE* p = nullptr;
    ASSERT_EQ(held->GetPointer(&p), S_OK);
    // Index 63 is the last byte of the 64-byte buffer.
    p[63] = 1;
    held.Reset();
}

}  // namespace
