#pragma once
// TERM, INT and HUP end the event loop instead of the process, so that the
// program ends through its own close path (the store writes what it holds)
// without the questions of the window's close. The handler only writes the
// signal's number to a pipe; everything else happens in the GUI thread.
#include <QObject>

#include <memory>

class QSocketNotifier;

namespace mivo {

class TStopSignals : public QObject {
public:
    TStopSignals();
    ~TStopSignals() override;
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    // The signal that ended the loop; 0 while none came.
    int Received() const { return received_; }

private:
    int received_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace mivo
