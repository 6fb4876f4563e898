// Threads started inside a guard: a thread that cannot be created and an
// error that leaves a thread's body end in an error of the call, never in
// the end of the program.
#include "core/mcCreate.h"
#include "core/mcError.h"
#include "core/uThreadGroup.h"
#include "threadFault.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <new>

namespace mivo::test {
namespace {

// Threads that wait until they are told to finish, as readers wait for work.
struct Waiters {
    // m and cv guard stop, which releases every waiting body at once.
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    std::atomic<int> started{0}, finished{0};
    std::atomic<int> told{0};

    // stop is set under the lock so that a body between checking the predicate and waiting cannot
    // miss the wake-up.
    void failed(std::exception_ptr)
    {
        ++told;
        {
            std::lock_guard lock(m);
            stop = true;
        }
        cv.notify_all();
    }
    // started counts entry before the wait; finished counts only bodies released by stop.
    void body()
    {
        ++started;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return stop; });
        ++finished;
    }
};

class ThreadGroupTest : public ::testing::Test {
protected:
    void SetUp() override { resetRuntime(); }
    void TearDown() override { resetRuntime(); }
};

TEST_F(ThreadGroupTest, AThreadThatCannotBeCreatedStopsAndJoinsTheOnesStarted)
{
    // For k from 1 to 4 the k-th Start is made to fail. The k-1 running threads must be told to
    // stop and joined before the error leaves Start, giving finished k-1, told 1 and an empty
    // group.
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        int calls = 0;
        FailThreadStart(k, calls);
        Waiters w;
        {
            TThreadGroup group([&](std::exception_ptr e) { w.failed(e); });
            try {
                for (int i = 0; i < 4; ++i)
                    group.Start([&] { w.body(); });
                ADD_FAILURE() << "all started";
            } catch (const EMivoError& e) {
                EXPECT_NE(std::string(e.what()).find("Не удалось запустить поток"), std::string::npos) << e.what();
            }
            // Told to finish and joined before the error came out.
            EXPECT_EQ(w.told, 1);
            EXPECT_EQ(w.finished, k - 1);
            EXPECT_EQ(group.Size(), 0u);
        }
    }
}

// The second TryStart hits bad_alloc from threadStarting and only returns false, without telling
// the owner. failed(nullptr) then releases the two started bodies so Join can return.
TEST_F(ThreadGroupTest, AHelperThatCannotBeCreatedIsOnlyReported)
{
    int calls = 0;
    runtime().threadStarting = [&] {
        if (++calls == 2)
            throw std::bad_alloc();
    };
    Waiters w;
    TThreadGroup group([&](std::exception_ptr e) { w.failed(e); });
    EXPECT_TRUE(group.TryStart([&] { w.body(); }));
    EXPECT_FALSE(group.TryStart([&] { w.body(); }));
    EXPECT_TRUE(group.TryStart([&] { w.body(); }));
    EXPECT_EQ(w.told, 0);
    w.failed(nullptr);
    group.Join();
    EXPECT_EQ(w.finished, 2);
}

// Each case runs two waiting bodies and one that throws. Their release depends on the owner being
// told, and Join must raise an error of the thrown type.
TEST_F(ThreadGroupTest, AnErrorLeavingABodyTellsTheOwnerAndIsRaisedByJoin)
{
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::function<bool(std::exception_ptr)> isIt;
    };
    // sample serves only to name the type through decltype; the predicate rethrows the pointer and
    // catches that type.
    auto is = [](auto sample) {
        return [](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const decltype(sample)&) {
                return true;
            } catch (...) {
                return false;
            }
        };
    };
    const Case cases[] = {
        {"allocation failure", [] { throw std::bad_alloc(); }, is(std::bad_alloc())},
        {"error of ours", [] { throw EMivoError("Ошибка"); }, is(EMivoError(""))},
        {"anything else", [] { throw 7; }, is(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Waiters w;
        std::exception_ptr told;
        TThreadGroup group([&](std::exception_ptr e) {
            told = e;
            w.failed(e);
        });
        group.Start([&] { w.body(); });
        group.Start([&] { w.body(); });
        group.Start(c.raise);
        std::exception_ptr raised;
        try {
            group.Join();
        } catch (...) {
            raised = std::current_exception();
        }
        ASSERT_TRUE(raised);
        EXPECT_TRUE(c.isIt(raised));
        EXPECT_TRUE(c.isIt(told));
        EXPECT_EQ(w.finished, 2);
    }
}

} // namespace
} // namespace mivo::test
