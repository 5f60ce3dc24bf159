#pragma once
// The result of an operation that may fail in an expected way: success, or a
// failure with a message that says what was wrong in words an administrator
// can act on.

#include <string>
#include <utility>

namespace kestrova {

class [[nodiscard]] Status {
public:
    static Status Ok() { return Status(true, {}); }
    static Status Failure(std::string message) { return Status(false, std::move(message)); }

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const std::string& message() const { return message_; }

private:
    Status(bool ok, std::string message) : ok_(ok), message_(std::move(message)) {}
    bool ok_;
    std::string message_;
};

} // namespace kestrova
