/*
 * Tests the base reference clock through ManualClock, a subclass whose private time the test sets,
 * and also tests the system clock. GetTime must never return less than an earlier reading, even
 * when the private time steps back, and must call GetPrivateTime under the clock's lock. The
 * advise tests move time with Set, which also triggers the advise thread so pending advises are
 * checked against the new time. Further cases cover releasing a clock with a pending advise and
 * the system clock following real time.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/base/system_clock.h"
#include "media/com/com_ptr.h"

namespace {

// A clock whose private time the test sets, and which records whether it
// was ever read by two threads at once.
class ManualClock : public CBaseReferenceClock {
public:
    ManualClock() : CBaseReferenceClock("manual clock", nullptr, nullptr) {}
    ~ManualClock() override = default;
    // m_inside counts the callers currently inside. A nonzero value on entry means two reads
    // overlapped. With jitter, reads 0, 5, 10 and so on step 300 back, and other reads add their
    // index: read 3 gives time+3 and read 5 gives time-300.
    REFERENCE_TIME GetPrivateTime() override {
        if (m_inside.fetch_add(1) != 0) m_overlapped = true;
        REFERENCE_TIME t = m_time.load();
        if (m_jitter) {
            // Steps back now and then, as a badly behaved source of time could.
            long n = m_reads.fetch_add(1);
            t += (n % 5 == 0) ? -300 : static_cast<REFERENCE_TIME>(n);
        }
        m_inside.fetch_sub(1);
        return t;
    }
    // TriggerThread makes the advise thread look at pending advises again with the new time.
    void Set(REFERENCE_TIME t) {
        m_time = t;
        TriggerThread();
    }
    std::atomic<REFERENCE_TIME> m_time{1};
    std::atomic<long> m_reads{0};
    std::atomic<int> m_inside{0};
    std::atomic<bool> m_overlapped{false};
    bool m_jitter = false;
};

// A newly built object holds no reference. The pointer returned here owns the first one, and
// releasing the last such pointer destroys the clock.
ComPtr<IReferenceClock> Hold(ManualClock* c) {
    ComPtr<IReferenceClock> p;
    c->NonDelegatingQueryInterface(IID_IReferenceClock, p.PutVoid());
    return p;
}

TEST(ReferenceClock, NeverGoesBackwardsUnderConcurrentReaders) {
    auto* clock = new ManualClock();
    clock->m_jitter = true;
    clock->m_time = 1000000;
    auto hold = Hold(clock);
    std::atomic<int> backwards{0};
    std::vector<std::thread> readers;
    // Four threads each read 20000 times. Each thread checks only its own sequence of readings.
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            REFERENCE_TIME last = 0;
            for (int i = 0; i < 20000; ++i) {
                REFERENCE_TIME t = 0;
                hold->GetTime(&t);
                if (t < last) ++backwards;
                last = t;
            }
        });
    }
    for (auto& t : readers) t.join();
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_FALSE(clock->m_overlapped) << "GetPrivateTime must run under the clock's lock";
    // A reading that did not move on says so.
    clock->m_jitter = false;
    // Private time 0 is far below the last reading. GetTime then reports S_FALSE and a time still
    // above 1000000 instead of going back.
    clock->m_time = 0;
    REFERENCE_TIME t = 0;
    EXPECT_EQ(hold->GetTime(&t), S_FALSE);
    EXPECT_GT(t, 1000000);
}

TEST(ReferenceClock, OneShotAndPeriodicAdvises) {
    auto* clock = new ManualClock();
    auto hold = Hold(clock);
    clock->Set(1000);

    CAMEvent fired;
    DWORD_PTR cookie = 0;
    // Base 1000 plus offset 500 fires at 1500. With the clock at 1000 it must stay silent for 150
    // ms.
    ASSERT_EQ(hold->AdviseTime(1000, 500, &fired, &cookie), S_OK);
    EXPECT_FALSE(fired.Wait(150));
    clock->Set(1500);
    EXPECT_TRUE(fired.Wait(2000));
    // Unadvise gives S_FALSE for the cookie of an advise that has already fired.
    EXPECT_EQ(hold->Unadvise(cookie), S_FALSE) << "a fired one-shot advise is gone";

    CAMSemaphore ticks;
    DWORD_PTR periodic = 0;
    ASSERT_EQ(hold->AdvisePeriodic(2000, 100, &ticks, &periodic), S_OK);
    // A period of 100 starting at 2000 releases the semaphore once for each time passed, three
    // times here. A fourth wait must then time out.
    clock->Set(2250);  // 2000, 2100 and 2200 have passed
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ticks.Wait(2000)) << i;
    EXPECT_FALSE(ticks.Wait(150));
    EXPECT_EQ(hold->Unadvise(periodic), S_OK);
    // After Unadvise, even a jump to 5000 releases nothing.
    clock->Set(5000);
    EXPECT_FALSE(ticks.Wait(150));

    // Bad arguments.
    EXPECT_EQ(hold->AdviseTime(0, 0, &fired, &cookie), E_INVALIDARG);
    // A null event is rejected like the zero time above. So is a zero period for a periodic
    // advise, while a null cookie pointer gives E_POINTER instead.
    EXPECT_EQ(hold->AdviseTime(1, 1, nullptr, &cookie), E_INVALIDARG);
    EXPECT_EQ(hold->AdvisePeriodic(1, 0, &ticks, &cookie), E_INVALIDARG);
    EXPECT_EQ(hold->AdviseTime(1, 1, &fired, nullptr), E_POINTER);
}

TEST(ReferenceClock, DestroyedWithPendingAdvises) {
    auto* clock = new ManualClock();
    auto hold = Hold(clock);
    CAMEvent never;
    DWORD_PTR cookie = 0;
    // 1 << 30 is far beyond the clock's time, so the advise is still pending when the last
    // reference goes.
    ASSERT_EQ(hold->AdviseTime(1 << 30, 0, &never, &cookie), S_OK);
    hold.Reset();  // must stop the advise thread, not hang
    SUCCEED();
}

TEST(SystemClock, FollowsTheMonotonicTime) {
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(CreateSystemClock(clock.Put()), S_OK);
    REFERENCE_TIME a = 0, b = 0;
    clock->GetTime(&a);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    clock->GetTime(&b);
    // The 50 ms sleep sets the lower bound. The upper bound only requires the difference to stay
    // under 5000 ms.
    EXPECT_GE(b - a, 50 * MILLISECONDS);
    EXPECT_LT(b - a, 5000 * MILLISECONDS);
}

}  // namespace
