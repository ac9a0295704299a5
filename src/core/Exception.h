#pragma once

#include <exception>
#include <string>

// Root of every error the program raises; it carries only its message text.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}

    const char *what() const noexcept override { return Message.c_str(); }

    std::string Message;
};
