#pragma once
#include <stdexcept>
#include <string>

namespace mivo {

// Every error the system raises carries its own (mostly Russian) message.
class EMivoError : public std::runtime_error {
public:
    explicit EMivoError(const std::string& message) : std::runtime_error(message) {}
};

// A list index or lookup outside the list: raised instead of reading out of bounds.
class EListIndexError : public EMivoError {
public:
    using EMivoError::EMivoError;
};

// A file that cannot be read or written.
class EInOutError : public EMivoError {
public:
    using EMivoError::EMivoError;
};

} // namespace mivo
