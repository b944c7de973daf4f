// An error category whose messages come from a fixed table, for the
// failures the tool reports that the system has no errno for. Value n
// (from 1) has the n-th message.
#pragma once

#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

class TableCategory : public std::error_category {
public:
    TableCategory(const char* name, std::initializer_list<const char*> messages)
        : name_(name), messages_(messages) {}
    const char* name() const noexcept override { return name_; }
    std::string message(int ev) const override {
        return ev >= 1 && static_cast<std::size_t>(ev) <= messages_.size() ? messages_[static_cast<std::size_t>(ev) - 1]
                                                                          : "unknown error";
    }

private:
    const char* name_;
    std::vector<const char*> messages_;
};
