#pragma once
// Message sinks that forward texts to a callback while active.
#include <cstdint>
#include <functional>
#include <string>

namespace mivo {

template <class... Args>
class TPrnBase {
public:
    using Callback = std::function<void(Args..., const std::string&)>;
    TPrnBase() = default;
    explicit TPrnBase(Callback callback) { SetCallback(std::move(callback)); }

    bool Enabled = false;
    bool Active = false;
    // Shows the text when the callback fails (a plain message box on the desktop).
    std::function<void(const std::string&)> MessageBox;

    void SetCallback(Callback callback)
    {
        callback_ = std::move(callback);
        Enabled = Active = true;
    }
    void Resume() { Active = Enabled; }
    void Pause() { Active = false; }
    void Print(Args... args, const std::string& text)
    {
        if (!Active || !callback_)
            return;
        try {
            callback_(args..., text);
        } catch (...) {
            if (MessageBox)
                MessageBox(text);
        }
    }

private:
    Callback callback_;
};

using TPrn = TPrnBase<>;
using TPrnI = TPrnBase<std::int32_t>;

} // namespace mivo
