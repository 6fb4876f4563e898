#pragma once
// Errors of the desktop program about components and loads.
#include "core/mcError.h"

#include <string>

namespace mivo {

// A component error: the message, and one more text beside it.
class EMivoComponentException : public EMivoError {
public:
    EMivoComponentException(const std::string& message, std::string extra = {})
        : EMivoError(message), Extra(std::move(extra))
    {
    }
    std::string Extra;
};

class ELoadAppException : public EMivoComponentException {
public:
    using EMivoComponentException::EMivoComponentException;
};

} // namespace mivo
