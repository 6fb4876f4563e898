/*
 * Runs bodies on threads of one group and joins them together. A body's exception is caught inside
 * its thread; the first one is kept for Join to rethrow, and each one is passed to the failed
 * callback when that is set. Start raises when a thread cannot be created, after reporting the
 * error and joining the others; TryStart only returns false.
 */
#include "core/uThreadGroup.h"

#include "core/mcCreate.h"
#include "core/mcError.h"

#include <utility>

namespace mivo {

TThreadGroup::TThreadGroup(std::function<void(std::exception_ptr)> failed) : failed_(std::move(failed)) {}

// Joins every thread but rethrows nothing, so an error still stored is dropped here.
TThreadGroup::~TThreadGroup() { Wait(); }

// Reports failure through error and false rather than throwing, so Start and TryStart can each
// choose how to respond.
bool TThreadGroup::create(std::function<void()>& body, std::exception_ptr& error)
{
    try {
        if (runtime().threadStarting)
            runtime().threadStarting();
        threads_.emplace_back([this, body = std::move(body)] {
            try {
                body();
            } catch (...) {
                bodyFailed(std::current_exception());
            }
        });
        return true;
    } catch (const std::exception& e) {
        // std::system_error from the thread's creation, or an allocation failure before it.
        try {
            error = std::make_exception_ptr(EMivoError(std::string("Не удалось запустить поток: ") + e.what()));
        } catch (...) {
            error = std::current_exception();
        }
    } catch (...) {
        error = std::current_exception();
    }
    return false;
}

void TThreadGroup::Start(std::function<void()> body)
{
    std::exception_ptr error;
    if (create(body, error))
        return;
    if (failed_)
        failed_(error);
    // Joins the threads already started before the error leaves Start.
    Wait();
    std::rethrow_exception(error);
}

bool TThreadGroup::TryStart(std::function<void()> body)
{
    std::exception_ptr error;
    return create(body, error);
}

void TThreadGroup::Wait()
{
    for (std::thread& t : threads_)
        if (t.joinable())
            t.join();
    threads_.clear();
}

void TThreadGroup::Join()
{
    Wait();
    std::exception_ptr e;
    {
        std::lock_guard lock(m_);
        // Clears the stored error, so a second Join rethrows only newer failures.
        e = std::exchange(error_, nullptr);
    }
    if (e)
        std::rethrow_exception(e);
}

void TThreadGroup::bodyFailed(std::exception_ptr e)
{
    {
        std::lock_guard lock(m_);
        // Keeps only the first failure, but every later one still reaches failed_.
        if (!error_)
            error_ = e;
    }
    if (failed_)
        failed_(e);
}

} // namespace mivo
