// The error kinds that leave the engine's internals.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace umbraveil {

// A page needed OCR that could not run. The message is written for the user and is shown unchanged.
class OCRUnavailableError : public std::runtime_error {
public:
    explicit OCRUnavailableError(const std::string& message, std::exception_ptr cause = nullptr)
        : std::runtime_error(message), cause_(std::move(cause))
    {
    }
    std::exception_ptr cause() const { return cause_; }

private:
    std::exception_ptr cause_;
};

// A failure reported by MuPDF, converted at the one place where MuPDF calls are guarded.
class PdfError : public std::runtime_error {
public:
    PdfError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

} // namespace umbraveil
