#pragma once
// Threads of our own, started only inside a guard. A thread that cannot be
// created never ends the program: Start stops and joins the threads already
// started and raises EMivoError; TryStart only answers false. Whatever a
// thread's body lets out (an allocation failure included) is caught on that
// thread, handed to the group's error handler and raised again by Join.
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mivo {

class TThreadGroup {
public:
    // failed is told of every error, on the thread where it happened (a body
    // that let it out, or the starting thread when a thread cannot be
    // created), so that the owner tells its threads to finish; it must not raise.
    explicit TThreadGroup(std::function<void(std::exception_ptr)> failed = {});
    // Waits for the threads not joined yet: their owner has told them to finish.
    ~TThreadGroup();
    TThreadGroup(const TThreadGroup&) = delete;
    TThreadGroup& operator=(const TThreadGroup&) = delete;

    // Runs body on a thread of its own. When the thread cannot be created:
    // failed(error), then every thread started is joined, then EMivoError.
    void Start(std::function<void()> body);
    // The same for a helper the work can do without (the starting thread
    // takes its share): false when the thread cannot be created, and nothing else.
    bool TryStart(std::function<void()> body);
    // Waits for every thread started.
    void Wait();
    // Waits, then raises the first error a body let out.
    void Join();
    std::size_t Size() const { return threads_.size(); }

private:
    bool create(std::function<void()>& body, std::exception_ptr& error);
    void bodyFailed(std::exception_ptr e);

    std::function<void(std::exception_ptr)> failed_;
    std::vector<std::thread> threads_;
    std::mutex m_;
    std::exception_ptr error_; // the first a body let out
};

} // namespace mivo
